#pragma once
// Matching photos against camera fingerprints: the decorrelated residual of each photo is
// correlated with each fingerprint, once as it is and once turned half a turn, and the larger
// normalised cross-correlation decides through fixed thresholds.
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "quorvex/quorvex.h"
#include "sensor_fingerprint.h"

// Outcome of one comparison; code goes to the document as "remark".
struct match_result_s {
    int32_t sensor_matched = -1; // 1 match, 0 no match
    float probability = -1.0f;   // 0.999, 0.995, 0.99, 0.95 or 0
    float corr = -1.0f;          // the selected correlation
    int32_t code = QUORVEX_OK;   // 200, 705 (make or model differs), 740 (flat photo)
};

// A pattern ready for correlation: its mean removed and its energy (sum of squares) known.
// energy is 0 when the pattern is unusable: empty, not one-channel float, constant or not finite.
struct centred_pattern_s {
    cv::Mat centred;
    double energy = 0.0;
};
centred_pattern_s centre_pattern(const cv::Mat& pattern);

// Normalised cross-correlation of two centred patterns of one size; false when undefined.
bool correlate_centred(const centred_pattern_s& a, const centred_pattern_s& b, double* corr);

// A tested photo: the residual of its central crop, and for the half-turn attempt the residual
// of the crop that covers the same sensor pixels once the picture is turned half a turn
// (taken at the mirrored offset, then turned), so both attempts line up for every size.
struct tested_photo_s {
    sensor_fingerprint_s record; // make, model, size, flat-area share, residual
    cv::Mat turned;              // half-turn residual
    centred_pattern_s centred;   // the residual, centred once for every fingerprint
    centred_pattern_s centred_turned;
};

// Residuals of a landscape picture for matching (decorrelated, no quality check). 200, 715.
quorvex_error_code extract_tested_residuals(const cv::Mat& picture, tested_photo_s* photo);
// The same of a landscape picture of this size of which crop(rect) gives the pixels under the
// central and the mirrored crop.
quorvex_error_code extract_tested_residuals(const cv::Size& size,
    const std::function<cv::Mat(const cv::Rect&)>& crop, tested_photo_s* photo);

// 715 when the tested residual is smaller than 448, 701 for mode 0 and a size difference,
// 740 when the fingerprint itself carries no pattern; otherwise 200 with *out filled and
// classified.
quorvex_error_code decide_match(const sensor_fingerprint_s& fingerprint,
    const centred_pattern_s& pattern, const tested_photo_s& photo, int mode, match_result_s* out);

// Correlates both attempts and keeps the larger. A flat photo (flat-area share of 0.2 or more,
// or a residual without any variance) gives corr 0 and code 740; different make or model gives
// code 705. Returns 200, or 740 when the fingerprint has no variance (nothing to compare with).
// pattern is the fingerprint's matrix, centred.
quorvex_error_code correlate_fingerprints(match_result_s* out, const sensor_fingerprint_s& fingerprint,
    const centred_pattern_s& pattern, const tested_photo_s& photo);

// Normalised cross-correlation of two mean-free arrays of the same size, in double precision.
// False when it is undefined (an array without variance, sizes differ, values not finite).
bool normalised_correlation(const cv::Mat& a, const cv::Mat& b, double* corr);

// Sets sensor_matched and probability from corr.
void classify_correlation(match_result_s* result);

// The core. fingerprints holds the records when given (names then label them, and from_files is
// false); with from_files, names are record file paths, each read and checked once per call on
// first use. Writes the result document to *result_json and returns 200, or a file's read status
// (no document) when a fingerprint file cannot be used.
quorvex_error_code match_photos_to_fingerprints(const std::vector<std::wstring>& names,
    const std::vector<sensor_fingerprint_s>& fingerprints, bool from_files,
    const std::vector<std::wstring>& photos, int mode, wchar_t** result_json,
    quorvex_match_progress progress);

// Progress callbacks that do nothing.
void ignore_progress(int percent);
void ignore_progress(int percent, float nmse, float variance);
