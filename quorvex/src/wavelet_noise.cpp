#include "wavelet_noise.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include "window_energy.h"

const float WAVELET_DB4[8] = {0.2303778f, 0.7148466f, 0.6308808f, -0.0279838f, -0.1870348f,
    0.0308414f, 0.0328830f, -0.0105974f};

namespace {

constexpr int kTaps = 8;

// a[i] += ca * x[i] and b[i] += cb * x[i], four lanes at a time (each lane rounds exactly as
// the scalar expression).
void accumulate_two(float* a, float* b, const float* x, float ca, float cb, int n)
{
    int i = 0;
#if CV_SIMD128
    const cv::v_float32x4 va = cv::v_setall_f32(ca);
    const cv::v_float32x4 vb = cv::v_setall_f32(cb);
    for (; i + 4 <= n; i += 4) {
        const cv::v_float32x4 vx = cv::v_load(x + i);
        cv::v_store(a + i, cv::v_load(a + i) + va * vx);
        cv::v_store(b + i, cv::v_load(b + i) + vb * vx);
    }
#endif
    for (; i < n; ++i) {
        a[i] += ca * x[i];
        b[i] += cb * x[i];
    }
}

// a[i] += l[i] * la + g[i] * ga and b[i] += l[i] * lb + g[i] * gb.
void accumulate_pair(float* a, float* b, const float* l, const float* g, float la, float ga,
    float lb, float gb, int n)
{
    int i = 0;
#if CV_SIMD128
    const cv::v_float32x4 vla = cv::v_setall_f32(la);
    const cv::v_float32x4 vga = cv::v_setall_f32(ga);
    const cv::v_float32x4 vlb = cv::v_setall_f32(lb);
    const cv::v_float32x4 vgb = cv::v_setall_f32(gb);
    for (; i + 4 <= n; i += 4) {
        const cv::v_float32x4 vl = cv::v_load(l + i);
        const cv::v_float32x4 vg = cv::v_load(g + i);
        cv::v_store(a + i, cv::v_load(a + i) + (vl * vla + vg * vga));
        cv::v_store(b + i, cv::v_load(b + i) + (vl * vlb + vg * vgb));
    }
#endif
    for (; i < n; ++i) {
        a[i] += l[i] * la + g[i] * ga;
        b[i] += l[i] * lb + g[i] * gb;
    }
}

// Scratch rows of one transform call, sized for its longest row.
struct StepScratch {
    explicit StepScratch(int longest, int taps)
        : even(longest / 2 + taps), odd(longest / 2 + taps), first(longest / 2 + taps),
          second(longest / 2 + taps)
    {
    }
    std::vector<float> even;
    std::vector<float> odd;
    std::vector<float> first;
    std::vector<float> second;
};

// One analysis step: x (length n, periodic) to n/2 low then n/2 high coefficients in out.
// buffer holds n + taps - 1 samples: x followed by its first taps - 1 samples again; g is the
// analysis high-pass, g[j] = (-1)^j h[taps - 1 - j]. The samples are split into even and odd
// phases so that every tap runs along contiguous memory; each output still adds its taps in
// order 0 to taps - 1.
void analyse(const float* h, const float* g, int taps, const float* buffer, int n, float* out,
    StepScratch& scratch)
{
    const int half = n / 2;
    const int phase_length = half + taps / 2;
    float* even = scratch.even.data();
    float* odd = scratch.odd.data();
    for (int i = 0; i < phase_length; ++i) {
        even[i] = buffer[2 * i];
        odd[i] = 2 * i + 1 < n + taps - 1 ? buffer[2 * i + 1] : 0.0f;
    }
    float* low = scratch.first.data();
    float* high = scratch.second.data();
    std::fill(low, low + half, 0.0f);
    std::fill(high, high + half, 0.0f);
    for (int j = 0; j < taps; ++j)
        accumulate_two(low, high, ((j & 1) ? odd : even) + j / 2, h[j], g[j], half);
    std::copy(low, low + half, out);
    std::copy(high, high + half, out + half);
}

// One synthesis step: low and high bands of length n, each preceded in its buffer by its last
// taps/2 - 1 samples, to x of length 2n. Runs tap by tap along contiguous memory; each output
// adds its terms in the same order as a sample-by-sample loop would.
void synthesise(const float* h, const float* e, int taps, const float* low, const float* high,
    int n, float* x, StepScratch& scratch)
{
    const int quarter = taps / 2;
    float* even = scratch.first.data();
    float* odd = scratch.second.data();
    std::fill(even, even + n, 0.0f);
    std::fill(odd, odd + n, 0.0f);
    for (int j = 0; j < quarter; ++j)
        accumulate_pair(even, odd, low + j, high + j, h[taps - 2 - 2 * j], e[taps - 2 - 2 * j],
            h[taps - 1 - 2 * j], e[taps - 1 - 2 * j], n);
    for (int i = 0; i < n; ++i) {
        x[2 * i] = even[i];
        x[2 * i + 1] = odd[i];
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
    StepScratch steps(width, taps);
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
            for (int j = 0; j < taps; ++j)
                accumulate_two(low, high, source.ptr<float>((2 * k + j) % ch), h[j], g[j], cw);
        }
        for (int r = 0; r < ch; ++r) {
            const float* row = scratch.ptr<float>(r);
            std::copy(row, row + cw, buffer.begin());
            for (int j = 0; j < taps - 1; ++j)
                buffer[cw + j] = buffer[j % cw];
            analyse(h, g.data(), taps, buffer.data(), cw, coefficients.ptr<float>(r), steps);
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
    StepScratch steps(width, taps);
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
            synthesise(h, e.data(), taps, low.data(), high.data(), n, row, steps);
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
                accumulate_pair(even, odd, output.ptr<float>(s), output.ptr<float>(m + s),
                    h[taps - 2 - 2 * j], e[taps - 2 - 2 * j], h[taps - 1 - 2 * j],
                    e[taps - 1 - 2 * j], cw);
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
    attenuate_by_window_variance(band, sigma2);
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
