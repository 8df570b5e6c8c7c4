/*
 * Parses XML with expat and passes the events to handler methods, or builds them into a tree that
 * can be searched and written back. CBasicXmlParser routes expat's C callbacks to onStartElement,
 * onEndElement and onCharacterData; CXmlTree answers them by keeping m_current on the innermost
 * open tag. Tags own their children and attributes and the tree owns the root, so pointers from
 * the find functions die when the root is deleted or replaced. After the final piece of input the
 * parser takes no more until reset.
 */
#include "basic/xml_tree.h"

#include "basic/error_codes.h"
#include "basic/strings.h"
#include "basic/xml_writer.h"

#include <expat.h>

#include <cstring>
#include <utility>

CBasicXmlParser::CBasicXmlParser() : m_parser(XML_ParserCreate("UTF-8"))
{
    installHandlers();
}

CBasicXmlParser::~CBasicXmlParser()
{
    if (m_parser)
        XML_ParserFree(m_parser);
}

void CBasicXmlParser::installHandlers()
{
    if (!m_parser)
        return;
    XML_SetUserData(m_parser, this);
    XML_SetElementHandler(m_parser, &CBasicXmlParser::startHandler, &CBasicXmlParser::endHandler);
    XML_SetCharacterDataHandler(m_parser, &CBasicXmlParser::dataHandler);
    XML_SetEntityDeclHandler(m_parser, &CBasicXmlParser::entityDeclHandler);
    XML_SetParamEntityParsing(m_parser, XML_PARAM_ENTITY_PARSING_NEVER);
}

void CBasicXmlParser::startHandler(void* self, const char* name, const char** attributes)
{
    static_cast<CBasicXmlParser*>(self)->onStartElement(name, attributes);
}

void CBasicXmlParser::endHandler(void* self, const char* name)
{
    static_cast<CBasicXmlParser*>(self)->onEndElement(name);
}

void CBasicXmlParser::dataHandler(void* self, const char* data, int length)
{
    if (length > 0)
        static_cast<CBasicXmlParser*>(self)->onCharacterData(data, static_cast<uint32_t>(length));
}

// Stopping without the option to resume makes the running XML_Parse fail, so parse returns
// kBasErrorXml.
void CBasicXmlParser::entityDeclHandler(void* self, const char*, int, const char*, int, const char*, const char*,
                                        const char*, const char*)
{
    // Entity declarations serve no document this library reads and are the vehicle of expansion
    // attacks: stop at the first one.
    XML_StopParser(static_cast<CBasicXmlParser*>(self)->m_parser, XML_FALSE);
}

int CBasicXmlParser::parse(const void* data, uint32_t length, bool isFinal)
{
    if (!m_parser)
        return kBasErrorXml;
    if (m_finished)
        return kBasErrorXml; // the document has already ended
    // expat takes an int length; longer input is fed in slices.
    const char* p = static_cast<const char*>(data);
    if (!p)
        length = 0;
    int result = 0;
    // Runs at least once, so an empty final call still tells expat that the input has ended. A
    // length of 0x90000000 goes in as 0x40000000, 0x40000000 and 0x10000000, and just the last
    // slice may carry the final flag.
    do {
        const uint32_t slice = length > 0x40000000u ? 0x40000000u : length;
        const bool last = isFinal && slice == length;
        const XML_Status status = XML_Parse(m_parser, p, static_cast<int>(slice), last ? XML_TRUE : XML_FALSE);
        if (status == XML_STATUS_ERROR) {
            result = kBasErrorXml;
            break;
        }
        p += slice;
        length -= slice;
    } while (length > 0);
    if (isFinal) {
        m_finished = true;
        m_finalResult = result;
    }
    return result;
}

// Ends a document that was fed in pieces. Zero more bytes with the final flag make expat report an
// unclosed element or an empty document as an error; further calls repeat the stored result.
int CBasicXmlParser::finishParse()
{
    if (!m_parser)
        return kBasErrorXml;
    if (m_finished)
        return m_finalResult;
    m_finished = true;
    m_finalResult = XML_Parse(m_parser, "", 0, XML_TRUE) == XML_STATUS_ERROR ? kBasErrorXml : 0;
    return m_finalResult;
}

int CBasicXmlParser::reset()
{
    if (!m_parser || !XML_ParserReset(m_parser, "UTF-8"))
        return kBasErrorXml;
    // XML_ParserReset clears the handlers and the user data, so without this call the next
    // document would be parsed without a single event reaching the object.
    installHandlers();
    m_finished = false;
    m_finalResult = 0;
    return 0;
}

int64_t CBasicXmlParser::byteIndex() const
{
    return m_parser ? static_cast<int64_t>(XML_GetCurrentByteIndex(m_parser)) : -1;
}

uint64_t CBasicXmlParser::lineNumber() const
{
    return m_parser ? static_cast<uint64_t>(XML_GetCurrentLineNumber(m_parser)) : 0;
}

uint64_t CBasicXmlParser::columnNumber() const
{
    return m_parser ? static_cast<uint64_t>(XML_GetCurrentColumnNumber(m_parser)) : 0;
}

std::string CBasicXmlParser::errorText() const
{
    if (!m_parser)
        return "no parser";
    const XML_LChar* text = XML_ErrorString(XML_GetErrorCode(m_parser));
    return text ? text : "";
}

const char* CBasicXmlParser::attributeValue(const char** attributes, const char* name)
{
    if (!attributes || !name)
        return nullptr;
    // expat passes names and values alternately and ends the list with a null. The returned
    // pointer is expat's memory, so copy the value if it is needed after the handler returns.
    for (size_t i = 0; attributes[i] && attributes[i + 1]; i += 2) {
        if (std::strcmp(attributes[i], name) == 0)
            return attributes[i + 1];
    }
    return nullptr;
}

std::map<std::string, std::string> CBasicXmlParser::attributeMap(const char** attributes)
{
    std::map<std::string, std::string> out;
    if (!attributes)
        return out;
    for (size_t i = 0; attributes[i] && attributes[i + 1]; i += 2)
        out[attributes[i]] = attributes[i + 1];
    return out;
}

CXmlTag::~CXmlTag()
{
    for (CXmlAttribute* a : m_attributes)
        delete a;
    // Detach grandchildren before deleting a child, so that nesting depth never becomes call depth.
    std::vector<CXmlTag*> pending;
    // After the swap this tag has no children, and each tag taken from pending hands over its own
    // before it is deleted, so a nested destructor finds nothing left to descend into.
    pending.swap(m_children);
    while (!pending.empty()) {
        CXmlTag* tag = pending.back();
        pending.pop_back();
        pending.insert(pending.end(), tag->m_children.begin(), tag->m_children.end());
        tag->m_children.clear();
        delete tag;
    }
}

CXmlAttribute* CXmlTag::findAttribute(const CXmlTag* tag, const std::wstring& name)
{
    if (!tag)
        return nullptr;
    for (CXmlAttribute* a : tag->m_attributes) {
        if (a && a->name == name)
            return a;
    }
    return nullptr;
}

CXmlTag* CXmlTag::findChild(const CXmlTag* tag, const std::wstring& name)
{
    if (!tag)
        return nullptr;
    for (CXmlTag* child : tag->m_children) {
        // The kind is checked because text nodes keep their text in m_name, so the text id would
        // otherwise match a search for an element named id. Direct children are searched and the
        // first match wins.
        if (child && child->m_kind == Element && child->m_name == name)
            return child;
    }
    return nullptr;
}

static const std::wstring& emptyWide()
{
    static const std::wstring empty;
    return empty;
}

const std::wstring& CXmlTag::name(const CXmlTag* tag)
{
    if (tag && tag->m_kind == Element)
        return tag->m_name;
    return emptyWide();
}

// Text counts only as the sole child: an element that holds just hi gives hi, while one that holds
// hi and a child element gives an empty string.
const std::wstring& CXmlTag::text(const CXmlTag* tag)
{
    if (tag && tag->m_children.size() == 1 && tag->m_children[0] && tag->m_children[0]->m_kind == Text)
        return tag->m_children[0]->m_name;
    return emptyWide();
}

CXmlTree::~CXmlTree()
{
    delete m_root;
}

int CXmlTree::reset()
{
    delete m_root;
    m_root = nullptr;
    m_current = nullptr;
    return CBasicXmlParser::reset();
}

CXmlTag* CXmlTree::createRoot(const std::wstring& name)
{
    delete m_root;
    m_root = new CXmlTag(nullptr, name, CXmlTag::Element);
    // With no current tag, the next parsed element becomes the root and not a child of this one.
    m_current = nullptr;
    return m_root;
}

void CXmlTree::onStartElement(const char* name, const char** attributes)
{
    auto* tag = new CXmlTag(m_current, basUtf8ToWide(name ? name : ""), CXmlTag::Element);
    if (m_current) {
        m_current->m_children.push_back(tag);
    } else {
        // A parsed document replaces a root made with createRoot.
        delete m_root;
        m_root = tag;
    }
    m_current = tag;
    if (!attributes)
        return;
    for (size_t i = 0; attributes[i] && attributes[i + 1]; i += 2)
        tag->m_attributes.push_back(new CXmlAttribute(basUtf8ToWide(attributes[i]), basUtf8ToWide(attributes[i + 1])));
}

void CXmlTree::onEndElement(const char*)
{
    if (m_current)
        m_current = m_current->m_parent;
}

void CXmlTree::onCharacterData(const char* data, uint32_t length)
{
    if (!m_current || !data)
        return;
    std::wstring text = basUtf8ToWide(std::string(data, length));
    // expat may split one run of text over several calls. Pieces join the first child when that is
    // text: after x, an element b and then y, the children are xy and b. If b comes first, y is
    // added behind it.
    if (!m_current->m_children.empty() && m_current->m_children.front()->m_kind == CXmlTag::Text) {
        m_current->m_children.front()->m_name += text;
        return;
    }
    m_current->m_children.push_back(new CXmlTag(m_current, std::move(text), CXmlTag::Text));
}

void CXmlTree::toString(std::string& target) const
{
    CStdStringTextWriter sink(&target);
    CBasicXmlWriter writer(&sink, true, false, true);
    // Without a root the output is just the declaration, which the writer's constructor has
    // already written.
    if (!m_root)
        return;
    // Walk without recursion: each frame is a tag and the index of its next child.
    std::vector<std::pair<const CXmlTag*, size_t>> stack;
    auto open = [&](const CXmlTag* tag) {
        writer.startElement(basWideToUtf8(tag->m_name).c_str());
        for (const CXmlAttribute* a : tag->m_attributes)
            writer.addAttribute(basWideToUtf8(a->name).c_str(), a->value);
        stack.emplace_back(tag, 0);
    };
    open(m_root);
    while (!stack.empty()) {
        auto& frame = stack.back();
        if (frame.second >= frame.first->m_children.size()) {
            writer.endElement(true);
            stack.pop_back();
            continue;
        }
        // The index moves on before open is called, because open may grow the stack and leave
        // frame dangling.
        const CXmlTag* child = frame.first->m_children[frame.second++];
        if (child->m_kind == CXmlTag::Element)
            open(child);
        else
            writer.writeText(child->m_name);
    }
}
