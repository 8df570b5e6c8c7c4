#pragma once
// What the file API's sources share: descriptor helpers, Win32 codes of errno values and the
// check that keeps archive entries inside their target folder.
#include <cstddef>
#include <string>
#include <vector>

#include <unistd.h>

namespace basic_file {

constexpr size_t kZlibBuffer = 65536;

unsigned win32FromErrno(int e);
// The Win32 code of errno.
unsigned lastError();
std::string narrow(const std::wstring& path);

// Closes the descriptor it holds.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// Splits an archive entry name into the components of a path below the target; false when the
// name is absolute or climbs out with "..". "." and empty components are dropped.
bool safeComponents(const std::string& name, std::vector<std::string>& out);

} // namespace basic_file
