/*
 * Builds URL query strings and holds helpers for times, MIME types, addresses, UTF-16LE file
 * output and small number tests. The two append functions share one pattern: encode the value, add
 * "&" if the query already has content, then add name=value with the name left unencoded. The
 * list, locale and system functions work out their values and pass them through these two.
 * Conversions to a file time meet in civilToFileTime, which checks the fields before computing.
 */
#include "basic/query.h"

#include "basic/log.h"
#include "fd_io.h"
#include "platform/text.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <mutex>
#include <string_view>
#include <strings.h>
#include <sys/utsname.h>
#include <unistd.h>

using basic_io::writeAll;

namespace {

constexpr int64_t kFileTimeEpochOffset = 11644473600LL; // seconds from 1601 to 1970
// A file time counts in steps of 100 nanoseconds.
constexpr int64_t kTicksPerSecond = 10000000LL;

// Plain ranges keep the result independent of the locale, which isalnum would not.
bool isAsciiAlnum(uint32_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

void appendEncodedUnit(std::wstring& out, uint32_t unit)
{
    if (unit == ' ') {
        out += L'+';
    } else if (isAsciiAlnum(unit)) {
        out += static_cast<wchar_t>(unit);
    } else {
        // The unit is a UTF-16 code unit, and %02X sets a minimum width, not a maximum: 0xE9 gives
        // "%E9" but 0x20AC gives "%20AC".
        wchar_t buf[16];
        std::swprintf(buf, 16, L"%%%02X", unit);
        out += buf;
    }
}

std::wstring widenBytes(const std::string& s)
{
    std::wstring w;
    w.reserve(s.size());
    // Bytes are widened one by one without decoding. Going through unsigned char keeps 0x80 to
    // 0xFF from turning into negative values.
    for (unsigned char c : s)
        w += static_cast<wchar_t>(c);
    return w;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the year's end.
    y -= m <= 2;
    // Rounds down for negative years too; plain division would round towards zero.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day within the March-based year. For 1 January m becomes 10, and (153 * 10 + 2) / 5 gives
    // 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era is 400 years, or 146097 days, and 719468 shifts day 0 to 1970-01-01. For that date
    // era is 4 and doe is 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The checks and conversion of a SYSTEMTIME to FILETIME.
bool civilToFileTime(int year, int month, int day, int hour, int minute, int second, BasFileTime* out)
{
    static const int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The year limits keep the tick count from going negative and within a signed 64-bit value.
    // Second 60 is refused, so a leap second cannot be converted.
    if (!out || year < 1601 || year > 30827 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23
        || minute < 0 || minute > 59 || second < 0 || second > 59)
        return false;
    int dim = monthDays[month - 1] + (month == 2 && isLeap(year) ? 1 : 0);
    if (day > dim)
        return false;
    // The fields are used as given, with no time zone applied.
    int64_t seconds = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400
        + hour * 3600 + minute * 60 + second;
    uint64_t ticks = static_cast<uint64_t>((seconds + kFileTimeEpochOffset) * kTicksPerSecond);
    out->dwLowDateTime = static_cast<uint32_t>(ticks);
    out->dwHighDateTime = static_cast<uint32_t>(ticks >> 32);
    return true;
}

// Wide characters as UTF-16LE bytes.
std::string utf16le(const wchar_t* text, size_t count)
{
    // A character above U+FFFF takes two units and so four bytes, which means the byte count can
    // exceed count * 2.
    std::u16string units = platform::toUtf16(std::wstring(text, count));
    std::string bytes;
    bytes.reserve(units.size() * 2);
    for (char16_t u : units) {
        bytes += static_cast<char>(u & 0xFF);
        bytes += static_cast<char>(u >> 8);
    }
    return bytes;
}

// "ll_CC.codeset@modifier" of the user's locale.
std::string userLocaleName()
{
    // The first variable that is set and not empty wins, in this order.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v)
            return v;
    }
    return {};
}

} // namespace

std::wstring& basAppendQueryParam(std::wstring& query, const wchar_t* name, const wchar_t* value)
{
    // A null value is treated as empty and still yields "name=".
    std::wstring encoded = value ? value : L"";
    basUrlEncodeW(encoded);
    if (!query.empty())
        query += L'&';
    if (name)
        query += name;
    query += L'=';
    query += encoded;
    return query;
}

std::wstring& basAppendQueryParamA(std::wstring& query, const char* name, const char* value)
{
    std::string encoded = value ? value : "";
    // This encodes bytes, while the wide variant encodes UTF-16 units, so the same non-ASCII
    // character can come out differently: "é" in UTF-8 gives "%C3%A9" here and "%E9" there.
    basUrlEncode(encoded);
    if (!query.empty())
        query += L'&';
    query += widenBytes(name ? name : "");
    query += L'=';
    query += widenBytes(encoded);
    return query;
}

std::wstring& basAppendQueryList(std::wstring& query, const wchar_t* prefix, const wchar_t* list)
{
    if (!list)
        return query;
    unsigned index = 0;
    // The list is a run of terminated strings closed by an empty one, so it needs two terminators
    // at its end. With prefix "p" the items "a" and "b" give "p0=a&p1=b". An empty item cannot be
    // passed, as it ends the list.
    for (const wchar_t* item = list; *item; item += std::wcslen(item) + 1) {
        std::wstring name = prefix ? prefix : L"";
        name += std::to_wstring(index++);
        basAppendQueryParam(query, name.c_str(), item);
    }
    return query;
}

void basUrlEncode(std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c == ' ') {
            out += '+';
        } else if (isAsciiAlnum(c)) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    text.swap(out);
}

void basUrlEncodeW(std::wstring& text)
{
    std::wstring out;
    out.reserve(text.size());
    for (char16_t unit : platform::toUtf16(text))
        appendEncodedUnit(out, unit);
    text.swap(out);
}

int basAppendLocaleParams(std::wstring& query)
{
    std::string locale = userLocaleName();
    // Strip codeset and modifier: "de_DE.UTF-8@euro" -> "de_DE".
    std::string base = locale.substr(0, locale.find_first_of(".@"));
    // "C.UTF-8" has been cut to "C" by now, so it too adds neither a country nor a language.
    if (base != "C" && base != "POSIX" && !base.empty()) {
        std::string language = base.substr(0, base.find('_'));
        std::string country = base.find('_') == std::string::npos ? std::string() : base.substr(base.find('_') + 1);
        auto allAlpha = [](const std::string& s) {
            for (unsigned char c : s) {
                if (!std::isalpha(c))
                    return false;
            }
            return true;
        };
        // Country and language are checked separately: "pt_BR" gives "cc=BR&lc=pt", while "es_419"
        // gives only "lc=es" because its second part is not two letters.
        if (country.size() == 2 && allAlpha(country)) {
            for (auto& c : country)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            basAppendQueryParamA(query, "cc", country.c_str());
        }
        if ((language.size() == 2 || language.size() == 3) && allAlpha(language)) {
            for (auto& c : language)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            basAppendQueryParamA(query, "lc", language.c_str());
        }
    }
    long offsetWest;
    {
        static std::mutex tzLock; // tzset writes process-wide values
        std::lock_guard<std::mutex> g(tzLock);
        ::tzset();
        // Copied under the lock, because another call may run tzset again as soon as it is
        // released.
        offsetWest = ::timezone;
    }
    wchar_t tz[32];
    // timezone counts seconds west of UTC, so the sign is turned to give minutes east: -3600
    // becomes 60 and 18000 becomes -300. Daylight saving time is not included.
    std::swprintf(tz, 32, L"%d", static_cast<int>(-offsetWest / 60));
    basAppendQueryParam(query, L"tz", tz);
    return 0;
}

uint32_t basAppendOsParam(std::wstring& query)
{
    struct utsname u;
    if (::uname(&u) != 0)
        return static_cast<uint32_t>(errno);
    unsigned major = 0, minor = 0, build = 0;
    // Reads the leading numbers of the release text: "6.8.0-41-generic" gives 6, 8 and 0. Parts
    // that do not match stay 0.
    std::sscanf(u.release, "%u.%u.%u", &major, &minor, &build);
    int productType = 1; // a workstation
#if defined(__x86_64__)
    productType |= 0x10;
#endif
    std::wstring text = platform::fromUtf8(std::string(u.sysname) + " " + u.release);
    wchar_t buf[512];
    std::swprintf(buf, 512, L"%d %d %d %d %d %d %d %d %d %ls", 284, static_cast<int>(major), static_cast<int>(minor),
                  static_cast<int>(build), 2, 0, 0, 0, productType, text.c_str());
    basAppendQueryParam(query, L"os", buf);
    return 0;
}

void basFileTimeToTm(const BasFileTime* fileTime, std::tm* out)
{
    // On null arguments or a failed conversion the output keeps its old contents, and no error is
    // reported.
    if (!fileTime || !out)
        return;
    uint64_t ticks = (uint64_t(fileTime->dwHighDateTime) << 32) | fileTime->dwLowDateTime;
    // The division drops fractions of a second before the epoch is moved from 1601 to 1970.
    std::time_t seconds = static_cast<std::time_t>(static_cast<int64_t>(ticks / kTicksPerSecond) - kFileTimeEpochOffset);
    std::tm local{};
    if (!::localtime_r(&seconds, &local))
        return;
    out->tm_year = local.tm_year;
    out->tm_mon = local.tm_mon;
    out->tm_mday = local.tm_mday;
    out->tm_hour = local.tm_hour;
    out->tm_min = local.tm_min;
    out->tm_sec = local.tm_sec;
    // The weekday is not carried over. The -1 below tells mktime to work out daylight saving time
    // itself.
    out->tm_wday = 0;
    out->tm_isdst = -1;
}

bool basTmToFileTime(const std::tm* in, BasFileTime* fileTime)
{
    if (!in)
        return false;
    // tm counts years from 1900 and months from 0, so 124 and 0 mean January 2024. The fields are
    // not shifted from local time, and tm_isdst is ignored.
    return civilToFileTime(in->tm_year + 1900, in->tm_mon + 1, in->tm_mday, in->tm_hour, in->tm_min, in->tm_sec,
                           fileTime);
}

int basTime64ToFileTime(int64_t seconds, BasFileTime* fileTime)
{
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    // EOVERFLOW means the time has no calendar form here. EINVAL below covers a null output and
    // years that civilToFileTime refuses, such as those before 1601. Second 0 gives
    // 116444736000000000 ticks.
    if (!::gmtime_r(&t, &utc))
        return EOVERFLOW;
    return civilToFileTime(utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                           fileTime)
        ? 0
        : EINVAL;
}

const wchar_t* basMimeTypeToExtension(const char* mimeType)
{
    static const struct {
        const char* type;
        const wchar_t* extension;
    } table[] = {
        {"text/plain", L".txt"},     {"image/jpeg", L".jpg"},      {"image/gif", L".gif"},
        {"audio/mid", L".mid"},      {"audio/amr", L".amr"},       {"audio/x-wav", L".wav"},
        {"audio/mp3", L".mp3"},      {"image/tiff", L".tiff"},     {"image/bmp", L".bmp"},
        {"image/png", L".png"},      {"audio/3gp", L".3gp"},       {"video/3gp", L".3gp"},
        {"audio/mpeg", L".mpeg"},    {"video/mpeg", L".mpeg"},     {"video/quicktime", L".mov"},
        {"audio/x-m4a", L".m4a"},    {"video/x-m4v", L".m4v"},     {"text/vcard", L".vcf"},
    };
    // The whole string is compared without regard to case, so "IMAGE/PNG" matches but "text/plain;
    // charset=utf-8" falls through to ".dat", as does null. The result is a static string the
    // caller must not free.
    if (mimeType) {
        for (const auto& row : table) {
            if (::strcasecmp(row.type, mimeType) == 0)
                return row.extension;
        }
    }
    return L".dat";
}

bool basIsValidEmail(const wchar_t* address)
{
    if (!address)
        return false;
    std::wstring_view a(address);
    size_t at = a.find(L'@');
    // Exactly one "@" is required, with something before it.
    if (at == std::wstring_view::npos || at == 0 || a.find(L'@', at + 1) != std::wstring_view::npos)
        return false;
    std::wstring_view domain = a.substr(at + 1);
    if (!domain.empty() && domain.front() == L'.')
        return false;
    if (domain.find(L"..") != std::wstring_view::npos)
        return false;
    size_t lastDot = domain.rfind(L'.');
    // Without a dot the whole domain serves as the last label, so "user@localhost" passes, while
    // "a@" and "a@b." fail on an empty label.
    std::wstring_view tld = lastDot == std::wstring_view::npos ? domain : domain.substr(lastDot + 1);
    if (tld.empty())
        return false;
    for (wchar_t c : a) {
        if (!std::iswalnum(static_cast<wint_t>(c)) && c != L'-' && c != L'.' && c != L'_' && c != L'@')
            return false;
    }
    return true;
}

int basWriteTextToFile(int fd, const wchar_t* text)
{
    if (!text)
        return 0;
    // Neither a byte order mark nor a terminator is added, so successive calls produce continuous
    // text.
    std::string bytes = utf16le(text, std::wcslen(text));
    int e = writeAll(fd, bytes.data(), bytes.size());
    if (e)
        basLogDebug("Unable to write data into file, error 0x%08X", static_cast<unsigned>(e));
    return e;
}

int basWriteXmlTextToFile(int fd, const wchar_t* text, size_t count, bool escapeQuotes)
{
    if (!text)
        return 0;
    // Characters that need no escaping are gathered into runs starting at runStart and written in
    // one go. "a<b" leads to three writes: "a", "&lt;" and "b". A failure returns at once, with
    // the earlier pieces already in the file.
    size_t runStart = 0;
    auto flushRun = [&](size_t end) -> int {
        if (end <= runStart)
            return 0;
        std::string bytes = utf16le(text + runStart, end - runStart);
        int e = writeAll(fd, bytes.data(), bytes.size());
        if (e)
            basLogDebug("Unable to write text into file, error 0x%08X", static_cast<unsigned>(e));
        return e;
    };
    // count decides the length, not a terminator, so text must hold at least that many characters.
    for (size_t i = 0; i < count; ++i) {
        const wchar_t* entity = nullptr;
        switch (text[i]) {
        case L'&': entity = L"&amp;"; break;
        case L'<': entity = L"&lt;"; break;
        case L'>': entity = L"&gt;"; break;
        case L'\'': entity = L"&apos;"; break;
        case 11: entity = L"&#11;"; break;
        case L'"':
            if (escapeQuotes)
                entity = L"&quot;";
            break;
        default: break;
        }
        if (!entity)
            continue;
        // The pending run must go out before the entity, or the order of the text would change.
        if (int e = flushRun(i))
            return e;
        std::string bytes = utf16le(entity, std::wcslen(entity));
        if (int e = writeAll(fd, bytes.data(), bytes.size())) {
            basLogDebug("Unable to write ampersand, error 0x%08X", static_cast<unsigned>(e));
            return e;
        }
        runStart = i + 1;
    }
    // Writes what follows the last entity, or the whole text if there was none.
    return flushRun(count);
}

// The argument must be '0' to '9'; other characters are not checked and give values outside 0 to
// 9.
int basLuhnDigitValue(wchar_t digit) { return static_cast<int>(digit) - 48; }

int basLuhnDoubledDigit(wchar_t digit)
{
    int d2 = 2 * basLuhnDigitValue(digit);
    // Taking 9 from a two-digit result equals adding its digits: 7 doubles to 14, and 14 - 9 = 5 =
    // 1 + 4.
    return d2 < 10 ? d2 : d2 - 9;
}

bool basMatchesCodeRange(uint32_t code)
{
    // Bits 14 and 15 are cleared first, so 0x0700FFF7 is tested as 0x07003FF7 and matches.
    uint32_t c = code & ~uint32_t(0xC000);
    return c >= 0x07003FF7u && c <= 0x07003FFFu;
}

bool basMatchesCode(const uint32_t* code) { return code && *code == 0x0B008005u; }

// Null gives false, the same answer as a value with all bits set.
bool basIsNotAllOnes(const uint32_t* value) { return value && *value != 0xFFFFFFFFu; }
