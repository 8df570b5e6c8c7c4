/*
 * Pins the string helpers down with fixed inputs and expected outputs: conversions between wide
 * text, UTF-8, the locale's encoding, ASCII and hex, then formatting, XML escaping, splitting,
 * trimming and wildcard matching. The two UTF-8 conversion tables run as parameterized tests with
 * one named case per row, while the other tests loop over local tables or check single calls.
 * Expectations rely on a four-byte wchar_t, so that one element can hold U+1F600. Tests that
 * switch the process locale put the old one back at their end.
 */
#include "basic/strings.h"

#include <gtest/gtest.h>

#include <clocale>

namespace {

struct Utf8Case {
    const char* name;
    std::wstring wide;
    std::string utf8;
    bool roundTrip; // utf8 -> wide gives back `wide`
};

// The case's name in test listings, instead of its bytes.
void PrintTo(const Utf8Case& c, std::ostream* out)
{
    *out << c.name;
}

class Utf8Conversion : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Conversion, WideToUtf8AndBack)
{
    const auto& c = GetParam();
    EXPECT_EQ(basWideToUtf8(c.wide), c.utf8);
    // The pair D83D DE00 encodes to four bytes that decode to the single element 0x1F600, so such
    // rows are checked in one direction.
    if (c.roundTrip) {
        EXPECT_EQ(basUtf8ToWide(c.utf8), c.wide);
    }
}

// The pair joins as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A lone 0xD800 comes out as if its
// low half were zero, giving U+10000 or F0 90 80 80. The value 0x110000 lies past the last code
// point and becomes U+FFFD (EF BF BD), with the x after it kept.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Conversion,
    ::testing::Values(
        Utf8Case{"ascii", L"abc", "abc", true},
        Utf8Case{"twoByte", L"\u00e9", "\xC3\xA9", true},
        Utf8Case{"euro", L"\u20ac", "\xE2\x82\xAC", true},
        // A character beyond the 16-bit range is one wchar_t here and four bytes in UTF-8.
        Utf8Case{"fourByte", std::wstring(1, wchar_t(0x1F600)), "\xF0\x9F\x98\x80", true},
        // Surrogate units that came from UTF-16 data pair up into the same four bytes.
        Utf8Case{"surrogatePair", std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}, "\xF0\x9F\x98\x80", false},
        Utf8Case{"loneHighAtEnd", std::wstring{wchar_t(0xD800)}, "\xF0\x90\x80\x80", false},
        // A lone high surrogate must not swallow the "A" after it.
        Utf8Case{"loneHighThenAscii", std::wstring{wchar_t(0xD800), L'A'}, "\xF0\x90\x80\x80" "A", false},
        Utf8Case{"beyondUnicode", std::wstring{wchar_t(0x110000), L'x'}, "\xEF\xBF\xBDx", false}),
    [](const auto& info) { return std::string(info.param.name); });

struct FromUtf8Case {
    const char* name;
    std::string utf8;
    std::wstring wide;
};

// The case's name in test listings, instead of its bytes.
void PrintTo(const FromUtf8Case& c, std::ostream* out)
{
    *out << c.name;
}

class FromUtf8 : public ::testing::TestWithParam<FromUtf8Case> {};

TEST_P(FromUtf8, Decodes)
{
    // The input lives in a buffer of exactly its size, so ASan catches a read past the end.
    const auto& c = GetParam();
    std::string exact(c.utf8);
    exact.shrink_to_fit();
    EXPECT_EQ(basUtf8ToWide(exact), c.wide);
}

// A sequence cut off by the end of the input gives one U+FFFD however many of its bytes are
// present: F0 9F 98 is three bytes but one replacement. The last row builds its expected text with
// a count because a wide literal holding just a zero would construct an empty string.
INSTANTIATE_TEST_SUITE_P(
    Table, FromUtf8,
    ::testing::Values(
        FromUtf8Case{"mixed", "a\xC3\xA9\xE2\x82\xAC", L"a\u00e9\u20ac"},
        FromUtf8Case{"cutTwoByteLead", "ab\xC3", L"ab\ufffd"},
        FromUtf8Case{"cutFourByteLead", "x\xF0\x9F\x98", L"x\ufffd"},
        FromUtf8Case{"strayContinuationAsLead", "\x80\x80", std::wstring(1, wchar_t(0))}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Strings, WideBigEndianToUtf8ReadsHighByteFirst)
{
    // The unit 0x20AC stored high byte first arrives as 0xAC20 in a little-endian read.
    std::wstring stored{wchar_t(0xAC20), wchar_t(0x4100)};
    // The expected literal is split because A is a hex digit and would otherwise be read as part
    // of the \xAC escape.
    EXPECT_EQ(basWideBigEndianToUtf8(stored), "\xE2\x82\xAC" "A");
}

TEST(Strings, AnsiFollowsTheLocaleEncoding)
{
    // Passing null only queries the locale. The name is copied because later setlocale calls may
    // overwrite the returned text.
    std::string old = std::setlocale(LC_CTYPE, nullptr);
    std::wstring wide;
    std::string narrow;

    ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr);
    basAnsiToWide("ab\xE9", wide);
    // The C locale is not UTF-8: the byte 0xE9 is no character there and becomes U+FFFD
    // without hiding the bytes before it.
    ASSERT_EQ(wide.size(), 3u);
    EXPECT_EQ(wide.substr(0, 2), L"ab");
    // The euro sign has no form in the C locale, so a single question mark stands in for it and
    // the b behind it survives.
    basWideToAnsi(L"a\u20acb", narrow);
    EXPECT_EQ(narrow, "a?b");

    // Not every system has this locale. setlocale returns null when it is absent, and the UTF-8
    // half is then skipped.
    if (std::setlocale(LC_CTYPE, "C.UTF-8")) {
        basAnsiToWide("\xC3\xA9", wide);
        EXPECT_EQ(wide, L"\u00e9");
        basWideToAnsi(L"\u20ac", narrow);
        EXPECT_EQ(narrow, "\xE2\x82\xAC");
    }
    // wide still holds text from an earlier call, so this shows that empty input clears the
    // output.
    basAnsiToWide("", wide);
    EXPECT_TRUE(wide.empty());
    std::setlocale(LC_CTYPE, old.c_str());
}

TEST(Strings, WideToAsciiReplacesAndReports)
{
    bool replaced = false;
    EXPECT_EQ(basWideToAscii(L"a\u00e9" + std::wstring(1, wchar_t(0x1F600)) + L"z", &replaced), "a??z");
    EXPECT_TRUE(replaced);
    // The flag is still true from the call above, so this also shows that it is reset when nothing
    // needs replacing.
    EXPECT_EQ(basWideToAscii(L"plain", &replaced), "plain");
    EXPECT_FALSE(replaced);
}

TEST(Strings, FormattingAtAndBeyondTheStackBuffer)
{
    // The lengths straddle 2048. The suffixes push the first two results past the requested
    // length, while the plain %ls call below yields exactly 2047, 2048, 2049 and 100000
    // characters, so both sides of the boundary are met.
    for (size_t len : {size_t(2047), size_t(2048), size_t(2049), size_t(100000)}) {
        std::string big(len, 'x');
        std::string out = "pre:";
        // Appending must keep the "pre:" already in the output, whereas basFormatW and basSprintfW
        // replace what the string held on the previous round.
        basAppendFormat(out, "%s|%d", big.c_str(), 42);
        EXPECT_EQ(out, "pre:" + big + "|42") << len;

        std::wstring wbig(len, L'y');
        std::wstring wout;
        basFormatW(wout, L"%ls|%d", wbig.c_str(), 7);
        EXPECT_EQ(wout, wbig + L"|7") << len;
        EXPECT_EQ(basSprintfW(wout, L"%ls", wbig.c_str()), static_cast<int>(len));
        EXPECT_EQ(wout, wbig);
    }
}

TEST(Strings, WideFormatTakesWideAndNarrowStrings)
{
    std::wstring out;
    // In a wide format %ls takes wide text and %s takes narrow text, which is converted on the
    // way.
    basFormatW(out, L"%ls/%s/%u", L"w\u00e9", "n", 5u);
    EXPECT_EQ(out, L"w\u00e9/n/5");
    std::string narrow = "keep";
    basFormat(narrow, "%s", "new");
    EXPECT_EQ(narrow, "new");
}

TEST(Strings, UnformattableWideTextFailsCleanly)
{
    std::string old = std::setlocale(LC_CTYPE, nullptr);
    std::setlocale(LC_CTYPE, "C.UTF-8");
    std::wstring out = L"kept";
    basAppendFormatW(out, L"%s", "\xFF\xFE"); // not UTF-8: the text cannot be made
    EXPECT_EQ(out, L"kept");
    // The two calls treat a failure differently: appending leaves the old text alone, while this
    // one returns -1 and empties the output.
    EXPECT_EQ(basSprintfW(out, L"%s", "\xFF"), -1);
    EXPECT_TRUE(out.empty());
    std::setlocale(LC_CTYPE, old.c_str());
}

TEST(Strings, HexForms)
{
    std::string hex;
    basBytesToHex(std::string("\x00\xAB\x7f", 3), hex);
    EXPECT_EQ(hex, "00AB7F");
    std::string bytes;
    basHexToBytes("00abFF", bytes);
    EXPECT_EQ(bytes, std::string("\x00\xAB\xFF", 3));

    // Characters above U+FFFF show as two UTF-16 units.
    std::wstring w = L"A" + std::wstring(1, wchar_t(0x1F600));
    // U+1F600 less 0x10000 is 0xF600, which splits into D83D and DE00. Low byte first these read
    // 3DD8 00DE, after 4100 for the letter A.
    basWideToHexLE(w, hex);
    EXPECT_EQ(hex, "41003DD800DE");
    basWideToHexBE(w, hex);
    EXPECT_EQ(hex, "0041D83DDE00");

    std::wstring back;
    basHexToWideLE("41003DD800DE12", back); // trailing short group ignored
    EXPECT_EQ(back, w);
    basHexToWideBE("0041d83dde00", back);
    EXPECT_EQ(back, w);
}

TEST(Strings, XmlEscape)
{
    std::string out;
    // The control character 0x01 becomes a numeric reference, while the tab and the two UTF-8
    // bytes pass through unchanged.
    basXmlEscape(std::string("a<b & \x01\"'>\t\xC3\xA9"), out);
    EXPECT_EQ(out, "a&lt;b &amp; &#x1;&quot;&apos;&gt;\t\xC3\xA9");
}

TEST(Strings, SplitAndJoin)
{
    std::vector<std::string> items;
    basSplit("a\\;b;c", ';', items, true);
    EXPECT_EQ(items, (std::vector<std::string>{"a;b", "c"}));
    basSplit("a\\;b;c", ';', items, false);
    EXPECT_EQ(items, (std::vector<std::string>{"a\\", "b", "c"}));
    // With escapes on, a backslash is dropped only before the separator. Before another character,
    // or at the end of the text, it stays.
    basSplit("a\\xb\\", ';', items, true);
    EXPECT_EQ(items, (std::vector<std::string>{"a\\xb\\"}));
    basSplit("", ';', items, true);
    EXPECT_EQ(items, (std::vector<std::string>{""}));
    basSplit("a;", ';', items, true);
    EXPECT_EQ(items, (std::vector<std::string>{"a", ""}));

    EXPECT_TRUE(basSplitW(L"", L';', true, true).empty());
    // Here empty items are dropped, so the leading, doubled and trailing separators leave just x
    // and y.
    EXPECT_EQ(basSplitW(L";x;;y;", L';', true, true), (std::vector<std::wstring>{L"x", L"y"}));

    std::string joined;
    basJoin({"a;b", "c"}, ';', joined, true);
    EXPECT_EQ(joined, "a\\;b;c");
    basJoin({"a;b", "c"}, ';', joined, false);
    EXPECT_EQ(joined, "a;b;c");
    std::vector<std::wstring> list{L"x;y", L"", L"\u00e9"};
    // The round trip needs escaping on both sides for "x;y", and empty items kept for the middle
    // entry.
    EXPECT_EQ(basSplitW(basJoinW(list, L';', true), L';', false, true), list);
}

TEST(Strings, TrimAndReplace)
{
    // The narrow form leaves a leading line break, and the space behind it, in place; the wide
    // form below strips both ends.
    EXPECT_EQ(basTrim("\r\n x\t"), "\r\n x");
    EXPECT_EQ(basTrim(" \n\t"), "");
    EXPECT_EQ(basTrimW(L"  a b \n"), L"a b");

    std::string s = "aaa";
    // The search must go on behind the inserted text. Scanning it again would find a new "a" each
    // time and not end.
    basReplaceAll(s, "a", "aa");
    EXPECT_EQ(s, "aaaaaa");
    // An empty search text leaves the string as it is.
    basReplaceAll(s, "", "x");
    EXPECT_EQ(s, "aaaaaa");
    std::wstring w = L"x-y-z";
    basReplaceAllW(w, L"-", L"");
    EXPECT_EQ(w, L"xyz");
}

struct WildcardCase {
    std::wstring text, pattern;
    unsigned flags;
    bool match;
};

TEST(Strings, WildcardTable)
{
    // In "abab" the first "ab" is not at the end, so the star has to give way and take more text
    // before "*ab" can match.
    const WildcardCase cases[] = {
        {L"report.pdf", L"*.pdf", 0, true},
        {L"ab", L"a??", 0, false},
        {L"abc", L"a??", 0, true},
        {L"", L"*", 0, true},
        {L"", L"**", 0, false},
        {L"", L"", 0, true},
        {L"x", L"", 0, false},
        {L"ABC", L"a*", BAS_WILDCARD_IGNORE_CASE, true},
        {L"ABC", L"a*", 0, false},
        {L"ab", L"ab*", 0, true},
        {L"abab", L"*ab", 0, true},
        {L"mississippi", L"*sip*i", 0, true},
        {L"mississippi", L"*sip*x", 0, false},
        {L"\u00e9t\u00e9", L"?t?", BAS_WILDCARD_ASCII, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(basWildcardMatch(c.text, c.pattern, c.flags), c.match)
            << basWideToUtf8(c.text) << " ~ " << basWideToUtf8(c.pattern);

    // Many stars against a long non-matching text must finish quickly.
    std::wstring text(5000, L'a');
    // The text has no b, so the match must fail, and trying every way to share 5000 letters among
    // 50 stars would take far too long.
    std::wstring pattern;
    for (int i = 0; i < 50; ++i)
        pattern += L"*a";
    pattern += L"b";
    EXPECT_FALSE(basWildcardMatch(text, pattern, 0));
}

TEST(Strings, Utf8TextCheck)
{
    // Tab, CR and LF pass but 0x01 does not. C3 41 fails because 0x41 is not a continuation byte,
    // and F8 would begin a five-byte form that UTF-8 does not have.
    const std::pair<std::string, bool> cases[] = {
        {"plain\ttext\r\n", true},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
        {std::string("a\x01", 2), false},
        {"\xC3", false},
        {"\xE2\x82", false},
        {"\x80", false},
        {"\xF8\x80\x80\x80\x80", false},
        {"\xC3\x41", false},
    };
    for (const auto& [text, ok] : cases)
        EXPECT_EQ(basIsValidUtf8Text(text), ok) << text;
}

TEST(Strings, UIntToText)
{
    std::string s;
    // The largest 32-bit value gets a marker text instead of its digits.
    basUIntToText(0xFFFFFFFFu, s);
    EXPECT_EQ(s, "<invalid>");
    basUIntToText(7, s);
    EXPECT_EQ(s, "7");
}

} // namespace
