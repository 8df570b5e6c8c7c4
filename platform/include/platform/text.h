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

// File names are bytes, most of them UTF-8. A byte that is not part of valid UTF-8 travels in
// wide text as the lone low surrogate U+DC80..U+DCFF (0x80..0xFF), which decoding UTF-8 never
// gives otherwise: every name survives the way to text and back, and names that differ only in
// such bytes stay apart.
std::wstring fromFileNameBytes(const std::string& bytes);
std::wstring fromFileNameBytes(const char* data, size_t size);
// The inverse: U+DC80..U+DCFF become their bytes again, the rest UTF-8. A character that UTF-8
// cannot hold (another lone surrogate, a value beyond U+10FFFF) becomes U+FFFD.
std::string toFileNameBytes(const std::wstring& wide);
// Whether the character stands for a byte of a file name that is not UTF-8.
inline bool isEscapedFileNameByte(char32_t c)
{
    return c >= 0xDC80 && c <= 0xDCFF;
}
// How many bytes at the end begin a UTF-8 sequence that bytes still to come may complete (0 to
// 3): a decoder that reads a stream in pieces keeps them for the next piece.
size_t unfinishedUtf8Tail(const char* data, size_t size);

// Wide text to UTF-16 code units; characters above U+FFFF become surrogate pairs.
std::u16string toUtf16(const std::wstring& wide);
// UTF-16 code units to wide text; a lone surrogate becomes U+FFFD and never swallows the next unit.
std::wstring fromUtf16(const std::u16string& units);
std::wstring fromUtf16(const char16_t* units, size_t count);

} // namespace platform
