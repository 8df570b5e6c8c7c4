#pragma once
// Screens the central crop for content the residual comparison cannot use: perfectly flat
// tiles, too many edges, too many black or white pixels.
#include <opencv2/core.hpp>

#include "quorvex/quorvex.h"

// 8-bit mask of the crop's size: 255 where some tile of 2s x s/2, s/2 x 2s or s x s (sides at
// least 8) covering the sample is perfectly flat in grey, 0 elsewhere. Tiles that would leave a
// sliver at the right or bottom border stretch to it. Crop: 8-bit, one or three channels (BGR).
void flat_area_mask(const cv::Mat& crop, int tile_size, cv::Mat& mask);

// Share of non-zero samples in the mask (0 for an empty mask).
float flat_area_ratio(const cv::Mat& mask);

// 200; 735 when more than 1.5 % of the crop are Canny edges; 740 when more than a quarter of
// the crop is pure black or pure white.
quorvex_error_code check_photo_quality(const cv::Mat& crop);
