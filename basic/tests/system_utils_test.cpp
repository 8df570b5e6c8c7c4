/*
 * Checks the system helpers: describing and classifying the operating system, stopping threads
 * within a time limit, counted library loading, mapping of HRESULT values and reading the
 * installation GUID. Table tests feed made-up machine data, while others run against the real
 * host, its threads and its shared libraries. The GUID test goes through the scratch registry
 * fixture, so its writes stay in a temporary folder.
 */
#include "basic/environment.h"
#include "basic/error_codes.h"
#include "basic/registry_values.h"
#include "basic/system_utils.h"
#include "platform/paths.h"
#include "scratch_dir_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace {

TEST(OsDescription, Table)
{
    // Comment lines must be skipped, and values may come bare, in double quotes or in single
    // quotes.
    const std::map<std::string, std::string> debian = basParseOsRelease(
        "# comment\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"
        "ID=debian\nHOME_URL='https://x'\n");
    EXPECT_EQ(debian.at("ID"), "debian");
    EXPECT_EQ(debian.at("HOME_URL"), "https://x");
    const struct {
        OsInfo info;
        std::string description;
        unsigned osClass;
        bool is64;
    } cases[] = {
        {{"Linux", "6.1.0-18-amd64", "x86_64", debian}, "Debian GNU/Linux 12 (bookworm) (Linux 6.1.0-18-amd64 x86_64)", 10, true},
        {{"Linux", "5.15.0", "aarch64", {{"NAME", "Ubuntu"}, {"VERSION_ID", "22.04"}}}, "Ubuntu 22.04 (Linux 5.15.0 aarch64)", 10, true},
        {{"Linux", "2.6.32", "i686", {}}, "Linux 2.6.32 i686", 0, false},
        {{"Linux", "", "", {}}, "Linux", 0, false},
        {{"", "", "", {}}, "????", 0, false},
        {{"FreeBSD", "14.0", "amd64", {{"PRETTY_NAME", "FreeBSD"}}}, "FreeBSD (FreeBSD 14.0 amd64)", 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(basDescribeOs(c.info), c.description);
        EXPECT_EQ(basOsClassFor(c.info), c.osClass) << c.description;
        EXPECT_EQ(basIs64BitMachine(c.info.machine), c.is64) << c.description;
    }
}

TEST(OsDescription, ThisMachine)
{
    ASSERT_EQ(basInitOs(), 0);
    EXPECT_EQ(basGetOsClass(), 10u);
    EXPECT_TRUE(basIsOsAtLeast(10));
    EXPECT_FALSE(basIsOsBelow(10));
    std::string d;
    ASSERT_EQ(basGetOsDescription(d), 0);
    EXPECT_NE(d.find("Linux"), std::string::npos) << d;
}

TEST(StopThread, JoinsOrDetachesNeverKills)
{
    BasThread* quick = basStartThread([] { return 42u; });
    ASSERT_NE(quick, nullptr);
    // The result is the thread's own return value when it ends within the limit.
    EXPECT_EQ(basStopThread(quick, "quick", 5000), 42u);

    // An exception leaving the thread function must not end the process; it is reported as an
    // error code. The name may be null.
    BasThread* throwing = basStartThread([]() -> uint32_t { throw std::runtime_error("x"); });
    EXPECT_EQ(basStopThread(throwing, nullptr, 5000), kBasErrorInternal);

    // A thread that outlives the limit is left running and finishes its work later.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto release = std::make_shared<std::atomic<bool>>(false);
    // The flags are captured by value as shared pointers because this thread may still be running
    // after the test's own variables are gone.
    BasThread* slow = basStartThread([finished, release] {
        while (!*release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        *finished = true;
        return 0u;
    });
    EXPECT_EQ(basStopThread(slow, "slow", 20), kBasErrorTimeout);
    *release = true;
    for (int i = 0; i < 5000 && !*finished; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(*finished);
    EXPECT_EQ(basStopThread(nullptr, "none"), kBasErrorInvalidHandle);
}

TEST(Modules, CountedLoadAndFree)
{
    // A library this program does not link, so its unloading can be observed.
    const char* lib = "libutil.so.1";
    // RTLD_NOLOAD finds the library only if it is already resident. A successful call adds a
    // reference, which has to be closed again.
    if (void* h = ::dlopen(lib, RTLD_NOW | RTLD_NOLOAD)) {
        ::dlclose(h);
        GTEST_SKIP() << lib << " is already loaded";
    }
    void* a = basLoadLibrary(L"libutil.so.1");
    if (!a)
        GTEST_SKIP() << lib << " is not installed";
    void* b = basLoadLibrary(L"libutil.so.1");
    EXPECT_EQ(a, b);
    // Two loads count two uses, so the first free leaves one and the library stays resident. The
    // second free drops the last use, and after that the handle is refused.
    EXPECT_EQ(basFreeLibrary(a), 0);
    void* still = ::dlopen(lib, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(still, nullptr);
    if (still)
        ::dlclose(still);
    EXPECT_EQ(basFreeLibrary(a), 0);
    EXPECT_EQ(::dlopen(lib, RTLD_NOW | RTLD_NOLOAD), nullptr) << "the second free unloads it";
    EXPECT_EQ(basFreeLibrary(a), kBasErrorInvalidHandle);
    EXPECT_EQ(basAddRefLibrary(a), kBasErrorInvalidHandle);
    EXPECT_EQ(basLoadLibrary(L"/no/such/library.so"), nullptr);
}

TEST(Modules, ProcAddress)
{
    void* m = basLoadLibrary(L"libz.so.1");
    ASSERT_NE(m, nullptr);
    EXPECT_NE(basGetProcAddress(m, "zlibVersion"), nullptr);
    EXPECT_EQ(basGetProcAddress(m, "noSuchEntryPoint"), nullptr);
    EXPECT_EQ(basFreeLibrary(m), 0);
}

TEST(HresultMap, Table)
{
    // Most 0x8003 codes map to their low word, but 0x80030021 gives 32 rather than 33, and
    // 0x80030109 has its own number. The 0x8007 code passes through unchanged.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0, 0}, {0x80004002u, 11016}, {0x800401F3u, 11016}, {0x80030002u, 2}, {0x80030005u, 5},
        {0x80030008u, 8}, {0x80030020u, 32}, {0x80030021u, 32}, {0x80030109u, 11010}, {0x80070005u, 0x80070005u},
    };
    for (auto [in, out] : cases)
        EXPECT_EQ(basHresultToError(in), out) << std::hex << in;
}

class InstallGuid : public ScratchRegistryTest {
protected:
    // The base class keeps only the pointer, so the product name must outlive the fixture, as a
    // literal does.
    InstallGuid() : ScratchRegistryTest(L"GuidTest") {}
};

TEST_F(InstallGuid, RawTextAndMalformed)
{
    uint8_t guid[16] = {};
    EXPECT_EQ(basGetInstallGuid(guid), kBasErrorFileNotFound);
    uint8_t raw[16];
    for (int i = 0; i < 16; ++i)
        raw[i] = static_cast<uint8_t>(0xF0 + i);
    ASSERT_EQ(basRegWriteBinary(RegRoot::LocalMachine, L"InstallGUID", raw, 16), 0);
    ASSERT_EQ(basGetInstallGuid(guid), 0);
    EXPECT_EQ(std::memcmp(guid, raw, 16), 0);

    // Text is read as hex numbers separated by spaces, each cut to its low byte, so 1ff is stored
    // as FF.
    ASSERT_EQ(basRegWriteString(RegRoot::LocalMachine, L"InstallGUID", L"1 2 3 4 5 6 7 8 9 a b c d e f 1ff"), 0);
    ASSERT_EQ(basGetInstallGuid(guid), 0);
    const uint8_t expected[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0xFF};
    EXPECT_EQ(std::memcmp(guid, expected, 16), 0);

    // Fifteen numbers cannot fill sixteen bytes, so the value is rejected.
    ASSERT_EQ(basRegWriteString(RegRoot::LocalMachine, L"InstallGUID", L"1 2 3 4 5 6 7 8 9 a b c d e f"), 0);
    EXPECT_EQ(basGetInstallGuid(guid), kBasErrorInvalidData);
}

} // namespace
