#include "decorrelation.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace {

// Mean over a k x k window with zeros beyond the border and the divisor k * k, read from an
// integral image (one more row and column than the matrix). The weight is the float 1/k^2.
struct WindowMeans {
    const cv::Mat& sums;
    int rows;
    int cols;

    double at(int r, int c, int k) const
    {
        const int h = k / 2;
        const int r0 = std::max(r - h, 0);
        const int r1 = std::min(r + h + 1, rows);
        const int c0 = std::max(c - h, 0);
        const int c1 = std::min(c + h + 1, cols);
        const double* top = sums.ptr<double>(r0);
        const double* bottom = sums.ptr<double>(r1);
        const double total = bottom[c1] - top[c1] - bottom[c0] + top[c0];
        return total * static_cast<double>(1.0f / static_cast<float>(k * k));
    }

    // Smallest excess of the local energy over v across the 3, 5, 7 and 9 windows, floored at 0.
    double excess(int r, int c, double v) const
    {
        double least = std::max(at(r, c, 3) - v, 0.0);
        for (int k = 5; k <= 9; k += 2)
            least = std::min(least, std::max(at(r, c, k) - v, 0.0));
        return least;
    }
};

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
    cv::Mat sums;
    cv::integral(magnitude.mul(magnitude), sums, CV_64F);
    const WindowMeans windows{sums, magnitude.rows, magnitude.cols};
    for (int r = 0; r < magnitude.rows; ++r) {
        double* row = magnitude.ptr<double>(r);
        for (int c = 0; c < magnitude.cols; ++c)
            row[c] = row[c] * v / (windows.excess(r, c, v) + v);
    }
    return magnitude;
}

namespace {

// The spectral stage, writing the real part of its result into output of the given depth.
// Works on few full-size buffers: fresh large allocations cost more than the arithmetic.
void wiener_filter_into(const cv::Mat& z, float sigma, int depth, cv::Mat& output)
{
    if (z.empty()) {
        output = cv::Mat();
        return;
    }
    cv::Mat spectrum;
    {
        cv::Mat real;
        z.convertTo(real, CV_64F);
        cv::dft(real, spectrum, cv::DFT_COMPLEX_OUTPUT);
    }
    const int rows = spectrum.rows;
    const int cols = spectrum.cols;
    const double scale = 1.0 / std::sqrt(static_cast<double>(rows) * cols);
    const double noise = static_cast<double>(sigma) * sigma;

    // Energy M^2 of the normalised magnitude, summed into an integral image.
    cv::Mat sums;
    {
        cv::Mat energy(rows, cols, CV_64F);
        for (int r = 0; r < rows; ++r) {
            const cv::Vec2d* in = spectrum.ptr<cv::Vec2d>(r);
            double* out = energy.ptr<double>(r);
            for (int c = 0; c < cols; ++c) {
                const double m = std::sqrt(in[c][0] * in[c][0] + in[c][1] * in[c][1]) * scale;
                out[c] = m * m;
            }
        }
        cv::integral(energy, sums, CV_64F);
    }
    const WindowMeans windows{sums, rows, cols};
    for (int r = 0; r < rows; ++r) {
        cv::Vec2d* bins = spectrum.ptr<cv::Vec2d>(r);
        for (int c = 0; c < cols; ++c) {
            const double m = std::sqrt(bins[c][0] * bins[c][0] + bins[c][1] * bins[c][1]) * scale;
            // An empty bin stays empty; this also keeps 0/0 out.
            double gain = 0.0;
            if (m != 0.0)
                gain = (m * noise / (windows.excess(r, c, noise) + noise)) / m;
            bins[c][0] *= gain;
            bins[c][1] *= gain;
        }
    }
    cv::idft(spectrum, spectrum, cv::DFT_SCALE | cv::DFT_COMPLEX_OUTPUT);
    output.create(rows, cols, CV_MAKETYPE(depth, 1));
    for (int r = 0; r < rows; ++r) {
        const cv::Vec2d* in = spectrum.ptr<cv::Vec2d>(r);
        if (depth == CV_32F) {
            float* out = output.ptr<float>(r);
            for (int c = 0; c < cols; ++c)
                out[c] = static_cast<float>(in[c][0]);
        } else {
            double* out = output.ptr<double>(r);
            for (int c = 0; c < cols; ++c)
                out[c] = in[c][0];
        }
    }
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
