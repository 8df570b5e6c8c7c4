// Loads arbitrary bytes as an ini file, reads every value both ways, and checks that the saved
// form is stable: saving what was loaded from a saved file gives the same bytes again.
#include "basic/ini_file.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string roundTrip(const std::string& path)
{
    CIniFile ini;
    ini.load(platform::fromUtf8(path));
    for (const auto& section : ini.sections())
        for (const auto& entry : section.entries) {
            std::wstring value;
            std::vector<std::wstring> list;
            ini.getString(value, section.name, entry.key);
            ini.getStringList(list, section.name, entry.key);
        }
    // Force a save; both rounds add the same key, so their saved forms must agree.
    ini.setString(L"1", "fuzz", "k");
    ini.setString(L"2", "fuzz", "k");
    if (ini.save() != 0)
        std::abort();
    return readAll(path);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = platform::joinPath(platform::tempDir(), "fuzz_ini_" + std::to_string(::getpid()) + ".ini");
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::string first = roundTrip(path);
    std::string second = roundTrip(path);
    std::remove(path.c_str());
    if (first != second)
        std::abort();
    return 0;
}
