#include <qutils/appsettings.h>

#include <qutils/debuglog.h>
#include <qutils/exception.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qutils {

namespace {

const char* const ProductFolder = "Tessaloc";

// A writer creates the lock file, takes its flock at once, and only then writes its process id
// into it. An empty lock file that nobody holds has therefore lost its maker; the moment's grace
// spares a maker caught between creating and locking it. Where flock cannot be taken at all, an
// empty file must have stayed so for the longer grace.
const qint64 UnheldEmptyLockGraceMs = 100;
const qint64 EmptyLockGraceMs = 1000;
const unsigned long LockPollMs = 10;

enum class LockVerdict { Absent, Kept, Young, Removed };

struct SDescriptor
{
    int fd;
    ~SDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the lock's text (process id, application, host, ...) names a process of this machine
// that has ended.
bool namesEndedProcess(const QByteArray& text)
{
    const QList<QByteArray> lines = text.split('\n');
    bool ok = false;
    const qint64 pid = lines.value(0).trimmed().toLongLong(&ok);
    if (!ok || pid <= 0 || pid > 0x7FFFFFFF)
        return false;
    const QString host = QString::fromUtf8(lines.value(2));
    if (!host.isEmpty() && host != QSysInfo::machineHostName())
        return false;
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

// One look at the lock file. Its content is judged while this process holds the file's flock,
// which every live writer keeps from creation to removal, so a live writer is never mistaken for
// a dead one; it is removed under the ".rmlock" that every stale-lock remover takes.
LockVerdict judgeLock(const QString& lockFile)
{
    const QByteArray path = QFile::encodeName(lockFile);
    SDescriptor file{::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
    if (file.fd < 0)
        return errno == ENOENT ? LockVerdict::Absent : LockVerdict::Kept;
    const bool unheld = ::flock(file.fd, LOCK_EX | LOCK_NB) == 0;
    if (!unheld && errno == EWOULDBLOCK)
        return LockVerdict::Kept; // its writer is alive
    struct stat opened = {};
    if (::fstat(file.fd, &opened) != 0 || !S_ISREG(opened.st_mode))
        return LockVerdict::Kept;
    char buffer[1024];
    const ssize_t length = ::pread(file.fd, buffer, sizeof buffer, 0);
    if (length < 0)
        return LockVerdict::Kept;
    if (length == 0) {
        const qint64 mtimeMs = qint64(opened.st_mtim.tv_sec) * 1000 + opened.st_mtim.tv_nsec / 1000000;
        if (QDateTime::currentMSecsSinceEpoch() - mtimeMs <= (unheld ? UnheldEmptyLockGraceMs : EmptyLockGraceMs))
            return LockVerdict::Young;
    } else if (!namesEndedProcess(QByteArray(buffer, int(length)))) {
        return LockVerdict::Kept;
    }
    QLockFile remover(lockFile + QStringLiteral(".rmlock"));
    if (!remover.tryLock(0))
        return LockVerdict::Young; // another process is taking it over right now
    struct stat named = {};
    if (::lstat(path.constData(), &named) != 0 || !sameFile(named, opened) || ::unlink(path.constData()) != 0)
        return LockVerdict::Young;
    return LockVerdict::Removed;
}

} // namespace

void CAppSettings::releaseAbandonedLock(const QString& settingsFile)
{
    const QString lockFile = settingsFile + QStringLiteral(".lock");
    QElapsedTimer waited;
    waited.start();
    while (judgeLock(lockFile) == LockVerdict::Young && waited.elapsed() <= EmptyLockGraceMs)
        QThread::msleep(LockPollMs);
}

QString CAppSettings::settingsFilePath()
{
    // Built explicitly: without a QCoreApplication (integration mode) Qt knows no application
    // name to put into the path.
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QFileInfo(config + QLatin1Char('/') + QLatin1String(ProductFolder) + QStringLiteral("/settings.ini"))
        .absoluteFilePath();
}

CAppSettings::CAppSettings()
{
    const QString path = settingsFilePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    m_settings = std::make_shared<QSettings>(path, QSettings::IniFormat);
}

CAppSettings::~CAppSettings()
{
    try {
        QMutexLocker locker(&m_mutex);
        releaseAbandonedLock(m_settings->fileName());
        m_settings->sync();
    } catch (...) {
        QUTILS_LOG_CAUGHT();
    }
}

bool CAppSettings::store(const QString& key, const QVariant& value)
{
    try {
        QMutexLocker locker(&m_mutex);
        releaseAbandonedLock(m_settings->fileName());
        m_settings->setValue(key, value);
        m_settings->sync();
        if (m_settings->status() == QSettings::NoError)
            return true;
    } catch (...) {
        QUTILS_LOG_CAUGHT();
        return false;
    }
    QUTILS_EMPTY_LINE();
    return false;
}

bool CAppSettings::setValue(const QString& key, int value)
{
    return store(key, value);
}

bool CAppSettings::setValue(const QString& key, const QString& value)
{
    return store(key, value);
}

void CAppSettings::removeKey(const QString& key)
{
    try {
        QMutexLocker locker(&m_mutex);
        releaseAbandonedLock(m_settings->fileName());
        m_settings->remove(key);
        m_settings->sync();
    } catch (...) {
        QUTILS_LOG_CAUGHT();
    }
}

bool CAppSettings::contains(const QString& key) const
{
    QMutexLocker locker(&m_mutex);
    return m_settings->contains(key);
}

QString CAppSettings::fileName() const
{
    QMutexLocker locker(&m_mutex);
    return m_settings->fileName();
}

int CAppSettings::getInt(const QString& key, int defaultValue)
{
    return instance()->value<int>(key, defaultValue);
}

int CAppSettings::getInt(const QString& group, const QString& key, int defaultValue)
{
    return getInt(composeKey(group, key), defaultValue);
}

double CAppSettings::getDouble(const QString& key, double defaultValue)
{
    return instance()->value<double>(key, defaultValue);
}

QString CAppSettings::getString(const QString& key, const QString& defaultValue)
{
    return instance()->value<QString>(key, defaultValue);
}

QString CAppSettings::getString(const QString& group, const QString& key, const QString& defaultValue)
{
    return getString(composeKey(group, key), defaultValue);
}

bool CAppSettings::setInt(const QString& key, int value)
{
    return instance()->setValue(key, value);
}

bool CAppSettings::setInt(const QString& group, const QString& key, int value)
{
    return setInt(composeKey(group, key), value);
}

bool CAppSettings::setString(const QString& key, const QString& value)
{
    return instance()->setValue(key, value);
}

bool CAppSettings::setString(const QString& group, const QString& key, const QString& value)
{
    return setString(composeKey(group, key), value);
}

void CAppSettings::remove(const QString& key)
{
    instance()->removeKey(key);
}

QString CAppSettings::composeKey(const QString& group, const QString& key)
{
    QUTILS_CHECK(!key.isEmpty());
    if (group.isEmpty())
        return key;
    return group + QLatin1Char('/') + key;
}

bool CAppSettings::resetLogLevel()
{
    return setInt(QStringLiteral("Logging/MainAppLogLevel"), LevelWarning);
}

} // namespace qutils
