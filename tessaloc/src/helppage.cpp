#include <tessaloc/helppage.h>

#include <qutils/appinfo.h>

#include <QFile>

namespace helppage {

QString indexPath()
{
    return qutils::applicationDir().filePath(QStringLiteral("Help/index.html"));
}

namespace {

bool isHexDigit(QChar c)
{
    const ushort u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

} // namespace

QString fillPlaceholder(const QString& html, const QString& value)
{
    // Not QString::arg: it would fill the lowest-numbered "%N" anywhere in the page, so a page
    // without "%1" would lose the "%2" of an escaped link ("a%2Fb.html").
    static const QLatin1String placeholder("%1");
    QString filled;
    filled.reserve(html.size() + value.size());
    int from = 0;
    for (int at = html.indexOf(placeholder); at >= 0; at = html.indexOf(placeholder, at + 1)) {
        const int next = at + placeholder.size();
        if (next < html.size() && isHexDigit(html.at(next)))
            continue; // a percent-escape such as "%1F", or a higher placeholder such as "%10"
        filled += html.midRef(from, at - from);
        filled += value;
        from = next;
    }
    filled += html.midRef(from);
    return filled;
}

std::optional<QString> readPage(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    return fillPlaceholder(QString::fromUtf8(file.readAll()), QString::fromLatin1(PlaceholderValue));
}

} // namespace helppage
