/*
 * Formats, converts, splits, joins, trims, replaces and matches narrow and wide text, keeping no
 * state of its own between calls. The printf-style functions funnel into one narrow and one wide
 * formatter, which try a stack buffer first and turn to the heap when the text is longer.
 * Templates in the unnamed namespace hold the split, join, trim and replace logic once for both
 * character widths, and the public functions are thin wrappers over them. Converters replace
 * whatever the target held, while the append functions keep it. The ANSI converters and the wide
 * formatter also depend on the C locale of the process.
 */
#include "basic/strings.h"

#include "platform/text.h"

#include <cstdio>
#include <cstring>
#include <cerrno>
#include <climits>
#include <cwchar>
#include <memory>
#include <new>

namespace {

// Counts characters, not bytes, so the wide stack buffer takes this many times sizeof(wchar_t).
constexpr size_t kStackChars = 2048;
// Wide formatting cannot measure its output, so it grows a heap buffer up to this many
// characters before giving up.
constexpr size_t kMaxWideChars = size_t(1) << 26;

// Formats into a growing heap buffer; false when the format fails at every size.
bool formatWideHeap(std::wstring& out, const wchar_t* format, va_list args)
{
    // Capacity starts at 8192 and grows fourfold: 8192, 32768 and so on. The last size tried is
    // 2^25, because the next step, 2^27, is past kMaxWideChars.
    for (size_t cap = kStackChars * 4; cap <= kMaxWideChars; cap *= 4) {
        std::unique_ptr<wchar_t[]> buf(new (std::nothrow) wchar_t[cap]);
        // Running out of memory is thrown rather than returned as false; basSprintfW relies on
        // this and catches it.
        if (!buf)
            throw std::bad_alloc();
        // Formatting consumes a va_list, so every attempt works on a fresh copy and args still
        // stands at the first argument for the next size.
        va_list copy;
        va_copy(copy, args);
        // The call does not reset errno on success or on a short buffer, so a value left by
        // earlier code would be mistaken for an encoding error below.
        errno = 0;
        int n = std::vswprintf(buf.get(), cap, format, copy);
        va_end(copy);
        if (n >= 0) {
            // The explicit length leaves out the terminator and keeps a null character that a
            // conversion such as %c may have written.
            out.assign(buf.get(), static_cast<size_t>(n));
            return true;
        }
        if (errno != 0)
            return false; // an encoding error, not a short buffer
    }
    return false;
}

// Formats a wide text; false when the format cannot be expanded.
bool formatWide(std::wstring& out, const wchar_t* format, va_list args)
{
    wchar_t stack[kStackChars];
    va_list copy;
    // args itself stays unread, because formatWideHeap has to start again from the first argument
    // if this buffer is too short.
    va_copy(copy, args);
    errno = 0;
    int n = std::vswprintf(stack, kStackChars, format, copy);
    va_end(copy);
    if (n >= 0) {
        out.assign(stack, static_cast<size_t>(n));
        return true;
    }
    // glibc reports a short buffer as -1 without errno; any errno means the text cannot be made.
    if (errno != 0)
        return false;
    return formatWideHeap(out, format, args);
}

// Maps one hex digit of either case to 0..15: 'f' is 102 - 87 = 15, 'F' is 70 - 55 = 15, '7' is 55
// - 48 = 7. The character is not checked, so other input gives a number outside that range, and
// callers mask the byte they build from it.
int hexValue(int c)
{
    if (c > '9' && c > 'F')
        return c - 87;
    if (c > '9')
        return c - 55;
    return c - 48;
}

// Expects 0..15 and gives uppercase letters; appendHexByte masks each half before calling.
char hexDigit(unsigned nibble)
{
    return static_cast<char>(nibble >= 10 ? 'A' + nibble - 10 : '0' + nibble);
}

// Writes the high half first, so 0x3C becomes "3C". Bits above the low eight are ignored.
void appendHexByte(std::string& out, unsigned byte)
{
    out += hexDigit((byte >> 4) & 0xF);
    out += hexDigit(byte & 0xF);
}

// Cuts source at each sep. With unescape, a backslash before sep makes it ordinary text: "a\;b;c"
// cut at ';' gives "a;b" and "c". Without unescape the same text gives "a\", "b" and "c". There is
// always one more item than there are cuts, so an empty source yields one empty item.
template <class S>
void splitImpl(const S& source, typename S::value_type sep, std::vector<S>& target, bool unescape)
{
    using C = typename S::value_type;
    target.clear();
    S item;
    bool pending = false;
    for (C c : source) {
        // The previous character was a backslash. It vanishes only in front of sep; before
        // anything else, a second backslash included, both characters are kept.
        if (pending) {
            if (c != sep)
                item += C('\\');
            item += c;
            pending = false;
        } else if (c == C('\\')) {
            if (unescape)
                pending = true;
            else
                item += c;
        } else if (c == sep) {
            target.push_back(item);
            item.clear();
        } else {
            item += c;
        }
    }
    // A backslash at the very end has nothing to escape and is kept as text.
    if (pending)
        item += C('\\');
    target.push_back(item);
}

// Writes items with sep between them, and with escape puts a backslash before each sep inside an
// item: "a;b" and "c" become "a\;b;c". Backslashes already in an item are copied unchanged. An
// empty list and a list with one empty item both give an empty target.
template <class S>
void joinImpl(const std::vector<S>& items, typename S::value_type sep, S& target, bool escape)
{
    using C = typename S::value_type;
    target.clear();
    for (size_t i = 0; i < items.size(); ++i) {
        if (i)
            target += sep;
        if (!escape) {
            target += items[i];
            continue;
        }
        for (C c : items[i]) {
            if (c == sep)
                target += C('\\');
            target += c;
        }
    }
}

template <class S>
S trimImpl(const S& source)
{
    using C = typename S::value_type;
    // The zero ends the set, because find_first_not_of reads it as a C string; it is not itself a
    // trimmed character. A carriage return is not in the set and stays.
    const C ws[] = {C(' '), C('\n'), C('\t'), C(0)};
    auto first = source.find_first_not_of(ws);
    // Text made only of these characters ends here; passing npos to substr would throw.
    if (first == S::npos)
        return S();
    auto last = source.find_last_not_of(ws);
    return source.substr(first, last - first + 1);
}

template <class S, class C>
void replaceAllImpl(S& text, const C* searched, const C* replacement)
{
    // An empty search text would be found at every position and the loop would not end.
    if (!searched || !*searched)
        return;
    // Both texts are copied before the first change, so the pointers may lead into text itself. A
    // null replacement deletes the matches.
    S what(searched);
    S with(replacement ? replacement : S().c_str());
    size_t pos = 0;
    while ((pos = text.find(what, pos)) != S::npos) {
        text.replace(pos, what.size(), with);
        // Going on behind the inserted text keeps it from being searched again: replacing "a" by
        // "aa" in "aba" gives "aabaa" and stops.
        pos += with.size();
    }
}

// Glob match over '?' and '*'. Iterative with one backtrack point, so hostile patterns with
// many stars stay linear per star instead of exponential.
bool globMatch(const std::wstring& text, const std::wstring& pattern)
{
    size_t t = 0, p = 0;
    size_t starP = std::wstring::npos, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == L'*') {
            // A run of stars means the same as one. If nothing follows it, the rest of the text
            // matches whatever it is.
            while (p < pattern.size() && pattern[p] == L'*')
                ++p;
            if (p == pattern.size())
                return true;
            // Remembers where the pattern goes on after the star and where the star's share of
            // text ends, at first taking nothing. Older stars can be forgotten, since the part
            // between them already matched as early as possible and left the most text.
            starP = p;
            starT = t;
        } else if (p < pattern.size() && (pattern[p] == L'?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (starP != std::wstring::npos) {
            // On a mismatch the last star swallows one more character and the pattern restarts
            // behind it. With "a*bd" on "abcbd", 'd' fails against 'c', so the star grows to "b",
            // then to "bc", after which "bd" fits.
            p = starP;
            t = ++starT;
        } else {
            return false;
        }
    }
    // Once the text is used up, only stars may remain, as they can match nothing.
    while (p < pattern.size() && pattern[p] == L'*')
        ++p;
    return p == pattern.size();
}

} // namespace

// Appends the formatted text, or leaves target as it was when format is null or formatting fails.
// Output is built in a separate buffer, so an argument may point into target.
std::string& basAppendFormatV(std::string& target, const char* format, va_list args)
{
    if (!format)
        return target;
    char stack[kStackChars];
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(stack, sizeof stack, format, copy);
    va_end(copy);
    if (n < 0)
        return target;
    // The measured length excludes the terminator, so 2047 characters fit the stack buffer and
    // 2048 do not.
    if (static_cast<size_t>(n) < sizeof stack) {
        target.append(stack, static_cast<size_t>(n));
        return target;
    }
    std::unique_ptr<char[]> heap(new (std::nothrow) char[static_cast<size_t>(n) + 1]);
    if (!heap)
        throw std::bad_alloc();
    // The measuring pass used up the first copy, so the second pass needs another.
    va_copy(copy, args);
    int m = std::vsnprintf(heap.get(), static_cast<size_t>(n) + 1, format, copy);
    va_end(copy);
    if (m >= 0)
        target.append(heap.get(), static_cast<size_t>(std::min(m, n)));
    return target;
}

std::string& basAppendFormat(std::string& target, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    basAppendFormatV(target, format, args);
    va_end(args);
    return target;
}

std::string& basFormat(std::string& target, const char* format, ...)
{
    // Clearing comes before formatting, so no argument may point into target. A null or failing
    // format leaves it empty.
    target.clear();
    va_list args;
    va_start(args, format);
    basAppendFormatV(target, format, args);
    va_end(args);
    return target;
}

std::wstring& basAppendFormatVW(std::wstring& target, const wchar_t* format, va_list args)
{
    if (!format)
        return target;
    // Formats into a separate text first, so a failure leaves target untouched.
    std::wstring text;
    if (formatWide(text, format, args))
        target += text;
    return target;
}

std::wstring& basAppendFormatW(std::wstring& target, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    basAppendFormatVW(target, format, args);
    va_end(args);
    return target;
}

std::wstring& basFormatW(std::wstring& target, const wchar_t* format, ...)
{
    target.clear();
    va_list args;
    va_start(args, format);
    basAppendFormatVW(target, format, args);
    va_end(args);
    return target;
}

// Returns the length in characters, or -1 with target empty when format is null, cannot be
// expanded or runs out of memory.
int basSprintfW(std::wstring& target, const wchar_t* format, ...)
{
    target.clear();
    if (!format)
        return -1;
    va_list args;
    va_start(args, format);
    std::wstring text;
    bool ok = false;
    // Turns a failed buffer allocation into the -1 result, and lets va_end run on that path too.
    try {
        ok = formatWide(text, format, args);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    va_end(args);
    if (!ok)
        return -1;
    target.swap(text);
    return static_cast<int>(target.size());
}

// Accepts full code points as well as surrogate pairs, since a wide character may hold either. A
// low surrogate with no high one before it is passed on as an ordinary value.
void basWideToUtf8(std::string& target, const std::wstring& source)
{
    target.clear();
    target.reserve(source.size());
    const size_t n = source.size();
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = static_cast<uint32_t>(source[i]);
        if (c >= 0xD800 && c <= 0xDBFF) {
            // A high surrogate pairs only with a following low surrogate; alone it is written as
            // if 0xDC00 followed and the next character is kept.
            uint32_t low = 0xDC00;
            if (i + 1 < n) {
                uint32_t next = static_cast<uint32_t>(source[i + 1]);
                if (next >= 0xDC00 && next <= 0xDFFF) {
                    low = next;
                    ++i;
                }
            }
            // Joins the two ten-bit halves: 0xD83D and 0xDE00 give 0xF400 + 0x200 + 0x10000 =
            // 0x1F600.
            platform::appendUtf8Unchecked(target, ((c - 0xD800) << 10) + (low - 0xDC00) + 0x10000);
        } else if (c > 0x10FFFF) {
            platform::appendUtf8Unchecked(target, 0xFFFD);
        } else {
            platform::appendUtf8Unchecked(target, c);
        }
    }
}

std::string basWideToUtf8(const std::wstring& source)
{
    std::string out;
    basWideToUtf8(out, source);
    return out;
}

void basUtf8ToWide(std::wstring& target, const std::string& source)
{
    target.clear();
    target.reserve(source.size());
    const auto* s = reinterpret_cast<const unsigned char*>(source.data());
    const size_t n = source.size();
    size_t i = 0;
    while (i < n) {
        unsigned lead = s[i];
        // The lead byte alone decides the length, and the bytes after it are masked to six bits
        // without a check. E2 82 AC takes the three-byte case and gives 0x2000 | 0x80 | 0x2C =
        // 0x20AC.
        size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (len > n - i) {
            // A sequence cut by the end of the text: never read past it.
            target += static_cast<wchar_t>(0xFFFD);
            break;
        }
        uint32_t c;
        switch (len) {
        case 1:
            c = lead;
            break;
        case 2:
            c = ((lead & 0x1F) << 6) | (s[i + 1] & 0x3F);
            break;
        case 3:
            c = ((lead & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
            break;
        default: {
            uint32_t v = ((lead & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) |
                         (s[i + 3] & 0x3F);
            // Forces the value into 0x10000..0x10FFFF whatever the bytes were. F0 9F 98 80 gives
            // 0x1F600 and is not changed by it.
            c = ((v - 0x10000) & 0xFFFFF) + 0x10000;
            break;
        }
        }
        target += static_cast<wchar_t>(c);
        i += len;
    }
}

std::wstring basUtf8ToWide(const std::string& source)
{
    std::wstring out;
    basUtf8ToWide(out, source);
    return out;
}

// Takes 16-bit units whose bytes are swapped, so 0x4100 is read as 0x0041, "A". Each unit is
// written by itself, without joining surrogates.
std::string basWideBigEndianToUtf8(const std::wstring& source)
{
    std::string out;
    out.reserve(source.size());
    for (wchar_t w : source) {
        uint32_t v = static_cast<uint32_t>(w) & 0xFFFF;
        platform::appendUtf8Unchecked(out, ((v & 0xFF) << 8) | (v >> 8));
    }
    return out;
}

void basAnsiToWide(const char* source, std::wstring& target)
{
    if (!source || !*source) {
        target.clear();
        return;
    }
    std::wstring out;
    size_t len = std::strlen(source);
    out.reserve(len);
    std::mbstate_t state{};
    size_t i = 0;
    while (i < len) {
        wchar_t wc = 0;
        size_t r = std::mbrtowc(&wc, source + i, len - i, &state);
        // A result of 0 would leave i in place and repeat forever, so it shares the error path.
        // The state is reset because it is not usable after a failed decode.
        if (r == static_cast<size_t>(-1) || r == static_cast<size_t>(-2) || r == 0) {
            // A byte the locale cannot decode stands for itself as U+FFFD; go on with the next.
            out += static_cast<wchar_t>(0xFFFD);
            state = std::mbstate_t{};
            ++i;
            continue;
        }
        out += wc;
        i += r;
    }
    target.swap(out);
}

void basWideToAnsi(const wchar_t* source, std::string& target)
{
    if (!source || !*source) {
        target.clear();
        return;
    }
    std::string out;
    std::mbstate_t state{};
    char buf[MB_LEN_MAX];
    for (const wchar_t* p = source; *p; ++p) {
        size_t r = std::wcrtomb(buf, *p, &state);
        // One '?' stands for a character the locale cannot express, and a fresh state lets the
        // next one be encoded normally.
        if (r == static_cast<size_t>(-1)) {
            out += '?';
            state = std::mbstate_t{};
            continue;
        }
        out.append(buf, r);
    }
    target.swap(out);
}

// Turns each character outside ASCII into one '?' and reports through replaced, which may be null,
// whether that happened.
std::string basWideToAscii(const std::wstring& source, bool* replaced)
{
    std::string out;
    out.reserve(source.size());
    bool any = false;
    for (size_t i = 0; i < source.size(); ++i) {
        uint32_t c = static_cast<uint32_t>(source[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += '?';
            any = true;
            // A surrogate pair is one character.
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < source.size() &&
                static_cast<uint32_t>(source[i + 1]) >= 0xDC00 && static_cast<uint32_t>(source[i + 1]) <= 0xDFFF)
                ++i;
        }
    }
    if (replaced)
        *replaced = any;
    return out;
}

void basBytesToHex(const void* data, size_t size, std::string& target)
{
    target.clear();
    target.reserve(size * 2);
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i)
        appendHexByte(target, p[i]);
}

void basBytesToHex(const std::string& source, std::string& target)
{
    basBytesToHex(source.data(), source.size(), target);
}

// Reads two digits per byte, so "3C" gives 0x3C, and drops an odd digit at the end. Digits are not
// checked. Source and target must be different strings, as target is cleared first.
void basHexToBytes(const std::string& source, std::string& target)
{
    target.clear();
    target.reserve(source.size() / 2);
    for (size_t i = 0; i + 1 < source.size(); i += 2) {
        int v = hexValue(static_cast<unsigned char>(source[i])) * 16 + hexValue(static_cast<unsigned char>(source[i + 1]));
        target += static_cast<char>(v & 0xFF);
    }
}

// Writes each UTF-16 unit low byte first, so "A" becomes "4100"; basWideToHexBE gives "0041".
void basWideToHexLE(const std::wstring& source, std::string& target)
{
    target.clear();
    for (char16_t u : platform::toUtf16(source)) {
        appendHexByte(target, u & 0xFF);
        appendHexByte(target, u >> 8);
    }
}

void basWideToHexBE(const std::wstring& source, std::string& target)
{
    target.clear();
    for (char16_t u : platform::toUtf16(source)) {
        appendHexByte(target, u >> 8);
        appendHexByte(target, u & 0xFF);
    }
}

// Reads four digits per UTF-16 unit and ignores a shorter rest. "4100" yields bytes 0x41 and 0x00,
// which make 0x0041 in little-endian order and 0x4100 in big-endian order.
static void hexToWide(const std::string& source, std::wstring& target, bool littleEndian)
{
    // All units are collected before conversion, so both halves of a surrogate pair reach
    // fromUtf16 together.
    std::u16string units;
    units.reserve(source.size() / 4);
    for (size_t i = 0; i + 3 < source.size(); i += 4) {
        int d[4];
        for (int k = 0; k < 4; ++k)
            d[k] = hexValue(static_cast<unsigned char>(source[i + k]));
        unsigned first = static_cast<unsigned>(d[0] * 16 + d[1]) & 0xFF;
        unsigned second = static_cast<unsigned>(d[2] * 16 + d[3]) & 0xFF;
        units += static_cast<char16_t>(littleEndian ? (second << 8) | first : (first << 8) | second);
    }
    target = platform::fromUtf16(units);
}

void basHexToWideLE(const std::string& source, std::wstring& target) { hexToWide(source, target, true); }
void basHexToWideBE(const std::string& source, std::wstring& target) { hexToWide(source, target, false); }

void basXmlEscape(const std::string& source, std::string& target)
{
    target.clear();
    target.reserve(source.size() + source.size() / 8);
    for (char ch : source) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': target += "&quot;"; break;
        case '&': target += "&amp;"; break;
        case '\'': target += "&apos;"; break;
        case '<': target += "&lt;"; break;
        case '>': target += "&gt;"; break;
        default:
            // Control characters other than tab, line feed and carriage return become numeric
            // references, 0x1F as "&#x1F;". Bytes from 0x80 up pass unchanged, which keeps UTF-8
            // sequences whole.
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                basAppendFormat(target, "&#x%X;", c);
            else
                target += ch;
        }
    }
}

void basSplit(const std::string& source, char separator, std::vector<std::string>& target, bool unescape)
{
    splitImpl(source, separator, target, unescape);
}

void basSplitW(const std::wstring& source, wchar_t separator, std::vector<std::wstring>& target, bool unescape)
{
    splitImpl(source, separator, target, unescape);
}

std::vector<std::wstring> basSplitW(const std::wstring& source, wchar_t separator, bool skipEmpty, bool unescape)
{
    std::vector<std::wstring> out;
    splitImpl(source, separator, out, unescape);
    // Empty items are dropped after splitting, so a source with nothing but separators gives an
    // empty list.
    if (skipEmpty) {
        std::vector<std::wstring> kept;
        for (auto& s : out)
            if (!s.empty())
                kept.push_back(std::move(s));
        out.swap(kept);
    }
    return out;
}

void basJoin(const std::vector<std::string>& items, char separator, std::string& target, bool escape)
{
    joinImpl(items, separator, target, escape);
}

void basJoinW(const std::vector<std::wstring>& items, wchar_t separator, std::wstring& target, bool escape)
{
    joinImpl(items, separator, target, escape);
}

std::wstring basJoinW(const std::vector<std::wstring>& items, wchar_t separator, bool escape)
{
    std::wstring out;
    joinImpl(items, separator, out, escape);
    return out;
}

std::string basTrim(const std::string& source) { return trimImpl(source); }
std::wstring basTrimW(const std::wstring& source) { return trimImpl(source); }

void basReplaceAll(std::string& text, const char* searched, const char* replacement)
{
    replaceAllImpl(text, searched, replacement);
}

void basReplaceAllW(std::wstring& text, const wchar_t* searched, const wchar_t* replacement)
{
    replaceAllImpl(text, searched, replacement);
}

bool basWildcardMatch(const std::wstring& text, const std::wstring& pattern, unsigned flags)
{
    std::wstring t = text, p = pattern;
    // Folds A to Z only, on copies, so the result does not depend on the locale.
    if (flags & BAS_WILDCARD_IGNORE_CASE) {
        for (auto* s : {&t, &p})
            for (auto& c : *s)
                if (c >= L'A' && c <= L'Z')
                    c = c - L'A' + L'a';
    }
    // Characters outside ASCII become '?' on both sides. In the pattern that '?' then matches any
    // one character.
    if (flags & BAS_WILDCARD_ASCII) {
        for (auto* s : {&t, &p}) {
            std::string a = basWideToAscii(*s);
            s->assign(a.begin(), a.end());
        }
    }
    // Empty text is settled before globMatch and matches only an empty pattern or exactly one
    // star.
    if (t.empty())
        return p.empty() || p == L"*";
    if (p.empty())
        return false;
    return globMatch(t, p);
}

// Checks the shape of UTF-8, a lead byte followed by the right number of continuation bytes, but
// not the code point it encodes. Control characters other than tab, line feed and carriage return
// fail; empty text passes.
bool basIsValidUtf8Text(const std::string& text)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        unsigned c = s[i];
        if (c < 0x80) {
            if (c < 0x20 && c != 9 && c != 10 && c != 13)
                return false;
            ++i;
            continue;
        }
        size_t more;
        if ((c & 0xE0) == 0xC0)
            more = 1;
        else if ((c & 0xF0) == 0xE0)
            more = 2;
        else if ((c & 0xF8) == 0xF0)
            more = 3;
        else
            return false;
        // Stops a sequence cut by the end of the text before its missing bytes are read. As i is
        // below n, the subtraction cannot wrap.
        if (more > n - i - 1)
            return false;
        for (size_t k = 1; k <= more; ++k)
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
        i += more + 1;
    }
    return true;
}

// The largest value is shown as "<invalid>" instead of 4294967295.
void basUIntToText(uint32_t value, std::string& target)
{
    if (value == 0xFFFFFFFFu)
        target = "<invalid>";
    else
        basFormat(target, "%u", value);
}
