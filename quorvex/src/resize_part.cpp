#include "resize_part.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// OpenCV's fixed-point weights carry 11 fractional bits; a row pass times a column pass, 22.
constexpr int kWeightBits = 11;
constexpr int kWeightScale = 1 << kWeightBits;
constexpr int kProductBits = 2 * kWeightBits;
// The vectorised column pass handles a row's values in runs of this many; the values after the
// last whole run are combined in fixed point.
constexpr int kVectorRun = 8;

// The four taps of one output sample along one axis: the first source index (before the edges
// are repeated outward) and the weights.
struct taps_s {
    int first;
    int weight[4];
};

// Keys' cubic convolution kernel with a = -0.75, in single precision and in the order OpenCV
// evaluates it, at the four taps around a sample lying `x` past the second one.
void cubic_weights(float x, float w[4])
{
    const float a = -0.75f;
    const auto near = [a](float t) { return ((a + 2) * t - (a + 3)) * t * t + 1; };
    const auto far = [a](float t) { return ((a * t - 5 * a) * t + 8 * a) * t - 4 * a; };
    w[0] = far(x + 1);
    w[1] = near(x);
    w[2] = near(1 - x);
    w[3] = 1.f - w[0] - w[1] - w[2];
}

// Taps of the outputs [from, to) of an axis resized from src to dst samples.
std::vector<taps_s> axis_taps(int src, int dst, int from, int to)
{
    // cv::resize derives the scale from the sizes, and the step from the scale.
    const double scale = static_cast<double>(dst) / src;
    const double step = 1. / scale;
    std::vector<taps_s> taps;
    taps.reserve(static_cast<size_t>(std::max(0, to - from)));
    for (int d = from; d < to; ++d) {
        float position = static_cast<float>((d + 0.5) * step - 0.5);
        const int floor = cvFloor(position);
        position -= static_cast<float>(floor);
        float w[4];
        cubic_weights(position, w);
        taps_s t;
        t.first = floor - 1;
        for (int k = 0; k < 4; ++k)
            t.weight[k] = cv::saturate_cast<short>(w[k] * kWeightScale);
        taps.push_back(t);
    }
    return taps;
}

int clamp_index(int i, int size)
{
    return std::min(std::max(i, 0), size - 1);
}

// The source span [low, high] the taps read, edges repeated.
void span(const std::vector<taps_s>& taps, int size, int* low, int* high)
{
    *low = size;
    *high = -1;
    for (const taps_s& t : taps) {
        *low = std::min(*low, clamp_index(t.first, size));
        *high = std::max(*high, clamp_index(t.first + 3, size));
    }
}

} // namespace

cv::Rect cubic_resize_source(const cv::Size& src_size, const cv::Size& dst_size, const cv::Rect& dst_part)
{
    if (src_size.empty() || dst_size.empty() || dst_part.empty())
        return cv::Rect();
    const cv::Rect part = dst_part & cv::Rect(cv::Point(), dst_size);
    if (part.empty())
        return cv::Rect();
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    span(axis_taps(src_size.width, dst_size.width, part.x, part.x + part.width), src_size.width, &x0, &x1);
    span(axis_taps(src_size.height, dst_size.height, part.y, part.y + part.height), src_size.height, &y0, &y1);
    return cv::Rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

bool cubic_resize_part(const cv::Mat& window, const cv::Point& window_origin, const cv::Size& src_size,
    const cv::Size& dst_size, const cv::Rect& dst_part, cv::Mat* out)
{
    const cv::Rect needed = cubic_resize_source(src_size, dst_size, dst_part);
    const cv::Rect held(window_origin, window.size());
    if (out == nullptr || needed.empty() || (dst_part & cv::Rect(cv::Point(), dst_size)) != dst_part
        || window.depth() != CV_8U || window.channels() > 4 || (needed & held) != needed)
        return false;
    const int cn = window.channels();
    const std::vector<taps_s> columns = axis_taps(src_size.width, dst_size.width, dst_part.x, dst_part.x + dst_part.width);
    const std::vector<taps_s> rows = axis_taps(src_size.height, dst_size.height, dst_part.y, dst_part.y + dst_part.height);
    const int width = dst_part.width * cn;
    // Values of the whole output row from this one on are combined in fixed point.
    const int row_values = dst_size.width * cn;
    const int fixed_from = row_values - row_values % kVectorRun;

    // The horizontal passes of the four source rows an output row reads. Output rows read
    // source rows in order, so a pass is kept while the next rows still read it.
    std::vector<int> slot_rows(4, -1);
    std::vector<std::vector<int>> slots(4, std::vector<int>(static_cast<size_t>(width)));
    const auto horizontal = [&](int source_row, std::vector<int>& values) {
        const uint8_t* line = window.ptr<uint8_t>(source_row - window_origin.y);
        for (int i = 0; i < dst_part.width; ++i) {
            const taps_s& t = columns[static_cast<size_t>(i)];
            const uint8_t* at[4];
            for (int k = 0; k < 4; ++k)
                at[k] = line + (clamp_index(t.first + k, src_size.width) - window_origin.x) * cn;
            for (int c = 0; c < cn; ++c) {
                int sum = 0;
                for (int k = 0; k < 4; ++k)
                    sum += at[k][c] * t.weight[k];
                values[static_cast<size_t>(i * cn + c)] = sum;
            }
        }
    };
    // The passes of rows[k], computed where missing into a slot no row of this output row holds.
    const auto passes = [&](const int rows[4], const int* out[4]) {
        for (int k = 0; k < 4; ++k) {
            int slot = static_cast<int>(std::find(slot_rows.begin(), slot_rows.end(), rows[k]) - slot_rows.begin());
            if (slot == 4) {
                for (slot = 0; slot < 4 && std::find(rows, rows + 4, slot_rows[static_cast<size_t>(slot)]) != rows + 4; ++slot) {
                }
                horizontal(rows[k], slots[static_cast<size_t>(slot)]);
                slot_rows[static_cast<size_t>(slot)] = rows[k];
            }
            out[k] = slots[static_cast<size_t>(slot)].data();
        }
    };

    cv::Mat result(dst_part.size(), CV_MAKETYPE(CV_8U, cn));
    const float unit = 1.f / (kWeightScale * kWeightScale);
    for (int j = 0; j < dst_part.height; ++j) {
        const taps_s& t = rows[static_cast<size_t>(j)];
        int sources[4];
        for (int k = 0; k < 4; ++k)
            sources[k] = clamp_index(t.first + k, src_size.height);
        const int* s[4];
        passes(sources, s);
        float b[4];
        for (int k = 0; k < 4; ++k)
            b[k] = static_cast<float>(t.weight[k]) * unit;
        uint8_t* target = result.ptr<uint8_t>(j);
        for (int v = 0; v < width; ++v) {
            const int along = dst_part.x * cn + v;
            int value = 0;
            if (along < fixed_from) {
                const float sum = static_cast<float>(s[0][v]) * b[0]
                    + (static_cast<float>(s[1][v]) * b[1]
                        + (static_cast<float>(s[2][v]) * b[2] + static_cast<float>(s[3][v]) * b[3]));
                value = cvRound(sum);
            } else {
                const int sum = s[0][v] * t.weight[0] + s[1][v] * t.weight[1] + s[2][v] * t.weight[2]
                    + s[3][v] * t.weight[3];
                value = (sum + (1 << (kProductBits - 1))) >> kProductBits;
            }
            target[v] = cv::saturate_cast<uint8_t>(value);
        }
    }
    *out = result;
    return true;
}
