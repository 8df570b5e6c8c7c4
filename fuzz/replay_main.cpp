// Replays fuzz inputs without libFuzzer: every file named on the command line, or every file
// inside a named folder, is passed once to the fuzz entry point. The replay runs with its own
// HOME and XDG folders, so that settings and logs the libraries write never reach the user's.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static int replay(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return 1;
}

// A fresh folder under $TMPDIR holding home, config, data, cache and an owner-only runtime
// folder, named by HOME and the XDG variables; empty when it cannot be made.
static std::string enterSandbox()
{
    const char* base = std::getenv("TMPDIR");
    std::string root = std::string(base && *base ? base : "/tmp") + "/fuzz-replay-XXXXXX";
    if (!::mkdtemp(root.data()))
        return {};
    const struct
    {
        const char* variable;
        const char* folder;
    } places[] = {{"HOME", "home"},          {"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"},
                  {"XDG_CACHE_HOME", "cache"}, {"XDG_RUNTIME_DIR", "runtime"}};
    for (const auto& place : places) {
        const std::string folder = root + "/" + place.folder;
        if (::mkdir(folder.c_str(), 0700) != 0 || ::setenv(place.variable, folder.c_str(), 1) != 0)
            return {};
    }
    return root;
}

int main(int argc, char** argv)
{
    const std::string sandbox = enterSandbox();
    if (sandbox.empty()) {
        std::fprintf(stderr, "replay: no folder of its own could be made under $TMPDIR\n");
        return 2;
    }
    int count = 0;
    // The empty input is always worth one run.
    LLVMFuzzerTestOneInput(nullptr, 0);
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path p(argv[i]);
        std::error_code ec;
        if (std::filesystem::is_directory(p, ec)) {
            for (const auto& e : std::filesystem::recursive_directory_iterator(p, ec))
                if (e.is_regular_file()) count += replay(e.path());
        } else if (std::filesystem::is_regular_file(p, ec)) {
            count += replay(p);
        }
    }
    std::printf("replayed %d inputs\n", count);
    std::error_code ec;
    std::filesystem::remove_all(sandbox, ec);
    return 0;
}
