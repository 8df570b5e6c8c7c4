#pragma once
// Local Wiener variance shared by the wavelet shrink and the spectral filter: for every element,
// the smallest excess over v of the mean energy in the 3 x 3, 5 x 5, 7 x 7 and 9 x 9 windows
// around it, floored at 0. Windows see zeros beyond the border and always divide by k * k (the
// weight is the float value of 1/k^2).
#include <algorithm>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>

namespace window_energy_detail {

// least[c] = first ? mean : min(least[c], mean) for c in [from, to), where mean is
// (T)(column[c + h + 1] - column[c - h]) * weight; returns the first c not done.
inline int inner_means(const double* column, int h, float weight, bool first, float* least, int from, int to)
{
    int c = from;
#if CV_SIMD128 && CV_SIMD128_64F
    const cv::v_float32x4 w = cv::v_setall_f32(weight);
    for (; c + 4 <= to; c += 4) {
        const cv::v_float64x2 s0 = cv::v_load(column + c + h + 1) - cv::v_load(column + c - h);
        const cv::v_float64x2 s1 = cv::v_load(column + c + h + 3) - cv::v_load(column + c - h + 2);
        const cv::v_float32x4 mean = cv::v_cvt_f32(s0, s1) * w;
        cv::v_store(least + c, first ? mean : cv::v_min(cv::v_load(least + c), mean));
    }
#endif
    return c;
}

inline int inner_means(const double* column, int h, double weight, bool first, double* least, int from, int to)
{
    int c = from;
#if CV_SIMD128 && CV_SIMD128_64F
    const cv::v_float64x2 w = cv::v_setall_f64(weight);
    for (; c + 2 <= to; c += 2) {
        const cv::v_float64x2 mean = (cv::v_load(column + c + h + 1) - cv::v_load(column + c - h)) * w;
        cv::v_store(least + c, first ? mean : cv::v_min(cv::v_load(least + c), mean));
    }
#endif
    return c;
}

} // namespace window_energy_detail

// Computes rows of least excesses from an integral image (double) of the energies, one row and
// column larger than the matrix. Holds its scratch row, so one instance serves a whole matrix.
template <typename T>
class LeastWindowExcess {
public:
    LeastWindowExcess(const cv::Mat& sums, int rows, int cols)
        : sums_(sums), rows_(rows), cols_(cols), columns_(cols + 1)
    {
    }

    // Writes the cols values of row r into least.
    void row(int r, T v, T* least)
    {
        // Flooring at 0 commutes with taking the smallest, so the smallest mean is found first.
        for (int k = 3; k <= 9; k += 2) {
            const int h = k / 2;
            const double* top = sums_.ptr<double>(std::max(r - h, 0));
            const double* bottom = sums_.ptr<double>(std::min(r + h + 1, rows_));
            double* column = columns_.data();
            for (int c = 0; c <= cols_; ++c)
                column[c] = bottom[c] - top[c];
            const T weight = static_cast<T>(1.0f / static_cast<float>(k * k));
            auto mean = [&](int c0, int c1) { return static_cast<T>(column[c1] - column[c0]) * weight; };
            auto keep = [&](int c, T value) { least[c] = k == 3 ? value : std::min(least[c], value); };
            // Columns whose window leaves the matrix take the clamped path; the rest run straight.
            const int inner_from = std::min(h, cols_);
            const int inner_to = std::max(cols_ - h, inner_from);
            for (int c = 0; c < inner_from; ++c)
                keep(c, mean(0, std::min(c + h + 1, cols_)));
            int c = window_energy_detail::inner_means(column, h, weight, k == 3, least, inner_from, inner_to);
            for (; c < inner_to; ++c)
                keep(c, mean(c - h, c + h + 1));
            for (c = inner_to; c < cols_; ++c)
                keep(c, mean(std::max(c - h, 0), cols_));
        }
        for (int c = 0; c < cols_; ++c)
            least[c] = std::max(least[c] - v, static_cast<T>(0));
    }

private:
    const cv::Mat& sums_;
    int rows_;
    int cols_;
    std::vector<double> columns_;
};

// Wiener attenuation in place: every element of the one-channel matrix m (of type T) is scaled
// by v / (V + v), V being its least window excess.
template <typename T>
void attenuate_by_window_variance(cv::Mat& m, T v)
{
    cv::Mat sums;
    cv::integral(m.mul(m), sums, CV_64F);
    std::vector<T> variance(m.cols);
    LeastWindowExcess<T> windows(sums, m.rows, m.cols);
    for (int r = 0; r < m.rows; ++r) {
        windows.row(r, v, variance.data());
        T* row = m.ptr<T>(r);
        for (int c = 0; c < m.cols; ++c)
            row[c] = row[c] * v / (variance[c] + v);
    }
}
