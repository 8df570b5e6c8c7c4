// File names come from folders and from integration requests as any bytes. Each must come back
// as the same bytes through the text the program holds, through Qt's locale codec whole or in
// pieces, and through the wide text the engine takes; and the name as a person reads it must
// lead back to that one name.
#include <qutils/filenames.h>
#include <qutils/utilities.h>

#include <QFile>
#include <QTextCodec>

#include <platform/text.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

bool isHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

bool escapeAt(const QString& text, int i)
{
    return i + 3 < text.size() && text.at(i) == QLatin1Char('\\') && text.at(i + 1) == QLatin1Char('x')
        && isHexDigit(text.at(i + 2)) && isHexDigit(text.at(i + 3));
}

// The name a readable form stands for: as it is unless it holds an escape, else "\\" is one
// backslash and "\xHH" one byte.
QString nameOf(const QString& readable)
{
    bool escaped = false;
    for (int i = 0; i < readable.size() && !escaped; ++i)
        escaped = escapeAt(readable, i);
    if (!escaped)
        return readable;
    QString name;
    for (int i = 0; i < readable.size(); ++i) {
        if (escapeAt(readable, i)) {
            name += QChar(ushort(0xDC00 + readable.mid(i + 2, 2).toUInt(nullptr, 16)));
            i += 3;
        } else if (readable.at(i) == QLatin1Char('\\') && i + 1 < readable.size() && readable.at(i + 1) == QLatin1Char('\\')) {
            name += QLatin1Char('\\');
            ++i;
        } else {
            name += readable.at(i);
        }
    }
    return name;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qutils::installFileNameCodec();
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    const QString name = qutils::fileNameFromBytes(bytes);
    check(qutils::fileNameToBytes(name) == bytes);
    // A name never holds NUL: Qt reads a name's bytes up to the first one.
    const QByteArray named = bytes.left(bytes.indexOf('\0'));
    check(QFile::decodeName(named) == qutils::fileNameFromBytes(named));
    check(QFile::encodeName(qutils::fileNameFromBytes(named)) == named);
    // The engine's text ends at the first NUL, as a C string does.
    check(qutils::toQString(qutils::toWString(name)) == name.left(name.indexOf(QChar(0))));
    check(nameOf(qutils::readableFileName(name)) == name);

    // In pieces, as a stream is read: all but what may still be completed, then that too.
    const int piece = size > 0 ? data[0] % 7 + 1 : 1;
    QTextCodec* codec = QTextCodec::codecForLocale();
    std::unique_ptr<QTextDecoder> decoder(codec->makeDecoder());
    std::unique_ptr<QTextEncoder> encoder(codec->makeEncoder());
    QString decoded;
    QByteArray encoded;
    for (int i = 0; i < bytes.size(); i += piece)
        decoded += decoder->toUnicode(bytes.constData() + i, std::min(piece, bytes.size() - i));
    const int tail = int(platform::unfinishedUtf8Tail(bytes.constData(), size_t(bytes.size())));
    check(decoded == qutils::fileNameFromBytes(bytes.left(bytes.size() - tail)));
    for (int i = 0; i < name.size(); i += piece)
        encoded += encoder->fromUnicode(name.constData() + i, std::min(piece, name.size() - i));
    check(encoded == bytes);
    return 0;
}
