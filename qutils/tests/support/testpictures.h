#pragma once
// Picture files for tests of what a decode costs: encoded pictures, and headers that claim sizes
// no test would want to hold in memory.
#include <QBuffer>
#include <QByteArray>
#include <QDataStream>
#include <QImage>
#include <QImageWriter>
#include <QSize>

namespace testsupport {

inline QByteArray encodedPicture(const QImage& image, const char* format, bool progressive = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return bytes;
}

// A small JPEG whose frame header claims another size. Its cost is judged by that size; read,
// the decoder takes the little data there is and fills the rest.
inline QByteArray jpegClaiming(const QSize& size, bool progressive)
{
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes = encodedPicture(image, "jpeg", progressive);
    const int frame = bytes.indexOf(progressive ? QByteArray("\xFF\xC2", 2) : QByteArray("\xFF\xC0", 2));
    if (frame < 0)
        return QByteArray();
    bytes[frame + 5] = char(size.height() >> 8);
    bytes[frame + 6] = char(size.height() & 0xFF);
    bytes[frame + 7] = char(size.width() >> 8);
    bytes[frame + 8] = char(size.width() & 0xFF);
    return bytes;
}

// The headers of a BMP without its pixels.
inline QByteArray bmpHeader(const QSize& size, int bitsPerPixel = 24)
{
    const quint32 palette = bitsPerPixel <= 8 ? (4u << bitsPerPixel) : 0;
    const quint32 rowBytes = (quint32(size.width()) * quint32(bitsPerPixel) + 31) / 32 * 4;
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("BM", 2);
    out << quint32(54 + palette + rowBytes * quint32(size.height())) << quint32(0) << quint32(54 + palette);
    out << quint32(40) << qint32(size.width()) << qint32(size.height()) << quint16(1) << quint16(bitsPerPixel);
    out << quint32(0) << quint32(0) << qint32(2835) << qint32(2835) << quint32(0) << quint32(0);
    bytes.append(QByteArray(int(palette), '\0'));
    return bytes;
}

} // namespace testsupport
