#include <qcontrols/folderchoosewidget.h>

#include <qcontrols/iconfilesystemmodel.h>
#include <qcontrols/modaldialogtemplate.h>

#include <qutils/debuglog.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <QVector>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace qcontrols {

CFolderChooseWidget::CFolderChooseWidget(const QString& title, const QString& startFolder, QWidget* parent,
                                         Qt::WindowFlags flags)
    : CMainModalDialogWidget(parent, flags)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* titleLabel = new QLabel(title, this);
    titleLabel->setObjectName(QStringLiteral("labelTitle"));
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setWordWrap(true);
    layout->addWidget(titleLabel);

    m_tree = new QTreeView(this);
    m_tree->setObjectName(QStringLiteral("folderTree"));
    m_tree->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    m_model = new CIconFileSystemModel(this);
    // The top level lists the drives: on this system the one root, "/".
    m_model->setRootPath(QString());
    m_model->setFilter(QDir::AllDirs | QDir::NoDot | QDir::NoDotDot);
    m_tree->setModel(m_model);

    for (int column = 1; column <= 3; ++column)
        m_tree->hideColumn(column);
    m_tree->header()->setStretchLastSection(false);
    m_tree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_tree->header()->hide();

    // An invalid index (a start folder that does not exist, or a file) also counts as set, so
    // the tree does not make its first row current when it gets the focus. A file would be
    // shown despite the filter.
    const bool isFolder = !startFolder.isEmpty() && isFolderWithin(startFolder, StartFolderTimeoutMs);
    m_tree->setCurrentIndex(isFolder ? m_model->index(startFolder, 0) : QModelIndex());
    layout->addWidget(m_tree);

    // Later, so that the folders on the way to the start folder have been listed.
    QTimer::singleShot(500, this, [this] {
        if (m_tree->currentIndex().isValid())
            m_tree->scrollTo(m_tree->currentIndex(), QAbstractItemView::PositionAtCenter);
    });
}

namespace {

// Trees whose listing had not come back when their dialog closed. Kept where the leak checker
// sees them; each goes as soon as its listings have all come back.
QVector<CIconFileSystemModel*>& leftBehind()
{
    static auto* models = new QVector<CIconFileSystemModel*>;
    return *models;
}

void leaveBehind(CIconFileSystemModel* model)
{
    model->setParent(nullptr);
    leftBehind().append(model);
    // Connected after the model's own bookkeeping, so the listing that came is already struck off.
    QObject::connect(model, &QFileSystemModel::directoryLoaded, model, [model] {
        if (!model->hasPendingListings() && leftBehind().removeOne(model))
            model->deleteLater();
    });
}

} // namespace

CFolderChooseWidget::~CFolderChooseWidget()
{
    if (!m_model->hasPendingListings())
        return;
    QUTILS_LOG(qutils::LevelWarning) << QStringLiteral("Folder tree left behind, listing not finished: %1")
                                            .arg(m_model->pendingListings().join(QStringLiteral(", ")));
    leaveBehind(m_model);
}

void CFolderChooseWidget::releaseLeftBehindTrees(int timeoutMs)
{
    QVector<CIconFileSystemModel*>& models = leftBehind();
    QElapsedTimer timer;
    timer.start();
    // A listing that is only slow comes back soon; its gatherer thread must not outlive the
    // application, whose teardown it would read.
    while (!models.isEmpty() && timer.elapsed() < timeoutMs) {
        for (int i = models.size() - 1; i >= 0; --i) {
            if (!models.at(i)->hasPendingListings())
                delete models.takeAt(i);
        }
        if (!models.isEmpty())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (CIconFileSystemModel* model : models)
        QUTILS_LOG(qutils::LevelWarning) << QStringLiteral("Folder tree still waiting at exit: %1")
                                                .arg(model->pendingListings().join(QStringLiteral(", ")));
}

bool CFolderChooseWidget::isFolderWithin(const QString& path, int timeoutMs)
{
    struct Probe
    {
        std::mutex mutex;
        std::condition_variable answered;
        bool done = false;
        bool isFolder = false;
    };
    const auto probe = std::make_shared<Probe>();
    std::thread([probe, path] {
        const bool isFolder = QFileInfo(path).isDir();
        std::lock_guard<std::mutex> lock(probe->mutex);
        probe->isFolder = isFolder;
        probe->done = true;
        probe->answered.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(probe->mutex);
    if (!probe->answered.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return probe->done; })) {
        QUTILS_LOG(qutils::LevelWarning) << QStringLiteral("Folder does not answer: %1").arg(path);
        return false;
    }
    return probe->isFolder;
}

void CFolderChooseWidget::showEvent(QShowEvent* event)
{
    CMainModalDialogWidget::showEvent(event);
    const int extent = m_tree->fontMetrics().height() + 4;
    m_tree->setIconSize(QSize(extent, extent));
    m_tree->setIndentation(extent);
    m_model->setIconExtent(extent);
}

QString CFolderChooseWidget::selectedFolder() const
{
    return m_tree->currentIndex().data(QFileSystemModel::FilePathRole).toString();
}

QString CFolderChooseWidget::chooseFolder(const QString& title, const QString& startFolder, QWidget* parent)
{
    auto* page = new CFolderChooseWidget(title, startFolder, parent);
    CModalDialogTemplate dialog(page, {EDialogButton::Ok, EDialogButton::Cancel}, parent, Qt::FramelessWindowHint);
    dialog.setObjectName(QStringLiteral("chooseFolderDlg"));
    dialog.exec();
    return dialog.pressedButton() == EDialogButton::Ok ? page->selectedFolder() : QString();
}

} // namespace qcontrols
