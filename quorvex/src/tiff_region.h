#pragma once
// TIFF decoding over libtiff that keeps only the pixels of the part of a picture a caller needs,
// for the kind cameras and editors write: 8-bit RGB or grey, in strips, without extra samples,
// stored top row first. Every row is still read, so that data missing or broken anywhere
// refuses the picture as a whole decode does; one row is held at a time. The pixels equal those
// of cv::imdecode with IMREAD_COLOR bit for bit: OpenCV reads such a file through the same
// library, as RGB, and turns it to BGR (grey repeated in the three channels).
//
// Any other TIFF is left to OpenCV's whole decode. The bytes may be a file mapping: reads are
// guarded against the file shrinking meanwhile, and the pages read through are given back as the
// rows go on, so that about a megabyte of the file stays resident at a time.
#include <cstddef>
#include <cstdint>
#include <functional>

#include <opencv2/core.hpp>

enum tiff_outcome {
    TIFF_DECODED,
    TIFF_UNSUPPORTED, // not a TIFF this reader takes: left to OpenCV
    TIFF_BROKEN,      // headers or data that cannot be read
};

class mapped_file;

// Reads the first page of the TIFF in [data, data + size): its stored size into *size, then the
// pixels under choose(size) (clipped to the picture; an empty part keeps no pixels) into
// *pixels as 8-bit BGR, starting at the part's corner. mapping: the file whose mapping data is,
// when it is one.
tiff_outcome decode_tiff_region(const uint8_t* data, size_t size,
    const std::function<cv::Rect(const cv::Size& stored)>& choose, cv::Size* picture, cv::Rect* part,
    cv::Mat* pixels, const mapped_file* mapping = nullptr);
