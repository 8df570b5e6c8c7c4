#include "residual.h"

#include <filesystem>
#include <locale>
#include <sstream>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "decorrelation.h"
#include "engine_utils.h"
#include "exif_header.h"
#include "flat_area.h"
#include "image_input.h"
#include "quorvex/log.h"
#include "platform/paths.h"
#include "wavelet_noise.h"

namespace {

constexpr int kCrop = SENSOR_CROP_SIZE;
constexpr int kFlatTile = 64;

// Offset of the centred crop along one side, moved down to a multiple of 8.
int central_offset(int size)
{
    if (size < kCrop)
        return 0;
    const int offset = static_cast<int>((size - kCrop) / 2.0);
    return offset - offset % 8;
}

} // namespace

std::string trace_samples(const cv::Mat& m)
{
    if (m.empty())
        return {};
    cv::Mat row;
    m.row(0).colRange(0, std::min(4, m.cols)).convertTo(row, CV_32F);
    std::ostringstream text;
    text.imbue(std::locale::classic());
    for (int c = 0; c < row.cols * row.channels(); ++c)
        text << row.ptr<float>(0)[c] << " ";
    return text.str();
}

cv::Rect central_crop_rect(const cv::Size& picture)
{
    return cv::Rect(central_offset(picture.width), central_offset(picture.height),
        std::min(picture.width, kCrop), std::min(picture.height, kCrop));
}

cv::Rect mirrored_crop_rect(const cv::Size& picture)
{
    cv::Rect crop = central_crop_rect(picture);
    if (crop.width == kCrop)
        crop.x = picture.width - kCrop - crop.x;
    if (crop.height == kCrop)
        crop.y = picture.height - kCrop - crop.y;
    return crop;
}

quorvex_error_code extract_noise_residual_at(const cv::Mat& image, const cv::Rect& crop,
    sensor_fingerprint_s* record, bool decorrelate, bool check_quality)
{
    const cv::Rect whole(0, 0, image.cols, image.rows);
    if (image.empty() || crop.width != kCrop || crop.height != kCrop || (crop & whole) != crop)
        return QUORVEX_SMALL_RESOLUTION_ERROR;

    cv::Mat roi = image(crop);
    if (roi.depth() != CV_8U) {
        cv::Mat bytes;
        roi.convertTo(bytes, CV_8U);
        roi = bytes;
    }
    QUORVEX_LOG(INFO) << "Size of sensor ROI: " << roi.rows << "x" << roi.cols;

    cv::Mat mask;
    flat_area_mask(roi, kFlatTile, mask);
    record->constant_area_ratio = flat_area_ratio(mask);

    if (check_quality) {
        const quorvex_error_code code = check_photo_quality(roi);
        if (code != QUORVEX_OK)
            return code;
    }

    cv::Mat green;
    if (roi.channels() == 1)
        green = roi;
    else
        cv::extractChannel(roi, green, 1);
    QUORVEX_LOG(INFO) << "Samples of sensor_roi pixels (green channel):   " << trace_samples(green);

    cv::Mat residual;
    if (!extract_wavelet_noise(green, residual))
        return QUORVEX_SMALL_RESOLUTION_ERROR;
    QUORVEX_LOG(INFO) << "Samples of noise extracted (green channel):   " << trace_samples(residual);

    if (decorrelate) {
        residual = decorrelate_fingerprint(residual);
        QUORVEX_LOG(INFO) << "decorrelated:   " << trace_samples(residual);
    }
    record->fingerprint = residual;
    return QUORVEX_OK;
}

quorvex_error_code extract_noise_residual(const cv::Mat& image, sensor_fingerprint_s* record,
    bool decorrelate, bool check_quality)
{
    const cv::Rect crop = central_crop_rect(image.size());
    if (crop.width < kCrop || crop.height < kCrop)
        return QUORVEX_SMALL_RESOLUTION_ERROR;
    return extract_noise_residual_at(image, crop, record, decorrelate, check_quality);
}

cv::Size landscape_size(const cv::Size& stored)
{
    return stored.height > stored.width ? cv::Size(stored.height, stored.width) : stored;
}

cv::Rect stored_rect(const cv::Size& stored, const cv::Rect& rect)
{
    if (stored.height <= stored.width)
        return rect;
    // The quarter turn clockwise takes landscape (row, column) from stored (rows - 1 - column, row).
    return cv::Rect(rect.y, stored.height - rect.x - rect.width, rect.height, rect.width);
}

cv::Mat landscape_region(const stored_pixels_s& stored, const cv::Rect& rect)
{
    const cv::Rect source = stored_rect(stored.size, rect) - stored.origin;
    if (stored.pixels.empty() || (source & cv::Rect(0, 0, stored.pixels.cols, stored.pixels.rows)) != source)
        return cv::Mat();
    if (stored.size.height <= stored.size.width)
        return stored.pixels(source);
    cv::Mat flipped;
    cv::flip(stored.pixels(source), flipped, 0);
    cv::Mat turned;
    cv::transpose(flipped, turned);
    return turned;
}

quorvex_error_code get_stored_image_fingerprint(const wchar_t* path, sensor_fingerprint_s* record,
    stored_pixels_s& pixels, const landscape_part_chooser& also, bool decorrelate, bool check_quality)
{
    const std::wstring name = path ? path : L"";
    QUORVEX_LOG(INFO) << "get_image_fingerprint (decorrealete: " << (decorrelate ? 1 : 0)
                      << " ) for: " << to_utf8(name);

    char make[EXIF_TEXT_SIZE] = {};
    char model[EXIF_TEXT_SIZE] = {};
    char orientation[EXIF_TEXT_SIZE] = {};
    // Only the crops are decoded, and what the caller needs besides. The crops of the half-turn
    // attempt come along: they differ from the central one by a few pixels at most.
    const picture_part_chooser part = [&also](const cv::Size& stored) {
        const cv::Size landscape = landscape_size(stored);
        const cv::Rect central = central_crop_rect(landscape);
        const cv::Rect more = also ? also(landscape) & cv::Rect(cv::Point(), landscape) : cv::Rect();
        const cv::Rect wanted = more.empty() ? cv::Rect() : stored_rect(stored, more);
        if (central.width < kCrop || central.height < kCrop)
            return wanted;
        const cv::Rect crops = stored_rect(stored, central) | stored_rect(stored, mirrored_crop_rect(landscape));
        return wanted.empty() ? crops : crops | wanted;
    };
    // A folder or device opens like a file but has no sensible length; only plain files are read.
    std::error_code error;
    // Damage anywhere in a photo refuses every part of it: a failed whole decode is not retried
    // with the crops.
    const bool read = path && std::filesystem::is_regular_file(platform::nativePath(name), error)
        && w_read_image_part(path, cv::IMREAD_COLOR, make, model, orientation, part, &pixels);
    if (!read) {
        pixels = stored_pixels_s();
        QUORVEX_LOG(ERROR) << "get_image_fingerprint - QUORVEX_FILE_ERROR: " << to_utf8(name);
        return QUORVEX_FILE_ERROR;
    }

    // Stored pixels stay as the sensor wrote them; only a portrait picture is turned, a quarter
    // turn clockwise, so that every residual of one camera lines up. Only the crop is turned.
    const cv::Size landscape = landscape_size(pixels.size);
    record->make = make;
    record->model = model;
    record->orientation = orientation;
    record->width = landscape.width;
    record->height = landscape.height;

    const cv::Rect crop = central_crop_rect(landscape);
    if (crop.width < kCrop || crop.height < kCrop)
        return QUORVEX_SMALL_RESOLUTION_ERROR;
    return extract_noise_residual_at(landscape_region(pixels, crop), cv::Rect(0, 0, kCrop, kCrop),
        record, decorrelate, check_quality);
}

quorvex_error_code get_image_fingerprint(const wchar_t* path, sensor_fingerprint_s* record,
    cv::Mat* image, bool decorrelate, bool check_quality)
{
    stored_pixels_s stored;
    landscape_part_chooser whole;
    if (image != nullptr)
        whole = [](const cv::Size& landscape) { return cv::Rect(cv::Point(), landscape); };
    const quorvex_error_code code =
        get_stored_image_fingerprint(path, record, stored, whole, decorrelate, check_quality);
    if (image != nullptr) {
        const cv::Mat picture = landscape_region(stored, cv::Rect(cv::Point(), landscape_size(stored.size)));
        if (!picture.empty())
            *image = picture;
    }
    return code;
}

quorvex_error_code get_image_fingerprint(const wchar_t* path, sensor_fingerprint_s* record,
    cv::Mat& image, bool decorrelate, bool check_quality)
{
    return get_image_fingerprint(path, record, &image, decorrelate, check_quality);
}
