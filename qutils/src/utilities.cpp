#include <qutils/utilities.h>

#include <algorithm>

namespace qutils {

QRegularExpression wildcardsToRegExp(QSet<QString> patterns)
{
    QString alternation;
    for (QString pattern : patterns) {
        if (pattern.endsWith(QLatin1String(".*")))
            pattern.chop(2);
        QString escaped = QRegularExpression::escape(pattern);
        escaped.replace(QLatin1String("\\*"), QLatin1String(".*"));
        escaped.replace(QLatin1String("\\?"), QLatin1String("."));
        if (!alternation.isEmpty())
            alternation += QLatin1Char('|');
        alternation += QLatin1Char('(') + escaped + QLatin1Char(')');
    }
    return QRegularExpression(QStringLiteral("^(") + alternation + QStringLiteral(")$"),
                              QRegularExpression::CaseInsensitiveOption);
}

bool matchesRegExp(const QRegularExpression& expression, const QString& text)
{
    return expression.match(text).hasMatch();
}

QString toQString(const std::wstring& text)
{
    const size_t end = text.find(L'\0');
    return toQString(text.data(), end == std::wstring::npos ? text.size() : end);
}

QString toQString(const wchar_t* text, size_t count)
{
    // Not QString::fromStdWString: it drops a leading U+FEFF as a byte-order mark, and a file's
    // name may start with one.
    QString units;
    units.reserve(int(count));
    for (size_t i = 0; i < count; ++i) {
        const auto c = static_cast<char32_t>(text[i]);
        if (c >= 0x10000 && c <= 0x10FFFF) {
            units += QChar(QChar::highSurrogate(c));
            units += QChar(QChar::lowSurrogate(c));
        } else {
            units += c > 0x10FFFF ? QChar(QChar::ReplacementCharacter) : QChar(ushort(c));
        }
    }
    return units;
}

std::wstring toWString(const QString& text)
{
    const int end = text.indexOf(QChar(0));
    return toWString(text.constData(), end < 0 ? text.size() : end);
}

std::wstring toWString(const QChar* units, int count)
{
    // Not QString::toStdWString: it turns a lone surrogate into U+FFFD, and with it the bytes of
    // a file name into those of another.
    std::wstring wide;
    wide.reserve(size_t(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        const ushort unit = units[i].unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < count && units[i + 1].isLowSurrogate()) {
            wide += static_cast<wchar_t>(QChar::surrogateToUcs4(unit, units[i + 1].unicode()));
            ++i;
        } else {
            wide += static_cast<wchar_t>(unit);
        }
    }
    return wide;
}

} // namespace qutils

