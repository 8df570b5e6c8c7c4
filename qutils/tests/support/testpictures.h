#pragma once
// Picture files for tests of what a decode costs: encoded pictures, and headers that claim sizes
// no test would want to hold in memory.
#include <QBuffer>
#include <QByteArray>
#include <QDataStream>
#include <QImage>
#include <QImageWriter>
#include <QSize>
#include <QtEndian>

#include <iterator>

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

// The header of an uncompressed TIFF without its pixels, in strips or in tiles of 256 x 256: a
// format whose reader reports any size up to 2^32 - 1 a side. samples: 1 grey, 3 RGB, 4 RGBA.
// The bits per sample are stored once a sample, beyond the entry when they do not fit in it.
inline QByteArray tiffHeader(quint32 width, quint32 height, quint16 samples, quint16 bitsPerSample = 8,
                             bool tiled = false, bool bigEndian = false)
{
    struct SEntry
    {
        quint16 tag;
        quint16 type; // 3 short, 4 long
        quint32 count;
        quint32 value;
    };
    const quint32 arrays = 8 + 2 + 12 * 12 + 4;
    const SEntry strips[] = {{256, 4, 1, width}, {257, 4, 1, height}, {258, 3, samples, samples > 2 ? arrays : bitsPerSample},
                             {259, 3, 1, 1}, {262, 3, 1, samples < 3 ? 1u : 2u}, {273, 4, 1, 8}, {277, 3, 1, samples},
                             {278, 4, 1, height}, {279, 4, 1, 0}};
    const SEntry tiles[] = {{256, 4, 1, width}, {257, 4, 1, height}, {258, 3, samples, samples > 2 ? arrays : bitsPerSample},
                            {259, 3, 1, 1}, {262, 3, 1, samples < 3 ? 1u : 2u}, {277, 3, 1, samples},
                            {322, 4, 1, 256}, {323, 4, 1, 256}, {324, 4, 1, 8}, {325, 4, 1, 0}};
    const SEntry* entries = tiled ? tiles : strips;
    const int count = tiled ? int(std::size(tiles)) : int(std::size(strips));
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(bigEndian ? QDataStream::BigEndian : QDataStream::LittleEndian);
    out.writeRawData(bigEndian ? "MM\0*" : "II*\0", 4);
    out << quint32(8) << quint16(count);
    for (int i = 0; i < count; ++i) {
        const SEntry& e = entries[i];
        out << e.tag << e.type << e.count;
        if (e.type == 3 && e.count == 1)
            out << quint16(e.value) << quint16(0);
        else if (e.type == 3 && e.count == 2)
            out << quint16(e.value) << quint16(e.value);
        else
            out << e.value;
    }
    out << quint32(0);
    while (bytes.size() < int(arrays))
        out << quint8(0);
    for (int i = 0; i < samples; ++i)
        out << bitsPerSample;
    return bytes;
}

// An uncompressed 8-bit TIFF in one strip of a gradient, its directory before its pixels: cut
// short, it keeps its header and loses pixels. samples: 1 grey, 3 RGB, 4 RGB and a fourth sample.
inline QByteArray tiffWithPixels(quint32 width, quint32 height, quint16 samples)
{
    QByteArray bytes = tiffHeader(width, height, samples);
    // The values of the entries StripOffsets (the 6th) and StripByteCounts (the 9th).
    const auto setEntry = [&bytes](int entry, quint32 value) { qToLittleEndian(value, bytes.data() + 10 + 12 * entry + 8); };
    const quint32 size = width * height * samples;
    setEntry(5, quint32(bytes.size()));
    setEntry(8, size);
    QByteArray pixels(int(size), Qt::Uninitialized);
    for (int i = 0; i < pixels.size(); ++i)
        pixels[i] = char(i * 7 / 3);
    return bytes + pixels;
}

// The header of a little-endian BigTIFF without its pixels, whose sides may pass 2^32.
inline QByteArray bigTiffHeader(quint64 width, quint64 height, quint16 samples)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("II+\0", 4);
    out << quint16(8) << quint16(0) << quint64(16) << quint64(4);
    out << quint16(256) << quint16(16) << quint64(1) << width;
    out << quint16(257) << quint16(16) << quint64(1) << height;
    out << quint16(258) << quint16(3) << quint64(1) << quint16(8) << quint16(0) << quint32(0);
    out << quint16(277) << quint16(3) << quint64(1) << samples << quint16(0) << quint32(0);
    out << quint64(0);
    return bytes;
}

// A PNG chunk with its CRC-32 over type and data, as readers check it.
inline QByteArray pngChunk(const QByteArray& type, const QByteArray& data)
{
    const QByteArray typed = type + data;
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : typed) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFFu;
    QByteArray chunk;
    QDataStream out(&chunk, QIODevice::WriteOnly);
    out << quint32(data.size());
    out.writeRawData(typed.constData(), typed.size());
    out << crc;
    return chunk;
}

// A PNG that is only headers claiming a picture of this size. colourType: 0 grey, 2 RGB,
// 3 palette, 4 grey and alpha, 6 RGBA.
inline QByteArray pngHeader(quint32 width, quint32 height, quint8 depth = 8, quint8 colourType = 2)
{
    QByteArray ihdr;
    QDataStream out(&ihdr, QIODevice::WriteOnly);
    out << width << height << depth << colourType << quint8(0) << quint8(0) << quint8(0);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IDAT", QByteArray())
        + pngChunk("IEND", QByteArray());
}

// A valid 64 x 64 PNG with `count` ancillary chunks of its own kind after its header, each with a
// wrong checksum: libpng warns of every one of them while it reads the header, and drops it.
inline QByteArray pngWithBadChunks(int count)
{
    QImage image(64, 64, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 4, y * 4, x ^ y));
    const QByteArray png = encodedPicture(image, "png");
    // The signature and the header chunk (13 bytes of data) come first in every PNG.
    const int afterHeader = 8 + 12 + 13;
    const QByteArray bad("\0\0\0\0ruSt\0\0\0\0", 12);
    return png.left(afterHeader) + bad.repeated(count) + png.mid(afterHeader);
}

} // namespace testsupport
