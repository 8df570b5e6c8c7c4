#pragma once
// Huge pictures for memory benchmarks, written row by row so that making them holds no more than
// a row (a row of tiles for a tiled TIFF; but a progressive JPEG): a BMP, a PNG, a JPEG, a TIFF
// of several pages, LZW and tiled TIFFs; and a BMP that is only headers. The pixels are a gradient with noise,
// so that a JPEG of them is of a usual density.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <jpeglib.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace tessaloc_bench {

// Row y of a picture `width` wide, 8-bit RGB, with noise of `noiseBits` bits.
inline void hugePictureRow(int width, int y, std::vector<uint8_t>& rgb, int noiseBits = 3)
{
    rgb.resize(size_t(width) * 3);
    uint32_t seed = 2166136261u ^ uint32_t(y) * 16777619u;
    for (int x = 0; x < width; ++x) {
        seed = seed * 1664525u + 1013904223u;
        const int noise = int(seed >> (32 - noiseBits));
        rgb[size_t(x) * 3] = uint8_t((x / 64 + noise) & 255);
        rgb[size_t(x) * 3 + 1] = uint8_t((y / 64 + noise) & 255);
        rgb[size_t(x) * 3 + 2] = uint8_t(((x + y) / 128 + noise) & 255);
    }
}

namespace detail {

inline void put16(QByteArray& b, uint16_t v)
{
    b.append(char(v & 255)).append(char(v >> 8));
}

inline void put32(QByteArray& b, uint32_t v)
{
    put16(b, uint16_t(v & 0xFFFF));
    put16(b, uint16_t(v >> 16));
}

inline void put32be(QByteArray& b, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        b.append(char((v >> shift) & 255));
}

inline bool pngChunk(QFile& file, const char* type, const QByteArray& data)
{
    QByteArray chunk;
    put32be(chunk, uint32_t(data.size()));
    chunk.append(type, 4).append(data);
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(chunk.constData() + 4), uInt(chunk.size() - 4));
    put32be(chunk, uint32_t(crc));
    return file.write(chunk) == chunk.size();
}

// The file and information headers of a 24-bit BMP, bottom row first.
inline QByteArray bmpHeader(int width, int height, uint32_t fileSize)
{
    QByteArray header("BM");
    put32(header, fileSize);
    put32(header, 0);
    put32(header, 54);
    put32(header, 40);
    put32(header, uint32_t(width));
    put32(header, uint32_t(height));
    put16(header, 1);
    put16(header, 24);
    for (int i = 0; i < 6; ++i)
        put32(header, 0);
    return header;
}

} // namespace detail

// A 24-bit BMP, bottom row first.
inline bool writeHugeBmp(const QString& path, int width, int height)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const uint32_t stride = (uint32_t(width) * 3 + 3) & ~3u;
    const QByteArray header = detail::bmpHeader(width, height, 54 + stride * uint32_t(height));
    if (file.write(header) != header.size())
        return false;
    std::vector<uint8_t> rgb;
    QByteArray row(int(stride), '\0');
    for (int y = height - 1; y >= 0; --y) {
        hugePictureRow(width, y, rgb);
        for (int x = 0; x < width; ++x) {
            row[3 * x] = char(rgb[size_t(x) * 3 + 2]);
            row[3 * x + 1] = char(rgb[size_t(x) * 3 + 1]);
            row[3 * x + 2] = char(rgb[size_t(x) * 3]);
        }
        if (file.write(row) != row.size())
            return false;
    }
    return file.flush();
}

// The headers of a 24-bit BMP without its pixels.
inline bool writeClaimingBmp(const QString& path, int width, int height)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray header = detail::bmpHeader(width, height, 54);
    return file.write(header) == header.size() && file.flush();
}

// An 8-bit RGB PNG, not interlaced.
inline bool writeHugePng(const QString& path, int width, int height)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write("\x89PNG\r\n\x1a\n", 8) != 8)
        return false;
    QByteArray ihdr;
    detail::put32be(ihdr, uint32_t(width));
    detail::put32be(ihdr, uint32_t(height));
    ihdr.append(char(8)).append(char(2)).append(char(0)).append(char(0)).append(char(0));
    if (!detail::pngChunk(file, "IHDR", ihdr))
        return false;
    z_stream z{};
    if (deflateInit(&z, 1) != Z_OK)
        return false;
    std::vector<uint8_t> rgb;
    std::vector<uint8_t> row;
    QByteArray out(1 << 20, '\0');
    bool ok = true;
    for (int y = 0; y <= height && ok; ++y) {
        const bool last = y == height;
        if (!last) {
            hugePictureRow(width, y, rgb);
            row.assign(1, 0);
            row.insert(row.end(), rgb.begin(), rgb.end());
            z.next_in = row.data();
            z.avail_in = uInt(row.size());
        }
        int result = Z_OK;
        do {
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = uInt(out.size());
            result = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            const int made = out.size() - int(z.avail_out);
            if (made > 0)
                ok = ok && detail::pngChunk(file, "IDAT", out.left(made));
        } while (ok && (z.avail_out == 0 || (last && result != Z_STREAM_END)));
    }
    deflateEnd(&z);
    return ok && detail::pngChunk(file, "IEND", QByteArray()) && file.flush();
}

// A JPEG of quality 85: baseline by default, with the luma sampled `lumaH` x `lumaV` times the
// chroma (2 x 2: 4:2:0, 2 x 1: 4:2:2, 1 x 1: 4:4:4). A progressive one holds all its
// coefficients while it is written: about 2 bytes a sample of every component. `noiseBits` of
// noise: 3 give a smooth picture, 6 the density of a camera's fine JPEG (3 bits a pixel).
inline bool writeHugeJpeg(const QString& path, int width, int height, bool progressive = false, int lumaH = 2,
                          int lumaV = 2, int noiseBits = 3)
{
    FILE* out = std::fopen(path.toLocal8Bit().constData(), "wb");
    if (!out)
        return false;
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr error{};
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, out);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 85, TRUE);
    cinfo.comp_info[0].h_samp_factor = lumaH;
    cinfo.comp_info[0].v_samp_factor = lumaV;
    if (progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> rgb;
    for (int y = 0; y < height; ++y) {
        hugePictureRow(width, y, rgb, noiseBits);
        JSAMPROW rows[1] = {rgb.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return std::fclose(out) == 0;
}

// An uncompressed little-endian RGB TIFF of `pages` pages of one size, in strips of 16 rows.
inline bool writeHugeTiff(const QString& path, int width, int height, int pages)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const int rowsPerStrip = 16;
    const int strips = (height + rowsPerStrip - 1) / rowsPerStrip;
    const uint32_t stripBytes = uint32_t(width) * 3 * rowsPerStrip;
    QByteArray head("II");
    detail::put16(head, 42);
    detail::put32(head, 8);
    if (file.write(head) != head.size())
        return false;
    std::vector<uint8_t> rgb;
    for (int page = 0; page < pages; ++page) {
        // The directory, then its arrays, then the pixels.
        const int entries = 10;
        const uint32_t ifd = uint32_t(file.pos());
        const uint32_t bits = ifd + 2 + entries * 12 + 4;
        const uint32_t offsets = bits + 6;
        const uint32_t counts = offsets + 4 * uint32_t(strips);
        const uint32_t pixels = counts + 4 * uint32_t(strips);
        const uint32_t pageBytes = uint32_t(width) * 3 * uint32_t(height);
        const uint32_t next = page + 1 < pages ? pixels + pageBytes : 0;
        QByteArray dir;
        detail::put16(dir, entries);
        auto entry = [&dir](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
            detail::put16(dir, tag);
            detail::put16(dir, type);
            detail::put32(dir, count);
            if (type == 3 && count == 1) {
                detail::put16(dir, uint16_t(value));
                detail::put16(dir, 0);
            } else {
                detail::put32(dir, value);
            }
        };
        entry(256, 4, 1, uint32_t(width));
        entry(257, 4, 1, uint32_t(height));
        entry(258, 3, 3, bits);
        entry(259, 3, 1, 1);
        entry(262, 3, 1, 2);
        entry(273, 4, uint32_t(strips), offsets);
        entry(277, 3, 1, 3);
        entry(278, 4, 1, rowsPerStrip);
        entry(279, 4, uint32_t(strips), counts);
        entry(284, 3, 1, 1);
        detail::put32(dir, next);
        for (int i = 0; i < 3; ++i)
            detail::put16(dir, 8);
        for (int s = 0; s < strips; ++s)
            detail::put32(dir, pixels + uint32_t(s) * stripBytes);
        for (int s = 0; s < strips; ++s) {
            const int rows = std::min(rowsPerStrip, height - s * rowsPerStrip);
            detail::put32(dir, uint32_t(width) * 3 * uint32_t(rows));
        }
        if (file.write(dir) != dir.size())
            return false;
        for (int y = 0; y < height; ++y) {
            hugePictureRow(width, y + page, rgb);
            if (file.write(reinterpret_cast<const char*>(rgb.data()), qint64(rgb.size())) != qint64(rgb.size()))
                return false;
        }
    }
    return file.flush();
}

// An 8-bit RGB TIFF written by libtiff: in strips of 16 rows compressed with `compression`
// (COMPRESSION_LZW, COMPRESSION_NONE, ...), or with `tiled` in uncompressed tiles of 256 x 256.
inline bool writeHugeTiffWithLibtiff(const QString& path, int width, int height, bool tiled, uint16_t compression)
{
    TIFF* tiff = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tiff)
        return false;
    constexpr uint32_t kTile = 256;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, tiled ? uint16_t(COMPRESSION_NONE) : compression);
    std::vector<uint8_t> rgb;
    bool ok = true;
    if (!tiled) {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(16));
        for (int y = 0; y < height && ok; ++y) {
            hugePictureRow(width, y, rgb);
            ok = TIFFWriteScanline(tiff, rgb.data(), uint32_t(y), 0) == 1;
        }
    } else {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, kTile);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, kTile);
        const size_t stride = size_t(width) * 3;
        std::vector<uint8_t> rows(stride * kTile);
        std::vector<uint8_t> tile(size_t(kTile) * kTile * 3);
        for (uint32_t top = 0; top < uint32_t(height) && ok; top += kTile) {
            std::fill(rows.begin(), rows.end(), uint8_t(0));
            for (uint32_t y = top; y < std::min(top + kTile, uint32_t(height)); ++y) {
                hugePictureRow(width, int(y), rgb);
                std::copy(rgb.begin(), rgb.end(), rows.begin() + std::ptrdiff_t((y - top) * stride));
            }
            for (uint32_t left = 0; left < uint32_t(width) && ok; left += kTile) {
                std::fill(tile.begin(), tile.end(), uint8_t(0));
                const size_t columns = std::min<size_t>(kTile, size_t(width) - left) * 3;
                for (uint32_t y = 0; y < kTile; ++y)
                    std::copy_n(rows.begin() + std::ptrdiff_t(y * stride + left * 3), columns,
                                tile.begin() + std::ptrdiff_t(y * kTile * 3));
                ok = TIFFWriteTile(tiff, tile.data(), left, top, 0, 0) >= 0;
            }
        }
    }
    TIFFClose(tiff);
    return ok;
}

} // namespace tessaloc_bench
