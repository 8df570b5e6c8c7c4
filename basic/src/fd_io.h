#pragma once
// Writing through a POSIX file descriptor and the codes its failures report, shared by the
// library's sources.
#include <cerrno>
#include <cstddef>
#include <cstdint>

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
    case ENOENT: return 3;          // ERROR_PATH_NOT_FOUND
    case EACCES:
    case EPERM:
    case EROFS: return 5;           // ERROR_ACCESS_DENIED
    case ENOSPC: return 112;        // ERROR_DISK_FULL
    case EISDIR: return 267;        // ERROR_DIRECTORY
    case ENAMETOOLONG: return 206;  // ERROR_FILENAME_EXCED_RANGE
    default: return fallback;
    }
}

} // namespace basic_io
