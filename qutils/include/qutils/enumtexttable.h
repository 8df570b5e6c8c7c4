#pragma once
// A process-wide, thread-safe table of {extra text, translated text, key, value} rows of an
// enumeration type E. E provides `static QList<qutils::SEnumTextRow> entries()`, building its rows
// in order; the table is built once, on first use, and lives until the process ends.
#include <qutils/criticalsection.h>

#include <QCoreApplication>
#include <QList>
#include <QMutex>
#include <QString>

#include <atomic>
#include <cstddef>

namespace qutils {

struct SEnumTextRow
{
    QString extra;
    QString text;
    QString key;
    int value = 0;
};

// A row of the constant table an enumeration's entries() is built from.
struct SEnumTextSource
{
    int value;
    const char* name; // the enumerator's name; the row's key is its lower-case form
    const char* text; // marked with QT_TRANSLATE_NOOP in the enumeration's context
};

// The rows of such a table in its order, texts translated in the given context.
template <size_t N>
QList<SEnumTextRow> enumTextRows(const SEnumTextSource (&source)[N], const char* context)
{
    QList<SEnumTextRow> rows;
    rows.reserve(static_cast<int>(N));
    for (const SEnumTextSource& entry : source) {
        SEnumTextRow row;
        row.text = QCoreApplication::translate(context, entry.text);
        row.key = QString::fromLatin1(entry.name).toLower();
        row.value = entry.value;
        rows.append(row);
    }
    return rows;
}

template <class E>
class CEnumTextTable
{
public:
    static CEnumTextTable* instance()
    {
        // Never released: lookups may come from any thread until the process ends.
        static CEnumTextTable* table = new CEnumTextTable;
        return table;
    }

    // The row of a value; searched from the last row, so a later duplicate wins.
    bool findByValue(int value, SEnumTextRow& row) const
    {
        QMutexLocker locker(&m_mutex);
        for (int i = m_rows.size() - 1; i >= 0; --i) {
            if (m_rows.at(i).value == value) {
                row = m_rows.at(i);
                return true;
            }
        }
        return false;
    }

    // The row of a key, compared case-sensitively.
    bool findByKey(const QString& key, SEnumTextRow& row) const
    {
        QMutexLocker locker(&m_mutex);
        for (int i = m_rows.size() - 1; i >= 0; --i) {
            if (m_rows.at(i).key == key) {
                row = m_rows.at(i);
                return true;
            }
        }
        return false;
    }

    // Empty texts for a value without a row.
    QString text(int value) const
    {
        SEnumTextRow row;
        return findByValue(value, row) ? row.text : QString();
    }
    QString key(int value) const
    {
        SEnumTextRow row;
        return findByValue(value, row) ? row.key : QString();
    }
    QString extra(int value) const
    {
        SEnumTextRow row;
        return findByValue(value, row) ? row.extra : QString();
    }

    // The value of a key; 0 with *ok false when no row has it.
    int value(const QString& key, bool* ok = nullptr) const
    {
        SEnumTextRow row;
        const bool found = findByKey(key, row);
        if (ok)
            *ok = found;
        return found ? row.value : 0;
    }

    QList<SEnumTextRow> rows() const
    {
        QMutexLocker locker(&m_mutex);
        return m_rows;
    }

private:
    CEnumTextTable()
    {
        QMutexLocker locker(&m_mutex);
        m_rows.append(E::entries());
    }

    QList<SEnumTextRow> m_rows;
    mutable QMutex m_mutex;
};

} // namespace qutils
