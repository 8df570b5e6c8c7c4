/*
 * Checks that a process which installed the crash report still dies by its original signal and
 * leaves a readable report behind. Each case crashes inside a death-test child, and the parent
 * then reads the file the child wrote.
 */
#include <platform/crashreport.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The name serves twice: as the test's name and as the signal name expected in the report.
struct CrashCase
{
    const char* name;
    int signal;
    void (*crash)();
};

// The case's name in test listings, instead of its bytes.
void PrintTo(const CrashCase& c, std::ostream* out)
{
    *out << c.name;
}

// A file that cannot be opened gives an empty string, so a missing report shows up as failed
// searches in the test.
std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// A real fault: a write to a page that allows no access.
void protectedWrite()
{
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // The volatile qualifiers keep the compiler from dropping a write whose result nobody reads.
    volatile int* volatile p = static_cast<int*>(page);
    *p = 1;
}
void illegalInstruction()
{
    __builtin_trap();
}
void abortNow()
{
    std::abort();
}
void raiseFpe()
{
    std::raise(SIGFPE);
}
void raiseBus()
{
    std::raise(SIGBUS);
}

class CrashReport : public ::testing::TestWithParam<CrashCase>
{
};

} // namespace

TEST_P(CrashReport, LeavesAReportAndDiesByItsSignal)
{
    const CrashCase& c = GetParam();
    char folder[] = "/tmp/crashreport-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/crash_TL_17042_x64.dmp";
    // The block runs in a child process. Codes 3 (install refused) and 4 (the crash returned) are
    // ordinary exits, so either one fails the KilledBySignal check.
    EXPECT_EXIT(
        {
            if (!platform::installCrashReport(path))
                std::_Exit(3);
            c.crash();
            std::_Exit(4);
        },
        ::testing::KilledBySignal(c.signal), "");
    const std::string report = readFile(path);
    EXPECT_NE(report.find("Signal: " + std::to_string(c.signal) + " (" + c.name + ")"), std::string::npos) << report.substr(0, 300);
    // Expected for the raised and aborted cases as well, though no memory access failed there.
    EXPECT_NE(report.find("Fault address: 0x"), std::string::npos);
    EXPECT_NE(report.find("Backtrace:\n"), std::string::npos);
    EXPECT_NE(report.find("Memory map:\n"), std::string::npos);
    EXPECT_NE(report.find("[stack]"), std::string::npos); // a line of /proc/self/maps
    unlink(path.c_str());
    rmdir(folder);
}

INSTANTIATE_TEST_SUITE_P(Signals, CrashReport,
                         ::testing::Values(CrashCase{"SIGSEGV", SIGSEGV, protectedWrite}, CrashCase{"SIGILL", SIGILL, illegalInstruction},
                                           CrashCase{"SIGABRT", SIGABRT, abortNow}, CrashCase{"SIGFPE", SIGFPE, raiseFpe},
                                           CrashCase{"SIGBUS", SIGBUS, raiseBus}),
                         [](const ::testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });

TEST(CrashReportInstall, RefusesUnusablePaths)
{
    EXPECT_FALSE(platform::installCrashReport(""));
    // 5000 characters exceed Linux's PATH_MAX of 4096.
    EXPECT_FALSE(platform::installCrashReport(std::string(5000, 'a')));
}
