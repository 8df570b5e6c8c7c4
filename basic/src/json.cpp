#include "basic/json.h"

#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <memory>

const char* CJsonException::what() const noexcept
{
    switch (m_code) {
    case BadFormat: return "JSON text is not valid";
    case NoMoreItems: return "JSON text ended early";
    case UnsupportedType: return "JSON value read as the wrong kind";
    default: return "JSON error";
    }
}

CJsonObject* CJsonValue::getObject() { throw CJsonException(CJsonException::UnsupportedType); }
const std::wstring& CJsonValue::getString() { throw CJsonException(CJsonException::UnsupportedType); }
double CJsonValue::getNumber() { throw CJsonException(CJsonException::UnsupportedType); }
bool CJsonValue::getBool() { throw CJsonException(CJsonException::UnsupportedType); }
bool CJsonValue::isFalse() { throw CJsonException(CJsonException::UnsupportedType); }
std::vector<CJsonValue*>& CJsonValue::getArray() { throw CJsonException(CJsonException::UnsupportedType); }

CJsonObject::~CJsonObject()
{
    for (auto& m : members)
        delete m.value;
}

CJsonArrayValue::~CJsonArrayValue()
{
    for (CJsonValue* v : m_items)
        delete v;
}

namespace {

enum class Tok { ObjStart, ObjEnd, ArrStart, ArrEnd, Comma, Colon, False, True, Null, String, Number };

struct Token {
    Tok kind = Tok::Null;
    std::wstring text;
    double number = 0;
};

[[noreturn]] void fail(unsigned code)
{
    throw CJsonException(code);
}

// The C locale's white space, independent of the process locale.
bool isSpace(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}

bool isDigit(wchar_t c)
{
    return c >= L'0' && c <= L'9';
}

locale_t cLocale()
{
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

class Parser {
public:
    explicit Parser(const std::wstring& text) : m_text(text) {}

    CJsonObject* document()
    {
        Token t = next();
        if (t.kind != Tok::ObjStart)
            fail(CJsonException::BadFormat);
        return object(1).release();
    }

private:
    Token next()
    {
        if (m_hasPushed) {
            m_hasPushed = false;
            return std::move(m_pushed);
        }
        while (m_pos < m_text.size() && isSpace(m_text[m_pos]))
            ++m_pos;
        if (m_pos >= m_text.size())
            fail(CJsonException::NoMoreItems);
        Token t;
        const wchar_t c = m_text[m_pos];
        switch (c) {
        case L'"': t.kind = Tok::String; t.text = stringToken(); return t;
        case L'{': t.kind = Tok::ObjStart; ++m_pos; return t;
        case L'}': t.kind = Tok::ObjEnd; ++m_pos; return t;
        case L'[': t.kind = Tok::ArrStart; ++m_pos; return t;
        case L']': t.kind = Tok::ArrEnd; ++m_pos; return t;
        case L',': t.kind = Tok::Comma; ++m_pos; return t;
        case L':': t.kind = Tok::Colon; ++m_pos; return t;
        case L'f': literal(L"false"); t.kind = Tok::False; return t;
        case L'n': literal(L"null"); t.kind = Tok::Null; return t;
        case L't': literal(L"true"); t.kind = Tok::True; return t;
        default: break;
        }
        if (isDigit(c) || c == L'.' || c == L'+' || c == L'-') {
            t.kind = Tok::Number;
            t.number = numberToken();
            return t;
        }
        fail(CJsonException::BadFormat);
    }

    void push(Token t)
    {
        m_pushed = std::move(t);
        m_hasPushed = true;
    }

    void literal(const wchar_t* word)
    {
        const std::wstring w(word);
        if (m_text.compare(m_pos, w.size(), w) != 0)
            fail(CJsonException::BadFormat);
        m_pos += w.size();
    }

    unsigned hexUnit()
    {
        if (m_text.size() - m_pos < 4)
            fail(CJsonException::BadFormat);
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            const wchar_t h = m_text[m_pos++];
            unsigned d;
            if (h >= L'0' && h <= L'9')
                d = h - L'0';
            else if (h >= L'A' && h <= L'F')
                d = h - L'A' + 10;
            else if (h >= L'a' && h <= L'f')
                d = h - L'a' + 10;
            else
                fail(CJsonException::BadFormat);
            v = v * 16 + d;
        }
        return v;
    }

    std::wstring stringToken()
    {
        ++m_pos; // opening quote
        std::wstring out;
        while (true) {
            if (m_pos >= m_text.size())
                fail(CJsonException::BadFormat);
            wchar_t c = m_text[m_pos++];
            if (c == L'"')
                return out;
            if (c != L'\\') {
                out += c;
                continue;
            }
            if (m_pos >= m_text.size())
                fail(CJsonException::BadFormat);
            c = m_text[m_pos++];
            switch (c) {
            case L'b': out += L'\x08'; break;
            case L'f': out += L'\x0C'; break;
            case L'n': out += L'\n'; break;
            case L'r': out += L'\r'; break;
            case L't': out += L'\t'; break;
            case L'u': {
                // \u escapes are UTF-16 units; wide strings hold code points, so pairs are combined.
                unsigned unit = hexUnit();
                if (unit >= 0xD800 && unit <= 0xDBFF && m_text.size() - m_pos >= 6 && m_text[m_pos] == L'\\' &&
                    m_text[m_pos + 1] == L'u') {
                    const size_t save = m_pos;
                    m_pos += 2;
                    unsigned low = hexUnit();
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        out += static_cast<wchar_t>(((unit - 0xD800) << 10) + (low - 0xDC00) + 0x10000);
                        break;
                    }
                    m_pos = save;
                }
                out += (unit >= 0xD800 && unit <= 0xDFFF) ? L'\xFFFD' : static_cast<wchar_t>(unit);
                break;
            }
            default: out += c; break; // quote, backslash, slash and any other: the character itself
            }
        }
    }

    double numberToken()
    {
        std::string bytes;
        while (m_pos < m_text.size()) {
            const wchar_t c = m_text[m_pos];
            if (!(isDigit(c) || c == L'.' || c == L'-' || c == L'+' || c == L'e' || c == L'E'))
                break;
            bytes += static_cast<char>(c);
            ++m_pos;
        }
        char* end = nullptr;
        const double value = strtod_l(bytes.c_str(), &end, cLocale());
        if (!end || *end != 0 || end == bytes.c_str())
            fail(CJsonException::BadFormat);
        return value;
    }

    std::unique_ptr<CJsonObject> object(int depth)
    {
        if (depth > kJsonMaxDepth)
            fail(CJsonException::BadFormat);
        auto obj = std::make_unique<CJsonObject>();
        while (true) {
            Token t = next();
            if (t.kind == Tok::ObjEnd)
                return obj;
            if (t.kind == Tok::Comma)
                continue;
            if (t.kind != Tok::String)
                fail(CJsonException::BadFormat);
            if (next().kind != Tok::Colon)
                fail(CJsonException::BadFormat);
            std::unique_ptr<CJsonValue> v = value(depth);
            obj->members.push_back(CJsonMember{std::move(t.text), v.get()});
            v.release();
        }
    }

    std::unique_ptr<CJsonValue> array(int depth)
    {
        if (depth > kJsonMaxDepth)
            fail(CJsonException::BadFormat);
        auto arr = std::make_unique<CJsonArrayValue>();
        while (true) {
            Token t = next();
            if (t.kind == Tok::ArrEnd)
                return arr;
            if (t.kind == Tok::Comma)
                continue;
            push(std::move(t));
            std::unique_ptr<CJsonValue> v = value(depth);
            arr->getArray().push_back(v.get());
            v.release();
        }
    }

    std::unique_ptr<CJsonValue> value(int depth)
    {
        Token t = next();
        switch (t.kind) {
        case Tok::ObjStart: {
            std::unique_ptr<CJsonObject> o = object(depth + 1);
            auto v = std::make_unique<CJsonObjectValue>(o.get());
            o.release();
            return v;
        }
        case Tok::ArrStart: return array(depth + 1);
        case Tok::False: return std::make_unique<CJsonBoolValue>(false);
        case Tok::True: return std::make_unique<CJsonBoolValue>(true);
        case Tok::Null: return std::make_unique<CJsonNullValue>();
        case Tok::String: return std::make_unique<CJsonStringValue>(std::move(t.text));
        case Tok::Number: return std::make_unique<CJsonNumberValue>(t.number);
        default: fail(CJsonException::BadFormat);
        }
    }

    const std::wstring& m_text;
    size_t m_pos = 0;
    Token m_pushed;
    bool m_hasPushed = false;
};

} // namespace

CJsonObject* basParseJson(const std::wstring& text)
{
    const std::wstring copy = text;
    Parser parser(copy);
    return parser.document();
}
