#include "../src/jpeg_region.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>

#include "../src/mapped_file.h"
#include "jpeg_encoder.h"
#include "platform/text.h"
#include "synthetic_camera.h"

namespace {

using Bytes = std::vector<uint8_t>;

cv::Mat opencv_decode(const Bytes& bytes, bool colour)
{
    return cv::imdecode(bytes, (colour ? cv::IMREAD_COLOR : cv::IMREAD_GRAYSCALE) | cv::IMREAD_IGNORE_ORIENTATION);
}

struct Decoded {
    jpeg_outcome outcome = JPEG_BROKEN;
    jpeg_frame_s frame;
    cv::Mat pixels;
};

Decoded decode_part(const Bytes& bytes, const cv::Rect& part, bool colour = true)
{
    Decoded d;
    jpeg_region_decoder decoder(bytes.data(), bytes.size());
    d.outcome = decoder.read_frame(&d.frame);
    if (d.outcome == JPEG_DECODED)
        d.outcome = decoder.decode(part, colour, &d.pixels);
    return d;
}

bool same_pixels(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// ---- every kind of JPEG, cut anywhere: the pixels of cv::imdecode ----

struct Kind {
    const char* name;
    jpeg_encoder::options options;
    cv::Size size;
};

// The case's name in test listings, instead of its bytes.
void PrintTo(const Kind& c, std::ostream* out)
{
    *out << c.name;
}

jpeg_encoder::options sampled(int h, int v)
{
    jpeg_encoder::options o;
    o.luma_h = h;
    o.luma_v = v;
    return o;
}

jpeg_encoder::options with(jpeg_encoder::options o, bool progressive, bool arithmetic, int restart)
{
    o.progressive = progressive;
    o.arithmetic = arithmetic;
    o.restart_interval = restart;
    return o;
}

jpeg_encoder::options grey()
{
    jpeg_encoder::options o;
    o.grey = true;
    return o;
}

class Kinds : public ::testing::TestWithParam<Kind> {};

// Parts at the corners, along the edges, single rows and columns, odd offsets, the whole picture
// and random ones: wherever a part lies, its chroma and its rows come out as a whole decode has them.
TEST_P(Kinds, EveryPartEqualsTheWholeDecode)
{
    const Kind& k = GetParam();
    const Bytes bytes = jpeg_encoder::encode(jpeg_encoder::textured(k.size, 11), k.options);
    ASSERT_FALSE(bytes.empty());
    const int w = k.size.width;
    const int h = k.size.height;
    std::vector<cv::Rect> parts = {{0, 0, w, h}, {0, 0, 1, 1}, {w - 1, h - 1, 1, 1}, {0, 0, 37, 29},
        {w - 37, h - 29, 37, 29}, {w / 2 - 7, 0, 1, h}, {0, h / 2 + 3, w, 1}, {17, 9, 448, 448},
        {w - 448, h - 448, 448, 448}, {(w - 448) / 2 / 8 * 8, (h - 448) / 2 / 8 * 8, 448, 448}};
    const cv::Rect picture(cv::Point(), k.size);
    parts.erase(std::remove_if(parts.begin(), parts.end(), [&](const cv::Rect& r) { return (r & picture) != r; }),
        parts.end());
    std::mt19937 random(7);
    for (int i = 0; i < 6; ++i) {
        const int pw = 1 + int(random() % unsigned(w));
        const int ph = 1 + int(random() % unsigned(h));
        parts.push_back({int(random() % unsigned(w - pw + 1)), int(random() % unsigned(h - ph + 1)), pw, ph});
    }
    for (bool colour : {true, false}) {
        const cv::Mat whole = opencv_decode(bytes, colour);
        ASSERT_EQ(whole.size(), k.size);
        for (const cv::Rect& part : parts) {
            const Decoded d = decode_part(bytes, part, colour);
            ASSERT_EQ(d.outcome, JPEG_DECODED) << part << " colour " << colour;
            EXPECT_TRUE(same_pixels(d.pixels, whole(part))) << part << " colour " << colour;
        }
    }
}

// Cut short (with an end marker appended or not) or zero-filled from anywhere in its coded data
// (its end marker lost or kept), a file is refused for every part, never filled in: also for a
// part above the damage, whose own rows are intact, because nothing tells whether damage below a
// part spared it. Only a file that lacks just its end marker is whole, whatever its coding. An
// arithmetic decoder is given zeros past the end of a scan's data, which in an intact file stand
// for the zero bytes its encoder left out; so there a cut, or zeros, within the last few bytes of
// the code cannot be told from an intact file; a cut earlier can.
TEST_P(Kinds, DamagedFileIsRefusedForEveryPart)
{
    const Kind& k = GetParam();
    const Bytes bytes = jpeg_encoder::encode(jpeg_encoder::textured(k.size, 12), k.options);
    const size_t start = jpeg_encoder::scan_data_start(bytes);
    ASSERT_GT(start, 0u);
    const int w = k.size.width;
    const int h = k.size.height;
    const cv::Rect parts[] = {{0, 0, w, 16}, {0, h - 16, w, 16}, {0, 0, w, h}, {w / 3, h / 3, w / 3, h / 3}};
    for (size_t at : {start, start + (bytes.size() - start) / 2, bytes.size() - 20}) {
        const Bytes cut(bytes.begin(), bytes.begin() + long(at));
        Bytes ended = cut;
        ended.insert(ended.end(), {0xFF, 0xD9});
        Bytes zero_filled = bytes;
        std::fill(zero_filled.begin() + long(at), zero_filled.end(), uint8_t(0));
        Bytes zero_filled_ended = zero_filled;
        std::copy(bytes.end() - 2, bytes.end(), zero_filled_ended.end() - 2);
        const struct {
            const char* name;
            const Bytes& bytes;
        } damaged[] = {{"cut", cut}, {"cut, end marker appended", ended}, {"zero-filled", zero_filled},
            {"zero-filled, end marker kept", zero_filled_ended}};
        for (const auto& d : damaged) {
            SCOPED_TRACE(std::string(d.name) + " at " + std::to_string(at) + " of " + std::to_string(bytes.size()));
            // Near the end: zeros handed past the end of arithmetic-coded data cannot be told from
            // those an encoder left out, and a Huffman decoder reads the zeros before a marker as
            // codes of their own.
            const bool near_the_end = at == bytes.size() - 20;
            if (near_the_end && (&d.bytes == &zero_filled_ended || (&d.bytes != &zero_filled && k.options.arithmetic)))
                continue;
            for (const cv::Rect& part : parts)
                EXPECT_EQ(decode_part(d.bytes, part).outcome, JPEG_BROKEN) << part;
        }
    }
    const cv::Mat whole = opencv_decode(bytes, true);
    for (size_t lost : {size_t(1), size_t(2)}) {
        const Bytes unended(bytes.begin(), bytes.end() - long(lost));
        const Decoded d = decode_part(unended, parts[3]);
        ASSERT_EQ(d.outcome, JPEG_DECODED) << lost << " bytes lost";
        EXPECT_TRUE(same_pixels(d.pixels, whole(parts[3])));
    }
}

INSTANTIATE_TEST_SUITE_P(Jpeg, Kinds,
    ::testing::Values(Kind {"sampling_420", sampled(2, 2), {1001, 777}},
        Kind {"sampling_422", sampled(2, 1), {963, 650}},
        Kind {"sampling_440", sampled(1, 2), {700, 961}},
        Kind {"sampling_444", sampled(1, 1), {811, 600}},
        Kind {"sampling_411", sampled(4, 1), {1023, 500}},
        Kind {"greyscale", grey(), {705, 551}},
        Kind {"progressive_420", with(sampled(2, 2), true, false, 0), {1000, 700}},
        // Progressive pictures keep whole only the coefficients near the part: the rest of every
        // kind of them, however large the picture, is read as zero or not.
        Kind {"progressive_422", with(sampled(2, 1), true, false, 0), {801, 603}},
        Kind {"progressive_444", with(sampled(1, 1), true, false, 0), {760, 590}},
        Kind {"progressive_grey", with(grey(), true, false, 0), {700, 620}},
        Kind {"arithmetic_progressive_444", with(sampled(1, 1), true, true, 0), {720, 560}},
        Kind {"restart_markers_420", with(sampled(2, 2), false, false, 7), {1000, 700}},
        Kind {"arithmetic_420", with(sampled(2, 2), false, true, 0), {700, 500}},
        Kind {"arithmetic_restart_444", with(sampled(1, 1), false, true, 7), {640, 480}},
        Kind {"arithmetic_progressive_restart", with(sampled(2, 1), true, true, 5), {640, 480}},
        Kind {"exactly_448", sampled(2, 2), {448, 448}}),
    [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

// ---- damage and stray bytes ----

// A marker in the middle of the coded data, as when a file is spliced or overwritten.
TEST(JpegRegion, MarkerInsideTheCodedDataIsDamage)
{
    const cv::Size size(800, 600);
    struct Case {
        const char* name;
        jpeg_encoder::options options;
        uint8_t marker; // put in the middle of the data
    };
    const Case cases[] = {
        {"end_of_image_in_huffman_data", sampled(2, 2), 0xD9},
        {"restart_out_of_turn", with(sampled(2, 2), false, false, 4), 0xD5},
        {"restart_where_none_is_due", sampled(2, 2), 0xD0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes coded = jpeg_encoder::encode(jpeg_encoder::textured(size, 3), c.options);
        const size_t start = jpeg_encoder::scan_data_start(coded);
        const Bytes bytes = jpeg_encoder::with_marker_over_data(coded, start + (coded.size() - start) / 2, c.marker);
        EXPECT_EQ(decode_part(bytes, cv::Rect(cv::Point(), size)).outcome, JPEG_BROKEN);
        EXPECT_EQ(decode_part(bytes, cv::Rect(0, size.height - 32, 64, 32)).outcome, JPEG_BROKEN);
        // Above the damage: the rows are intact, and still the picture is refused.
        EXPECT_EQ(decode_part(bytes, cv::Rect(0, 0, size.width, 16)).outcome, JPEG_BROKEN);
    }
}

// Stray bytes between header segments, which some cameras write, cost nothing: the picture is
// whole. Inside the coded data they are what a decoder out of step leaves unread: damage.
TEST(JpegRegion, StrayBytesAreHarmlessBetweenHeaderSegmentsOnly)
{
    const cv::Size size(640, 480);
    const cv::Rect all(cv::Point(), size);
    const Bytes clean = jpeg_encoder::encode(jpeg_encoder::textured(size, 4), with(sampled(2, 2), false, false, 10));
    const cv::Mat expected = opencv_decode(clean, true);

    // Before the second header segment.
    Bytes header = clean;
    const size_t second = 2 + 2 + (size_t(header[4]) << 8 | header[5]);
    header.insert(header.begin() + long(second), {0x00, 0x12, 0x34});
    // Before a restart marker inside the coded data.
    Bytes data = clean;
    const size_t start = jpeg_encoder::scan_data_start(data);
    size_t rst = start;
    while (!(data[rst] == 0xFF && data[rst + 1] >= 0xD0 && data[rst + 1] <= 0xD7))
        ++rst;
    data.insert(data.begin() + long(rst), {0x00, 0x00, 0x55});

    // Before the end marker, more than a Huffman decoder reads ahead.
    Bytes end = clean;
    end.insert(end.end() - 2, 64, uint8_t(0x00));

    const Decoded d = decode_part(header, all);
    ASSERT_EQ(d.outcome, JPEG_DECODED);
    EXPECT_TRUE(same_pixels(d.pixels, expected));
    for (const Bytes* bytes : {static_cast<const Bytes*>(&data), static_cast<const Bytes*>(&end)}) {
        EXPECT_EQ(decode_part(*bytes, all).outcome, JPEG_BROKEN);
        EXPECT_EQ(decode_part(*bytes, cv::Rect(0, 0, 16, 16)).outcome, JPEG_BROKEN);
    }
}

// ---- completeness judged from the scans decoded ----

// One scan per component, each sequential: a file whose components arrive one after another.
std::vector<jpeg_scan_info> one_scan_per_component(int components)
{
    std::vector<jpeg_scan_info> scans;
    for (int c = 0; c < components; ++c) {
        jpeg_scan_info scan {};
        scan.comps_in_scan = 1;
        scan.component_index[0] = c;
        scan.Ss = 0;
        scan.Se = 63;
        scans.push_back(scan);
    }
    return scans;
}

// What the engine asks of a file: a part of it, or the whole scan read through when the file is
// left to OpenCV (four components).
Decoded read_as_the_engine_does(const Bytes& bytes, const cv::Rect& part)
{
    Decoded d;
    jpeg_region_decoder decoder(bytes.data(), bytes.size());
    d.outcome = decoder.read_frame(&d.frame);
    if (d.outcome == JPEG_UNSUPPORTED)
        d.outcome = decoder.check_whole();
    else if (d.outcome == JPEG_DECODED)
        d.outcome = decoder.decode(part, true, &d.pixels);
    return d;
}

// A file in several scans that lacks only its end marker has every pixel: it is read. One whose
// last scans are missing decodes without a single warning into a blurred or discoloured picture,
// whether its end marker is there or not: it is damaged. Before, the first was refused and the
// second read as whole.
TEST(JpegRegion, FileInSeveralScansIsWholeWhenEveryScanIsThereWhateverItsEnd)
{
    const Bytes sequential = jpeg_encoder::encode(jpeg_encoder::textured({640, 480}, 13), sampled(2, 2));
    // Four textured channels: every scan of the progressive file carries something.
    std::vector<cv::Mat> channels;
    cv::split(jpeg_encoder::textured({320, 240}, 14), channels);
    channels.push_back(jpeg_encoder::textured({320, 240}, 15).reshape(1, 240 * 3).rowRange(0, 240).clone());
    cv::Mat four;
    cv::merge(channels, four);
    jpeg_encoder::options cmyk;
    cmyk.cmyk = true;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    ASSERT_TRUE(jpeg_encoder::detail::compress(four, cmyk, &buffer, &size));
    const Bytes cmyk_sequential(buffer, buffer + size);
    std::free(buffer);
    const struct {
        const char* name;
        Bytes bytes;
    } kinds[] = {
        {"progressive", jpeg_encoder::transcode(sequential, true, false)},
        {"arithmetic_progressive", jpeg_encoder::transcode(sequential, true, true)},
        {"one_scan_per_component", jpeg_encoder::transcode(sequential, false, false, one_scan_per_component(3))},
        {"arithmetic_one_scan_per_component",
            jpeg_encoder::transcode(sequential, false, true, one_scan_per_component(3))},
        {"cmyk_progressive", jpeg_encoder::transcode(cmyk_sequential, true, false)},
    };
    const cv::Rect part(100, 60, 200, 120);
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const Bytes& bytes = kind.bytes;
        const size_t scans = jpeg_encoder::scan_starts(bytes).size();
        ASSERT_GE(scans, 3u);
        const cv::Mat whole = opencv_decode(bytes, true);
        ASSERT_FALSE(whole.empty());
        const struct {
            const char* name;
            Bytes bytes;
            bool intact;
            bool ended; // has an end marker
        } variants[] = {
            {"intact", bytes, true, true},
            {"end marker lost", Bytes(bytes.begin(), bytes.end() - 2), true, false},
            {"last byte lost", Bytes(bytes.begin(), bytes.end() - 1), true, false},
            {"last scan lost, end marker kept", jpeg_encoder::without_last_scans(bytes, 1, true), false, true},
            {"last scan lost with the end marker", jpeg_encoder::without_last_scans(bytes, 1, false), false, false},
            {"two last scans lost, end marker kept", jpeg_encoder::without_last_scans(bytes, 2, true), false, true},
            {"only the first scan, end marker kept", jpeg_encoder::without_last_scans(bytes, scans - 1, true), false,
                true},
        };
        for (const auto& variant : variants) {
            SCOPED_TRACE(variant.name);
            ASSERT_FALSE(variant.bytes.empty());
            const Decoded d = read_as_the_engine_does(variant.bytes, part);
            EXPECT_EQ(d.outcome, variant.intact ? JPEG_DECODED : JPEG_BROKEN);
            if (variant.intact && d.frame.components != 4) {
                EXPECT_TRUE(same_pixels(d.pixels, whole(part)));
            } else if (!variant.intact && variant.ended) {
                // The fault this guards against: a whole decode makes a picture of it, silently.
                const cv::Mat made_up = opencv_decode(variant.bytes, true);
                ASSERT_EQ(made_up.size(), whole.size());
                EXPECT_FALSE(same_pixels(made_up, whole));
            }
        }
    }
}

// Where the restart markers of a file's coded data begin, in order.
std::vector<size_t> restart_markers(const Bytes& bytes)
{
    std::vector<size_t> at;
    for (size_t i = jpeg_encoder::scan_data_start(bytes); i + 1 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] >= 0xD0 && bytes[i + 1] <= 0xD7)
            at.push_back(i);
    return at;
}

// The file cut at the fraction of its coded data, with an end marker appended.
Bytes cut_and_ended(const Bytes& bytes, double fraction)
{
    const size_t start = jpeg_encoder::scan_data_start(bytes);
    size_t at = start + size_t(double(bytes.size() - 2 - start) * fraction);
    while (bytes[at - 1] == 0xFF)
        ++at;
    Bytes cut(bytes.begin(), bytes.begin() + long(at));
    cut.insert(cut.end(), {0xFF, 0xD9});
    return cut;
}

// The bytes with the n bytes before the marker at `marker` set to zero.
Bytes zeroed_before(Bytes bytes, size_t marker, size_t n)
{
    std::fill(bytes.begin() + long(marker - n), bytes.begin() + long(marker), uint8_t(0));
    return bytes;
}

// The data of an arithmetic-coded scan, or of one of its restart intervals, that ends early: cut
// short with an end marker after it, the second half of one interval lost before its restart
// marker, an end marker written over the middle of the data, the last bytes before a marker
// zeroed. libjpeg decodes the rest from zeros without a word, as it does the zero bytes an
// encoder leaves out of an intact file: these are refused. Intact files whose last rows, or whole
// picture, are one flat colour (the code of such parts is mostly left out) are read. A
// four-component file, read through without pixels before OpenCV decodes it, is judged the same
// way. Before, zeroed bytes before a marker were decoded as data without being counted: up to a
// hundred and more of them were read as intact.
TEST(JpegRegion, ArithmeticDataThatEndsEarlyIsDamageWhateverFollowsIt)
{
    const cv::Size size(640, 480);
    const cv::Mat textured = jpeg_encoder::textured(size, 21);
    cv::Mat flat_bottom = textured.clone();
    flat_bottom.rowRange(size.height * 3 / 4, size.height).setTo(cv::Scalar(20, 200, 90));
    const cv::Mat flat(size, CV_8UC3, cv::Scalar(200, 60, 10));
    const jpeg_encoder::options arithmetic = with(sampled(2, 2), false, true, 0);
    jpeg_encoder::options four = arithmetic;
    four.cmyk = true;
    const Bytes sequential = jpeg_encoder::encode(textured, arithmetic);
    const Bytes restarts = jpeg_encoder::encode(textured, with(sampled(2, 2), false, true, 4));
    const Bytes cmyk = jpeg_encoder::encode(textured, four);

    const std::vector<size_t> markers = restart_markers(restarts);
    ASSERT_GT(markers.size(), 10u);
    const size_t next = markers[markers.size() / 2];
    const size_t previous = markers[markers.size() / 2 - 1] + 2;
    ASSERT_GT(next - previous, 200u);
    Bytes half_interval_lost = restarts;
    half_interval_lost.erase(half_interval_lost.begin() + long(previous + (next - previous) / 2),
        half_interval_lost.begin() + long(next));
    const Bytes marker_over_data = jpeg_encoder::with_marker_over_data(
        sequential, jpeg_encoder::scan_data_start(sequential) + sequential.size() / 2);

    const struct {
        const char* name;
        Bytes bytes;
        bool intact;
    } cases[] = {
        {"intact", sequential, true},
        {"intact, restart markers", restarts, true},
        {"intact, last quarter one colour", jpeg_encoder::encode(flat_bottom, arithmetic), true},
        {"intact, one colour", jpeg_encoder::encode(flat, arithmetic), true},
        {"intact, four components", cmyk, true},
        {"no data at all, end marker appended", cut_and_ended(sequential, 0), false},
        {"cut early, end marker appended", cut_and_ended(sequential, 0.1), false},
        {"cut in the middle, end marker appended", cut_and_ended(sequential, 0.5), false},
        {"cut late, end marker appended", cut_and_ended(sequential, 0.95), false},
        {"cut within a restart interval, end marker appended", cut_and_ended(restarts, 0.6), false},
        {"half a restart interval lost, its marker kept", half_interval_lost, false},
        {"end marker over the middle of the data", marker_over_data, false},
        {"its last 64 bytes zeroed, end marker kept", zeroed_before(sequential, sequential.size() - 2, 64), false},
        {"its last 200 bytes zeroed, end marker kept", zeroed_before(sequential, sequential.size() - 2, 200), false},
        {"the last 64 bytes of a restart interval zeroed, its marker kept", zeroed_before(restarts, next, 64), false},
        {"the last 200 bytes of a restart interval zeroed, its marker kept", zeroed_before(restarts, next, 200), false},
        {"four components cut, end marker appended", cut_and_ended(cmyk, 0.5), false},
    };
    const cv::Rect parts[] = {cv::Rect(cv::Point(), size), cv::Rect(0, 0, 64, 32)};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        for (const cv::Rect& part : parts) {
            const Decoded d = read_as_the_engine_does(c.bytes, part);
            EXPECT_EQ(d.outcome, c.intact ? JPEG_DECODED : JPEG_BROKEN) << part;
            if (c.intact && d.frame.components != 4) {
                EXPECT_TRUE(same_pixels(d.pixels, opencv_decode(c.bytes, true)(part))) << part;
            }
        }
    }
}

// ---- intact arithmetic-coded pictures with flat areas ----

jpeg_scan_info scan_of(std::initializer_list<int> components, int ss, int se, int ah, int al)
{
    jpeg_scan_info scan {};
    for (int c : components)
        scan.component_index[scan.comps_in_scan++] = c;
    scan.Ss = ss;
    scan.Se = se;
    scan.Ah = ah;
    scan.Al = al;
    return scan;
}

// A colour scan script that sends the DC in two steps, all its bits but the last and then the
// last, both interleaved or both one component at a time, with the AC whole in between.
std::vector<jpeg_scan_info> dc_in_two_steps(bool interleaved)
{
    std::vector<jpeg_scan_info> scans;
    const auto dc = [&](int ah, int al) {
        if (interleaved)
            scans.push_back(scan_of({0, 1, 2}, 0, 0, ah, al));
        else
            for (int c = 0; c < 3; ++c)
                scans.push_back(scan_of({c}, 0, 0, ah, al));
    };
    dc(0, 1);
    for (int c = 0; c < 3; ++c)
        scans.push_back(scan_of({c}, 1, 63, 0, 0));
    dc(1, 0);
    return scans;
}

jpeg_encoder::options arithmetic_coding(int luma, bool progressive, int restart_rows, int restart_mcus = 0)
{
    jpeg_encoder::options o = with(sampled(luma, luma), progressive, true, restart_mcus);
    o.restart_in_rows = restart_rows;
    return o;
}

// The file with the zero bytes its code ends in written out before the end marker, as an encoder
// that keeps them writes it.
Bytes with_zeros_before_the_end(Bytes bytes, size_t n)
{
    bytes.insert(bytes.end() - 2, n, uint8_t(0));
    return bytes;
}

// An arithmetic encoder leaves out the zero bytes its code ends in, and an area of one flat
// colour codes as zeros. The scans that refine the DC's last bit code it at a fixed probability
// of one half, a bit a block, so a flat area at the end of such a scan, or of one of its restart
// intervals, leaves out a byte for every eight blocks: with 16 flat rows at the bottom of a
// picture 1280 wide, or a flat band crossed by restart markers,
// intact progressive files were refused. Every such file, in every coding (the DC in one scan or
// in two, sequential, restart markers every row or every few blocks, greyscale), is read with
// the pixels of a whole decode; so is a file whose encoder wrote its final zero bytes out.
TEST(JpegRegion, IntactArithmeticPicturesWithFlatAreasAreRead)
{
    const cv::Size size(1280, 256);
    const cv::Mat textured = jpeg_encoder::textured(size, 31);
    const auto painted = [&](const cv::Rect& area, const cv::Scalar& colour) {
        cv::Mat picture = textured.clone();
        picture(area).setTo(colour);
        return picture;
    };
    const struct {
        const char* name;
        cv::Mat picture;
    } pictures[] = {
        {"16 grey rows at the bottom", painted({0, size.height - 16, size.width, 16}, cv::Scalar::all(128))},
        {"black right half", painted({size.width / 2, 0, size.width / 2, size.height}, cv::Scalar::all(0))},
        {"grey band across the middle", painted({0, size.height * 2 / 5, size.width, size.height / 5}, cv::Scalar::all(128))},
        {"bottom half one colour", painted({0, size.height / 2, size.width, size.height / 2}, cv::Scalar(30, 140, 200))},
        {"one colour", cv::Mat(size, CV_8UC3, cv::Scalar(200, 60, 10))},
    };
    jpeg_encoder::options two_steps = arithmetic_coding(2, true, 0);
    two_steps.scans = dc_in_two_steps(true);
    jpeg_encoder::options two_steps_apart = arithmetic_coding(1, true, 2);
    two_steps_apart.scans = dc_in_two_steps(false);
    jpeg_encoder::options grey_progressive = with(grey(), true, true, 0);
    const struct {
        const char* name;
        jpeg_encoder::options options;
    } codings[] = {
        {"progressive", arithmetic_coding(2, true, 0)},
        {"progressive, a restart marker every row", arithmetic_coding(2, true, 1)},
        {"progressive 4:4:4, a restart marker every 7 blocks", arithmetic_coding(1, true, 0, 7)},
        {"DC in two steps", two_steps},
        {"DC in two steps, a component at a time, a restart marker every two rows", two_steps_apart},
        {"greyscale progressive", grey_progressive},
        {"sequential", arithmetic_coding(2, false, 0)},
        {"sequential, a restart marker every row", arithmetic_coding(2, false, 1)},
    };
    const cv::Rect part(size.width - 200, size.height - 100, 200, 100); // across every flat area's edge
    for (const auto& coding : codings) {
        for (const auto& picture : pictures) {
            SCOPED_TRACE(std::string(coding.name) + ", " + picture.name);
            const Bytes bytes = jpeg_encoder::encode(picture.picture, coding.options);
            ASSERT_FALSE(bytes.empty());
            const Decoded d = decode_part(bytes, part);
            EXPECT_EQ(d.outcome, JPEG_DECODED);
            if (d.outcome == JPEG_DECODED) {
                EXPECT_TRUE(same_pixels(d.pixels, opencv_decode(bytes, true)(part)));
            }
        }
    }
    // The last scan refines the DC: its 16 grey rows leave out some hundred zero bytes.
    const Bytes written_out = with_zeros_before_the_end(jpeg_encoder::encode(pictures[0].picture, two_steps), 32);
    const Decoded d = decode_part(written_out, part);
    ASSERT_EQ(d.outcome, JPEG_DECODED);
    EXPECT_TRUE(same_pixels(d.pixels, opencv_decode(written_out, true)(part)));
}

// How many scans have coded data that begin straight with a restart marker.
size_t scans_opening_with_a_restart(const Bytes& bytes)
{
    size_t count = 0;
    for (size_t header : jpeg_encoder::scan_starts(bytes)) {
        const size_t data = header + 2 + (size_t(bytes[header + 2]) << 8 | bytes[header + 3]);
        count += data + 1 < bytes.size() && bytes[data] == 0xFF && bytes[data + 1] >= 0xD0 && bytes[data + 1] <= 0xD7;
    }
    return count;
}

// The file cut right after the header of its first scan whose data open with a restart marker,
// or just after that marker, with an end marker appended.
Bytes cut_at_opening_restart(const Bytes& bytes, bool after_the_marker)
{
    for (size_t header : jpeg_encoder::scan_starts(bytes)) {
        const size_t data = header + 2 + (size_t(bytes[header + 2]) << 8 | bytes[header + 3]);
        if (bytes[data] == 0xFF && bytes[data + 1] >= 0xD0 && bytes[data + 1] <= 0xD7) {
            Bytes cut(bytes.begin(), bytes.begin() + long(data + (after_the_marker ? 2 : 0)));
            cut.insert(cut.end(), {0xFF, 0xD9});
            return cut;
        }
    }
    return {};
}

// An arithmetic encoder writes nothing for a restart interval whose code ends in zero bytes
// alone, such as some of smooth chroma or of a black band at the left edge, and when that is a
// scan's first interval, the scan's data begin straight with its first restart marker. libjpeg
// reads such files without a word, and the same empty interval later in a scan was read, but
// these were refused as scans that hold no data (photos recoded with a restart marker every block,
// or with a black band at the left and restart markers). They are read with the pixels of a whole
// decode; cut right after such a scan's header, or after its first restart marker, they stay
// refused.
TEST(JpegRegion, ScanOpeningWithAnEmptyRestartIntervalIsRead)
{
    // A smooth picture, 8 black columns at the left.
    const cv::Size size(640, 256);
    cv::Mat picture(size, CV_8UC3);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            picture.at<cv::Vec3b>(y, x) = x < 8 ? cv::Vec3b(0, 0, 0)
                : cv::Vec3b(uchar(120 + (x + y) / 10), uchar(110 + y / 4), uchar(100 + x / 8));
    const auto coding = [](int luma_v, int restart_mcus, int restart_rows) {
        jpeg_encoder::options o = with(sampled(2, luma_v), true, true, restart_mcus);
        o.restart_in_rows = restart_rows;
        o.quality = 75;
        return o;
    };
    const struct {
        const char* name;
        jpeg_encoder::options options;
    } codings[] = {
        {"4:2:0, a restart marker every block", coding(2, 1, 0)},
        {"4:2:0, a restart marker every 4 blocks", coding(2, 4, 0)},
        {"4:2:0, a restart marker every row", coding(2, 0, 1)},
        {"4:2:2, a restart marker every block", coding(1, 1, 0)},
    };
    const cv::Rect parts[] = {cv::Rect(cv::Point(), size), cv::Rect(0, 0, 40, 24), cv::Rect(300, 200, 100, 56)};
    for (const auto& c : codings) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = jpeg_encoder::encode(picture, c.options);
        ASSERT_FALSE(bytes.empty());
        ASSERT_GT(scans_opening_with_a_restart(bytes), 0u) << "no scan shows the case";
        const cv::Mat whole = opencv_decode(bytes, true);
        for (const cv::Rect& part : parts) {
            const Decoded d = decode_part(bytes, part);
            ASSERT_EQ(d.outcome, JPEG_DECODED) << part;
            EXPECT_TRUE(same_pixels(d.pixels, whole(part))) << part;
        }
        for (bool after_the_marker : {false, true}) {
            SCOPED_TRACE(after_the_marker ? "cut after the opening restart marker" : "cut after the scan header");
            const Bytes cut = cut_at_opening_restart(bytes, after_the_marker);
            ASSERT_FALSE(cut.empty());
            for (const cv::Rect& part : parts)
                EXPECT_EQ(decode_part(cut, part).outcome, JPEG_BROKEN) << part;
        }
    }
}

// In a picture of one colour a block takes two decisions, each at most a bit in 32767 once its
// bin has learned the colour: past some fifty megapixels the code leaves out more zero bytes than
// a bound for every size allowed, and such pictures were refused. Read whatever their size.
TEST(JpegRegion, FlatArithmeticPictureOfManyMegapixelsIsRead)
{
    const struct {
        cv::Size size;
        int luma;
    } cases[] = {{{8000, 6000}, 1}, {{12000, 9000}, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size.width) + " x " + std::to_string(c.size.height));
        const Bytes bytes = jpeg_encoder::encode_flat(c.size, cv::Scalar(90, 120, 150), arithmetic_coding(c.luma, false, 0));
        ASSERT_LT(bytes.size(), 1000u);
        const cv::Rect crop((c.size.width - 448) / 2, (c.size.height - 448) / 2, 448, 448);
        const Decoded d = decode_part(bytes, crop);
        ASSERT_EQ(d.outcome, JPEG_DECODED);
        const cv::Mat same(d.pixels.size(), d.pixels.type(), cv::Scalar(d.pixels.at<cv::Vec3b>(0, 0)));
        EXPECT_TRUE(same_pixels(d.pixels, same));
        EXPECT_LE(cv::norm(cv::Scalar(d.pixels.at<cv::Vec3b>(0, 0)) - cv::Scalar(90, 120, 150), cv::NORM_INF), 2.0);
    }
}

// A progressive file whose scan script never sends the last bit of its AC coefficients is a
// valid file, but it cannot be told from one whose last scans were lost: it is refused.
TEST(JpegRegion, ProgressiveScriptThatNeverSendsTheLastBitsIsRefused)
{
    std::vector<jpeg_scan_info> scans(2);
    for (jpeg_scan_info& scan : scans) {
        scan.comps_in_scan = 1;
        scan.component_index[0] = 0;
    }
    scans[1].Ss = 1;
    scans[1].Se = 63;
    scans[1].Al = 1;
    for (bool arithmetic : {false, true}) {
        SCOPED_TRACE(arithmetic ? "arithmetic" : "huffman");
        jpeg_encoder::options o = with(grey(), true, arithmetic, 0);
        o.scans = scans;
        const Bytes bytes = jpeg_encoder::encode(jpeg_encoder::textured({320, 240}, 22), o);
        ASSERT_FALSE(opencv_decode(bytes, true).empty());
        EXPECT_EQ(decode_part(bytes, cv::Rect(0, 0, 320, 240)).outcome, JPEG_BROKEN);
    }
}

// ---- what is left to OpenCV or refused before decoding ----

TEST(JpegRegion, FourComponentsAreLeftToOpenCV)
{
    jpeg_encoder::options cmyk;
    cmyk.cmyk = true;
    const Bytes bytes = jpeg_encoder::encode(jpeg_encoder::textured({320, 240}, 5), cmyk);
    ASSERT_FALSE(bytes.empty());
    jpeg_region_decoder decoder(bytes.data(), bytes.size());
    jpeg_frame_s frame;
    EXPECT_EQ(decoder.read_frame(&frame), JPEG_UNSUPPORTED);
    EXPECT_EQ(frame.components, 4);
    cv::Mat pixels;
    EXPECT_EQ(decoder.decode(cv::Rect(0, 0, 8, 8), true, &pixels), JPEG_BROKEN);
}

// A flat 4000 x 3000 picture arithmetic-coded is some two hundred bytes: it is read. Huffman
// coding needs at least a bit per block, so the same claim in a Huffman file that small is refused.
TEST(JpegRegion, SizeFloorAppliesToHuffmanCodingOnly)
{
    const cv::Mat flat(3000, 4000, CV_8UC3, cv::Scalar(90, 120, 150));
    const Bytes arithmetic = jpeg_encoder::encode(flat, with(sampled(2, 2), false, true, 0));
    ASSERT_LT(arithmetic.size(), 1000u);
    const cv::Rect crop(1776, 1272, 448, 448);
    const Decoded read = decode_part(arithmetic, crop);
    ASSERT_EQ(read.outcome, JPEG_DECODED);
    EXPECT_TRUE(same_pixels(read.pixels, opencv_decode(arithmetic, true)(crop)));

    // A Huffman file of a small picture whose frame header claims 4000 x 3000.
    Bytes huffman = jpeg_encoder::encode(jpeg_encoder::textured({64, 48}, 1), sampled(2, 2));
    for (size_t i = 2; i + 8 < huffman.size(); ++i)
        if (huffman[i] == 0xFF && huffman[i + 1] == 0xC0) {
            huffman[i + 5] = 3000 >> 8;
            huffman[i + 6] = 3000 & 0xFF;
            huffman[i + 7] = 4000 >> 8;
            huffman[i + 8] = 4000 & 0xFF;
            break;
        }
    ASSERT_LT(huffman.size(), 4000u * 3000u / 1024u);
    jpeg_region_decoder decoder(huffman.data(), huffman.size());
    jpeg_frame_s frame;
    EXPECT_EQ(decoder.read_frame(&frame), JPEG_BROKEN);
    EXPECT_EQ(frame.width, 4000);
}

// A progressive file of more than five hundred valid scans would let one photo take minutes.
TEST(JpegRegion, ThousandsOfScansAreRefused)
{
    jpeg_encoder::options many = grey();
    many.progressive = true;
    many.scans = jpeg_encoder::many_scans();
    ASSERT_GT(many.scans.size(), 600u);
    const Bytes bytes = jpeg_encoder::encode(jpeg_encoder::textured({64, 48}, 6), many);
    ASSERT_FALSE(bytes.empty());
    ASSERT_FALSE(opencv_decode(bytes, true).empty()); // a valid file
    EXPECT_EQ(decode_part(bytes, cv::Rect(0, 0, 64, 48)).outcome, JPEG_BROKEN);
}

TEST(JpegRegion, MisuseIsRefused)
{
    const Bytes bytes = jpeg_encoder::encode(jpeg_encoder::textured({64, 48}, 2), sampled(2, 2));
    EXPECT_EQ(decode_part(bytes, cv::Rect(60, 0, 8, 8)).outcome, JPEG_BROKEN);  // beyond the right edge
    EXPECT_EQ(decode_part(bytes, cv::Rect(0, -1, 8, 8)).outcome, JPEG_BROKEN);  // above the top
    EXPECT_EQ(decode_part(bytes, cv::Rect(0, 0, 0, 8)).outcome, JPEG_BROKEN);   // empty
    jpeg_region_decoder unread(bytes.data(), bytes.size());
    cv::Mat pixels;
    EXPECT_EQ(unread.decode(cv::Rect(0, 0, 8, 8), true, &pixels), JPEG_BROKEN); // no frame read
    jpeg_region_decoder twice(bytes.data(), bytes.size());
    ASSERT_EQ(twice.read_frame(nullptr), JPEG_DECODED);
    ASSERT_EQ(twice.decode(cv::Rect(0, 0, 8, 8), true, &pixels), JPEG_DECODED);
    EXPECT_EQ(twice.decode(cv::Rect(0, 0, 8, 8), true, &pixels), JPEG_BROKEN);
    for (const Bytes& junk : {Bytes {}, Bytes {0xFF, 0xD8}, Bytes {'n', 'o', 't'}, Bytes(bytes.begin(), bytes.begin() + 100)})
        EXPECT_EQ(jpeg_region_decoder(junk.data(), junk.size()).read_frame(nullptr), JPEG_BROKEN) << junk.size();
}

// ---- a mapping whose file shrinks ----

// Another program cuts the file while it is mapped: reading the lost pages raises SIGBUS, which
// the decoder turns into a refusal instead of the end of the process.
TEST(JpegRegion, FileCutWhileMappedIsRefusedNotACrash)
{
    synthetic::TempFolder folder("quorvex_mapping");
    const Bytes bytes = jpeg_encoder::encode(jpeg_encoder::textured({1600, 1200}, 8), sampled(2, 2));
    ASSERT_GT(bytes.size(), 3u * 4096u);
    const std::filesystem::path path = folder.file("shrinking.jpg");
    for (size_t keep : {size_t(0), size_t(4096 + 100)}) {
        SCOPED_TRACE("cut to " + std::to_string(keep));
        ASSERT_TRUE(synthetic::write_bytes(path, bytes));
        mapped_file file;
        ASSERT_EQ(file.open(platform::fromUtf8(path.string())), mapped_file::MAPPED);
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(keep)), 0);
        jpeg_region_decoder decoder(file.data(), file.size());
        jpeg_frame_s frame;
        const jpeg_outcome header = decoder.read_frame(&frame);
        cv::Mat pixels;
        if (header == JPEG_DECODED)
            EXPECT_EQ(decoder.decode(cv::Rect(0, 0, 1600, 1200), true, &pixels), JPEG_BROKEN);
        else
            EXPECT_EQ(header, JPEG_BROKEN);
        EXPECT_EQ(keep == 0, header == JPEG_BROKEN);
    }
}

// The guard only catches its own range on its own thread: any other bus error still ends the
// process as before.
TEST(JpegRegionDeathTest, OtherBusErrorsStillEndTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            sigjmp_buf unused;
            const char range[16] = {};
            mapped_read_guard_arm(&unused, range, sizeof range);
            mapped_read_guard_disarm();
            std::raise(SIGBUS);
        },
        "");
}

} // namespace
