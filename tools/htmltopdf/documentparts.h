#pragma once
// A document with one long table is laid out and printed in parts, so that the converter never
// holds the layout of the whole table. Each part is a document of its own: the original head,
// the chain of elements that hold the table (with the table's column groups and header), and a
// run of consecutive rows of the table's longest body. The first part also holds everything
// before the rows, the last part everything after them.
//
// Only a well-formed XML document (the report is XHTML) whose root is html, with its head before
// the table and no style, link or script outside the head, is split; any other is printed whole.
#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QVector>

#include <memory>

class CDocumentParts
{
public:
    // The attribute every part puts on the table body that holds its rows; its value is
    // "<first row>-<end row>".
    static const char* const RowsAttribute;

    // Scans the document; it is split when its longest table body has more than minimumRows rows.
    static CDocumentParts scan(QIODevice& document, int minimumRows);

    bool splittable() const { return m_rowStarts.size() > 0; }
    int rowCount() const { return m_rowStarts.size(); }

    // The document of the rows [first, end) of the long table, 0 <= first < end <= rowCount().
    // Read again from `document`, the device that was scanned; empty when it cannot be read.
    QByteArray part(QIODevice& document, int first, int end) const;

    // Bytes [begin, end) of the document.
    struct SRange
    {
        qint64 begin = 0;
        qint64 end = 0;
    };

private:
    struct SAncestor
    {
        QByteArray name;         // as written, for the end tag
        SRange startTag;
    };

    // Appends the range's bytes; false when they cannot be read.
    static bool append(QIODevice& document, SRange range, QByteArray& out);

    qint64 m_size = 0;
    QByteArray m_rootName;
    SRange m_prolog;                 // up to the end of the root's start tag
    SRange m_head;                   // the head element
    QVector<SAncestor> m_ancestors;  // below the root, down to the table
    QVector<SRange> m_tableHeader;   // the table's column groups, columns and head
    QByteArray m_bodyName;
    SRange m_bodyStartTag;           // the table body's start tag
    QVector<qint64> m_rowStarts;     // where each row's start tag begins
    qint64 m_rowsEnd = 0;            // where the table body's end tag begins
};
