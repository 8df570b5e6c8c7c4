#include <qupdates/privatefolder.h>

#include <qutils/debuglog.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace qupdates {

namespace {

// Nobody but this user (or root) can replace an entry of the folder.
bool isSafeAncestor(const struct stat& st)
{
    if (!S_ISDIR(st.st_mode))
        return false;
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
}

QByteArray canonicalPath(const QByteArray& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.constData(), resolved) ? QByteArray(resolved) : QByteArray();
}

// Fails with `error` in errno, for the caller's message.
bool failWith(int error)
{
    errno = error;
    return false;
}

// Hands the reason of a failure to the caller, taken before anything else can change errno.
void tell(int* error, int reason)
{
    if (error)
        *error = reason;
    errno = reason;
}

// One folder 0700 whatever the umask: made when missing; an existing real folder of this user's
// is set to 0700 when `repair` is on, and otherwise only checked to be a folder.
bool makeFolder0700(const QByteArray& path, bool repair)
{
    if (::mkdir(path.constData(), 0700) == 0)
        return ::chmod(path.constData(), 0700) == 0;
    if (errno != EEXIST)
        return false;
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return false;
    if (!repair) {
        if (S_ISDIR(st.st_mode) || (S_ISLNK(st.st_mode) && QFileInfo(QFile::decodeName(path)).isDir()))
            return true;
        return failWith(ENOTDIR);
    }
    if (!S_ISDIR(st.st_mode))
        return failWith(ENOTDIR);
    if (st.st_uid != ::geteuid())
        return failWith(EPERM);
    return (st.st_mode & 07777) == 0700 || ::chmod(path.constData(), 0700) == 0;
}

} // namespace

bool isPrivateFolder(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QByteArray native = QFile::encodeName(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    // Only the canonical path: a link on the way could be turned elsewhere after this check.
    if (canonicalPath(native) != native)
        return false;
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()
        || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return false;
    QByteArray ancestor = native;
    while (ancestor.size() > 1) {
        const int slash = ancestor.lastIndexOf('/');
        ancestor.truncate(slash > 0 ? slash : 1);
        if (::lstat(ancestor.constData(), &st) != 0 || !isSafeAncestor(st))
            return false;
    }
    return true;
}

bool makeOwnFolder(const QString& path, int* error)
{
    if (path.isEmpty()) {
        tell(error, ENOENT);
        return false;
    }
    // The missing folders on the way made 0700, one by one; the last one repaired.
    const QByteArray native = QFile::encodeName(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    int from = 1;
    for (;;) {
        const int slash = native.indexOf('/', from);
        const QByteArray part = slash < 0 ? native : native.left(slash);
        if (!makeFolder0700(part, slash < 0)) {
            tell(error, errno);
            return false;
        }
        if (slash < 0)
            return true;
        from = slash + 1;
    }
}

QString createPrivateFolder(const QString& parent, const QString& prefix, int* error)
{
    if (parent.isEmpty()) {
        tell(error, ENOENT);
        return QString();
    }
    QByteArray pattern = QFile::encodeName(QDir(parent).filePath(prefix + QStringLiteral("XXXXXX")));
    // mkdtemp's 0700 goes through the umask too.
    if (!::mkdtemp(pattern.data()) || ::chmod(pattern.constData(), 0700) != 0) {
        const int reason = errno;
        QUTILS_EMPTY_LINE();
        tell(error, reason);
        return QString();
    }
    const QByteArray canonical = canonicalPath(pattern);
    const QString folder = QFile::decodeName(canonical);
    if (canonical.isEmpty() || !isPrivateFolder(folder)) {
        QUTILS_EMPTY_LINE();
        QDir(QFile::decodeName(pattern)).removeRecursively();
        // Others could reach it, or swap a folder on its way.
        tell(error, EPERM);
        return QString();
    }
    return folder;
}

} // namespace qupdates
