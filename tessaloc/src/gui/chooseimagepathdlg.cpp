#include <tessaloc/gui/chooseimagepathdlg.h>

#include <tessaloc/gui/gallerywidget.h>
#include <tessaloc/gui/mainwindow.h>
#include <tessaloc/gui/pagefunctions.h>
#include <tessaloc/imagesearchtask.h>
#include <tessaloc/settings.h>

#include <qcontrols/folderchoosewidget.h>
#include <qcontrols/messagewidget.h>
#include <qcontrols/modaldialogtemplate.h>
#include <qcontrols/richtextbutton.h>

#include <qutils/debuglog.h>
#include <qutils/filenames.h>
#include <qutils/task.h>
#include <qutils/taskrunner.h>

#include <QBoxLayout>
#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMetaType>
#include <QPointer>
#include <QPushButton>
#include <QSpacerItem>

#include <functional>

namespace {

// The wait box's page. Its Cancel (or Escape) asks the search to stop and says that it cancels,
// but leaves the box open: the listing closes it once its thread has ended, and until then the
// page under the box takes no input.
class CListingWaitPage : public qcontrols::CMessageWidget
{
public:
    explicit CListingWaitPage(std::function<void()> cancel) : CMessageWidget(true, true), m_cancel(std::move(cancel)) {}

    bool handleCancel() override
    {
        if (m_cancelling)
            return false;
        m_cancelling = true;
        setDescription(CChooseImagePathDlg::tr("Cancelling…"));
        // Nothing more to press: the box goes by itself.
        if (auto* box = qobject_cast<qcontrols::CModalDialogTemplate*>(window()))
            box->setButtonVisible(qcontrols::EDialogButton::Cancel, false);
        if (m_cancel)
            m_cancel();
        return false;
    }

private:
    std::function<void()> m_cancel;
    bool m_cancelling = false;
};

} // namespace

CChooseImagePathDlg::CChooseImagePathDlg(QWidget* parent) : QWidget(parent)
{
    // The listing hands its photo list to the gallery through a queued call.
    qRegisterMetaType<QFileInfoList>("QFileInfoList");

    // Spacings are pixels of the design, like the sheet's lengths.
    const double scale = uiScale();
    auto scaled = [scale](int pixels) { return qRound(pixels * scale); };
    m_mainLayout = new QVBoxLayout(this);
    m_mainLayout->setSpacing(scaled(6));

    m_titleLabel = new QLabel(this);
    m_titleLabel->setIndent(scaled(12));
    m_mainLayout->addWidget(m_titleLabel);
    m_mainLayout->addSpacing(scaled(3));

    auto* folderRow = new QHBoxLayout;
    folderRow->setSpacing(scaled(6));
    folderRow->addSpacing(scaled(12));
    m_pathEdit = new QLineEdit(this);
    m_pathEdit->setObjectName(QStringLiteral("editPath"));
    m_pathEdit->setReadOnly(true);
    folderRow->addWidget(m_pathEdit);
    auto* chooseButton = new QPushButton(tr("Select folder"), this);
    chooseButton->setObjectName(QStringLiteral("btnChooseDir"));
    // As high as the field beside it, which a small scale's font can make taller than the sheet's.
    chooseButton->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    folderRow->addWidget(chooseButton);
    folderRow->addSpacing(scaled(7));
    m_includeSubdirsBox = new QCheckBox(QStringLiteral(" ") + tr("Include subfolders"), this);
    folderRow->addWidget(m_includeSubdirsBox);
    // The gap gives way where a narrow window has no room for it, before the button's text does.
    folderRow->addSpacerItem(new QSpacerItem(scaled(200), 0, QSizePolicy::Maximum, QSizePolicy::Minimum));
    m_countLabel = new QLabel(this);
    m_countLabel->setObjectName(QStringLiteral("imagesCount"));
    m_countLabel->setTextFormat(Qt::PlainText);
    showCount(0);
    folderRow->addWidget(m_countLabel, 0, Qt::AlignVCenter);
    folderRow->addSpacing(scaled(12));
    m_mainLayout->addLayout(folderRow);
    m_mainLayout->addSpacing(scaled(5));

    m_gallery = addGalleryRow(this, m_mainLayout, scaled(12));
    m_mainLayout->addSpacing(scaled(5));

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
    // The wait box keeps the page from taking input while a listing runs; a call that comes all
    // the same (a queued one) would list into a page whose listing is not over.
    if (m_listing) {
        QUTILS_LOG(qutils::LevelDebug) << "a listing already runs";
        return;
    }
    if (!folder.exists()) {
        // The count says 0, so the page offers no photos either.
        m_photos.clear();
        m_gallery->setFiles(QFileInfoList());
        showCount(0);
        return;
    }

    // What the search reads and writes belongs to the listing, not to the page: whatever happens
    // to the page, the search's thread never touches it.
    struct SListing
    {
        QDir folder;
        bool includeSubfolders = false;
        QFileInfoList found;
        std::shared_ptr<qutils::CTask> task;
    };
    auto listing = std::make_shared<SListing>();
    // The folder the kernel lists under the path; cleaned as text, "link/.." names another.
    listing->folder = QDir(qutils::absolutePathAsWritten(folder.path()));
    listing->includeSubfolders = m_includeSubdirsBox->isChecked();
    listing->task = createSearchTask(&listing->folder, &listing->found, &listing->includeSubfolders);
    QUTILS_CHECK(connect(listing->task.get(), &qutils::CTask::progressPos, this,
                         [this](qint64 pos) { onUpdateLabel(int(pos)); }));

    m_listedFolder = listing->folder.path();
    const QString shownPath = QDir::toNativeSeparators(qutils::readableFileName(m_listedFolder));
    m_photos.clear();
    // Remembered before anything is found, and also when the listing is cancelled.
    setLastPath(listing->folder);
    if (showPath)
        m_pathEdit->setText(shownPath);

    std::shared_ptr<qutils::CTaskRunner> runner(new qutils::CTaskRunner([listing] { listing->task->execute(); }),
                                                qutils::CLaterDeleter<qutils::CTaskRunner>());
    qutils::CGenericWaiter waiter(-1);
    bool ended = false;
    QUTILS_CHECK(connect(runner.get(), &qutils::CTaskRunner::finished, &waiter, [&waiter, &ended] {
        ended = true;
        waiter.stopWaiting();
    }));
    m_listing = true;
    runner->runTaskAsync();

    QWidget* const parent = boxParent(this);
    qutils::CTask* search = listing->task.get();
    auto* page = new CListingWaitPage([search] { search->cancel(); });
    page->setTitle(tr("Please wait"));
    page->setDescription(tr("Listing folder %1").arg(shownPath.toHtmlEscaped()));
    const std::shared_ptr<qcontrols::CModalDialogTemplate> box(
        new qcontrols::CModalDialogTemplate(page, {qcontrols::EDialogButton::Cancel}, parent, Qt::FramelessWindowHint),
        qutils::CLaterDeleter<qcontrols::CModalDialogTemplate>());
    const QPointer<CChooseImagePathDlg> self(this);
    waiter.wait([&box] { box->show(); });
    box->hide();
    if (!ended) {
        // The wait was ended from outside (the application quits): the search stops first.
        listing->task->cancel();
        runner->waitForTask();
    }
    // Deleted with its parent meanwhile: nothing here is left to fill.
    if (!self)
        return;

    m_listing = false;
    m_photos = listing->found;
    // The final count goes the way the progress reports went, through the page's slot.
    onUpdateLabel(m_photos.size());
    m_gallery->setFiles(m_photos);
    // Not deleteLater() again: Qt drops a second deferred deletion of an object while it has
    // other events waiting.
    if (m_deleteAfterListing)
        QMetaObject::invokeMethod(this, [this] { delete this; }, Qt::QueuedConnection);
}

std::shared_ptr<qutils::CTask> CChooseImagePathDlg::createSearchTask(const QDir* folder, QFileInfoList* found,
                                                                     const bool* includeSubfolders) const
{
    return makeImageSearchTask(folder, found, includeSubfolders);
}

bool CChooseImagePathDlg::event(QEvent* event)
{
    // The page is left (Home, Next) only once its listing is over; a deletion that comes earlier
    // would pull the page from under the listing that still waits in it.
    if (event->type() == QEvent::DeferredDelete && m_listing) {
        m_deleteAfterListing = true;
        return true;
    }
    return QWidget::event(event);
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
