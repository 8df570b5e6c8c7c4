#pragma once
// Streams an XML document as UTF-8 pieces into a text sink, element by element, without a tree.
// Text that XML 1.0 cannot carry is never written: forbidden control characters are dropped (or
// written as U+FFFD when they are not to be dropped), as are lone surrogates and U+FFFE/U+FFFF, so
// every document the writer produces reads back with the library's parser. Carriage returns in
// text and tabs and line breaks in attribute values are written as character references, because
// a parser would otherwise normalise them away.
#include "basic/date_time.h"

#include <cstdarg>
#include <cstdint>
#include <ctime>
#include <list>
#include <string>

class CBasicTextWriter {
public:
    virtual void write(const std::string& text) = 0;
    virtual ~CBasicTextWriter() = default;
};

// Appends every piece to a target string owned by the caller.
class CStdStringTextWriter : public CBasicTextWriter {
public:
    explicit CStdStringTextWriter(std::string* target) : m_target(target) {}
    void write(const std::string& text) override
    {
        if (m_target)
            m_target->append(text);
    }

private:
    std::string* m_target;
};

class CBasicXmlWriter {
public:
    // With writeDeclaration the XML declaration and CR LF are written at once.
    CBasicXmlWriter(CBasicTextWriter* sink, bool writeDeclaration, bool dropControlCharacters, bool standalone = true);
    virtual ~CBasicXmlWriter() = default;
    CBasicXmlWriter(const CBasicXmlWriter&) = delete;
    CBasicXmlWriter& operator=(const CBasicXmlWriter&) = delete;

    // Names are written unchanged: the caller passes valid XML names.
    void startElement(const char* name);
    void endElement(bool newline);
    void closeStartTag(bool newline);

    void writeText(const std::wstring& text);
    void writeText(const std::string& utf8Text);
    void writeTextFormat(const wchar_t* format, ...);
    // ISO 8601 UTC forms; 0, or a time that cannot be converted, writes "Invalid".
    void writeUtcTime(int64_t time);
    void writeUtcTimeCompact(int64_t time);

    // Attributes are written only while a start tag is open.
    void addAttribute(const char* name, const char* utf8Value);
    void addAttribute(const char* name, const std::string& utf8Value);
    void addAttribute(const char* name, const wchar_t* value);
    void addAttribute(const char* name, const std::wstring& value);
    void addAttributeFormat(const char* name, const wchar_t* format, ...);
    virtual void addFileTimeAttributes(const char* name, const BasFileTime* fileTime);
    // "YYYY-MM-DD" and "YYYY-MM-DDThh:mm:ss"; a time that cannot be converted writes "Invalid".
    void addDateAttribute(const char* name, const CBasicDateTime* date);
    void addDateTimeAttribute(const char* name, const CBasicDateTime* date);
    // ISO 8601 duration such as P1DT1H1M1S; the second form takes two times in 100-ns units.
    void addDurationAttribute(const char* name, int64_t seconds);
    void addDurationAttribute(const char* name, const int64_t* from, const int64_t* to);

    // Escaping as the writer applies it, for callers that build pieces themselves.
    static std::string escapeWide(const std::wstring& text, bool dropControlCharacters, bool attribute);
    static std::string escapeUtf8(const std::string& text, bool dropControlCharacters, bool attribute);
    static std::string durationText(int64_t seconds);

private:
    void writeUtcTimeWith(int64_t time, const char* format);
    void putAttribute(const char* name, const std::string& escapedValue);

    CBasicTextWriter* m_sink;
    std::list<std::string> m_open;
    bool m_startTagOpen = false;
    bool m_dropControl;
};
