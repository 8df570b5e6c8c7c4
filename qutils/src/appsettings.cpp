#include <qutils/appsettings.h>

#include <qutils/debuglog.h>
#include <qutils/exception.h>

#include <platform/process.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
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

// A writer creates the lock file, takes its flock at once and writes its process id, application
// and host into it. It lets the flock go just before it removes the file, so a lock file that
// nobody holds has lost its writer unless it names a live process of this machine (one caught
// between the two steps, or one whose flock failed) and is younger than a stale lock; the
// moment's grace spares an empty one whose writer is caught between creating and locking it.
// Where flock cannot be taken at all, the text decides: a process of this machine that has
// ended, another host, or an empty file that stayed so for the longer grace.
const qint64 UnheldEmptyLockGraceMs = 100;
const qint64 EmptyLockGraceMs = 1000;
// What QSettings' lock file itself takes for abandoned, when nothing else tells.
const qint64 StaleLockAgeMs = 30000;
// The longest a write waits for a lock it may not clear away.
const qint64 LockWaitMs = 1000;
const unsigned long LockPollMs = 10;

enum class LockVerdict {
    Absent,  // nothing in the way
    Removed, // cleared away; look again
    Live,    // a writer may still hold it: wait
    Stuck,   // cannot be cleared away: waiting will not help
};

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

qint64 ageMs(const struct stat& st)
{
    const qint64 mtimeMs = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    return QDateTime::currentMSecsSinceEpoch() - mtimeMs;
}

// Whether the process runs the program a lock names by its executable's name (the second line
// of a lock's text), as QLockFile's own stale check asks: a process id reused by another program
// after a crash names no writer. Without a name to compare with, this program's own. Where the
// executable cannot be read (another user's process), the kernel's short name of the process
// decides.
bool runsProgram(pid_t pid, QString program)
{
    if (program.isEmpty())
        program = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    QFileInfo named(program);
    if (named.isSymLink())
        named.setFile(named.symLinkTarget());
    const QString name = named.fileName();
    if (name.isEmpty())
        return true;
    const std::string executable = platform::processExecutable(int(pid));
    if (!executable.empty())
        return QFileInfo(QFile::decodeName(QByteArray::fromStdString(executable))).fileName() == name;
    // Nothing to tell by: it may be a writer.
    const QString shortName = QFile::decodeName(QByteArray::fromStdString(platform::processShortName(int(pid))));
    return shortName.isEmpty() || shortName == name.left(15);
}

// For a lock whose holder cannot be seen: whether its text (process id, application, host)
// names a writer that may still live, a process of this machine that runs the program it names.
bool namesLiveLocalProcess(const QByteArray& text)
{
    const QList<QByteArray> lines = text.split('\n');
    bool ok = false;
    const qint64 pid = lines.value(0).trimmed().toLongLong(&ok);
    if (!ok || pid <= 0 || pid > 0x7FFFFFFF)
        return false;
    const QString host = QString::fromUtf8(lines.value(2));
    if (!host.isEmpty() && host != QSysInfo::machineHostName())
        return false; // another host's: it cannot be asked, and holding up writes for it is worse
    if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
        return false;
    return runsProgram(pid_t(pid), QString::fromUtf8(lines.value(1)).trimmed());
}

// Removes what lies at the lock's place when it is still the entry `seen`, under the ".rmlock"
// that every remover of a stale lock takes (QSettings' own lock file included).
LockVerdict removeSeen(const QString& lockFile, const struct stat& seen)
{
    QLockFile remover(lockFile + QStringLiteral(".rmlock"));
    if (!remover.tryLock(0))
        return LockVerdict::Live; // another process is clearing it right now
    const QByteArray path = QFile::encodeName(lockFile);
    struct stat named = {};
    if (::lstat(path.constData(), &named) != 0)
        return errno == ENOENT ? LockVerdict::Removed : LockVerdict::Stuck;
    // An entry of another kind at the same inode is a new lock that took the number of one
    // cleared away meanwhile.
    if (!sameFile(named, seen) || (named.st_mode & S_IFMT) != (seen.st_mode & S_IFMT))
        return LockVerdict::Live; // replaced meanwhile: judge the new one
    const int result = S_ISDIR(named.st_mode) ? ::rmdir(path.constData()) : ::unlink(path.constData());
    return result == 0 ? LockVerdict::Removed : LockVerdict::Stuck;
}

// One look at the lock's place. A regular file's content is judged while this process holds its
// flock, which every live writer keeps from creation to removal, so a live writer is never
// mistaken for a dead one. Anything else there was never made by a writer: a symbolic link, a
// pipe or a folder is cleared away (the folder only when empty).
LockVerdict judgeLock(const QString& lockFile)
{
    const QByteArray path = QFile::encodeName(lockFile);
    struct stat seen = {};
    if (::lstat(path.constData(), &seen) != 0)
        return errno == ENOENT ? LockVerdict::Absent : LockVerdict::Stuck;
    if (!S_ISREG(seen.st_mode))
        return removeSeen(lockFile, seen);

    SDescriptor file{::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
    if (file.fd < 0)
        return errno == ENOENT ? LockVerdict::Removed : LockVerdict::Stuck;
    struct stat opened = {};
    if (::fstat(file.fd, &opened) != 0 || !sameFile(opened, seen))
        return LockVerdict::Live; // replaced meanwhile: judge the new one
    const bool unheld = ::flock(file.fd, LOCK_EX | LOCK_NB) == 0;
    if (!unheld && errno == EWOULDBLOCK)
        return LockVerdict::Live;
    const bool judgedByHolding = unheld;
    char buffer[1024];
    const ssize_t length = ::pread(file.fd, buffer, sizeof buffer, 0);
    if (length < 0)
        return ageMs(opened) > StaleLockAgeMs ? removeSeen(lockFile, opened) : LockVerdict::Live;
    if (length == 0) {
        if (ageMs(opened) <= (judgedByHolding ? UnheldEmptyLockGraceMs : EmptyLockGraceMs))
            return LockVerdict::Live;
    } else if (namesLiveLocalProcess(QByteArray(buffer, int(length)))
               && (!judgedByHolding || ageMs(opened) <= StaleLockAgeMs)) {
        return LockVerdict::Live;
    }
    return removeSeen(lockFile, opened);
}

} // namespace

CSettingsFile::CSettingsFile(const QString& fileName) : QSettings(fileName, QSettings::IniFormat) {}

bool CSettingsFile::clearWayForWrite(const QString& settingsFile)
{
    const QString lockFile = settingsFile + QStringLiteral(".lock");
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        switch (judgeLock(lockFile)) {
        case LockVerdict::Absent:
            return true;
        case LockVerdict::Removed:
            continue;
        case LockVerdict::Stuck:
            return false;
        case LockVerdict::Live:
            if (waited.elapsed() >= LockWaitMs)
                return false;
            QThread::msleep(LockPollMs);
            continue;
        }
    }
}

bool CSettingsFile::write(const std::function<void(QSettings&)>& change)
{
    if (!clearWayForWrite(fileName())) {
        QUTILS_LOG(LevelWarning) << "Settings not written: their lock file cannot be taken: " << fileName()
                                 << ".lock";
        return false;
    }
    change(*this);
    sync();
    if (status() != QSettings::NoError) {
        QUTILS_LOG(LevelWarning) << "Settings not written: " << fileName();
        return false;
    }
    return true;
}

bool CSettingsFile::event(QEvent* event)
{
    if (event->type() == QEvent::UpdateRequest)
        return true;
    return QSettings::event(event);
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
    m_settings = std::make_shared<CSettingsFile>(path);
}

// Every write has reached the file already: nothing is left to write at the end.
CAppSettings::~CAppSettings() = default;

bool CAppSettings::store(const QString& key, const QVariant& value)
{
    try {
        QMutexLocker locker(&m_mutex);
        if (m_settings->write([&](QSettings& settings) { settings.setValue(key, value); }))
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
        m_settings->write([&](QSettings& settings) { settings.remove(key); });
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
