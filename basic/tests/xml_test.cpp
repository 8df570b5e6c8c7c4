/*
 * Checks that XML text becomes the expected tree, that the writer produces exact bytes, and that
 * both agree with each other. CXmlTree takes a document whole or in pieces; it must be finished
 * before truncation can show, and reset before it can take another. CBasicXmlWriter sends its
 * output through a CStdStringTextWriter into a string, which the tests compare or feed back into a
 * CXmlTree. Errors come back as kBasErrorXml rather than as exceptions.
 */
#include "basic/error_codes.h"
#include "basic/strings.h"
#include "basic/xml_tree.h"
#include "basic/xml_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The escaped ampersand in the address has to come back as a plain one. Users of the array pass
// sizeof - 1 to leave out the closing NUL.
const char kUpdateAnswer[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<FENWOLD version=\"7.0\">\r\n"
    "  <PROGRAM version=\"7.2.15.3021\" size=\"48213504\">https://dl.example.net/get.asp?f=setup.exe&amp;v=7.2</PROGRAM>\r\n"
    "</FENWOLD>\r\n";

TEST(XmlTree, UpdateAnswerParsesInOneCall)
{
    CXmlTree tree;
    // Without a third argument parse also finishes the document; passing false keeps it open for
    // more pieces.
    ASSERT_EQ(tree.parse(kUpdateAnswer, sizeof(kUpdateAnswer) - 1), 0);
    CXmlTag* root = tree.root();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(CXmlTag::name(root), L"FENWOLD");
    ASSERT_NE(CXmlTag::findAttribute(root, L"version"), nullptr);
    EXPECT_EQ(CXmlTag::findAttribute(root, L"version")->value, L"7.0");
    EXPECT_EQ(CXmlTag::findAttribute(root, L"Version"), nullptr);
    // The root's content begins with a line break, so its first child is text and it has no text of its own.
    ASSERT_FALSE(root->m_children.empty());
    EXPECT_EQ(root->m_children.front()->m_kind, CXmlTag::Text);
    EXPECT_EQ(CXmlTag::text(root), L"");
    CXmlTag* program = CXmlTag::findChild(root, L"PROGRAM");
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(CXmlTag::text(program), L"https://dl.example.net/get.asp?f=setup.exe&v=7.2");
    EXPECT_EQ(CXmlTag::findAttribute(program, L"version")->value, L"7.2.15.3021");
    EXPECT_EQ(CXmlTag::findAttribute(program, L"size")->value, L"48213504");
    EXPECT_EQ(tree.finishParse(), 0); // a caller that also finishes is not punished
}

TEST(XmlTree, TruncatedDocumentsFail)
{
    const std::string whole = kUpdateAnswer;
    // The cuts end the input inside the last closing tag, after "</PR", after "&a", and after
    // "<?xml vers", so each one stops in the middle of a different construct.
    for (size_t cut : {whole.size() - 3, whole.find("</PROGRAM>") + 4, whole.find("&amp;") + 2, size_t(10)}) {
        CXmlTree tree;
        EXPECT_EQ(tree.parse(whole.data(), static_cast<uint32_t>(cut)), kBasErrorXml) << "cut at " << cut;
    }
    // Fed in pieces, the truncation shows when the document is finished.
    CXmlTree pieces;
    // The first 40 bytes are exactly the declaration and its line break. That is a valid
    // beginning, so only finishParse can tell that the root element never came.
    EXPECT_EQ(pieces.parse(whole.data(), 40, false), 0);
    EXPECT_EQ(pieces.finishParse(), kBasErrorXml);
}

TEST(XmlTree, ChunkedFeedingGivesTheSameTree)
{
    const std::string whole = kUpdateAnswer;
    CXmlTree tree;
    // Seven bytes at a time splits names and values: the root's name starts at byte 41 and the
    // boundary at 42 cuts it after its first letter. The last piece may be shorter.
    for (size_t i = 0; i < whole.size(); i += 7)
        ASSERT_EQ(tree.parse(whole.data() + i, static_cast<uint32_t>(std::min<size_t>(7, whole.size() - i)), false), 0);
    ASSERT_EQ(tree.finishParse(), 0);
    EXPECT_EQ(CXmlTag::text(CXmlTag::findChild(tree.root(), L"PROGRAM")),
              L"https://dl.example.net/get.asp?f=setup.exe&v=7.2");
}

// If the first child is text, later text is appended to it, so its position among the elements is
// lost. A text node keeps its content in m_name, yet name() gives an empty string for it.
TEST(XmlTree, TextAroundAChildGoesToTheFirstTextNode)
{
    const std::string doc = "<a>one<b>x</b>two<c/>three</a>";
    CXmlTree tree;
    ASSERT_EQ(tree.parse(doc.data(), static_cast<uint32_t>(doc.size())), 0);
    CXmlTag* a = tree.root();
    ASSERT_EQ(a->m_children.size(), 3u);
    EXPECT_EQ(a->m_children[0]->m_name, L"onetwothree");
    EXPECT_EQ(CXmlTag::name(a->m_children[0]), L""); // a text node has no name
    EXPECT_EQ(CXmlTag::name(a->m_children[1]), L"b");
    EXPECT_EQ(CXmlTag::text(CXmlTag::findChild(a, L"c")), L"");

    // Content that starts with an element gets a new text node for every later piece.
    const std::string doc2 = "<a><b/>one<c/>two</a>";
    CXmlTree tree2;
    ASSERT_EQ(tree2.parse(doc2.data(), static_cast<uint32_t>(doc2.size())), 0);
    ASSERT_EQ(tree2.root()->m_children.size(), 4u);
    EXPECT_EQ(tree2.root()->m_children[3]->m_name, L"two");
}

// Because null is accepted, a findChild result can go straight into text() without a check, as the
// chunked test does.
TEST(XmlTree, NullTagLookupsAreSafe)
{
    EXPECT_EQ(CXmlTag::findAttribute(nullptr, L"x"), nullptr);
    EXPECT_EQ(CXmlTag::findChild(nullptr, L"x"), nullptr);
    EXPECT_EQ(CXmlTag::name(nullptr), L"");
    EXPECT_EQ(CXmlTag::text(nullptr), L"");
}

TEST(XmlTree, ResetParsesANextDocument)
{
    CXmlTree tree;
    const std::string first = "<one/>", second = "<two k=\"v\"/>";
    ASSERT_EQ(tree.parse(first.data(), static_cast<uint32_t>(first.size())), 0);
    EXPECT_EQ(tree.parse(first.data(), static_cast<uint32_t>(first.size())), kBasErrorXml); // already ended
    ASSERT_EQ(tree.reset(), 0);
    ASSERT_EQ(tree.parse(second.data(), static_cast<uint32_t>(second.size())), 0);
    EXPECT_EQ(CXmlTag::name(tree.root()), L"two");
    EXPECT_EQ(CXmlTag::findAttribute(tree.root(), L"k")->value, L"v");

    // A document that stopped inside an element leaves nothing behind for the next one.
    CXmlTree cut;
    const std::string open = "<old><inner>", next = "<new/>";
    // Two elements are still open when the input ends. After reset neither may remain as the root
    // or as a parent of the next document's elements.
    EXPECT_EQ(cut.parse(open.data(), static_cast<uint32_t>(open.size())), kBasErrorXml);
    ASSERT_EQ(cut.reset(), 0);
    EXPECT_EQ(cut.root(), nullptr);
    ASSERT_EQ(cut.parse(next.data(), static_cast<uint32_t>(next.size())), 0);
    EXPECT_EQ(CXmlTag::name(cut.root()), L"new");
    EXPECT_TRUE(cut.root()->m_children.empty());
}

TEST(XmlTree, EntityDeclarationsAreRefused)
{
    // In the first document each level holds ten of the one below, starting from 10 letters, so
    // the reference to h would expand to 100 million characters.
    const std::vector<std::string> docs = {
        // nested expansion ("billion laughs")
        "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
        "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
        "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">"
        "<!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\"><!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">]><l>&h;</l>",
        // a single harmless-looking entity
        "<!DOCTYPE r [<!ENTITY x \"y\">]><r>&x;</r>",
        // an external entity
        "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>&x;</r>",
        // a parameter entity
        "<!DOCTYPE r [<!ENTITY % p \"<!ENTITY x 'y'>\"> %p;]><r>&x;</r>",
    };
    for (const auto& doc : docs) {
        CXmlTree tree;
        EXPECT_EQ(tree.parse(doc.data(), static_cast<uint32_t>(doc.size())), kBasErrorXml) << doc;
        // The parse failed, so there may be no root; text() accepts null. The two searches would
        // find an expanded entity or the usual start of the password file.
        std::wstring text = CXmlTag::text(tree.root());
        EXPECT_EQ(text.find(L"aaaa"), std::wstring::npos);
        EXPECT_EQ(text.find(L"root:"), std::wstring::npos);
    }
}

TEST(XmlTree, DeepNestingParsesAndIsFreed)
{
    std::string doc;
    // Code that recursed once per level to write or free this tree would need 200000 nested calls.
    const int depth = 200000;
    for (int i = 0; i < depth; ++i)
        doc += "<a>";
    for (int i = 0; i < depth; ++i)
        doc += "</a>";
    CXmlTree tree;
    ASSERT_EQ(tree.parse(doc.data(), static_cast<uint32_t>(doc.size())), 0);
    std::string out;
    tree.toString(out);
    const size_t declaration = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n").size();
    // Every element but the innermost takes 11 bytes, start and end tag each with a line break;
    // the innermost collapses to an empty tag of 6 bytes.
    EXPECT_EQ(out.size(), declaration + (depth - 1) * std::string("<a>\r\n</a>\r\n").size() + std::string("<a/>\r\n").size());
}

// An element holding only text stays on one line, while one holding elements breaks after its
// start tag. A tree that parsed nothing still writes the declaration.
TEST(XmlTree, ToStringWritesTheTreeBackInOrder)
{
    const std::string doc = "<r a=\"1\" b=\"x&amp;y\"><c>t</c><d/></r>";
    CXmlTree tree;
    ASSERT_EQ(tree.parse(doc.data(), static_cast<uint32_t>(doc.size())), 0);
    std::string out;
    tree.toString(out);
    EXPECT_EQ(out, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                   "<r a=\"1\" b=\"x&amp;y\">\r\n<c>t</c>\r\n<d/>\r\n</r>\r\n");
    CXmlTree empty;
    std::string declOnly;
    empty.toString(declOnly);
    EXPECT_EQ(declOnly, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n");
}

TEST(XmlParser, AttributeHelpers)
{
    // Flat name and value pairs ended by a null. For the repeated name, attributeValue returns the
    // first value, 1, while attributeMap keeps the last, 3.
    const char* attrs[] = {"a", "1", "b", "2", "a", "3", nullptr};
    EXPECT_STREQ(CBasicXmlParser::attributeValue(attrs, "a"), "1");
    EXPECT_EQ(CBasicXmlParser::attributeValue(attrs, "A"), nullptr);
    auto map = CBasicXmlParser::attributeMap(attrs);
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map["a"], "3");
}

// Writer ---------------------------------------------------------------------------------------

struct WriterCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*run)(CBasicXmlWriter&);
    const char* expected;
};

// The start tag stays open until content arrives, which allows attributes and lets an element
// without content end as an empty tag. Text closes it, so a later attribute is dropped; a child
// closes it with a line break. The argument of endElement decides whether a line break follows the
// element. With no element open, endElement writes nothing.
TEST(XmlWriter, Layout)
{
    const std::vector<WriterCase> cases = {
        {"empty element", [](CBasicXmlWriter& w) { w.startElement("a"); w.endElement(true); }, "<a/>\r\n"},
        {"text", [](CBasicXmlWriter& w) { w.startElement("a"); w.writeText(std::wstring(L"x<y")); w.endElement(true); },
         "<a>x&lt;y</a>\r\n"},
        {"child", [](CBasicXmlWriter& w) { w.startElement("a"); w.startElement("b"); w.endElement(false); w.endElement(false); },
         "<a>\r\n<b/></a>"},
        {"attribute after text is dropped",
         [](CBasicXmlWriter& w) { w.startElement("a"); w.addAttribute("k", "v"); w.writeText(std::string("t")); w.addAttribute("z", "1"); w.endElement(true); },
         "<a k=\"v\">t</a>\r\n"},
        {"apostrophes", [](CBasicXmlWriter& w) { w.startElement("a"); w.addAttribute("n", L"'"); w.addAttribute("u", "'"); w.endElement(false); },
         "<a n=\"&#39;\" u=\"&apos;\"/>"},
        {"filetime", [](CBasicXmlWriter& w) { BasFileTime ft; ft.dwLowDateTime = 305419896; ft.dwHighDateTime = 30539776;
                                              w.startElement("a"); w.addFileTimeAttributes("t", &ft); w.endElement(false); },
         "<a t_filetime_lo=\"305419896\" t_filetime_hi=\"30539776\"/>"},
        {"durations", [](CBasicXmlWriter& w) { w.startElement("a"); w.addDurationAttribute("d", 90061); w.addDurationAttribute("e", 59);
                                               // 90061 s is 86400 + 3600 + 60 + 1, one of each
                                               // unit. Zero days are left out but zero hours and
                                               // minutes are kept, and a minus sign goes before the
                                               // P.
                                               w.addDurationAttribute("f", -3600); int64_t from = 0, to = 36000000000LL;
                                               // The pair of pointers gives a span in units of 100
                                               // ns: 36000000000 / 10000000 = 3600 s, one hour.
                                               w.addDurationAttribute("g", &from, &to); w.endElement(false); },
         "<a d=\"P1DT1H1M1S\" e=\"PT0H0M59S\" f=\"-PT1H0M0S\" g=\"PT1H0M0S\"/>"},
        {"utc times", [](CBasicXmlWriter& w) { w.startElement("a"); w.writeUtcTime(0); w.endElement(false); w.startElement("b");
                                               // Time 0, written just before, comes out as the word
                                               // Invalid instead of the year 1970.
                                               w.writeUtcTime(1700000000); w.endElement(false); w.startElement("c");
                                               w.writeUtcTimeCompact(1700000000); w.endElement(false); },
         "<a>Invalid</a><b>2023-11-14T22:13:20Z</b><c>20231114T221320Z</c>"},
        {"dates", [](CBasicXmlWriter& w) { BasFileTime ft; // 2023-11-14 22:13:20 UTC
                                           // A FILETIME counts 100 ns steps from 1601, so the
                                           // 11644473600 s up to 1970 are added before scaling.
                                           // The sum alone exceeds 32 bits, hence the ULL
                                           // suffixes.
                                           uint64_t t = (1700000000ULL + 11644473600ULL) * 10000000ULL;
                                           ft.dwLowDateTime = uint32_t(t); ft.dwHighDateTime = uint32_t(t >> 32);
                                           CBasicDateTime d(ft); w.startElement("a"); w.addDateAttribute("d", &d);
                                           w.addDateTimeAttribute("t", &d); w.endElement(false); },
         "<a d=\"2023-11-14\" t=\"2023-11-14T22:13:20\"/>"},
        {"end without open element", [](CBasicXmlWriter& w) { w.endElement(true); w.writeTextFormat(L"%d-%ls", 5, L"x"); }, "5-x"},
    };
    for (const auto& c : cases) {
        std::string out;
        CStdStringTextWriter sink(&out);
        CBasicXmlWriter writer(&sink, false, false);
        c.run(writer);
        // The writer still exists here, so its output must reach the string without waiting for a
        // destructor.
        EXPECT_EQ(out, c.expected) << c.name;
    }
}

TEST(XmlWriter, Declaration)
{
    std::string yes, no;
    CStdStringTextWriter s1(&yes), s2(&no);
    // The constructor alone writes the declaration, when its second argument is true. The fourth
    // argument defaults to standalone "yes".
    CBasicXmlWriter w1(&s1, true, false), w2(&s2, true, false, false);
    EXPECT_EQ(yes, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n");
    EXPECT_EQ(no, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\r\n");
}

// What the writer writes, the parser reads back: as text and as attribute, wide and UTF-8,
// with control characters dropped or replaced.
struct RoundTrip {
    std::wstring text;
    std::wstring kept;    // expected back without dropping
    std::wstring dropped; // expected back with dropControlCharacters
};

TEST(XmlWriter, WriteThenParseGivesTheTextsBack)
{
    // Dropping affects control characters only: a lone surrogate and U+FFFE become U+FFFD in both
    // modes. A parser turns raw tabs and line breaks in an attribute into spaces, so that row
    // comes back only if the writer escapes them. The surrogate pair joins to 0x10000 + (0x3D <<
    // 10) + 0x200 = 0x1F600. The explicit length 3 keeps the NUL in its string.
    const std::vector<RoundTrip> cases = {
        {L"plain", L"plain", L"plain"},
        {L"a\x01" L"b", L"a\xFFFD" L"b", L"ab"},
        {L"x & y < z > w \"q\" 'a'", L"x & y < z > w \"q\" 'a'", L"x & y < z > w \"q\" 'a'"},
        {L"Gr\u00FC\u00DFe \u65E5\u672C \U0001F600", L"Gr\u00FC\u00DFe \u65E5\u672C \U0001F600", L"Gr\u00FC\u00DFe \u65E5\u672C \U0001F600"},
        {L"tab\tline\nreturn\r\nend", L"tab\tline\nreturn\r\nend", L"tab\tline\nreturn\r\nend"},
        {std::wstring(L"\x1F\x0B\x00", 3), L"\xFFFD\xFFFD\xFFFD", L""},
        {std::wstring(L"lone\xD800" L"x\xFFFE"), L"lone\xFFFD" L"x\xFFFD", L"lone\xFFFD" L"x\xFFFD"},
        {std::wstring(L"pair\xD83D\xDE00"), L"pair\U0001F600", L"pair\U0001F600"},
    };
    auto hasSurrogate = [](const std::wstring& t) {
        for (wchar_t ch : t)
            if (ch >= 0xD800 && ch <= 0xDFFF)
                return true;
        return false;
    };
    for (bool drop : {false, true}) {
        for (bool wide : {true, false}) {
            for (const auto& c : cases) {
                // Where wchar_t has 16 bits, the row with U+1F600 holds surrogates too and is
                // skipped here as well.
                if (!wide && hasSurrogate(c.text))
                    continue; // UTF-8 cannot carry surrogate units
                std::string out;
                CStdStringTextWriter sink(&out);
                CBasicXmlWriter writer(&sink, true, drop);
                writer.startElement("r");
                if (wide) {
                    writer.addAttribute("v", c.text);
                    writer.writeText(c.text);
                } else {
                    writer.addAttribute("v", basWideToUtf8(c.text));
                    writer.writeText(basWideToUtf8(c.text));
                }
                writer.endElement(true);
                CXmlTree tree;
                ASSERT_EQ(tree.parse(out.data(), static_cast<uint32_t>(out.size())), 0) << out;
                const std::wstring& expected = drop ? c.dropped : c.kept;
                EXPECT_EQ(CXmlTag::findAttribute(tree.root(), L"v")->value, expected) << out;
                // When everything was dropped, the element has no text node at all, not an empty
                // one.
                if (!expected.empty())
                    EXPECT_EQ(CXmlTag::text(tree.root()), expected) << out;
                else
                    EXPECT_TRUE(tree.root()->m_children.empty()) << out;
            }
        }
    }
}

TEST(XmlWriter, MalformedUtf8IsReplaced)
{
    std::string out;
    CStdStringTextWriter sink(&out);
    CBasicXmlWriter writer(&sink, false, false);
    writer.startElement("r");
    // 0xC3 opens a two-byte sequence, but 0x28, a plain "(", cannot continue it. Only the first
    // byte is replaced and the bracket survives.
    writer.writeText(std::string("a\xC3\x28z"));
    writer.endElement(false);
    CXmlTree tree;
    ASSERT_EQ(tree.parse(out.data(), static_cast<uint32_t>(out.size())), 0) << out;
    EXPECT_EQ(CXmlTag::text(tree.root()), L"a\xFFFD(z");
}

} // namespace
