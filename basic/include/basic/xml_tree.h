#pragma once
// XML reading over expat: CBasicXmlParser turns expat's callbacks into virtual operations and
// CXmlTree builds an in-memory tree of CXmlTag nodes from them.
//
// A call of parse() is by default the whole document (its final chunk), so a truncated document
// fails there. Callers that feed a document in pieces pass isFinal = false and end with
// finishParse(). Documents that declare entities are refused, so that no entity expansion can
// blow up memory or time.
#include "basic/error_codes.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct XML_ParserStruct;

class CBasicXmlParser {
public:
    CBasicXmlParser();
    virtual ~CBasicXmlParser();
    CBasicXmlParser(const CBasicXmlParser&) = delete;
    CBasicXmlParser& operator=(const CBasicXmlParser&) = delete;

    // 0, or kBasErrorXml when expat reports an error. A suspended parse counts as 0.
    virtual int parse(const void* data, uint32_t length, bool isFinal = true);
    // Ends a document fed in pieces; after a final parse() it repeats that parse's result.
    virtual int finishParse();
    // Prepares the parser for a new document; kBasErrorXml when expat refuses.
    virtual int reset();
    virtual uint32_t userValue() const { return m_userValue; }
    virtual void setUserValue(uint32_t value) { m_userValue = value; }

    // Position of the event being reported (byte index -1 outside an event).
    int64_t byteIndex() const;
    uint64_t lineNumber() const;
    uint64_t columnNumber() const;
    // Expat's description of the last error, for logs.
    std::string errorText() const;

    // attributes: expat's null-terminated array of name, value, name, value...
    static const char* attributeValue(const char** attributes, const char* name);
    static std::map<std::string, std::string> attributeMap(const char** attributes);

protected:
    virtual void onStartElement(const char* name, const char** attributes) {}
    virtual void onEndElement(const char* name) {}
    virtual void onCharacterData(const char* data, uint32_t length) {}

private:
    void installHandlers();
    static void startHandler(void* self, const char* name, const char** attributes);
    static void endHandler(void* self, const char* name);
    static void dataHandler(void* self, const char* data, int length);
    static void entityDeclHandler(void* self, const char*, int, const char*, int, const char*, const char*,
                                  const char*, const char*);

    XML_ParserStruct* m_parser;
    uint32_t m_userValue = 0;
    bool m_finished = false;
    int m_finalResult = 0;
};

class CXmlAttribute {
public:
    CXmlAttribute(std::wstring attributeName, std::wstring attributeValue)
        : name(std::move(attributeName)), value(std::move(attributeValue)) {}
    virtual ~CXmlAttribute() = default;

    std::wstring name;
    std::wstring value;
};

class CXmlTag {
public:
    enum Kind : int32_t { Text = 0, Element = 1 };

    CXmlTag(CXmlTag* parent, std::wstring name, int32_t kind) : m_kind(kind), m_name(std::move(name)), m_parent(parent) {}
    // Deletes every attribute and child; deep trees are torn down without recursion.
    virtual ~CXmlTag();
    CXmlTag(const CXmlTag&) = delete;
    CXmlTag& operator=(const CXmlTag&) = delete;

    // Null-safe lookups; the results live as long as the tree.
    static CXmlAttribute* findAttribute(const CXmlTag* tag, const std::wstring& name);
    static CXmlTag* findChild(const CXmlTag* tag, const std::wstring& name);
    // The element's name; the empty string for a null tag or a text node.
    static const std::wstring& name(const CXmlTag* tag);
    // The text of the only child when it is a text node; otherwise the empty string.
    static const std::wstring& text(const CXmlTag* tag);

    int32_t m_kind;
    std::wstring m_name; // element name, or the text of a text node
    std::vector<CXmlAttribute*> m_attributes;
    std::vector<CXmlTag*> m_children;
    CXmlTag* m_parent;
};

class CXmlTree : public CBasicXmlParser {
public:
    CXmlTree() = default;
    ~CXmlTree() override;

    CXmlTag* root() const { return m_root; }
    // Also drops the tree, so that the next document starts from an empty one even when the last
    // parse stopped inside an element.
    int reset() override;
    // Creates an element without parent as the root; meant for a tree without one.
    CXmlTag* createRoot(const std::wstring& name);
    // Writes the tree as UTF-8 XML with its declaration; a tree without root gives the declaration alone.
    void toString(std::string& target) const;

protected:
    void onStartElement(const char* name, const char** attributes) override;
    void onEndElement(const char* name) override;
    void onCharacterData(const char* data, uint32_t length) override;

private:
    CXmlTag* m_root = nullptr;
    CXmlTag* m_current = nullptr;
};
