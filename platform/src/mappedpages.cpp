#include "platform/mappedpages.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

namespace platform {

void releaseReadPages(const void* mapping, std::size_t from, std::size_t to)
{
    static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    if (mapping == nullptr || to <= from)
        return;
    const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(mapping);
    const std::uintptr_t first = (base + from) & ~(page - 1);
    const std::uintptr_t end = (base + to) & ~(page - 1);
    if (end > first)
        ::madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
}

long long residentBytesOfFile(const char* path)
{
    // A mapping is named by the file's path with links resolved, as the map shows it.
    char* resolved = path != nullptr ? ::realpath(path, nullptr) : nullptr;
    if (resolved == nullptr)
        return -1;
    const std::string file(resolved);
    std::free(resolved);
    std::FILE* maps = std::fopen("/proc/self/smaps", "re");
    if (maps == nullptr)
        return -1;
    long long resident = 0;
    bool ofFile = false;
    std::string line;
    char chunk[4096];
    while (std::fgets(chunk, sizeof chunk, maps) != nullptr) {
        line += chunk;
        if (line.empty() || line.back() != '\n')
            continue;   // a line longer than the chunk goes on
        line.pop_back();
        unsigned long long start = 0, end = 0;
        int named = 0;
        // A mapping's first line: range, permissions, offset, device, inode, then its path.
        if (std::sscanf(line.c_str(), "%llx-%llx %*s %*s %*s %*s %n", &start, &end, &named) == 2 && named > 0)
            ofFile = line.compare(static_cast<std::size_t>(named), std::string::npos, file) == 0;
        else if (long long kilobytes = 0; ofFile && std::sscanf(line.c_str(), "Rss: %lld kB", &kilobytes) == 1)
            resident += kilobytes * 1024;
        line.clear();
    }
    std::fclose(maps);
    return resident;
}

} // namespace platform
