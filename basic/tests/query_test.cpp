#include "basic/query.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cwchar>
#include <vector>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

struct EncodeCase {
    const char* name;
    std::wstring value;
    std::wstring encoded;
};

// The case's name in test listings, instead of its bytes.
void PrintTo(const EncodeCase& c, std::ostream* out)
{
    *out << c.name;
}

class QueryEncoding : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(QueryEncoding, EncodesPerUtf16Unit)
{
    std::wstring q;
    basAppendQueryParam(q, L"v", GetParam().value.c_str());
    EXPECT_EQ(q, L"v=" + GetParam().encoded);
}

INSTANTIATE_TEST_SUITE_P(Query, QueryEncoding, ::testing::Values(
    EncodeCase{"space_is_plus", L"x y", L"x+y"},
    EncodeCase{"alnum_kept", L"Az09", L"Az09"},
    EncodeCase{"hyphen", L"-", L"%2D"},
    EncodeCase{"tilde", L"~", L"%7E"},
    EncodeCase{"reserved", L"a&b=c/d?e%", L"a%26b%3Dc%2Fd%3Fe%25"},
    EncodeCase{"latin1_two_digits", L"\u00E9", L"%E9"},
    EncodeCase{"bmp_four_digits", L"\u20AC", L"%20AC"},
    EncodeCase{"astral_as_surrogates", L"\U0001F600", L"%D83D%DE00"},
    EncodeCase{"control", L"\n", L"%0A"},
    EncodeCase{"empty", L"", L""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Query, PairsAreJoinedByAmpersand)
{
    std::wstring q;
    basAppendQueryParam(q, L"a", L"x y");
    EXPECT_EQ(basAppendQueryParam(q, L"b", L"\u00E9"), L"a=x+y&b=%E9");
    basAppendQueryParamA(q, "c", "\xC3\xA9 ");
    EXPECT_EQ(q, L"a=x+y&b=%E9&c=%C3%A9+") << "bytes are encoded one by one";
    std::wstring list;
    basAppendQueryList(list, L"f", L"one\0two words\0\0");
    EXPECT_EQ(list, L"f0=one&f1=two+words");
}

TEST(Query, ByteEncodingAlwaysTwoDigits)
{
    std::string s = "a b\x01\xFF";
    basUrlEncode(s);
    EXPECT_EQ(s, "a+b%01%FF");
}

struct LocaleCase {
    const char* name;
    const char* lcAll;
    const char* lang;
    const char* tz;
    const wchar_t* expected;
};

// The case's name in test listings, instead of its bytes.
void PrintTo(const LocaleCase& c, std::ostream* out)
{
    *out << c.name;
}

class LocaleParams : public ::testing::TestWithParam<LocaleCase> {
protected:
    void SetUp() override
    {
        for (const char* v : {"LC_ALL", "LC_MESSAGES", "LANG", "TZ"}) {
            const char* old = std::getenv(v);
            saved_.push_back({v, old ? std::string(old) : std::string(), old != nullptr});
        }
    }
    void TearDown() override
    {
        for (auto& s : saved_) {
            if (s.set)
                ::setenv(s.name, s.value.c_str(), 1);
            else
                ::unsetenv(s.name);
        }
        ::tzset();
    }
    struct Saved {
        const char* name;
        std::string value;
        bool set;
    };
    std::vector<Saved> saved_;
};

TEST_P(LocaleParams, CountryLanguageAndStandardOffset)
{
    const auto& c = GetParam();
    ::unsetenv("LC_MESSAGES");
    c.lcAll ? ::setenv("LC_ALL", c.lcAll, 1) : ::unsetenv("LC_ALL");
    c.lang ? ::setenv("LANG", c.lang, 1) : ::unsetenv("LANG");
    ::setenv("TZ", c.tz, 1);
    std::wstring q;
    EXPECT_EQ(basAppendLocaleParams(q), 0);
    EXPECT_EQ(q, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Query, LocaleParams, ::testing::Values(
    LocaleCase{"german_cet", nullptr, "de_DE.UTF-8", "CET-1", L"cc=DE&lc=de&tz=60"},
    LocaleCase{"dst_not_applied", nullptr, "de_DE.UTF-8", "CET-1CEST,M3.5.0,M10.5.0/3", L"cc=DE&lc=de&tz=60"},
    // The minus sign goes through the query encoding like any other character.
    LocaleCase{"us_east", nullptr, "en_US.UTF-8", "EST5EDT", L"cc=US&lc=en&tz=%2D300"},
    LocaleCase{"lc_all_wins", "fr_CA.UTF-8", "de_DE.UTF-8", "UTC0", L"cc=CA&lc=fr&tz=0"},
    LocaleCase{"modifier", nullptr, "ca_ES@valencia", "UTC0", L"cc=ES&lc=ca&tz=0"},
    LocaleCase{"language_only", nullptr, "eo", "UTC0", L"lc=eo&tz=0"},
    LocaleCase{"c_locale", nullptr, "C.UTF-8", "IST-5:30", L"tz=330"},
    LocaleCase{"nothing_set", nullptr, nullptr, "UTC0", L"tz=0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Query, OsParamAppendsTenFieldsAfterLocale)
{
    std::wstring q;
    ASSERT_EQ(basAppendOsParam(q), 0u);
    ASSERT_EQ(q.rfind(L"os=284+", 0), 0u) << std::string(q.begin(), q.end());
    std::wstring value = q.substr(3);
    int fields = 1;
    for (wchar_t c : value)
        fields += c == L'+';
    EXPECT_GE(fields, 10);
#if defined(__x86_64__)
    EXPECT_NE(value.find(L"+17+"), std::wstring::npos) << "workstation on 64-bit";
#endif
}

TEST(Query, MimeTypesEmailAndLuhn)
{
    EXPECT_STREQ(basMimeTypeToExtension("IMAGE/JPEG"), L".jpg");
    EXPECT_STREQ(basMimeTypeToExtension("video/3gp"), L".3gp");
    EXPECT_STREQ(basMimeTypeToExtension("application/pdf"), L".dat");
    EXPECT_STREQ(basMimeTypeToExtension(nullptr), L".dat");

    struct Mail {
        const wchar_t* address;
        bool valid;
    };
    const Mail mails[] = {
        {L"anna@example.org", true}, {L"a.b_c-d@mail.example.co", true}, {L"root@localhost", true},
        {L"@example.org", false},    {L"a@b@example.org", false},       {L"a@.example.org", false},
        {L"a@example..org", false},  {L"a@example.", false},            {L"a b@example.org", false},
        {L"a+b@example.org", false}, {L"a@", false},                    {L"plain", false},
    };
    for (const auto& m : mails)
        EXPECT_EQ(basIsValidEmail(m.address), m.valid) << std::string(m.address, m.address + wcslen(m.address));

    const int doubled[] = {0, 2, 4, 6, 8, 1, 3, 5, 7, 9};
    for (int d = 0; d < 10; ++d) {
        EXPECT_EQ(basLuhnDigitValue(L'0' + d), d);
        EXPECT_EQ(basLuhnDoubledDigit(L'0' + d), doubled[d]);
    }
    uint32_t code = 0x0B008005, ones = 0xFFFFFFFF;
    EXPECT_TRUE(basMatchesCode(&code));
    EXPECT_TRUE(basIsNotAllOnes(&code));
    EXPECT_FALSE(basIsNotAllOnes(&ones));
    EXPECT_TRUE(basMatchesCodeRange(0x07003FF7));
    EXPECT_TRUE(basMatchesCodeRange(0x0700FFFF)) << "bits 14 and 15 are ignored";
    EXPECT_FALSE(basMatchesCodeRange(0x07003FF6));
}

TEST(Query, FileTimeConversions)
{
    BasFileTime ft;
    ASSERT_EQ(basTime64ToFileTime(0, &ft), 0);
    uint64_t ticks = (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    EXPECT_EQ(ticks, 116444736000000000ULL) << "1970 in 100-ns ticks since 1601";
    ASSERT_EQ(basTime64ToFileTime(951782400, &ft), 0); // 2000-02-29 00:00:00 UTC
    std::tm tm{};
    tm.tm_year = 100;
    tm.tm_mon = 1;
    tm.tm_mday = 29;
    BasFileTime back;
    ASSERT_TRUE(basTmToFileTime(&tm, &back));
    EXPECT_EQ(back.dwLowDateTime, ft.dwLowDateTime);
    EXPECT_EQ(back.dwHighDateTime, ft.dwHighDateTime);
    tm.tm_year = 101; // 2001-02-29 does not exist
    EXPECT_FALSE(basTmToFileTime(&tm, &back));
    EXPECT_EQ(basTime64ToFileTime(-12000000000LL, &ft), EINVAL) << "before 1601";

    const char* oldTz = std::getenv("TZ");
    std::string saved = oldTz ? oldTz : "";
    ::setenv("TZ", "CET-1", 1);
    ::tzset();
    basTime64ToFileTime(951782400, &ft);
    std::tm local{};
    local.tm_yday = 77;
    basFileTimeToTm(&ft, &local);
    EXPECT_EQ(local.tm_hour, 1) << "local time";
    EXPECT_EQ(local.tm_mday, 29);
    EXPECT_EQ(local.tm_isdst, -1);
    EXPECT_EQ(local.tm_yday, 77) << "not written";
    oldTz ? ::setenv("TZ", saved.c_str(), 1) : ::unsetenv("TZ");
    ::tzset();
}

std::u16string readUtf16(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::u16string units;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
    return units;
}

TEST(Query, XmlTextIsEscapedAsUtf16)
{
    char path[] = "/tmp/query_xml_XXXXXX";
    int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::wstring text = L"5 < 6 & \"x\" 'y' \v>\u20AC";
    ASSERT_EQ(basWriteXmlTextToFile(fd, text.c_str(), text.size(), false), 0);
    ASSERT_EQ(basWriteXmlTextToFile(fd, L"\"q\"", 3, true), 0);
    ASSERT_EQ(basWriteTextToFile(fd, L"\U0001F600"), 0);
    EXPECT_EQ(basWriteXmlTextToFile(fd, nullptr, 5, true), 0);
    ::close(fd);
    EXPECT_EQ(readUtf16(path), u"5 &lt; 6 &amp; \"x\" &apos;y&apos; &#11;&gt;\u20AC&quot;q&quot;\U0001F600");
    ::unlink(path);
    EXPECT_NE(basWriteTextToFile(-1, L"x"), 0) << "a write error is returned";
}

} // namespace
