/*
 * Feeds synthetic float images to decorrelate_fingerprint, and to remove_lattice_means and
 * attenuate_by_local_variance on their own. Regular patterns have to vanish or shrink while random
 * noise survives, and one result is compared with stored reference values. The random inputs use
 * fixed seeds, so the thresholds meet the same data on each run.
 */
#include "../src/decorrelation.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "golden_array.h"

namespace {

// Builds a float image from a function of row and column, in that order.
cv::Mat pattern(int rows, int cols, const std::function<float(int, int)>& value)
{
    cv::Mat m(rows, cols, CV_32F);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            m.at<float>(r, c) = value(r, c);
    return m;
}

// The name also becomes the test name suffix, so it is limited to letters, digits and underscores.
struct RegularCase {
    std::string name;
    std::function<float(int, int)> value;
};

// The case's name in test listings, instead of its bytes.
void PrintTo(const RegularCase& c, std::ostream* out)
{
    *out << c.name;
}

class DecorrelationRemoves : public ::testing::TestWithParam<RegularCase> {};

// The tolerance follows the input: for row_offsets the largest value is 0.01 * 447 * 447 - 2,
// about 1996, which allows an error of about 0.002, while the constant 3.5 allows only 4.5e-6.
TEST_P(DecorrelationRemoves, RegularStructureEntirely)
{
    const cv::Mat input = pattern(448, 448, GetParam().value);
    const cv::Mat output = decorrelate_fingerprint(input);
    ASSERT_EQ(output.size(), input.size());
    ASSERT_EQ(output.type(), CV_32FC1);
    // Float rounding of the mean removal grows with the size of the offsets.
    EXPECT_LT(cv::norm(output, cv::NORM_INF), 1e-6 * (1.0 + cv::norm(input, cv::NORM_INF)));
}

// Within each of the four phases (row parity, column parity) these patterns are a row term plus a
// column term, so taking out row and column means leaves nothing. The checkerboard, for one, is
// constant inside a phase.
INSTANTIATE_TEST_SUITE_P(Patterns, DecorrelationRemoves,
    ::testing::Values(RegularCase{"constant", [](int, int) { return 3.5f; }},
        RegularCase{"row_offsets", [](int r, int) { return 0.01f * r * r - 2.0f; }},
        RegularCase{"column_offsets", [](int, int c) { return std::sin(0.3f * c) * 5.0f; }},
        RegularCase{"checkerboard", [](int r, int c) { return (r + c) % 2 ? 1.0f : -1.0f; }},
        RegularCase{"per_phase_rows_and_columns",
            [](int r, int c) { return static_cast<float>((r % 2) * 7 + (c % 2) * 3 + r % 5 + c % 9); }}),
    [](const ::testing::TestParamInfo<RegularCase>& info) { return info.param.name; });

TEST(Decorrelation, EverySubLatticeRowAndColumnAveragesZero)
{
    // With 37 rows the even phase has 19 rows and the odd one 18, so a mean that assumes equal
    // halves would be caught.
    cv::Mat input(37, 50, CV_32F);
    // The standard deviation of 2 is what the final root-mean-square check (above 1.5) measures
    // against.
    cv::RNG(5).fill(input, cv::RNG::NORMAL, 3.0, 2.0);
    input += pattern(37, 50, [](int r, int c) { return 0.5f * r - 0.25f * c; });
    const cv::Mat z = remove_lattice_means(input);
    ASSERT_EQ(z.type(), CV_32FC1);
    // p and q choose the starting row and column; steps of 2 then stay on one sub-lattice.
    for (int p = 0; p < 2; ++p)
        for (int q = 0; q < 2; ++q) {
            double total = 0.0;
            for (int r = p; r < z.rows; r += 2) {
                double row_sum = 0.0;
                for (int c = q; c < z.cols; c += 2)
                    row_sum += z.at<float>(r, c);
                EXPECT_NEAR(row_sum, 0.0, 1e-4) << "phase " << p << q << " row " << r;
                total += std::abs(row_sum);
            }
            for (int c = q; c < z.cols; c += 2) {
                double col_sum = 0.0;
                for (int r = p; r < z.rows; r += 2)
                    col_sum += z.at<float>(r, c);
                EXPECT_NEAR(col_sum, 0.0, 1e-4) << "phase " << p << q << " column " << c;
            }
        }
    // The random part survives: the result is not simply zero.
    EXPECT_GT(cv::norm(z, cv::NORM_L2) / std::sqrt(z.total()), 1.5);
}

TEST(Decorrelation, MatchesIndependentReference)
{
    const cv::Mat input = read_golden_array("decorrelation_input.txt");
    const cv::Mat golden = read_golden_array("decorrelation_golden.txt");
    ASSERT_FALSE(input.empty());
    ASSERT_EQ(golden.size(), input.size());
    cv::Mat x;
    input.convertTo(x, CV_32F);
    const cv::Mat y = decorrelate_fingerprint(x);
    ASSERT_EQ(y.type(), CV_32FC1);
    // cv::norm needs two matrices of the same type, so the float result is widened to match the
    // reference.
    cv::Mat y64;
    y.convertTo(y64, CV_64F);
    // Ensures the reference holds sizeable values; against a nearly zero one, the 1e-4 bound would
    // prove little.
    EXPECT_GT(cv::norm(golden, cv::NORM_INF), 0.5);
    EXPECT_LT(cv::norm(y64, golden, cv::NORM_INF), 1e-4);
}

TEST(Decorrelation, AttenuatesAPeriodicPatternSharedByAllCameras)
{
    // A strong periodic pattern (as from JPEG blocks or demosaicing) on top of random noise:
    // decorrelation must weaken it far more than the noise.
    cv::Mat noise(448, 448, CV_32F);
    cv::RNG(3).fill(noise, cv::RNG::NORMAL, 0.0, 1.0);
    // The wave repeats every 7 rows and every 7 columns, and 448 = 64 * 7 fits whole periods both
    // ways. It is not a row term plus a column term, so removing means alone does not cancel it.
    // Its power is 4.5 against 1 for the noise.
    const cv::Mat periodic =
        pattern(448, 448, [](int r, int c) { return 3.0f * std::cos(2.0f * CV_PI * (r + 2 * c) / 7.0f); });
    const cv::Mat output = decorrelate_fingerprint(noise + periodic);
    cv::Mat score;
    // Image and template have the same size, so the score is a single value, the correlation
    // coefficient of the two.
    cv::matchTemplate(output, periodic, score, cv::TM_CCOEFF_NORMED);
    const float with_pattern = score.at<float>(0, 0);
    cv::matchTemplate(output, noise, score, cv::TM_CCOEFF_NORMED);
    const float with_noise = score.at<float>(0, 0);
    EXPECT_GT(with_noise, 0.9f);
    EXPECT_LT(std::abs(with_pattern), 0.2f);
}

TEST(Decorrelation, AttenuationKeepsWeakMagnitudesAndScalesStrongOnes)
{
    cv::Mat m(32, 32, CV_64F, cv::Scalar(0.5));
    // All four windows around the peak lie inside the matrix: the 9 x 9 one covers rows and
    // columns 12 to 20. The element at (2, 2) is checked with windows that reach at most index 6,
    // well away from it.
    m.at<double>(16, 16) = 100.0;
    const cv::Mat a = attenuate_by_local_variance(m, 1.0);
    // Far from the peak the local energy stays below v: nothing is taken.
    EXPECT_NEAR(a.at<double>(2, 2), 0.5, 1e-12);
    // The peak's smallest window energy is 10000 / 81 - 1 above the noise: scaled by 1 / 123.46.
    const double v_peak = (0.25 * 80 + 10000.0) * static_cast<double>(1.0f / 81.0f) - 1.0;
    // The 9 x 9 window gives the smallest mean, 10020 / 81 or about 123.7, against about 1111 for
    // 3 x 3, so the result is near 0.808. The weight is computed in float as the code under test
    // does; a double 1/81 could differ by more than the tolerance.
    EXPECT_NEAR(a.at<double>(16, 16), 100.0 / (v_peak + 1.0), 1e-9);
}

} // namespace
