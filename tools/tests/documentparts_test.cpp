// How a document with a long table is cut into parts: every part is a well-formed document with
// the head, the table's header and a run of rows, every row lands in exactly the part asked for,
// and documents that cannot be cut safely are left whole.
#include "documentparts.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QRegularExpression>
#include <QXmlStreamReader>

namespace {

const QByteArray Head = "\n\t<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
                        "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
                        "<html xmlns = \"http://www.w3.org/1999/xhtml\"><head><meta http-equiv = \"Content-Type\" "
                        "content = \"text/html; charset=utf-8\"/><style>td > h3 { margin: 0 }</style><title>T</title></head>";

// A report-like document: a title and a summary table before the long table, a paragraph and a
// comment after it. Rows carry '>' in attribute values, multi-byte text, comments between them
// and `padding` bytes of text each, so that large documents cross the scanner's read chunks.
QByteArray document(int rows, int padding = 0, const QByteArray& body = QByteArray())
{
    QByteArray text = Head + "<body>" + body + "<h1>Report</h1><div class=\"grid\"><table><tbody><tr><td>summary</td></tr></tbody></table>"
                      "<table width=\"100%\"><colgroup><col width=\"200\"/></colgroup><thead><tr><th>Photo</th><th>Result</th></tr>"
                      "</thead><tbody>\n";
    const QByteArray filler(padding, 'x');
    for (int i = 0; i < rows; ++i) {
        text += "<tr><td title=\"a &gt; b > c\">row " + QByteArray::number(i) + " \xc3\xa9\xe2\x82\xac " + filler
                + "</td><td><br/>x</td></tr><!-- between -->\n";
    }
    return text + "</tbody></table><p>after</p></div></body></html>\n<!-- trailing -->\n";
}

QString xmlError(const QByteArray& bytes)
{
    QXmlStreamReader reader(bytes);
    while (!reader.atEnd())
        reader.readNext();
    return reader.hasError() ? reader.errorString() : QString();
}

QList<int> rowsIn(const QByteArray& part)
{
    QList<int> rows;
    QRegularExpressionMatchIterator it = QRegularExpression(QStringLiteral("row (\\d+) ")).globalMatch(QString::fromUtf8(part));
    while (it.hasNext())
        rows << it.next().captured(1).toInt();
    return rows;
}

QList<int> range(int first, int end)
{
    QList<int> rows;
    for (int i = first; i < end; ++i)
        rows << i;
    return rows;
}

struct SSplit
{
    const char* name;
    int rows;
    int padding;
    QList<QPair<int, int>> parts;
};

// The case's name in test listings, instead of its bytes.
void PrintTo(const SSplit& c, std::ostream* out)
{
    *out << c.name;
}

class DocumentPartsSplit : public ::testing::TestWithParam<SSplit>
{
};

TEST_P(DocumentPartsSplit, EveryPartIsWholeAndHoldsItsRows)
{
    const SSplit& c = GetParam();
    QByteArray bytes = document(c.rows, c.padding);
    QBuffer buffer(&bytes);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    const CDocumentParts parts = CDocumentParts::scan(buffer, 10);
    ASSERT_TRUE(parts.splittable());
    ASSERT_EQ(parts.rowCount(), c.rows);

    for (const auto& range : c.parts) {
        const int first = range.first;
        const int end = range.second;
        SCOPED_TRACE(QStringLiteral("rows %1-%2").arg(first).arg(end).toStdString());
        const QByteArray part = parts.part(buffer, first, end);
        EXPECT_EQ(xmlError(part), QString());
        EXPECT_EQ(rowsIn(part), ::range(first, end));
        EXPECT_TRUE(part.contains("<style>td > h3 { margin: 0 }</style>"));
        EXPECT_TRUE(part.contains("<colgroup><col width=\"200\"/></colgroup><thead><tr><th>Photo</th>"));
        EXPECT_TRUE(part.contains(QByteArray("<tbody ") + CDocumentParts::RowsAttribute + "=\"" + QByteArray::number(first) + '-'
                                  + QByteArray::number(end) + "\">"));
        EXPECT_EQ(part.contains("<h1>Report</h1>"), first == 0) << "what comes before the rows is in the first part only";
        EXPECT_EQ(part.contains("summary"), first == 0);
        EXPECT_EQ(part.contains("<p>after</p>"), end == c.rows) << "what comes after the rows is in the last part only";
        EXPECT_EQ(part.contains("<!-- trailing -->"), end == c.rows);
        EXPECT_TRUE(part.startsWith(Head));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Documents, DocumentPartsSplit,
    ::testing::Values(SSplit{"Small", 25, 0, {{0, 10}, {10, 20}, {20, 25}, {0, 25}, {3, 17}, {24, 25}}},
                      // Rows of some 5 kB: the scanner reads the document in many chunks.
                      SSplit{"LargerThanTheReadChunks", 300, 5000, {{0, 100}, {100, 233}, {233, 300}, {299, 300}}}),
    [](const ::testing::TestParamInfo<SSplit>& info) { return std::string(info.param.name); });

TEST(DocumentParts, RangesOutsideTheRowsGiveNothing)
{
    QByteArray bytes = document(25);
    QBuffer buffer(&bytes);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    const CDocumentParts parts = CDocumentParts::scan(buffer, 10);
    ASSERT_TRUE(parts.splittable());
    EXPECT_TRUE(parts.part(buffer, -1, 5).isEmpty());
    EXPECT_TRUE(parts.part(buffer, 5, 5).isEmpty());
    EXPECT_TRUE(parts.part(buffer, 20, 26).isEmpty());
}

struct SWhole
{
    const char* name;
    QByteArray bytes;
};

// The case's name in test listings, instead of its bytes.
void PrintTo(const SWhole& c, std::ostream* out)
{
    *out << c.name;
}

class DocumentPartsWhole : public ::testing::TestWithParam<SWhole>
{
};

TEST_P(DocumentPartsWhole, IsNotSplit)
{
    QByteArray bytes = GetParam().bytes;
    QBuffer buffer(&bytes);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    EXPECT_FALSE(CDocumentParts::scan(buffer, 10).splittable());
}

QByteArray replaced(QByteArray text, const char* what, const char* with)
{
    return text.replace(what, with);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, DocumentPartsWhole,
    ::testing::Values(
        SWhole{"TooFewRows", document(10)},
        // Plain HTML is not XML: its rows cannot be found safely.
        SWhole{"NotWellFormed", replaced(document(25), "<br/>", "<br>")},
        SWhole{"CutShort", document(25).left(document(25).size() / 2)},
        // A later part would lose what the body declares.
        SWhole{"StyleInTheBody", document(25, 0, "<style>p { color: red }</style>")},
        SWhole{"ScriptInTheBody", document(25, 0, "<script>x()</script>")},
        SWhole{"LinkInTheBody", document(25, 0, "<link rel=\"stylesheet\" href=\"a.css\"/>")},
        SWhole{"NoHead", replaced(replaced(document(25), "<head>", "<!--"), "</head>", "-->")},
        SWhole{"NotHtml", replaced(replaced(document(25), "<html ", "<svg "), "</html>", "</svg>")},
        SWhole{"Empty", QByteArray()}),
    [](const ::testing::TestParamInfo<SWhole>& info) { return std::string(info.param.name); });

} // namespace
