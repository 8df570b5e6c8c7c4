// Feeds arbitrary bytes to the engine's ini reader as a file and looks up what it stored.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "ini_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FILE* file = std::tmpfile();
    if (!file)
        return 0;
    if (size > 0 && std::fwrite(data, 1, size, file) != size) {
        std::fclose(file);
        return 0;
    }
    std::rewind(file);
    ini_reader_s reader(file);
    if (reader.parse_error() < 0)
        std::abort(); // a given file never reads as missing
    for (const auto& entry : reader.values()) {
        const std::wstring& key = entry.first;
        size_t dot = key.find(L'.');
        if (dot == std::wstring::npos)
            std::abort(); // every key is section "." name
        if (reader.get_text(key.substr(0, dot), key.substr(dot + 1), L"\x1") != entry.second
            && key.find(L'.', dot + 1) == std::wstring::npos)
            std::abort();
        reader.get_number(key.substr(0, dot), key.substr(dot + 1), 0);
    }
    return 0;
}
