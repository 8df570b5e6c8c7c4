#include "tiff_region.h"

#include <algorithm>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <tiffio.h>

#include "engine_log.h"
#include "mapped_file.h"

namespace {

// cv::imdecode refuses larger pictures; so does this reader, so that no photo changes outcome.
constexpr uint64_t kMaxPixels = uint64_t(1) << 30;
constexpr uint32_t kMaxSide = uint32_t(1) << 20;

struct source_s {
    const uint8_t* data;
    size_t size;
    size_t position;
    const mapped_file* mapping; // the file data maps, whose pages are given back; null for bytes in memory
    size_t run;                 // where the reads going on front to back began, or were last given back
};

// libtiff reads only through here, never from the bytes themselves: a mapping that shrinks
// meanwhile fails a read, which libtiff reports and recovers from, instead of a jump out of it
// that would leave what it allocated behind.
tmsize_t read_bytes(thandle_t handle, void* buffer, tmsize_t count)
{
    source_s* s = static_cast<source_s*>(handle);
    if (count < 0)
        return 0;
    const size_t left = s->position < s->size ? s->size - s->position : 0;
    const size_t n = std::min(static_cast<size_t>(count), left);
    sigjmp_buf lost;
    if (sigsetjmp(lost, 1) != 0) {
        // The bytes are gone: as at the end of a file. (libtiff mishandles a read that fails
        // with -1 part of the way through a strip.)
        mapped_read_guard_disarm();
        return 0;
    }
    mapped_read_guard_arm(&lost, s->data, s->size);
    std::memcpy(buffer, s->data + s->position, n);
    mapped_read_guard_disarm();
    const size_t from = s->position;
    s->position += n;
    // libtiff reads the rows front to back; a read behind (a directory, the strips' offsets)
    // starts the run again there, and what it reads is given back with the run's next step.
    if (s->mapping != nullptr) {
        if (from < s->run) {
            s->run = from;
        } else if (s->position - s->run >= MAPPED_READ_STEP) {
            s->mapping->release(s->run, s->position);
            s->run = s->position;
        }
    }
    return static_cast<tmsize_t>(n);
}

tmsize_t write_bytes(thandle_t, void*, tmsize_t)
{
    return -1;
}

toff_t seek(thandle_t handle, toff_t offset, int whence)
{
    source_s* s = static_cast<source_s*>(handle);
    toff_t base = 0;
    if (whence == SEEK_CUR)
        base = s->position;
    else if (whence == SEEK_END)
        base = s->size;
    else if (whence != SEEK_SET)
        return static_cast<toff_t>(-1);
    // Past the end nothing is read: libtiff tells a short read itself.
    const toff_t at = base + offset;
    s->position = static_cast<size_t>(at);
    return at;
}

int close_source(thandle_t)
{
    return 0;
}

toff_t source_size(thandle_t handle)
{
    return static_cast<source_s*>(handle)->size;
}

int map_source(thandle_t, void**, toff_t*)
{
    return 0;
}

void unmap_source(thandle_t, void*, toff_t) {}

int on_message(TIFF*, void*, const char* module, const char* format, va_list arguments)
{
    if (quorvex_log_active(WARNING)) {
        char text[512] = {};
        std::vsnprintf(text, sizeof text, format, arguments);
        QUORVEX_LOG(WARNING) << "decode_tiff_region - " << (module ? module : "") << ": " << text;
    }
    return 1; // handled: the process-wide handlers stay out of it
}

struct reader_s {
    source_s source;
    TIFF* tiff;
    uint32_t width;
    uint32_t height;
    bool grey;
    bool inverted; // grey with white as 0
};

void close_tiff(reader_s* r)
{
    if (r->tiff != nullptr)
        TIFFClose(r->tiff);
    r->tiff = nullptr;
}

tiff_outcome open_tiff(reader_s* r)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr)
        return TIFF_BROKEN;
    TIFFOpenOptionsSetErrorHandlerExtR(options, on_message, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, on_message, nullptr);
    // "m": libtiff reads through read_bytes only.
    r->tiff = TIFFClientOpenExt("", "rm", &r->source, read_bytes, write_bytes, seek, close_source, source_size,
        map_source, unmap_source, options);
    TIFFOpenOptionsFree(options);
    tiff_outcome outcome = TIFF_BROKEN;
    uint16_t photometric = 0;
    if (r->tiff != nullptr && TIFFGetField(r->tiff, TIFFTAG_IMAGEWIDTH, &r->width) == 1
        && TIFFGetField(r->tiff, TIFFTAG_IMAGELENGTH, &r->height) == 1) {
        outcome = TIFF_UNSUPPORTED;
        uint16_t bits = 0, samples = 0, planar = 0, orientation = 0, format = 0, compression = 0;
        uint16_t extra_count = 0;
        uint16_t* extra = nullptr;
        TIFFGetFieldDefaulted(r->tiff, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(r->tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted(r->tiff, TIFFTAG_PLANARCONFIG, &planar);
        TIFFGetFieldDefaulted(r->tiff, TIFFTAG_ORIENTATION, &orientation);
        TIFFGetFieldDefaulted(r->tiff, TIFFTAG_SAMPLEFORMAT, &format);
        TIFFGetFieldDefaulted(r->tiff, TIFFTAG_COMPRESSION, &compression);
        const bool has_photometric = TIFFGetField(r->tiff, TIFFTAG_PHOTOMETRIC, &photometric) == 1;
        const bool has_extra = TIFFGetField(r->tiff, TIFFTAG_EXTRASAMPLES, &extra_count, &extra) == 1 && extra_count > 0;
        r->grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
        r->inverted = photometric == PHOTOMETRIC_MINISWHITE;
        const bool rgb = photometric == PHOTOMETRIC_RGB && samples == 3 && planar == PLANARCONFIG_CONTIG;
        const bool grey = r->grey && samples == 1;
        if (has_photometric && !has_extra && (rgb || grey) && bits == 8 && format == SAMPLEFORMAT_UINT
            && orientation == ORIENTATION_TOPLEFT && compression != COMPRESSION_JPEG
            && compression != COMPRESSION_OJPEG && !TIFFIsTiled(r->tiff) && r->width > 0 && r->height > 0)
            outcome = TIFF_DECODED;
    }
    return outcome;
}

// Reads every row in turn into row, and turns the rows of part into BGR in pixels.
bool read_rows(reader_s* r, uint8_t* row, const cv::Rect& part, cv::Mat* pixels)
{
    bool read = true;
    for (uint32_t y = 0; read && y < r->height; ++y) {
        read = TIFFReadScanline(r->tiff, row, y, 0) == 1;
        const int at = static_cast<int>(y) - part.y;
        if (!read || at < 0 || at >= part.height)
            continue;
        uint8_t* out = pixels->ptr<uint8_t>(at);
        for (int x = 0; x < part.width; ++x) {
            const int column = part.x + x;
            if (r->grey) {
                const uint8_t v = r->inverted ? uint8_t(255 - row[column]) : row[column];
                out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = v;
            } else {
                out[3 * x] = row[3 * column + 2];
                out[3 * x + 1] = row[3 * column + 1];
                out[3 * x + 2] = row[3 * column];
            }
        }
    }
    return read;
}

} // namespace

tiff_outcome decode_tiff_region(const uint8_t* data, size_t size,
    const std::function<cv::Rect(const cv::Size& stored)>& choose, cv::Size* picture, cv::Rect* part,
    cv::Mat* pixels, const mapped_file* mapping)
{
    if (data == nullptr || size == 0 || picture == nullptr || part == nullptr || pixels == nullptr)
        return TIFF_BROKEN;
    std::unique_ptr<reader_s> r(new (std::nothrow) reader_s());
    if (!r)
        return TIFF_BROKEN;
    r->source.data = data;
    r->source.size = size;
    r->source.mapping = mapping;
    const tiff_outcome opened = open_tiff(r.get());
    if (opened != TIFF_DECODED) {
        close_tiff(r.get());
        return opened;
    }
    if (r->width > kMaxSide || r->height > kMaxSide || uint64_t(r->width) * r->height > kMaxPixels) {
        QUORVEX_LOG(WARNING) << "decode_tiff_region - picture too large: " << r->width << "x" << r->height;
        close_tiff(r.get());
        return TIFF_BROKEN;
    }
    *picture = cv::Size(static_cast<int>(r->width), static_cast<int>(r->height));
    const cv::Rect whole(cv::Point(), *picture);
    *part = (choose ? choose(*picture) : whole) & whole;
    bool read = false;
    try {
        std::vector<uint8_t> row(static_cast<size_t>(std::max<tmsize_t>(TIFFScanlineSize(r->tiff), 0)));
        const size_t needed = size_t(r->width) * (r->grey ? 1 : 3);
        cv::Mat out;
        if (!part->empty())
            out.create(part->size(), CV_8UC3);
        read = row.size() >= needed && read_rows(r.get(), row.data(), *part, &out);
        if (read)
            *pixels = out;
    } catch (const cv::Exception&) {
        read = false;
    } catch (const std::bad_alloc&) {
        read = false;
    }
    close_tiff(r.get());
    if (!read) {
        *pixels = cv::Mat();
        return TIFF_BROKEN;
    }
    return TIFF_DECODED;
}
