// libquorvex.so shows its interface and nothing else: no engine internals, no platform layer,
// no OpenCV or standard-library template instances that a host could bind to by accident.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Runs nm over the built library, takes the demangled name of each defined dynamic symbol and
// holds it against a list of permitted prefixes. A library that is not there, or an nm that fails
// without listing anything, skips the test; one name outside the list, or a list without
// quorvex_init_logger, fails it.
TEST(LibraryExports, OnlyTheInterfaceIsVisible)
{
    const std::filesystem::path lib = std::filesystem::path(TESSALOC_BINARY_DIR) / "quorvex" / "libquorvex.so";
    if (!std::filesystem::exists(lib))
        GTEST_SKIP() << lib << " not built";
    const std::string command = "nm -DC --defined-only '" + lib.string() + "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> symbols;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string s(line);
        // "address type name"
        const auto first = s.find(' ');
        const auto second = first == std::string::npos ? first : s.find(' ', first + 1);
        // Demangled names hold spaces themselves, so the name is all that follows the second
        // space, less the newline: "12 T ab\n" has 8 characters and its second space at 4, which
        // leaves 8 - 4 - 2 = 2, "ab".
        if (second != std::string::npos)
            symbols.push_back(s.substr(second + 1, s.size() - second - 2));
    }
    // A failing status is overlooked once symbols were read.
    if (::pclose(pipe) != 0 && symbols.empty())
        GTEST_SKIP() << "nm is not available";

    const char* allowed[] = {"get_sensor_fingerprint(", "match_device_origins(", "match_device_origin(",
        "quorvex_match_memory(", "save_fingerprint_to_disk(", "release_fingerprint(", "get_metadata_sensor_fingerprint(",
        "get_html_visualization(", "get_pdf_visualization(", "quorvex_init_config(", "quorvex_get_options",
        "quorvex_get_wstr_options", "quorvex_init_logger(", "quorvex_init_pm_logger(", "quorvex_set_log_sink(", "Log<Output2FILE>::",
        "Output2FILE::", "FILELog::", "vtable for Log<Output2FILE>", "vtable for FILELog",
        "typeinfo for Log<Output2FILE>", "typeinfo for FILELog", "typeinfo name for Log<Output2FILE>",
        "typeinfo name for FILELog", "_edata", "_end", "__bss_start", "_init", "_fini"};
    // With no symbols the loop below would check nothing and pass.
    bool sawLogger = false;
    for (const auto& name : symbols) {
        bool ok = false;
        for (const char* prefix : allowed)
            ok = ok || name.rfind(prefix, 0) == 0;
        EXPECT_TRUE(ok) << "exported: " << name;
        sawLogger = sawLogger || name.rfind("quorvex_init_logger(", 0) == 0;
    }
    EXPECT_TRUE(sawLogger);
}

} // namespace
