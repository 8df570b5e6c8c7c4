// Decoding only the crops changes no result on an intact photo: residuals, fingerprints and
// matching documents equal those of the whole decode bit for bit, on synthetic JPEGs of every
// kind and on every shared real photo. A damaged photo is refused instead of matched on grey.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "../src/fingerprint_build.h"
#include "../src/fingerprint_record.h"
#include "../src/image_input.h"
#include "../src/matching.h"
#include "../src/residual.h"
#include "jpeg_encoder.h"
#include "match_helpers.h"
#include "platform/text.h"
#include "synthetic_camera.h"

namespace {

namespace fs = std::filesystem;
using namespace match_helpers;
using Bytes = std::vector<uint8_t>;

const fs::path DRESDEN = fs::path(TESSALOC_TEST_DATA_DIR) / "dresden";

// Switches the engine to the whole decode by cv::imdecode it had before, for one scope.
class WholeDecoding {
public:
    WholeDecoding() { set_whole_jpeg_decoding(true); }
    ~WholeDecoding() { set_whole_jpeg_decoding(false); }
    WholeDecoding(const WholeDecoding&) = delete;
    WholeDecoding& operator=(const WholeDecoding&) = delete;
};

Bytes read_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::wstring wide(const fs::path& path) { return platform::fromUtf8(path.string()); }

bool same(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// The residual as the engine takes it from the whole picture: cv::imdecode, the landscape turn,
// the central crop.
sensor_fingerprint_s whole_picture_residual(const fs::path& path, bool decorrelate)
{
    cv::Mat picture = cv::imread(path.string(), cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    rotate_to_landscape(picture);
    sensor_fingerprint_s record;
    EXPECT_EQ(extract_noise_residual(picture, &record, decorrelate, false), QUORVEX_OK);
    return record;
}

void expect_residuals_of_whole_picture(const fs::path& path)
{
    SCOPED_TRACE(path.filename().string());
    for (bool decorrelate : {false, true}) {
        sensor_fingerprint_s cropped;
        ASSERT_EQ(get_image_fingerprint(wide(path).c_str(), &cropped, nullptr, decorrelate, false), QUORVEX_OK);
        const sensor_fingerprint_s whole = whole_picture_residual(path, decorrelate);
        EXPECT_TRUE(same(cropped.fingerprint, whole.fingerprint)) << "decorrelate " << decorrelate;
        EXPECT_EQ(cropped.constant_area_ratio, whole.constant_area_ratio);
    }
}

// The matching document of each mode, with the region decoder and with the whole decode.
void expect_same_documents(const fingerprint_binary_s& record, const fs::path& photo,
    std::initializer_list<int> modes = {0, 1, 2})
{
    for (int mode : modes) {
        const verdict cropped = match_one(record, wide(photo), mode);
        verdict whole;
        {
            WholeDecoding old;
            whole = match_one(record, wide(photo), mode);
        }
        ASSERT_EQ(cropped.code, QUORVEX_OK);
        EXPECT_EQ(cropped.json, whole.json) << photo.filename().string() << " mode " << mode;
    }
}

void expect_same_building(const std::vector<std::wstring>& paths)
{
    sensor_fingerprint_s cropped;
    sensor_fingerprint_s whole;
    ASSERT_EQ(build_sensor_fingerprint(&cropped, paths, L"", true, nullptr, nullptr), QUORVEX_OK);
    {
        WholeDecoding old;
        ASSERT_EQ(build_sensor_fingerprint(&whole, paths, L"", true, nullptr, nullptr), QUORVEX_OK);
    }
    EXPECT_TRUE(same(cropped.fingerprint, whole.fingerprint));
    EXPECT_EQ(cropped.nmse, whole.nmse);
    EXPECT_EQ(cropped.variance, whole.variance);
    EXPECT_EQ(cropped.width, whole.width);
    EXPECT_EQ(cropped.height, whole.height);
}

// ---- synthetic photos of every kind ----

struct Kind {
    const char* name;
    jpeg_encoder::options options;
    cv::Size stored;
};

// The case's name in test listings, instead of its bytes.
void PrintTo(const Kind& c, std::ostream* out)
{
    *out << c.name;
}

jpeg_encoder::options kind(int h, int v, bool progressive = false, bool arithmetic = false, int restart = 0)
{
    jpeg_encoder::options o;
    o.luma_h = h;
    o.luma_v = v;
    o.progressive = progressive;
    o.arithmetic = arithmetic;
    o.restart_interval = restart;
    o.quality = 92;
    return o;
}

jpeg_encoder::options grey_kind()
{
    jpeg_encoder::options o;
    o.grey = true;
    return o;
}

// Four components: decoded whole by OpenCV, as before.
jpeg_encoder::options cmyk_kind()
{
    jpeg_encoder::options o;
    o.cmyk = true;
    return o;
}

class SyntheticKinds : public ::testing::TestWithParam<Kind> {
protected:
    // Photo n of a camera of this kind's size, written in this kind's encoding with EXIF texts.
    fs::path write_photo(const synthetic::TempFolder& folder, const synthetic::Camera& camera, int n) const
    {
        Bytes bytes = jpeg_encoder::encode(camera.photo(static_cast<uint64_t>(n)), GetParam().options);
        EXPECT_FALSE(bytes.empty());
        const Bytes exif = synthetic::exif_segment("Maker", "Model 7", 6);
        bytes.insert(bytes.begin() + 2, exif.begin(), exif.end());
        const fs::path path = folder.file("photo_" + std::to_string(n) + ".jpg");
        EXPECT_TRUE(synthetic::write_bytes(path, bytes));
        return path;
    }
};

TEST_P(SyntheticKinds, ResidualsFingerprintsAndDocumentsEqualTheWholeDecode)
{
    const Kind& k = GetParam();
    synthetic::TempFolder folder("quorvex_kinds");
    const synthetic::Camera camera(21, k.stored);
    std::vector<std::wstring> references;
    for (int n = 0; n < 3; ++n)
        references.push_back(wide(write_photo(folder, camera, n)));
    const fs::path tested = write_photo(folder, camera, 50);

    expect_residuals_of_whole_picture(tested);
    expect_same_building(references);

    fingerprint_binary_s record = build_record(references, false);
    ASSERT_NE(record.data, nullptr);
    expect_same_documents(record, tested);
    const verdict own = match_one(record, wide(tested));
    EXPECT_EQ(own.matched, 1) << platform::toUtf8(own.json);
    release_fingerprint(&record);

    // A fingerprint of another size: mode 2 resizes the part of the photo its resized crops read,
    // decoded with the crops (record form) or once the fingerprint file is read (file form), and
    // answers as the resize of the whole picture did.
    const synthetic::Camera other(22, cv::Size(k.stored.width + 96, k.stored.height + 64));
    std::vector<std::wstring> others;
    for (int n = 0; n < 2; ++n) {
        const fs::path path = folder.file("other_" + std::to_string(n) + ".png");
        ASSERT_TRUE(cv::imwrite(path.string(), other.photo(static_cast<uint64_t>(n))));
        others.push_back(wide(path));
    }
    fingerprint_binary_s resized = build_record(others, false);
    expect_same_documents(resized, tested);
    const std::wstring file = wide(folder.file("other.cfp"));
    ASSERT_EQ(save_fingerprint_to_disk(&resized, file.c_str()), QUORVEX_OK);
    release_fingerprint(&resized);
    auto file_document = [&] {
        wchar_t* json = nullptr;
        EXPECT_EQ(match_device_origins(file.c_str(), wide(tested).c_str(), 2, &json, nullptr), QUORVEX_OK);
        return take_text(json);
    };
    const std::wstring cropped = file_document();
    WholeDecoding old;
    EXPECT_EQ(cropped, file_document());
}

INSTANTIATE_TEST_SUITE_P(Jpeg, SyntheticKinds,
    ::testing::Values(Kind {"sampling_420", kind(2, 2), {1600, 1200}},
        // 1000 x 1000 and 1920 x 1080 round their crop offsets: the half-turn crop lies elsewhere.
        Kind {"sampling_444", kind(1, 1), {1000, 1000}},
        Kind {"sampling_422", kind(2, 1), {1920, 1080}},
        Kind {"greyscale", grey_kind(), {1200, 900}},
        Kind {"portrait_stored_420", kind(2, 2), {900, 1600}},
        Kind {"portrait_stored_422", kind(2, 1), {1000, 1500}},
        Kind {"progressive", kind(2, 2, true), {1200, 900}},
        Kind {"restart_markers", kind(2, 2, false, false, 5), {1000, 1000}},
        Kind {"arithmetic", kind(2, 2, false, true), {1200, 900}},
        Kind {"cmyk", cmyk_kind(), {1000, 1000}}),
    [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

// A flat photo of 4000 x 3000 arithmetic-coded in a few hundred bytes is read, not refused as
// a file too small for its picture: its crop is all flat, which matching reports as such.
TEST(RegionDecoding, FlatArithmeticPhotoIsReadAndFoundFlat)
{
    synthetic::TempFolder folder("quorvex_flat");
    jpeg_encoder::options arithmetic = kind(2, 2, false, true);
    const Bytes bytes = jpeg_encoder::encode(cv::Mat(3000, 4000, CV_8UC3, cv::Scalar(90, 120, 150)), arithmetic);
    ASSERT_LT(bytes.size(), 1000u);
    const fs::path path = folder.file("flat.jpg");
    ASSERT_TRUE(synthetic::write_bytes(path, bytes));
    sensor_fingerprint_s record;
    ASSERT_EQ(get_image_fingerprint(wide(path).c_str(), &record, nullptr, true, false), QUORVEX_OK);
    EXPECT_EQ(record.width, 4000);
    EXPECT_EQ(record.height, 3000);
    EXPECT_EQ(record.constant_area_ratio, 1.0f);

    // Mode 1 compares the crops whatever the sizes, so a small camera serves.
    const synthetic::Camera camera(4);
    std::vector<std::wstring> references;
    for (int n = 0; n < 2; ++n) {
        const fs::path reference = folder.file("r" + std::to_string(n) + ".png");
        ASSERT_TRUE(cv::imwrite(reference.string(), camera.photo(static_cast<uint64_t>(n))));
        references.push_back(wide(reference));
    }
    fingerprint_binary_s fingerprint = build_record(references, false);
    const verdict v = match_one(fingerprint, wide(path), 1);
    EXPECT_EQ(v.entry_code, 200) << platform::toUtf8(v.json);
    EXPECT_EQ(v.matched, 0);
    EXPECT_EQ(v.remark, QUORVEX_CONSTANT_AREAS_ERROR);
    release_fingerprint(&fingerprint);
}

// A photo too small for the crops is decoded nowhere, but its scan is still read: a damaged one
// is told as damaged (broken), an intact one as too small.
TEST(RegionDecoding, PhotoTooSmallForTheCropsIsStillToldDamaged)
{
    synthetic::TempFolder folder("quorvex_small");
    const synthetic::Camera camera(5, cv::Size(400, 300));
    const Bytes intact = jpeg_encoder::encode(camera.photo(0), kind(2, 2, false, false));
    Bytes cut = intact;
    std::fill(cut.begin() + static_cast<std::ptrdiff_t>(cut.size() / 2), cut.end(), uint8_t(0));
    const struct {
        const char* name;
        const Bytes& bytes;
        int code;
    } cases[] = {{"intact", intact, QUORVEX_SMALL_RESOLUTION_ERROR}, {"zero-filled tail", cut, QUORVEX_FILE_ERROR}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = folder.file(std::string(c.name) + ".jpg");
        ASSERT_TRUE(synthetic::write_bytes(path, c.bytes));
        sensor_fingerprint_s record;
        EXPECT_EQ(get_image_fingerprint(wide(path).c_str(), &record, nullptr, true, false), c.code);
    }
}

// ---- the shared real photos ----

std::vector<fs::path> shared_photos(const std::string& folder, const std::string& prefix = "")
{
    std::vector<fs::path> paths;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(DRESDEN / folder, ignored))
        if (entry.path().extension() == ".JPG" && entry.path().filename().string().rfind(prefix, 0) == 0)
            paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::vector<std::wstring> wide_paths(const std::vector<fs::path>& paths)
{
    std::vector<std::wstring> out;
    for (const fs::path& p : paths)
        out.push_back(wide(p));
    return out;
}

#define REQUIRE_SHARED_PHOTOS(device0)                                                             \
    const std::vector<fs::path> device0 = shared_photos("ff-jpg", "Nikon_D70_0_");                 \
    if (device0.size() < 10)                                                                       \
    GTEST_SKIP() << "real photos not found under " << DRESDEN.string()                             \
                 << " (needs dresden/ff-jpg with ten photos of Nikon_D70 device 0)"

TEST(RegionDecodingOnRealPhotos, EveryPhotoGivesTheResidualsAndDocumentsOfTheWholeDecode)
{
    REQUIRE_SHARED_PHOTOS(device0);
    const std::vector<fs::path> references(device0.begin(), device0.begin() + 5);
    expect_same_building(wide_paths(references));
    fingerprint_binary_s record = build_record(wide_paths(references), true);
    ASSERT_NE(record.data, nullptr);
    std::vector<fs::path> all = shared_photos("ff-jpg");
    const std::vector<fs::path> natural = shared_photos("nat-jpg");
    all.insert(all.end(), natural.begin(), natural.end());
    for (const fs::path& photo : all) {
        expect_residuals_of_whole_picture(photo);
        // One size throughout: the modes differ only in what they do with another size.
        expect_same_documents(record, photo, {2});
    }
    release_fingerprint(&record);

    // Against fingerprints of other sizes (a larger camera and a smaller one), a flat-field photo
    // (turned by its EXIF orientation) and a natural scene answer as the resize of the whole
    // picture did.
    synthetic::TempFolder folder("quorvex_real_resized");
    const std::vector<fs::path> tested = {all.front(), natural.back()};
    for (const cv::Size& size : {cv::Size(4000, 2664), cv::Size(2400, 1600)}) {
        SCOPED_TRACE(::testing::Message() << "fingerprint of " << size);
        // The other device's photos at that size stand for the other camera's.
        const std::vector<fs::path> device1 = shared_photos("ff-jpg", "Nikon_D70_1_");
        ASSERT_GE(device1.size(), 2u);
        std::vector<std::wstring> others;
        for (int n = 0; n < 2; ++n) {
            cv::Mat picture = cv::imread(device1[static_cast<size_t>(n)].string(), cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
            cv::resize(picture, picture, size, 0, 0, cv::INTER_AREA);
            const fs::path path = folder.file("other_" + std::to_string(n) + ".jpg");
            ASSERT_TRUE(cv::imwrite(path.string(), picture, {cv::IMWRITE_JPEG_QUALITY, 95}));
            others.push_back(wide(path));
        }
        fingerprint_binary_s resized = build_record(others, false);
        for (const fs::path& photo : tested)
            expect_same_documents(resized, photo, {2});
        release_fingerprint(&resized);
    }
}

// A photo of the fingerprint's own camera cut off at various lengths: refused as a broken photo
// wherever the cut lies. Before, cuts that took rows of the crop away matched on a grey lower
// part and answered "no match" with success, and cuts below the crop were matched as if whole.
// A file that lacks only its end marker has every pixel and is matched.
TEST(RegionDecodingOnRealPhotos, CutPhotoIsBrokenWhereverItIsCut)
{
    REQUIRE_SHARED_PHOTOS(device0);
    const std::vector<fs::path> references(device0.begin(), device0.begin() + 5);
    fingerprint_binary_s record = build_record(wide_paths(references), true);
    const fs::path photo = device0[9];
    const Bytes bytes = read_bytes(photo);
    const cv::Mat intact = cv::imdecode(bytes, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    ASSERT_EQ(intact.size(), cv::Size(3008, 2000));
    const cv::Rect crop = central_crop_rect(intact.size());
    const verdict whole = match_one(record, wide(photo));
    ASSERT_EQ(whole.entry_code, 200);
    ASSERT_EQ(whole.matched, 1);

    struct Cut {
        size_t size;
        bool loses_crop_rows;
        bool broken;
    };
    const Cut cuts[] = {{34 * 1024, true, true}, {40 * 1024, true, true}, {100 * 1024, true, true},
        {300 * 1024, true, true}, {400 * 1024, true, true}, {560 * 1024, false, true}, {700 * 1024, false, true},
        {bytes.size() - 1, false, false}, {bytes.size() - 2, false, false}, {bytes.size(), false, false}};
    synthetic::TempFolder folder("quorvex_cut");
    for (const Cut& c : cuts) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes");
        const Bytes head(bytes.begin(), bytes.begin() + long(c.size));
        // What the table claims of the file: the whole decode of the cut file differs from the
        // intact one within the crop and the row below it, or not at all.
        const cv::Mat grey_filled = cv::imdecode(head, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
        const cv::Rect used(crop.x, crop.y, crop.width, crop.height + 1);
        ASSERT_EQ(c.loses_crop_rows, grey_filled.empty() || !same(grey_filled(used), intact(used)));

        const fs::path path = folder.file("cut_" + std::to_string(c.size) + ".jpg");
        ASSERT_TRUE(synthetic::write_bytes(path, head));
        for (int mode : {0, 2}) {
            const verdict v = match_one(record, wide(path), mode);
            ASSERT_EQ(v.code, QUORVEX_OK);
            if (c.broken) {
                EXPECT_EQ(v.entry_code, QUORVEX_FILE_ERROR) << platform::toUtf8(v.json);
                EXPECT_EQ(v.matched, -1);
                EXPECT_EQ(v.json.find(L"sensor_matched"), std::wstring::npos);
            } else {
                EXPECT_EQ(v.entry_code, 200);
                EXPECT_EQ(v.matched, whole.matched);
                EXPECT_EQ(v.corr, whole.corr);
                EXPECT_EQ(v.remark, whole.remark);
            }
        }
    }
    release_fingerprint(&record);

    // Against a fingerprint of another size the whole picture is resized: refused as well, both
    // where the whole picture is decoded at once and where the crops were decoded first and the
    // whole picture is asked for once the fingerprint file is read.
    synthetic::TempFolder others("quorvex_cut_other");
    std::vector<std::wstring> other_paths;
    const synthetic::Camera other(3, cv::Size(1600, 1200));
    for (int n = 0; n < 2; ++n) {
        const fs::path path = others.file("o" + std::to_string(n) + ".png");
        ASSERT_TRUE(cv::imwrite(path.string(), other.photo(static_cast<uint64_t>(n))));
        other_paths.push_back(wide(path));
    }
    fingerprint_binary_s resized = build_record(other_paths, false);
    const fs::path below = folder.file("cut_" + std::to_string(700 * 1024) + ".jpg");
    EXPECT_EQ(match_one(resized, wide(below), 2).entry_code, QUORVEX_FILE_ERROR);
    EXPECT_EQ(match_one(resized, wide(below), 0).entry_code, QUORVEX_FILE_ERROR);
    EXPECT_EQ(match_one(resized, wide(photo), 2).entry_code, 200);
    EXPECT_EQ(match_one(resized, wide(photo), 0).entry_code, QUORVEX_VARIOUS_RESOLUTIONS_ERROR);

    const std::wstring own_file = wide(others.file("own.cfp"));
    const std::wstring other_file = wide(others.file("other.cfp"));
    fingerprint_binary_s own = build_record(wide_paths(references), true);
    ASSERT_EQ(save_fingerprint_to_disk(&own, own_file.c_str()), QUORVEX_OK);
    ASSERT_EQ(save_fingerprint_to_disk(&resized, other_file.c_str()), QUORVEX_OK);
    release_fingerprint(&own);
    release_fingerprint(&resized);
    const wchar_t* files[] = {own_file.c_str(), other_file.c_str()};
    for (const fs::path& tested : {below, photo}) {
        SCOPED_TRACE(tested.filename().string());
        const std::wstring name = wide(tested);
        const wchar_t* photos[] = {name.c_str()};
        wchar_t* json = nullptr;
        ASSERT_EQ(match_device_origins(files, 2, photos, 1, 2, &json, nullptr), QUORVEX_OK);
        const tree document = parse_json(take_text(json));
        std::vector<tree> entries;
        for (const auto& sensor : document.get_child(L"sensors"))
            entries.push_back(sensor.second.get_child(L"images").begin()->second);
        ASSERT_EQ(entries.size(), 2u);
        const std::wstring expected = tested == photo ? L"200" : L"410";
        for (const tree& entry : entries) {
            EXPECT_EQ(entry.get<std::wstring>(L"code"), expected);
            EXPECT_EQ(!entry.get_optional<std::wstring>(L"result.corr"), tested != photo);
        }
        if (tested == photo)
            EXPECT_EQ(std::stod(entries[0].get<std::wstring>(L"result.corr")), whole.corr);
        else
            EXPECT_EQ(entries[1].get<std::wstring>(L"message"), L"Unable to extract sensor fingerprint");
    }
}

// A fingerprint is learned from `paths` when `tried`, their last, is whole; otherwise learning
// fails and names it.
void expect_learned(const std::vector<std::wstring>& paths, bool check_quality, const fs::path& tried, bool whole)
{
    sensor_fingerprint_s built;
    wchar_t* status = nullptr;
    const quorvex_error_code code = build_sensor_fingerprint(&built, paths, L"", check_quality, &status, nullptr);
    const std::wstring text = take_text(status);
    if (whole) {
        EXPECT_EQ(code, QUORVEX_OK) << platform::toUtf8(text);
    } else {
        EXPECT_EQ(code, QUORVEX_FILE_ERROR);
        EXPECT_NE(text.find(wide(tried.filename())), std::wstring::npos) << platform::toUtf8(text);
    }
}

// The own camera's photo coded anew, losslessly, as progressive and as arithmetic progressive:
// the same pixels and the same answer, also without its end marker. Without its last scans (the
// finest refinements) it is damaged, end marker or not, as a photo to test and as a reference
// photo. Before, the whole one without its end marker was refused, and the one without its last
// scans was answered with confidence from a blurred picture.
TEST(RegionDecodingOnRealPhotos, ProgressivePhotoIsWholeWithoutItsEndMarkerAndDamagedWithoutItsLastScans)
{
    REQUIRE_SHARED_PHOTOS(device0);
    const std::vector<fs::path> references(device0.begin(), device0.begin() + 5);
    fingerprint_binary_s record = build_record(wide_paths(references), true);
    ASSERT_NE(record.data, nullptr);
    const fs::path photo = device0[9];
    const int modes[] = {0, 2};
    verdict whole[2];
    for (int m = 0; m < 2; ++m) {
        whole[m] = match_one(record, wide(photo), modes[m]);
        ASSERT_EQ(whole[m].entry_code, 200);
        ASSERT_EQ(whole[m].matched, 1);
    }
    const Bytes bytes = read_bytes(photo);
    const std::vector<std::wstring> learning = wide_paths(std::vector<fs::path>(device0.begin(), device0.begin() + 3));
    synthetic::TempFolder folder("quorvex_progressive");
    for (bool arithmetic : {false, true}) {
        const Bytes progressive = jpeg_encoder::transcode(bytes, true, arithmetic);
        ASSERT_GT(jpeg_encoder::scan_starts(progressive).size(), 3u);
        const struct {
            const char* name;
            Bytes bytes;
            bool intact;
        } variants[] = {
            {"intact", progressive, true},
            {"without_end_marker", Bytes(progressive.begin(), progressive.end() - 2), true},
            {"without_last_scan", jpeg_encoder::without_last_scans(progressive, 1, true), false},
            {"without_three_last_scans", jpeg_encoder::without_last_scans(progressive, 3, true), false},
            {"without_last_scan_nor_end_marker", jpeg_encoder::without_last_scans(progressive, 1, false), false},
        };
        for (const auto& v : variants) {
            const std::string name = std::string(arithmetic ? "arithmetic_" : "huffman_") + v.name;
            SCOPED_TRACE(name);
            const fs::path path = folder.file(name + ".JPG");
            ASSERT_TRUE(synthetic::write_bytes(path, v.bytes));
            for (int m = 0; m < 2; ++m) {
                const verdict got = match_one(record, wide(path), modes[m]);
                ASSERT_EQ(got.code, QUORVEX_OK);
                if (v.intact) {
                    EXPECT_EQ(got.entry_code, 200) << "mode " << modes[m] << ": " << platform::toUtf8(got.json);
                    EXPECT_EQ(got.matched, 1);
                    EXPECT_EQ(got.corr, whole[m].corr);
                } else {
                    EXPECT_EQ(got.entry_code, QUORVEX_FILE_ERROR) << "mode " << modes[m] << ": " << platform::toUtf8(got.json);
                    EXPECT_EQ(got.json.find(L"sensor_matched"), std::wstring::npos);
                }
            }
            std::vector<std::wstring> paths = learning;
            paths.push_back(wide(path));
            expect_learned(paths, true, path, v.intact);
        }
    }
    release_fingerprint(&record);
}

// Where the coded data of the file's last scan begins (just after its header).
size_t last_scan_data(const Bytes& jpeg)
{
    const std::vector<size_t> starts = jpeg_encoder::scan_starts(jpeg);
    if (starts.empty())
        return 0;
    const size_t header = starts.back();
    return header + 2 + (size_t(jpeg[header + 2]) << 8 | jpeg[header + 3]);
}

struct Coding {
    const char* name;
    bool progressive;
    bool arithmetic;
};

// The case's name in test listings.
void PrintTo(const Coding& c, std::ostream* out)
{
    *out << c.name;
}

class CodingsOfRealPhotos : public ::testing::TestWithParam<Coding> {};

// A photo coded anew, losslessly, in each coding (Huffman or arithmetic, sequential or
// progressive) and cut in the data of its last scan, with an end marker appended or not: a
// broken photo, as a photo to test and as a reference photo, for either camera. Whole, with its
// end marker or without, it is the same photo with the same answer. Before, an arithmetic decoder
// that met an appended end marker went on with zeros without a word: cut photos were answered
// with confidence, the other camera's as a match.
TEST_P(CodingsOfRealPhotos, PhotoCutInTheDataOfItsLastScanIsBrokenWithOrWithoutAnEndMarker)
{
    REQUIRE_SHARED_PHOTOS(device0);
    const Coding& coding = GetParam();
    const fs::path own = DRESDEN / "nat-jpg" / "Nikon_D70_0_19445.JPG";
    const fs::path other = DRESDEN / "nat-jpg" / "Nikon_D70_1_20543.JPG";
    if (!fs::exists(own) || !fs::exists(other))
        GTEST_SKIP() << "real photos not found: " << own.string() << ", " << other.string();
    fingerprint_binary_s record = build_record(wide_paths({device0.begin(), device0.begin() + 5}), true);
    ASSERT_NE(record.data, nullptr);
    synthetic::TempFolder folder("quorvex_codings");
    for (const fs::path& photo : {own, other}) {
        const verdict original = match_one(record, wide(photo));
        ASSERT_EQ(original.entry_code, 200);
        ASSERT_EQ(original.matched, photo == own ? 1 : 0);
        // The camera's own file is Huffman-coded and sequential.
        const Bytes bytes = read_bytes(photo);
        const Bytes coded = coding.progressive || coding.arithmetic
            ? jpeg_encoder::transcode(bytes, coding.progressive, coding.arithmetic)
            : bytes;
        ASSERT_FALSE(coded.empty());
        const size_t data = last_scan_data(coded);
        ASSERT_GT(data, 0u);
        struct Variant {
            std::string name;
            Bytes bytes;
            bool intact;
            bool learned; // also tried as a reference photo
        };
        std::vector<Variant> variants = {{"whole", coded, true, true},
            {"without_end_marker", Bytes(coded.begin(), coded.end() - 2), true, false}};
        for (double fraction : {0.0, 0.5, 0.98}) {
            const Bytes cut(coded.begin(), coded.begin() + long(data + size_t(double(coded.size() - 2 - data) * fraction)));
            Bytes ended = cut;
            ended.insert(ended.end(), {0xFF, 0xD9});
            const std::string at = std::to_string(int(fraction * 100));
            variants.push_back({"cut_at_" + at + "_percent", cut, false, fraction == 0.5});
            variants.push_back({"cut_at_" + at + "_percent_end_marker_appended", ended, false, fraction == 0.5});
        }
        for (const Variant& v : variants) {
            const std::string name = photo.stem().string() + "_" + v.name;
            SCOPED_TRACE(name);
            const fs::path path = folder.file(name + ".JPG");
            ASSERT_TRUE(synthetic::write_bytes(path, v.bytes));
            const verdict got = match_one(record, wide(path));
            ASSERT_EQ(got.code, QUORVEX_OK);
            if (v.intact) {
                EXPECT_EQ(got.entry_code, 200) << platform::toUtf8(got.json);
                EXPECT_EQ(got.matched, original.matched);
                EXPECT_EQ(got.corr, original.corr);
            } else {
                EXPECT_EQ(got.entry_code, QUORVEX_FILE_ERROR) << platform::toUtf8(got.json);
                EXPECT_EQ(got.json.find(L"sensor_matched"), std::wstring::npos);
            }
            if (photo != own || !v.learned)
                continue;
            expect_learned({wide(device0[5]), wide(path)}, false, path, v.intact);
        }
    }
    release_fingerprint(&record);
}

INSTANTIATE_TEST_SUITE_P(Jpeg, CodingsOfRealPhotos,
    ::testing::Values(Coding {"huffman", false, false}, Coding {"huffman_progressive", true, false},
        Coding {"arithmetic", false, true}, Coding {"arithmetic_progressive", true, true}),
    [](const ::testing::TestParamInfo<Coding>& info) { return std::string(info.param.name); });

// ---- damage anywhere in the scan ----

// A damaged copy of a photo, made in the test: what an interrupted or recovered copy, a bad
// sector or a bit error leaves behind.
struct Damage {
    enum Kind { ZERO_TAIL, FLIPPED_BYTE, INSERTED_FF, DELETED_RUN, CUT };
    enum Place { BEFORE_CROP, IN_CROP, BELOW_CROP, LAST_ROWS };
    const char* name;
    Kind kind;
    size_t offset;
    Place place; // where the first changed row of the whole (grey-filling) decode lies
    uint8_t flip = 0x08; // the bits a flipped byte loses or gains
};

// A position at or after offset whose byte, and the bytes around it, are ordinary coded data
// (no marker, no stuffed 0xFF), also once its bits in flip are flipped.
size_t plain_data_byte(const Bytes& bytes, size_t offset, uint8_t flip)
{
    while (bytes[offset] == 0xFF || bytes[offset - 1] == 0xFF || bytes[offset + 1] == 0x00
        || (bytes[offset] ^ flip) == 0xFF)
        ++offset;
    return offset;
}

Bytes damaged(const Bytes& intact, const Damage& d)
{
    Bytes bytes = intact;
    const size_t at = plain_data_byte(bytes, d.offset, d.flip);
    switch (d.kind) {
    case Damage::ZERO_TAIL:
        std::fill(bytes.begin() + long(d.offset), bytes.end(), uint8_t(0));
        break;
    case Damage::FLIPPED_BYTE:
        bytes[at] ^= d.flip;
        break;
    case Damage::INSERTED_FF:
        bytes.insert(bytes.begin() + long(at), uint8_t(0xFF));
        break;
    case Damage::DELETED_RUN:
        bytes.erase(bytes.begin() + long(at), bytes.begin() + long(at) + 37);
        break;
    case Damage::CUT:
        bytes.resize(d.offset);
        break;
    }
    return bytes;
}

// The first row in which the whole decode of damaged differs from that of intact (its height
// when none does).
int first_changed_row(const cv::Mat& intact, const Bytes& damaged)
{
    const cv::Mat grey_filled = cv::imdecode(damaged, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    if (grey_filled.size() != intact.size())
        return 0;
    for (int row = 0; row < intact.rows; ++row)
        if (!same(grey_filled.row(row), intact.row(row)))
            return row;
    return intact.rows;
}

// Whatever the damage and wherever it lies, the photo is a broken photo, never an answer:
// before, damage that libjpeg noticed only below the crop, or not at all while the crop was read,
// gave "no match" (or a match) with success. Every variant is one that a whole libjpeg decode
// reports as corrupt ("premature end of data segment", "extraneous bytes before marker",
// "premature end of JPEG file"); a flipped byte after which the Huffman code falls back in step
// by itself changes a few blocks without any decoder being able to tell, and is not here.
TEST(RegionDecodingOnRealPhotos, DamageAnywhereInTheScanMakesTheOwnCamerasPhotoBroken)
{
    REQUIRE_SHARED_PHOTOS(device0);
    const fs::path photo = DRESDEN / "nat-jpg" / "Nikon_D70_0_19445.JPG";
    if (!fs::exists(photo))
        GTEST_SKIP() << "real photo not found: " << photo.string();
    const std::vector<fs::path> references(device0.begin(), device0.begin() + 5);
    fingerprint_binary_s record = build_record(wide_paths(references), true);
    ASSERT_NE(record.data, nullptr);
    const verdict whole = match_one(record, wide(photo));
    ASSERT_EQ(whole.entry_code, 200);
    ASSERT_EQ(whole.matched, 1);

    const Bytes bytes = read_bytes(photo);
    const cv::Mat intact = cv::imdecode(bytes, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    ASSERT_EQ(intact.size(), cv::Size(3008, 2000));
    const cv::Rect crop = central_crop_rect(intact.size());
    const int last_imcu_row = 1992; // 4:2:2 sampling: iMCU rows of 8

    const Damage cases[] = {
        {"zero_tail_before_crop", Damage::ZERO_TAIL, 200000, Damage::BEFORE_CROP},
        {"zero_tail_in_crop", Damage::ZERO_TAIL, 300000, Damage::IN_CROP},
        {"zero_tail_below_crop", Damage::ZERO_TAIL, 600000, Damage::BELOW_CROP},
        {"zero_tail_in_last_rows", Damage::ZERO_TAIL, 733000, Damage::LAST_ROWS},
        {"flipped_byte_before_crop", Damage::FLIPPED_BYTE, 61000, Damage::BEFORE_CROP, 0x10},
        {"flipped_byte_in_crop_data_ends_early", Damage::FLIPPED_BYTE, 335750, Damage::IN_CROP},
        {"flipped_byte_in_crop_stray_bytes_at_end", Damage::FLIPPED_BYTE, 360500, Damage::IN_CROP},
        {"flipped_byte_below_crop_stray_bytes_at_end", Damage::FLIPPED_BYTE, 463500, Damage::BELOW_CROP},
        {"flipped_byte_below_crop_data_ends_early", Damage::FLIPPED_BYTE, 504000, Damage::BELOW_CROP},
        {"flipped_byte_in_last_rows_stray_bytes_at_end", Damage::FLIPPED_BYTE, 732020, Damage::LAST_ROWS},
        {"flipped_byte_in_last_rows_data_ends_early", Damage::FLIPPED_BYTE, 732260, Damage::LAST_ROWS},
        {"inserted_ff_in_crop", Damage::INSERTED_FF, 400000, Damage::IN_CROP},
        {"inserted_ff_below_crop", Damage::INSERTED_FF, 650000, Damage::BELOW_CROP},
        {"deleted_run_before_crop", Damage::DELETED_RUN, 150000, Damage::BEFORE_CROP},
        {"deleted_run_below_crop", Damage::DELETED_RUN, 700000, Damage::BELOW_CROP},
        {"cut_below_crop", Damage::CUT, 700000, Damage::BELOW_CROP},
        {"cut_in_last_rows", Damage::CUT, 733000, Damage::LAST_ROWS},
    };
    synthetic::TempFolder folder("quorvex_damage");
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.name);
        const Bytes variant = damaged(bytes, d);
        // The fixture is what its name says: the damage shows first where the table puts it.
        const int row = first_changed_row(intact, variant);
        switch (d.place) {
        case Damage::BEFORE_CROP:
            EXPECT_LT(row, crop.y);
            break;
        case Damage::IN_CROP:
            EXPECT_GE(row, crop.y);
            EXPECT_LT(row, crop.br().y);
            break;
        case Damage::BELOW_CROP:
            EXPECT_GE(row, crop.br().y);
            EXPECT_LT(row, last_imcu_row);
            break;
        case Damage::LAST_ROWS:
            EXPECT_GE(row, last_imcu_row);
            EXPECT_LT(row, intact.rows);
            break;
        }
        const fs::path path = folder.file(std::string(d.name) + ".JPG");
        ASSERT_TRUE(synthetic::write_bytes(path, variant));
        for (int mode : {0, 2}) {
            const verdict v = match_one(record, wide(path), mode);
            ASSERT_EQ(v.code, QUORVEX_OK);
            EXPECT_EQ(v.entry_code, QUORVEX_FILE_ERROR) << "mode " << mode << ": " << platform::toUtf8(v.json);
            EXPECT_EQ(v.json.find(L"sensor_matched"), std::wstring::npos);
        }
        // As a reference photo it cannot be read.
        std::vector<std::wstring> learning = wide_paths(std::vector<fs::path>(device0.begin(), device0.begin() + 3));
        learning.push_back(wide(path));
        sensor_fingerprint_s built;
        wchar_t* status = nullptr;
        EXPECT_EQ(build_sensor_fingerprint(&built, learning, L"", true, &status, nullptr), QUORVEX_FILE_ERROR);
        const std::wstring text = take_text(status);
        EXPECT_NE(text.find(L"410"), std::wstring::npos) << platform::toUtf8(text);
        EXPECT_NE(text.find(wide(path.filename())), std::wstring::npos) << platform::toUtf8(text);
    }
    release_fingerprint(&record);
}


} // namespace
