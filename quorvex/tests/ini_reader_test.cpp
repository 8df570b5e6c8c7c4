/*
 * Checks the INI parser through ini_reader_s and through the callback function ini_read_file. Each
 * test writes its text to a temporary stream, hands that to the parser and looks at two things:
 * the stored values and the number of the first bad line. The two are independent, because a bad
 * line is recorded while the lines after it are still read. The locale test changes process-wide
 * settings and restores them before it checks its results.
 */
#include "../src/ini_reader.h"

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "platform/process.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using Values = std::map<std::wstring, std::wstring>;

// An unnamed temporary file holding the bytes, positioned at its start.
FILE* file_with(const std::string& bytes)
{
    FILE* f = std::tmpfile();
    if (!f)
        return nullptr;
    // An empty text skips the write, and a short write closes the file, so the caller gets either
    // the complete contents or null.
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        std::fclose(f);
        return nullptr;
    }
    // Besides going back to the start, this is the repositioning C requires between writing and
    // reading on the same stream.
    std::rewind(f);
    return f;
}

struct ParseCase {
    const char* name;
    std::string bytes;
    // 0 when all lines were accepted, otherwise the first bad line, counted from 1.
    int result;
    // Keys are section and name in lower case, joined by a dot. A name before the first section
    // has an empty section, as in ".key".
    Values values;
};

std::ostream& operator<<(std::ostream& os, const ParseCase& c)
{
    return os << c.name;
}

const std::string kLong250(250, 'x');

// Bytes of a literal that may hold NULs.
template <size_t N>
std::string raw(const char (&text)[N])
{
    // N counts the literal's closing NUL, which is left off. Passing the length keeps embedded
    // NULs, where the constructor from a plain pointer would stop.
    return std::string(text, N - 1);
}

std::vector<ParseCase> parse_cases()
{
    return {
        {"SectionAndLowerCasedKey", "[Main]\nEncoder_Path = x.exe\n", 0,
            {{L"main.encoder_path", L"x.exe"}}},
        {"RepeatedNameJoinsWithLineFeed", "[s]\nname = a\nname = b\n", 0,
            {{L"s.name", L"a\nb"}}},
        {"InlineCommentNeedsWhiteSpaceBefore", "[s]\na = value ; note\nb = value;note\n", 0,
            {{L"s.a", L"value"}, {L"s.b", L"value;note"}}},
        {"ColonSeparatesWhenNoEquals", "key: value\n[s]\nurl = http://h:80\n", 0,
            {{L".key", L"value"}, {L"s.url", L"http://h:80"}}},
        {"ContinuationLineAppends", "[s]\nname = first\n  second\n\tthird\nother = 1\n", 0,
            {{L"s.name", L"first\nsecond\nthird"}, {L"s.other", L"1"}}},
        {"CommentsAndBlankLines", "; top\n# hash\n\n[s]\n   \nk = v\n  ; indented comment\n", 0,
            {{L"s.k", L"v"}}},
        {"UnclosedSectionIsBadButParsingGoesOn", "[s]\na = 1\n[broken\nb = 2\n", 3,
            {{L"s.a", L"1"}, {L"s.b", L"2"}}},
        {"OnlyFirstBadLineCounts", "[s]\njunk\nc = 3\nmore junk\n", 2, {{L"s.c", L"3"}}},
        {"EmptyFile", "", 0, {}},
        {"ByteOrderMarkSkipped", "\xEF\xBB\xBF[main]\nk = v\n", 0, {{L"main.k", L"v"}}},
        {"CrLfLineEnds", "[s]\r\nk = v\r\n", 0, {{L"s.k", L"v"}}},
        {"Utf8Decoded", "[Sprache]\nGru\xC3\x9F = Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC\n", 0,
            {{L"sprache.gru\u00DF", L"Gr\u00FC\u00DFe \u20AC"}}},
        // A physical line longer than 199 characters is read as two lines; the tail has no "=".
        {"OverLongLineSplits", "[s]\nk=" + kLong250 + "\nnext = 1\n", 3,
            {{L"s.k", std::wstring(197, L'x')}, {L"s.next", L"1"}}},
        {"SectionNameCutTo49", "[" + std::string(60, 'S') + "]\nk = v\n", 0,
            {{std::wstring(49, L's') + L".k", L"v"}}},
        // The name stored with its own line is whole; a continuation extends the 49-character cut.
        {"LongNameWholeButContinuationCut", "[s]\n" + std::string(60, 'n') + " = v\n  more\n", 0,
            {{L"s." + std::wstring(60, L'n'), L"v"}, {L"s." + std::wstring(49, L'n'), L"more"}}},
        // NUL ends a line's text; malformed UTF-8 bytes become U+FFFD, the breaking byte is kept.
        {"BinaryBytes", raw("\x00\x01\xFF\xFE\n[s]\nk = \xFF\xC3(\n"), 0,
            {{L"s.k", L"\uFFFD\uFFFD("}}},
        {"BinaryWithoutSeparator", raw("\x89PNG\r\n\x1A\n\x00\x00\x00\rIHDR"), 1, {}},
    };
}

class IniParse : public ::testing::TestWithParam<ParseCase> {};

// Both results are checked for each text, so a case with a bad line also proves that the good
// lines around it were kept.
TEST_P(IniParse, StoresValuesAndFirstBadLine)
{
    const ParseCase& c = GetParam();
    FILE* f = file_with(c.bytes);
    ASSERT_NE(f, nullptr);
    ini_reader_s reader(f);
    EXPECT_EQ(reader.parse_error(), c.result);
    EXPECT_EQ(reader.values(), c.values);
}

INSTANTIATE_TEST_SUITE_P(Cases, IniParse, ::testing::ValuesIn(parse_cases()),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(IniReader, LookupsIgnoreAsciiCaseAndFallBackToDefault)
{
    FILE* f = file_with("[MAIN]\nENCODER_PATH = x\nempty =\n");
    ASSERT_NE(f, nullptr);
    ini_reader_s reader(f);
    EXPECT_EQ(reader.get_text(L"main", L"encoder_path", L"d"), L"x");
    EXPECT_EQ(reader.get_text(L"Main", L"Encoder_Path", L"d"), L"x");
    // A name that is present but empty gives the empty text, not the default.
    EXPECT_EQ(reader.get_text(L"main", L"empty", L"d"), L"");
    EXPECT_EQ(reader.get_text(L"main", L"missing", L"d"), L"d");
}

TEST(IniReader, NoFileGivesMinusOneAndDefaults)
{
    ini_reader_s reader(nullptr);
    // -1 tells a missing file apart from a bad line, whose number is at least 1.
    EXPECT_EQ(reader.parse_error(), -1);
    EXPECT_EQ(reader.get_text(L"a", L"b", L"def"), L"def");
    EXPECT_EQ(reader.get_number(L"a", L"b", 7.5), 7.5);
}

TEST(IniReader, ReadErrorIsABadLineNotAnEmptyFile)
{
    // A folder opens for reading but every read fails.
    FILE* f = std::fopen(platform::tempDir().c_str(), "rb");
    if (!f)
        GTEST_SKIP() << "folders cannot be opened as files here";
    ini_reader_s reader(f);
    EXPECT_EQ(reader.parse_error(), 1);
    EXPECT_TRUE(reader.values().empty());
}

TEST(IniReader, GetNumberReadsDecimalPrefix)
{
    struct Case {
        const char* text;
        double expected;
    };
    // The longest decimal prefix counts: "1e" gives 1 because no digits follow the exponent
    // letter, and "0x10" gives 0 because reading stops at the x. The names "inf" and "nan", which
    // strtod would accept, give the default of -1.
    const Case cases[] = {
        {"12.5abc", 12.5}, {"abc", -1}, {"  -3e2x", -300}, {".5", 0.5}, {"1e", 1},
        {"0x10", 0}, {"inf", -1}, {"nan", -1}, {"+4", 4}, {"-", -1}, {"", -1},
    };
    std::string bytes = "[n]\n";
    for (size_t i = 0; i < std::size(cases); ++i)
        bytes += "v" + std::to_string(i) + " = " + cases[i].text + "\n";
    FILE* f = file_with(bytes);
    ASSERT_NE(f, nullptr);
    ini_reader_s reader(f);
    // Texts that are not numbers are still well-formed lines, so parsing itself must succeed
    // before the conversions are judged.
    ASSERT_EQ(reader.parse_error(), 0);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(reader.get_number(L"n", L"v" + std::to_wstring(i), -1), cases[i].expected)
            << cases[i].text;
    }
    EXPECT_EQ(reader.get_number(L"n", L"missing", 3), 3);
}

TEST(IniReader, GetNumberIgnoresTheProcessLocale)
{
    // A decimal-comma locale built into a private folder; skipped where it cannot be built.
    std::string folder = platform::joinPath(platform::tempDir(), "quorvex_locale_XXXXXX");
    // mkdtemp writes the chosen name over the X characters, so it needs the string's own writable
    // buffer.
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    const std::string locale_dir = folder + "/de_DE.UTF-8";
    const bool built = platform::runProcessCapture({"localedef", "-i", "de_DE", "-f", "UTF-8", locale_dir}).succeeded();
    ::setenv("LOCPATH", folder.c_str(), 1);
    const bool loaded = built && std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    if (!loaded) {
        ::unsetenv("LOCPATH");
        std::filesystem::remove_all(folder);
        GTEST_SKIP() << "a decimal-comma locale is not available here";
    }
    // Proves that the locale is active: with a decimal comma this gives 0.5, while the C locale
    // would stop at the comma and give 0.
    const double comma = std::strtod("0,5", nullptr);

    FILE* f = file_with("[n]\nv = 12.5\n");
    ASSERT_NE(f, nullptr);
    ini_reader_s reader(f);
    const double read = reader.get_number(L"n", L"v", -1);

    // Locale, environment and folder are put back before the checks. A reader that followed the
    // locale would have stopped at the point and returned 12.
    std::setlocale(LC_NUMERIC, "C");
    ::unsetenv("LOCPATH");
    std::filesystem::remove_all(folder);
    EXPECT_EQ(comma, 0.5) << "the locale did not take effect";
    EXPECT_EQ(read, 12.5);
}

TEST(IniReader, RefusedValueMarksItsLineAndParsingGoesOn)
{
    struct Seen {
        std::vector<std::wstring> values;
    } seen;
    // Without captures the lambda converts to a plain function pointer, so its state travels
    // through the user pointer. Returning 0 refuses the value.
    auto handler = [](void* user, const wchar_t*, const wchar_t*, const wchar_t* value) -> int {
        static_cast<Seen*>(user)->values.emplace_back(value);
        return std::wstring(value) == L"bad" ? 0 : 1;
    };
    FILE* f = file_with("a = 1\nb = bad\nc = bad\nd = 4\n");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(ini_read_file(f, handler, &seen), 2);
    EXPECT_EQ(seen.values, (std::vector<std::wstring>{L"1", L"bad", L"bad", L"4"}));
    EXPECT_EQ(ini_read_file(nullptr, handler, &seen), -1);
}

} // namespace
