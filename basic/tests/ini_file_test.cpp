/*
 * Checks the INI file class and the Base64 helpers, mainly by sending data through them and back.
 * The INI tests write a file into a scratch folder, load it, change values and save, then compare
 * either the raw bytes or what a second object reads. Two table tests call the value decoder
 * directly for list items and UTF-8 edge cases. Failed saves must report an error and leave what
 * was on disk as it was.
 */
#include "basic/base64.h"
#include "basic/ini_file.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "scratch_dir_test.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

class IniFixture : public ScratchDirTest {};

// A canonical file (CRLF, one blank line before each section after the first thing written)
// whose lines straddle the 4096-byte read boundary in every way that matters.
std::string canonicalFixture(size_t crAt)
{
    std::string text = "; leading comment\r\npre=before any section\r\n\r\n[Main]\r\n# hash comment\r\n"
                       "escaped=\\stab\\there\\nnew\\\\back\r\nutf=\xC3\xA9\xE2\x82\xAC\r\nnot a key line\r\n";
    // Pad with comment lines until the next CR lands exactly on `crAt`.
    while (text.size() + 40 < crAt)
        text += "; padding padding padding padding pad\r\n";
    // Each padding line has 39 bytes and is added only while more than 40 are missing, so a gap of
    // 2 to 40 bytes remains. The "; " therefore fits, and the loop below fills the rest.
    std::string last = "; ";
    while (text.size() + last.size() < crAt)
        last += 'p';
    text += last + "\r\n";
    text += "\r\n[Second]\r\nkey=value;with;semicolons\r\n  indented other line\r\nlist=a\\;b;c\r\n";
    return text;
}

TEST_F(IniFixture, CanonicalFileIsByteIdenticalAfterLoadSetAndSave)
{
    // CR as the last byte of the first chunk, as the first byte of the second, and elsewhere.
    for (size_t crAt : {size_t(4095), size_t(4096), size_t(4094), size_t(5000)}) {
        const std::string original = canonicalFixture(crAt);
        // Confirms that the padding worked, since otherwise the test would miss the boundary
        // without notice.
        ASSERT_EQ(original[crAt], '\r');
        std::wstring path = write("c.ini", original);
        CIniFile ini;
        ini.load(path);
        std::wstring v;
        // Section and key names are matched without regard to case.
        ASSERT_TRUE(ini.getString(v, "main", "ESCAPED"));
        EXPECT_EQ(v, L" tab\there\nnew\\back");
        ini.setString(v, "Main", "escaped");
        // Setting the value that is already there does not count as a change.
        EXPECT_FALSE(ini.isModified());
        ini.setString(L"other", "Main", "escaped");
        EXPECT_TRUE(ini.isModified());
        // With the first value back in place, the saved file has to equal the original, including
        // the way its escapes are written.
        ini.setString(v, "Main", "escaped");
        ASSERT_EQ(ini.save(), 0);
        EXPECT_EQ(read("c.ini"), original) << "CR at " << crAt;
    }
}

TEST_F(IniFixture, ParsingRules)
{
    std::wstring path = write("p.ini", "top=1\n[]\n[Sec] trailing\n  key  =  v \t\nk2\t=x\n[sec]\nkey=second\n"
                                       "[A]\nk=\xE2\x82\n");
    CIniFile ini;
    ini.load(path);
    const auto& s = ini.sections();
    // The unnamed part before the first header counts as a section, and [Sec] and [sec] stay
    // separate, which with [A] makes four.
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0].name, "");
    ASSERT_EQ(s[0].entries.size(), 2u);
    // A line that is neither a header nor a key keeps its text as the value of an entry with an
    // empty key.
    EXPECT_EQ(s[0].entries[1].key, "");
    EXPECT_EQ(s[0].entries[1].value, "[]"); // "[]" is no section line
    EXPECT_EQ(s[1].name, "Sec");
    std::wstring v;
    ASSERT_TRUE(ini.getString(v, "SEC", "key"));
    EXPECT_EQ(v, L"v \t"); // trailing blanks of a value stay; the first section of a name wins
    // Spaces before the equals sign are dropped, but a tab there belongs to the key.
    ASSERT_TRUE(ini.getString(v, "sec", "k2\t"));
    EXPECT_EQ(v, L"x");
    EXPECT_FALSE(ini.getString(v, "sec", "missing"));
    EXPECT_FALSE(ini.getString(v, "nosuch", "key"));
    // A lead byte whose sequence is cut by the end of the value is not read past.
    ASSERT_TRUE(ini.getString(v, "a", "k"));
    EXPECT_EQ(v, L"\ufffd");
}

TEST_F(IniFixture, ValuesRoundTrip)
{
    // The values cover what the format has to escape or encode: leading blanks, control
    // characters, a zero character, semicolons and backslashes.
    CIniFile ini;
    ini.load(platform::fromUtf8((dir / "new.ini").string()));
    const std::wstring values[] = {
        L" leading space",
        L"cr\r lf\n tab\t back\\ nul" + std::wstring(1, L'\0') + L"end",
        L"semi;colon",
        L"\u00e9\u20ac" + std::wstring(1, wchar_t(0x1F600)),
        L"trailing backslash\\",
    };
    int i = 0;
    for (const auto& value : values)
        ini.setString(value, "S", "k" + std::to_string(i++));
    const std::vector<std::wstring> list{L"a;b", L" c", L"", L"\\d"};
    ini.setStringList(list, "S", "list");
    ini.setStringList({}, "S", "empty");
    // Set last but expected first in the file, because keys of the unnamed section would otherwise
    // fall under [S].
    ini.setString(L"front", "", "unnamed");
    ASSERT_EQ(ini.save(), 0);

    // A second object sees only what reached the disk.
    CIniFile back;
    back.load(ini.fileName());
    i = 0;
    for (const auto& value : values) {
        std::wstring v;
        ASSERT_TRUE(back.getString(v, "s", "k" + std::to_string(i++)));
        EXPECT_EQ(v, value);
    }
    std::vector<std::wstring> got;
    ASSERT_TRUE(back.getStringList(got, "S", "list"));
    EXPECT_EQ(got, list);
    got.clear();
    // A key with an empty list is still found, unlike a missing key.
    ASSERT_TRUE(back.getStringList(got, "S", "empty"));
    EXPECT_TRUE(got.empty());
    std::string text = read("new.ini");
    EXPECT_EQ(text.rfind("unnamed=front\r\n\r\n[S]\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("k0=\\sleading space\r\n"), std::string::npos);
    // The character above U+FFFF is stored as two three-byte sequences of its UTF-16 units.
    EXPECT_NE(text.find("k3=\xC3\xA9\xE2\x82\xAC\xED\xA0\xBD\xED\xB8\x80\r\n"), std::string::npos);
    // Semicolons separate the items, so one inside an item is escaped, and the empty third item
    // shows as two in a row.
    EXPECT_NE(text.find("list=a\\;b;\\sc;;\\\\d\r\n"), std::string::npos);
}

TEST(IniValues, ListDecodingEdges)
{
    const struct {
        std::string bytes;
        std::vector<std::wstring> items;
    } cases[] = {
        {"", {}},
        {"a;", {L"a"}},
        {";a", {L"", L"a"}},
        {"a\\;b;c", {L"a;b", L"c"}},
        {"x\\qy", {L"x\\qy"}},
    };
    for (const auto& c : cases) {
        std::vector<std::wstring> items;
        size_t pos = 0;
        // Each call decodes one item and moves pos past its separator. "a;" is used up after one
        // item, so a final semicolon adds no empty one, while ";a" begins with one.
        while (pos < c.bytes.size())
            items.push_back(CIniFile::decodeValue(c.bytes, pos, true));
        EXPECT_EQ(items, c.items) << c.bytes;
    }
}

TEST(IniValues, EditorWrittenUtf8Decodes)
{
    const struct {
        std::string bytes;
        std::wstring value;
    } cases[] = {
        {"\xF0\x9F\x98\x80", std::wstring(1, wchar_t(0x1F600))},
        {"a\xF0\x9F\x98\x80" "b", L"a" + std::wstring(1, wchar_t(0x1F600)) + L"b"},
        {"\xED\xA0\xBD\xED\xB8\x80", std::wstring(1, wchar_t(0x1F600))},
        {"\xC3\xA9\xE2\x82\xAC", L"\u00e9\u20ac"},
        // Cut or out-of-range sequences become U+FFFD instead of swallowing what follows.
        {"x\xF0\x9F\x98", L"x\uFFFD"},
        {"\xF4\x90\x80\x80z", L"\uFFFDz"},
        {"\xE2\x82", L"\uFFFD"},
    };
    for (const auto& c : cases) {
        size_t pos = 0;
        EXPECT_EQ(CIniFile::decodeValue(c.bytes, pos, false), c.value) << c.bytes;
        // The decoder has to consume the whole value even when the bytes are malformed.
        EXPECT_EQ(pos, c.bytes.size());
    }
}

TEST_F(IniFixture, FailedSaveIsReportedAndKeepsTheOldFile)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root ignores folder permissions";
    std::wstring path = write("ro.ini", "[a]\r\nk=1\r\n");
    CIniFile ini;
    ini.load(path);
    // Only the folder loses its write permission below, not the file, so the save has to fail for
    // want of access to the folder.
    ini.setString(L"2", "a", "k");
    ::chmod(dir.c_str(), 0500);
    EXPECT_NE(ini.save(), 0);
    ::chmod(dir.c_str(), 0700);
    EXPECT_EQ(read("ro.ini"), "[a]\r\nk=1\r\n");
    // The change still counts as unsaved, so a later save can try again.
    EXPECT_TRUE(ini.isModified());
}

TEST_F(IniFixture, SaveOverAFolderFailsAndLeavesNoTemporaryFile)
{
    // The folder under the target's name is not empty, so no file can be renamed over it.
    fs::create_directories(dir / "taken.ini" / "inside");
    CIniFile ini;
    ini.load(platform::fromUtf8((dir / "taken.ini").string()));
    ini.setString(L"v", "s", "k");
    EXPECT_NE(ini.save(), 0);
    EXPECT_TRUE(fs::is_directory(dir / "taken.ini" / "inside"));
    // The scratch folder held no regular file before, so any found now was left behind by the
    // save.
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir))
        files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 0u);
}

TEST_F(IniFixture, SaveIntoMissingFolderFailsWithoutCrash)
{
    CIniFile ini;
    ini.load(platform::fromUtf8((dir / "no" / "such" / "x.ini").string()));
    // Loading a file that does not exist gives an empty object instead of an error.
    EXPECT_TRUE(ini.sections().empty());
    ini.setString(L"v", "s", "k");
    EXPECT_NE(ini.save(), 0);
    // save does not create missing folders.
    EXPECT_FALSE(fs::exists(dir / "no"));
}

TEST(Base64, EncodeDecodeTable)
{
    // The lengths cover both forms of padding and none; the last row yields the two signs of the
    // alphabet, "/" and "+".
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {std::string("\x00\xFF\xFE", 3), "AP/+"},
    };
    for (const auto& [plain, coded] : cases) {
        std::string out;
        basBase64Encode(out, plain.data(), plain.size());
        EXPECT_EQ(out, coded);
        // basBase64Decode works in place, so it gets a copy.
        std::string in = coded;
        basBase64Decode(in);
        EXPECT_EQ(in, plain);
    }
    std::string out;
    // The line break is skipped and decoding ends at the equals sign, so the rest of the 13
    // characters has no effect.
    basBase64DecodeBuffer(out, "Zm\n9v=ignored", 13);
    EXPECT_EQ(out, "foo");
    // -1 marks the padding sign and -2 a character outside the alphabet, so a decoder can tell the
    // end from something to skip.
    EXPECT_EQ(basBase64CharValue('='), -1);
    EXPECT_EQ(basBase64CharValue('*'), -2);
    EXPECT_EQ(basBase64CharValue('/'), 63);
}

} // namespace
