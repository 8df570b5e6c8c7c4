#pragma once
// Local Wiener variance shared by the wavelet shrink and the spectral filter: for every element,
// the smallest excess over v of the mean energy in the 3 x 3, 5 x 5, 7 x 7 and 9 x 9 windows
// around it, floored at 0. Windows see zeros beyond the border and always divide by k * k (the
// weight is the float value of 1/k^2).
#include <algorithm>
#include <vector>

#include <opencv2/core.hpp>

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
            // Columns whose window leaves the matrix take the clamped path; the rest run straight.
            const int inner_from = std::min(h, cols_);
            const int inner_to = std::max(cols_ - h, inner_from);
            if (k == 3) {
                for (int c = 0; c < inner_from; ++c)
                    least[c] = mean(0, std::min(c + h + 1, cols_));
                for (int c = inner_from; c < inner_to; ++c)
                    least[c] = mean(c - h, c + h + 1);
                for (int c = inner_to; c < cols_; ++c)
                    least[c] = mean(std::max(c - h, 0), cols_);
            } else {
                for (int c = 0; c < inner_from; ++c)
                    least[c] = std::min(least[c], mean(0, std::min(c + h + 1, cols_)));
                for (int c = inner_from; c < inner_to; ++c)
                    least[c] = std::min(least[c], mean(c - h, c + h + 1));
                for (int c = inner_to; c < cols_; ++c)
                    least[c] = std::min(least[c], mean(std::max(c - h, 0), cols_));
            }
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
