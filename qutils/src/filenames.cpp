#include <qutils/filenames.h>
#include <qutils/utilities.h>

#include <platform/text.h>

#include <QStringView>
#include <QTextCodec>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <unistd.h>

namespace qutils {

namespace {

// A unit that stands for a byte: U+DC80..U+DCFF not preceded by a high surrogate, whose low half
// it would otherwise be (U+1F480 is D83D DC80).
bool isEscapedByte(const QString& text, int i)
{
    const ushort unit = text.at(i).unicode();
    return platform::isEscapedFileNameByte(unit) && (i == 0 || !text.at(i - 1).isHighSurrogate());
}

bool isHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// "x" and two hex digits at i: what follows the backslash of an escaped byte.
bool readsAsEscapeBody(const QString& text, int i)
{
    return i + 2 < text.size() && text.at(i) == QLatin1Char('x') && isHexDigit(text.at(i + 1))
        && isHexDigit(text.at(i + 2));
}

// UTF-8 for the file system's names and everything else Qt hands to the locale codec; the bytes
// of a name that are not UTF-8 become lone surrogates and back. A piece of a longer text that
// ends inside a sequence keeps that sequence's bytes (or its high surrogate) for the next piece,
// in the state's data: remainingChars stays 0, since Qt skips a folder entry whose decoding
// leaves anything over, and a name may well end in what starts a sequence.
class CFileNameCodec final : public QTextCodec
{
public:
    QByteArray name() const override { return QByteArrayLiteral("x-utf-8-file-names"); }
    // Registered under its name alone.
    int mibEnum() const override { return -1; }

protected:
    QString convertToUnicode(const char* in, int length, ConverterState* state) const override
    {
        QByteArray bytes;
        if (state) {
            for (uint i = 0; i < state->state_data[Count] && i < 3; ++i)
                bytes += char(state->state_data[Kept] >> (8 * i));
        }
        bytes.append(in, length);
        const size_t kept = state ? platform::unfinishedUtf8Tail(bytes.constData(), size_t(bytes.size())) : 0;
        if (state) {
            state->state_data[Kept] = 0;
            for (size_t i = 0; i < kept; ++i)
                state->state_data[Kept] |= uint(uchar(bytes.at(bytes.size() - int(kept) + int(i)))) << (8 * i);
            state->state_data[Count] = uint(kept);
        }
        const int whole = bytes.size() - int(kept);
        // Nearly every name is valid UTF-8: Qt's own decoder then gives the same text, faster.
        // U+FFFD in its result may stand for bytes it could not decode, and it drops a leading
        // byte-order mark, which in a name is a character like any other.
        if (!bytes.startsWith("\xEF\xBB\xBF")) {
            QString text = QString::fromUtf8(bytes.constData(), whole);
            if (!text.contains(QChar(QChar::ReplacementCharacter)))
                return text;
        }
        const std::wstring wide = platform::fromFileNameBytes(bytes.constData(), size_t(whole));
        return toQString(wide.data(), wide.size());
    }

    QByteArray convertFromUnicode(const QChar* in, int length, ConverterState* state) const override
    {
        const QStringView view(in, length);
        if ((!state || state->state_data[Count] == 0)
            && std::none_of(view.begin(), view.end(), [](QChar c) { return c.isSurrogate(); }))
            return view.toUtf8();
        QString units;
        if (state && state->state_data[Count] > 0)
            units += QChar(ushort(state->state_data[Kept]));
        units.append(in, length);
        if (state) {
            const bool split = !units.isEmpty() && units.at(units.size() - 1).isHighSurrogate();
            state->state_data[Kept] = split ? units.at(units.size() - 1).unicode() : 0;
            state->state_data[Count] = split ? 1 : 0;
            if (split)
                units.chop(1);
        }
        const std::wstring wide = toWString(units.constData(), units.size());
        if (state) {
            for (const wchar_t c : wide) {
                if (c >= 0xD800 && c <= 0xDFFF && !platform::isEscapedFileNameByte(char32_t(c)))
                    ++state->invalidChars;
            }
        }
        return QByteArray::fromStdString(platform::toFileNameBytes(wide));
    }

private:
    // Where in the state's data a piece's unfinished end waits for the next piece.
    enum StateData { Kept = 0, Count = 1 };
};

} // namespace

void installFileNameCodec()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Qt owns every codec once it is made and deletes it when the process ends.
        QTextCodec::setCodecForLocale(new CFileNameCodec);
    });
}

QString fileNameFromBytes(const QByteArray& bytes)
{
    const std::wstring wide = platform::fromFileNameBytes(bytes.constData(), size_t(bytes.size()));
    return toQString(wide.data(), wide.size());
}

QByteArray fileNameToBytes(const QString& name)
{
    return QByteArray::fromStdString(platform::toFileNameBytes(toWString(name.constData(), name.size())));
}

QString absolutePathAsWritten(const QString& path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')))
        return path;
    // The name the kernel gives the working folder holds no link, so the path below it resolves
    // as the relative one does. A folder that has no name any more (removed, or deeper than a
    // name can be) leaves the path relative, "./" keeping Qt from taking a leading ":" for one of
    // its resources.
    const std::unique_ptr<char, void (*)(void*)> folder(::getcwd(nullptr, 0), std::free);
    if (!folder || folder.get()[0] != '/')
        return pathToOpen(path);
    QString absolute = fileNameFromBytes(QByteArray(folder.get()));
    if (!absolute.endsWith(QLatin1Char('/')))
        absolute += QLatin1Char('/');
    return absolute + path;
}

QString pathToOpen(const QString& path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')))
        return path;
    return QStringLiteral("./") + path;
}

QString readableFileName(const QString& name)
{
    bool escaping = false;
    for (int i = 0; i < name.size() && !escaping; ++i)
        escaping = isEscapedByte(name, i) || (name.at(i) == QLatin1Char('\\') && readsAsEscapeBody(name, i + 1));
    if (!escaping)
        return name;
    QString readable;
    readable.reserve(name.size() + 8);
    for (int i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (isEscapedByte(name, i)) {
            readable += QStringLiteral("\\x") + QString::number(c.unicode() - 0xDC00, 16).toUpper();
        } else if (c == QLatin1Char('\\')) {
            // What follows a kept backslash never starts with one or reads as an escape's body.
            const bool doubled = i + 1 < name.size()
                && (name.at(i + 1) == QLatin1Char('\\') || isEscapedByte(name, i + 1) || readsAsEscapeBody(name, i + 1));
            readable += doubled ? QStringLiteral("\\\\") : QStringLiteral("\\");
        } else {
            readable += c;
        }
    }
    return readable;
}

QString visibleEdgeSpaces(const QString& name)
{
    constexpr QChar OpenBox(0x2423);
    QString shown = name;
    for (int i = 0; i < shown.size() && shown.at(i) == QLatin1Char(' '); ++i)
        shown[i] = OpenBox;
    for (int i = shown.size() - 1; i >= 0 && shown.at(i) == QLatin1Char(' '); --i)
        shown[i] = OpenBox;
    return shown;
}

QUrl fileUrl(const QString& path)
{
    bool escaped = false;
    for (int i = 0; i < path.size() && !escaped; ++i)
        escaped = isEscapedByte(path, i);
    if (!escaped)
        return QUrl::fromLocalFile(path);
    return QUrl::fromEncoded(QByteArrayLiteral("file://") + fileNameToBytes(path).toPercentEncoding("/"), QUrl::StrictMode);
}

QString localFileOf(const QUrl& url)
{
    if (!url.isValid() || url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0)
        return QString();
    const QString host = url.host();
    if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
        return QString();
    return fileNameFromBytes(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
}

} // namespace qutils
