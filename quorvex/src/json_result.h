#pragma once
// The JSON texts the engine hands back, and the guard every export runs its work in.
//
// Result documents are wide property trees (every value a string) written in the pretty form:
// four blanks per level, ": " after a key, arrays as trees whose children have the empty key,
// a childless valueless node as "". Escapes: \\ \" \/ \b \f \n \r \t; every other character
// below U+0020 or above U+00FF as \uXXXX (upper-case hex), characters above U+FFFF as a UTF-16
// surrogate pair of two such escapes.
#include <boost/property_tree/ptree.hpp>

#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include "quorvex/quorvex.h"

using json_tree = boost::property_tree::wptree;

// The escaped form of one key or value (without the quotation marks).
std::wstring json_escape(const std::wstring& text);

// The whole document, ending in a line feed. Throws std::invalid_argument for a tree that has
// no JSON form (a node with both a value and children, or a root with a value).
std::wstring write_json_text(const json_tree& tree);

// Numbers as the documents carry them (C locale): a float with 9 significant digits in the
// stream's default notation (0.999f -> "0.999000013", 0 -> "0", -1 -> "-1"), a whole number
// in decimal.
std::wstring json_number(float value);
template <typename T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
std::wstring json_number(T value)
{
    return std::to_wstring(value);
}

// Hands a text to the caller: calloc((length + 1) * sizeof(wchar_t)), zero-terminated, released
// with free(). Null when the memory cannot be had.
wchar_t* allocate_out_text(const std::wstring& text);
// Frees whatever *out holds and stores a fresh copy of text there. False when out is null or
// the memory cannot be had (then *out is null).
bool set_out_text(wchar_t** out, const std::wstring& text);

// The building status text: four lines, each ended by a line feed:
//   {
//   "code": "<status>",
//   "message" : "<message, escaped>"
//   }
std::wstring building_status_json(int code, const std::wstring& message);
// A photo path as the building status message shows it: every backslash turned into a slash.
std::wstring status_path_message(const std::wstring& path);

// What an exception means for a caller: the status (870 for memory, else fallback) and a message.
struct caught_failure {
    quorvex_error_code code;
    std::wstring message;
};
// Call inside a catch block (or with any exception_ptr).
caught_failure describe_exception(std::exception_ptr error, quorvex_error_code fallback);

// Runs an export's body and lets no exception out. body returns quorvex_error_code. When it
// throws, the failure is logged at ERROR as "<name>: <what>", any text already stored in
// *status_json is freed and replaced by building_status_json(code, message) (when status_json
// is not null), and the failure status is returned: QUORVEX_MEMORY_ERROR for exhausted memory,
// else fallback.
quorvex_error_code guarded_export_impl(const char* name, quorvex_error_code fallback,
    wchar_t** status_json, std::exception_ptr error);

template <typename Body>
quorvex_error_code guarded_export(const char* name, quorvex_error_code fallback,
    wchar_t** status_json, Body&& body) noexcept
{
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        try {
            return guarded_export_impl(name, fallback, status_json, std::current_exception());
        } catch (...) {
            return fallback;
        }
    }
}
