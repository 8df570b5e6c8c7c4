#pragma once
// Formatting, conversions and small text operations over std::string (bytes or UTF-8) and
// std::wstring. wchar_t is 32 bits here, so a std::wstring holds UTF-32; functions whose output
// shows 16-bit units (the hex forms) convert through UTF-16 explicitly. Every function is
// stateless and may be called from any thread.
#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

// printf-style formatting. The wide forms take a wide format: use %ls for a wide string argument
// (a plain %s in a wide format means a narrow string).
std::string& basAppendFormat(std::string& target, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
std::string& basAppendFormatV(std::string& target, const char* format, va_list args);
std::wstring& basAppendFormatW(std::wstring& target, const wchar_t* format, ...);
std::wstring& basAppendFormatVW(std::wstring& target, const wchar_t* format, va_list args);
std::string& basFormat(std::string& target, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
std::wstring& basFormatW(std::wstring& target, const wchar_t* format, ...);
// Replaces the target; returns the character count, or -1 with the target cleared.
int basSprintfW(std::wstring& target, const wchar_t* format, ...);

// Wide (UTF-32, surrogate pairs combined) <-> UTF-8.
void basWideToUtf8(std::string& target, const std::wstring& source);
std::string basWideToUtf8(const std::wstring& source);
void basUtf8ToWide(std::wstring& target, const std::string& source);
std::wstring basUtf8ToWide(const std::string& source);
// Each character's low 16 bits are a UTF-16 unit stored high byte first.
std::string basWideBigEndianToUtf8(const std::wstring& source);
// The locale's multi-byte encoding (LC_CTYPE) <-> wide.
void basAnsiToWide(const char* source, std::wstring& target);
void basWideToAnsi(const wchar_t* source, std::string& target);
// Characters outside US-ASCII become '?'; *replaced tells whether any was.
std::string basWideToAscii(const std::wstring& source, bool* replaced = nullptr);

// Hexadecimal text (upper-case digits out; any case in).
void basBytesToHex(const std::string& source, std::string& target);
void basBytesToHex(const void* data, size_t size, std::string& target);
void basHexToBytes(const std::string& source, std::string& target);
// Four digits per UTF-16 unit, low byte first (LE) or high byte first (BE).
void basWideToHexLE(const std::wstring& source, std::string& target);
void basWideToHexBE(const std::wstring& source, std::string& target);
void basHexToWideLE(const std::string& source, std::wstring& target);
void basHexToWideBE(const std::string& source, std::wstring& target);

void basXmlEscape(const std::string& source, std::string& target);

void basSplit(const std::string& source, char separator, std::vector<std::string>& target, bool unescape);
void basSplitW(const std::wstring& source, wchar_t separator, std::vector<std::wstring>& target, bool unescape);
std::vector<std::wstring> basSplitW(const std::wstring& source, wchar_t separator, bool skipEmpty, bool unescape);
void basJoin(const std::vector<std::string>& items, char separator, std::string& target, bool escape);
void basJoinW(const std::vector<std::wstring>& items, wchar_t separator, std::wstring& target, bool escape);
std::wstring basJoinW(const std::vector<std::wstring>& items, wchar_t separator, bool escape);

// Strips spaces, line feeds and tabs (not carriage returns) at both ends.
std::string basTrim(const std::string& source);
std::wstring basTrimW(const std::wstring& source);

void basReplaceAll(std::string& text, const char* searched, const char* replacement);
void basReplaceAllW(std::wstring& text, const wchar_t* searched, const wchar_t* replacement);

// Flags for basWildcardMatch.
enum : unsigned { BAS_WILDCARD_ASCII = 1, BAS_WILDCARD_IGNORE_CASE = 2 };
// '?' is any one character, '*' any run; no escapes or classes.
bool basWildcardMatch(const std::wstring& text, const std::wstring& pattern, unsigned flags);

bool basIsValidUtf8Text(const std::string& text);
void basUIntToText(uint32_t value, std::string& target);
