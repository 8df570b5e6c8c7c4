/*
 * Turns a byte stream into ini values: bytes are decoded to characters, cut into pieces of limited
 * length, and each piece is taken as a comment, a continuation, a section header or a name with
 * its value. The section and the previous name carry over from piece to piece, so the meaning of a
 * line depends on those before it. Values leave through a callback; the reader type plugs in its
 * own, which gathers them in a map under lower-cased keys. Numbers are parsed from the stored text
 * only when asked for.
 */
#include "ini_reader.h"

#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace {

constexpr size_t kLineChars = 199; // a 200-character line buffer, terminator included
constexpr size_t kNameChars = 49;  // 50-character buffers for section and previous name

bool is_space(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}

// Decodes UTF-8 from a byte stream one character at a time. Every byte that does not start a
// well-formed sequence becomes U+FFFD; a byte that breaks a sequence is read again on its own.
class utf8_source {
public:
    explicit utf8_source(FILE* file) : file_(file) {}

    // Next character, or -1 at the end of the stream.
    long next()
    {
        int b0 = std::getc(file_);
        if (b0 == EOF)
            return -1;
        if (b0 < 0x80)
            return b0;
        int extra;
        long cp;
        long min;
        // 0xC0 and 0xC1 could only begin overlong forms, and lead bytes above 0xF4 only values
        // beyond U+10FFFF, so neither is accepted as a start.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            extra = 1; cp = b0 & 0x1F; min = 0x80;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            extra = 2; cp = b0 & 0x0F; min = 0x800;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            extra = 3; cp = b0 & 0x07; min = 0x10000;
        } else {
            return kReplacement;
        }
        for (int i = 0; i < extra; ++i) {
            int b = std::getc(file_);
            if (b == EOF)
                return kReplacement;
            if ((b & 0xC0) != 0x80) {
                // The breaking byte may be the line feed that ends the line, so it must not be
                // swallowed with the bad sequence.
                std::ungetc(b, file_);
                return kReplacement;
            }
            // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
            cp = (cp << 6) | (b & 0x3F);
        }
        // Refuses overlong forms (E0 80 80 gives 0, below 0x800), values past the Unicode range
        // and surrogates.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return kReplacement;
        return cp;
    }

private:
    static constexpr long kReplacement = 0xFFFD;
    FILE* file_;
};

// Reads like fgetws into a 200-character buffer: up to 199 characters, stopping after a line
// feed. False at the end of the stream with nothing read.
bool read_piece(utf8_source& source, std::wstring& piece)
{
    piece.clear();
    // The limit counts decoded characters, not bytes. The rest of a longer line comes back as the
    // next piece, which the parser numbers and parses as a line of its own.
    while (piece.size() < kLineChars) {
        long c = source.next();
        if (c < 0)
            break;
        piece.push_back(static_cast<wchar_t>(c));
        if (c == L'\n')
            break;
    }
    return !piece.empty();
}

// Position of the first c in text[from, to), or of a ";" that directly follows white space
// (an inline comment), or to when there is neither.
size_t find_char_or_comment(const std::wstring& text, size_t from, size_t to, wchar_t c)
{
    // Starts false, so a ";" at from itself is no comment: "a = ;x" has the value ";x", while "a =
    // b ;x" has "b" and "a = b;x" keeps "b;x".
    bool was_space = false;
    size_t i = from;
    for (; i < to; ++i) {
        wchar_t ch = text[i];
        if (ch == c || (was_space && ch == L';'))
            break;
        was_space = is_space(ch);
    }
    return i;
}

size_t trim_end(const std::wstring& text, size_t from, size_t to)
{
    while (to > from && is_space(text[to - 1]))
        --to;
    return to;
}

size_t skip_space(const std::wstring& text, size_t from, size_t to)
{
    while (from < to && is_space(text[from]))
        ++from;
    return from;
}

locale_t c_locale()
{
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return loc;
}

} // namespace

int ini_read_stream(FILE* file, ini_handler handler, void* user)
{
    utf8_source source(file);
    std::wstring piece;
    std::wstring section;
    std::wstring prev_name;
    int lineno = 0;
    int error = 0;
    auto mark_bad = [&] {
        if (error == 0)
            error = lineno;
    };

    while (read_piece(source, piece)) {
        ++lineno;
        // The parse works on C strings: a NUL ends the line's text.
        size_t nul = piece.find(L'\0');
        if (nul != std::wstring::npos)
            piece.resize(nul);

        size_t begin = 0;
        // Moving begin past the mark also keeps it from counting as indentation in the
        // continuation test below.
        if (lineno == 1 && !piece.empty() && piece[0] == 0xFEFF)
            begin = 1;
        size_t end = trim_end(piece, begin, piece.size());
        size_t start = skip_space(piece, begin, end);
        if (start == end)
            continue; // empty or blank line

        wchar_t first = piece[start];
        if (first == L';' || first == L'#')
            continue;

        // Any indented text after a name continues it, even if it looks like "a = b" or "[a]", and
        // inline comments stay in it. Blank and comment lines were skipped above without clearing
        // prev_name, so they do not end a continuation.
        if (!prev_name.empty() && start > begin) {
            std::wstring text = piece.substr(start, end - start);
            if (!handler(user, section.c_str(), prev_name.c_str(), text.c_str()))
                mark_bad();
            continue;
        }

        if (first == L'[') {
            size_t close = find_char_or_comment(piece, start + 1, end, L']');
            if (close < end && piece[close] == L']') {
                section = piece.substr(start + 1, close - start - 1);
                if (section.size() > kNameChars)
                    section.resize(kNameChars);
                // Without this, an indented first entry of the new section would be taken as a
                // continuation of the old section's last name.
                prev_name.clear();
            } else {
                mark_bad();
            }
            continue;
        }

        // "=" wins over an earlier ":", so "a:b=c" gives the name "a:b". The ":" is tried only
        // when no "=" comes before an inline comment.
        size_t sep = find_char_or_comment(piece, start, end, L'=');
        if (sep >= end || piece[sep] != L'=')
            sep = find_char_or_comment(piece, start, end, L':');
        if (sep >= end || (piece[sep] != L'=' && piece[sep] != L':')) {
            mark_bad();
            continue;
        }
        std::wstring name = piece.substr(start, trim_end(piece, start, sep) - start);
        size_t value_begin = skip_space(piece, sep + 1, end);
        // The text was cut at its first NUL, so this search can stop only at an inline comment or
        // at end.
        size_t value_end = find_char_or_comment(piece, value_begin, end, L'\0');
        value_end = trim_end(piece, value_begin, value_end);
        std::wstring value = piece.substr(value_begin, value_end - value_begin);

        // The handler gets the full name here; only continuation lines see the shortened one.
        prev_name = name.substr(0, kNameChars);
        if (!handler(user, section.c_str(), name.c_str(), value.c_str()))
            mark_bad();
    }
    // A read error ends the parse early; report it rather than hand back a partial file as good.
    if (std::ferror(file) && error == 0)
        error = lineno + 1;
    return error;
}

int ini_read_file(FILE* file, ini_handler handler, void* user)
{
    if (!file)
        return -1;
    int result = ini_read_stream(file, handler, user);
    std::fclose(file);
    return result;
}

ini_reader_s::ini_reader_s(FILE* file)
{
    parse_result_ = ini_read_file(file, &ini_reader_s::store_value, this);
}

std::wstring ini_reader_s::make_key(const std::wstring& section, const std::wstring& name)
{
    // The joined key does not record where the section ends: section "a.b" with name "c" and
    // section "a" with name "b.c" share one entry.
    std::wstring key = section + L"." + name;
    for (wchar_t& c : key) {
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return key;
}

int ini_reader_s::store_value(void* user, const wchar_t* section, const wchar_t* name,
    const wchar_t* value)
{
    auto* reader = static_cast<ini_reader_s*>(user);
    std::wstring& slot = reader->values_[make_key(section, name)];
    // Continuations and repeated names are joined by line feeds: "x" then "y" gives "x\ny". An
    // empty slot, new or stored empty, is simply replaced, so no leading line feed appears.
    if (!slot.empty()) {
        slot += L"\n";
        slot += value;
    } else {
        slot = value;
    }
    return 1;
}

std::wstring ini_reader_s::get_text(const std::wstring& section, const std::wstring& name,
    const std::wstring& def) const
{
    auto it = values_.find(make_key(section, name));
    // A name stored with an empty value returns that empty text, not def.
    return it == values_.end() ? def : it->second;
}

double ini_reader_s::get_number(const std::wstring& section, const std::wstring& name,
    double def) const
{
    double value = 0;
    return ini_parse_number(get_text(section, name, L""), value) ? value : def;
}

bool ini_parse_number(const std::wstring& text, double& value)
{
    size_t i = skip_space(text, 0, text.size());
    // Only characters that fit the grammar are copied, so strtod never sees hex or "inf": "0x10"
    // is read as 0.
    std::string ascii;
    auto digit = [&](size_t at) { return at < text.size() && text[at] >= L'0' && text[at] <= L'9'; };
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-'))
        ascii.push_back(static_cast<char>(text[i++]));
    bool any_digit = false;
    while (digit(i)) {
        ascii.push_back(static_cast<char>(text[i++]));
        any_digit = true;
    }
    if (i < text.size() && text[i] == L'.') {
        ascii.push_back('.');
        ++i;
        while (digit(i)) {
            ascii.push_back(static_cast<char>(text[i++]));
            any_digit = true;
        }
    }
    // ".5" and "5." pass; "." and "-" alone do not, and value is then left untouched.
    if (!any_digit)
        return false;
    if (i < text.size() && (text[i] == L'e' || text[i] == L'E')) {
        // The exponent is scanned on its own index and added only when it has a digit: "3e+2"
        // gives 300, "2em" gives 2.
        size_t j = i + 1;
        std::string exponent = "e";
        if (j < text.size() && (text[j] == L'+' || text[j] == L'-'))
            exponent.push_back(static_cast<char>(text[j++]));
        if (digit(j)) {
            while (digit(j))
                exponent.push_back(static_cast<char>(text[j++]));
            ascii += exponent;
        }
    }
    locale_t loc = c_locale();
    // Under a locale with a decimal comma plain strtod would stop at the point and read "1.5" as
    // 1; it serves only when no C locale could be made. An overflowing number such as "1e999"
    // becomes infinity and still counts as read.
    value = loc ? strtod_l(ascii.c_str(), nullptr, loc) : std::strtod(ascii.c_str(), nullptr);
    return true;
}
