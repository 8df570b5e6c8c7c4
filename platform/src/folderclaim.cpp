#include <platform/folderclaim.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

bool lockFile(int fd, int operation)
{
    int rc;
    do {
        rc = ::flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

} // namespace

FolderClaim::FolderClaim(const std::string& folder, const std::string& lockName)
{
    if (folder.empty() || lockName.empty())
        return;
    m_path = folder.back() == '/' ? folder + lockName : folder + "/" + lockName;
    m_fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0)
        return;
    m_exclusive = lockFile(m_fd, LOCK_EX | LOCK_NB);
}

FolderClaim::~FolderClaim()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool FolderClaim::isCurrent() const
{
    struct stat held, named;
    return m_fd >= 0 && ::fstat(m_fd, &held) == 0 && held.st_nlink > 0 && ::lstat(m_path.c_str(), &named) == 0
        && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

bool FolderClaim::share()
{
    if (m_fd < 0)
        return false;
    lockFile(m_fd, LOCK_SH);
    m_exclusive = false;
    return isCurrent();
}

bool FolderClaim::takeExclusive()
{
    if (m_fd < 0)
        return false;
    m_exclusive = lockFile(m_fd, LOCK_EX | LOCK_NB);
    return m_exclusive;
}

void FolderClaim::removeLockFile()
{
    if (m_fd >= 0 && isCurrent())
        ::unlink(m_path.c_str());
}

} // namespace platform
