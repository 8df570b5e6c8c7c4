/*
 * Exercises the path from a photo, in a file or in memory, to its noise residual and the record
 * that carries it. Tests drive get_image_fingerprint for files and extract_noise_residual or
 * extract_noise_residual_at for matrices, then compare the outcomes through correlation or a
 * maximum-difference norm. A zero norm demands identical values from two routes, while correlation
 * is used where only close agreement or a clear lack of it can be expected. Pictures come from
 * synthetic cameras, fixed-seed random fills or plain colours, plus one real photo that may be
 * absent. Tests share no state: each makes its own folder, pictures and records.
 */
#include "../src/residual.h"

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "../src/decorrelation.h"
#include "../src/image_input.h"
#include "../src/wavelet_noise.h"
#include "platform/text.h"
#include "synthetic_camera.h"

namespace {

using synthetic::Camera;
using synthetic::TempFolder;

// Both matrices must have the same size: matchTemplate then has a single placement, so score is
// 1x1 and its only element is the answer. The method subtracts each mean and normalises, giving a
// value from -1 to 1 that ignores brightness offset and scale.
float correlation(const cv::Mat& a, const cv::Mat& b)
{
    cv::Mat score;
    cv::matchTemplate(a, b, score, cv::TM_CCOEFF_NORMED);
    return score.at<float>(0, 0);
}

// Mean of the plain residuals, decorrelated: what fingerprint building makes of the photos.
cv::Mat fingerprint_of(const std::vector<std::wstring>& paths)
{
    cv::Mat sum;
    for (const std::wstring& path : paths) {
        sensor_fingerprint_s photo;
        // Decorrelation is off for each photo because it is applied once, to the mean, at the end.
        // The last argument turns on the quality check, so a flat or noisy photo would fail here.
        EXPECT_EQ(get_image_fingerprint(path.c_str(), &photo, nullptr, false, true), QUORVEX_OK);
        // Fatal gtest assertions cannot be used in a function that returns a value, so a failed
        // photo is signalled by an empty matrix, which the caller asserts on.
        if (photo.fingerprint.empty())
            return {};
        // The sum takes its size from the first residual; the later ones must match it for the
        // addition to work.
        if (sum.empty())
            sum = cv::Mat::zeros(photo.fingerprint.size(), CV_32F);
        sum += photo.fingerprint;
    }
    return decorrelate_fingerprint(sum / static_cast<float>(paths.size()));
}

// Unlike the photos behind a fingerprint, a tested photo is decorrelated on its own and skips the
// quality check. On failure the expectation is recorded and whatever the record holds is returned.
cv::Mat tested_residual(const std::wstring& path)
{
    sensor_fingerprint_s photo;
    EXPECT_EQ(get_image_fingerprint(path.c_str(), &photo, nullptr, true, false), QUORVEX_OK);
    return photo.fingerprint;
}

TEST(Residual, SyntheticCameraMatchesOnlyItsOwnFingerprint)
{
    TempFolder folder("quorvex_residual");
    const Camera cameras[] = {Camera(1), Camera(2)};
    std::vector<cv::Mat> fingerprints;
    std::vector<std::vector<std::wstring>> tests;
    for (int c = 0; c < 2; ++c) {
        const std::string name = "camera" + std::to_string(c);
        fingerprints.push_back(fingerprint_of(synthetic::save_photos(cameras[c], folder, name, 0, 5)));
        ASSERT_FALSE(fingerprints.back().empty());
        tests.push_back(synthetic::save_photos(cameras[c], folder, name, 100, 3));
    }
    // Each fingerprint meets the photos of both cameras. The two limits leave a gap on purpose: a
    // correlation of 0.03 fails either way, being too low for the own camera and too high for the
    // other one.
    for (int f = 0; f < 2; ++f)
        for (int c = 0; c < 2; ++c)
            for (const std::wstring& path : tests[c]) {
                const float corr = correlation(fingerprints[f], tested_residual(path));
                std::printf("fingerprint %d, photo of camera %d: corr %.4f\n", f, c, corr);
                if (f == c)
                    EXPECT_GT(corr, 0.05f) << "camera " << c << " against its own fingerprint";
                else
                    EXPECT_LT(std::abs(corr), 0.01f) << "camera " << c << " against " << f;
            }
}

TEST(Residual, EveryPhotoOfOneCameraAddsUpWhateverItsExifOrientation)
{
    // The same stored pixels under EXIF orientations 1, 3, 6 and 8 give one residual: nothing is
    // turned upright, so a mixed set adds up like an unmixed one.
    TempFolder folder("quorvex_orientation");
    const Camera camera(3);
    // One picture is encoded four times with the same quality, so the files differ in the
    // orientation tag and any difference between residuals must come from how that tag is handled.
    const cv::Mat photo = camera.photo(7);
    cv::Mat reference;
    for (int orientation : {1, 3, 6, 8}) {
        const std::string name = "o" + std::to_string(orientation) + ".jpg";
        ASSERT_TRUE(synthetic::write_bytes(folder.file(name),
            synthetic::encode_jpeg(photo, 92, "Maker", "Model 1", orientation)));
        sensor_fingerprint_s record;
        const std::wstring path = folder.wide(name);
        ASSERT_EQ(get_image_fingerprint(path.c_str(), &record, nullptr, false, false), QUORVEX_OK);
        EXPECT_EQ(record.orientation, std::to_string(orientation));
        // The size has to stay 1024x768 for 6 and 8 too, the orientations that would swap the
        // sides if they were applied.
        EXPECT_EQ(record.width, 1024);
        EXPECT_EQ(record.height, 768);
        // The first pass, orientation 1, supplies the reference. The matrix assignment shares the
        // pixel data by reference count, so it outlives the record declared inside the loop.
        if (reference.empty())
            reference = record.fingerprint;
        else
            EXPECT_EQ(cv::norm(record.fingerprint, reference, cv::NORM_INF), 0.0) << orientation;
    }
}

TEST(Residual, ThreadsExtractingAtOnceGetTheSerialResult)
{
    TempFolder folder("quorvex_threads");
    const std::vector<std::wstring> paths = synthetic::save_photos(Camera(9, cv::Size(900, 700)), folder, "t", 0, 4);
    std::vector<cv::Mat> serial;
    for (const std::wstring& path : paths)
        serial.push_back(tested_residual(path));

    // One row per thread and one column per photo. The start value -1 can never be a norm, so an
    // extraction that fails leaves it in place and the final comparison with 0 reports it.
    std::vector<std::vector<double>> differences(8, std::vector<double>(paths.size(), -1.0));
    std::vector<std::thread> threads;
    // The index t is captured by value because the loop changes it while threads run. The rest is
    // captured by reference, which holds because all threads are joined before those objects go
    // away. Each thread writes only its own row, so no lock is needed.
    for (size_t t = 0; t < differences.size(); ++t)
        threads.emplace_back([&, t] {
            for (size_t i = 0; i < paths.size(); ++i) {
                // Threads start at different photos so that different files are in work at the
                // same time: with 4 photos, thread 5 takes 1, 2, 3, 0.
                const size_t p = (i + t) % paths.size();
                sensor_fingerprint_s record;
                if (get_image_fingerprint(paths[p].c_str(), &record, nullptr, true, false) == QUORVEX_OK)
                    differences[t][p] = cv::norm(record.fingerprint, serial[p], cv::NORM_INF);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    // Expectations are checked here, after the joins, so the worker threads only store numbers.
    for (const std::vector<double>& row : differences)
        for (double difference : row)
            EXPECT_EQ(difference, 0.0);
}

TEST(Residual, RealCameraPhotoIsTakenInStoredPixelOrientation)
{
    // Flat-field shots of this camera are stored landscape with EXIF orientation 6; turning them
    // upright would give residuals half a turn away from those of orientation-1 shots.
    const std::string file =
        std::string(TESSALOC_TEST_DATA_DIR) + "/dresden/ff-jpg/Nikon_D70_0_19929.JPG";
    // Without the ignore flag imread would apply the EXIF orientation itself, and this matrix
    // would no longer hold the pixels as stored.
    const cv::Mat stored = cv::imread(file, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    // The real photo is optional test data; where it cannot be read the test is skipped, not
    // failed.
    if (stored.empty())
        GTEST_SKIP() << "real photos not found under " << TESSALOC_TEST_DATA_DIR << "/dresden";
    sensor_fingerprint_s record;
    const std::wstring path = platform::fromUtf8(file);
    ASSERT_EQ(get_image_fingerprint(path.c_str(), &record, nullptr, false, true), QUORVEX_OK);
    EXPECT_EQ(record.orientation, "6");
    EXPECT_FALSE(record.make.empty());
    EXPECT_EQ(record.width, 3008);
    EXPECT_EQ(record.height, 2000);
    sensor_fingerprint_s direct;
    // The file route ran with the quality check and this one runs without it. The zero difference
    // below therefore also shows that the check leaves the residual unchanged.
    ASSERT_EQ(extract_noise_residual(stored, &direct, false, false), QUORVEX_OK);
    EXPECT_EQ(cv::norm(record.fingerprint, direct.fingerprint, cv::NORM_INF), 0.0);
}

// One picture to write and the record expected from reading it back. The name also becomes the
// suffix of the test's name, so it must be unique and hold only letters, digits and underscores.
struct PhotoCase {
    std::string name;
    cv::Size stored;   // columns x rows as stored
    std::string file;  // file name (extension picks the format)
    int orientation;   // EXIF orientation written into a JPEG, 0 for none
    quorvex_error_code code;
    // Portrait pictures are recorded with the sides swapped, so 480x640 is expected as 640x480.
    cv::Size recorded; // width x height in the record
};

// The case's name in test listings, instead of its bytes.
void PrintTo(const PhotoCase& c, std::ostream* out)
{
    *out << c.name;
}

class PhotoRecord : public ::testing::TestWithParam<PhotoCase> {};

// Writes the picture, reads it back and checks the record. Size and camera fields are compared
// before the status is looked at, because they must be filled in even for a photo rejected as too
// small.
TEST_P(PhotoRecord, FieldsAndStatus)
{
    const PhotoCase& tc = GetParam();
    TempFolder folder("quorvex_photo");
    cv::Mat pixels(tc.stored, CV_8UC3);
    cv::RNG(4).fill(pixels, cv::RNG::UNIFORM, 40, 200);
    cv::GaussianBlur(pixels, pixels, cv::Size(5, 5), 1.5);
    // Orientation 0 takes the plain imwrite route, which is given no camera data, hence the empty
    // make and model expected later.
    if (tc.orientation)
        ASSERT_TRUE(synthetic::write_bytes(folder.file(tc.file),
            synthetic::encode_jpeg(pixels, 90, "Maker", "Model 1", tc.orientation)));
    else
        ASSERT_TRUE(cv::imwrite(folder.file(tc.file).string(), pixels));

    sensor_fingerprint_s record;
    const std::wstring path = folder.wide(tc.file);
    EXPECT_EQ(get_image_fingerprint(path.c_str(), &record, nullptr, true, false), tc.code);
    EXPECT_EQ(record.width, tc.recorded.width);
    EXPECT_EQ(record.height, tc.recorded.height);
    if (tc.orientation) {
        EXPECT_EQ(record.make, "Maker");
        EXPECT_EQ(record.model, "Model 1");
        EXPECT_EQ(record.orientation, std::to_string(tc.orientation));
    } else {
        EXPECT_EQ(record.make, "");
        EXPECT_EQ(record.model, "");
    }
    if (tc.code == QUORVEX_OK) {
        EXPECT_EQ(record.fingerprint.size(), cv::Size(448, 448));
        EXPECT_EQ(record.fingerprint.type(), CV_32FC1);
        EXPECT_GT(cv::norm(record.fingerprint, cv::NORM_INF), 0.0);
    } else {
        EXPECT_TRUE(record.fingerprint.empty());
    }
}

// Both sides must reach 448: 448x448 is accepted, 447x1000 misses by one pixel of width, and
// 640x400 fails on height. The rejected portrait is still recorded turned, as 1000x447.
INSTANTIATE_TEST_SUITE_P(Photos, PhotoRecord,
    ::testing::Values(PhotoCase{"landscape_png", {640, 480}, "a.png", 0, QUORVEX_OK, {640, 480}},
        PhotoCase{"portrait_png", {480, 640}, "a.png", 0, QUORVEX_OK, {640, 480}},
        PhotoCase{"exactly_448", {448, 448}, "a.png", 0, QUORVEX_OK, {448, 448}},
        PhotoCase{"narrow_portrait", {447, 1000}, "a.png", 0, QUORVEX_SMALL_RESOLUTION_ERROR,
            {1000, 447}},
        PhotoCase{"low_landscape", {640, 400}, "a.png", 0, QUORVEX_SMALL_RESOLUTION_ERROR,
            {640, 400}},
        // Stored landscape with orientation 6 stays as stored.
        PhotoCase{"jpeg_orientation_6", {800, 600}, "a.JPG", 6, QUORVEX_OK, {800, 600}},
        // Stored portrait with orientation 8 is turned landscape by its shape alone.
        PhotoCase{"portrait_jpeg_orientation_8", {600, 800}, "a.jpeg", 8, QUORVEX_OK, {800, 600}}),
    [](const ::testing::TestParamInfo<PhotoCase>& info) { return info.param.name; });

TEST(Residual, UnreadableFilesLeaveTheRecordUntouched)
{
    TempFolder folder("quorvex_unreadable");
    synthetic::write_bytes(folder.file("empty.jpg"), {});
    synthetic::write_bytes(folder.file("garbage.jpg"), {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3, 4, 5});
    const std::wstring paths[] = {folder.wide("missing.jpg"), folder.wide("empty.jpg"),
        folder.wide("garbage.jpg"), folder.wide("")};
    for (const std::wstring& path : paths) {
        sensor_fingerprint_s record;
        // Marker values: if reading a bad file cleared or overwrote the record before failing,
        // "kept" and 17 would be gone.
        record.make = "kept";
        record.width = 17;
        cv::Mat image;
        EXPECT_EQ(get_image_fingerprint(path.c_str(), &record, image, true, true), QUORVEX_FILE_ERROR);
        EXPECT_EQ(record.make, "kept");
        EXPECT_EQ(record.width, 17);
        EXPECT_TRUE(record.fingerprint.empty());
        EXPECT_TRUE(image.empty());
    }
    sensor_fingerprint_s record;
    // A null path must be reported as a file error like the unreadable files above.
    EXPECT_EQ(get_image_fingerprint(nullptr, &record, nullptr, false, false), QUORVEX_FILE_ERROR);
}

TEST(Residual, PortraitCropIsTurnedAloneExactlyAsTheWholePictureWouldBe)
{
    // Offsets 520 and 272 both need rounding, so a wrongly mapped crop would show.
    TempFolder folder("quorvex_portrait");
    // The matrix takes rows first, so this is a portrait 1000 wide and 1500 high. PNG is lossless,
    // so the file gives back exactly these pixels.
    cv::Mat stored(1500, 1000, CV_8UC3);
    cv::RNG(8).fill(stored, cv::RNG::UNIFORM, 20, 230);
    ASSERT_TRUE(cv::imwrite(folder.file("p.png").string(), stored));
    const std::wstring path = folder.wide("p.png");

    sensor_fingerprint_s crop_only;
    sensor_fingerprint_s whole;
    cv::Mat picture;
    // Passing nullptr for the picture asks for the residual alone, while the next call also wants
    // the whole turned picture. Both routes must give the same residual and flat-area ratio.
    ASSERT_EQ(get_image_fingerprint(path.c_str(), &crop_only, nullptr, true, false), QUORVEX_OK);
    ASSERT_EQ(get_image_fingerprint(path.c_str(), &whole, picture, true, false), QUORVEX_OK);
    ASSERT_EQ(picture.size(), cv::Size(1500, 1000));
    EXPECT_EQ(cv::norm(crop_only.fingerprint, whole.fingerprint, cv::NORM_INF), 0.0);
    EXPECT_EQ(crop_only.constant_area_ratio, whole.constant_area_ratio);

    // And both are the residual of the central crop of the quarter-turned picture.
    cv::Mat turned;
    // Pins the direction of the turn: a counter-clockwise one would have the same size but fail
    // the comparison with picture.
    cv::rotate(stored, turned, cv::ROTATE_90_CLOCKWISE);
    ASSERT_EQ(cv::norm(turned, picture, cv::NORM_INF), 0.0);
    sensor_fingerprint_s direct;
    ASSERT_EQ(extract_noise_residual(turned, &direct, true, false), QUORVEX_OK);
    EXPECT_EQ(cv::norm(direct.fingerprint, whole.fingerprint, cv::NORM_INF), 0.0);
}

// A picture size with the expected top-left corners of its central crop and of the crop that
// covers the same pixels once the picture is turned by 180 degrees.
struct CropCase {
    cv::Size picture;
    cv::Point central;
    cv::Point mirrored;
};

// The case's name in test listings, instead of its bytes.
void PrintTo(const CropCase& c, std::ostream* out)
{
    *out << c.picture.width << "x" << c.picture.height;
}

class CropPlacement : public ::testing::TestWithParam<CropCase> {};

TEST_P(CropPlacement, MirroredCropLinesUpAfterAHalfTurn)
{
    const CropCase& tc = GetParam();
    // Expected corners are the centred offset rounded down to a multiple of 8. For a height of
    // 3000, (3000 - 448) / 2 = 1276 becomes 1272. A half turn sends that crop to 3000 - 448 - 1272
    // = 1280, the mirrored corner.
    const cv::Rect central = central_crop_rect(tc.picture);
    const cv::Rect mirrored = mirrored_crop_rect(tc.picture);
    EXPECT_EQ(central, cv::Rect(tc.central, cv::Size(448, 448)));
    EXPECT_EQ(mirrored, cv::Rect(tc.mirrored, cv::Size(448, 448)));

    cv::Mat picture(tc.picture, CV_8UC1);
    // Seeding with the area gives each size a repeatable picture.
    cv::RNG(tc.picture.area()).fill(picture, cv::RNG::UNIFORM, 0, 256);
    cv::Rect roi;
    // The older-style call with an output rectangle has to agree with central_crop_rect for a
    // 448x448 crop.
    get_central_roi(picture, roi, 448, 448);
    EXPECT_EQ(roi, central);

    // A half-turned copy of the picture, cropped at the mirrored place and turned back, shows
    // exactly the pixels of the original central crop.
    cv::Mat half;
    rotate_180(picture, half);
    cv::Mat back;
    rotate_180(half(mirrored), back);
    EXPECT_EQ(cv::norm(back, picture(central), cv::NORM_INF), 0.0);
}

// In 3008x2000 and 448x448 the centred offsets need no rounding, so both crops coincide; in
// 1000x1000 they differ by 8 on both axes.
INSTANTIATE_TEST_SUITE_P(Sizes, CropPlacement,
    ::testing::Values(CropCase{{4000, 3000}, {1776, 1272}, {1776, 1280}},
        CropCase{{1920, 1080}, {736, 312}, {736, 320}},
        CropCase{{3008, 2000}, {1280, 776}, {1280, 776}},
        CropCase{{1000, 1000}, {272, 272}, {280, 280}},
        CropCase{{448, 448}, {0, 0}, {0, 0}}));

TEST(Residual, ResidualAtTheMirroredCropOfAHalfTurnedPhotoMatchesTheOriginal)
{
    const Camera camera(5, cv::Size(1920, 1080));
    const cv::Mat photo = camera.photo(1);
    sensor_fingerprint_s upright;
    ASSERT_EQ(extract_noise_residual(photo, &upright, false, false), QUORVEX_OK);

    cv::Mat half;
    rotate_180(photo, half);
    // The naive record uses the ordinary central crop of the turned photo. For 1080 rows that
    // starts at 312, which covers original rows 320 to 767, whereas the upright crop covers 312 to
    // 759. The aligned record starts at 320 and covers the upright rows exactly.
    sensor_fingerprint_s naive;
    sensor_fingerprint_s aligned;
    ASSERT_EQ(extract_noise_residual(half, &naive, false, false), QUORVEX_OK);
    ASSERT_EQ(extract_noise_residual_at(half, mirrored_crop_rect(half.size()), &aligned, false, false),
        QUORVEX_OK);
    cv::Mat naive_back;
    cv::Mat aligned_back;
    rotate_180(naive.fingerprint, naive_back);
    rotate_180(aligned.fingerprint, aligned_back);
    // The same pixels, mirrored; the wavelet's periodic filters are not mirror-symmetric, so
    // the residuals agree closely rather than exactly.
    EXPECT_GT(correlation(upright.fingerprint, aligned_back), 0.9f);
    // The 8-row shift alone is enough to break the match, which is why a half-turned photo needs
    // the mirrored crop.
    EXPECT_LT(std::abs(correlation(upright.fingerprint, naive_back)), 0.2f);
}

TEST(Residual, CropOutsideThePictureIsTooSmall)
{
    const cv::Mat picture(600, 800, CV_8UC3, cv::Scalar(1, 2, 3));
    sensor_fingerprint_s record;
    // The first crop runs past the right and bottom edges (400 + 448 = 848 > 800), the second
    // starts left of the picture, and the third lies inside but is one column too narrow. All get
    // the same error, as does an empty picture.
    const cv::Rect outside[] = {{400, 200, 448, 448}, {-1, 0, 448, 448}, {0, 0, 447, 448}};
    for (const cv::Rect& crop : outside)
        EXPECT_EQ(extract_noise_residual_at(picture, crop, &record, false, false),
            QUORVEX_SMALL_RESOLUTION_ERROR);
    EXPECT_EQ(extract_noise_residual(cv::Mat(), &record, false, false), QUORVEX_SMALL_RESOLUTION_ERROR);
    EXPECT_TRUE(record.fingerprint.empty());
}

TEST(Residual, ConstantPhotoHasZeroResidualAndIsAllFlat)
{
    TempFolder folder("quorvex_constant");
    ASSERT_TRUE(cv::imwrite(folder.file("c.png").string(), cv::Mat(600, 800, CV_8UC3, cv::Scalar(90, 140, 30))));
    // Runs with and without decorrelation, since neither step may create a signal from a flat
    // picture. The residual is held to a small tolerance instead of exact zero.
    for (bool decorrelate : {false, true}) {
        sensor_fingerprint_s record;
        const std::wstring path = folder.wide("c.png");
        ASSERT_EQ(get_image_fingerprint(path.c_str(), &record, nullptr, decorrelate, false), QUORVEX_OK);
        EXPECT_EQ(record.constant_area_ratio, 1.0f);
        EXPECT_LT(cv::norm(record.fingerprint, cv::NORM_INF), 1e-3);
    }
}

TEST(Residual, GreyPhotoUsesItsOnlyChannel)
{
    TempFolder folder("quorvex_grey");
    cv::Mat grey(500, 700, CV_8UC1);
    cv::RNG(6).fill(grey, cv::RNG::UNIFORM, 30, 220);
    ASSERT_TRUE(cv::imwrite(folder.file("g.png").string(), grey));
    sensor_fingerprint_s record;
    const std::wstring path = folder.wide("g.png");
    ASSERT_EQ(get_image_fingerprint(path.c_str(), &record, nullptr, false, false), QUORVEX_OK);
    cv::Mat expected;
    // Rebuilds the expected residual straight from the grey pixels of the central crop, whose
    // corner is (120, 24) for 700x500. The exact match shows that nothing more is done to the
    // residual when decorrelation is off.
    ASSERT_TRUE(extract_wavelet_noise(grey(central_crop_rect(grey.size())), expected));
    EXPECT_EQ(cv::norm(record.fingerprint, expected, cv::NORM_INF), 0.0);
}

// A synthetic photo and the status expected when the quality check is on; with the check off, each
// of them must be accepted.
struct QualityPhoto {
    std::string name;
    int fill;      // grey value of the whole photo, or -1 for fine black-and-white texture
    quorvex_error_code with_check;
};

// The case's name in test listings, instead of its bytes.
void PrintTo(const QualityPhoto& c, std::ostream* out)
{
    *out << c.name;
}

class ResidualQuality : public ::testing::TestWithParam<QualityPhoto> {};

TEST_P(ResidualQuality, CheckedOnlyWhenAskedAndThenNoResidual)
{
    const QualityPhoto& tc = GetParam();
    // A fill of -1 is raised to 0 here only to give a valid colour; the loop below then overwrites
    // every pixel.
    cv::Mat photo(600, 800, CV_8UC3, cv::Scalar::all(std::max(tc.fill, 0)));
    // Draws a checkerboard of 4x4 blocks with values 20 and 230. Pixel (0, 0) gives 0 and is dark,
    // (0, 4) gives 1 and is bright, (4, 4) gives 2 and is dark again.
    if (tc.fill < 0)
        for (int r = 0; r < photo.rows; ++r)
            for (int c = 0; c < photo.cols; ++c)
                photo.at<cv::Vec3b>(r, c) = cv::Vec3b::all((r / 4 + c / 4) % 2 ? 230 : 20);
    sensor_fingerprint_s checked;
    EXPECT_EQ(extract_noise_residual(photo, &checked, false, true), tc.with_check);
    EXPECT_EQ(checked.fingerprint.empty(), tc.with_check != QUORVEX_OK);
    // The ratio is filled in even when the photo is rejected. It is 1 for mid grey as well, which
    // passes, so flatness by itself does not cause the constant-areas error.
    EXPECT_EQ(checked.constant_area_ratio, tc.fill < 0 ? 0.0f : 1.0f);
    sensor_fingerprint_s unchecked;
    EXPECT_EQ(extract_noise_residual(photo, &unchecked, false, false), QUORVEX_OK);
    EXPECT_FALSE(unchecked.fingerprint.empty());
}

INSTANTIATE_TEST_SUITE_P(Photos, ResidualQuality,
    ::testing::Values(QualityPhoto{"mid_grey", 128, QUORVEX_OK},
        QualityPhoto{"dark", 0, QUORVEX_CONSTANT_AREAS_ERROR},
        QualityPhoto{"over_exposed", 255, QUORVEX_CONSTANT_AREAS_ERROR},
        QualityPhoto{"noisy", -1, QUORVEX_NOISY_IMAGE_ERROR}),
    [](const ::testing::TestParamInfo<QualityPhoto>& info) { return info.param.name; });

} // namespace
