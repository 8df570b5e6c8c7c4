/*
 * Decodes pictures from mapped files and offers the turning, cropping, scaling, writing and
 * filtering steps around them. The first bytes of a file choose between the JPEG region decoder,
 * the TIFF region decoder and OpenCV, and a chooser callback can limit the region decoders to the
 * part that is needed. The path readers all go through decodeFile and add EXIF text by file
 * extension. A process-wide switch makes decoding and resizing work on whole pictures instead.
 * Failures come back as an empty picture, false or a status.
 */
#include "image_input.h"

#include <atomic>
#include <cstdio>
#include <new>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "engine_log.h"
#include "engine_utils.h"
#include "exif_header.h"
#include "jpeg_region.h"
#include "mapped_file.h"
#include "resize_part.h"
#include "tiff_region.h"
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

// Relaxed order is enough because the flag guards no other data. It is read anew at each decision,
// so set it before a picture is started, not during one.
std::atomic<bool> g_whole_decoding {false};

bool looksLikeJpeg(const mapped_file& file)
{
    uint8_t b[3] = {};
    return file.read(0, sizeof b, b) && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
}

// A TIFF or BigTIFF of either byte order, as OpenCV tells one.
bool looksLikeTiff(const mapped_file& file)
{
    uint8_t b[4] = {};
    if (!file.read(0, sizeof b, b))
        return false;
    return (b[0] == 'I' && b[1] == 'I' && (b[2] == 42 || b[2] == 43) && b[3] == 0)
        || (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && (b[3] == 42 || b[3] == 43));
}

// OpenCV would turn JPEGs by their EXIF itself; only the engine's own reader decides.
int opencvFlags(int flags)
{
    // IMREAD_UNCHANGED is -1, all bits set, so it already leaves the orientation alone and OR-ing
    // a bit in would change nothing.
    return flags == cv::IMREAD_UNCHANGED ? flags : flags | cv::IMREAD_IGNORE_ORIENTATION;
}

// OpenCV's decoders cannot be jumped out of when a bus error hits them (nothing they own would be
// released): pages lost to a file cut meanwhile read as zeros, and the picture is discarded.
cv::Mat decodeWithOpenCV(const mapped_file& file, int flags)
{
    cv::Mat picture;
    mapped_read_guard_arm_zero_fill(file.data(), file.size());
    try {
        // This header borrows the mapped bytes without copying, so the mapping must outlive the
        // decode. The size has to fit an int; decodeFile refuses files of 2 GiB or more before
        // they get here.
        const cv::Mat bytes(1, static_cast<int>(file.size()), CV_8U, const_cast<uint8_t*>(file.data()));
        picture = cv::imdecode(bytes, opencvFlags(flags));
    } catch (const cv::Exception&) {
        // Headers claiming absurd sizes and broken streams end up here.
        picture = cv::Mat();
    } catch (const std::bad_alloc&) {
        picture = cv::Mat();
    }
    // Both handlers above fall through to this call, so the guard is disarmed whether or not
    // decoding threw. Returning from a handler would leave it armed.
    if (mapped_read_guard_disarm()) {
        QUORVEX_LOG(WARNING) << "w_read_image - the file was cut while it was read";
        return {};
    }
    return picture;
}

} // namespace

void set_whole_jpeg_decoding(bool whole)
{
    g_whole_decoding.store(whole, std::memory_order_relaxed);
}

// Gives the pixels that part would have after resizing the landscape picture to size, asking the
// callback just for the source window the cubic filter needs. The window's corner goes along to
// the resize because sample positions are computed in whole-picture coordinates. An empty window
// or a failed resize gives an empty picture.
cv::Mat resized_landscape_part(const cv::Size& landscape, const cv::Size& size, const cv::Rect& part,
    const std::function<cv::Mat(const cv::Rect&)>& pixels)
{
    if (g_whole_decoding.load(std::memory_order_relaxed)) {
        // The resize as it was: of the whole picture.
        const cv::Mat whole = pixels(cv::Rect(cv::Point(), landscape));
        if (whole.empty())
            return cv::Mat();
        cv::Mat resized;
        cv::resize(whole, resized, size, 0, 0, cv::INTER_CUBIC);
        return resized(part);
    }
    const cv::Rect source = cubic_resize_source(landscape, size, part);
    const cv::Mat window = source.empty() ? cv::Mat() : pixels(source);
    cv::Mat out;
    if (window.empty() || !cubic_resize_part(window, source.tl(), landscape, size, part, &out))
        return cv::Mat();
    return out;
}

// On success out->pixels may cover less than out->size, starting at out->origin, and may even be
// empty when the chosen part is empty. The OpenCV route ignores the chooser and delivers the whole
// picture, so callers must go by origin and pixel size rather than assume they got the part they
// asked for.
bool decode_mapped_file(const mapped_file& file, int flags, const picture_part_chooser& choose, stored_pixels_s* out)
{
    *out = stored_pixels_s();
    if (file.data() == nullptr)
        return false;

    // The flags the region decoder serves; any other (reduced sizes, any depth) goes to OpenCV.
    const int mode = flags == cv::IMREAD_UNCHANGED ? flags : flags & ~cv::IMREAD_IGNORE_ORIENTATION;
    const bool plainFlags = mode == cv::IMREAD_COLOR || mode == cv::IMREAD_GRAYSCALE || mode == cv::IMREAD_UNCHANGED;
    if (looksLikeJpeg(file) && plainFlags) {
        jpeg_region_decoder decoder(file.data(), file.size(), &file);
        jpeg_frame_s frame;
        // A broken header ends here. An unsupported one goes on to OpenCV, but after the whole
        // scan has been checked. A readable one is decoded by region unless whole decoding is
        // switched on, which also leads to OpenCV.
        const jpeg_outcome header = decoder.read_frame(&frame);
        if (header == JPEG_BROKEN)
            return false;
        // OpenCV fills what it cannot decode with grey; damage is looked for here first.
        if (header == JPEG_UNSUPPORTED && decoder.check_whole() != JPEG_DECODED)
            return false;
        if (header == JPEG_DECODED && !g_whole_decoding.load(std::memory_order_relaxed)) {
            out->size = cv::Size(frame.width, frame.height);
            const cv::Rect whole(cv::Point(), out->size);
            // The intersection clips a chooser's rectangle to the picture: columns 900 to 1100 of
            // a 1000 wide picture become 900 to 1000. Without a chooser the whole picture is
            // taken.
            const cv::Rect part = (choose ? choose(out->size) : whole) & whole;
            out->origin = part.tl();
            // Nothing to decode (a picture too small for the crops): its scan is still read
            // through, so that a damaged one is told as damaged.
            if (part.empty()) {
                if (decoder.check_whole() == JPEG_DECODED)
                    return true;
                *out = stored_pixels_s();
                return false;
            }
            // IMREAD_UNCHANGED follows the file: one component stays grey, more give colour.
            const bool colour = mode == cv::IMREAD_COLOR || (mode == cv::IMREAD_UNCHANGED && frame.components > 1);
            if (decoder.decode(part, colour, &out->pixels) == JPEG_DECODED)
                return true;
            *out = stored_pixels_s();
            return false;
        }
    }
    if (looksLikeTiff(file) && mode == cv::IMREAD_COLOR && !g_whole_decoding.load(std::memory_order_relaxed)) {
        cv::Rect part;
        const tiff_outcome read = decode_tiff_region(file.data(), file.size(), choose, &out->size, &part, &out->pixels, &file);
        if (read == TIFF_DECODED) {
            out->origin = part.tl();
            return true;
        }
        *out = stored_pixels_s();
        // Outcomes other than broken fall through to OpenCV, which is why *out was reset first.
        if (read == TIFF_BROKEN)
            return false;
    }
    cv::Mat picture = decodeWithOpenCV(file, flags);
    if (picture.empty())
        return false;
    out->size = picture.size();
    out->pixels = picture;
    return true;
}

namespace {

bool decodeFile(const wchar_t* path, int flags, const picture_part_chooser& choose, stored_pixels_s* out)
{
    *out = stored_pixels_s();
    mapped_file file;
    const mapped_file::open_result opened = file.open(path ? path : L"");
    if (opened == mapped_file::TOO_LARGE) {
        const log_subject named_here(nullptr);
        QUORVEX_LOG(ERROR) << "w_read_image - file of 2 GiB or more refused: " << to_utf8(path);
    }
    return opened == mapped_file::MAPPED && decode_mapped_file(file, flags, choose, out);
}

cv::Mat decodeWhole(const wchar_t* path, int flags)
{
    // The returned bool can be ignored: every failure in decodeFile leaves the pixels empty.
    stored_pixels_s whole;
    decodeFile(path, flags, picture_part_chooser(), &whole);
    return whole.pixels;
}

// Goes by the name, while decoding goes by content: a JPEG named .png is decoded, but its EXIF is
// not read.
bool isJpegPath(const wchar_t* path)
{
    const std::wstring p = path ? path : L"";
    return ends_with_ignore_case(p, L".jpg") || ends_with_ignore_case(p, L".jpeg");
}

} // namespace

// The EXIF buffers are filled even when the picture could not be decoded. With normalise off, or
// another extension, they stay as the caller passed them and the picture is not turned.
cv::Mat w_read_image(cv::Mat& image, const wchar_t* path, int flags, char* make, char* model,
    char* orientation, bool normalise)
{
    const log_subject reading(path);
    image = decodeWhole(path, flags);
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
    const log_subject reading(path);
    image = decodeWhole(path, flags);
    if (isJpegPath(path))
        read_jpeg_exif(path, make, model, orientation);
    return image;
}

bool w_read_image_part(const wchar_t* path, int flags, char* make, char* model, char* orientation,
    const picture_part_chooser& choose, stored_pixels_s* out)
{
    const log_subject reading(path);
    const bool read = decodeFile(path, flags, choose, out);
    // The EXIF result does not affect the return value, which tells about the pixels alone.
    if (isJpegPath(path) && (make != nullptr || model != nullptr || orientation != nullptr))
        read_jpeg_exif(path, make, model, orientation);
    return read;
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
    // Transposing and then flipping rows is a quarter turn anticlockwise; flipping columns
    // instead, as for "6", is clockwise. Both flips together make the half turn for "3". Any other
    // value, the mirrored ones included, leaves the picture as it is.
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

// Turns portrait pictures a quarter clockwise, whatever their EXIF says: the top left sample ends
// at the top right. Square pictures stay unchanged.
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

// Each axis is handled alone; a side shorter than asked for is kept whole from 0. Offsets are
// rounded down to a multiple of 8, the JPEG block size: 1001 columns and w 448 give 276, then 272.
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
        // Encoding happens in memory before the file is opened, so a failed encode leaves an
        // existing file untouched. The extension picks the format; the quality applies to JPEG.
        if (!cv::imencode(ext, out, bytes, {cv::IMWRITE_JPEG_QUALITY, 70}))
            return QUORVEX_FILE_ERROR;
        FileCloser file {std::fopen(platform::nativePath(p).c_str(), "wbe")};
        if (!file.f)
            return QUORVEX_FILE_ERROR;
        const size_t written = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), file.f);
        if (written != bytes.size())
            return QUORVEX_FILE_ERROR;
        // The handle is taken from the closer so that it is not closed twice and the result of
        // fclose can be checked, since buffered bytes may fail to reach the disk only then.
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
    // Padding adds kernel size minus one per axis: 4 columns give 2 on the left and 1 on the
    // right.
    if (shape == CONVOLVE_FULL)
        cv::copyMakeBorder(src, source, kr / 2, (kr - 1) / 2, kc / 2, (kc - 1) / 2, cv::BORDER_CONSTANT,
            cv::Scalar::all(0));
    cv::Mat flipped;
    // filter2D correlates, so the kernel is turned by 180 degrees to get a true convolution. The
    // anchor is mirrored along with it, which matters for even sizes: 4 columns anchor at 1, not
    // the default 2.
    cv::flip(kernel, flipped, -1);
    cv::Mat filtered;
    cv::filter2D(source, filtered, source.depth(), flipped, cv::Point(kc - kc / 2 - 1, kr - kr / 2 - 1), 0,
        cv::BORDER_CONSTANT);
    if (shape == CONVOLVE_VALID) {
        // Keeps the samples whose kernel lay fully inside: 10 columns and a kernel of 4 keep 1 to
        // 7, that is 7 columns. A kernel larger than the picture leaves none.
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
