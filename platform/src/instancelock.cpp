#include <platform/folders.h>
#include <platform/instancelock.h>
#include <platform/paths.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

bool isPrivate(const struct stat& st)
{
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

int closeKeepingErrno(int fd)
{
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
}

} // namespace

bool isPrivateFolder(const std::string& folder)
{
    struct stat st;
    return !folder.empty() && ::stat(folder.c_str(), &st) == 0 && isPrivate(st);
}

std::string instanceLockFolder(const std::string& productFolder)
{
    // Beside the settings, which are what two instances must not share. The runtime folder would
    // not do: a desktop session has one and an ssh shell or a cron job often none, and two starts
    // that see different ones would both run over the same settings and logs.
    return joinPath(configHome(), productFolder);
}

InstanceLock::InstanceLock(const std::string& folder, const std::string& fileName)
{
    if (folder.empty() || fileName.empty() || fileName.find('/') != std::string::npos || fileName == "."
        || fileName == "..") {
        m_error = EINVAL;
        return;
    }
    m_path = joinPath(folder, fileName);
    // Folders that exist are left as they are, and judged below.
    if (const int err = makeFolders(folder)) {
        m_error = err;
        return;
    }

    // Judge the folder that was actually opened, so that a rename of the path in between
    // cannot slip another folder in.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        m_error = errno;
        return;
    }
    struct stat st;
    if (::fstat(dir, &st) != 0) {
        m_error = errno;
        ::close(dir);
        return;
    }
    if (!isPrivate(st)) {
        ::close(dir);
        m_status = Status::UnsafeFolder;
        return;
    }
    // O_NONBLOCK: a FIFO put in the file's place must not hang the start.
    m_fd = ::openat(dir, fileName.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0600);
    const int openError = errno;
    ::close(dir);
    if (m_fd < 0) {
        // A symbolic link (somebody prepared the name) or a folder in its place.
        const bool notAFile = openError == ELOOP || openError == EISDIR;
        m_status = notAFile ? Status::NotAFile : Status::Failed;
        m_error = notAFile ? 0 : openError;
        return;
    }
    if (::fstat(m_fd, &st) != 0) {
        m_error = errno;
        m_fd = closeKeepingErrno(m_fd);
        return;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        m_fd = closeKeepingErrno(m_fd);
        m_status = S_ISREG(st.st_mode) ? Status::ForeignFile : Status::NotAFile;
        return;
    }

    int rc;
    do {
        rc = ::flock(m_fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        m_status = Status::Acquired;
        return;
    }
    if (errno == EWOULDBLOCK) {
        m_status = Status::HeldElsewhere;
    } else {
        m_status = Status::Failed;
        m_error = errno;
    }
    m_fd = closeKeepingErrno(m_fd);
}

InstanceLock::~InstanceLock()
{
    // The file stays: removing it would let a third process lock a new file of the same name
    // while a second one still holds the old, unlinked one.
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace platform
