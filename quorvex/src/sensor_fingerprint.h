#pragma once
// The engine's in-memory record of one photo's residual or of a camera's fingerprint.
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

// Side of the square central crop that every residual and fingerprint is taken from.
constexpr int SENSOR_CROP_SIZE = 448;

struct sensor_fingerprint_s {
    std::string make;        // camera make from EXIF, empty when the photo has none
    std::string model;       // camera model from EXIF, empty when the photo has none
    int32_t width = 0;       // columns of the whole photo once turned landscape (not the crop)
    int32_t height = 0;      // rows of the whole photo once turned landscape
    std::string orientation; // EXIF orientation text as read ("6"), empty when unknown
    // Share of the central crop covered by perfectly flat tiles. Set by the residual
    // extraction and read by matching; never stored in a record file.
    float constant_area_ratio = 0.0f;
    // Reference photo paths in order (wide text; written as UTF-16 in record files).
    std::vector<std::wstring> reference_images;
    std::vector<float> nmse;     // one convergence statistic per reference photo
    std::vector<float> variance; // one convergence statistic per reference photo
    // One-channel float 448 x 448: a photo's residual, the running sum while building, or
    // finally the fingerprint. Copies share the pixel buffer; nothing writes through a copy.
    cv::Mat fingerprint;
};
