/*
 * Turns property trees into JSON text, hands texts to callers as C memory, and turns exceptions
 * into a status code with a message. write_json_text checks a whole tree before writeNode walks it
 * recursively, and every key and value passes through json_escape. On the failure path,
 * guarded_export_impl has describe_exception sort the exception, logs the result, then has
 * building_status_json build the text that set_out_text stores. No state is shared between calls
 * here.
 */
#include "json_result.h"

#include <cstdlib>
#include <cwchar>
#include <locale>
#include <new>
#include <opencv2/core.hpp>
#include <sstream>
#include <stdexcept>

#include "engine_log.h"
#include "platform/text.h"

namespace {

void appendUnitEscape(std::wstring& out, unsigned unit)
{
    static const wchar_t hex[] = L"0123456789ABCDEF";
    out += L"\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += hex[(unit >> shift) & 0xF];
}

// A childless node passes too (0 == 0), so writeNode deals with leaves before asking.
bool isArray(const json_tree& node)
{
    return node.count(std::wstring()) == node.size();
}

bool representable(const json_tree& node, int depth)
{
    // The root is always written in braces, so a value on it would be lost without notice.
    if (depth == 0 && !node.data().empty())
        return false;
    if (!node.data().empty() && !node.empty())
        return false;
    for (const auto& child : node) {
        if (!representable(child.second, depth + 1))
            return false;
    }
    return true;
}

void writeNode(std::wstring& out, const json_tree& node, int indent)
{
    // The root is exempt: an empty tree becomes an empty object, not "".
    if (indent > 0 && node.empty()) {
        out += L'"';
        out += json_escape(node.data());
        out += L'"';
        return;
    }
    const bool array = indent > 0 && isArray(node);
    out += array ? L'[' : L'{';
    out += L'\n';
    for (auto it = node.begin(); it != node.end(); ++it) {
        out.append(4 * static_cast<size_t>(indent + 1), L' ');
        if (!array) {
            out += L'"';
            out += json_escape(it->first);
            out += L"\": ";
        }
        writeNode(out, it->second, indent + 1);
        if (std::next(it) != node.end())
            out += L',';
        out += L'\n';
    }
    out.append(4 * static_cast<size_t>(indent), L' ');
    out += array ? L']' : L'}';
}

} // namespace

std::wstring json_escape(const std::wstring& text)
{
    std::wstring out;
    out.reserve(text.size() + 8);
    for (wchar_t ch : text) {
        // Going through the unsigned type first keeps a negative wchar_t from being sign-extended.
        const auto c = static_cast<unsigned long>(static_cast<std::make_unsigned_t<wchar_t>>(ch));
        // Each continue goes on with the next character of the loop, past the range tests below.
        switch (c) {
        case L'\\': out += L"\\\\"; continue;
        case L'"': out += L"\\\""; continue;
        case L'/': out += L"\\/"; continue;
        case L'\b': out += L"\\b"; continue;
        case L'\f': out += L"\\f"; continue;
        case L'\n': out += L"\\n"; continue;
        case L'\r': out += L"\\r"; continue;
        case L'\t': out += L"\\t"; continue;
        default: break;
        }
        if (c >= 0x20 && c <= 0xFF) {
            out += ch;
        } else if (c <= 0xFFFF) {
            appendUnitEscape(out, static_cast<unsigned>(c));
        } else {
            // Beyond the 16-bit range: a surrogate pair, as a reader of 16-bit JSON escapes expects.
            // Code points past U+10FFFF are not characters; they stand as U+FFFD.
            const unsigned long cp = c <= 0x10FFFF ? c : 0xFFFD;
            if (cp <= 0xFFFF) {
                appendUnitEscape(out, static_cast<unsigned>(cp));
            } else {
                // For U+1F600, v is 0xF600: the upper ten bits (0x3D) give D83D, the lower ten
                // (0x200) give DE00.
                const unsigned long v = cp - 0x10000;
                appendUnitEscape(out, static_cast<unsigned>(0xD800 + (v >> 10)));
                appendUnitEscape(out, static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
            }
        }
    }
    return out;
}

std::wstring write_json_text(const json_tree& tree)
{
    if (!representable(tree, 0))
        throw std::invalid_argument("the result tree has no JSON form");
    std::wstring out;
    writeNode(out, tree, 0);
    out += L'\n';
    return out;
}

std::wstring json_number(float value)
{
    std::wostringstream s;
    // Keeps a global locale with a decimal comma or digit grouping from altering the number.
    s.imbue(std::locale::classic());
    s.precision(9);
    s << value;
    return s.str();
}

wchar_t* allocate_out_text(const std::wstring& text)
{
    // calloc zeroes the extra element, which serves as the terminator.
    auto* out = static_cast<wchar_t*>(std::calloc(text.size() + 1, sizeof(wchar_t)));
    if (!out)
        return nullptr;
    if (!text.empty())
        std::wmemcpy(out, text.data(), text.size());
    return out;
}

bool set_out_text(wchar_t** out, const std::wstring& text)
{
    if (!out)
        return false;
    // *out must be null or come from the malloc family. The old text is gone even if the new
    // allocation fails.
    std::free(*out);
    *out = allocate_out_text(text);
    return *out != nullptr;
}

std::wstring building_status_json(int code, const std::wstring& message)
{
    std::wstring out = L"{\n\"code\": \"";
    out += std::to_wstring(code);
    out += L"\",\n\"message\" : \"";
    out += json_escape(message);
    out += L"\"\n}\n";
    return out;
}

std::wstring status_path_message(const std::wstring& path)
{
    std::wstring out = path;
    for (auto& ch : out) {
        if (ch == L'\\')
            ch = L'/';
    }
    return out;
}

// Rethrows to sort by type. The handlers for bad_alloc and cv::Exception must precede
// std::exception, their base, or it would catch both. Exhausted memory overrides the fallback
// code.
caught_failure describe_exception(std::exception_ptr error, quorvex_error_code fallback)
{
    try {
        if (error)
            std::rethrow_exception(error);
        return {fallback, L"Unknown error"};
    } catch (const std::bad_alloc&) {
        return {QUORVEX_MEMORY_ERROR, L"Out of memory"};
    } catch (const cv::Exception& e) {
        // OpenCV's what() carries file and line of its own sources; the message is enough.
        return {fallback, platform::fromUtf8(e.err.empty() ? std::string(e.what()) : e.err)};
    } catch (const std::exception& e) {
        return {fallback, platform::fromUtf8(e.what())};
    } catch (...) {
        return {fallback, L"Unknown error"};
    }
}

quorvex_error_code guarded_export_impl(const char* name, quorvex_error_code fallback,
    wchar_t** status_json, std::exception_ptr error)
{
    const caught_failure failure = describe_exception(error, fallback);
    QUORVEX_LOG(ERROR) << (name ? name : "export") << ": " << platform::toUtf8(failure.message);
    // The result is ignored on purpose: without memory for the text, *status_json is null and the
    // code is still returned.
    if (status_json)
        set_out_text(status_json, building_status_json(failure.code, failure.message));
    return failure.code;
}
