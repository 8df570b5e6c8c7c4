#pragma once
// Writing through a POSIX file descriptor and the codes its failures report, shared by the
// library's sources.
#include "basic/error_codes.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <unistd.h>

namespace basic_io {

// Writes every byte, retrying interrupted and short writes. Returns 0 or the errno, a write that
// takes nothing counting as EIO; on failure errno holds the same code for callers that read it.
inline int writeAll(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0 || errno == 0)
                errno = EIO;
            return errno;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

// Win32 codes for the file failures a download can meet; `fallback` for any other errno.
inline uint32_t downloadErrorFromErrno(int e, uint32_t fallback)
{
    switch (e) {
    case ENOENT: return kBasErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS: return kBasErrorAccessDenied;
    case ENOSPC: return kBasErrorDiskFull;
    case EISDIR: return kBasErrorDirectory;
    case ENAMETOOLONG: return kBasErrorFilenameExcedRange;
    default: return fallback;
    }
}

// The target's scratch file beside it, so that the final rename stays on one file system;
// removed unless committed.
class ScratchFile {
public:
    ~ScratchFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_path.empty())
            ::unlink(m_path.c_str());
    }
    // Creates target + suffix + six random characters; 0 or the errno. The mode is asked of
    // open() so that the kernel applies the umask: changing the process-wide umask, even for a
    // moment, would leak into the files other threads create meanwhile.
    int create(const std::string& target, const char* suffix)
    {
        static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        static std::atomic<uint64_t> counter{0};
        for (int attempt = 0; attempt < 100; ++attempt) {
            uint64_t r = 0;
            if (::getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r))
                r = static_cast<uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^ counter.fetch_add(1) * 0xBF58476D1CE4E5B9ull;
            std::string name = target + suffix;
            for (int i = 0; i < 6; ++i, r /= 62)
                name += letters[r % 62];
            int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd >= 0) {
                m_fd = fd;
                m_path = name;
                return 0;
            }
            if (errno != EEXIST)
                return errno;
        }
        return EEXIST;
    }
    bool write(const char* data, size_t size) { return writeAll(m_fd, data, size) == 0; }
    const std::string& path() const { return m_path; }
    // Flushes, closes and moves the file over the target; errno on failure.
    int commit(const std::string& target)
    {
        int err = ::fsync(m_fd) != 0 ? errno : 0;
        if (::close(m_fd) != 0 && !err)
            err = errno;
        m_fd = -1;
        if (err)
            return err;
        if (::rename(m_path.c_str(), target.c_str()) != 0)
            return errno;
        m_path.clear();
        return 0;
    }

private:
    int m_fd = -1;
    std::string m_path;
};

} // namespace basic_io
