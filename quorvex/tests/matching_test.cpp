// Matching against synthetic cameras: verdicts, the result document, failures, progress, the
// half-turn attempt and concurrent callers.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "../src/fingerprint_record.h"
#include "../src/image_input.h"
#include "../src/matching.h"
#include "../src/residual.h"
#include "match_helpers.h"
#include "platform/text.h"
#include "synthetic_camera.h"

namespace {

using namespace match_helpers;
using synthetic::Camera;
using synthetic::TempFolder;

// A photo of the camera at full size, made cheaply: a textured scene of sinusoids along rows
// and columns and one product of both, times the camera's gain pattern, plus fresh noise.
cv::Mat large_photo(const Camera& camera, uint64_t scene)
{
    const cv::Size size = camera.size();
    // The seed comes from the scene number alone, so the same number gives the same waves and
    // noise again (scene 1 seeds with 7780), and references and probes differ by using different
    // numbers.
    cv::RNG rng(scene * 7777 + 3);
    // Two one-dimensional profiles keep the cost down: at 4000 x 3000 each wave takes 7000 sines
    // and cosines, not some for each of twelve million pixels.
    cv::Mat row(1, size.width, CV_32F, cv::Scalar(0.0f));
    cv::Mat col(size.height, 1, CV_32F, cv::Scalar(0.0f));
    for (int wave = 0; wave < 3; ++wave) {
        // These frequencies give periods from about 126 to 1571 pixels, so the scene changes
        // slowly beside noise that differs from pixel to pixel.
        const double fx = rng.uniform(0.004, 0.05);
        const double fy = rng.uniform(0.004, 0.05);
        const double px = rng.uniform(0.0, CV_2PI);
        const double py = rng.uniform(0.0, CV_2PI);
        const double ax = rng.uniform(-20.0, 20.0);
        const double ay = rng.uniform(-20.0, 20.0);
        for (int x = 0; x < size.width; ++x)
            row.at<float>(0, x) += static_cast<float>(ax * std::sin(fx * x + px));
        for (int y = 0; y < size.height; ++y)
            col.at<float>(y, 0) += static_cast<float>(ay * std::cos(fy * y + py));
    }
    const cv::Mat across = cv::repeat(row, size.height, 1);
    const cv::Mat down = cv::repeat(col, 1, size.width);
    // Three waves of up to 20 reach 60 in each direction, so the sum can go as far as 60 + 60 + 72
    // + 128 = 320, and the limits on the next line are needed.
    const cv::Mat grey = across + down + across.mul(down) * 0.02 + 128.0;
    // The pattern is a gain, so very dark pixels would hardly show it, and saturated ones would
    // lose it. Even the strongest tint leaves room at the top: 225 * 1.1 = 247.5.
    const cv::Mat lit = cv::min(cv::max(grey, 30.0), 225.0);
    cv::Mat noise(size, CV_32F);
    rng.fill(noise, cv::RNG::NORMAL, 0.0, 1.5);
    // The pattern holds deviations from a gain of one: a value of 0.02 makes a pixel 2 % brighter.
    // The noise is added after the gain and so is not scaled by it.
    const cv::Mat gained = lit.mul(camera.pattern() + 1.0f) + noise;
    std::vector<cv::Mat> planes(3);
    // The three planes are the same picture at different strengths, so pattern and noise agree
    // across the colours; the conversion rounds and saturates to 8 bits.
    const double tints[] = {0.9, 1.0, 1.1};
    for (int c = 0; c < 3; ++c)
        gained.convertTo(planes[c], CV_8U, tints[c]);
    cv::Mat photo;
    cv::merge(planes, photo);
    return photo;
}

// The progress callback gets a percentage and no context, so its calls are gathered in a global.
// Tests clear it before a call whose progress they check; the threaded test does not use it, as
// nothing locks it.
std::vector<int> g_progress;
void record_progress(int percent) { g_progress.push_back(percent); }

// Lists the direct children in document order, so comparing with a vector checks the order of the
// fields as well as their presence.
std::vector<std::wstring> keys_of(const tree& t)
{
    std::vector<std::wstring> keys;
    for (const auto& child : t)
        keys.push_back(child.first);
    return keys;
}

// Two synthetic cameras of one make and model, five reference photos each, saved once.
class SyntheticCameras : public ::testing::Test {
protected:
    // Runs once for the suite because building records is costly beside matching. The tests share
    // the results and must leave them as they are; those that need damaged data work on copies.
    static void SetUpTestSuite()
    {
        folder_ = new TempFolder("quorvex_match");
        for (int c = 0; c < 2; ++c) {
            // The seeds are 100 and 101. EntryOutcomesTable makes Camera(100) again to take
            // further photos with the pattern of records_[0].
            const Camera camera(100 + c);
            const std::string name = "cam" + std::to_string(c);
            const std::vector<std::wstring> refs = synthetic::save_photos(camera, *folder_, name, 0, 5,
                92, "Synthetica", "S1", 1);
            // Numbering starts at 10 here and at 0 for the five references, so no test photo took
            // part in its fingerprint.
            tests_[c] = synthetic::save_photos(camera, *folder_, name, 10, 3, 92, "Synthetica", "S1", 1);
            records_[c] = build_record(refs, true);
        }
    }
    static void TearDownTestSuite()
    {
        // The suite owns the records, so they are handed back here and not in the tests that
        // borrow them.
        for (fingerprint_binary_s& r : records_)
            release_fingerprint(&r);
        delete folder_;
    }

    // Static, since a new fixture object is made for each test while these must outlast them all.
    static TempFolder* folder_;
    static fingerprint_binary_s records_[2];
    static std::vector<std::wstring> tests_[2];
};

TempFolder* SyntheticCameras::folder_ = nullptr;
fingerprint_binary_s SyntheticCameras::records_[2];
std::vector<std::wstring> SyntheticCameras::tests_[2];

} // namespace

TEST_F(SyntheticCameras, EachCameraMatchesOnlyItsOwnPhotos)
{
    // Two fingerprints against three photos of either camera make twelve comparisons, six of them
    // with the photo's own camera.
    for (int f = 0; f < 2; ++f) {
        for (int c = 0; c < 2; ++c) {
            for (const std::wstring& photo : tests_[c]) {
                const verdict v = match_one(records_[f], photo);
                ASSERT_EQ(QUORVEX_OK, v.code);
                EXPECT_EQ(200, v.entry_code);
                // Both cameras carry the same make and model, so the remark is 200 even where the
                // verdict is no match.
                EXPECT_EQ(200, v.remark);
                if (f == c) {
                    EXPECT_EQ(1, v.matched) << v.corr;
                    EXPECT_GT(v.corr, 0.05);
                } else {
                    EXPECT_EQ(0, v.matched) << v.corr;
                    EXPECT_LT(v.corr, 0.01);
                }
            }
        }
    }
}

TEST_F(SyntheticCameras, DocumentLayout)
{
    wchar_t* json = nullptr;
    const std::wstring& photo = tests_[0][0];
    g_progress.clear();
    ASSERT_EQ(QUORVEX_OK, match_device_origins(&records_[0], photo.c_str(), 2, &json, record_progress));
    const std::wstring text = take_text(json);
    // One report at the start, one after the single comparison and a closing 100.
    EXPECT_EQ((std::vector<int>{0, 100, 100}), g_progress);
    const tree doc = parse_json(text);
    ASSERT_EQ(1u, doc.get_child(L"sensors").size());
    const tree& sensor_entry = doc.get_child(L"sensors").begin()->second;
    EXPECT_EQ((std::vector<std::wstring>{L"sensor", L"images"}), keys_of(sensor_entry));
    const tree& sensor = sensor_entry.get_child(L"sensor");
    EXPECT_EQ((std::vector<std::wstring>{L"path", L"make", L"model", L"width", L"height", L"reference_images"}),
        keys_of(sensor));
    // The path is empty because the fingerprint came from memory; the file form puts the file's
    // path here.
    EXPECT_EQ(L"", sensor.get<std::wstring>(L"path"));
    EXPECT_EQ(L"Synthetica", sensor.get<std::wstring>(L"make"));
    EXPECT_EQ(L"1024", sensor.get<std::wstring>(L"width"));
    EXPECT_EQ(L"768", sensor.get<std::wstring>(L"height"));
    EXPECT_EQ(5u, sensor.get_child(L"reference_images").size());
    EXPECT_EQ((std::vector<std::wstring>{L"path"}),
        keys_of(sensor.get_child(L"reference_images").begin()->second));
    const tree image = first_image(text);
    EXPECT_EQ((std::vector<std::wstring>{L"code", L"message", L"result"}), keys_of(image));
    EXPECT_EQ((std::vector<std::wstring>{L"path", L"sensor_matched", L"probability", L"corr", L"remark"}),
        keys_of(image.get_child(L"result")));
    EXPECT_EQ(photo, image.get<std::wstring>(L"result.path"));
    // This is the float nearest 0.999 written with nine significant digits, enough to get the same
    // float back. A change of type or precision on the writing side would show here.
    EXPECT_EQ(L"0.999000013", image.get<std::wstring>(L"result.probability"));
    // Paths are written with escaped slashes.
    EXPECT_NE(std::wstring::npos, text.find(L"\\/"));
}

TEST(Matching, PhotoAgainstItsOwnResidualCorrelatesFully)
{
    TempFolder folder("quorvex_self");
    const std::vector<std::wstring> photo = synthetic::save_photos(Camera(11), folder, "p", 0, 1);
    wchar_t* json = nullptr;
    // The first photo takes the place of the fingerprint, so its residual is compared with itself.
    ASSERT_EQ(QUORVEX_OK, match_device_origin(photo[0].c_str(), photo[0].c_str(), 0, &json, ignore_progress));
    const tree image = first_image(take_text(json));
    EXPECT_EQ(L"1", image.get<std::wstring>(L"result.sensor_matched"));
    EXPECT_EQ(L"0.999000013", image.get<std::wstring>(L"result.probability"));
    EXPECT_NEAR(1.0, std::stod(image.get<std::wstring>(L"result.corr")), 1e-5);

    wchar_t* none = nullptr;
    // A missing reference fails the whole call and leaves no document, whereas a missing photo to
    // be examined only gets an entry with code 410 (see EntryOutcomesTable).
    EXPECT_EQ(QUORVEX_FILE_ERROR, match_device_origin(folder.wide("missing.jpg").c_str(), photo[0].c_str(), 0,
        &none, ignore_progress));
    EXPECT_EQ(nullptr, none);
}

TEST(Matching, ThresholdsTable)
{
    struct Case {
        float corr;
        int matched;
        float probability;
    };
    // The values probe each probability band and its surroundings: 0.0155 still gives 0.995, while
    // 0.016f, which lies just above the double 0.016, gives 0.999. Negative correlation counts as
    // no match, however strong.
    const Case cases[] = {{0.9f, 1, 0.999f}, {0.016f, 1, 0.999f}, {0.0155f, 1, 0.995f}, {0.0141f, 1, 0.995f},
        {0.0135f, 1, 0.99f}, {0.0125f, 1, 0.95f}, {0.0101f, 1, 0.95f}, {0.0099f, 0, 0.0f},
        // The float nearest 0.01 lies just below the double 0.01.
        {0.01f, 0, 0.0f}, {0.0f, 0, 0.0f}, {-0.5f, 0, 0.0f}};
    for (const Case& c : cases) {
        match_result_s r;
        r.corr = c.corr;
        classify_correlation(&r);
        EXPECT_EQ(c.matched, r.sensor_matched) << c.corr;
        // Exact comparison is right here, as the table holds the same float constants that the
        // bands give out.
        EXPECT_EQ(c.probability, r.probability) << c.corr;
    }
}

// Entries of photos that cannot be compared, and of comparisons that fail, as one table.
TEST_F(SyntheticCameras, EntryOutcomesTable)
{
    // The same seed as the suite's first camera, so a refusal or remark below comes from how the
    // photo was altered, not from a foreign sensor.
    const Camera own(100);
    const std::wstring unreadable = folder_->wide("broken.jpg");
    // The first bytes look like the start of a JPEG, but there is no picture behind them to
    // decode.
    synthetic::write_bytes(folder_->file("broken.jpg"), {0xFF, 0xD8, 0xFF, 0x00});
    const std::wstring small = folder_->wide("small.jpg");
    // With 400 rows the photo cannot hold the 448 x 448 area of a fingerprint.
    synthetic::write_bytes(folder_->file("small.jpg"), synthetic::encode_jpeg(own.photo(30)(cv::Rect(0, 0, 640, 400))));
    const std::wstring flat = folder_->wide("flat.jpg");
    // Size, make and model all agree with the record, which leaves the missing noise as the only
    // thing to remark on.
    synthetic::write_bytes(folder_->file("flat.jpg"),
        synthetic::encode_jpeg(cv::Mat(768, 1024, CV_8UC3, cv::Scalar(90, 120, 150)), 92, "Synthetica", "S1", 1));
    // Expected to match in spite of the other make: the sensor pattern decides the verdict, and
    // the metadata only changes the remark to 705.
    const std::wstring other_make = synthetic::save_photos(own, *folder_, "om", 31, 1, 92, "Other", "S1", 1)[0];
    // The same camera's photo scaled down: a different size.
    const std::wstring scaled = folder_->wide("scaled.jpg");
    cv::Mat half;
    // Both sizes are 4:3, so the photo is scaled without distortion. Mode 0 refuses it for its
    // size, while modes 1 and 2 go on to compare.
    cv::resize(own.photo(32), half, cv::Size(800, 600), 0, 0, cv::INTER_AREA);
    synthetic::write_bytes(folder_->file("scaled.jpg"), synthetic::encode_jpeg(half, 92, "Synthetica", "S1", 1));

    struct Case {
        const char* name;
        std::wstring photo;
        int mode;
        int code;
        std::wstring message;
        std::vector<std::wstring> result_keys;
        int remark; // 0 when absent
        int matched; // -1 when absent
    };
    const std::vector<std::wstring> full = {L"path", L"sensor_matched", L"probability", L"corr", L"remark"};
    const std::vector<Case> cases = {
        {"unreadable", unreadable, 2, 410, L"Unable to extract sensor fingerprint", {L"path"}, 0, -1},
        {"missing", folder_->wide("none.jpg"), 2, 410, L"Unable to extract sensor fingerprint", {L"path"}, 0, -1},
        {"too small", small, 2, 715, L"Unable to extract sensor fingerprint", {L"path"}, 0, -1},
        {"size differs, mode 0", scaled, 0, 701, L"Unable to match sensor fingerprints: ", {L"path", L"remark"}, 701, -1},
        {"size differs, mode 1", scaled, 1, 200, L"", full, 200, -1},
        {"size differs, mode 2", scaled, 2, 200, L"", full, 200, -1},
        {"flat photo", flat, 2, 200, L"", full, 740, 0},
        {"other make", other_make, 2, 200, L"", full, 705, 1},
    };
    for (const Case& c : cases) {
        const verdict v = match_one(records_[0], c.photo, c.mode);
        // A photo that cannot be compared does not fail the call; the export returns QUORVEX_OK
        // and the trouble is told in the entry's own code.
        ASSERT_EQ(QUORVEX_OK, v.code) << c.name;
        const tree image = first_image(v.json);
        EXPECT_EQ(c.code, v.entry_code) << c.name;
        // The matching failure's message ends in the path of the fingerprint, which is empty for a
        // record in memory.
        EXPECT_EQ(c.message, image.get<std::wstring>(L"message")) << c.name;
        EXPECT_EQ(c.result_keys, keys_of(image.get_child(L"result"))) << c.name;
        EXPECT_EQ(c.photo, image.get<std::wstring>(L"result.path")) << c.name;
        if (c.remark != 0) {
            EXPECT_EQ(c.remark, v.remark) << c.name;
        }
        // The two cases compared across sizes do carry a verdict, but none is demanded of them, so
        // they use -1 as well.
        if (c.matched != -1) {
            EXPECT_EQ(c.matched, v.matched) << c.name;
        }
        // Without a residual the correlation must still be written as a plain 0, so that a reader
        // of the document always finds a number.
        if (std::string(c.name) == "flat photo") {
            EXPECT_EQ(L"0", image.get<std::wstring>(L"result.corr"));
            EXPECT_EQ(L"0", image.get<std::wstring>(L"result.probability"));
        }
    }
}

// A record that cannot be read gives its status and neither a document nor progress.
TEST_F(SyntheticCameras, UnusableRecordsTable)
{
    const fingerprint_binary_s& good = records_[0];
    // Five bytes less leave a length that is no multiple of the 16-byte cipher block.
    std::vector<unsigned char> truncated(good.data, good.data + good.size - 5);
    std::vector<unsigned char> tampered(good.data, good.data + good.size);
    // A change in the middle spoils the contents there but not the padding at the end, so the
    // second flip is what makes the refusal certain. In a record of 64 bytes that flip hits byte
    // 47, the end of the third block, and carries over to byte 63.
    tampered[tampered.size() / 2] ^= 0x20;
    // Through the cipher's chaining this flips bit 0x20 of the last plain byte, the padding
    // length, which then exceeds a block: always refused. A flip in the last block itself would
    // leave valid padding about once in 256 records and make the case depend on the record.
    tampered[tampered.size() - 17] ^= 0x20;
    std::vector<unsigned char> one_block(good.data, good.data + 16);
    struct Case {
        const char* name;
        fingerprint_binary_s record;
    };
    // These records only point into the vectors above, so the vectors must outlive the loop and
    // release_fingerprint must not be called on them. The size -16 is a multiple of 16 too, so a
    // check of divisibility alone would let it through.
    const std::vector<Case> cases = {
        {"truncated", {truncated.data(), static_cast<int32_t>(truncated.size())}},
        {"tampered", {tampered.data(), static_cast<int32_t>(tampered.size())}},
        {"one block", {one_block.data(), 16}},
        {"empty", {nullptr, 0}},
        {"negative size", {tampered.data(), -16}},
    };
    for (const Case& c : cases) {
        g_progress.clear();
        wchar_t* json = nullptr;
        // The record is read before the first progress report, so not even the 0 arrives. The form
        // that takes a file reports 0 first, as FingerprintFilesProgressAndFailures checks.
        EXPECT_EQ(QUORVEX_ENCRYPTION_ERROR,
            match_device_origins(&c.record, tests_[0][0].c_str(), 2, &json, record_progress)) << c.name;
        EXPECT_EQ(nullptr, json) << c.name;
        EXPECT_TRUE(g_progress.empty()) << c.name;
    }
    wchar_t* json = nullptr;
    // The cast selects the record form; a bare nullptr would fit the form taking a file path
    // equally well.
    EXPECT_EQ(QUORVEX_ENCRYPTION_ERROR, match_device_origins(static_cast<const fingerprint_binary_s*>(nullptr),
        tests_[0][0].c_str(), 2, &json, record_progress));
}

// A fingerprint without any pattern (built from flat photos) cannot tell anything: each
// comparison reports it instead of a silent "no match".
TEST_F(SyntheticCameras, FingerprintWithoutPatternIsReported)
{
    sensor_fingerprint_s blank;
    // Make, model and size equal those of the photo, so none of them can be the cause of the
    // remark.
    blank.make = "Synthetica";
    blank.model = "S1";
    blank.width = 1024;
    blank.height = 768;
    // The shape is that of a real fingerprint, but all values are equal, so there is no variation
    // for a normalised correlation to divide by.
    blank.fingerprint = cv::Mat::zeros(448, 448, CV_32F);
    fingerprint_binary_s record;
    ASSERT_EQ(QUORVEX_OK, save_fingerprint_struct(blank, &record));
    const verdict v = match_one(record, tests_[0][0]);
    ASSERT_EQ(QUORVEX_OK, v.code);
    // Here the entry itself fails with 740. With the flat photo in EntryOutcomesTable the entry
    // stays at 200, only the remark is 740, and a verdict of 0 is given.
    EXPECT_EQ(740, v.entry_code);
    EXPECT_EQ(740, v.remark);
    // The value match_one leaves when the document has no sensor_matched field.
    EXPECT_EQ(-1, v.matched);
    EXPECT_EQ(L"Unable to match sensor fingerprints: ", first_image(v.json).get<std::wstring>(L"message"));
    release_fingerprint(&record);
}

TEST_F(SyntheticCameras, FingerprintFilesProgressAndFailures)
{
    std::wstring files[2];
    for (int c = 0; c < 2; ++c) {
        files[c] = folder_->wide("cam" + std::to_string(c) + ".cfp");
        ASSERT_EQ(QUORVEX_OK, save_fingerprint_to_disk(&records_[c], files[c].c_str()));
    }
    // An unreadable photo against three fingerprint files.
    {
        // The first file is named twice on purpose: a repeated fingerprint is compared again and
        // gets an entry of its own.
        const std::vector<std::wstring> fps = {files[0], files[1], files[0]};
        std::vector<const wchar_t*> fp = pointers(fps);
        const std::wstring missing = folder_->wide("nothing.jpg");
        const wchar_t* photos[] = {missing.c_str()};
        g_progress.clear();
        wchar_t* json = nullptr;
        ASSERT_EQ(QUORVEX_OK, match_device_origins(fp.data(), 3, photos, 1, 2, &json, record_progress));
        // Each comparison counts towards progress even when it fails: one, two and three of three
        // give 33, 66 and 100, rounded down, and a closing 100 follows.
        EXPECT_EQ((std::vector<int>{0, 33, 66, 100, 100}), g_progress);
        const tree doc = parse_json(take_text(json));
        ASSERT_EQ(3u, doc.get_child(L"sensors").size());
        for (const auto& s : doc.get_child(L"sensors")) {
            ASSERT_EQ(1u, s.second.get_child(L"images").size());
            EXPECT_EQ(L"410", s.second.get_child(L"images").begin()->second.get<std::wstring>(L"code"));
        }
        // Sensors keep the order in which the files were passed, so the second entry carries the
        // second path.
        EXPECT_EQ(files[1], std::next(doc.get_child(L"sensors").begin())->second.get<std::wstring>(L"sensor.path"));
    }
    // Two photos against both files: each photo's verdict lands under its own sensor.
    {
        std::vector<const wchar_t*> fp = {files[0].c_str(), files[1].c_str()};
        std::vector<const wchar_t*> photos = {tests_[0][0].c_str(), tests_[1][0].c_str()};
        wchar_t* json = nullptr;
        g_progress.clear();
        ASSERT_EQ(QUORVEX_OK, match_device_origins(fp.data(), 2, photos.data(), 2, 0, &json, record_progress));
        // Progress counts pairs, not photos: two fingerprints by two photos make four steps of 25.
        EXPECT_EQ((std::vector<int>{0, 25, 50, 75, 100, 100}), g_progress);
        const tree doc = parse_json(take_text(json));
        int sensor = 0;
        for (const auto& s : doc.get_child(L"sensors")) {
            int photo = 0;
            for (const auto& image : s.second.get_child(L"images")) {
                // Photo i was taken with camera i, so only entries whose two indexes agree may
                // match; swapped or misplaced results would show at once.
                EXPECT_EQ(sensor == photo ? L"1" : L"0", image.second.get<std::wstring>(L"result.sensor_matched"));
                ++photo;
            }
            EXPECT_EQ(2, photo);
            ++sensor;
        }
    }
    // A fingerprint file that cannot be read or deciphered stops the call without a document.
    const std::wstring garbage = folder_->wide("garbage.cfp");
    // 48 bytes are three whole cipher blocks, so the length alone gives no ground to refuse the
    // file and its contents have to be deciphered.
    synthetic::write_bytes(folder_->file("garbage.cfp"), std::vector<uint8_t>(48, 7));
    struct Case {
        std::wstring file;
        quorvex_error_code code;
    };
    // Despite its name, QUORVEX_FILE_WRITE_ERROR is also what a fingerprint file that cannot be
    // read returns, and an empty path is treated like an absent file.
    for (const Case& c : {Case{folder_->wide("absent.cfp"), QUORVEX_FILE_WRITE_ERROR},
             Case{garbage, QUORVEX_ENCRYPTION_ERROR}, Case{L"", QUORVEX_FILE_WRITE_ERROR}}) {
        wchar_t* json = nullptr;
        g_progress.clear();
        EXPECT_EQ(c.code, match_device_origins(c.file.c_str(), tests_[0][0].c_str(), 2, &json, record_progress));
        EXPECT_EQ(nullptr, json);
        // The start is reported before the fingerprint files are read, hence a lone 0 and no
        // closing 100.
        EXPECT_EQ((std::vector<int>{0}), g_progress);
    }
    // The single-file form is the list form with one of each.
    wchar_t* json = nullptr;
    ASSERT_EQ(QUORVEX_OK, match_device_origins(files[0].c_str(), tests_[0][1].c_str(), 2, &json, record_progress));
    const tree image = first_image(take_text(json));
    EXPECT_EQ(L"1", image.get<std::wstring>(L"result.sensor_matched"));
}

TEST_F(SyntheticCameras, FirstComparisonFailsSecondSucceeds)
{
    // A fingerprint of another size first (mode 0 refuses it), then the photo's own camera.
    TempFolder folder("quorvex_two_fps");
    // Make and model are the same as for the suite's cameras, so the size, 900 x 700 against 1024
    // x 768, is the only reason for the refusal.
    const std::vector<std::wstring> refs = synthetic::save_photos(Camera(120, cv::Size(900, 700)), folder, "o", 0, 2,
        92, "Synthetica", "S1", 1);
    fingerprint_binary_s other = build_record(refs, true);
    const std::wstring files[] = {folder.wide("other.cfp"), folder.wide("own.cfp")};
    ASSERT_EQ(QUORVEX_OK, save_fingerprint_to_disk(&other, files[0].c_str()));
    ASSERT_EQ(QUORVEX_OK, save_fingerprint_to_disk(&records_[0], files[1].c_str()));
    release_fingerprint(&other);
    // The arrays borrow the characters of the strings above, which therefore have to live until
    // the call returns.
    const wchar_t* fps[] = {files[0].c_str(), files[1].c_str()};
    const wchar_t* photos[] = {tests_[0][2].c_str()};
    wchar_t* json = nullptr;
    ASSERT_EQ(QUORVEX_OK, match_device_origins(fps, 2, photos, 1, 0, &json, ignore_progress));
    const tree doc = parse_json(take_text(json));
    auto sensor = doc.get_child(L"sensors").begin();
    const tree& first = sensor->second.get_child(L"images").begin()->second;
    EXPECT_EQ(L"701", first.get<std::wstring>(L"code"));
    EXPECT_EQ(L"Unable to match sensor fingerprints: " + files[0], first.get<std::wstring>(L"message"));
    ++sensor;
    const tree& second = sensor->second.get_child(L"images").begin()->second;
    EXPECT_EQ(L"200", second.get<std::wstring>(L"code"));
    // An empty message and, below, all five result fields show that nothing of the failed
    // comparison before it was carried over.
    EXPECT_EQ(L"", second.get<std::wstring>(L"message"));
    EXPECT_EQ(L"1", second.get<std::wstring>(L"result.sensor_matched"));
    EXPECT_EQ(5u, second.get_child(L"result").size());
}

// Many callers share one record: each gets exactly what a lone caller gets.
TEST_F(SyntheticCameras, ConcurrentCallersGetTheSerialDocuments)
{
    std::vector<std::wstring> photos = tests_[0];
    // Photos of both cameras are used, so the threads produce matches and refusals side by side.
    photos.insert(photos.end(), tests_[1].begin(), tests_[1].end());
    std::vector<std::wstring> serial;
    // Taken before any thread starts, so these documents come from a lone caller.
    for (const std::wstring& p : photos)
        serial.push_back(match_one(records_[0], p).json);
    constexpr int THREADS = 8;
    // Sized in advance: each thread appends only to its own element and the outer vector never
    // moves, so no lock is needed.
    std::vector<std::vector<std::wstring>> got(THREADS);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            // Threads wait here until all have been created; otherwise the first could be done
            // before the last begins, and the calls would hardly overlap.
            while (!go)
                std::this_thread::yield();
            for (size_t i = 0; i < photos.size(); ++i)
                got[t].push_back(match_one(records_[0], photos[(i + t) % photos.size()]).json);
        });
    }
    go = true;
    for (std::thread& t : threads)
        t.join();
    for (int t = 0; t < THREADS; ++t)
        for (size_t i = 0; i < photos.size(); ++i)
            EXPECT_EQ(serial[(i + t) % photos.size()], got[t][i]) << "thread " << t << " photo " << i;
}

namespace cv {
// A size in test listings as its name gives it; OpenCV's own form has brackets and spaces.
static void PrintTo(const Size& size, std::ostream* out)
{
    *out << size.width << "x" << size.height;
}
} // namespace cv

// A photo turned half a turn in its pixels lines up with the fingerprint, also where the
// centred crop's offsets had to be rounded (4000 x 3000: rows 1272 and 1280).
class HalfTurn : public ::testing::TestWithParam<cv::Size> {};

TEST_P(HalfTurn, TurnedPhotoMatches)
{
    const cv::Size size = GetParam();
    TempFolder folder("quorvex_half_turn");
    const Camera camera(200, size);
    std::vector<std::wstring> refs;
    for (int n = 0; n < 2; ++n) {
        const std::string name = "r" + std::to_string(n) + ".jpg";
        synthetic::write_bytes(folder.file(name), synthetic::encode_jpeg(large_photo(camera, n), 92, "Synthetica", "S1", 1));
        refs.push_back(folder.wide(name));
    }
    fingerprint_binary_s record = build_record(refs, true);
    cv::Mat turned;
    // Scene 50 is none of the references' scenes 0 and 1, so what the pictures share is the
    // camera's pattern.
    cv::rotate(large_photo(camera, 50), turned, cv::ROTATE_180);
    const std::wstring path = folder.wide("turned.jpg");
    synthetic::write_bytes(folder.file("turned.jpg"), synthetic::encode_jpeg(turned, 92, "Synthetica", "S1", 1));
    const verdict v = match_one(record, path, 0);
    ASSERT_EQ(QUORVEX_OK, v.code);
    EXPECT_EQ(1, v.matched) << v.corr;
    EXPECT_GT(v.corr, 0.05);

    // Turning the centred crop's residual alone only lines up when no rounding was needed.
    sensor_fingerprint_s fingerprint;
    // The record is read back into its plain form so that the correlation can be worked out by
    // hand beside the one the export reports.
    ASSERT_EQ(QUORVEX_OK, load_fingerprint_record(record.data, static_cast<size_t>(record.size), &fingerprint));
    sensor_fingerprint_s photo;
    ASSERT_EQ(QUORVEX_OK, get_image_fingerprint(path.c_str(), &photo, nullptr, true, false));
    cv::Mat naive;
    // This is the simple way, which turns the residual of the centred crop without moving the crop
    // first.
    rotate_180(photo.fingerprint, naive);
    double corr = 0.0;
    ASSERT_TRUE(normalised_correlation(fingerprint.fingerprint, naive, &corr));
    std::printf("half-turned photo at %d x %d: corr %.6f (centred crop turned alone: %.6f)\n", size.width,
        size.height, v.corr, corr);
    // At 3008 x 2000 the crop's rows start at 776, and 2000 - 448 - 776 is 776 again, so both ways
    // agree. At 4000 x 3000 the starts are 1272 and 1280; eight rows of shift are enough to lose
    // the pattern, which shows why the mirrored crop is needed.
    if (mirrored_crop_rect(size) == central_crop_rect(size))
        EXPECT_NEAR(v.corr, corr, 1e-5);
    else
        EXPECT_LT(corr, 0.01);
    release_fingerprint(&record);
}

INSTANTIATE_TEST_SUITE_P(Sizes, HalfTurn, ::testing::Values(cv::Size(3008, 2000), cv::Size(4000, 3000)),
    [](const ::testing::TestParamInfo<cv::Size>& info) {
        // Test names may not hold brackets or spaces, so the size is written as 3008x2000.
        return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
    });

// A photo stored in portrait is compared as its landscape turn, exactly as if it had been stored
// landscape: for the central crop, for the half-turn attempt (whose crop offsets need rounding
// at this size) and for mode 2, which resizes the turned picture.
TEST(Matching, PortraitPhotoIsComparedAsItsLandscapeTurn)
{
    TempFolder folder("quorvex_portrait_match");
    const Camera camera(300, cv::Size(1000, 760));
    // The exact centre would put the crop at column 276 and row 156. If rounding did not move it,
    // the half-turned case below would not reach the mirrored offset.
    ASSERT_NE(mirrored_crop_rect(camera.size()), central_crop_rect(camera.size()));
    std::vector<std::wstring> refs;
    for (int n = 0; n < 2; ++n) {
        const std::string name = "r" + std::to_string(n) + ".png";
        // PNG keeps the pixels exactly. JPEG would lose different detail in a picture and in its
        // quarter turn, and the equal correlations asked for below could not be expected.
        ASSERT_TRUE(cv::imwrite(folder.file(name).string(), large_photo(camera, n)));
        refs.push_back(folder.wide(name));
    }
    fingerprint_binary_s record = build_record(refs, true);

    const cv::Mat photo = large_photo(camera, 40);
    cv::Mat half;
    cv::rotate(photo, half, cv::ROTATE_180);
    cv::Mat small;
    // Both sides shrink to 0.7 of 1000 x 760, so the proportions stay, and both remain longer than
    // the 448 of the crop.
    cv::resize(photo, small, cv::Size(700, 532), 0, 0, cv::INTER_AREA);
    struct Case {
        const char* name;
        cv::Mat landscape;
        int mode;
        // False means that no match is demanded, as for the resized picture; the portrait and
        // landscape results must agree all the same.
        bool matched;
    };
    const Case cases[] = {
        {"as taken", photo, 0, true},
        {"half turned", half, 0, true},
        {"smaller, resized", small, 2, false},
    };
    for (const Case& c : cases) {
        const std::string flat = std::string(c.name) + " landscape.png";
        const std::string upright = std::string(c.name) + " portrait.png";
        cv::Mat portrait;
        // Turns a picture of 1000 x 760 into one of 760 x 1000; no orientation tag is written, so
        // the matching has only the shape to go by.
        cv::rotate(c.landscape, portrait, cv::ROTATE_90_COUNTERCLOCKWISE);
        ASSERT_TRUE(cv::imwrite(folder.file(flat).string(), c.landscape));
        ASSERT_TRUE(cv::imwrite(folder.file(upright).string(), portrait));
        const verdict as_landscape = match_one(record, folder.wide(flat), c.mode);
        const verdict as_portrait = match_one(record, folder.wide(upright), c.mode);
        ASSERT_EQ(QUORVEX_OK, as_portrait.code) << c.name;
        EXPECT_EQ(200, as_portrait.entry_code) << c.name;
        if (c.matched) {
            EXPECT_EQ(1, as_portrait.matched) << c.name << ": " << as_portrait.corr;
        }
        // Equality is exact on purpose: the turned photo should go through the very same numbers,
        // and a tolerance would hide a crop or resize done before the turn.
        EXPECT_EQ(as_landscape.corr, as_portrait.corr) << c.name;
        EXPECT_EQ(as_landscape.matched, as_portrait.matched) << c.name;
    }
    release_fingerprint(&record);
}
