#include "platform/paths.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

struct Utf8Case {
    const char* name;
    std::string utf8;
    std::wstring wide;
};

// The case's name in test listings, instead of its bytes.
void PrintTo(const Utf8Case& c, std::ostream* out)
{
    *out << c.name;
}

class Utf8RoundTrip : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8RoundTrip, DecodesAndEncodes)
{
    const auto& c = GetParam();
    EXPECT_EQ(platform::fromUtf8(c.utf8), c.wide);
    EXPECT_EQ(platform::toUtf8(c.wide), c.utf8);
}

INSTANTIATE_TEST_SUITE_P(Text, Utf8RoundTrip, ::testing::Values(
    Utf8Case{"ascii", "abc", L"abc"},
    Utf8Case{"two_byte", "\xC3\xA9", L"\u00E9"},
    Utf8Case{"three_byte", "\xE2\x82\xAC", L"\u20AC"},
    Utf8Case{"four_byte", "\xF0\x9F\x98\x80", L"\U0001F600"},
    Utf8Case{"empty", "", L""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Text, MalformedUtf8BecomesReplacementWithoutOverread)
{
    // A lead byte cut at the end, a stray continuation byte and an overlong form.
    EXPECT_EQ(platform::fromUtf8(std::string("a\xE2\x82", 3)), L"a\uFFFD\uFFFD");
    EXPECT_EQ(platform::fromUtf8(std::string("\x80z")), L"\uFFFDz");
    EXPECT_EQ(platform::fromUtf8(std::string("\xC0\xAF")), L"\uFFFD\uFFFD");
}

TEST(Text, Utf16SurrogatesBothWays)
{
    std::u16string pair = {0xD83D, 0xDE00};
    EXPECT_EQ(platform::toUtf16(L"\U0001F600"), pair);
    EXPECT_EQ(platform::fromUtf16(pair), L"\U0001F600");
    // A lone high surrogate does not swallow the unit after it.
    std::u16string lone = {0xD83D, u'A'};
    EXPECT_EQ(platform::fromUtf16(lone), L"\uFFFDA");
}

// Any bytes name a file: those that are not UTF-8 come through wide text and back unchanged,
// and two names that differ only there never meet in one text.
TEST(FileNameBytes, EveryNameSurvivesTheWayToTextAndBack)
{
    const struct
    {
        std::string bytes;
        std::wstring wide;
    } cases[] = {
        {"caf\xC3\xA9.jpg", L"caf\u00E9.jpg"},
        {"caf\xE9.jpg", L"caf\xDCE9.jpg"},
        {"caf\xEF\xBF\xBD.jpg", L"caf\uFFFD.jpg"},
        {"\xFF\xFE\x80", L"\xDCFF\xDCFE\xDC80"},
        // A surrogate spelt in UTF-8, an overlong form, a sequence cut short, beyond U+10FFFF.
        {"\xED\xB2\x80", L"\xDCED\xDCB2\xDC80"},
        {"\xC0\xAF", L"\xDCC0\xDCAF"},
        {"a\xE2\x82", L"a\xDCE2\xDC82"},
        {"\xF4\x90\x80\x80", L"\xDCF4\xDC90\xDC80\xDC80"},
        {"\xF0\x9F\x92\x80", L"\U0001F480"},
        {"back\\slash", L"back\\slash"},
        {"", L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::fromFileNameBytes(c.bytes), c.wide);
        EXPECT_EQ(platform::toFileNameBytes(c.wide), c.bytes);
        EXPECT_EQ(platform::nativePath(c.wide), c.bytes);
    }
    // Wide text that no name gives: what UTF-8 cannot hold reads as U+FFFD, as in toUtf8.
    EXPECT_EQ(platform::toFileNameBytes(std::wstring(L"a") + wchar_t(0xD800) + wchar_t(0xDC7F)), "a\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(platform::nativePath(L"\\\\?\\C:\\x\\caf\xDCE9.jpg"), "C:/x/caf\xE9.jpg");
}

// A stream read in pieces keeps the start of a sequence that the next piece may complete.
TEST(FileNameBytes, UnfinishedTailOfAPiece)
{
    const struct
    {
        std::string bytes;
        size_t tail;
    } cases[] = {
        {"abc", 0},          {"ab\xC3", 1},         {"\xE2\x82", 2},   {"\xF0\x9F\x92", 3},
        {"\xF0\x9F\x92\x80", 0}, {"\xC3\xA9", 0}, {"a\x80", 0},       {"\x80\x80\x80", 0},
        {"\xE9", 1},          {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::unfinishedUtf8Tail(c.bytes.data(), c.bytes.size()), c.tail) << c.bytes;
}

TEST(Paths, NativePathDropsExtendedPrefixes)
{
    EXPECT_EQ(platform::nativePath(L"\\\\?\\C:\\x\\y.jpg"), "C:/x/y.jpg");
    EXPECT_EQ(platform::nativePath(L"\\\\?\\UNC\\srv\\share\\y.jpg"), "//srv/share/y.jpg");
    EXPECT_EQ(platform::nativePath(L"/home/u/\u00E9.jpg"), "/home/u/\xC3\xA9.jpg");
    // Outside the extended-length form a backslash is part of a name.
    EXPECT_EQ(platform::nativePath(L"/home/u/back\\slash.jpg"), "/home/u/back\\slash.jpg");
    EXPECT_EQ(platform::nativePath(L"\\\\srv\\x.jpg"), "\\\\srv\\x.jpg");
    EXPECT_EQ(platform::nativePath(L"/<script>alert(1)<\\script>.jpg"), "/<script>alert(1)<\\script>.jpg");
    EXPECT_EQ(platform::joinPath("/a/", "/b"), "/a/b");
    EXPECT_EQ(platform::joinPath("", "b"), "b");
}

TEST(Paths, ExecutablePathIsThisTest)
{
    EXPECT_NE(platform::executablePath().find("platform_tests"), std::string::npos);
    EXPECT_FALSE(platform::executableDir().empty());
}

// The user's folders in a sandbox whose names hold bytes that are not UTF-8, for one test.
class UserFolders : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/user_folders_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root = tmpl;
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DOCUMENTS_DIR", "TMPDIR"}) {
            const char* value = std::getenv(name);
            saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        for (const char* folder : {"/h\xE9", "/h\xE9/me", "/h\xE9/me/conf", "/t\xE9", "/t\xE9/Tessaloc-1", "/other"})
            ASSERT_EQ(::mkdir((root + folder).c_str(), 0700), 0) << folder;
        ASSERT_EQ(::symlink((root + "/h\xE9/me").c_str(), (root + "/link").c_str()), 0);
        ::setenv("HOME", (root + "/h\xE9/me").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root + "/h\xE9/me/conf").c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("XDG_DOCUMENTS_DIR");
        ::setenv("TMPDIR", (root + "/t\xE9/").c_str(), 1);
    }
    void TearDown() override
    {
        for (const auto& [name, value] : saved)
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
        std::system(("rm -rf '" + root + "'").c_str());
    }
    std::string root;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(UserFolders, AFolderThatIsOrHoldsOneOfThemIsTold)
{
    const struct {
        const char* folder;
        bool holds;
    } cases[] = {
        {"/h\xE9/me", true},          // the home folder
        {"/link", true},              // the home folder through a link
        {"/h\xE9", true},             // holds the home folder
        {"/h\xE9/me/conf", true},     // the configuration folder
        {"/t\xE9", true},             // the temporary folder, named with a trailing "/"
        {"/t\xE9/Tessaloc-1", false}, // a folder of the program's own in it
        {"/other", false},
        {"/h\xE9/me/missing", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::holdsUsersFolders(root + c.folder), c.holds) << c.folder;
    EXPECT_TRUE(platform::holdsUsersFolders("/"));
    EXPECT_TRUE(platform::holdsUsersFolders(root + "/h\xE9/me/../me/"));
    EXPECT_FALSE(platform::holdsUsersFolders(""));
}

} // namespace
