#include <qupdates/shellwords.h>

namespace qupdates {

QStringList splitShellWords(const QString& text, bool* ok)
{
    QStringList words;
    QString word;
    bool inWord = false; // a word has begun, even an empty one from "" or ''
    enum { Plain, Single, Double } state = Plain;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        switch (state) {
        case Plain:
            if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')) {
                if (inWord)
                    words.append(word);
                word.clear();
                inWord = false;
            } else if (c == QLatin1Char('\'')) {
                state = Single;
                inWord = true;
            } else if (c == QLatin1Char('"')) {
                state = Double;
                inWord = true;
            } else if (c == QLatin1Char('\\') && i + 1 < text.size()) {
                ++i;
                // A backslash before a line end joins the lines.
                if (text.at(i) != QLatin1Char('\n')) {
                    word += text.at(i);
                    inWord = true;
                }
            } else {
                word += c;
                inWord = true;
            }
            break;
        case Single:
            if (c == QLatin1Char('\''))
                state = Plain;
            else
                word += c;
            break;
        case Double:
            if (c == QLatin1Char('"')) {
                state = Plain;
            } else if (c == QLatin1Char('\\') && i + 1 < text.size()
                       && QStringLiteral("$`\"\\\n").contains(text.at(i + 1))) {
                ++i;
                if (text.at(i) != QLatin1Char('\n'))
                    word += text.at(i);
            } else {
                word += c;
            }
            break;
        }
    }
    if (state != Plain) {
        if (ok)
            *ok = false;
        return {};
    }
    if (inWord)
        words.append(word);
    if (ok)
        *ok = true;
    return words;
}

} // namespace qupdates
