#include "decorrelation.h"

#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace {

// Mean over the k x k window with zeros beyond the border; the weight is the float 1/k^2.
cv::Mat box_mean(const cv::Mat& q, int k)
{
    cv::Mat sum;
    cv::boxFilter(q, sum, -1, cv::Size(k, k), cv::Point(-1, -1), false, cv::BORDER_CONSTANT);
    return sum * static_cast<double>(1.0f / static_cast<float>(k * k));
}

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
    const cv::Mat energy = magnitude.mul(magnitude);
    cv::Mat variance = cv::max(box_mean(energy, 3) - v, 0.0);
    for (int k = 5; k <= 9; k += 2)
        variance = cv::min(variance, cv::max(box_mean(energy, k) - v, 0.0));
    cv::Mat denominator = variance + v;
    cv::Mat result;
    cv::divide(magnitude * v, denominator, result);
    return result;
}

cv::Mat spectral_wiener_filter(const cv::Mat& z, float sigma)
{
    cv::Mat real;
    z.convertTo(real, CV_64F);
    cv::Mat spectrum;
    cv::dft(real, spectrum, cv::DFT_COMPLEX_OUTPUT);
    cv::Mat parts[2];
    cv::split(spectrum, parts);
    cv::Mat magnitude;
    cv::magnitude(parts[0], parts[1], magnitude);
    magnitude /= std::sqrt(static_cast<double>(z.rows) * z.cols);

    const double noise = static_cast<double>(sigma) * sigma;
    cv::Mat attenuated = attenuate_by_local_variance(magnitude, noise);
    // Where the spectrum is empty there is nothing to scale; also keeps 0/0 out.
    const cv::Mat empty = magnitude == 0.0;
    magnitude.setTo(1.0, empty);
    attenuated.setTo(0.0, empty);
    cv::Mat gain;
    cv::divide(attenuated, magnitude, gain);
    parts[0] = parts[0].mul(gain);
    parts[1] = parts[1].mul(gain);
    cv::merge(parts, 2, spectrum);

    cv::Mat inverse;
    cv::idft(spectrum, inverse, cv::DFT_SCALE | cv::DFT_COMPLEX_OUTPUT);
    cv::Mat output;
    cv::extractChannel(inverse, output, 0);
    return output;
}

cv::Mat decorrelate_fingerprint(const cv::Mat& x)
{
    const cv::Mat z = remove_lattice_means(x);
    cv::Scalar mean;
    cv::Scalar deviation;
    cv::meanStdDev(z, mean, deviation);
    const cv::Mat y = spectral_wiener_filter(z, static_cast<float>(deviation[0]));
    cv::Mat result;
    y.convertTo(result, CV_32F);
    return result;
}
