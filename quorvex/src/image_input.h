#pragma once
// Every photo the engine analyses enters here: read through a wide path, decoded with OpenCV's
// own EXIF handling switched off, and turned upright by the engine's EXIF reader. Also the
// small image utilities the pipeline shares.
//
// Files are mapped read-only. JPEG files are decoded by the engine's region decoder
// (jpeg_region.h), which makes pixels only of the part a caller needs and refuses damaged data;
// so are 8-bit RGB and grey TIFFs in strips (tiff_region.h). Other formats and kinds, and JPEGs
// with four components (checked for damage by the region decoder first), are decoded whole by
// cv::imdecode.
#include <functional>

#include <opencv2/core.hpp>

#include "quorvex/quorvex.h"

// Reads and decodes the file (flags as cv::imdecode; cv::IMREAD_IGNORE_ORIENTATION is always
// added, so OpenCV never turns the picture itself). When normalise is set and the path ends in
// ".jpg" or ".jpeg" (any case), the EXIF texts are read into make, model and orientation
// (EXIF_TEXT_SIZE bytes each, may be null) and, on status 200, the picture is turned upright.
// Every failure (missing, unreadable, empty, 2 GiB or larger, undecodable, damaged or claiming a
// picture the file cannot hold) gives an empty image. The result is stored in image and returned.
cv::Mat w_read_image(cv::Mat& image, const wchar_t* path, int flags, char* make, char* model,
    char* orientation, bool normalise);

// Reads the stored pixels without any turn, and for JPEG files still fills the EXIF texts
// (make, model, orientation may be null). Same failures as w_read_image.
cv::Mat w_read_image_stored(cv::Mat& image, const wchar_t* path, int flags, char* make, char* model,
    char* orientation);

// Pixels of a photo as stored: the whole picture or only a part of it.
struct stored_pixels_s {
    cv::Mat pixels;   // 8-bit BGR or grey; empty when only the size was read
    cv::Point origin; // where pixels start in the stored picture
    cv::Size size;    // the whole stored picture
};

// Given the stored size, the part of the picture to decode (stored coordinates; clipped to the
// picture). An empty rectangle decodes nothing: the size is all the caller needs.
using picture_part_chooser = std::function<cv::Rect(const cv::Size& stored)>;

// Reads the photo as stored, never turned. A JPEG, or a TIFF of the kind tiff_region.h reads,
// decodes only the part choose names (all of it when choose is empty); other files always decode
// whole, from origin (0, 0). For JPEG file names
// the EXIF texts are read as by w_read_image_stored, unless all three buffers are null. False,
// with out cleared, when the file cannot be read or decoded.
bool w_read_image_part(const wchar_t* path, int flags, char* make, char* model, char* orientation,
    const picture_part_chooser& choose, stored_pixels_s* out);

// The decoding under w_read_image_part, of a file already mapped: the mapping may shrink
// meanwhile (another program cuts the file), which fails the decoding rather than the process.
class mapped_file;
bool decode_mapped_file(const mapped_file& file, int flags, const picture_part_chooser& choose, stored_pixels_s* out);

// For the benchmarks and the tests that compare against it, process-wide: every JPEG and TIFF is
// decoded whole by cv::imdecode, as this engine did before its region decoders, the crops are
// cut from the whole picture, and resized_landscape_part resizes the whole picture. That decode
// fills damage with grey and reports nothing; the shipping program never calls this, and it is
// not exported from the shared library.
void set_whole_jpeg_decoding(bool whole);

// The part `part` of a landscape picture of this size resized (cubic) to `size`, made from only
// the pixels it depends on (cubic_resize_source), which pixels(rect) gives for a rectangle of the
// landscape picture, empty when they cannot be had. Empty when they cannot be had.
cv::Mat resized_landscape_part(const cv::Size& landscape, const cv::Size& size, const cv::Rect& part,
    const std::function<cv::Mat(const cv::Rect&)>& pixels);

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
