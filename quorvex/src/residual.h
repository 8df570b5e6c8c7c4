#pragma once
// Noise residual of one photo: read, turn landscape, crop the central 448 x 448 pixels,
// measure flat areas, optionally check quality, extract the green channel's wavelet noise and
// optionally decorrelate it.
//
// Residuals are taken in stored-pixel orientation: the EXIF orientation is read and kept in the
// record but the pixels are not turned upright, so residuals of one camera always line up.
// A stored portrait picture gets a quarter turn clockwise to become landscape.
#include <functional>
#include <string>

#include <opencv2/core.hpp>

#include "image_input.h"
#include "quorvex/quorvex.h"
#include "sensor_fingerprint.h"

// Up to four values of a matrix's first row for the trace lines, in the C locale whatever the
// process uses.
std::string trace_samples(const cv::Mat& m);

// Reads the photo at path and fills record (make, model, width, height, orientation,
// constant_area_ratio, fingerprint). Returns 200, 410 (unreadable or damaged), 715 (smaller than
// 448 after the landscape turn), 735 or 740 (quality check, only when check_quality).
// When image is not null it receives the whole decoded picture turned landscape (left alone when
// the picture cannot be decoded whole); with null, only the crops are decoded from a JPEG, and a
// stored portrait picture is never turned as a whole, only its crop is.
quorvex_error_code get_image_fingerprint(const wchar_t* path, sensor_fingerprint_s* record,
    cv::Mat* image, bool decorrelate, bool check_quality);

// The same with the landscape picture always handed back.
quorvex_error_code get_image_fingerprint(const wchar_t* path, sensor_fingerprint_s* record,
    cv::Mat& image, bool decorrelate, bool check_quality);

// The same, but pixels receives what was decoded, as stored: from a JPEG only the part covering
// central_crop_rect and mirrored_crop_rect and what also (given the picture's landscape size)
// names in landscape coordinates (an empty rectangle: nothing more); other formats are always
// whole. Callers reach it through landscape_region. pixels is cleared when the file cannot be
// read, and holds no pixels when the picture is too small for the crop.
using landscape_part_chooser = std::function<cv::Rect(const cv::Size& landscape)>;
quorvex_error_code get_stored_image_fingerprint(const wchar_t* path, sensor_fingerprint_s* record,
    stored_pixels_s& pixels, const landscape_part_chooser& also, bool decorrelate, bool check_quality);

// Size of the picture once turned landscape.
cv::Size landscape_size(const cv::Size& stored);

// Where rect (landscape coordinates) of a picture of this stored size lies among the stored pixels.
cv::Rect stored_rect(const cv::Size& stored, const cv::Rect& rect);

// The part under rect (landscape coordinates, inside landscape_size) of the stored picture turned
// landscape: a view of a landscape picture, a quarter-turned copy of only that part of a portrait
// one. Empty when that part was not decoded.
cv::Mat landscape_region(const stored_pixels_s& stored, const cv::Rect& rect);

// Residual of the central 448 x 448 crop of an already landscape picture (8-bit, one or three
// channels). Sets constant_area_ratio and fingerprint; 200, 715, 735 or 740.
quorvex_error_code extract_noise_residual(const cv::Mat& image, sensor_fingerprint_s* record,
    bool decorrelate, bool check_quality);

// Residual of the 448 x 448 crop of image at crop's top-left corner (crop must lie inside image,
// else 715). Used for the half-turn attempt of matching, whose crop lies at mirrored_crop_rect.
quorvex_error_code extract_noise_residual_at(const cv::Mat& image, const cv::Rect& crop,
    sensor_fingerprint_s* record, bool decorrelate, bool check_quality);

// The central crop of a landscape picture of this size: offsets rounded down to a multiple of 8.
// Width or height below 448 when the picture is too small.
cv::Rect central_crop_rect(const cv::Size& picture);

// The crop that, after a half turn of the picture, covers the same sensor pixels as
// central_crop_rect: offsets (width - 448 - x, height - 448 - y). Equal to the central crop when
// the offsets need no rounding.
cv::Rect mirrored_crop_rect(const cv::Size& picture);
