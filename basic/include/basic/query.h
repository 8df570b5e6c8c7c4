#pragma once
// Query strings of the update protocol and a group of small library utilities: the machine's
// locale, time zone and system version as query parameters, time conversions, MIME type to
// extension, e-mail check, UTF-16 text with XML escaping to a file, Luhn steps and code
// predicates.
//
// Query encoding: a space becomes "+", 0-9, A-Z and a-z stay, every other UTF-16 unit becomes
// "%" and its value in upper-case hex with at least two digits (U+00E9 gives %E9, U+20AC gives
// %20AC); text is not converted to UTF-8 first. Peers decode it that way.
#include <cstdint>
#include <ctime>
#include <string>

// The Windows FILETIME layout: 100-ns intervals since 1601-01-01 UTC, low word first.
struct BasFileTime {
    uint32_t dwLowDateTime = 0;
    uint32_t dwHighDateTime = 0;
};

// Appends "&" unless the query is empty, then name=encoded value. Returns the query.
std::wstring& basAppendQueryParam(std::wstring& query, const wchar_t* name, const wchar_t* value);
// The same with byte strings; name and encoded value are widened byte by byte.
std::wstring& basAppendQueryParamA(std::wstring& query, const char* name, const char* value);
// One pair per value of a list of zero-terminated strings ended by an empty one, named
// prefix + index ("%u", from 0).
std::wstring& basAppendQueryList(std::wstring& query, const wchar_t* prefix, const wchar_t* list);

// Encode in place: per byte, or per UTF-16 unit.
void basUrlEncode(std::string& text);
void basUrlEncodeW(std::wstring& text);

// Appends cc (country, ISO 3166) and lc (language, ISO 639) of the user's locale (LC_ALL, else
// LC_MESSAGES, else LANG), each only when known, then tz: minus the standard-time offset west of
// UTC in minutes from TZ (60 for CET-1). -1 when the time zone cannot be read, else 0.
int basAppendLocaleParams(std::wstring& query);
// Appends os: "284 major minor build 2 0 0 0 type text", the numbers of the running kernel's
// release, product type 1 (| 0x10 on x86-64) and the system name and release as text. 0, or an
// errno value when the system cannot be asked (nothing is appended).
uint32_t basAppendOsParam(std::wstring& query);

// FILETIME to local broken-down time (tm_wday 0, tm_isdst -1, tm_yday untouched).
void basFileTimeToTm(const BasFileTime* fileTime, std::tm* out);
// Broken-down time to FILETIME without any time-zone change; false for a date out of range.
bool basTmToFileTime(const std::tm* in, BasFileTime* fileTime);
// Seconds since 1970 (UTC) to FILETIME; 0, EOVERFLOW when the C library cannot convert the
// value, EINVAL when the date lies outside what a FILETIME holds (years 1601 to 30827).
int basTime64ToFileTime(int64_t seconds, BasFileTime* fileTime);

// ".jpg" for "image/jpeg" and so on (case-insensitive); ".dat" for anything unknown.
const wchar_t* basMimeTypeToExtension(const char* mimeType);
bool basIsValidEmail(const wchar_t* address);

// Write the text as UTF-16LE units without a byte-order mark to a file descriptor; 0 or errno.
int basWriteTextToFile(int fd, const wchar_t* text);
// The same with XML escaping of & < > ' and vertical tab (and " when escapeQuotes) for `count`
// characters of `text`; a null text writes nothing.
int basWriteXmlTextToFile(int fd, const wchar_t* text, size_t count, bool escapeQuotes);

// Luhn check steps.
int basLuhnDigitValue(wchar_t digit);
int basLuhnDoubledDigit(wchar_t digit);

// Code predicates.
bool basMatchesCodeRange(uint32_t code);
bool basMatchesCode(const uint32_t* code);
bool basIsNotAllOnes(const uint32_t* value);
