#pragma once
// Compiles a style-sheet template: substitutes named constants ("$NAME", defined in constants
// files as "NAME = VALUE" lines) and scales sizes written in the units rpx (to px) and rdp (to a
// bare number) by a scale factor.
#include <QMap>
#include <QSet>
#include <QString>

namespace qutils {

class CStyleSheetsParser
{
public:
    CStyleSheetsParser();

    // The constants of a file. Throws CException at the first bad line; lines count from 0.
    static CStyleSheetsParser readConstants(const QString& path);
    // Adds the other parser's constants; a name present in both takes the other's value, so a
    // later constants file overrides an earlier one.
    void addConstants(const CStyleSheetsParser& other);
    static void addConstants(CStyleSheetsParser& into, const CStyleSheetsParser& from) { into.addConstants(from); }
    // Throws "Key already exists." when the name is present.
    void addConstant(const QString& name, const QString& value);
    // Throws "Key does not exist." when the name is absent.
    void setConstant(const QString& name, const QString& value);

    // The compiled style sheet, or an empty text when the constants refer to each other in a
    // cycle ("Constants circular dependence").
    static QString parse(CStyleSheetsParser& parser, const QString& templatePath, double scale);
    // Numbers with the unit rpx become px, numbers with rdp bare numbers, both multiplied by the
    // scale; quoted text and /* comments */ stay as they are.
    static QString scalePixels(const QString& text, double scale);

    QMap<QString, QString> constants() const { return m_constants; }
    QMap<QString, QString> resolvedConstants() const { return m_resolved; }

private:
    void resolve();
    QString substitute(const QString& text) const;
    // Replaces every token equal to `token`; the replacement is not searched again.
    QString replaceToken(const QString& text, const QString& token, const QString& replacement) const;
    bool containsToken(const QString& text, const QString& token) const;

    QMap<QString, QString> m_constants;
    QMap<QString, QString> m_resolved;
    QMap<QString, int> m_referenceCounts;
    QSet<QChar> m_separators;
};

} // namespace qutils
