// What one match holds at its peak, as the engine reads and decodes a photo (image_input.h):
// the caller budgets it from the photo's header before the engine starts, so that it follows
// the engine's own crops, margins and decoders rather than a copy of them.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "mapped_file.h"
#include "quorvex/quorvex.h"
#include "sensor_fingerprint.h"

namespace {

constexpr int64_t kUncountable = std::numeric_limits<int64_t>::max();
// The region decoders and cv::imdecode refuse larger pictures: beyond, no part is decoded.
constexpr int64_t kMaxDecodedPixels = int64_t(1) << 30;
// Beside the pixels: the crops, their wavelet bands and residuals.
constexpr int64_t kWorkingBytes = int64_t(16) << 20;
// Of the photo, the crops read the central and the mirrored 448 x 448 crops: their samples and up
// to 7 between them.
constexpr int64_t kCropsSpan = SENSOR_CROP_SIZE + 8;
// Room for a JPEG decoder that widens a part to whole iMCUs, and one more iMCU on either side.
constexpr int64_t kDecoderMargin = 72;
// A cubic resize reads two taps beyond either side of what it makes.
constexpr int64_t kResizeMargin = 6;
// Of a multi-scan JPEG, the blocks under the part and three iMCUs around it are kept whole.
constexpr int64_t kKeptMargin = 96;

// Counts that saturate at kUncountable, which no budget admits, where plain arithmetic would wrap
// to a small or negative count for a header claiming absurd sizes.
int64_t add(int64_t a, int64_t b)
{
    int64_t sum = 0;
    return a < 0 || b < 0 || __builtin_add_overflow(a, b, &sum) ? kUncountable : sum;
}

int64_t times(int64_t a, int64_t b)
{
    int64_t product = 0;
    return a < 0 || b < 0 || __builtin_mul_overflow(a, b, &product) ? kUncountable : product;
}

int64_t round_up(int64_t value, int64_t step)
{
    return value / step + (value % step != 0 ? 1 : 0);
}

// width x height pixels of bits_per_pixel bits, in whole bytes.
int64_t pixel_bytes(int64_t width, int64_t height, int64_t bits_per_pixel)
{
    const int64_t bits = times(times(width, height), bits_per_pixel);
    return bits == kUncountable ? kUncountable : round_up(bits, 8);
}

// How many samples of a source axis a cubic resize to `target` reads for the crops of the resized
// picture, with room for the decoder's widening.
int64_t resized_crops_span(int64_t source, int64_t target)
{
    if (target <= 0)
        return source;
    const int64_t span = add(round_up(times(std::min(kCropsSpan, target), source), target), kResizeMargin + kDecoderMargin);
    return std::min(span, source);
}

// libjpeg decoding the whole picture into 4-byte pixels (one byte for grey): the pixels, a few
// rows of every component at full width, and a multi-scan picture's coefficients.
int64_t whole_jpeg_bytes(const quorvex_photo_claim_s& jpeg)
{
    const bool grey = jpeg.components == 1;
    int64_t bytes = pixel_bytes(jpeg.width, jpeg.height, grey ? 8 : 32);
    bytes = add(bytes, pixel_bytes(jpeg.width, jpeg.components, 8 * 64));
    return jpeg.multi_scan ? add(bytes, jpeg.coefficient_bytes) : bytes;
}

} // namespace

int64_t quorvex_match_memory(const quorvex_photo_claim_s* claim, int fingerprint_width, int fingerprint_height) noexcept
{
    if (claim == nullptr || claim->width <= 0 || claim->height <= 0)
        return kUncountable;
    const quorvex_photo_claim_s& c = *claim;
    const bool portrait = c.height > c.width;
    const int64_t landscape_width = portrait ? c.height : c.width;
    const int64_t landscape_height = portrait ? c.width : c.height;
    const bool resized = fingerprint_width > 0 && fingerprint_height > 0
        && (landscape_width != fingerprint_width || landscape_height != fingerprint_height);
    const bool parts = pixel_bytes(c.width, c.height, 8) <= kMaxDecodedPixels;
    const bool jpeg_parts = parts && c.format == QUORVEX_PHOTO_JPEG && c.components != 4;
    const bool tiff_rows = parts && c.format == QUORVEX_PHOTO_TIFF && c.row_by_row;
    // The file is mapped and read through. The decoders of parts give back its pages as they go
    // (but an arithmetic-coded JPEG's, whose scans are handed to libjpeg whole); a whole decode
    // keeps all of it until it ends.
    const int64_t file = std::max<int64_t>(c.file_bytes, 0);
    const bool released = tiff_rows || (jpeg_parts && !c.arithmetic);
    int64_t cost = add(released ? std::min<int64_t>(file, MAPPED_RESIDENT_BYTES) : file, kWorkingBytes);
    // The part of the photo that the crops of the picture resized to the fingerprint's size read,
    // in 8-bit BGR; a portrait photo's part is flipped into one copy and turned into another.
    const int64_t span_width = resized ? resized_crops_span(landscape_width, fingerprint_width) : kCropsSpan + kDecoderMargin;
    const int64_t span_height =
        resized ? resized_crops_span(landscape_height, fingerprint_height) : kCropsSpan + kDecoderMargin;
    const int64_t window = resized ? times(pixel_bytes(span_width, span_height, 24), portrait ? 3 : 1) : 0;
    if (jpeg_parts) {
        // Only the parts, and the decoder's rows at full width.
        cost = add(cost, add(window, pixel_bytes(c.width, c.components, 8 * 64)));
        if (c.multi_scan) {
            // Which coefficients are not zero, a bit each; the rows a scan is given; the blocks
            // under the part and around it, whole.
            cost = add(cost, round_up(c.coefficient_bytes, 16));
            cost = add(cost, pixel_bytes(c.width, c.components, 8 * 160));
            const int64_t kept =
                pixel_bytes(add(span_width, kKeptMargin), add(span_height, kKeptMargin), times(16, c.components));
            cost = add(cost, std::min(kept, c.coefficient_bytes));
        }
    } else if (tiff_rows) {
        // One row, and the parts.
        cost = add(cost, add(window, pixel_bytes(c.width, 1, c.bits_per_pixel)));
    } else if (c.format == QUORVEX_PHOTO_JPEG) {
        // A JPEG of four components is decoded whole by libjpeg, whose 4-byte pixels bound the
        // engine's 3, and the parts are taken from the picture.
        cost = add(cost, add(whole_jpeg_bytes(c), window));
    } else {
        cost = add(cost, add(pixel_bytes(c.width, c.height, 24), window));
        // A TIFF's strip or tile (or another format's picture) may be read into a buffer of its
        // own before it is converted: at most the whole page, at the file's own depth or as
        // 8-bit RGBA.
        if (c.format != QUORVEX_PHOTO_PNG && c.format != QUORVEX_PHOTO_BMP)
            cost = add(cost, pixel_bytes(c.width, c.height, std::max<int64_t>(c.bits_per_pixel, 32)));
    }
    return cost;
}
