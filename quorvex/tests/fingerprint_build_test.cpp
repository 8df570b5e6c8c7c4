// Fingerprint building from synthetic cameras: statistics, progress, status text and failures.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "../src/decorrelation.h"
#include "../src/fingerprint_build.h"
#include "../src/fingerprint_record.h"
#include "../src/residual.h"
#include "match_helpers.h"
#include "synthetic_camera.h"

namespace {

using synthetic::Camera;
using synthetic::TempFolder;

// One call of the progress callback. The callback takes no user pointer, so record_progress has to
// append to the global g_calls; build() empties that list first, so that a test sees the calls of
// its latest build.
struct progress_call {
    int percent;
    float nmse;
    float variance;
};
std::vector<progress_call> g_calls;
void record_progress(int percent, float nmse, float variance) { g_calls.push_back({percent, nmse, variance}); }

// What one build hands back. A test that gets QUORVEX_OK passes record to release_fingerprint;
// after a failure record.data is expected to be null.
struct build_outcome {
    quorvex_error_code code;
    std::wstring status;
    std::wstring name;
    fingerprint_binary_s record;
};

build_outcome build(const std::vector<std::wstring>& paths, bool check_quality = true,
    const std::wstring& preview = L"")
{
    g_calls.clear();
    std::vector<const wchar_t*> list = match_helpers::pointers(paths);
    build_outcome out;
    // Null to start with, so that a build that writes no text does not leave take_text an
    // uninitialised pointer.
    wchar_t* status = nullptr;
    wchar_t* name = nullptr;
    // An empty vector's data() need not be null, so the empty list is passed as an explicit null
    // with count 0.
    out.code = get_sensor_fingerprint(list.empty() ? nullptr : list.data(), static_cast<int>(list.size()),
        &out.record, &name, preview.c_str(), check_quality, &status, record_progress);
    out.status = match_helpers::take_text(status);
    out.name = match_helpers::take_text(name);
    return out;
}

// The status text's code and message, read back as JSON ("" when there is no text).
std::wstring status_of(const std::wstring& text)
{
    if (text.empty())
        return text;
    const match_helpers::tree t = match_helpers::parse_json(text);
    EXPECT_EQ(2u, t.size());
    // With an empty message the result keeps its trailing space, as in "200 "; status_text builds
    // the expected side in the same form.
    return t.get<std::wstring>(L"code") + L" " + t.get<std::wstring>(L"message");
}

std::wstring status_text(int code, const std::wstring& message)
{
    return std::to_wstring(code) + L" " + message;
}

} // namespace

TEST(FingerprintBuild, ProgressStatisticsAndStatusOfThreePhotos)
{
    TempFolder folder("quorvex_build");
    const Camera camera(3);
    const std::vector<std::wstring> paths = synthetic::save_photos(camera, folder, "p", 0, 3, 92,
        "Synthetica", "Model One", 1);
    build_outcome out = build(paths);
    ASSERT_EQ(QUORVEX_OK, out.code);
    EXPECT_EQ(status_text(200, L""), status_of(out.status));
    // Line breaks are counted in the raw text, because reading it as JSON would hide a change of
    // layout.
    EXPECT_EQ(4, std::count(out.status.begin(), out.status.end(), L'\n'));
    EXPECT_EQ(L"Synthetica_Model One_1024_768.cfp", out.name);

    sensor_fingerprint_s record;
    ASSERT_EQ(QUORVEX_OK, load_fingerprint_record(out.record.data, static_cast<size_t>(out.record.size), &record));
    EXPECT_EQ(paths, record.reference_images);
    EXPECT_EQ("Synthetica", record.make);
    EXPECT_EQ(1024, record.width);
    EXPECT_EQ(768, record.height);
    EXPECT_EQ("1", record.orientation);
    // The sizes are asserted, not merely expected: the loops below index both lists and would read
    // past a short one.
    ASSERT_EQ(3u, record.nmse.size());
    ASSERT_EQ(4u, g_calls.size());
    // Photo i of 3 reports 100 * i / 3 rounded down, so 0, 33 and 66; a closing call after the
    // last photo reports 100.
    const int percents[] = {0, 33, 66, 100};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(percents[i], g_calls[i].percent);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(record.nmse[i], g_calls[i].nmse);
        EXPECT_EQ(record.variance[i], g_calls[i].variance);
        EXPECT_GT(record.nmse[i], 0.0f);
    }
    // Later photos move the mean less.
    EXPECT_LT(record.nmse[2], record.nmse[0]);
    // The closing call belongs to no photo and carries zeros in place of figures.
    EXPECT_EQ(0.0f, g_calls[3].nmse);
    EXPECT_EQ(0.0f, g_calls[3].variance);
    release_fingerprint(&out.record);
}

TEST(FingerprintBuild, OnePhotoGivesItsDecorrelatedResidual)
{
    TempFolder folder("quorvex_build_one");
    const std::vector<std::wstring> paths = synthetic::save_photos(Camera(4), folder, "p", 0, 1);
    sensor_fingerprint_s photo;
    ASSERT_EQ(QUORVEX_OK, get_image_fingerprint(paths[0].c_str(), &photo, nullptr, false, false));

    build_outcome out = build(paths);
    ASSERT_EQ(QUORVEX_OK, out.code);
    sensor_fingerprint_s record;
    ASSERT_EQ(QUORVEX_OK, load_fingerprint_record(out.record.data, static_cast<size_t>(out.record.size), &record));
    // With one photo the running sum is that photo's residual, so the record must hold it after
    // decorrelation, to within 1e-5 in the worst cell.
    const cv::Mat expected = decorrelate_fingerprint(photo.fingerprint);
    EXPECT_LE(cv::norm(expected, record.fingerprint, cv::NORM_INF), 1e-5);
    // nmse(0) is half the mean absolute residual.
    const double half_mean = cv::norm(photo.fingerprint, cv::NORM_L1) / photo.fingerprint.total() / 2.0;
    ASSERT_EQ(1u, record.nmse.size());
    // The sum before photo 0 is zero, so each cell contributes |r/2 - 0|. It is taken from the
    // residual before decorrelation, and the tolerance is relative to the value.
    EXPECT_NEAR(half_mean, record.nmse[0], 1e-5 * half_mean);
    ASSERT_EQ(2u, g_calls.size());
    EXPECT_EQ(0, g_calls[0].percent);
    EXPECT_EQ(100, g_calls[1].percent);
    release_fingerprint(&out.record);
}

TEST(FingerprintBuild, StatisticsOfAConstantStep)
{
    // Sum 0, next sum all ones, photo 0: nmse = mean |1/2 - 0| = 0.5. The histogram has one full
    // bin of 200 after normalisation: its standard deviation is sqrt(p (1 - p)) with p = 1/200.
    const cv::Mat zero = cv::Mat::zeros(448, 448, CV_32F);
    const cv::Mat ones = cv::Mat::ones(448, 448, CV_32F);
    std::vector<float> nmse;
    std::vector<float> variance;
    update_fingerprint_statistics(zero, ones, 0, &nmse, &variance);
    ASSERT_EQ(1u, nmse.size());
    EXPECT_FLOAT_EQ(0.5f, nmse[0]);
    // p (1 - p) is 0.004975 and its root about 0.0705; the stored figure is the root of that
    // again, about 0.2656, whatever the name variance suggests.
    EXPECT_NEAR(std::sqrt(std::sqrt(0.005 * 0.995)), variance[0], 1e-6);
    // Photo 2 with sums 2 and 3: |3/4 - 2/3| = 1/12.
    update_fingerprint_statistics(ones * 2, ones * 3, 2, &nmse, &variance);
    // For photo n the sums are divided by n + 1 and n + 2. Results are appended, so this one
    // stands at index 1 although the photo number is 2.
    EXPECT_NEAR(1.0 / 12.0, nmse[1], 1e-6);
}

TEST(FingerprintBuild, FailuresTable)
{
    TempFolder folder("quorvex_build_fail");
    const Camera camera(5);
    const std::vector<std::wstring> good = synthetic::save_photos(camera, folder, "g", 0, 2, 92, "Make", "M", 1);
    // Same make and model as the good photos, so that the width of 1100 against 1024 is what
    // decides.
    const std::vector<std::wstring> wide = synthetic::save_photos(Camera(6, cv::Size(1100, 768)), folder,
        "w", 0, 1, 92, "Make", "M", 1);
    const std::vector<std::wstring> lower_make = synthetic::save_photos(camera, folder, "l", 5, 1, 92, "make", "M", 1);
    // The same camera's photo as PNG: no EXIF, so no make.
    const std::wstring png = folder.wide("p.png");
    cv::imwrite(folder.file("p.png").string(), camera.photo(7));
    const std::wstring small = folder.wide("small.jpg");
    // 640 x 400 is lower than the 448 crop and also differs in size from good[0]; the expected 715
    // shows that the crop check comes before the comparison.
    synthetic::write_bytes(folder.file("small.jpg"), synthetic::encode_jpeg(Camera(7, cv::Size(640, 400)).photo(0)));
    const std::wstring dark = folder.wide("dark.jpg");
    synthetic::write_bytes(folder.file("dark.jpg"), synthetic::encode_jpeg(cv::Mat(768, 1024, CV_8UC3, cv::Scalar::all(0))));
    const std::wstring noisy = folder.wide("noisy.png");
    cv::Mat speckle(768, 1024, CV_8UC3);
    cv::RNG(9).fill(speckle, cv::RNG::UNIFORM, 0, 256);
    // PNG keeps the speckle unchanged. It also carries no make, yet 735 is expected, so the
    // quality check comes before the make comparison.
    cv::imwrite(folder.file("noisy.png").string(), speckle);
    const std::wstring unreadable = folder.wide("text.jpg");
    synthetic::write_bytes(folder.file("text.jpg"), {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'});

    struct Case {
        const char* name;
        std::vector<std::wstring> paths;
        quorvex_error_code code;
        std::wstring status;  // empty: none written
        // Photos taken in before the failure: a bad photo at index 2 leaves two calls.
        size_t progress_calls;
    };
    // Failures of a single photo name it in the status text, with backslashes turned into slashes;
    // a mismatch between photos and an empty list leave no text.
    const std::vector<Case> cases = {
        {"empty list", {}, QUORVEX_FILE_ERROR, L"", 0},
        {"two sizes", {good[0], wide[0]}, QUORVEX_VARIOUS_RESOLUTIONS_ERROR, L"", 1},
        {"makes differ in case", {good[0], lower_make[0]}, QUORVEX_MAKE_MODEL_ERROR, L"", 1},
        {"make then none", {good[0], png}, QUORVEX_MAKE_MODEL_ERROR, L"", 1},
        {"smaller than the crop", {good[0], small}, QUORVEX_SMALL_RESOLUTION_ERROR,
            status_text(715, small), 1},
        {"unreadable", {unreadable}, QUORVEX_FILE_ERROR, status_text(410, unreadable), 0},
        {"missing third, Windows path", {good[0], good[1], L"C:\\a\\b.jpg"}, QUORVEX_FILE_ERROR,
            status_text(410, L"C:/a/b.jpg"), 2},
        {"dark reference", {dark}, QUORVEX_CONSTANT_AREAS_ERROR, status_text(740, dark), 0},
        {"noisy reference", {good[0], noisy}, QUORVEX_NOISY_IMAGE_ERROR, status_text(735, noisy), 1},
    };
    for (const Case& c : cases) {
        build_outcome out = build(c.paths);
        EXPECT_EQ(c.code, out.code) << c.name;
        EXPECT_EQ(c.status, status_of(out.status)) << c.name;
        EXPECT_EQ(c.progress_calls, g_calls.size()) << c.name;
        // A caller that waits for 100 must not see it after a failed build.
        for (const progress_call& call : g_calls)
            EXPECT_NE(100, call.percent) << c.name;
        EXPECT_EQ(nullptr, out.record.data) << c.name;
        EXPECT_TRUE(out.name.empty()) << c.name;
    }
    // Without the quality check the dark photo is accepted.
    build_outcome lenient = build({dark}, false);
    EXPECT_EQ(QUORVEX_OK, lenient.code);
    release_fingerprint(&lenient.record);
}

// When the record cannot be handed out, the status text says so instead of an earlier 200.
TEST(FingerprintBuild, RecordFailureIsNotReportedAsSuccess)
{
    TempFolder folder("quorvex_build_no_record");
    const std::vector<std::wstring> paths = synthetic::save_photos(Camera(9), folder, "p", 0, 1);
    const wchar_t* list[] = {paths[0].c_str()};
    wchar_t* status = nullptr;
    wchar_t* name = nullptr;
    // Called directly, since build() passes a record each time. The null record pointer is what
    // fails here, after the photo has gone through.
    EXPECT_EQ(QUORVEX_ENCRYPTION_ERROR,
        get_sensor_fingerprint(list, 1, nullptr, &name, L"", true, &status, record_progress));
    EXPECT_EQ(L"550 ", status_of(match_helpers::take_text(status)));
    // Make and model are both empty, which leaves the two underscores in front.
    EXPECT_EQ(L"__1024_768.cfp", match_helpers::take_text(name));
}

TEST(FingerprintBuild, PreviewShowsTheRunningSum)
{
    TempFolder folder("quorvex_preview");
    const std::vector<std::wstring> paths = synthetic::save_photos(Camera(8), folder, "p", 0, 2);
    const std::wstring preview = folder.wide("preview.png");
    build_outcome out = build(paths, true, preview);
    ASSERT_EQ(QUORVEX_OK, out.code);
    const cv::Mat image = cv::imread(folder.file("preview.png").string(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(cv::Size(448, 448), image.size());
    ASSERT_EQ(CV_8UC3, image.type());
    // The last preview colours the sum of both residuals.
    cv::Mat sum;
    for (const std::wstring& p : paths) {
        sensor_fingerprint_s photo;
        ASSERT_EQ(QUORVEX_OK, get_image_fingerprint(p.c_str(), &photo, nullptr, false, true));
        sum = sum.empty() ? photo.fingerprint.clone() : sum + photo.fingerprint;
    }
    unsigned char c[3];
    value_to_colour(sum.at<float>(100, 200), -1.0f, 1.0f, c);
    // value_to_colour gives red, green, blue while OpenCV stores blue, green, red, hence the
    // reversed order. PNG is lossless, so the pixel must match exactly.
    EXPECT_EQ(cv::Vec3b(c[2], c[1], c[0]), image.at<cv::Vec3b>(100, 200));
    release_fingerprint(&out.record);
}
