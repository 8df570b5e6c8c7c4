#include "basic/environment.h"
#include "basic/error_codes.h"
#include "basic/registry_values.h"
#include "platform/paths.h"
#include "scratch_dir_test.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class RegValues : public ScratchRegistryTest {
protected:
    RegValues() : ScratchRegistryTest(L"RegTest") {}
};

TEST_F(RegValues, MissingKeyGives2AndWritersCreateIt)
{
    uint32_t v = 0;
    uint8_t buf[4];
    wchar_t text[8];
    EXPECT_EQ(basRegReadDword(RegRoot::LocalMachine, L"X", &v), kBasErrorFileNotFound);
    EXPECT_EQ(basRegReadBinary(RegRoot::LocalMachine, L"X", buf, 4), kBasErrorFileNotFound);
    EXPECT_EQ(basRegReadString(RegRoot::LocalMachine, L"X", text, 8), kBasErrorFileNotFound);
    EXPECT_EQ(basRegDeleteValue(RegRoot::LocalMachine, L"X"), kBasErrorFileNotFound);
    ASSERT_EQ(basRegWriteDword(RegRoot::LocalMachine, L"X", 42), 0);
    ASSERT_EQ(basRegReadDword(RegRoot::LocalMachine, L"x", &v), 0);
    EXPECT_EQ(v, 42u);
    EXPECT_EQ(basRegDeleteValue(RegRoot::LocalMachine, L"X"), 0);
    EXPECT_EQ(basRegReadDword(RegRoot::LocalMachine, L"X", &v), kBasErrorFileNotFound);
}

TEST_F(RegValues, FixedSizeReadsNeedExactlyTheirSize)
{
    const uint8_t six[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(basRegWriteBinary(RegRoot::CurrentUser, L"B", six, 6), 0);
    uint8_t buf[8] = {};
    EXPECT_EQ(basRegReadBinary(RegRoot::CurrentUser, L"B", buf, 5), kBasErrorMoreData);
    EXPECT_EQ(basRegReadBinary(RegRoot::CurrentUser, L"B", buf, 8), kBasErrorInvalidData);
    ASSERT_EQ(basRegReadBinary(RegRoot::CurrentUser, L"B", buf, 6), 0);
    EXPECT_EQ(std::memcmp(buf, six, 6), 0);
    uint32_t v = 0;
    EXPECT_EQ(basRegReadDword(RegRoot::CurrentUser, L"B", &v), kBasErrorMoreData);
    ASSERT_EQ(basRegWriteBinary(RegRoot::CurrentUser, L"Short", six, 2), 0);
    EXPECT_EQ(basRegReadDword(RegRoot::CurrentUser, L"Short", &v), kBasErrorInvalidData);
}

TEST_F(RegValues, StringsRoundTripAndShortBufferGives234)
{
    const std::wstring text = L"Stra\u00dfe " + std::wstring(1, wchar_t(0x1F600));
    ASSERT_EQ(basRegWriteString(RegRoot::CurrentUser, L"S", text), 0);
    // Stored as UTF-16: the last character takes two units, nine in all.
    wchar_t exact[10];
    ASSERT_EQ(basRegReadString(RegRoot::CurrentUser, L"S", exact, 10), 0);
    EXPECT_EQ(std::wstring(exact), text);
    wchar_t small[9] = {L'k', 0};
    EXPECT_EQ(basRegReadString(RegRoot::CurrentUser, L"S", small, 9), kBasErrorMoreData);
    EXPECT_EQ(std::wstring(small), L"k");
}

TEST_F(RegValues, AnotherProcessReadsWhatOneWrote)
{
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(basRegWriteString(RegRoot::LocalMachine, L"UsedLang", L"1031"));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    wchar_t text[16];
    ASSERT_EQ(basRegReadString(RegRoot::LocalMachine, L"UsedLang", text, 16), 0);
    EXPECT_STREQ(text, L"1031");
}

} // namespace
