/*
 * Converts between wide strings, where one wchar_t stands for one whole code point, and UTF-8,
 * UTF-16 or the raw bytes of file names. Bad input does not make a conversion fail: it becomes
 * U+FFFD, except that the file-name pair carries undecodable bytes as U+DC80..U+DCFF and turns
 * them back into bytes. Both UTF-8 readers share decodeUtf8 and differ only in escapeBytes; toUtf8
 * and toFileNameBytes write through appendUtf8.
 */
#include "platform/text.h"

#include <cstring>

namespace platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool validCodePoint(char32_t c)
{
    return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

void appendUtf8(std::string& out, char32_t c)
{
    appendUtf8Unchecked(out, validCodePoint(c) ? c : kReplacement);
}

} // namespace

// Does no range check, so a surrogate would come out as three bytes; appendUtf8 replaces such
// values first. U+00E9 gives C3 (0xC0 | 3) and A9 (0x80 | 0x29).
void appendUtf8Unchecked(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string toUtf8(const std::wstring& wide)
{
    std::string out;
    out.reserve(wide.size());
    for (wchar_t w : wide)
        appendUtf8(out, static_cast<char32_t>(w));
    return out;
}

std::string toUtf8(const wchar_t* wide)
{
    return wide ? toUtf8(std::wstring(wide)) : std::string();
}

namespace {

// The length of the UTF-8 sequence that a lead byte starts, and the bits it carries; 0 for a
// byte that starts none.
size_t sequenceLength(unsigned char lead, char32_t& bits, char32_t& smallest)
{
    if ((lead & 0xE0) == 0xC0) {
        bits = lead & 0x1F; smallest = 0x80;
        return 2;
    }
    if ((lead & 0xF0) == 0xE0) {
        bits = lead & 0x0F; smallest = 0x800;
        return 3;
    }
    // Leads F5 to F7 pass here too; decodeUtf8 rejects their values, which lie above U+10FFFF.
    if ((lead & 0xF8) == 0xF0) {
        bits = lead & 0x07; smallest = 0x10000;
        return 4;
    }
    return 0;
}

// Each byte that is not part of a valid sequence becomes U+FFFD, or with escapeBytes its own
// U+DC80..U+DCFF.
std::wstring decodeUtf8(const char* data, size_t size, bool escapeBytes)
{
    std::wstring out;
    out.reserve(size);
    const auto* s = reinterpret_cast<const unsigned char*>(data);
    size_t i = 0;
    while (i < size) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            out += static_cast<wchar_t>(b);
            ++i;
            continue;
        }
        char32_t c = 0;
        char32_t min = 0;
        const size_t length = sequenceLength(b, c, min);
        size_t k = 1;
        // If the sequence would run past the end, the loop is skipped and k stays 1, which the
        // check below takes as invalid.
        if (length != 0 && length <= size - i) {
            for (; k < length; ++k) {
                if ((s[i + k] & 0xC0) != 0x80)
                    break;
                // E2 82 AC grows from 0x2 to 0x82 to 0x20AC.
                c = (c << 6) | (s[i + k] & 0x3F);
            }
        }
        // c < min catches overlong forms: C0 80 decodes to 0, below 0x80. ED B2 80 would give
        // U+DC80, so refusing surrogates keeps it from passing for an escaped byte.
        if (length == 0 || k < length || c < min || !validCodePoint(c)) {
            // Only one byte is given up and the next is examined afresh, so a valid character
            // right after a broken lead survives.
            out += static_cast<wchar_t>(escapeBytes ? 0xDC00 + b : kReplacement);
            ++i;
            continue;
        }
        out += static_cast<wchar_t>(c);
        i += length;
    }
    return out;
}

} // namespace

std::wstring fromUtf8(const char* data, size_t size)
{
    return decodeUtf8(data, size, false);
}

std::wstring fromUtf8(const std::string& utf8)
{
    return fromUtf8(utf8.data(), utf8.size());
}

std::wstring fromFileNameBytes(const char* data, size_t size)
{
    return decodeUtf8(data, size, true);
}

std::wstring fromFileNameBytes(const std::string& bytes)
{
    return fromFileNameBytes(bytes.data(), bytes.size());
}

std::string toFileNameBytes(const std::wstring& wide)
{
    std::string out;
    out.reserve(wide.size());
    for (wchar_t w : wide) {
        const auto c = static_cast<char32_t>(w);
        // Tested before appendUtf8, which would turn the escape, itself a surrogate, into U+FFFD.
        // U+DCFF goes back to byte FF.
        if (isEscapedFileNameByte(c))
            out += static_cast<char>(c - 0xDC00);
        else
            appendUtf8(out, c);
    }
    return out;
}

size_t unfinishedUtf8Tail(const char* data, size_t size)
{
    const auto* s = reinterpret_cast<const unsigned char*>(data);
    // A lead byte among the last three whose sequence runs past the end, with only
    // continuation bytes after it, may still be completed.
    for (size_t back = 1; back <= 3 && back <= size; ++back) {
        const unsigned char b = s[size - back];
        if ((b & 0xC0) == 0x80)
            continue;
        char32_t bits = 0;
        char32_t min = 0;
        // The result is how many bytes to hold back until more arrive: a tail of E2 82 is found at
        // back 2, needs 3, and gives 2. A complete E2 82 AC gives 0.
        return sequenceLength(b, bits, min) > back ? back : 0;
    }
    return 0;
}

std::u16string toUtf16(const std::wstring& wide)
{
    std::u16string out;
    out.reserve(wide.size());
    for (wchar_t w : wide) {
        auto c = static_cast<char32_t>(w);
        if (!validCodePoint(c))
            c = kReplacement;
        if (c >= 0x10000) {
            // U+1F600 leaves 0xF600, whose upper part 0x3D gives D83D and lower ten bits 0x200
            // give DE00.
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

std::wstring fromUtf16(const char16_t* units, size_t count)
{
    std::wstring out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        char16_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            // The bound comes first so that a high surrogate in last place reads nothing past the
            // array. Without a matching low surrogate, i does not skip the next unit, which is
            // converted in its own turn.
            if (i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
                char32_t c = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00);
                out += static_cast<wchar_t>(c);
                ++i;
            } else {
                out += static_cast<wchar_t>(kReplacement);
            }
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            out += static_cast<wchar_t>(kReplacement);
        } else {
            out += static_cast<wchar_t>(u);
        }
    }
    return out;
}

std::wstring fromUtf16(const std::u16string& units)
{
    return fromUtf16(units.data(), units.size());
}

} // namespace platform
