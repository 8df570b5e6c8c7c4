// A part of a cubic resize made from only the source pixels it reads equals that part of
// cv::resize bit for bit: enlarged and reduced, by whole and odd factors, along one axis only,
// at the picture's edges and at the ends of its rows, for one to four channels.
#include "../src/resize_part.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace {

struct Scaling {
    const char* name;
    cv::Size source;
    cv::Size target;
};

void PrintTo(const Scaling& s, std::ostream* out)
{
    *out << s.name;
}

class ResizePart : public ::testing::TestWithParam<Scaling> {};

TEST_P(ResizePart, EqualsThatPartOfTheWholeResize)
{
    const Scaling& s = GetParam();
    std::mt19937 random(static_cast<unsigned>(s.source.area() + s.target.area()));
    for (int channels : {1, 3, 4}) {
        // Noise, and a smooth picture whose values sit near the rounding points more often.
        for (bool smooth : {false, true}) {
            cv::Mat source(s.source, CV_8UC(channels));
            cv::randu(source, 0, 256);
            if (smooth)
                cv::GaussianBlur(source, source, cv::Size(9, 9), 3);
            cv::Mat whole;
            cv::resize(source, whole, s.target, 0, 0, cv::INTER_CUBIC);
            const int w = s.target.width;
            const int h = s.target.height;
            std::vector<cv::Rect> parts = {{0, 0, w, h}, {0, 0, 1, 1}, {w - 1, h - 1, 1, 1}, {w - 9, 0, 9, h},
                {0, h / 2, w, 1}};
            for (int i = 0; i < 4; ++i) {
                const int pw = 1 + static_cast<int>(random() % static_cast<unsigned>(w));
                const int ph = 1 + static_cast<int>(random() % static_cast<unsigned>(h));
                parts.emplace_back(static_cast<int>(random() % static_cast<unsigned>(w - pw + 1)),
                    static_cast<int>(random() % static_cast<unsigned>(h - ph + 1)), pw, ph);
            }
            for (const cv::Rect& part : parts) {
                const cv::Rect needed = cubic_resize_source(s.source, s.target, part);
                ASSERT_EQ(needed & cv::Rect(cv::Point(), s.source), needed) << part;
                // Only the pixels it needs are handed over.
                const cv::Mat window = source(needed).clone();
                cv::Mat made;
                ASSERT_TRUE(cubic_resize_part(window, needed.tl(), s.source, s.target, part, &made)) << part;
                ASSERT_EQ(made.size(), part.size());
                ASSERT_EQ(made.type(), whole.type());
                EXPECT_EQ(cv::norm(made, whole(part), cv::NORM_INF), 0)
                    << part << " of " << channels << " channels, smooth " << smooth;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Scalings, ResizePart,
    ::testing::Values(Scaling {"enlarged", {640, 427}, {1003, 668}},
        Scaling {"reduced", {1500, 1000}, {617, 411}},
        Scaling {"reduced_by_a_whole_factor", {1200, 900}, {400, 300}},
        Scaling {"reduced_far", {2400, 700}, {200, 64}},
        Scaling {"one_axis_only", {900, 600}, {900, 737}},
        Scaling {"to_the_crop_size", {1000, 800}, {448, 448}},
        // The row's end, where the last values are combined in fixed point, at every remainder.
        Scaling {"odd_widths", {333, 201}, {451, 203}},
        Scaling {"single_row", {50, 1}, {77, 3}}),
    [](const ::testing::TestParamInfo<Scaling>& info) { return std::string(info.param.name); });

// A real camera's sizes: a part of 456 x 456 pixels of a 151-megapixel photo resized to
// 102 megapixels reads about 560 x 560 of its pixels.
TEST(ResizePartSource, IsTheSmallAreaTheCropsDependOn)
{
    const cv::Size photo(14204, 10652);
    const cv::Size fingerprint(11648, 8736);
    const cv::Rect crops(5600, 4144, 456, 456);
    const cv::Rect needed = cubic_resize_source(photo, fingerprint, crops);
    EXPECT_LE(needed.width, 562);
    EXPECT_LE(needed.height, 562);
    EXPECT_GE(needed.width, 556);
    EXPECT_TRUE(cubic_resize_source(photo, fingerprint, cv::Rect()).empty());
}

// A window short of what the part reads, one of another depth, or a part outside the picture is
// refused rather than read past.
TEST(ResizePartSource, ShortWindowIsRefused)
{
    const cv::Size source(300, 200);
    const cv::Size target(450, 300);
    const cv::Rect part(100, 80, 50, 40);
    const cv::Rect needed = cubic_resize_source(source, target, part);
    cv::Mat picture(source, CV_8UC3, cv::Scalar(10, 20, 30));
    cv::Mat out;
    const cv::Rect short_of_it(needed.x + 1, needed.y, needed.width - 1, needed.height);
    EXPECT_FALSE(cubic_resize_part(picture(short_of_it), short_of_it.tl(), source, target, part, &out));
    cv::Mat deep;
    picture.convertTo(deep, CV_16U);
    EXPECT_FALSE(cubic_resize_part(deep, cv::Point(), source, target, part, &out));
    EXPECT_FALSE(cubic_resize_part(picture, cv::Point(), source, target, cv::Rect(440, 0, 20, 20), &out));
    EXPECT_TRUE(out.empty());
    ASSERT_TRUE(cubic_resize_part(picture, cv::Point(), source, target, part, &out));
    EXPECT_EQ(out.size(), part.size());
}

} // namespace
