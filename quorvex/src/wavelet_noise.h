#pragma once
// Fine noise of one image channel: a four-level periodic db4 wavelet transform whose detail
// coefficients are attenuated by a local Wiener factor, with the coarsest approximation dropped.
#include <opencv2/core.hpp>

// The 8-tap Daubechies scaling filter with four vanishing moments.
extern const float WAVELET_DB4[8];

// Converts input (one channel, any depth) to float into output and replaces it by its noise
// residual (noise level sigma 2, four levels). False, output untouched, for an empty or
// multi-channel input.
bool extract_wavelet_noise(const cv::Mat& input, cv::Mat& output);

// In place on a one-channel float image of at least 9 rows and columns.
void wavelet_noise_levels(cv::Mat& image, const float* h, float sigma, int levels);

// Mirrors the image (repeating the edge sample) out to multiples of 2^levels with at least one
// sample of margin on each side; top and left receive the margins before the image.
cv::Mat pad_symmetric(const cv::Mat& image, int levels, int& top, int& left);

// Forward and inverse periodic 2-D transforms over levels on a width x height float image.
// The coefficients hold, per level, the low band in the top-left quarter of the previous region.
void dwt2_periodic(const cv::Mat& padded, int width, int height, const float* h, int taps,
    int levels, cv::Mat& coefficients);
void idwt2_periodic(cv::Mat& output, int width, int height, const float* h, int taps, int levels,
    const cv::Mat& coefficients);

// Wiener attenuation of the band of columns x_from..x_to and rows y_from..y_to (inclusive).
void shrink_subband(cv::Mat& coefficients, float sigma2, int x_from, int x_to, int y_from,
    int y_to);
