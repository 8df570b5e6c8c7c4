#pragma once
// Fingerprint building: the residuals of a camera's reference photos, checked for one size and
// one make and model, summed with two convergence statistics per photo, averaged and
// decorrelated.
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "quorvex/quorvex.h"
#include "sensor_fingerprint.h"

// Fills out from the photos (taken one at a time; only the running sum and one residual are
// kept). Stops at the first failing photo. The status text (*status_json) is written for a
// photo failure (its code, its path with "/" for "\") and for success (200, empty message);
// an empty list (410), a size difference (701) and a make or model difference (705) write none.
// progress (may be null) gets (percent, nmse, variance) after each photo and (100, 0, 0) at the
// end of a success.
quorvex_error_code build_sensor_fingerprint(sensor_fingerprint_s* out,
    const std::vector<std::wstring>& paths, const std::wstring& preview_path, bool check_quality,
    wchar_t** status_json, quorvex_build_progress progress);

// Statistics of photo i (from 0) given the sum before it and the sum with it: nmse, the mean
// of |next / (i + 2) - sum / (i + 1)|, and variance, the square root of the standard deviation
// of the min-max normalised 200-bin histogram over [-5, 5) of next / (i + 1).
void update_fingerprint_statistics(const cv::Mat& sum, const cv::Mat& next_sum, int i,
    std::vector<float>* nmse, std::vector<float>* variance);
