/*
 * Writes XML to a sink piece by piece, escaping values and formatting times, durations and file
 * times on the way. m_open holds the names of the open elements, and m_startTagOpen says whether
 * the latest start tag still lacks its closing bracket. While it does, attributes can be added;
 * text or a child element closes it, after which attribute calls are dropped without an error.
 * Text and attribute values pass through escapeCodePoints, but names are written as given, so
 * callers must pass valid XML names. Without a sink nothing is written.
 */
#include "basic/xml_writer.h"

#include "basic/strings.h"
#include "platform/text.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace {

constexpr int kFormatLimit = 4095;

// The formatted text, cut to kFormatLimit characters; what fits is kept when the whole does not.
std::wstring formatLimited(const wchar_t* format, va_list args)
{
    wchar_t buffer[kFormatLimit + 1];
    if (std::vswprintf(buffer, kFormatLimit + 1, format, args) < 0)
        buffer[kFormatLimit] = 0;
    return std::wstring(buffer);
}
// The last second the Windows 64-bit gmtime accepts: 3000-12-31 23:59:59 UTC.
constexpr int64_t kMaxGmTime = 32535215999LL;
bool isXmlChar(uint32_t c)
{
    if (c < 0x20)
        return c == 0x09 || c == 0x0A || c == 0x0D;
    if (c >= 0xD800 && c <= 0xDFFF)
        return false;
    if (c == 0xFFFE || c == 0xFFFF)
        return false;
    return c <= 0x10FFFF;
}

// Escapes code points into wide text; converted to UTF-8 by the caller.
std::wstring escapeCodePoints(const std::wstring& text, bool drop, bool attribute, const wchar_t* apostrophe)
{
    std::wstring out;
    out.reserve(text.size() + text.size() / 8);
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = static_cast<uint32_t>(text[i]);
        // A surrogate pair held in two wide characters is one character.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n) {
            uint32_t low = static_cast<uint32_t>(text[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // In hex, D83D followed by DE00 gives F400 + 200 + 10000 = 1F600. A surrogate
                // without its partner goes on to the check below and becomes U+FFFD.
                out += static_cast<wchar_t>(((c - 0xD800) << 10) + (low - 0xDC00) + 0x10000);
                ++i;
                continue;
            }
        }
        switch (c) {
        case '"': out += L"&quot;"; continue;
        case '&': out += L"&amp;"; continue;
        case '\'': out += apostrophe; continue;
        case '<': out += L"&lt;"; continue;
        case '>': out += L"&gt;"; continue;
        // A bare carriage return would be turned into a line feed by the parser that reads the
        // document, so it is escaped in text and attributes alike.
        case '\r': out += L"&#xD;"; continue;
        case '\n':
            // Parsers turn raw line breaks and tabs in attribute values into spaces but keep them
            // in element text, so they are escaped just in attributes.
            out += attribute ? L"&#xA;" : L"\n";
            continue;
        case '\t':
            out += attribute ? L"&#x9;" : L"\t";
            continue;
        default: break;
        }
        if (!isXmlChar(c)) {
            // Dropping applies to control characters alone: a, 0x01, b gives ab with drop and a,
            // U+FFFD, b without it. Other forbidden values are replaced either way.
            if (c < 0x20 && drop)
                continue;
            out += static_cast<wchar_t>(0xFFFD);
            continue;
        }
        out += static_cast<wchar_t>(c);
    }
    return out;
}

} // namespace

CBasicXmlWriter::CBasicXmlWriter(CBasicTextWriter* sink, bool writeDeclaration, bool dropControlCharacters,
                                 bool standalone)
    : m_sink(sink), m_dropControl(dropControlCharacters)
{
    if (writeDeclaration && m_sink)
        m_sink->write(std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"") +
                      (standalone ? "yes" : "no") + "\"?>\r\n");
}

std::string CBasicXmlWriter::escapeWide(const std::wstring& text, bool dropControlCharacters, bool attribute)
{
    return basWideToUtf8(escapeCodePoints(text, dropControlCharacters, attribute, L"&#39;"));
}

std::string CBasicXmlWriter::escapeUtf8(const std::string& text, bool dropControlCharacters, bool attribute)
{
    // Malformed UTF-8 becomes U+FFFD: the parser would refuse the document otherwise.
    return basWideToUtf8(escapeCodePoints(platform::fromUtf8(text), dropControlCharacters, attribute, L"&apos;"));
}

void CBasicXmlWriter::startElement(const char* name)
{
    if (!m_sink)
        return;
    // A child element puts a line break after its parent's start tag, while writeText closes the
    // tag without one so that nothing is added to the text.
    if (m_startTagOpen)
        m_sink->write(">\r\n");
    m_open.emplace_back(name ? name : "");
    m_sink->write("<" + m_open.back());
    m_startTagOpen = true;
}

void CBasicXmlWriter::endElement(bool newline)
{
    if (m_open.empty() || !m_sink)
        return;
    if (m_startTagOpen)
        m_sink->write(newline ? "/>\r\n" : "/>");
    else
        m_sink->write("</" + m_open.back() + (newline ? ">\r\n" : ">"));
    m_open.pop_back();
    // The parent's start tag was closed when this element began, so the flag is right for the
    // parent too.
    m_startTagOpen = false;
}

void CBasicXmlWriter::closeStartTag(bool newline)
{
    if (!m_startTagOpen || !m_sink)
        return;
    m_sink->write(newline ? ">\r\n" : ">");
    m_startTagOpen = false;
}

void CBasicXmlWriter::writeText(const std::wstring& text)
{
    // Empty text leaves the start tag open, so attributes can still follow and the element can
    // still end in the short form.
    if (text.empty() || !m_sink)
        return;
    closeStartTag(false);
    m_sink->write(escapeWide(text, m_dropControl, false));
}

void CBasicXmlWriter::writeText(const std::string& utf8Text)
{
    if (utf8Text.empty() || !m_sink)
        return;
    closeStartTag(false);
    m_sink->write(escapeUtf8(utf8Text, m_dropControl, false));
}

void CBasicXmlWriter::writeTextFormat(const wchar_t* format, ...)
{
    if (!format)
        return;
    va_list args;
    va_start(args, format);
    // The text is cut before it is escaped, so the limit cannot split an escape sequence; the
    // escaped text may be longer than the limit.
    const std::wstring text = formatLimited(format, args);
    va_end(args);
    writeText(text);
}

void CBasicXmlWriter::writeUtcTimeWith(int64_t time, const char* format)
{
    std::string text;
    struct tm parts {};
    const time_t t = static_cast<time_t>(time);
    // Zero and negative times give Invalid, so the earliest time written is one second past the
    // start of 1970.
    if (time <= 0 || time > kMaxGmTime || !gmtime_r(&t, &parts)) {
        text = "Invalid";
    } else {
        basFormat(text, format, parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min,
                  parts.tm_sec);
    }
    writeText(text);
}

void CBasicXmlWriter::writeUtcTime(int64_t time)
{
    writeUtcTimeWith(time, "%04d-%02d-%02dT%02d:%02d:%02dZ");
}

void CBasicXmlWriter::writeUtcTimeCompact(int64_t time)
{
    writeUtcTimeWith(time, "%04d%02d%02dT%02d%02d%02dZ");
}

void CBasicXmlWriter::putAttribute(const char* name, const std::string& escapedValue)
{
    // The value must already be escaped. Names are not compared, so the caller must not give one
    // element the same attribute twice; parsers refuse such a document.
    if (!m_startTagOpen || !m_sink)
        return;
    m_sink->write(std::string(" ") + (name ? name : "") + "=\"" + escapedValue + "\"");
}

void CBasicXmlWriter::addAttribute(const char* name, const char* utf8Value)
{
    if (!m_startTagOpen)
        return;
    putAttribute(name, escapeUtf8(utf8Value ? utf8Value : "", m_dropControl, true));
}

void CBasicXmlWriter::addAttribute(const char* name, const std::string& utf8Value)
{
    if (!m_startTagOpen)
        return;
    putAttribute(name, escapeUtf8(utf8Value, m_dropControl, true));
}

void CBasicXmlWriter::addAttribute(const char* name, const wchar_t* value)
{
    if (!m_startTagOpen)
        return;
    putAttribute(name, escapeWide(value ? value : L"", m_dropControl, true));
}

void CBasicXmlWriter::addAttribute(const char* name, const std::wstring& value)
{
    if (!m_startTagOpen)
        return;
    putAttribute(name, escapeWide(value, m_dropControl, true));
}

void CBasicXmlWriter::addAttributeFormat(const char* name, const wchar_t* format, ...)
{
    if (!format || !m_startTagOpen)
        return;
    va_list args;
    va_start(args, format);
    const std::wstring value = formatLimited(format, args);
    va_end(args);
    addAttribute(name, value.c_str());
}

void CBasicXmlWriter::addFileTimeAttributes(const char* name, const BasFileTime* fileTime)
{
    if (!fileTime)
        return;
    const std::string base = name ? name : "";
    // The halves are written as decimal numbers; a reader gets the value back as hi * 4294967296 +
    // lo. A null time writes no attribute, unlike the date methods, which write Invalid.
    addAttribute((base + "_filetime_lo").c_str(), std::to_string(fileTime->dwLowDateTime));
    addAttribute((base + "_filetime_hi").c_str(), std::to_string(fileTime->dwHighDateTime));
}

void CBasicXmlWriter::addDateAttribute(const char* name, const CBasicDateTime* date)
{
    BasSystemTime st;
    std::string text = "Invalid";
    if (date && date->toSystemTime(&st))
        basFormat(text, "%04d-%02d-%02d", st.wYear, st.wMonth, st.wDay);
    addAttribute(name, text);
}

void CBasicXmlWriter::addDateTimeAttribute(const char* name, const CBasicDateTime* date)
{
    BasSystemTime st;
    std::string text = "Invalid";
    // No zone mark is written here, unlike writeUtcTime, whose text ends in Z.
    if (date && date->toSystemTime(&st))
        basFormat(text, "%04d-%02d-%02dT%02d:%02d:%02d", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                  st.wSecond);
    addAttribute(name, text);
}

std::string CBasicXmlWriter::durationText(int64_t seconds)
{
    std::string out;
    // Work unsigned so that the most negative value has a magnitude.
    uint64_t s = static_cast<uint64_t>(seconds);
    if (seconds < 0) {
        out += "-";
        s = 0 - s;
    }
    out += "P";
    const uint64_t days = s / 86400;
    if (days > 0)
        out += std::to_string(days) + "D";
    const uint64_t r = s % 86400;
    // 90061 seconds is 1 day and 3661 seconds, giving P1DT1H1M1S. The time part is written even
    // when it is zero, so 0 gives PT0H0M0S and -60 gives -PT0H1M0S.
    out += "T" + std::to_string(r / 3600) + "H" + std::to_string(r % 3600 / 60) + "M" + std::to_string(r % 60) + "S";
    return out;
}

void CBasicXmlWriter::addDurationAttribute(const char* name, int64_t seconds)
{
    addAttribute(name, durationText(seconds));
}

void CBasicXmlWriter::addDurationAttribute(const char* name, const int64_t* from, const int64_t* to)
{
    if (!from || !to)
        return;
    // Differences that overflow 64 bits are computed in unsigned arithmetic and wrap like the original.
    const int64_t diff = static_cast<int64_t>(static_cast<uint64_t>(*to) - static_cast<uint64_t>(*from));
    // The inputs count ten-millionths of a second. Division truncates toward zero: a difference of
    // 25000000 gives 2 seconds, and -5000000 gives 0 with no minus sign.
    addDurationAttribute(name, diff / 10000000);
}
