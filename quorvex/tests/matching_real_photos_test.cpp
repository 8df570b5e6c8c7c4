// Fingerprints of two real cameras of the same make and model: the sensor noise, not the
// metadata, must decide. Reads the shared photo collection and skips when it is absent.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "../src/fingerprint_build.h"
#include "../src/matching.h"
#include "../src/residual.h"
#include "match_helpers.h"
#include "platform/text.h"
#include "synthetic_camera.h"

namespace {

namespace fs = std::filesystem;
using namespace match_helpers;

// Builds a fingerprint from a device's first few photos, then matches later ones against it and
// checks verdict and correlation. photos_of lists the files of a device in a fixed order, and the
// tests pick references and probes from that list by index, which is why each begins with
// REQUIRE_PHOTOS. The later tests write altered copies to a temporary folder, with other
// orientation tags, turned pixels or a larger size, to show that the sensor pattern is still
// found.
const fs::path DRESDEN = fs::path(TESSALOC_TEST_DATA_DIR) / "dresden";

// Photos of one device in one folder, sorted by name.
std::vector<std::wstring> photos_of(const std::string& folder, int device)
{
    std::vector<std::wstring> paths;
    // The closing underscore keeps device numbers apart: the prefix for device 1 does not fit a
    // name that goes on with 10.
    const std::string prefix = "Nikon_D70_" + std::to_string(device) + "_";
    std::error_code ignored;
    // With an error code passed in, a folder that cannot be opened gives an empty list instead of
    // an exception, so have_photos can turn it into a skip.
    for (const auto& entry : fs::directory_iterator(DRESDEN / folder, ignored))
        if (entry.path().filename().string().rfind(prefix, 0) == 0)
            paths.push_back(platform::fromUtf8(entry.path().string()));
    // Directory order is unspecified, while the tests rely on an index such as own[7] naming the
    // same photo on each run.
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::string file_name(const std::wstring& path)
{
    return fs::path(platform::toUtf8(path)).filename().string();
}

bool have_photos()
{
    // Ten covers the highest fixed index in use, 7, and leaves at least five probes after five
    // references. The nat-jpg folder is not asked for, since without it the listing is merely
    // shorter.
    return photos_of("ff-jpg", 0).size() >= 10 && photos_of("ff-jpg", 1).size() >= 10;
}

#define REQUIRE_PHOTOS()                                                                        \
    if (!have_photos())                                                                         \
    GTEST_SKIP() << "real photos not found under " << DRESDEN.string()                          \
                 << " (needs dresden/ff-jpg with ten photos of each Nikon_D70 device)"

// Sets the EXIF orientation value of a JPEG's first directory in place; false when there is none.
bool patch_orientation(std::vector<uint8_t>& jpeg, int orientation)
{
    // The length is given because the marker ends in two zero bytes, at which a plain C string
    // would stop.
    const std::string marker("Exif\0\0", 6);
    const auto at = std::search(jpeg.begin(), jpeg.begin() + std::min<size_t>(jpeg.size(), 65536),
        marker.begin(), marker.end());
    if (at == jpeg.end())
        return false;
    // The TIFF header follows the six marker bytes, and offsets inside the EXIF data count from
    // it, not from the start of the file.
    const size_t tiff = static_cast<size_t>(at - jpeg.begin()) + 6;
    // The header begins with MM for big-endian and II for little-endian numbers; both readers
    // below follow this choice.
    const bool big = jpeg[tiff] == 'M';
    auto read16 = [&](size_t p) {
        return big ? (jpeg[p] << 8 | jpeg[p + 1]) : (jpeg[p] | jpeg[p + 1] << 8);
    };
    auto read32 = [&](size_t p) {
        return big ? (uint32_t(read16(p)) << 16 | read16(p + 2)) : (read16(p) | uint32_t(read16(p + 2)) << 16);
    };
    const size_t ifd = tiff + read32(tiff + 4);
    const int entries = read16(ifd);
    for (int i = 0; i < entries; ++i) {
        // A directory is a two-byte count followed by entries of 12 bytes, so entry 2 starts at
        // ifd + 2 + 24.
        const size_t e = ifd + 2 + 12 * static_cast<size_t>(i);
        if (read16(e) == 0x0112) {
            // The value field starts at byte 8 of the entry and a 16-bit value fills its first two
            // bytes: orientation 6 is stored as 0, 6 in big-endian and 6, 0 in little-endian
            // order. The file keeps its length, so the other offsets stay valid.
            jpeg[e + 8] = static_cast<uint8_t>(big ? 0 : orientation);
            jpeg[e + 9] = static_cast<uint8_t>(big ? orientation : 0);
            return true;
        }
    }
    return false;
}

std::vector<uint8_t> read_file(const std::wstring& path)
{
    // A file that cannot be opened gives an empty vector, in which patch_orientation finds no
    // marker and returns false.
    std::ifstream in(platform::toUtf8(path), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(RealPhotos, EachDeviceMatchesOnlyItsOwnPhotos)
{
    REQUIRE_PHOTOS();
    std::printf("\n%-24s %-10s %10s %8s %7s\n", "photo", "fingerprint", "corr", "matched", "remark");
    for (int device = 0; device < 2; ++device) {
        const std::vector<std::wstring> own = photos_of("ff-jpg", device);
        const std::vector<std::wstring> references(own.begin(), own.begin() + 5);
        // The application builds with the quality check on.
        fingerprint_binary_s record = build_record(references, true);
        ASSERT_NE(nullptr, record.data);

        struct Probe {
            std::wstring path;
            bool expected_match;
            bool natural;
        };
        std::vector<Probe> probes;
        // Probes start after the five references, so no photo is judged against a fingerprint it
        // helped to build.
        for (size_t i = 5; i < own.size(); ++i)
            probes.push_back({own[i], true, false});
        for (const std::wstring& p : photos_of("ff-jpg", 1 - device))
            probes.push_back({p, false, false});
        for (int d = 0; d < 2; ++d)
            for (const std::wstring& p : photos_of("nat-jpg", d))
                probes.push_back({p, d == device, true});

        for (const Probe& probe : probes) {
            const verdict v = match_one(record, probe.path);
            ASSERT_EQ(QUORVEX_OK, v.code);
            ASSERT_EQ(200, v.entry_code) << platform::toUtf8(v.json);
            std::printf("%-24s device %-3d %10.6f %8d %7d\n", file_name(probe.path).c_str(), device,
                v.corr, v.matched, v.remark);
            // Same make and model on both devices: the remark never tells them apart.
            EXPECT_EQ(200, v.remark) << file_name(probe.path);
            if (probe.natural)
                continue; // natural scenes are listed, not judged
            // The two limits leave a gap: own photos must exceed 0.03 and the other device's stay
            // below 0.01, about where a verdict turns to a match.
            if (probe.expected_match) {
                EXPECT_EQ(1, v.matched) << file_name(probe.path);
                EXPECT_GT(v.corr, 0.03) << file_name(probe.path);
            } else {
                EXPECT_EQ(0, v.matched) << file_name(probe.path);
                EXPECT_LT(v.corr, 0.01) << file_name(probe.path);
            }
        }
        release_fingerprint(&record);
    }
    std::fflush(stdout);
}

// Residuals are taken as the sensor stored them, so the orientation tag changes nothing.
TEST(RealPhotos, MixedOrientationTagsGiveTheSameFingerprint)
{
    REQUIRE_PHOTOS();
    synthetic::TempFolder folder("quorvex_orientation");
    const std::vector<std::wstring> own = photos_of("ff-jpg", 0);
    const std::vector<std::wstring> references(own.begin(), own.begin() + 4);
    // One tag for each of the four references: upright, half a turn and the two quarter turns.
    const int tags[] = {1, 3, 6, 8};
    std::vector<std::wstring> patched;
    for (size_t i = 0; i < references.size(); ++i) {
        std::vector<uint8_t> bytes = read_file(references[i]);
        ASSERT_TRUE(patch_orientation(bytes, tags[i])) << file_name(references[i]);
        const fs::path path = folder.file("patched_" + std::to_string(i) + ".jpg");
        ASSERT_TRUE(synthetic::write_bytes(path, bytes));
        patched.push_back(platform::fromUtf8(path.string()));
    }
    sensor_fingerprint_s original;
    sensor_fingerprint_s mixed;
    ASSERT_EQ(QUORVEX_OK, build_sensor_fingerprint(&original, references, L"", true, nullptr, nullptr));
    ASSERT_EQ(QUORVEX_OK, build_sensor_fingerprint(&mixed, patched, L"", true, nullptr, nullptr));
    // The orientation differs between the two builds, which shows that the rewritten tags were
    // read and did not go unnoticed.
    EXPECT_EQ("6", original.orientation);
    EXPECT_EQ("1", mixed.orientation);
    double corr = 0.0;
    ASSERT_TRUE(normalised_correlation(original.fingerprint, mixed.fingerprint, &corr));
    std::printf("correlation of the fingerprint from orientations 1, 3, 6, 8 with the original: %.6f\n", corr);
    EXPECT_GT(corr, 0.99);
}

// A photo turned half a turn in its pixels (and tagged upright) still matches.
TEST(RealPhotos, HalfTurnedPhotoMatches)
{
    REQUIRE_PHOTOS();
    synthetic::TempFolder folder("quorvex_half_turn");
    const std::vector<std::wstring> own = photos_of("ff-jpg", 0);
    fingerprint_binary_s record = build_record({own.begin(), own.begin() + 5}, true);
    // The pixels are wanted as stored; obeying a quarter-turn tag would give 2000 x 3008 and fail
    // the size check below.
    cv::Mat picture = cv::imread(platform::toUtf8(own[7]), cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    ASSERT_EQ(cv::Size(3008, 2000), picture.size());
    cv::rotate(picture, picture, cv::ROTATE_180);
    const fs::path turned = folder.file("turned.jpg");
    ASSERT_TRUE(synthetic::write_bytes(turned, synthetic::encode_jpeg(picture, 95, "NIKON CORPORATION", "NIKON D70", 1)));
    // Mode 0 refuses photos of another size, so this match owes nothing to resizing.
    const verdict v = match_one(record, platform::fromUtf8(turned.string()), 0);
    ASSERT_EQ(QUORVEX_OK, v.code);
    EXPECT_EQ(1, v.matched) << platform::toUtf8(v.json);
    EXPECT_GT(v.corr, 0.03);
    std::printf("half-turned photo at 3008 x 2000: corr %.6f\n", v.corr);
    release_fingerprint(&record);
}

// The same at 4000 x 3000, where the centred crop's row offset is rounded (1276 to 1272): the
// photos are scaled up alike, so the sensor pattern scales with them, and the half-turn attempt
// must take its crop at the mirrored offset to line up.
TEST(RealPhotos, HalfTurnedPhotoMatchesWhenScaledTo4000x3000)
{
    REQUIRE_PHOTOS();
    synthetic::TempFolder folder("quorvex_half_turn_4000");
    const cv::Size size(4000, 3000);
    // With equal crops the test would not reach the rounding. Here the 448 rows of the centred
    // crop start at 1272, and their mirror image starts at 3000 - 448 - 1272 = 1280.
    ASSERT_NE(central_crop_rect(size), mirrored_crop_rect(size));
    auto scaled = [&](const std::wstring& path, const std::string& name, bool turn) {
        cv::Mat picture = cv::imread(platform::toUtf8(path), cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
        cv::resize(picture, picture, size, 0, 0, cv::INTER_CUBIC);
        if (turn)
            cv::rotate(picture, picture, cv::ROTATE_180);
        const fs::path file = folder.file(name);
        EXPECT_TRUE(synthetic::write_bytes(file, synthetic::encode_jpeg(picture, 95, "NIKON CORPORATION", "NIKON D70", 1)));
        return platform::fromUtf8(file.string());
    };
    const std::vector<std::wstring> own = photos_of("ff-jpg", 0);
    std::vector<std::wstring> references;
    for (int i = 0; i < 5; ++i)
        references.push_back(scaled(own[i], "r" + std::to_string(i) + ".jpg", false));
    fingerprint_binary_s record = build_record(references, true);
    const verdict same = match_one(record, scaled(own[7], "own.jpg", true), 0);
    // The control: a turned photo of the other device must still be refused, or the extra attempt
    // would be creating matches.
    const verdict other = match_one(record, scaled(photos_of("ff-jpg", 1)[2], "other.jpg", true), 0);
    ASSERT_EQ(QUORVEX_OK, same.code);
    ASSERT_EQ(QUORVEX_OK, other.code);
    std::printf("half-turned photo at 4000 x 3000 (scaled up): corr %.6f; another device's: %.6f\n", same.corr,
        other.corr);
    EXPECT_EQ(1, same.matched) << platform::toUtf8(same.json);
    EXPECT_GT(same.corr, 0.016); // the top probability band
    EXPECT_EQ(0, other.matched) << other.corr;
    release_fingerprint(&record);
}
