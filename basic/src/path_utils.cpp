/*
 * Rewrites paths and closes descriptors: "//srv/a" becomes "\\?\UNC\srv\a", and a handle is marked
 * invalid even when close fails, which rules out a second close through it.
 */
#include "basic/path_utils.h"

#include <cerrno>
#include <unistd.h>

std::wstring toExtendedLengthPath(const std::wstring& path)
{
    std::wstring p = path;
    for (auto& c : p)
        if (c == L'/')
            c = L'\\';
    if (p.size() >= 3 && p[0] == L'\\' && p[1] == L'\\')
        return L"\\\\?\\UNC\\" + p.substr(2);
    return L"\\\\?\\" + p;
}

int closeFileHandle(int& handle)
{
    int result = 0;
    if (handle != 0 && handle != kInvalidFileHandle) {
        if (::close(handle) != 0)
            result = errno;
    }
    handle = kInvalidFileHandle;
    return result;
}
