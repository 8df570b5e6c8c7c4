#include <qupdates/applicationupdate.h>

#include <qupdates/elevatedstart.h>

#include <qutils/appsettings.h>
#include <qutils/debuglog.h>
#include <qutils/exception.h>
#include <qutils/httptasks.h>
#include <qutils/taskrunner.h>

#include <basic/environment.h>

#include <QFile>
#include <QFileInfo>
#include <QMetaType>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qupdates {

namespace {

// A plain file of this user's, not a symbolic link.
bool isOwnPlainFile(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

} // namespace

CApplicationUpdate::CApplicationUpdate()
{
    m_checkTask = makeCheckTask();
    qutils::CTaskPtr task = m_checkTask;
    m_checkRunner = std::make_unique<qutils::CTaskRunner>([task] { task->execute(); });
    // Started from the event loop, so that whoever connects right after init() sees its end.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_checkRunner)
                m_checkRunner->runTaskAsync();
        },
        Qt::QueuedConnection);
}

CApplicationUpdate::~CApplicationUpdate()
{
    stopCheck();
}

void CApplicationUpdate::stopCheck()
{
    if (m_checkTask)
        m_checkTask->cancel();
    // The runner's destructor waits for its thread: the check has ended when it returns.
    m_checkRunner.reset();
    m_checkTask.reset();
}

CApplicationUpdate::UpdatesAvailability CApplicationUpdate::updatesAvailability() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_availability;
}

CApplicationUpdate::UpdatesAvailability CApplicationUpdate::latestVersion(qutils::CVersion& version) const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    const BasVersion packed = m_updateInfo.version();
    version = m_availability == AvailabilityUnknown ? qutils::CVersion() : qutils::CVersion(packed.ms, packed.ls);
    return m_availability;
}

int CApplicationUpdate::updateSize() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_updateInfo.size();
}

void CApplicationUpdate::setUpdatesAvailability(UpdatesAvailability updatesAvailability, CUpdateInfo updateInfo)
{
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_availability = updatesAvailability;
        m_updateInfo = updateInfo;
    }
    emit updatesAvailabilityChanged();
}

QString CApplicationUpdate::installerFileName() const
{
    return QStringLiteral("Update%1.run").arg(qutils::CAppInfo::instance()->name());
}

namespace {

const char kDownloadPrefix[] = "update-";

// The flock each download folder of this process is held by, until it is removed or handed to
// the installer's keeper. Any thread.
std::mutex g_folderLocksMutex;
std::map<QString, int> g_folderLocks;

// A descriptor of the folder holding its flock; -1 when it is held elsewhere or cannot be had.
int lockFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int takeFolderLock(const QString& folder)
{
    std::lock_guard<std::mutex> guard(g_folderLocksMutex);
    const auto found = g_folderLocks.find(folder);
    if (found == g_folderLocks.end())
        return -1;
    const int fd = found->second;
    g_folderLocks.erase(found);
    return fd;
}

// The fallback parent in the system's temporary folder, one per user.
QString temporaryDownloadsFolder()
{
    return QDir::tempPath() + QStringLiteral("/%1-updates-%2").arg(qutils::CAppInfo::instance()->name(), QString::number(::geteuid()));
}

} // namespace

QString CApplicationUpdate::downloadsFolder()
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty())
        return QString();
    return cache + QStringLiteral("/%1/updates").arg(qutils::CAppInfo::instance()->name());
}

QString CApplicationUpdate::createDownloadFolder()
{
    const QString prefix = QLatin1String(kDownloadPrefix);
    QString folder = createPrivateFolder(downloadsFolder(), prefix);
    if (folder.isEmpty())
        folder = createPrivateFolder(temporaryDownloadsFolder(), prefix);
    if (folder.isEmpty())
        return folder;
    // Locked at once, so that no other instance's start takes it for a leftover.
    const int lock = lockFolder(folder);
    if (lock < 0) {
        QUTILS_EMPTY_LINE();
        QDir(folder).removeRecursively();
        return QString();
    }
    std::lock_guard<std::mutex> guard(g_folderLocksMutex);
    g_folderLocks[folder] = lock;
    return folder;
}

void CApplicationUpdate::removeDownloadFolder(const QString& folder)
{
    if (folder.isEmpty())
        return;
    if (!QDir(folder).removeRecursively())
        QUTILS_EMPTY_LINE();
    const int lock = takeFolderLock(folder);
    if (lock >= 0)
        ::close(lock);
}

void CApplicationUpdate::removeLeftoverDownloads()
{
    for (const QString& parent : {downloadsFolder(), temporaryDownloadsFolder()}) {
        // Only a parent no one else can swap entries of: what is removed is then ours.
        struct stat st {};
        if (parent.isEmpty() || ::lstat(QFile::encodeName(parent).constData(), &st) != 0 || !S_ISDIR(st.st_mode)
            || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            continue;
        const QStringList names = QDir(parent).entryList({QLatin1String(kDownloadPrefix) + QLatin1Char('*')},
                                                         QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
        for (const QString& name : names) {
            const QString folder = QDir(parent).filePath(name);
            const int lock = lockFolder(folder);
            if (lock < 0)
                continue; // a download or an installer's keeper still holds it
            QUTILS_LOG(qutils::LevelInfo) << QStringLiteral("Removing the leftover download folder %1").arg(folder);
            if (!QDir(folder).removeRecursively())
                QUTILS_EMPTY_LINE();
            ::close(lock);
        }
    }
}

qutils::CTaskPtr CApplicationUpdate::makeCheckTask()
{
    return qutils::makeFunctionTask([this](qutils::CTask* task) { checkForUpdates(task); });
}

qutils::CTaskPtr CApplicationUpdate::makeRequestTask(CUpdateInfo* target, bool* success, QString* failure)
{
    return qutils::makeFunctionTask(
        [target, success, failure](qutils::CTask* task) { requestUpdateInfo(task, target, success, failure); });
}

void CApplicationUpdate::checkForUpdates(qutils::CTask* task)
{
    CUpdateInfo info;
    bool success = false;
    QString failure;
    try {
        task->runSubTask(makeRequestTask(&info, &success, &failure));
    } catch (...) {
        QUTILS_LOG_CAUGHT();
        success = false;
        failure = QStringLiteral("the request could not be made");
    }
    // A check stopped by the program's end has not failed.
    if (!success && !task->isCancelled())
        QUTILS_LOG(qutils::LevelWarning) << QStringLiteral("Update check failed: %1").arg(failure);
    UpdatesAvailability availability = AvailabilityUnknown;
    if (success && !task->isCancelled()) {
        const BasVersion packed = info.version();
        availability = qutils::CAppInfo::instance()->version() < qutils::CVersion(packed.ms, packed.ls) ? UpdateAvailable
                                                                                                         : UpToDate;
    } else {
        info = CUpdateInfo();
    }
    setUpdatesAvailability(availability, info);
}

qutils::CTaskPtr CApplicationUpdate::makeDownloadTask(const QDir& folder, int* result)
{
    return qutils::makeFunctionTask([this, folder, result](qutils::CTask* task) { downloadUpdate(task, folder, result); });
}

void CApplicationUpdate::downloadUpdate(qutils::CTask* task, const QDir& folder, int* result)
{
    if (!result)
        return;
    *result = DownloadFailed;
    const QString target = folder.filePath(installerFileName());
    // Whatever ends the download early leaves no installer that a later start could pick up.
    struct SRemoveUnlessKept
    {
        QString path;
        bool keep = false;
        ~SRemoveUnlessKept()
        {
            if (!keep && QFileInfo(path).isFile())
                QFile::remove(path);
        }
    } cleanup{target};

    if (!isPrivateFolder(folder.absolutePath())) {
        QUTILS_EMPTY_LINE();
        return;
    }
    // Ranges that never invert, also for an installer of a few bytes.
    const qint64 total = std::max(0, updateSize());
    const qint64 documentEnd = std::min<qint64>(2, total);
    const qint64 downloadEnd = std::max(documentEnd, total - 2);
    task->setProgressRange(0, total);
    task->setProgressPos(0);
    if (task->isCancelled())
        return;

    CUpdateInfo info;
    bool fetched = false;
    task->runSubTaskInRange(makeRequestTask(&info, &fetched), 0, documentEnd);
    if (!fetched || task->isCancelled())
        return;

    // The installer is run as root: only a verified TLS connection may deliver it.
    const QUrl url(QString::fromStdWString(info.url()).trimmed(), QUrl::TolerantMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
        QUTILS_EMPTY_LINE();
        return;
    }
    // Exactly the announced size, in a time that size allows.
    qutils::SHttpOptions options;
    options.exactBodySize = info.size();
    options.timeLimitMs = transferTimeLimits().installerMs(info.size());
    int status = 0;
    bool downloaded = false;
    task->runSubTaskInRange(qutils::makeHttpDownloadTask(url, true, target, &status, &downloaded, options), documentEnd,
                            downloadEnd);
    if (task->isCancelled())
        return;
    const bool complete = downloaded && status == 200 && isOwnPlainFile(target)
        && QFileInfo(target).size() == static_cast<qint64>(info.size());
    if (complete && QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        cleanup.keep = true;
        *result = DownloadSucceeded;
    } else {
        QUTILS_EMPTY_LINE();
    }
    task->setProgressPos(total);
}

bool CApplicationUpdate::startInstaller(const QDir& folder, std::unique_ptr<CElevatedRun>* run)
{
    const QString program = folder.absoluteFilePath(installerFileName());
    if (!isPrivateFolder(folder.absolutePath()) || !isOwnPlainFile(program)) {
        QUTILS_EMPTY_LINE();
        return false;
    }
    bool split = false;
    const QStringList parameters
        = splitShellWords(qutils::CAppSettings::getString(QStringLiteral("Options/UpdateParameters"), QString()), &split);
    if (!split) {
        QUTILS_EMPTY_LINE();
        return false;
    }
    // A download folder goes to the keeper with its lock, which it holds until it has removed it.
    const QString path = folder.absolutePath();
    const int lock = takeFolderLock(path);
    const ElevatedStart outcome = startElevated(program, parameters, lock >= 0 ? path : QString(), lock, run);
    if (lock >= 0) {
        if (outcome == ElevatedStart::Started) {
            ::close(lock); // the keeper's copy holds the lock now
        } else {
            std::lock_guard<std::mutex> guard(g_folderLocksMutex);
            g_folderLocks[path] = lock;
        }
    }
    if (outcome != ElevatedStart::Started) {
        QUTILS_LOG(qutils::LevelDebug) << "elevated start failed: " << static_cast<int>(outcome);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------

CApplicationUpdate* init()
{
    CApplicationUpdate::removeLeftoverDownloads();
    qRegisterMetaType<CApplicationUpdate::UpdatesAvailability>("qupdates::CApplicationUpdate::UpdatesAvailability");
    qRegisterMetaType<CUpdateInfo>("qupdates::CUpdateInfo");
    return CApplicationUpdate::instance();
}

void deinit()
{
    // The check must not outlive the libraries below it, nor touch a released engine.
    if (CApplicationUpdate::exists())
        CApplicationUpdate::instance()->stopCheck();
    CApplicationUpdate::release();
}

} // namespace qupdates
