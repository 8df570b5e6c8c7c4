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
#include <QUrl>

#include <algorithm>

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

QString CApplicationUpdate::createDownloadFolder()
{
    const QString prefix = QStringLiteral("update-");
    QString folder = createPrivateFolder(QString::fromStdWString(basGetTempPath()), prefix);
    if (folder.isEmpty())
        folder = createPrivateFolder(QDir::tempPath(), prefix);
    return folder;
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

bool CApplicationUpdate::startInstaller(const QDir& folder)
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
    const ElevatedStart outcome = startElevated(program, parameters);
    if (outcome != ElevatedStart::Started) {
        QUTILS_LOG(qutils::LevelDebug) << "elevated start failed: " << static_cast<int>(outcome);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------

CApplicationUpdate* init()
{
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
