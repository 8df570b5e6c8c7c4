#pragma once
// Every photo the engine analyses enters here: read through a wide path, decoded by OpenCV with
// its own EXIF handling switched off, and turned upright by the engine's EXIF reader. Also the
// small image utilities the pipeline shares.
#include <opencv2/core.hpp>

#include "quorvex/quorvex.h"

// Reads and decodes the file (flags as cv::imdecode; cv::IMREAD_IGNORE_ORIENTATION is always
// added, so OpenCV never turns the picture itself). When normalise is set and the path ends in
// ".jpg" or ".jpeg" (any case), the EXIF texts are read into make, model and orientation
// (EXIF_TEXT_SIZE bytes each, may be null) and, on status 200, the picture is turned upright.
// Every failure (missing, unreadable, empty, undecodable or absurdly large file) gives an empty
// image. The result is stored in image and returned.
cv::Mat w_read_image(cv::Mat& image, const wchar_t* path, int flags, char* make, char* model,
    char* orientation, bool normalise);

// Reads the stored pixels without any turn, and for JPEG files still fills the EXIF texts
// (make, model, orientation may be null). Same failures as w_read_image.
cv::Mat w_read_image_stored(cv::Mat& image, const wchar_t* path, int flags, char* make, char* model,
    char* orientation);

// w_read_image with scratch EXIF buffers of its own.
cv::Mat read_image_for_view(cv::Mat& image, const wchar_t* path, int flags, bool normalise);

// Turns the picture upright for EXIF orientation "3", "6" or "8"; anything else leaves it.
void rotate_for_view_based_on_exif(cv::Mat& image, const char* orientation);
// A picture with more rows than columns gets a quarter turn clockwise; others stay.
void rotate_to_landscape(cv::Mat& image);
void rotate_180(const cv::Mat& src, cv::Mat& dst);

// Centred crop of w columns and h rows, its corner moved down to a multiple of 8; a side
// shorter than asked is taken whole from 0.
void get_central_roi(const cv::Mat& image, cv::Rect& roi, int w, int h);

// Scales (cubic) so the longer side is at most limit; a factor of 1 still runs the resize.
void resize_to_limit(const cv::Mat& src, cv::Mat& dst, int limit);

// Encodes by the path's extension (JPEG quality 70) after resize_to_limit when limit >= 1, and
// writes the file. 200, or 410 for every failure (no extension, encoding, opening, writing).
quorvex_error_code w_write_image(const wchar_t* path, const cv::Mat& image, int limit);

enum convolution_shape { CONVOLVE_FULL = 0, CONVOLVE_SAME = 1, CONVOLVE_VALID = 2 };
// Two-dimensional convolution (the kernel flipped), zeros beyond the border, output depth
// of the source.
void convolve2d(const cv::Mat& src, const cv::Mat& kernel, int shape, cv::Mat& dst);
