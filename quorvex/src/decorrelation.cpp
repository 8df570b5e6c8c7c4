#include "decorrelation.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "window_energy.h"

namespace {

cv::Mat remove_channel_means(const cv::Mat& channel)
{
    cv::Mat centred;
    channel.convertTo(centred, CV_32F);
    centred -= static_cast<float>(cv::mean(centred)[0]);
    cv::Mat col_means;
    cv::Mat row_means;
    cv::reduce(centred, col_means, 0, cv::REDUCE_AVG, CV_32F);
    cv::reduce(centred, row_means, 1, cv::REDUCE_AVG, CV_32F);
    const float* cm = col_means.ptr<float>(0);
    for (int r = 0; r < centred.rows; ++r) {
        float* row = centred.ptr<float>(r);
        const float rm = row_means.at<float>(r, 0);
        for (int c = 0; c < centred.cols; ++c)
            row[c] = row[c] - cm[c] - rm;
    }
    return centred;
}

} // namespace

cv::Mat remove_row_column_means(const cv::Mat& s)
{
    if (s.empty())
        return cv::Mat(s.size(), CV_MAKETYPE(CV_32F, std::max(1, s.channels())));
    if (s.channels() == 1)
        return remove_channel_means(s);
    std::vector<cv::Mat> channels;
    cv::split(s, channels);
    for (cv::Mat& channel : channels)
        channel = remove_channel_means(channel);
    cv::Mat merged;
    cv::merge(channels, merged);
    return merged;
}

cv::Mat remove_lattice_means(const cv::Mat& x)
{
    cv::Mat source;
    x.convertTo(source, CV_32F);
    cv::Mat result = cv::Mat::zeros(source.size(), source.type());
    const int channels = source.channels();
    for (int p = 0; p < 2; ++p) {
        for (int q = 0; q < 2; ++q) {
            const int rows = (source.rows - p + 1) / 2;
            const int cols = (source.cols - q + 1) / 2;
            if (rows <= 0 || cols <= 0)
                continue;
            cv::Mat lattice(rows, cols, source.type());
            for (int r = 0; r < rows; ++r) {
                const float* src = source.ptr<float>(p + 2 * r);
                float* dst = lattice.ptr<float>(r);
                for (int c = 0; c < cols; ++c)
                    for (int k = 0; k < channels; ++k)
                        dst[c * channels + k] = src[(q + 2 * c) * channels + k];
            }
            const cv::Mat cleaned = remove_row_column_means(lattice);
            for (int r = 0; r < rows; ++r) {
                const float* src = cleaned.ptr<float>(r);
                float* dst = result.ptr<float>(p + 2 * r);
                for (int c = 0; c < cols; ++c)
                    for (int k = 0; k < channels; ++k)
                        dst[(q + 2 * c) * channels + k] = src[c * channels + k];
            }
        }
    }
    return result;
}

cv::Mat attenuate_by_local_variance(const cv::Mat& m, double v)
{
    cv::Mat magnitude;
    m.convertTo(magnitude, CV_64F);
    attenuate_by_window_variance(magnitude, v);
    return magnitude;
}

namespace {

// The spectral stage, writing the real part of its result into output of the given depth.
//
// Only the real part of the inverse is kept, and that equals the inverse of the spectrum's
// conjugate-symmetric part. For a real input X(-k) = conj X(k), so that part is X(k) times the
// mean of the gains at k and -k: the inverse can then run as a real-output transform, half the
// work of a complex one. Large buffers are reused, since fresh large allocations cost more than
// the arithmetic.
void wiener_filter_into(const cv::Mat& z, float sigma, int depth, cv::Mat& output)
{
    if (z.empty()) {
        output = cv::Mat();
        return;
    }
    cv::Mat real;
    z.convertTo(real, CV_64F);
    cv::Mat spectrum;
    cv::dft(real, spectrum, cv::DFT_COMPLEX_OUTPUT);
    const int rows = spectrum.rows;
    const int cols = spectrum.cols;
    const double scale2 = 1.0 / (static_cast<double>(rows) * cols);
    const double noise = static_cast<double>(sigma) * sigma;

    // Energy M^2 of the normalised magnitude (in the buffer of the input), summed into an
    // integral image.
    for (int r = 0; r < rows; ++r) {
        const cv::Vec2d* in = spectrum.ptr<cv::Vec2d>(r);
        double* out = real.ptr<double>(r);
        for (int c = 0; c < cols; ++c) {
            out[c] = (in[c][0] * in[c][0] + in[c][1] * in[c][1]) * scale2;
        }
    }
    cv::Mat sums;
    cv::integral(real, sums, CV_64F);

    // Gain M1 / M = v / (V + v) per bin, over the energies in the same buffer; an empty bin
    // gets 0, which also keeps 0/0 out.
    std::vector<double> variance(cols);
    LeastWindowExcess<double> windows(sums, rows, cols);
    for (int r = 0; r < rows; ++r) {
        windows.row(r, noise, variance.data());
        double* energy_then_gain = real.ptr<double>(r);
        for (int c = 0; c < cols; ++c)
            energy_then_gain[c] = energy_then_gain[c] != 0.0 ? noise / (variance[c] + noise) : 0.0;
    }
    for (int r = 0; r < rows; ++r) {
        cv::Vec2d* bins = spectrum.ptr<cv::Vec2d>(r);
        const double* gain = real.ptr<double>(r);
        const double* mirror = real.ptr<double>((rows - r) % rows);
        for (int c = 0; c < cols; ++c) {
            const double g = 0.5 * (gain[c] + mirror[(cols - c) % cols]);
            bins[c][0] *= g;
            bins[c][1] *= g;
        }
    }
    cv::idft(spectrum, real, cv::DFT_SCALE | cv::DFT_REAL_OUTPUT);
    if (depth == CV_64F)
        output = real;
    else
        real.convertTo(output, depth);
}

} // namespace

cv::Mat spectral_wiener_filter(const cv::Mat& z, float sigma)
{
    cv::Mat output;
    wiener_filter_into(z, sigma, CV_64F, output);
    return output;
}

cv::Mat decorrelate_fingerprint(const cv::Mat& x)
{
    const cv::Mat z = remove_lattice_means(x);
    cv::Scalar mean;
    cv::Scalar deviation;
    cv::meanStdDev(z, mean, deviation);
    cv::Mat result;
    wiener_filter_into(z, static_cast<float>(deviation[0]), CV_32F, result);
    return result;
}
