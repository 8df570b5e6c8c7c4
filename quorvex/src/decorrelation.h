#pragma once
// Removes regular structure shared by residuals of different cameras: constant row and column
// offsets on each 2 x 2 phase sub-lattice, and spectral peaks that stand out from their
// neighbourhood in the Fourier domain.
#include <opencv2/core.hpp>

// One-channel float in, one-channel float of the same size out.
cv::Mat decorrelate_fingerprint(const cv::Mat& x);

// remove_row_column_means on each of the four phase sub-lattices (0,0), (0,1), (1,0), (1,1).
cv::Mat remove_lattice_means(const cv::Mat& x);

// Per channel: subtracts the mean, then every element's column mean and row mean of the
// mean-free channel. Float result.
cv::Mat remove_row_column_means(const cv::Mat& s);

// Attenuates spectral magnitudes by attenuate_by_local_variance with noise variance sigma^2,
// keeping the phase; returns the real part of the inverse transform (double).
cv::Mat spectral_wiener_filter(const cv::Mat& z, float sigma);

// M * v / (V + v), with V the smallest of the local energies over 3, 5, 7 and 9 square windows
// (zeros beyond the border) less v, floored at 0. Double in, double out.
cv::Mat attenuate_by_local_variance(const cv::Mat& m, double v);
