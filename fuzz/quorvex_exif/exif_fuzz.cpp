// Feeds arbitrary bytes to the engine's JPEG readers: the EXIF header reader, both as a whole
// file head and as a bare APP1 segment, and the region decoder, which reads the frame and decodes
// the central crop (or, for four components, checks the whole scan). Outputs must stay
// well-formed; a crop decodes exactly when the whole picture does, since damage anywhere refuses
// both, and then equals the same part of it.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>

#include "exif_header.h"
#include "jpeg_region.h"

namespace {

// Larger pictures are only read up to their frame: decoding them would spend the fuzzer's time
// on a few inputs.
constexpr uint64_t kCropPixels = uint64_t(1) << 22;
constexpr uint64_t kWholePixels = uint64_t(1) << 18;

bool orientationText(const char* text)
{
    if (*text == '\0')
        return true;
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    return errno == 0 && *end == '\0' && value >= INT32_MIN && value <= INT32_MAX;
}

void checkRegionDecoder(const uint8_t* data, size_t size)
{
    jpeg_region_decoder decoder(data, size);
    jpeg_frame_s frame;
    const jpeg_outcome header = decoder.read_frame(&frame);
    if (header != JPEG_DECODED && header != JPEG_BROKEN && header != JPEG_UNSUPPORTED)
        std::abort();
    if (header == JPEG_BROKEN)
        return;
    if (frame.width <= 0 || frame.height <= 0)
        std::abort();
    const uint64_t pixels = uint64_t(frame.width) * uint64_t(frame.height);
    if (pixels > kCropPixels)
        return;
    if (header == JPEG_UNSUPPORTED) {
        const jpeg_outcome checked = decoder.check_whole();
        if (checked != JPEG_DECODED && checked != JPEG_BROKEN)
            std::abort();
        return;
    }
    const cv::Size crop(std::min(frame.width, 448), std::min(frame.height, 448));
    const cv::Rect part(cv::Point((frame.width - crop.width) / 2, (frame.height - crop.height) / 2), crop);
    const bool colour = (size & 1) == 0;
    cv::Mat pixelsOfPart;
    const jpeg_outcome decoded = decoder.decode(part, colour, &pixelsOfPart);
    if (decoded != JPEG_DECODED && decoded != JPEG_BROKEN)
        std::abort();
    if (decoded == JPEG_DECODED && (pixelsOfPart.size() != crop || pixelsOfPart.channels() != (colour ? 3 : 1)))
        std::abort();
    if (pixels > kWholePixels)
        return;
    jpeg_region_decoder again(data, size);
    cv::Mat whole;
    if (again.read_frame(nullptr) != JPEG_DECODED)
        std::abort();
    const jpeg_outcome wholeDecoded = again.decode(cv::Rect(0, 0, frame.width, frame.height), colour, &whole);
    if (wholeDecoded != decoded)
        std::abort();
    if (decoded == JPEG_DECODED && cv::norm(pixelsOfPart, whole(part), cv::NORM_INF) != 0)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    char make[EXIF_TEXT_SIZE], model[EXIF_TEXT_SIZE], orientation[EXIF_TEXT_SIZE];
    const quorvex_error_code status = read_jpeg_exif_bytes(data, size, "fuzz", make, model, orientation);
    if (status != QUORVEX_OK && status != QUORVEX_FILE_ERROR && status != QUORVEX_JPEG_FORMAT_ERROR
        && status != QUORVEX_MEMORY_ERROR)
        std::abort();
    if (std::strlen(make) > EXIF_MAX_TEXT || std::strlen(model) > EXIF_MAX_TEXT || !orientationText(orientation))
        std::abort();

    // The same bytes as the body of an APP1 segment, so the directory walk sees every input.
    if (size <= 0xFFFF - 2) {
        std::vector<uint8_t> segment(size + 2);
        segment[0] = uint8_t((size + 2) >> 8);
        segment[1] = uint8_t(size + 2);
        if (size)
            std::memcpy(segment.data() + 2, data, size);
        exif_info_s info;
        exif_read_segment(segment.data(), segment.size(), info);
        if (info.make[EXIF_MAX_TEXT] != '\0' || info.model[EXIF_MAX_TEXT] != '\0')
            std::abort();
    }

    checkRegionDecoder(data, size);
    return 0;
}
