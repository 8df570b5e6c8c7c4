#include <qutils/stylesheetsparser.h>

#include <qutils/debuglog.h>
#include <qutils/exception.h>

#include <QDebug>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <cmath>

namespace qutils {

namespace {

const QRegularExpression& namePattern()
{
    static const QRegularExpression pattern(QStringLiteral("^[a-zA-Z_0-9]+$"));
    return pattern;
}

QString readText(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        QUTILS_EMPTY_LINE();
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    return QString::fromUtf8(file.readAll());
}

bool isScaleDelimiter(QChar c)
{
    switch (c.unicode()) {
    case '\t': case '\n': case ' ': case '(': case ')': case ',': case '+': case '-':
    case ':': case ';': case '{': case '}':
        return true;
    default:
        return false;
    }
}

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

} // namespace

CStyleSheetsParser::CStyleSheetsParser()
{
    for (char c : {'[', ']', ' ', '\t', '\n', ':', ';', '=', '{', '}', '(', ')'})
        m_separators.insert(QLatin1Char(c));
}

void CStyleSheetsParser::addConstant(const QString& name, const QString& value)
{
    QUTILS_TRY {
        if (m_constants.contains(name))
            throw CException(QStringLiteral("Key already exists."));
        m_constants.insert(name, value);
    }
    QUTILS_LOG_AND_RETHROW
}

void CStyleSheetsParser::setConstant(const QString& name, const QString& value)
{
    QUTILS_TRY {
        if (!m_constants.contains(name))
            throw CException(QStringLiteral("Key does not exist."));
        m_constants.insert(name, value);
    }
    QUTILS_LOG_AND_RETHROW
}

void CStyleSheetsParser::addConstants(const CStyleSheetsParser& other)
{
    for (auto it = other.m_constants.cbegin(); it != other.m_constants.cend(); ++it)
        m_constants.insert(it.key(), it.value());
}

CStyleSheetsParser CStyleSheetsParser::readConstants(const QString& path)
{
    CStyleSheetsParser parser;
    const QString text = readText(path);
    if (text.isEmpty()) {
        QUTILS_EMPTY_LINE();
        return parser;
    }
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::KeepEmptyParts);
    QUTILS_TRY {
        for (int number = 0; number < lines.size(); ++number) {
            QString line = lines.at(number);
            const int comment = line.indexOf(QLatin1String("//"));
            if (comment >= 0)
                line.truncate(comment);
            const int equals = line.indexOf(QLatin1Char('='));
            if (equals < 0) {
                if (line.trimmed().isEmpty())
                    continue;
                throw CException(QStringLiteral("Wrong syntax, line %1, CONSTANT_NAME = VALUE expected.").arg(number));
            }
            const QString name = line.left(equals).trimmed();
            const QString value = line.mid(equals + 1);
            if (name.isEmpty())
                throw CException(QStringLiteral("Empty constant name, line %1").arg(number));
            if (!namePattern().match(name).hasMatch())
                throw CException(QStringLiteral("Constant name is incorrect, line %1").arg(number));
            try {
                parser.addConstant(name, value);
            } catch (const CException&) {
                throw CException(QStringLiteral("Duplicate constant name, line %1").arg(number));
            }
        }
    }
    QUTILS_LOG_AND_RETHROW
    return parser;
}

bool CStyleSheetsParser::containsToken(const QString& text, const QString& token) const
{
    int start = 0;
    const int size = text.size();
    while (start < size) {
        while (start < size && m_separators.contains(text.at(start)))
            ++start;
        int end = start;
        while (end < size && !m_separators.contains(text.at(end)))
            ++end;
        if (end > start && end - start == token.size() && text.midRef(start, end - start) == token)
            return true;
        start = end;
    }
    return false;
}

QString CStyleSheetsParser::replaceToken(const QString& text, const QString& token, const QString& replacement) const
{
    if (token.isEmpty()) {
        QUTILS_EMPTY_LINE();
        return text;
    }
    QString result;
    result.reserve(text.size());
    int start = 0;
    const int size = text.size();
    while (start < size) {
        int end = start;
        if (m_separators.contains(text.at(start))) {
            result += text.at(start);
            ++start;
            continue;
        }
        while (end < size && !m_separators.contains(text.at(end)))
            ++end;
        const QStringRef current = text.midRef(start, end - start);
        if (current == token)
            result += replacement;
        else
            result += current;
        start = end;
    }
    return result;
}

namespace {

constexpr int MaxConstantLength = 1 << 20;

} // namespace

void CStyleSheetsParser::resolve()
{
    m_referenceCounts.clear();
    for (auto k = m_constants.cbegin(); k != m_constants.cend(); ++k) {
        int count = 0;
        for (auto j = m_constants.cbegin(); j != m_constants.cend(); ++j) {
            if (containsToken(k.value(), QLatin1Char('$') + j.key()))
                ++count;
        }
        m_referenceCounts.insert(k.key(), count);
    }

    m_resolved = m_constants;
    QStringList ready;
    for (auto it = m_referenceCounts.cbegin(); it != m_referenceCounts.cend(); ++it) {
        if (it.value() == 0)
            ready.append(it.key());
    }
    int processed = ready.size();
    while (!ready.isEmpty()) {
        const QString name = ready.takeFirst();
        const QString reference = QLatin1Char('$') + name;
        const QString value = m_resolved.value(name);
        for (auto h = m_resolved.begin(); h != m_resolved.end(); ++h) {
            if (!containsToken(h.value(), reference))
                continue;
            h.value() = replaceToken(h.value(), reference, value);
            // Constants that each use the next one twice double at every step: a short hostile
            // file would otherwise exhaust memory.
            if (h.value().size() > MaxConstantLength)
                throw CException(QStringLiteral("Constant value too long: %1").arg(h.key()));
            int& count = m_referenceCounts[h.key()];
            if (--count == 0) {
                ready.append(h.key());
                ++processed;
            }
        }
    }
    if (processed != m_constants.size())
        throw CException(QStringLiteral("Constants circular dependence"));
}

QString CStyleSheetsParser::substitute(const QString& text) const
{
    QString result = text;
    for (auto it = m_resolved.cbegin(); it != m_resolved.cend(); ++it)
        result = replaceToken(result, QLatin1Char('$') + it.key(), it.value());
    return result;
}

QString CStyleSheetsParser::parse(CStyleSheetsParser& parser, const QString& templatePath, double scale)
{
    const QString text = readText(templatePath);
    if (text.isEmpty())
        QUTILS_EMPTY_LINE();
    try {
        QUTILS_TRY {
            parser.resolve();
        }
        QUTILS_LOG_AND_RETHROW
        return scalePixels(parser.substitute(text), scale);
    } catch (const CException& e) {
        QMessageLogger(__FILE__, __LINE__, nullptr).debug() << e.message();
        QUTILS_EMPTY_LINE();
        return QString();
    }
}

QString CStyleSheetsParser::scalePixels(const QString& text, double scale)
{
    QString out;
    out.reserve(text.size());
    QString number;
    QString trailing;
    QChar previous;
    bool hasPrevious = false;
    int state = 0;

    auto write = [&](QChar c) {
        out += c;
        previous = c;
        hasPrevious = true;
    };
    auto writePending = [&] {
        out += number;
        out += trailing;
        number.clear();
        trailing.clear();
    };
    auto flush = [&](QChar c) {
        writePending();
        write(c);
        state = isScaleDelimiter(c) ? 0 : 1;
    };
    auto convert = [&](bool keepUnit) {
        bool ok = false;
        const double value = number.toDouble(&ok);
        if (!ok) {
            QUTILS_EMPTY_LINE();
            writePending();
            return;
        }
        const double product = value * scale;
        if (number.contains(QLatin1Char('.')))
            out += QString::number(product, 'f', 6);
        else
            // std::round: halves away from zero, and no drift from adding 0.5 to values just
            // below a half.
            out += QString::number(std::round(product), 'f', 0);
        if (keepUnit)
            out += QString(trailing).replace(QLatin1String("rpx"), QLatin1String("px"));
        number.clear();
        trailing.clear();
    };

    for (const QChar c : text) {
        if (state <= 9) {
            const bool opensComment = c == QLatin1Char('*') && hasPrevious && previous == QLatin1Char('/');
            if (c == QLatin1Char('"') || c == QLatin1Char('\'') || opensComment) {
                writePending();
                write(c);
                state = c == QLatin1Char('"') ? 10 : c == QLatin1Char('\'') ? 11 : 12;
                continue;
            }
        }
        switch (state) {
        case 0:
            if (isDigit(c) || c == QLatin1Char('.')) {
                number = c;
                trailing.clear();
                state = isDigit(c) ? 2 : 3;
            } else {
                write(c);
                state = isScaleDelimiter(c) ? 0 : 1;
            }
            break;
        case 1:
            write(c);
            if (isScaleDelimiter(c))
                state = 0;
            break;
        case 2:
        case 3:
            if (isDigit(c)) {
                number += c;
                break;
            }
            if (state == 2 && c == QLatin1Char('.')) {
                number += c;
                state = 3;
                break;
            }
            Q_FALLTHROUGH();
        case 4:
            if (c.isSpace()) {
                trailing += c;
                state = 4;
            } else if (c == QLatin1Char('r')) {
                trailing += c;
                state = 5;
            } else {
                flush(c);
            }
            break;
        case 5:
            if (c == QLatin1Char('p')) {
                trailing += c;
                state = 6;
            } else if (c == QLatin1Char('d')) {
                trailing += c;
                state = 8;
            } else {
                flush(c);
            }
            break;
        case 6:
        case 8:
            if (c == QLatin1Char(state == 6 ? 'x' : 'p')) {
                trailing += c;
                state = state == 6 ? 7 : 9;
            } else {
                flush(c);
            }
            break;
        case 7:
        case 9:
            if (isScaleDelimiter(c)) {
                convert(state == 7);
                write(c);
                state = 0;
            } else {
                flush(c);
            }
            break;
        case 10:
        case 11: {
            const QChar quote = QLatin1Char(state == 10 ? '"' : '\'');
            const bool escaped = hasPrevious && previous == QLatin1Char('\\');
            write(c);
            if (c == quote && !escaped)
                state = 0;
            break;
        }
        case 12: {
            const bool closes = c == QLatin1Char('/') && hasPrevious && previous == QLatin1Char('*');
            write(c);
            if (closes)
                state = 0;
            break;
        }
        }
    }
    if (state == 7 || state == 9)
        convert(state == 7);
    else if (state >= 2 && state <= 8)
        writePending();
    return out;
}

} // namespace qutils
