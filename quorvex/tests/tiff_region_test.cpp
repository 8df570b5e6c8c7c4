// The TIFFs cameras and editors write are read a row at a time, keeping only the part asked for,
// with the pixels of cv::imdecode; every other TIFF is left to it. Data missing anywhere refuses
// the picture, as the whole decode refuses it.
#include "../src/tiff_region.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include <opencv2/imgcodecs.hpp>
#include <tiffio.h>

#include "../src/image_input.h"
#include "../src/mapped_file.h"
#include "platform/text.h"
#include "synthetic_camera.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Kind {
    const char* name;
    cv::Size size;
    uint16_t photometric = PHOTOMETRIC_RGB;
    int samples = 3;
    int bits = 8;
    uint16_t compression = COMPRESSION_NONE;
    uint16_t predictor = PREDICTOR_NONE;
    int rows_per_strip = 16; // 0: one strip
    bool tiled = false;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    uint16_t planar = PLANARCONFIG_CONTIG;
    bool read_by_rows = true; // else left to OpenCV
};

void PrintTo(const Kind& k, std::ostream* out)
{
    *out << k.name;
}

// A picture of the kind, written by libtiff; empty on failure.
Bytes write_tiff(const Kind& k, const std::filesystem::path& path)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (tiff == nullptr)
        return {};
    const uint32_t width = static_cast<uint32_t>(k.size.width);
    const uint32_t height = static_cast<uint32_t>(k.size.height);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, k.samples);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, k.bits);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, k.photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, k.planar);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, k.compression);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, k.orientation);
    if (k.predictor != PREDICTOR_NONE)
        TIFFSetField(tiff, TIFFTAG_PREDICTOR, k.predictor);
    if (k.samples == 4 || (k.samples == 2 && k.photometric != PHOTOMETRIC_RGB)) {
        const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    const int bytes_per_sample = k.bits / 8;
    std::mt19937 random(width * 31 + height);
    const auto sample = [&](uint32_t x, uint32_t y, int s) {
        // Gradients and noise, so that compression has something to do and rows differ.
        return static_cast<uint16_t>(((x * 7 + y * 3 + s * 50) + random() % 23) & (k.bits == 16 ? 0xFFFF : 0xFF));
    };
    bool ok = true;
    if (k.tiled) {
        const uint32_t tile = 64;
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, tile);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, tile);
        std::vector<uint8_t> buffer(size_t(tile) * tile * k.samples * bytes_per_sample);
        for (uint32_t ty = 0; ok && ty < height; ty += tile)
            for (uint32_t tx = 0; ok && tx < width; tx += tile) {
                for (uint32_t y = 0; y < tile; ++y)
                    for (uint32_t x = 0; x < tile; ++x)
                        for (int s = 0; s < k.samples; ++s)
                            buffer[(size_t(y) * tile + x) * k.samples + s] = static_cast<uint8_t>(sample(tx + x, ty + y, s));
                ok = TIFFWriteTile(tiff, buffer.data(), tx, ty, 0, 0) > 0;
            }
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, k.rows_per_strip > 0 ? uint32_t(k.rows_per_strip) : height);
        const int planes = k.planar == PLANARCONFIG_SEPARATE ? k.samples : 1;
        const int per_pixel = k.planar == PLANARCONFIG_SEPARATE ? 1 : k.samples;
        std::vector<uint8_t> row(size_t(width) * per_pixel * bytes_per_sample);
        for (int plane = 0; ok && plane < planes; ++plane)
            for (uint32_t y = 0; ok && y < height; ++y) {
                for (uint32_t x = 0; x < width; ++x)
                    for (int s = 0; s < per_pixel; ++s) {
                        const uint16_t v = sample(x, y, plane + s);
                        if (bytes_per_sample == 2)
                            reinterpret_cast<uint16_t*>(row.data())[size_t(x) * per_pixel + s] = v;
                        else
                            row[size_t(x) * per_pixel + s] = static_cast<uint8_t>(v);
                    }
                ok = TIFFWriteScanline(tiff, row.data(), y, static_cast<uint16_t>(plane)) == 1;
            }
    }
    TIFFClose(tiff);
    if (!ok)
        return {};
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

cv::Mat opencv_decode(const Bytes& bytes)
{
    return cv::imdecode(bytes, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
}

std::vector<cv::Rect> parts_of(const cv::Size& size)
{
    const int w = size.width;
    const int h = size.height;
    std::vector<cv::Rect> parts = {{0, 0, w, h}, {0, 0, 1, 1}, {w - 1, h - 1, 1, 1}, {w / 3, h / 4, w / 2, h / 2},
        {0, h - 5, w, 5}};
    std::mt19937 random(static_cast<unsigned>(w * h));
    for (int i = 0; i < 3; ++i) {
        const int pw = 1 + static_cast<int>(random() % unsigned(w));
        const int ph = 1 + static_cast<int>(random() % unsigned(h));
        parts.emplace_back(int(random() % unsigned(w - pw + 1)), int(random() % unsigned(h - ph + 1)), pw, ph);
    }
    return parts;
}

class TiffKinds : public ::testing::TestWithParam<Kind> {};

TEST_P(TiffKinds, EveryPartEqualsTheWholeDecode)
{
    const Kind& k = GetParam();
    synthetic::TempFolder folder("quorvex_tiff");
    const std::filesystem::path path = folder.file(std::string(k.name) + ".tif");
    const Bytes bytes = write_tiff(k, path);
    ASSERT_FALSE(bytes.empty());
    const cv::Mat whole = opencv_decode(bytes);
    ASSERT_EQ(whole.size(), k.size);
    for (const cv::Rect& part : parts_of(k.size)) {
        SCOPED_TRACE(::testing::Message() << part);
        cv::Size size;
        cv::Rect got;
        cv::Mat pixels;
        const tiff_outcome outcome = decode_tiff_region(
            bytes.data(), bytes.size(), [&](const cv::Size&) { return part; }, &size, &got, &pixels);
        if (!k.read_by_rows) {
            EXPECT_EQ(outcome, TIFF_UNSUPPORTED);
        } else {
            ASSERT_EQ(outcome, TIFF_DECODED);
            EXPECT_EQ(size, k.size);
            EXPECT_EQ(got, part);
            ASSERT_EQ(pixels.size(), part.size());
            EXPECT_EQ(cv::norm(pixels, whole(part), cv::NORM_INF), 0);
        }
        // Through the engine's reader, by rows or whole: the same pixels, from the part's corner
        // or from the picture's.
        stored_pixels_s read;
        ASSERT_TRUE(w_read_image_part(platform::fromUtf8(path.string()).c_str(), cv::IMREAD_COLOR, nullptr, nullptr,
            nullptr, [&](const cv::Size&) { return part; }, &read));
        EXPECT_EQ(read.size, k.size);
        const cv::Rect at = part - read.origin;
        ASSERT_EQ(at & cv::Rect(cv::Point(), read.pixels.size()), at);
        EXPECT_EQ(cv::norm(read.pixels(at), whole(part), cv::NORM_INF), 0);
        EXPECT_EQ(read.pixels.size(), k.read_by_rows ? part.size() : k.size);
    }
}

Kind lzw(Kind k)
{
    k.compression = COMPRESSION_LZW;
    return k;
}

INSTANTIATE_TEST_SUITE_P(Tiff, TiffKinds,
    ::testing::Values(Kind {"rgb_strips", {301, 203}},
        Kind {"rgb_one_row_strips", {257, 130}, PHOTOMETRIC_RGB, 3, 8, COMPRESSION_NONE, PREDICTOR_NONE, 1},
        Kind {"rgb_one_strip", {200, 150}, PHOTOMETRIC_RGB, 3, 8, COMPRESSION_NONE, PREDICTOR_NONE, 0},
        lzw(Kind {"rgb_lzw", {333, 222}}),
        Kind {"rgb_deflate_predictor", {320, 240}, PHOTOMETRIC_RGB, 3, 8, COMPRESSION_ADOBE_DEFLATE,
            PREDICTOR_HORIZONTAL},
        Kind {"rgb_packbits", {160, 100}, PHOTOMETRIC_RGB, 3, 8, COMPRESSION_PACKBITS},
        Kind {"grey", {211, 170}, PHOTOMETRIC_MINISBLACK, 1},
        Kind {"grey_white_is_zero", {170, 211}, PHOTOMETRIC_MINISWHITE, 1},
        // Left to OpenCV: tiles, alpha, 16 bits, another orientation, planes.
        Kind {"rgb_tiled", {200, 130}, PHOTOMETRIC_RGB, 3, 8, COMPRESSION_NONE, PREDICTOR_NONE, 16, true,
            ORIENTATION_TOPLEFT, PLANARCONFIG_CONTIG, false},
        Kind {"rgba", {120, 90}, PHOTOMETRIC_RGB, 4, 8, COMPRESSION_NONE, PREDICTOR_NONE, 16, false,
            ORIENTATION_TOPLEFT, PLANARCONFIG_CONTIG, false},
        Kind {"rgb_16_bit", {120, 90}, PHOTOMETRIC_RGB, 3, 16, COMPRESSION_NONE, PREDICTOR_NONE, 16, false,
            ORIENTATION_TOPLEFT, PLANARCONFIG_CONTIG, false},
        Kind {"rgb_bottom_up", {120, 90}, PHOTOMETRIC_RGB, 3, 8, COMPRESSION_NONE, PREDICTOR_NONE, 16, false,
            ORIENTATION_BOTLEFT, PLANARCONFIG_CONTIG, false},
        Kind {"rgb_planes", {120, 90}, PHOTOMETRIC_RGB, 3, 8, COMPRESSION_NONE, PREDICTOR_NONE, 16, false,
            ORIENTATION_TOPLEFT, PLANARCONFIG_SEPARATE, false}),
    [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

// Cut anywhere in its pixel data, a TIFF is refused for every part, also one above the cut; so
// it is by the whole decode.
TEST(TiffRegion, CutFileIsRefusedForEveryPart)
{
    synthetic::TempFolder folder("quorvex_tiff_cut");
    for (const Kind& k : {Kind {"rgb_strips", {300, 200}}, lzw(Kind {"rgb_lzw", {300, 200}})}) {
        SCOPED_TRACE(k.name);
        Bytes bytes = write_tiff(k, folder.file("cut.tif"));
        ASSERT_FALSE(bytes.empty());
        // libtiff writes the pixels first and the directory last: the cut takes pixels only.
        const cv::Mat whole = opencv_decode(bytes);
        ASSERT_FALSE(whole.empty());
        uint32_t at = 0;
        std::memcpy(&at, bytes.data() + 4, 4);
        ASSERT_GT(at, bytes.size() / 2);
        ASSERT_LT(at, bytes.size());
        for (uint32_t lost : {1u, 100u, at / 2}) {
            SCOPED_TRACE(std::to_string(lost) + " bytes of pixels lost");
            // The directory moved up, with its offsets pointing where the pixels were.
            Bytes cut(bytes.size() - lost);
            std::copy(bytes.begin(), bytes.begin() + (at - lost), cut.begin());
            std::copy(bytes.begin() + at, bytes.end(), cut.begin() + (at - lost));
            const uint32_t moved = at - lost;
            std::memcpy(cut.data() + 4, &moved, 4);
            EXPECT_TRUE(opencv_decode(cut).empty());
            cv::Size size;
            cv::Rect part;
            cv::Mat pixels;
            EXPECT_EQ(decode_tiff_region(cut.data(), cut.size(), [](const cv::Size&) { return cv::Rect(0, 0, 10, 10); },
                          &size, &part, &pixels),
                TIFF_BROKEN);
            EXPECT_TRUE(pixels.empty());
        }
    }
}

// Another program cuts the file while it is mapped: a refusal, not the end of the process.
TEST(TiffRegion, FileCutWhileMappedIsRefusedNotACrash)
{
    synthetic::TempFolder folder("quorvex_tiff_mapping");
    const std::filesystem::path path = folder.file("shrinking.tif");
    Kind k {"big", {1200, 900}};
    k.rows_per_strip = 8;
    const Bytes bytes = write_tiff(k, path);
    ASSERT_GT(bytes.size(), 3u * 4096u);
    // The directory lies at the end; libtiff has read it once the file is open, so the cut
    // takes pixels away under the rows being read.
    ASSERT_TRUE(synthetic::write_bytes(path, bytes));
    mapped_file file;
    ASSERT_EQ(file.open(platform::fromUtf8(path.string())), mapped_file::MAPPED);
    cv::Size size;
    cv::Rect part;
    cv::Mat pixels;
    bool cut = false;
    const tiff_outcome outcome = decode_tiff_region(
        file.data(), file.size(),
        [&](const cv::Size& s) {
            cut = ::truncate(path.c_str(), 4096 + 100) == 0;
            return cv::Rect(cv::Point(), s);
        },
        &size, &part, &pixels);
    ASSERT_TRUE(cut);
    EXPECT_EQ(outcome, TIFF_BROKEN);
    EXPECT_TRUE(pixels.empty());
}

} // namespace
