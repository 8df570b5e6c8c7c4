#include "wavelet_noise.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "window_energy.h"

const float WAVELET_DB4[8] = {0.2303778f, 0.7148466f, 0.6308808f, -0.0279838f, -0.1870348f,
    0.0308414f, 0.0328830f, -0.0105974f};

namespace {

constexpr int kTaps = 8;

// One analysis step: x (length n, periodic) to n/2 low then n/2 high coefficients in out.
// buffer holds n + taps - 1 samples: x followed by its first taps - 1 samples again; g is the
// analysis high-pass, g[j] = (-1)^j h[taps - 1 - j].
void analyse(const float* h, const float* g, int taps, const float* buffer, int n, float* out)
{
    const int half = n / 2;
    for (int k = 0; k < half; ++k) {
        const float* x = buffer + 2 * k;
        float low = 0.0f;
        float high = 0.0f;
        for (int j = 0; j < taps; ++j) {
            low += h[j] * x[j];
            high += g[j] * x[j];
        }
        out[k] = low;
        out[half + k] = high;
    }
}

// One synthesis step: low and high bands of length n, each preceded in its buffer by its last
// taps/2 - 1 samples, to x of length 2n.
void synthesise(const float* h, const float* e, int taps, const float* low, const float* high,
    int n, float* x)
{
    const int quarter = taps / 2;
    for (int i = 0; i < n; ++i) {
        float even = 0.0f;
        float odd = 0.0f;
        for (int j = 0; j < quarter; ++j) {
            const float l = low[i + j];
            const float g = high[i + j];
            even += l * h[taps - 2 - 2 * j] + g * e[taps - 2 - 2 * j];
            odd += l * h[taps - 1 - 2 * j] + g * e[taps - 1 - 2 * j];
        }
        x[2 * i] = even;
        x[2 * i + 1] = odd;
    }
}

} // namespace

cv::Mat pad_symmetric(const cv::Mat& image, int levels, int& top, int& left)
{
    const int rows = image.rows;
    const int cols = image.cols;
    const float m = static_cast<float>(1 << levels);
    const int padded_rows = static_cast<int>(std::ceil((rows + 2) / m) * m);
    const int padded_cols = static_cast<int>(std::ceil((cols + 2) / m) * m);
    top = (padded_rows - rows + 1) / 2;
    left = (padded_cols - cols + 1) / 2;

    std::vector<int> col_source(padded_cols);
    for (int q = 0; q < padded_cols; ++q) {
        int c = q - left;
        if (c < 0)
            c = -1 - c;
        else if (c >= cols)
            c = 2 * cols - 1 - c;
        col_source[q] = c;
    }
    cv::Mat padded(padded_rows, padded_cols, CV_32F);
    for (int r = 0; r < padded_rows; ++r) {
        int s = r - top;
        if (s < 0)
            s = -1 - s;
        else if (s >= rows)
            s = 2 * rows - 1 - s;
        const float* src = image.ptr<float>(s);
        float* dst = padded.ptr<float>(r);
        for (int q = 0; q < padded_cols; ++q)
            dst[q] = src[col_source[q]];
    }
    return padded;
}

void dwt2_periodic(const cv::Mat& padded, int width, int height, const float* h, int taps,
    int levels, cv::Mat& coefficients)
{
    coefficients.create(height, width, CV_32F);
    std::vector<float> g(taps);
    for (int j = 0; j < taps; ++j)
        g[j] = (j & 1) ? -h[taps - 1 - j] : h[taps - 1 - j];
    // The vertical pass runs along whole rows (contiguous memory) into a scratch image.
    cv::Mat scratch(height, width, CV_32F);
    std::vector<float> buffer(width + taps - 1);
    for (int level = 0; level < levels; ++level) {
        const int cw = width >> level;
        const int ch = height >> level;
        const int half = ch / 2;
        const cv::Mat& source = level == 0 ? padded : coefficients;
        for (int k = 0; k < half; ++k) {
            float* low = scratch.ptr<float>(k);
            float* high = scratch.ptr<float>(half + k);
            std::fill(low, low + cw, 0.0f);
            std::fill(high, high + cw, 0.0f);
            for (int j = 0; j < taps; ++j) {
                const float* x = source.ptr<float>((2 * k + j) % ch);
                const float hj = h[j];
                const float gj = g[j];
                for (int q = 0; q < cw; ++q) {
                    low[q] += hj * x[q];
                    high[q] += gj * x[q];
                }
            }
        }
        for (int r = 0; r < ch; ++r) {
            const float* row = scratch.ptr<float>(r);
            std::copy(row, row + cw, buffer.begin());
            for (int j = 0; j < taps - 1; ++j)
                buffer[cw + j] = buffer[j % cw];
            analyse(h, g.data(), taps, buffer.data(), cw, coefficients.ptr<float>(r));
        }
    }
}

void idwt2_periodic(cv::Mat& output, int width, int height, const float* h, int taps, int levels,
    const cv::Mat& coefficients)
{
    coefficients.copyTo(output);
    std::vector<float> e(taps);
    for (int i = 0; i < taps; ++i)
        e[i] = (i & 1) ? -h[taps - 1 - i] : h[taps - 1 - i];

    const int lead = taps / 2 - 1;
    std::vector<float> low(width / 2 + lead);
    std::vector<float> high(width / 2 + lead);
    cv::Mat scratch(height, width, CV_32F);
    for (int level = levels - 1; level >= 0; --level) {
        const int cw = width >> level;
        const int ch = height >> level;
        // Horizontal: each row's halves, preceded by their last `lead` samples (periodic).
        const int n = cw / 2;
        for (int r = 0; r < ch; ++r) {
            float* row = output.ptr<float>(r);
            std::copy(row, row + n, low.begin() + lead);
            std::copy(row + n, row + cw, high.begin() + lead);
            for (int j = 0; j < lead; ++j) {
                const int s = ((j - lead) % n + n) % n;
                low[j] = low[lead + s];
                high[j] = high[lead + s];
            }
            synthesise(h, e.data(), taps, low.data(), high.data(), n, row);
        }
        // Vertical: along whole rows into the scratch image, then back.
        const int m = ch / 2;
        for (int i = 0; i < m; ++i) {
            float* even = scratch.ptr<float>(2 * i);
            float* odd = scratch.ptr<float>(2 * i + 1);
            std::fill(even, even + cw, 0.0f);
            std::fill(odd, odd + cw, 0.0f);
            for (int j = 0; j <= lead; ++j) {
                const int s = ((i + j - lead) % m + m) % m;
                const float* l = output.ptr<float>(s);
                const float* g = output.ptr<float>(m + s);
                const float he = h[taps - 2 - 2 * j];
                const float ee = e[taps - 2 - 2 * j];
                const float ho = h[taps - 1 - 2 * j];
                const float eo = e[taps - 1 - 2 * j];
                for (int q = 0; q < cw; ++q) {
                    even[q] += l[q] * he + g[q] * ee;
                    odd[q] += l[q] * ho + g[q] * eo;
                }
            }
        }
        for (int r = 0; r < ch; ++r) {
            const float* row = scratch.ptr<float>(r);
            std::copy(row, row + cw, output.ptr<float>(r));
        }
    }
}

void shrink_subband(cv::Mat& coefficients, float sigma2, int x_from, int x_to, int y_from,
    int y_to)
{
    cv::Mat band = coefficients(cv::Rect(x_from, y_from, x_to - x_from + 1, y_to - y_from + 1));
    cv::Mat sums;
    cv::integral(band.mul(band), sums, CV_64F);
    std::vector<float> variance(band.cols);
    LeastWindowExcess<float> windows(sums, band.rows, band.cols);
    for (int r = 0; r < band.rows; ++r) {
        windows.row(r, sigma2, variance.data());
        float* row = band.ptr<float>(r);
        for (int c = 0; c < band.cols; ++c)
            row[c] = row[c] * sigma2 / (variance[c] + sigma2);
    }
}

void wavelet_noise_levels(cv::Mat& image, const float* h, float sigma, int levels)
{
    int top = 0;
    int left = 0;
    // Both transforms run in place on the padded image.
    cv::Mat coefficients = pad_symmetric(image, levels, top, left);
    const int width = coefficients.cols;
    const int height = coefficients.rows;
    const float sigma2 = sigma * sigma;

    dwt2_periodic(coefficients, width, height, h, kTaps, levels, coefficients);
    int cw = width;
    int ch = height;
    for (int level = 0; level < levels; ++level) {
        shrink_subband(coefficients, sigma2, cw / 2, cw - 1, 0, ch / 2 - 1);
        shrink_subband(coefficients, sigma2, 0, cw / 2 - 1, ch / 2, ch - 1);
        shrink_subband(coefficients, sigma2, cw / 2, cw - 1, ch / 2, ch - 1);
        cw /= 2;
        ch /= 2;
    }
    coefficients(cv::Rect(0, 0, cw, ch)).setTo(0.0f);

    idwt2_periodic(coefficients, width, height, h, kTaps, levels, coefficients);
    coefficients(cv::Rect(left, top, image.cols, image.rows)).copyTo(image);
}

bool extract_wavelet_noise(const cv::Mat& input, cv::Mat& output)
{
    // The mirror margin is at most 2^levels / 2 + 1 samples, so tiny images cannot be padded.
    constexpr int kLevels = 4;
    if (input.empty() || input.channels() != 1 || input.rows < 9 || input.cols < 9)
        return false;
    input.convertTo(output, CV_32F, 1.0, 0.0);
    wavelet_noise_levels(output, WAVELET_DB4, 2.0f, kLevels);
    return true;
}
