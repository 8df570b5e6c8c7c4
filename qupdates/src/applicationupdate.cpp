#include <qupdates/applicationupdate.h>

#include <qupdates/elevatedstart.h>
#include <qupdates/privatefolder.h>
#include <qupdates/shellwords.h>

#include <qutils/appsettings.h>
#include <qutils/debuglog.h>
#include <qutils/exception.h>
#include <qutils/httptasks.h>
#include <qutils/taskrunner.h>

#include <basic/environment.h>
#include <basic/library.h>

#include <platform/http.h>

#include <QFile>
#include <QFileInfo>
#include <QMetaType>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace qupdates {

namespace {

// A plain file of this user's that no one else can write, not a symbolic link: what may be
// handed to pkexec.
bool isOwnPlainFile(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()
        && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Free bytes for this user in the folder's file system; -1 when unknown.
qint64 availableBytes(const QString& folder)
{
    struct statvfs fs {};
    if (::statvfs(QFile::encodeName(folder).constData(), &fs) != 0)
        return -1;
    return qint64(fs.f_bavail) * qint64(fs.f_frsize);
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

// What a failed transfer's error number (platform/http.h) says of its cause: a refusal for the
// connection's security, or a plain failure.
UpdateFailure transferFailure(quint32 error)
{
    switch (error) {
    case platform::http::kErrorInternetUnrecognizedScheme: // only a redirect can lead to another scheme
        return UpdateFailure::InsecureRedirect;
    case platform::http::kErrorInternetInvalidCa:
    case platform::http::kErrorInternetCertNameInvalid:
    case platform::http::kErrorInternetCertDateInvalid:
        return UpdateFailure::UntrustedServer;
    default:
        return UpdateFailure::Transfer;
    }
}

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

// Whether the folder is one that was not there and the general library made for this run's own
// temporary folder (or lies in one): it goes again when the program ends, and a download folder
// there, which outlives the program until the installer has ended, would keep it.
bool madeForThisRun(const QString& folder)
{
    if (folder.isEmpty())
        return false;
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    for (const std::string& made : basFoldersMadeForTemp()) {
        const QString path = QFileInfo(QFile::decodeName(QByteArray::fromStdString(made))).canonicalFilePath();
        if (!path.isEmpty() && (canonical == path || canonical.startsWith(path + QLatin1Char('/'))))
            return true;
    }
    return false;
}

// The fallback's prefix in the system's temporary folder, shared with other users: never a
// fixed folder there, only fresh ones.
QString temporaryPrefix()
{
    return QStringLiteral("%1-update-").arg(qutils::CAppInfo::instance()->name());
}

} // namespace

QString CApplicationUpdate::downloadsFolder()
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty())
        return QString();
    return QDir::cleanPath(cache + QStringLiteral("/%1/updates").arg(qutils::CAppInfo::instance()->name()));
}

std::unique_ptr<CDownloadFolder> CDownloadFolder::create()
{
    QString folder;
    int refusal = 0;
    const QString downloads = CApplicationUpdate::downloadsFolder();
    // The program's own folders, made private whatever the umask, and repaired when an earlier
    // run left them open; the cache folder above them is the user's and stays as it is.
    if (!downloads.isEmpty()) {
        if (makeOwnFolder(QFileInfo(downloads).path(), &refusal) && makeOwnFolder(downloads, &refusal))
            folder = createPrivateFolder(downloads, QLatin1String(kDownloadPrefix), &refusal);
    }
    if (folder.isEmpty()) {
        const QString temporary = QDir::tempPath(); // canonical: empty when it is not there
        QString temporaryRefusal;
        int error = 0;
        if (madeForThisRun(temporary))
            temporaryRefusal = QStringLiteral("it was not there and was made for this run alone");
        else if ((folder = createPrivateFolder(temporary, temporaryPrefix(), &error)).isEmpty())
            temporaryRefusal = qt_error_string(error);
        const QString cache = downloads.isEmpty()
            ? QStringLiteral("Update: no cache folder is known for the download")
            : QStringLiteral("Update: the download cannot go to the cache folder %1 (%2)")
                  .arg(downloads, qt_error_string(refusal));
        const QString named = temporary.isEmpty() ? QFile::decodeName(qgetenv("TMPDIR")) : temporary;
        QUTILS_LOG_ALWAYS(qutils::LevelWarning)
            << cache
            << (temporaryRefusal.isEmpty()
                    ? QStringLiteral("; it goes to the temporary folder %1 instead").arg(temporary)
                    : QStringLiteral("; nor can it go to the temporary folder %1 (%2)").arg(named, temporaryRefusal));
    }
    if (folder.isEmpty())
        return nullptr;
    // Locked at once, so that no other instance's start takes it for a leftover.
    const int lock = lockFolder(folder);
    if (lock < 0) {
        QUTILS_EMPTY_LINE();
        QDir(folder).removeRecursively();
        return nullptr;
    }
    return std::unique_ptr<CDownloadFolder>(new CDownloadFolder(folder, lock));
}

CDownloadFolder::~CDownloadFolder()
{
    if (m_lock < 0)
        return;
    if (!QDir(m_path).removeRecursively())
        QUTILS_EMPTY_LINE();
    ::close(m_lock);
}

void CDownloadFolder::release()
{
    if (m_lock >= 0)
        ::close(m_lock);
    m_lock = -1;
}

void CApplicationUpdate::removeLeftoverDownloads()
{
    const struct
    {
        QString parent;
        QString prefix;
    } places[] = {{downloadsFolder(), QLatin1String(kDownloadPrefix)}, {QDir::tempPath(), temporaryPrefix()}};
    for (const auto& place : places) {
        // Canonical, as the folders were made.
        const QString parent = place.parent.isEmpty() ? QString() : QFileInfo(place.parent).canonicalFilePath();
        if (parent.isEmpty())
            continue;
        const QStringList names = QDir(parent).entryList({place.prefix + QLatin1Char('*')},
                                                         QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
        for (const QString& name : names) {
            const QString folder = QDir(parent).filePath(name);
            // Only a private folder of this user's: in the shared temporary folder, entries of
            // others' stand beside ours.
            if (!isPrivateFolder(folder))
                continue;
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

qutils::CTaskPtr CApplicationUpdate::makeRequestTask(CUpdateInfo* target, bool* success, QString* failure,
                                                     quint32* error)
{
    return qutils::makeFunctionTask([target, success, failure, error](qutils::CTask* task) {
        requestUpdateInfo(task, target, success, failure, error);
    });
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

qutils::CTaskPtr CApplicationUpdate::makeDownloadTask(const QDir& folder, int* result, UpdateFailure* failure)
{
    return qutils::makeFunctionTask(
        [this, folder, result, failure](qutils::CTask* task) { downloadUpdate(task, folder, result, failure); });
}

void CApplicationUpdate::downloadUpdate(qutils::CTask* task, const QDir& folder, int* result, UpdateFailure* failure)
{
    if (!result)
        return;
    *result = DownloadFailed;
    UpdateFailure local = UpdateFailure::Transfer;
    UpdateFailure& why = failure ? *failure : local;
    why = UpdateFailure::Transfer;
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
        why = UpdateFailure::FolderNotPrivate;
        return;
    }
    if (::access(QFile::encodeName(folder.absolutePath()).constData(), W_OK | X_OK) != 0) {
        QUTILS_EMPTY_LINE();
        why = UpdateFailure::FolderNotWritable;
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
    quint32 error = 0;
    task->runSubTaskInRange(makeRequestTask(&info, &fetched, nullptr, &error), 0, documentEnd);
    if (!fetched || task->isCancelled()) {
        why = transferFailure(error);
        return;
    }

    // The installer is run as root: only a verified TLS connection may deliver it.
    const QUrl url(QString::fromStdWString(info.url()).trimmed(), QUrl::TolerantMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
        QUTILS_LOG_ALWAYS(qutils::LevelWarning)
            << QStringLiteral("Update: the installer's address is not an https one: %1")
                   .arg(QString::fromStdWString(info.url()).trimmed());
        why = UpdateFailure::InsecureAddress;
        return;
    }
    // Not fetched at all where it cannot fit.
    const qint64 room = availableBytes(folder.absolutePath());
    if (room >= 0 && room < info.size()) {
        why = UpdateFailure::DiskFull;
        return;
    }
    // Exactly the announced size, in a time that size allows.
    qutils::SHttpOptions options;
    options.exactBodySize = info.size();
    options.timeLimitMs = transferTimeLimits().installerMs(info.size());
    int status = 0;
    bool downloaded = false;
    task->runSubTaskInRange(
        qutils::makeHttpRequestTask(url, true, target, &status, &downloaded, nullptr, options, &error), documentEnd,
        downloadEnd);
    if (task->isCancelled())
        return;
    why = transferFailure(error);
    const bool complete = downloaded && status == 200 && isOwnPlainFile(target)
        && QFileInfo(target).size() == static_cast<qint64>(info.size());
    if (complete && QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        cleanup.keep = true;
        *result = DownloadSucceeded;
        why = UpdateFailure::None;
    } else {
        QUTILS_EMPTY_LINE();
        // The part that arrived is still there: a disk that filled up has less room than the rest.
        const qint64 left = availableBytes(folder.absolutePath());
        if (left >= 0 && left < info.size() - QFileInfo(target).size() + 4096)
            why = UpdateFailure::DiskFull;
    }
    task->setProgressPos(total);
}

bool CApplicationUpdate::startInstaller(CDownloadFolder& folder, std::unique_ptr<CElevatedRun>* run,
                                        UpdateFailure* failure)
{
    // A folder that an earlier start gave away stays the keeper's.
    CDownloadFolder* owned = folder.isHeld() ? &folder : nullptr;
    UpdateFailure local = UpdateFailure::None;
    UpdateFailure& why = failure ? *failure : local;
    why = UpdateFailure::None;
    const QString path = folder.path();
    bool split = false;
    const QStringList parameters
        = splitShellWords(qutils::CAppSettings::getString(QStringLiteral("Options/UpdateParameters"), QString()), &split);
    if (!split) {
        why = UpdateFailure::BadParameters;
        return false;
    }
    // Checked right before the start: a private folder on its canonical path, and in it a file
    // that only this user could have put or changed.
    const QString program = QDir(path).filePath(installerFileName());
    if (!isPrivateFolder(path)) {
        why = UpdateFailure::FolderNotPrivate;
        return false;
    }
    if (!isOwnPlainFile(program)) {
        why = UpdateFailure::InstallerChanged;
        return false;
    }
    // A download folder goes to the keeper with a copy of its lock, which the keeper holds until
    // it has removed the folder.
    const ElevatedStart outcome
        = startElevated(program, parameters, owned ? path : QString(), owned ? owned->m_lock : -1, run);
    if (outcome != ElevatedStart::Started) {
        why = outcome == ElevatedStart::NoPkexec ? UpdateFailure::NoPkexec : UpdateFailure::PkexecFailed;
        return false;
    }
    if (owned)
        owned->release();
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
