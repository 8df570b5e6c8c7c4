// Hostile input for the readers of version stamps, version texts and percent escapes: the bytes
// are read as a file (through a memory file) and as text.
#include "basic/file_utils.h"
#include "basic/http_client.h"
#include "platform/text.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int fd = ::memfd_create("fuzz_version", MFD_CLOEXEC);
    if (fd >= 0) {
        if (::write(fd, data, size) == static_cast<ssize_t>(size)) {
            char path[64];
            std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
            BasVersion file, product;
            basGetFileVersion(platform::fromUtf8(path).c_str(), &file, &product);
        }
        ::close(fd);
    }
    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::wstring text = platform::fromUtf8(bytes);
    BasVersion v;
    basParseVersion(&v, text.c_str());
    std::string decoded;
    basPercentDecode(decoded, bytes.data(), bytes.data() + bytes.size());
    return 0;
}
