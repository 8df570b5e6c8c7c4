#include "documentparts.h"

#include <QXmlStreamReader>

#include <vector>

const char* const CDocumentParts::RowsAttribute = "data-htmltopdf-rows";

namespace {

constexpr qint64 kChunk = 1 << 16;

struct SOpenElement
{
    QByteArray rawName;      // the qualified name as written, for the end tag
    QString name;            // the local name in lower case
    qint64 begin = 0;        // the start tag
    qint64 end = 0;
    bool selfClosing = false;
    bool bodySeen = false;   // a table: a body has begun, so no header follows
    QVector<CDocumentParts::SRange> header;  // a table: its column groups, columns and head
    QVector<qint64> rows;    // a table body: where its rows begin
};

bool isOneOf(const QString& name, std::initializer_list<const char*> names)
{
    for (const char* candidate : names)
        if (name == QLatin1String(candidate))
            return true;
    return false;
}

} // namespace

CDocumentParts CDocumentParts::scan(QIODevice& document, int minimumRows)
{
    if (!document.isOpen() || !document.seek(0))
        return {};
    // Fed as Latin-1, every byte is one character: the reader's offsets are byte offsets into the
    // file, whatever its encoding, and only ASCII markup is looked at.
    QXmlStreamReader reader;
    QByteArray window;           // the bytes from windowStart on, where tag starts are found
    qint64 windowStart = 0;
    qint64 previousEnd = 0;      // where the previous token ended
    std::vector<SOpenElement> open;
    CDocumentParts found;
    bool headSeen = false;
    bool inHead = false;

    for (;;) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::Invalid) {
            if (reader.error() != QXmlStreamReader::PrematureEndOfDocumentError)
                return {};
            const QByteArray chunk = document.read(kChunk);
            if (chunk.isEmpty())
                return {};
            window.append(chunk);
            reader.addData(QString::fromLatin1(chunk));
            continue;
        }
        if (token == QXmlStreamReader::EndDocument)
            break;
        const qint64 end = reader.characterOffset();
        // A tag's '<' lies after the previous token's end, at most on its last character (text
        // takes the '<' that ends it); an attribute value holds no '<'.
        auto tagBegin = [&]() -> qint64 {
            const int at = window.lastIndexOf('<', int(end - 1 - windowStart));
            return at < 0 || windowStart + at < previousEnd - 1 ? -1 : windowStart + at;
        };

        if (token == QXmlStreamReader::StartElement) {
            SOpenElement element;
            element.rawName = reader.qualifiedName().toString().toLatin1();
            element.name = reader.name().toString().toLower();
            element.begin = tagBegin();
            element.end = end;
            if (element.begin < 0)
                return {};
            element.selfClosing = end - 2 - windowStart >= 0 && window.at(int(end - 2 - windowStart)) == '/';
            if (open.empty()) {
                if (element.name != QLatin1String("html"))
                    return {};
                found.m_prolog = {0, end};
            } else if (open.size() == 1 && element.name == QLatin1String("head")) {
                if (headSeen || inHead)
                    return {};   // which head would the parts repeat?
                inHead = true;
                found.m_head.begin = element.begin;
            } else if (!inHead && isOneOf(element.name, {"style", "link", "script"})) {
                return {};   // a later part would lose it
            }
            if (!open.empty()) {
                SOpenElement& parent = open.back();
                if (parent.name == QLatin1String("tbody") && element.name == QLatin1String("tr"))
                    parent.rows.append(element.begin);
                if (parent.name == QLatin1String("table") && element.name == QLatin1String("tbody"))
                    parent.bodySeen = true;
            }
            open.push_back(std::move(element));
        } else if (token == QXmlStreamReader::EndElement) {
            if (open.empty())
                return {};
            SOpenElement element = std::move(open.back());
            open.pop_back();
            const qint64 endTagBegin = element.selfClosing ? end : tagBegin();
            if (endTagBegin < 0)
                return {};
            if (open.size() == 1 && element.name == QLatin1String("head")) {
                inHead = false;
                headSeen = true;
                found.m_head.end = end;
            } else if (!open.empty() && open.back().name == QLatin1String("table")) {
                SOpenElement& table = open.back();
                if (element.name == QLatin1String("tbody") && headSeen && element.rows.size() > minimumRows
                    && element.rows.size() > found.m_rowStarts.size()) {
                    found.m_ancestors.clear();
                    for (size_t i = 1; i < open.size(); ++i)
                        found.m_ancestors.append({open[i].rawName, {open[i].begin, open[i].end}});
                    found.m_rootName = open.front().rawName;
                    found.m_bodyStartTag = {element.begin, element.end};
                    found.m_bodyName = element.rawName;
                    found.m_rowStarts = element.rows;
                    found.m_rowsEnd = endTagBegin;
                    found.m_tableHeader = table.header;
                } else if (!table.bodySeen && isOneOf(element.name, {"thead", "colgroup", "col"})) {
                    table.header.append({element.begin, end});
                }
            }
        }
        previousEnd = end;
        // Only the bytes from the last token's end on are looked at again.
        const qint64 unused = previousEnd - 1 - windowStart;
        if (unused > kChunk) {
            window.remove(0, int(unused));
            windowStart += unused;
        }
    }
    if (!open.empty() || !headSeen || found.m_rowStarts.isEmpty() || found.m_head.end > found.m_ancestors.value(0).startTag.begin)
        return {};
    found.m_size = windowStart + window.size();
    return found;
}

bool CDocumentParts::append(QIODevice& document, SRange range, QByteArray& out)
{
    const qint64 length = range.end - range.begin;
    if (length < 0 || !document.seek(range.begin))
        return false;
    const QByteArray bytes = document.read(length);
    out += bytes;
    return bytes.size() == length;
}

QByteArray CDocumentParts::part(QIODevice& document, int first, int end) const
{
    const int count = m_rowStarts.size();
    if (first < 0 || end > count || first >= end)
        return QByteArray();
    const qint64 rowsEnd = end == count ? m_rowsEnd : m_rowStarts.at(end);

    QByteArray out;
    bool ok = true;
    if (first == 0) {
        ok = append(document, {0, m_bodyStartTag.end}, out);
    } else {
        ok = append(document, m_prolog, out) && append(document, m_head, out);
        for (const SAncestor& ancestor : m_ancestors)
            ok = ok && append(document, ancestor.startTag, out);
        for (const SRange& header : m_tableHeader)
            ok = ok && append(document, header, out);
        ok = ok && append(document, m_bodyStartTag, out);
    }
    // The body's start tag, just copied, gets the attribute that tells which rows it holds.
    if (!ok || !out.endsWith('>'))
        return QByteArray();
    out.chop(1);
    out += ' ' + QByteArray(RowsAttribute) + "=\"" + QByteArray::number(first) + '-' + QByteArray::number(end) + "\">";

    const qint64 rowsBegin = first == 0 ? m_bodyStartTag.end : m_rowStarts.at(first);
    if (!append(document, {rowsBegin, rowsEnd}, out))
        return QByteArray();
    if (end == count) {
        if (!append(document, {m_rowsEnd, m_size}, out))
            return QByteArray();
    } else {
        out += "</" + m_bodyName + '>';
        for (int i = m_ancestors.size() - 1; i >= 0; --i)
            out += "</" + m_ancestors.at(i).name + '>';
        out += "</" + m_rootName + '>';
    }
    return out;
}
