/*
 * Turns a crop grey and measures how much of it carries no usable texture. One path lays three
 * overlapping tilings over the crop, marks every perfectly flat tile in a mask and lets the ratio
 * be taken from that mask. The other counts edges and extreme samples and returns a status.
 * Neither keeps state, so they can run in either order.
 */
#include "flat_area.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

namespace {

cv::Mat to_grey(const cv::Mat& crop)
{
    if (crop.channels() == 1)
        return crop;
    cv::Mat grey;
    cv::cvtColor(crop, grey, crop.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
    return grey;
}

void mark_flat_tiles(const cv::Mat& grey, int tile_width, int tile_height, cv::Mat& mask)
{
    for (int x = 0; x < grey.cols; x += tile_width) {
        // With 448 columns and width 100, tiles at 0, 100 and 200 are 100 wide and the one at 300
        // takes 148; the step to 400 then tests the last 48 alone.
        const int width = x + 2 * tile_width < grey.cols ? tile_width : grey.cols - x;
        for (int y = 0; y < grey.rows; y += tile_height) {
            const int height = y + 2 * tile_height < grey.rows ? tile_height : grey.rows - y;
            const cv::Rect tile(x, y, width, height);
            // Zero deviation means every sample equals the others; the extremes show it exactly.
            double low = 0.0;
            double high = 0.0;
            cv::minMaxIdx(grey(tile), &low, &high);
            if (low == high)
                mask(tile).setTo(255);
        }
    }
}

} // namespace

void flat_area_mask(const cv::Mat& crop, int tile_size, cv::Mat& mask)
{
    const cv::Mat grey = to_grey(crop);
    mask = cv::Mat::zeros(grey.size(), CV_8UC1);
    if (grey.empty())
        return;
    // The floor of 8 also keeps the loop steps positive: tile_size 10 gives 10, 8 and 20.
    const int s = std::max(tile_size, 8);
    const int half = std::max(static_cast<int>(tile_size * 0.5), 8);
    const int twice = std::max(2 * tile_size, 8);
    mark_flat_tiles(grey, twice, half, mask);
    mark_flat_tiles(grey, half, twice, mask);
    mark_flat_tiles(grey, s, s, mask);
}

float flat_area_ratio(const cv::Mat& mask)
{
    if (mask.empty())
        return 0.0f;
    return static_cast<float>(cv::countNonZero(mask)) / static_cast<float>(mask.rows * mask.cols);
}

quorvex_error_code check_photo_quality(const cv::Mat& crop)
{
    const cv::Mat grey = to_grey(crop);
    if (grey.empty())
        return QUORVEX_OK;
    const double area = static_cast<double>(grey.rows) * grey.cols;

    cv::Mat edges;
    cv::Canny(grey, edges, 200, 200, 3, false);
    if (cv::countNonZero(edges) > 0.015 * area)
        return QUORVEX_NOISY_IMAGE_ERROR;

    const double limit = 0.25 * area;
    // Black and white are counted apart, so 20 % of each still passes.
    if (cv::countNonZero(grey == 0) > limit || cv::countNonZero(grey == 255) > limit)
        return QUORVEX_CONSTANT_AREAS_ERROR;
    return QUORVEX_OK;
}
