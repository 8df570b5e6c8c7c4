#pragma once
// Line-oriented reader of the engine's ini files (configuration and language files).
//
// The file is read as bytes and decoded as UTF-8 here (malformed bytes become U+FFFD), so the
// result does not depend on the process locale; a UTF-8 byte-order mark at the start is skipped.
// Lines are read in pieces of at most 199 characters; a section name and the name that a
// continuation line extends are kept to 49 characters.
#include <cstdio>
#include <map>
#include <string>

// Called once per value; returns nonzero to accept it, 0 to mark its line as bad.
using ini_handler = int (*)(void* user, const wchar_t* section, const wchar_t* name,
    const wchar_t* value);

// Parses an open stream to its end. Returns 0, or the number (from 1) of the first line that
// was not understood; values of all good lines are still handed over.
int ini_read_stream(FILE* file, ini_handler handler, void* user);
// As ini_read_stream, then closes the file. -1 when file is null.
int ini_read_file(FILE* file, ini_handler handler, void* user);

struct ini_reader_s {
    // Parses the whole file (opened by the caller for binary reading) and closes it.
    explicit ini_reader_s(FILE* file);

    // 0, the first bad line's number, or -1 when no file was given.
    int parse_error() const { return parse_result_; }

    // The stored value of section.name (ASCII case ignored), or def when it was never stored.
    std::wstring get_text(const std::wstring& section, const std::wstring& name,
        const std::wstring& def) const;
    // The stored value read as a decimal number (leading white space skipped, trailing text
    // ignored); def when it is missing or does not begin with a number.
    double get_number(const std::wstring& section, const std::wstring& name, double def) const;

    static std::wstring make_key(const std::wstring& section, const std::wstring& name);
    static int store_value(void* user, const wchar_t* section, const wchar_t* name,
        const wchar_t* value);

    const std::map<std::wstring, std::wstring>& values() const { return values_; }

private:
    int parse_result_ = -1;
    std::map<std::wstring, std::wstring> values_;
};

// Reads a decimal floating-point number at the start of text, in the C locale: optional white
// space, sign, digits with an optional point, optional exponent. Returns false when the text
// does not begin with one. Hex, "inf" and "nan" are not numbers here.
bool ini_parse_number(const std::wstring& text, double& value);
