#include <platform/folderclaim.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

FolderClaim::FolderClaim(const std::string& folder, const std::string& lockName)
{
    if (folder.empty() || lockName.empty())
        return;
    const std::string path = folder.back() == '/' ? folder + lockName : folder + "/" + lockName;
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0)
        return;
    int rc;
    do {
        rc = ::flock(m_fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    m_exclusive = rc == 0;
}

FolderClaim::~FolderClaim()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void FolderClaim::share()
{
    if (m_fd < 0)
        return;
    int rc;
    do {
        rc = ::flock(m_fd, LOCK_SH);
    } while (rc != 0 && errno == EINTR);
    m_exclusive = false;
}

} // namespace platform
