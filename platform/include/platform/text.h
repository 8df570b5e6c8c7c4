#pragma once
// Conversions between the wide strings the interfaces carry (UTF-32 here, since wchar_t is
// 32-bit on Linux), UTF-16 code units (what files and protocols written for 16-bit wchar_t hold)
// and UTF-8 (what the operating system takes for paths).
#include <string>

namespace platform {

// UTF-32 wide text to UTF-8. Invalid code points (surrogates, > U+10FFFF) become U+FFFD.
std::string toUtf8(const std::wstring& wide);
std::string toUtf8(const wchar_t* wide);

// Appends the UTF-8 bytes of one code point up to U+10FFFF as it is, a surrogate included;
// callers that must not write those check first.
void appendUtf8Unchecked(std::string& out, char32_t c);

// UTF-8 to wide text. Malformed sequences become U+FFFD, one per bad byte; never reads past the end.
std::wstring fromUtf8(const std::string& utf8);
std::wstring fromUtf8(const char* data, size_t size);

// Wide text to UTF-16 code units; characters above U+FFFF become surrogate pairs.
std::u16string toUtf16(const std::wstring& wide);
// UTF-16 code units to wide text; a lone surrogate becomes U+FFFD and never swallows the next unit.
std::wstring fromUtf16(const std::u16string& units);
std::wstring fromUtf16(const char16_t* units, size_t count);

} // namespace platform
