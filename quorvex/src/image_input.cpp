#include "image_input.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "engine_log.h"
#include "engine_utils.h"
#include "exif_header.h"
#include "platform/paths.h"

namespace {

struct FileCloser {
    FILE* f;
    ~FileCloser()
    {
        if (f)
            std::fclose(f);
    }
};

// The whole file, or an empty vector when it cannot be opened or read (or is empty).
std::vector<uchar> readWholeFile(const wchar_t* path)
{
    std::vector<uchar> bytes;
    if (!path || !*path)
        return bytes;
    FileCloser file {open_regular_file(path)};
    if (!file.f)
        return bytes;
    if (std::fseek(file.f, 0, SEEK_END) != 0)
        return bytes;
    const long length = std::ftell(file.f);
    if (length <= 0 || std::fseek(file.f, 0, SEEK_SET) != 0)
        return bytes;
    try {
        bytes.resize(static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
        return {};
    }
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), file.f);
    if (got != bytes.size() && std::ferror(file.f) && !std::feof(file.f))
        bytes.clear();
    else
        bytes.resize(got);
    return bytes;
}

// The picture size a JPEG's frame header claims (width x height), or 0 when the head holds no
// frame header before the scan. Walks the marker segments only.
uint64_t claimedJpegPixels(const std::vector<uchar>& bytes)
{
    if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8)
        return 0;
    size_t pos = 2;
    while (pos + 1 < bytes.size()) {
        if (bytes[pos] != 0xFF) {
            ++pos;
            continue;
        }
        const uchar marker = bytes[pos + 1];
        if (marker == 0xFF || marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            ++pos;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9 || pos + 3 >= bytes.size())
            return 0;
        const size_t length = size_t(bytes[pos + 2]) << 8 | bytes[pos + 3];
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (length < 7 || pos + 8 >= bytes.size())
                return 0;
            const uint64_t height = uint64_t(bytes[pos + 5]) << 8 | bytes[pos + 6];
            const uint64_t width = uint64_t(bytes[pos + 7]) << 8 | bytes[pos + 8];
            return width * height;
        }
        pos += 2 + length;
    }
    return 0;
}

// Even the most compressible JPEG spends at least one bit on every 8 x 8 block of its first
// scan, so a file holding less than a byte per 1024 claimed pixels cannot be the picture it
// claims. Decoding such a file would allocate and fill the whole claimed picture (gigabytes for a
// few hundred bytes), so it is refused like any other undecodable file.
bool plausibleSize(const std::vector<uchar>& bytes)
{
    return claimedJpegPixels(bytes) / 1024 <= bytes.size();
}

cv::Mat decode(const std::vector<uchar>& bytes, int flags)
{
    if (bytes.empty() || !plausibleSize(bytes))
        return {};
    // OpenCV would turn JPEGs by their EXIF itself; only the engine's own reader decides.
    const int decodeFlags = flags == cv::IMREAD_UNCHANGED ? flags : flags | cv::IMREAD_IGNORE_ORIENTATION;
    try {
        return cv::imdecode(bytes, decodeFlags);
    } catch (const cv::Exception&) {
        // Headers claiming absurd sizes and broken streams end up here.
        return {};
    } catch (const std::bad_alloc&) {
        return {};
    }
}

bool isJpegPath(const wchar_t* path)
{
    const std::wstring p = path ? path : L"";
    return ends_with_ignore_case(p, L".jpg") || ends_with_ignore_case(p, L".jpeg");
}

} // namespace

cv::Mat w_read_image(cv::Mat& image, const wchar_t* path, int flags, char* make, char* model,
    char* orientation, bool normalise)
{
    image = decode(readWholeFile(path), flags);
    if (normalise && isJpegPath(path)) {
        if (read_jpeg_exif(path, make, model, orientation) == QUORVEX_OK && !image.empty())
            rotate_for_view_based_on_exif(image, orientation);
    } else {
        QUORVEX_LOG(DEBUG) << "w_read_image() - no orientation normalization";
    }
    return image;
}

cv::Mat w_read_image_stored(cv::Mat& image, const wchar_t* path, int flags, char* make, char* model,
    char* orientation)
{
    image = decode(readWholeFile(path), flags);
    if (isJpegPath(path))
        read_jpeg_exif(path, make, model, orientation);
    return image;
}

cv::Mat read_image_for_view(cv::Mat& image, const wchar_t* path, int flags, bool normalise)
{
    char make[EXIF_TEXT_SIZE] = {};
    char model[EXIF_TEXT_SIZE] = {};
    char orientation[EXIF_TEXT_SIZE] = {};
    return w_read_image(image, path, flags, make, model, orientation, normalise);
}

void rotate_for_view_based_on_exif(cv::Mat& image, const char* orientation)
{
    const std::string o = orientation ? orientation : "";
    QUORVEX_LOG(DEBUG) << "rotate_for_view_based_on_exif() -- Exif orientation: " << o;
    if (image.empty()) {
        QUORVEX_LOG(DEBUG) << "rotate_for_view_based_on_exif() - exif orientation did not happen";
        return;
    }
    cv::Mat turned;
    if (o == "8") {
        cv::transpose(image, turned);
        cv::flip(turned, image, 0);
        QUORVEX_LOG(DEBUG) << "rotate_for_view_based_on_exif() - exif orientation was 8 (changed to 1)";
    } else if (o == "6") {
        cv::transpose(image, turned);
        cv::flip(turned, image, 1);
        QUORVEX_LOG(DEBUG) << "rotate_for_view_based_on_exif() - exif orientation was 6 (changed to 1)";
    } else if (o == "3") {
        cv::flip(image, turned, 1);
        cv::flip(turned, image, 0);
        QUORVEX_LOG(DEBUG) << "rotate_for_view_based_on_exif() - exif orientation was 3 (changed to 1)";
    } else {
        QUORVEX_LOG(DEBUG) << "rotate_for_view_based_on_exif() - exif orientation did not happen";
    }
}

void rotate_to_landscape(cv::Mat& image)
{
    if (image.rows <= image.cols)
        return;
    cv::Mat flipped;
    cv::flip(image, flipped, 0);
    cv::transpose(flipped, image);
}

void rotate_180(const cv::Mat& src, cv::Mat& dst)
{
    if (src.empty()) {
        dst = cv::Mat();
        return;
    }
    cv::Mat flipped;
    cv::flip(src, flipped, 1);
    cv::flip(flipped, dst, 0);
}

void get_central_roi(const cv::Mat& image, cv::Rect& roi, int w, int h)
{
    QUORVEX_LOG(DEBUG) << "get_central_roi() starting.";
    roi = cv::Rect(0, 0, image.cols, image.rows);
    if (image.cols >= w) {
        roi.width = w;
        roi.x = static_cast<int>((image.cols - w) / 2.0);
        roi.x -= roi.x % 8;
    }
    if (image.rows >= h) {
        roi.height = h;
        roi.y = static_cast<int>((image.rows - h) / 2.0);
        roi.y -= roi.y % 8;
    }
    QUORVEX_LOG(DEBUG) << "\tOriginal image size (width x height): " << image.cols << "x" << image.rows;
    QUORVEX_LOG(DEBUG) << "\tCentral ROI (x,y,width,height): " << roi.x << ", " << roi.y << ", "
                       << roi.width << ", " << roi.height;
}

void resize_to_limit(const cv::Mat& src, cv::Mat& dst, int limit)
{
    float factor = 1.0f;
    if (src.rows > src.cols && src.rows > limit)
        factor = static_cast<float>(limit) / static_cast<float>(src.rows);
    else if (src.cols > limit)
        factor = static_cast<float>(limit) / static_cast<float>(src.cols);
    if (src.empty()) {
        dst = cv::Mat();
        return;
    }
    cv::resize(src, dst, cv::Size(), factor, factor, cv::INTER_CUBIC);
}

quorvex_error_code w_write_image(const wchar_t* path, const cv::Mat& image, int limit)
{
    try {
        const std::wstring p = path ? path : L"";
        const auto dot = p.rfind(L'.');
        if (dot == std::wstring::npos || image.empty())
            return QUORVEX_FILE_ERROR;
        cv::Mat out;
        if (limit < 1)
            out = image.clone();
        else
            resize_to_limit(image, out, limit);
        std::string ext;
        for (size_t i = dot; i < p.size(); ++i)
            ext += static_cast<char>(p[i]);
        std::vector<uchar> bytes;
        if (!cv::imencode(ext, out, bytes, {cv::IMWRITE_JPEG_QUALITY, 70}))
            return QUORVEX_FILE_ERROR;
        FileCloser file {std::fopen(platform::nativePath(p).c_str(), "wbe")};
        if (!file.f)
            return QUORVEX_FILE_ERROR;
        const size_t written = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), file.f);
        if (written != bytes.size())
            return QUORVEX_FILE_ERROR;
        FILE* f = file.f;
        file.f = nullptr;
        return std::fclose(f) == 0 ? QUORVEX_OK : QUORVEX_FILE_ERROR;
    } catch (const cv::Exception&) {
        return QUORVEX_FILE_ERROR;
    } catch (const std::bad_alloc&) {
        return QUORVEX_FILE_ERROR;
    }
}

void convolve2d(const cv::Mat& src, const cv::Mat& kernel, int shape, cv::Mat& dst)
{
    if (src.empty() || kernel.empty()) {
        dst = cv::Mat();
        return;
    }
    const int kr = kernel.rows;
    const int kc = kernel.cols;
    cv::Mat source = src;
    if (shape == CONVOLVE_FULL)
        cv::copyMakeBorder(src, source, kr / 2, (kr - 1) / 2, kc / 2, (kc - 1) / 2, cv::BORDER_CONSTANT,
            cv::Scalar::all(0));
    cv::Mat flipped;
    cv::flip(kernel, flipped, -1);
    cv::Mat filtered;
    cv::filter2D(source, filtered, source.depth(), flipped, cv::Point(kc - kc / 2 - 1, kr - kr / 2 - 1), 0,
        cv::BORDER_CONSTANT);
    if (shape == CONVOLVE_VALID) {
        const int c0 = (kc - 1) / 2;
        const int c1 = filtered.cols - kc / 2;
        const int r0 = (kr - 1) / 2;
        const int r1 = filtered.rows - kr / 2;
        if (c1 <= c0 || r1 <= r0) {
            dst = cv::Mat();
            return;
        }
        dst = filtered(cv::Range(r0, r1), cv::Range(c0, c1)).clone();
        return;
    }
    dst = filtered;
}
