#pragma once
// One part of a cubic resize, made from only the source pixels it depends on. Matching resizes a
// photo of another size to the fingerprint's size and then keeps two 448 x 448 crops of it: made
// this way, a 150-megapixel photo needs about 550 x 550 of its pixels instead of a whole decode
// and a whole resized copy.
//
// The pixels equal those of cv::resize(src, dst, dst_size, 0, 0, cv::INTER_CUBIC) bit for bit, for
// 8-bit pictures of one to four channels: the same sample positions and fixed-point weights, the
// edges repeated outward, rows combined in fixed point at the end of a row and in single
// precision elsewhere, as OpenCV's vectorised pass does.
#include <opencv2/core.hpp>

// The part of a source picture of src_size whose pixels dst_part (inside dst_size) reads, at
// most two pixels beyond the part's own footprint on each side; empty for an empty part.
cv::Rect cubic_resize_source(const cv::Size& src_size, const cv::Size& dst_size, const cv::Rect& dst_part);

// The pixels under dst_part of the source picture (src_size) resized to dst_size. window holds
// the source's pixels from window_origin on and must cover cubic_resize_source(...). out receives
// a picture of dst_part's size and window's type. False, with out left alone, when the window
// falls short, is not 8-bit, or a size is empty.
bool cubic_resize_part(const cv::Mat& window, const cv::Point& window_origin, const cv::Size& src_size,
    const cv::Size& dst_size, const cv::Rect& dst_part, cv::Mat* out);
