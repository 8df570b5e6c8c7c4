#pragma once
// JSON text (held as a wide string) to a tree of polymorphic values. The document must be an
// object. Faults throw CJsonException with a Win32 code; the parser is lenient about commas
// (missing or repeated ones are read as if they stood where JSON puts them) and strict about
// everything else. Nesting deeper than kJsonMaxDepth is refused; numbers read in the C locale.
#include <exception>
#include <string>
#include <vector>

class CJsonObject;

constexpr int kJsonMaxDepth = 512;

class CJsonException : public std::exception {
public:
    enum : unsigned { BadFormat = 11, NoMoreItems = 259, UnsupportedType = 1630 };
    explicit CJsonException(unsigned code) : m_code(code) {}
    CJsonException(const CJsonException&) = default;
    unsigned code() const { return m_code; }
    const char* what() const noexcept override;

private:
    unsigned m_code;
};

class CJsonValue {
public:
    enum Type : int { Object = 0, String = 1, Number = 2, Bool = 3, Null = 4, Array = 5 };

    CJsonValue() = default;
    CJsonValue(const CJsonValue&) = delete;
    CJsonValue& operator=(const CJsonValue&) = delete;

    // Each kind answers its own accessor; the others throw UnsupportedType.
    virtual CJsonObject* getObject();
    virtual const std::wstring& getString();
    virtual double getNumber();
    virtual bool getBool();
    virtual bool isFalse();
    virtual std::vector<CJsonValue*>& getArray();
    virtual int getType() = 0;
    virtual ~CJsonValue() = default;
};

struct CJsonMember {
    std::wstring name;
    CJsonValue* value; // owned by the object
};

class CJsonObject {
public:
    CJsonObject() = default;
    CJsonObject(const CJsonObject&) = delete;
    CJsonObject& operator=(const CJsonObject&) = delete;
    virtual ~CJsonObject();

    // In document order; a repeated name gives a second member.
    std::vector<CJsonMember> members;
};

class CJsonObjectValue : public CJsonValue {
public:
    explicit CJsonObjectValue(CJsonObject* object) : m_object(object) {}
    ~CJsonObjectValue() override { delete m_object; }
    CJsonObject* getObject() override { return m_object; }
    int getType() override { return Object; }

private:
    CJsonObject* m_object;
};

class CJsonStringValue : public CJsonValue {
public:
    explicit CJsonStringValue(std::wstring value) : m_value(std::move(value)) {}
    const std::wstring& getString() override { return m_value; }
    int getType() override { return String; }

private:
    std::wstring m_value;
};

class CJsonNumberValue : public CJsonValue {
public:
    explicit CJsonNumberValue(double value) : m_value(value) {}
    double getNumber() override { return m_value; }
    int getType() override { return Number; }

private:
    double m_value;
};

class CJsonBoolValue : public CJsonValue {
public:
    explicit CJsonBoolValue(bool value) : m_value(value) {}
    bool getBool() override { return m_value; }
    bool isFalse() override { return !m_value; }
    int getType() override { return Bool; }

private:
    bool m_value;
};

class CJsonNullValue : public CJsonValue {
public:
    int getType() override { return Null; }
};

class CJsonArrayValue : public CJsonValue {
public:
    CJsonArrayValue() = default;
    ~CJsonArrayValue() override;
    std::vector<CJsonValue*>& getArray() override { return m_items; }
    int getType() override { return Array; }

private:
    std::vector<CJsonValue*> m_items;
};

// The caller owns the result; throws CJsonException. Text after the object's end is not read.
CJsonObject* basParseJson(const std::wstring& text);
