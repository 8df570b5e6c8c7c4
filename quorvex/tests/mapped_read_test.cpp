// A photo read in parts keeps only about a megabyte of its file resident, whatever its size: the
// decoders give back the pages of the mapping they have gone through, and the pixels are those
// of a decode that gives nothing back. A picture decoded whole keeps all it read until the
// decode ends. What a match is judged to hold (quorvex_match_memory) counts what stays mapped.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include <unistd.h>

#include "../src/image_input.h"
#include "../src/mapped_file.h"
#include "platform/mappedpages.h"
#include "platform/text.h"
#include "quorvex/quorvex.h"
#include "synthetic_camera.h"

namespace {

constexpr long long MB = 1 << 20;

struct Kind {
    const char* name;
    const char* extension;
    std::vector<int> parameters; // cv::imwrite's
    quorvex_photo_format format;
    bool progressive;
    bool in_parts; // else decoded whole
};

void PrintTo(const Kind& k, std::ostream* out)
{
    *out << k.name;
}

class MappedRead : public ::testing::TestWithParam<Kind> {};

// Noise: every kind of file is then large for its pixels, as a camera's fine photo is.
cv::Mat noise(const cv::Size& size)
{
    cv::Mat picture(size, CV_8UC3);
    cv::randu(picture, cv::Scalar::all(0), cv::Scalar::all(256));
    return picture;
}

TEST_P(MappedRead, KeepsResidentNoMoreOfTheFileThanCounted)
{
    const Kind& k = GetParam();
    synthetic::TempFolder folder("quorvex_mapped_read");
    const cv::Size size(3000, 2000);
    const cv::Mat picture = noise(size);
    const std::filesystem::path path = folder.file(std::string("photo") + k.extension);
    ASSERT_TRUE(cv::imwrite(path.string(), picture, k.parameters));
    const long long file_bytes = static_cast<long long>(std::filesystem::file_size(path));
    ASSERT_GT(file_bytes, 5 * MB) << "large enough to tell a window from the whole file";

    mapped_file file;
    ASSERT_EQ(file.open(platform::fromUtf8(path.string())), mapped_file::MAPPED);
    const cv::Rect crop(1272, 776, 456, 456);
    stored_pixels_s read;
    ASSERT_TRUE(decode_mapped_file(file, cv::IMREAD_COLOR, [&](const cv::Size&) { return crop; }, &read));
    // Read while the mapping stands, as it stands at the end of a decode.
    const long long resident = platform::residentBytesOfFile(path.string().c_str());

    // The pixels of a decode that keeps the whole file.
    const cv::Mat whole = cv::imread(path.string(), cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    ASSERT_FALSE(whole.empty());
    if (k.in_parts) {
        ASSERT_EQ(read.origin, crop.tl());
        ASSERT_EQ(read.pixels.size(), crop.size());
    }
    const cv::Mat part = read.pixels(cv::Rect(crop.tl() - read.origin, crop.size()));
    EXPECT_EQ(cv::norm(part, whole(crop), cv::NORM_INF), 0);

    quorvex_photo_claim_s claim;
    claim.format = k.format;
    claim.width = size.width;
    claim.height = size.height;
    claim.bits_per_pixel = 24;
    claim.components = 3;
    claim.multi_scan = k.progressive;
    claim.coefficient_bytes = k.progressive ? 3 * 3000 * 2000 * 2 : 0;
    claim.row_by_row = k.format == QUORVEX_PHOTO_TIFF;
    const int64_t without_file = quorvex_match_memory(&claim, 0, 0);
    claim.file_bytes = file_bytes;
    const long long counted = quorvex_match_memory(&claim, 0, 0) - without_file;
    RecordProperty("resident_bytes", std::to_string(resident));
    RecordProperty("file_bytes", std::to_string(file_bytes));
    // Resident memory comes in whole pages.
    EXPECT_LE(resident, counted + ::sysconf(_SC_PAGESIZE)) << "resident " << resident << " of " << file_bytes;
    if (k.in_parts)
        EXPECT_LE(resident, 2 * MB) << "of " << file_bytes;
    else
        EXPECT_EQ(counted, file_bytes);
}

INSTANTIATE_TEST_SUITE_P(Kinds, MappedRead,
    ::testing::Values(Kind {"baseline_jpeg", ".jpg", {cv::IMWRITE_JPEG_QUALITY, 95}, QUORVEX_PHOTO_JPEG, false, true},
        Kind {"progressive_jpeg", ".jpg", {cv::IMWRITE_JPEG_QUALITY, 95, cv::IMWRITE_JPEG_PROGRESSIVE, 1},
            QUORVEX_PHOTO_JPEG, true, true},
        Kind {"tiff_in_strips", ".tif", {cv::IMWRITE_TIFF_COMPRESSION, 1}, QUORVEX_PHOTO_TIFF, false, true},
        Kind {"png_decoded_whole", ".png", {cv::IMWRITE_PNG_COMPRESSION, 1}, QUORVEX_PHOTO_PNG, false, false}),
    [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

// Data cut short past the first megabytes that a decoder is handed is still found.
TEST(MappedRead, DamageBeyondTheFirstMegabytesIsStillFound)
{
    synthetic::TempFolder folder("quorvex_mapped_read");
    const std::filesystem::path path = folder.file("cut.jpg");
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(cv::imencode(".jpg", noise(cv::Size(3000, 2000)), bytes, {cv::IMWRITE_JPEG_QUALITY, 95}));
    ASSERT_GT(bytes.size(), size_t(5 * MB));
    bytes.resize(bytes.size() - bytes.size() / 4);
    ASSERT_TRUE(synthetic::write_bytes(path, bytes));
    mapped_file file;
    ASSERT_EQ(file.open(platform::fromUtf8(path.string())), mapped_file::MAPPED);
    stored_pixels_s read;
    EXPECT_FALSE(decode_mapped_file(file, cv::IMREAD_COLOR, [](const cv::Size&) { return cv::Rect(1272, 776, 456, 456); },
        &read));
}

} // namespace
