#include "platform/registry.h"
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace platform;

namespace {

class RegistryFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = joinPath(tempDir(), "b1regXXXXXX");
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        setenv("TESSALOC_REGISTRY_DIR", dir.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("TESSALOC_REGISTRY_DIR");
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir;
};

const std::wstring kKey = L"Software\\Harlune\\Test";

TEST_F(RegistryFixture, TypedValuesAndErrorCodes)
{
    uint32_t dword = 0;
    uint32_t size = sizeof dword;
    EXPECT_EQ(regQueryValue(RegRoot::CurrentUser, kKey, L"n", nullptr, &dword, &size), kRegNotFound);
    EXPECT_EQ(regOpenKey(RegRoot::CurrentUser, kKey), kRegNotFound);

    uint32_t v = 0xA1B2C3D4;
    ASSERT_EQ(regSetValue(RegRoot::CurrentUser, kKey, L"Dw", RegDword, &v, 4), 0);
    EXPECT_EQ(regOpenKey(RegRoot::CurrentUser, L"software\\HARLUNE\\test\\"), 0);
    uint32_t type = 0;
    size = 4;
    ASSERT_EQ(regQueryValue(RegRoot::CurrentUser, kKey, L"dW", &type, &dword, &size), 0);
    EXPECT_EQ(dword, v);
    EXPECT_EQ(type, uint32_t(RegDword));

    const uint8_t blob[6] = {0, 1, 2, 0xFF, 0, 9};
    ASSERT_EQ(regSetValue(RegRoot::CurrentUser, kKey + L"\\Sub", L"", RegBinary, blob, sizeof blob), 0);
    uint8_t small[5];
    size = sizeof small;
    EXPECT_EQ(regQueryValue(RegRoot::CurrentUser, kKey + L"\\Sub", L"", nullptr, small, &size), kRegMoreData);
    EXPECT_EQ(size, 6u);
    uint8_t exact[6];
    size = sizeof exact;
    ASSERT_EQ(regQueryValue(RegRoot::CurrentUser, kKey + L"\\Sub", L"", nullptr, exact, &size), 0);
    EXPECT_EQ(std::vector<uint8_t>(exact, exact + 6), std::vector<uint8_t>(blob, blob + 6));

    // The two roots are separate files.
    EXPECT_EQ(regOpenKey(RegRoot::LocalMachine, kKey), kRegNotFound);
    EXPECT_EQ(regDeleteValue(RegRoot::CurrentUser, kKey, L"missing"), kRegNotFound);
    EXPECT_EQ(regDeleteValue(RegRoot::CurrentUser, kKey, L"DW"), 0);
    size = 4;
    EXPECT_EQ(regQueryValue(RegRoot::CurrentUser, kKey, L"dw", nullptr, &dword, &size), kRegNotFound);
    EXPECT_EQ(regCreateKey(RegRoot::LocalMachine, L"Empty\\Key"), 0);
    EXPECT_EQ(regOpenKey(RegRoot::LocalMachine, L"empty\\key"), 0);
}

TEST_F(RegistryFixture, OneProcessWritesAnotherReads)
{
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const char16_t text[] = u"written by child";
        int rc = regSetValue(RegRoot::LocalMachine, kKey, L"Text", RegString, text, sizeof text - 2);
        ::_exit(rc);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    std::vector<uint8_t> data;
    uint32_t type = 0;
    ASSERT_EQ(regReadValue(RegRoot::LocalMachine, kKey, L"text", &type, data), 0);
    EXPECT_EQ(type, uint32_t(RegString));
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(data.data()), data.size() / 2), u"written by child");
}

TEST_F(RegistryFixture, ConcurrentWritersLeaveEveryValue)
{
    constexpr int kProcs = 4, kEach = 60;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcs; ++p) {
        pid_t c = ::fork();
        ASSERT_GE(c, 0);
        if (c == 0) {
            int failures = 0;
            for (uint32_t i = 0; i < kEach; ++i) {
                std::wstring name = L"p" + std::to_wstring(p) + L"_" + std::to_wstring(i);
                failures += regSetValue(RegRoot::CurrentUser, kKey, name, RegDword, &i, 4) != 0;
            }
            ::_exit(failures ? 1 : 0);
        }
        children.push_back(c);
    }
    for (pid_t c : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(c, &status, 0), c);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int p = 0; p < kProcs; ++p)
        for (uint32_t i = 0; i < kEach; ++i) {
            uint32_t got = 0xFFFFFFFF, size = 4;
            std::wstring name = L"p" + std::to_wstring(p) + L"_" + std::to_wstring(i);
            ASSERT_EQ(regQueryValue(RegRoot::CurrentUser, kKey, name, nullptr, &got, &size), 0) << p << " " << i;
            EXPECT_EQ(got, i);
        }
    // No temporary file is left behind.
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_TRUE(e.path().extension() == ".reg" || e.path().extension() == ".lock") << e.path();
}

TEST_F(RegistryFixture, DamagedFileReadsAsFarAsItIsValid)
{
    std::ofstream(dir / "user.reg") << "TLREG1\nK 6b\nV 6e 4 01000000\nV zz 4 00\ngarbage line\nK 6b\nV 6d 4 0200\n";
    uint32_t v = 0, size = 4;
    ASSERT_EQ(regQueryValue(RegRoot::CurrentUser, L"k", L"n", nullptr, &v, &size), 0);
    EXPECT_EQ(v, 1u);
    // A later write keeps the valid values and drops the garbage.
    uint32_t two = 2;
    ASSERT_EQ(regSetValue(RegRoot::CurrentUser, L"k", L"x", RegDword, &two, 4), 0);
    size = 4;
    EXPECT_EQ(regQueryValue(RegRoot::CurrentUser, L"k", L"n", nullptr, &v, &size), 0);
}

} // namespace
