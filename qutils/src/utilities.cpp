#include <qutils/utilities.h>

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
    return QString::fromStdWString(end == std::wstring::npos ? text : text.substr(0, end));
}

std::wstring toWString(const QString& text)
{
    const int end = text.indexOf(QChar(0));
    return (end < 0 ? text : text.left(end)).toStdWString();
}

} // namespace qutils

