/*
 * Checks the noise extraction from its parts upwards: the mirror padding, the forward and inverse
 * transform as a pair, then the whole residual on flat, reference, synthetic and refused pictures.
 * Random pictures come from fixed seeds, so each run sees the same samples. Most comparisons look
 * at the largest single difference, so one wrong sample is enough to fail a test.
 */
#include "../src/wavelet_noise.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "golden_array.h"

namespace {

// Both sides become doubles first, since cv::norm needs equal types and callers may mix them. The
// sizes must already match.
double max_abs_difference(const cv::Mat& a, const cv::Mat& b)
{
    cv::Mat a64;
    cv::Mat b64;
    a.convertTo(a64, CV_64F);
    b.convertTo(b64, CV_64F);
    return cv::norm(a64, b64, cv::NORM_INF);
}

// Samples are drawn from low up to, but not including, high.
cv::Mat random_image(int rows, int cols, int type, double low, double high, uint64 seed)
{
    cv::Mat image(rows, cols, type);
    cv::RNG rng(seed);
    rng.fill(image, cv::RNG::UNIFORM, low, high);
    return image;
}

struct TransformSize {
    int rows;
    int cols;
    int levels;
};

// The case's name in test listings, instead of its bytes.
void PrintTo(const TransformSize& c, std::ostream* out)
{
    *out << c.rows << "x" << c.cols << "_" << c.levels << "_levels";
}

class WaveletRoundTrip : public ::testing::TestWithParam<TransformSize> {};

TEST_P(WaveletRoundTrip, InverseRestoresPaddedImageWithoutShrinking)
{
    const TransformSize size = GetParam();
    const cv::Mat image = random_image(size.rows, size.cols, CV_32F, 0.0, 255.0, 42);
    int top = 0;
    int left = 0;
    const cv::Mat padded = pad_symmetric(image, size.levels, top, left);
    cv::Mat coefficients;
    // The transforms take width before height, the reverse of random_image. The inverse below must
    // get the same size, wavelet and level count.
    dwt2_periodic(padded, padded.cols, padded.rows, WAVELET_DB4, 8, size.levels, coefficients);
    // The transform must have done something, or the round trip proves nothing.
    ASSERT_GT(max_abs_difference(coefficients, padded), 1.0);
    cv::Mat restored;
    idwt2_periodic(restored, padded.cols, padded.rows, WAVELET_DB4, 8, size.levels, coefficients);
    // The result is compared with the padded picture, not the original, so the margins must be
    // restored too.
    EXPECT_LT(max_abs_difference(restored, padded), 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Sizes, WaveletRoundTrip,
    ::testing::Values(TransformSize{448, 448, 4}, TransformSize{40, 56, 4},
        TransformSize{33, 97, 4}, TransformSize{20, 20, 2}));

TEST(WaveletNoise, PadsByMirrorRepeatingTheEdgeSample)
{
    int top = 0;
    int left = 0;
    const cv::Mat crop = random_image(448, 448, CV_32F, 0.0, 255.0, 1);
    const cv::Mat padded = pad_symmetric(crop, 4, top, left);
    // A side that is already a multiple of 16 still grows: 448 becomes 464, with 8 samples on each
    // side.
    EXPECT_EQ(padded.size(), cv::Size(464, 464));
    EXPECT_EQ(top, 8);
    EXPECT_EQ(left, 8);

    // 10 x 13 pads to 16 x 16: margins 3 above, 3 below, 2 left, 1 right.
    cv::Mat small(10, 13, CV_32F);
    for (int r = 0; r < small.rows; ++r)
        for (int c = 0; c < small.cols; ++c)
            small.at<float>(r, c) = static_cast<float>(100 * r + c);
    const cv::Mat p = pad_symmetric(small, 4, top, left);
    ASSERT_EQ(p.size(), cv::Size(16, 16));
    EXPECT_EQ(top, 3);
    EXPECT_EQ(left, 2);
    // Three rows above the edge mirrors to row 2 and two columns left of it to column 1, because
    // the edge sample itself is repeated.
    EXPECT_EQ(p.at<float>(0, 0), small.at<float>(2, 1));
    EXPECT_EQ(p.at<float>(2, 1), small.at<float>(0, 0));
    EXPECT_EQ(p.at<float>(3, 2), small.at<float>(0, 0));
    // Less the margins this is row 12, column 13. Rows 10, 11 and 12 mirror to 9, 8 and 7, and
    // column 13 to 12.
    EXPECT_EQ(p.at<float>(15, 15), small.at<float>(7, 12));
    EXPECT_EQ(p.at<float>(13, 14), small.at<float>(9, 12));
}

TEST(WaveletNoise, ConstantPictureGivesZeroResidual)
{
    // Both ends of the 8-bit range and a value between them; the tolerance below leaves room for
    // rounding.
    for (int value : {0, 37, 255}) {
        const cv::Mat flat(448, 448, CV_8UC1, cv::Scalar(value));
        cv::Mat residual;
        ASSERT_TRUE(extract_wavelet_noise(flat, residual));
        EXPECT_EQ(residual.size(), flat.size());
        EXPECT_EQ(residual.type(), CV_32FC1);
        EXPECT_LT(cv::norm(residual, cv::NORM_INF), 1e-3) << "value " << value;
    }
}

TEST(WaveletNoise, MatchesIndependentReference)
{
    const cv::Mat input = read_golden_array("residual_input.txt");
    const cv::Mat golden = read_golden_array("residual_golden.txt");
    ASSERT_FALSE(input.empty());
    ASSERT_EQ(golden.size(), input.size());
    cv::Mat pixels;
    input.convertTo(pixels, CV_8U);
    cv::Mat residual;
    ASSERT_TRUE(extract_wavelet_noise(pixels, residual));
    // A reference close to zero would let an empty residual pass, so it must hold a sample well
    // above the tolerance.
    EXPECT_GT(cv::norm(golden, cv::NORM_INF), 1.0);
    EXPECT_LT(max_abs_difference(residual, golden), 1e-4);
}

TEST(WaveletNoise, ResidualIsMostlyTheAddedNoise)
{
    // Smooth scene plus strong fine noise: the residual must follow the noise, not the scene.
    cv::Mat scene(448, 448, CV_32F);
    for (int r = 0; r < scene.rows; ++r)
        for (int c = 0; c < scene.cols; ++c)
            scene.at<float>(r, c) = 128.0f + 60.0f * std::sin(r / 40.0f) * std::cos(c / 55.0f);
    const cv::Mat noise = random_image(448, 448, CV_32F, -12.0, 12.0, 9);
    cv::Mat residual;
    ASSERT_TRUE(extract_wavelet_noise(scene + noise, residual));
    cv::Mat score;
    // With both pictures the same size the score is a single value, their correlation from -1 to 1
    // with the means removed.
    cv::matchTemplate(residual, noise, score, cv::TM_CCOEFF_NORMED);
    EXPECT_GT(score.at<float>(0, 0), 0.8f);
    cv::matchTemplate(residual, scene, score, cv::TM_CCOEFF_NORMED);
    // An inverted trace of the scene would count as a leak too, hence the absolute value.
    EXPECT_LT(std::abs(score.at<float>(0, 0)), 0.1f);
}

TEST(WaveletNoise, RefusesMultiChannelEmptyAndTinyInputLeavingOutputAlone)
{
    // Below 9 samples a side the mirror margin would reach past the image.
    const cv::Mat sentinel(3, 3, CV_32F, cv::Scalar(7.0f));
    const cv::Mat inputs[] = {cv::Mat(448, 448, CV_8UC3, cv::Scalar(1, 2, 3)), cv::Mat(),
        cv::Mat(8, 448, CV_8UC1, cv::Scalar(5)), cv::Mat(448, 8, CV_8UC1, cv::Scalar(5))};
    for (const cv::Mat& input : inputs) {
        // A clone has its own pixels; a plain copy would share the sentinel's, and a write to them
        // would go unnoticed.
        cv::Mat output = sentinel.clone();
        EXPECT_FALSE(extract_wavelet_noise(input, output));
        EXPECT_EQ(cv::norm(output, sentinel, cv::NORM_INF), 0.0);
    }
}

} // namespace
