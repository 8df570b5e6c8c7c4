#include "../src/flat_area.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace {

cv::Mat noise_crop(int rows, int cols, uint64 seed, int channels = 3)
{
    // Values 10..245 with no two neighbours guaranteed equal: no tile is flat, few edges at
    // Canny 200 would be wrong to assume, so only the mask tests use this.
    cv::Mat crop(rows, cols, CV_8UC(channels));
    cv::RNG(seed).fill(crop, cv::RNG::UNIFORM, 10, 246);
    return crop;
}

TEST(FlatArea, UniformCropIsAllFlat)
{
    cv::Mat mask;
    flat_area_mask(cv::Mat(448, 448, CV_8UC3, cv::Scalar(90, 120, 60)), 64, mask);
    ASSERT_EQ(mask.size(), cv::Size(448, 448));
    ASSERT_EQ(mask.type(), CV_8UC1);
    EXPECT_EQ(cv::countNonZero(mask == 255), 448 * 448);
    EXPECT_FLOAT_EQ(flat_area_ratio(mask), 1.0f);
}

TEST(FlatArea, RandomCropHasNoFlatTile)
{
    cv::Mat mask;
    flat_area_mask(noise_crop(448, 448, 1), 64, mask);
    EXPECT_EQ(flat_area_ratio(mask), 0.0f);
}

TEST(FlatArea, MarksOnlyTheFlatCornerBlock)
{
    cv::Mat crop = noise_crop(448, 448, 2);
    crop(cv::Rect(0, 0, 64, 64)).setTo(cv::Scalar(50, 50, 50));
    cv::Mat mask;
    flat_area_mask(crop, 64, mask);
    EXPECT_EQ(cv::countNonZero(mask(cv::Rect(0, 0, 64, 64)) == 255), 64 * 64);
    EXPECT_EQ(cv::countNonZero(mask), 64 * 64);
    EXPECT_FLOAT_EQ(flat_area_ratio(mask), 4096.0f / (448 * 448));
}

TEST(FlatArea, BorderTilesStretchToTheEdge)
{
    // 100 x 100, flat in its right 36 columns: only the 32-wide tiles of the second pass fit,
    // and the last one before the border stretches to 36 columns and covers the strip.
    cv::Mat crop = noise_crop(100, 100, 3, 1);
    crop(cv::Rect(64, 0, 36, 100)).setTo(200);
    cv::Mat mask;
    flat_area_mask(crop, 64, mask);
    EXPECT_EQ(cv::countNonZero(mask(cv::Rect(64, 0, 36, 100))), 36 * 100);
    EXPECT_EQ(cv::countNonZero(mask), 36 * 100);

    // One column narrower and no tile lies wholly in the flat part.
    crop(cv::Rect(64, 0, 1, 100)).setTo(17);
    crop.at<uchar>(0, 64) = 18;
    flat_area_mask(crop, 64, mask);
    EXPECT_EQ(cv::countNonZero(mask(cv::Rect(0, 0, 96, 100))), 0);
}

struct QualityCase {
    std::string name;
    std::function<cv::Mat()> crop;
    quorvex_error_code expected;
};

// The case's name in test listings, instead of its bytes.
void PrintTo(const QualityCase& c, std::ostream* out)
{
    *out << c.name;
}

cv::Mat grey_crop(int value)
{
    return cv::Mat(448, 448, CV_8UC3, cv::Scalar(value, value, value));
}

// Mid-grey with the first `count` samples (row by row) set to value: one short boundary, few
// edges.
cv::Mat partly(int value, int count)
{
    cv::Mat crop = grey_crop(128);
    for (int i = 0; i < count; ++i)
        crop.at<cv::Vec3b>(i / 448, i % 448) = cv::Vec3b(value, value, value);
    return crop;
}

cv::Mat fine_checkerboard()
{
    cv::Mat crop(448, 448, CV_8UC3);
    for (int r = 0; r < 448; ++r)
        for (int c = 0; c < 448; ++c) {
            const uchar v = (r / 4 + c / 4) % 2 ? 255 : 0;
            crop.at<cv::Vec3b>(r, c) = cv::Vec3b(v, v, v);
        }
    return crop;
}

cv::Mat smooth_scene()
{
    cv::Mat crop(448, 448, CV_8UC3);
    for (int r = 0; r < 448; ++r)
        for (int c = 0; c < 448; ++c) {
            const uchar v = cv::saturate_cast<uchar>(128 + 90 * std::sin(r / 50.0) * std::cos(c / 70.0));
            crop.at<cv::Vec3b>(r, c) = cv::Vec3b(v / 2, v, 255 - v / 2);
        }
    return crop;
}

class PhotoQuality : public ::testing::TestWithParam<QualityCase> {};

TEST_P(PhotoQuality, Verdict)
{
    EXPECT_EQ(check_photo_quality(GetParam().crop()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Crops, PhotoQuality,
    ::testing::Values(QualityCase{"mid_grey", [] { return grey_crop(128); }, QUORVEX_OK},
        QualityCase{"smooth_scene", smooth_scene, QUORVEX_OK},
        QualityCase{"black", [] { return grey_crop(0); }, QUORVEX_CONSTANT_AREAS_ERROR},
        QualityCase{"white", [] { return grey_crop(255); }, QUORVEX_CONSTANT_AREAS_ERROR},
        QualityCase{"dark_quarter", [] { return partly(0, 50176); }, QUORVEX_OK},
        QualityCase{"dark_over_a_quarter", [] { return partly(0, 50177); },
            QUORVEX_CONSTANT_AREAS_ERROR},
        QualityCase{"bright_quarter", [] { return partly(255, 50176); }, QUORVEX_OK},
        QualityCase{"bright_over_a_quarter", [] { return partly(255, 50177); },
            QUORVEX_CONSTANT_AREAS_ERROR},
        // Half black, half white, but the edges are looked at first.
        QualityCase{"fine_texture", fine_checkerboard, QUORVEX_NOISY_IMAGE_ERROR}),
    [](const ::testing::TestParamInfo<QualityCase>& info) { return info.param.name; });

TEST(PhotoQuality, EdgeLimitIsOnePointFivePercent)
{
    // Isolated bright dots on black-free grey: each dot gives a handful of Canny samples.
    auto dotted = [](int dots) {
        cv::Mat crop = grey_crop(100);
        for (int i = 0; i < dots; ++i)
            crop.at<cv::Vec3b>(8 + (i / 50) * 8, 8 + (i % 50) * 8) = cv::Vec3b(250, 250, 250);
        return crop;
    };
    cv::Mat grey;
    int few = 0;
    for (int dots = 50; dots <= 2500; dots += 50) {
        const cv::Mat crop = dotted(dots);
        cv::Mat edges;
        cv::extractChannel(crop, grey, 0);
        cv::Canny(grey, edges, 200, 200, 3, false);
        const int count = cv::countNonZero(edges);
        const quorvex_error_code expected = count > 3010 ? QUORVEX_NOISY_IMAGE_ERROR : QUORVEX_OK;
        EXPECT_EQ(check_photo_quality(crop), expected) << dots << " dots, " << count << " edges";
        if (count <= 3010)
            few = dots;
    }
    // Both verdicts were seen.
    EXPECT_GT(few, 0);
    EXPECT_LT(few, 2500);
}

} // namespace
