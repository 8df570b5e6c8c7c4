/*
 * Pins down the exact text the JSON helpers produce and how that text reaches a caller across the
 * export boundary. Case tables drive the escape, status and guard tests, while the writer tests
 * build property trees by hand and compare the output with literals, with Boost's own writer, or
 * with what Boost's parser reads back. The later tests cover the heap-allocated wide strings used
 * as out parameters, then the guard that turns an exception into an error code plus a JSON status
 * held in such a string.
 */
#include "json_result.h"

#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <cstdlib>
#include <locale>
#include <malloc.h>
#include <opencv2/core.hpp>
#include <sstream>
#include <stdexcept>

#include "platform/text.h"

namespace {

struct EscapeCase {
    const char* name;
    std::wstring text;
    // Holds the escaped characters without surrounding quotes; the document check adds those
    // itself.
    std::wstring escaped;
};

// The case's name in test listings, instead of its bytes.
void PrintTo(const EscapeCase& c, std::ostream* out)
{
    *out << c.name;
}

class JsonEscape : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(JsonEscape, KeyAndValue)
{
    const auto& c = GetParam();
    EXPECT_EQ(json_escape(c.text), c.escaped);
    // The same escape applies to keys and values inside a whole document.
    json_tree tree;
    // push_back takes the key whole. put would treat it as a dotted path and split
    // "C:\photos\x.jpg" into two nested keys at the dot.
    tree.push_back({c.text, json_tree(c.text)});
    EXPECT_EQ(write_json_text(tree), L"{\n    \"" + c.escaped + L"\": \"" + c.escaped + L"\"\n}\n");
}

// Expected pairs follow UTF-16: U+1F600 less 0x10000 is 0xF600, whose upper ten bits 0x3D give
// D83D and lower ten bits 0x200 give DE00. 0x110000 lies just past the last code point, so no pair
// can express it and the replacement character U+FFFD is expected.
INSTANTIATE_TEST_SUITE_P(Texts, JsonEscape,
    ::testing::Values(EscapeCase {"slash", L"a/b", L"a\\/b"},
        EscapeCase {"backslash", L"C:\\photos\\x.jpg", L"C:\\\\photos\\\\x.jpg"},
        EscapeCase {"quote", L"say \"hi\"", L"say \\\"hi\\\""},
        EscapeCase {"controls", L"\b\f\n\r\t", L"\\b\\f\\n\\r\\t"},
        EscapeCase {"other_control", std::wstring(L"\x01") + L"\x1F", L"\\u0001\\u001F"},
        EscapeCase {"latin1_as_is", L"caf\u00E9 \u00FF~\x7F", L"caf\u00E9 \u00FF~\x7F"},
        EscapeCase {"above_ff", L"\u0100\u4E2D", L"\\u0100\\u4E2D"},
        EscapeCase {"surrogate_pair", L"\U0001F600", L"\\uD83D\\uDE00"},
        EscapeCase {"last_plane", L"\U0010FFFF", L"\\uDBFF\\uDFFF"},
        EscapeCase {"not_a_character", std::wstring(1, wchar_t(0x110000)), L"\\uFFFD"}),
    [](const auto& info) { return std::string(info.param.name); });

struct NumberCase {
    float value;
    const wchar_t* text;
};

TEST(JsonNumbers, FloatsCarryNineSignificantDigits)
{
    // Nine significant digits are enough to recover any float exactly. The float nearest 0.99 is
    // about 0.9900000095, which rounds to 0.990000010 and loses its trailing zero. Exponents below
    // -4 or from 9 up switch to scientific form, hence 1e-5 and 3.0e10 but a plain 1234567.
    const NumberCase cases[] = {{0.999f, L"0.999000013"}, {0.995f, L"0.995000005"}, {0.99f, L"0.99000001"},
        {0.95f, L"0.949999988"}, {0.0f, L"0"}, {-1.0f, L"-1"}, {0.5f, L"0.5"}, {1234567.0f, L"1234567"},
        {1e-5f, L"9.99999975e-06"}, {3.0e10f, L"3.0000001e+10"}};
    for (const auto& c : cases)
        EXPECT_EQ(json_number(c.value), c.text) << c.value;
    EXPECT_EQ(json_number(200), L"200");
    EXPECT_EQ(json_number(-7LL), L"-7");
}

// A host may set a global locale whose decimal mark is a comma; numbers in JSON keep the dot.
struct CommaDecimal : std::numpunct<wchar_t> {
    wchar_t do_decimal_point() const override { return L','; }
    // The string is one byte of value 3, meaning groups of three digits; a stream using this
    // locale would print 1.234.567 and 0,5.
    std::string do_grouping() const override { return "\3"; }
    wchar_t do_thousands_sep() const override { return L'.'; }
};

TEST(JsonNumbers, IgnoreTheGlobalLocale)
{
    // The locale takes ownership of the facet, so there is no delete here.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    const std::wstring fraction = json_number(0.5f);
    const std::wstring whole = json_number(1234567.0f);
    // The global locale is process-wide, so it is put back before the checks run and before other
    // tests can pick it up.
    std::locale::global(previous);
    EXPECT_EQ(fraction, L"0.5");
    EXPECT_EQ(whole, L"1234567");
}

// A matching-like document: nested objects, arrays of objects and of values, an empty array.
json_tree sampleDocument(const std::wstring& path)
{
    json_tree image;
    image.put(L"code", L"200");
    image.put(L"message", L"");
    // The dot makes put create a nested "result" object, which the next call then extends.
    image.put(L"result.path", path);
    image.put(L"result.probability", json_number(0.999f));
    json_tree images;
    // Children with empty keys are how a property tree represents array elements.
    images.push_back({L"", image});
    images.push_back({L"", image});
    json_tree refs;
    json_tree ref;
    ref.put(L"path", L"a/b.jpg");
    refs.push_back({L"", ref});
    json_tree sensor;
    sensor.put(L"sensor.path", L"");
    sensor.put(L"sensor.width", json_number(3008));
    sensor.put_child(L"sensor.reference_images", refs);
    // A node with neither data nor children has no array form in the tree; the writer prints it as
    // "".
    sensor.put_child(L"sensor.empty", json_tree());
    sensor.put_child(L"images", images);
    json_tree sensors;
    sensors.push_back({L"", sensor});
    json_tree root;
    root.put_child(L"sensors", sensors);
    return root;
}

TEST(JsonWriter, PrettyFormExactly)
{
    json_tree root;
    json_tree list;
    list.push_back({L"", json_tree(L"1")});
    list.push_back({L"", json_tree(L"2")});
    root.put(L"a.b", L"x");
    root.put_child(L"list", list);
    root.put_child(L"empty", json_tree());
    EXPECT_EQ(write_json_text(root),
        L"{\n"
        L"    \"a\": {\n"
        L"        \"b\": \"x\"\n"
        L"    },\n"
        L"    \"list\": [\n"
        L"        \"1\",\n"
        L"        \"2\"\n"
        L"    ],\n"
        L"    \"empty\": \"\"\n"
        L"}\n");
    // An empty root still prints its braces, unlike an empty nested node.
    EXPECT_EQ(write_json_text(json_tree()), L"{\n}\n");
}

// Up to U+FFFF the text is what the library's own writer gives; beyond it only the escape differs.
TEST(JsonWriter, AgreesWithTheLibraryWriterBelowUFFFF)
{
    const json_tree doc = sampleDocument(L"C:\\fotos/\u00E9\u0100\"x\"\t.jpg");
    std::wostringstream theirs;
    boost::property_tree::write_json(theirs, doc, true);
    EXPECT_EQ(write_json_text(doc), theirs.str());
}

TEST(JsonWriter, RoundTripsThroughTheParserWithSurrogates)
{
    const std::wstring path = L"/home/\u00E9l\u00E8ve/\U0001F600 photo.jpg";
    const std::wstring text = write_json_text(sampleDocument(path));
    // Proves the character left the writer as an escaped pair, so the parse below really exercises
    // the joining.
    EXPECT_NE(text.find(L"\\uD83D\\uDE00 photo.jpg"), std::wstring::npos);
    // The text is plain ASCII; a UTF-8 reader joins the surrogate pair back into one character.
    std::istringstream in(platform::toUtf8(text));
    boost::property_tree::ptree parsed;
    boost::property_tree::read_json(in, parsed);
    // Array elements have empty keys, so they are reached by position; second skips the key.
    const auto& image = parsed.get_child("sensors").front().second.get_child("images").front().second;
    // The narrow tree holds UTF-8 bytes, so the expected path goes through the same conversion.
    EXPECT_EQ(image.get<std::string>("result.path"), platform::toUtf8(path));
}

TEST(JsonWriter, RefusesTreesWithoutJsonForm)
{
    // Node "a" ends up with both its own value and a child, and JSON cannot hold both under one
    // key.
    json_tree both;
    both.put(L"a", L"value");
    both.put(L"a.b", L"child");
    EXPECT_THROW(write_json_text(both), std::invalid_argument);
    EXPECT_THROW(write_json_text(json_tree(L"root value")), std::invalid_argument);
}

TEST(OutText, SizedForWideCharactersAndTerminated)
{
    const std::wstring text = L"{\"\U0001F600\u00E9\"}";
    wchar_t* out = allocate_out_text(text);
    ASSERT_NE(out, nullptr);
    // The size is in bytes, not characters: six characters and the terminator need 28 bytes with a
    // four-byte wchar_t. The allocator may round up, hence the lower bound.
    EXPECT_GE(malloc_usable_size(out), (text.size() + 1) * sizeof(wchar_t));
    EXPECT_EQ(std::wstring(out), text);
    EXPECT_EQ(out[text.size()], L'\0');
    std::free(out);

    // Empty text still yields a real block holding just the terminator, which the caller must
    // free.
    wchar_t* empty = allocate_out_text(L"");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], L'\0');
    std::free(empty);
}

TEST(OutText, SetReplacesWhatWasThere)
{
    wchar_t* out = allocate_out_text(L"first");
    ASSERT_TRUE(set_out_text(&out, L"second"));
    EXPECT_STREQ(out, L"second");
    std::free(out);
    // With nowhere to store the text, the call reports false.
    EXPECT_FALSE(set_out_text(nullptr, L"x"));
}

struct StatusCase {
    const char* name;
    int code;
    std::wstring message;
    std::wstring text;
};

// The case's name in test listings, instead of its bytes.
void PrintTo(const StatusCase& c, std::ostream* out)
{
    *out << c.name;
}

class BuildingStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(BuildingStatus, FourLinesAndParsableMessage)
{
    const auto& c = GetParam();
    const std::wstring text = building_status_json(c.code, c.message);
    EXPECT_EQ(text, c.text);
    std::wistringstream in(text);
    json_tree parsed;
    // Fatal on failure, because the lookups below would throw on an unfilled tree.
    ASSERT_NO_THROW(boost::property_tree::read_json(in, parsed));
    EXPECT_EQ(parsed.get<std::wstring>(L"code"), std::to_wstring(c.code));
    EXPECT_EQ(parsed.get<std::wstring>(L"message"), c.message);
}

// In photo_path the message helper has already turned backslashes into slashes, so the JSON shows
// \/ where a raw path would show doubled backslashes. The last case passes its text straight in,
// leaving the escaping to building_status_json.
INSTANTIATE_TEST_SUITE_P(Texts, BuildingStatus,
    ::testing::Values(StatusCase {"success", 200, L"", L"{\n\"code\": \"200\",\n\"message\" : \"\"\n}\n"},
        StatusCase {"photo_path", 410, status_path_message(L"C:\\photos\\a.jpg"),
            L"{\n\"code\": \"410\",\n\"message\" : \"C:\\/photos\\/a.jpg\"\n}\n"},
        StatusCase {"hostile_file_name", 410, L"/tmp/a\"b\\c\nd.jpg",
            L"{\n\"code\": \"410\",\n\"message\" : \"\\/tmp\\/a\\\"b\\\\c\\nd.jpg\"\n}\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the export guard ----

struct GuardCase {
    const char* name;
    void (*thrower)();
    quorvex_error_code code;
    // Empty means the wording is not fixed, and the test then asks merely for some message.
    std::wstring message;
};

// The case's name in test listings, instead of its bytes.
void PrintTo(const GuardCase& c, std::ostream* out)
{
    *out << c.name;
}

class ExportGuard : public ::testing::TestWithParam<GuardCase> {};

TEST_P(ExportGuard, NothingEscapesAndTheStatusTextSaysWhy)
{
    const auto& c = GetParam();
    // Starting with text that is not JSON shows the guard replaces it; if it stayed, the parse
    // below would throw.
    wchar_t* status = allocate_out_text(L"written before the failure");
    const auto result = guarded_export("get_sensor_fingerprint", QUORVEX_FILE_ERROR, &status, [&] {
        c.thrower();
        return QUORVEX_OK;
    });
    EXPECT_EQ(result, c.code);
    ASSERT_NE(status, nullptr);
    // Braces keep this a variable; with parentheses it would parse as a function declaration.
    std::wistringstream in{std::wstring(status)};
    json_tree parsed;
    boost::property_tree::read_json(in, parsed);
    EXPECT_EQ(parsed.get<int>(L"code"), c.code);
    if (!c.message.empty())
        EXPECT_EQ(parsed.get<std::wstring>(L"message"), c.message);
    else
        EXPECT_FALSE(parsed.get<std::wstring>(L"message").empty());
    std::free(status);
}

// bad_alloc maps to its own code, while the other cases come back with the fallback code given to
// the guard. The thrown int does not derive from std::exception, so it has no text to report.
INSTANTIATE_TEST_SUITE_P(Exceptions, ExportGuard,
    ::testing::Values(GuardCase {"runtime_error", [] { throw std::runtime_error("bad \"thing\""); },
                          QUORVEX_FILE_ERROR, L"bad \"thing\""},
        GuardCase {"bad_alloc", [] { throw std::bad_alloc(); }, QUORVEX_MEMORY_ERROR, L"Out of memory"},
        GuardCase {"opencv",
            [] {
                cv::Mat a(2, 2, CV_8U), b(3, 3, CV_8U);
                // Adding a 2x2 matrix to a 3x3 one makes OpenCV throw its own exception type.
                cv::Mat c = a + b;
            },
            QUORVEX_FILE_ERROR, L""},
        GuardCase {"not_an_exception", [] { throw 42; }, QUORVEX_FILE_ERROR, L"Unknown error"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExportGuardPaths, ReturnsTheBodysStatusAndLeavesOutTextsAlone)
{
    wchar_t* status = nullptr;
    // The fallback differs from the body's code, so a match shows the body's value passed through.
    EXPECT_EQ(guarded_export("x", QUORVEX_GENERAL_ERROR, &status, [] { return QUORVEX_VARIOUS_RESOLUTIONS_ERROR; }),
        QUORVEX_VARIOUS_RESOLUTIONS_ERROR);
    EXPECT_EQ(status, nullptr);
    // Without a status text the failure is still only a return value.
    EXPECT_EQ(guarded_export("x", QUORVEX_GENERAL_ERROR, nullptr,
                  []() -> quorvex_error_code { throw std::logic_error("no"); }),
        QUORVEX_GENERAL_ERROR);
}

} // namespace
