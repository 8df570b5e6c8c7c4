#include <tessaloc/gui/chooseimagepathdlg.h>

#include <tessaloc/gui/gallerywidget.h>
#include <tessaloc/gui/mainwindow.h>
#include <tessaloc/gui/pagefunctions.h>
#include <tessaloc/imagesearchtask.h>
#include <tessaloc/settings.h>

#include <qcontrols/folderchoosewidget.h>
#include <qcontrols/messageboxfactory.h>
#include <qcontrols/richtextbutton.h>

#include <qutils/debuglog.h>
#include <qutils/task.h>
#include <qutils/taskrunner.h>

#include <QBoxLayout>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaType>
#include <QPushButton>

CChooseImagePathDlg::CChooseImagePathDlg(QWidget* parent) : QWidget(parent)
{
    // The listing hands its photo list to the gallery through a queued call.
    qRegisterMetaType<QFileInfoList>("QFileInfoList");

    // Spacings are fixed pixels, as the page was drawn; the style sheet scales the rest.
    m_mainLayout = new QVBoxLayout(this);
    m_mainLayout->setSpacing(6);

    m_titleLabel = new QLabel(this);
    m_titleLabel->setIndent(12);
    m_mainLayout->addWidget(m_titleLabel);
    m_mainLayout->addSpacing(3);

    auto* folderRow = new QHBoxLayout;
    folderRow->setSpacing(6);
    folderRow->addSpacing(12);
    m_pathEdit = new QLineEdit(this);
    m_pathEdit->setObjectName(QStringLiteral("editPath"));
    m_pathEdit->setReadOnly(true);
    folderRow->addWidget(m_pathEdit);
    auto* chooseButton = new QPushButton(tr("Select folder"), this);
    chooseButton->setObjectName(QStringLiteral("btnChooseDir"));
    folderRow->addWidget(chooseButton);
    folderRow->addSpacing(7);
    m_includeSubdirsBox = new QCheckBox(QStringLiteral(" ") + tr("Include subfolders"), this);
    folderRow->addWidget(m_includeSubdirsBox);
    folderRow->addSpacing(200);
    m_countLabel = new QLabel(this);
    m_countLabel->setObjectName(QStringLiteral("imagesCount"));
    m_countLabel->setTextFormat(Qt::PlainText);
    showCount(0);
    folderRow->addWidget(m_countLabel, 0, Qt::AlignVCenter);
    folderRow->addSpacing(12);
    m_mainLayout->addLayout(folderRow);
    m_mainLayout->addSpacing(5);

    auto* galleryRow = new QHBoxLayout;
    galleryRow->addSpacing(12);
    m_gallery = new CGalleryWidget(this, true);
    m_gallery->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    galleryRow->addWidget(m_gallery);
    galleryRow->addSpacing(12);
    m_mainLayout->addLayout(galleryRow);
    m_mainLayout->addSpacing(5);

    m_navigationLayout = new QHBoxLayout;
    qcontrols::CRichTextButton* home = createHomeButton(tr("Home"), QStringLiteral("btnNavigateHome"));
    m_navigationLayout->addWidget(home);
    m_navigationLayout->addStretch();
    m_mainLayout->addLayout(m_navigationLayout);

    // Set before the box is connected, so that it lists nothing yet.
    m_includeSubdirsBox->setChecked(CSettings::instance()->analyzeSubdirs());

    QUTILS_CHECK(connect(chooseButton, &QPushButton::clicked, this, &CChooseImagePathDlg::onChooseDir));
    QUTILS_CHECK(connect(m_pathEdit, &QLineEdit::textEdited, this, &CChooseImagePathDlg::onEditPathChanged));
    QUTILS_CHECK(connect(m_includeSubdirsBox, &QCheckBox::toggled, this, &CChooseImagePathDlg::onIncludeSubdirsChanged));
}

CChooseImagePathDlg::~CChooseImagePathDlg() = default;

void CChooseImagePathDlg::showCount(int count)
{
    m_countLabel->setText(tr("Photos found: %1").arg(count));
}

void CChooseImagePathDlg::scanFolder(const QDir& folder, bool showPath)
{
    if (!folder.exists()) {
        // The count says 0, so the page offers no photos either.
        m_photos.clear();
        m_gallery->setFiles(QFileInfoList());
        showCount(0);
        return;
    }
    const QDir listed(folder.absolutePath());
    m_listedFolder = listed.absolutePath();
    const QString shownPath = QDir::toNativeSeparators(m_listedFolder);
    const bool includeSubfolders = m_includeSubdirsBox->isChecked();

    // The search writes m_photos on the runner's thread while this thread waits below; nothing
    // here reads the list before the wait has ended.
    std::shared_ptr<qutils::CTask> task = makeImageSearchTask(&listed, &m_photos, &includeSubfolders);
    QUTILS_CHECK(connect(task.get(), &qutils::CTask::progressPos, this, [this](qint64 pos) { onUpdateLabel(int(pos)); }));

    QLineEdit* pathEdit = m_pathEdit;
    CGalleryWidget* gallery = m_gallery;
    auto job = [this, &listed, &task, showPath, shownPath, pathEdit, gallery] {
        m_photos.clear();
        // Remembered before anything is found, and also when the listing is cancelled.
        setLastPath(listed);
        if (showPath)
            QMetaObject::invokeMethod(pathEdit, "setText", Qt::QueuedConnection, Q_ARG(QString, shownPath));
        task->execute();
        const QFileInfoList found = m_photos;
        // Posted before the runner reports its end, so they are applied before the wait is over.
        // The final count goes the way the progress reports go, through the page's slot.
        QMetaObject::invokeMethod(this, "onUpdateLabel", Qt::QueuedConnection, Q_ARG(int, found.size()));
        QMetaObject::invokeMethod(gallery, "setFiles", Qt::QueuedConnection, Q_ARG(QFileInfoList, found));
    };
    std::shared_ptr<qutils::CTaskRunner> runner(new qutils::CTaskRunner(job), qutils::CLaterDeleter<qutils::CTaskRunner>());
    qutils::CGenericWaiter waiter(-1);
    QUTILS_CHECK(connect(runner.get(), &qutils::CTaskRunner::finished, &waiter, &qutils::CGenericWaiter::stopWaiting));
    runner->runTaskAsync();

    QWidget* boxParent = CMainWindow::instance() ? static_cast<QWidget*>(CMainWindow::instance()) : window();
    qcontrols::CMessageBoxFactory::SharedDialog box = qcontrols::CMessageBoxFactory::createMessageBox(
        boxParent, tr("Please wait"), tr("Listing folder %1").arg(shownPath.toHtmlEscaped()),
        {qcontrols::EDialogButton::Cancel}, true);
    // Direct, so the search hears of it while this thread still waits.
    qutils::CTask* searching = task.get();
    QUTILS_CHECK(connect(box.get(), &QDialog::finished, box.get(), [searching](int) { searching->cancel(); },
                         Qt::DirectConnection));
    waiter.wait([&box] { box->show(); });
    box->hide();
}

void CChooseImagePathDlg::onChooseDir()
{
    const QString chosen = qcontrols::CFolderChooseWidget::chooseFolder(titleText(), lastPath().absolutePath(), this);
    if (chosen.isEmpty() || !QFileInfo(chosen).isDir())
        return;
    scanFolder(QDir(chosen), true);
}

void CChooseImagePathDlg::onEditPathChanged()
{
    // Only a folder that was listed: an empty path would stand for the working folder.
    if (m_listedFolder.isEmpty())
        return;
    scanFolder(QDir(m_listedFolder), false);
}

void CChooseImagePathDlg::onIncludeSubdirsChanged()
{
    CSettings::instance()->setAnalyzeSubdirs(m_includeSubdirsBox->isChecked());
    onEditPathChanged();
}

void CChooseImagePathDlg::onUpdateLabel(int pos)
{
    showCount(pos);
}
