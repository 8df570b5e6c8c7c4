// Matching one real 6-megapixel photo against a fingerprint record, and adding one reference
// photo to a fingerprint, each beside the decoding of the same photo alone, single-threaded.
// Targets: matching costs at most 0.7 times one whole cv::imdecode of the photo, and a learning
// step likewise, although the region decoder reads the whole scan (entropy-decoding the rows
// outside the crops without making their pixels) to tell a damaged photo. The counter x_decode gives that ratio directly (the call's CPU time over
// the CPU time of decoding the same photo, one decoding beside each call on the same thread, so
// other load on the machine hardly moves it). BM_PerPhotoInterleaved runs every figure of one
// photo in turn in each iteration, with the engine's region decoder and with the old whole
// decode, for a side-by-side comparison from one run.
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "../quorvex_common/photo_bench.h"
#include "fingerprint_build.h"
#include "fingerprint_record.h"
#include "image_input.h"
#include "jpeg_region.h"
#include "mapped_file.h"
#include "matching.h"
#include "residual.h"

namespace {

namespace fs = std::filesystem;
using photo_bench::photo;
using photo_bench::wide;

// The photo tested, and the photos its fingerprint comes from (same device, other shots).
const fs::path TESTED = photo("ff-jpg", "Nikon_D70_0_19947.JPG");
const char* const REFERENCES[] = {"Nikon_D70_0_19929.JPG", "Nikon_D70_0_19931.JPG", "Nikon_D70_0_19933.JPG",
    "Nikon_D70_0_19935.JPG", "Nikon_D70_0_19937.JPG"};

std::vector<std::wstring> reference_paths()
{
    std::vector<std::wstring> paths;
    for (const char* name : REFERENCES)
        paths.push_back(wide(photo("ff-jpg", name)));
    return paths;
}

bool have_photos()
{
    std::error_code ignored;
    return fs::exists(TESTED, ignored) && fs::exists(photo("ff-jpg", REFERENCES[0]), ignored);
}

// The record of the reference photos' fingerprint, as the application keeps it; false, with the
// benchmark skipped, when the photos are absent or it cannot be built.
bool reference_record(benchmark::State& state, fingerprint_binary_s* record)
{
    if (!have_photos()) {
        state.SkipWithError("real photos not found");
        return false;
    }
    sensor_fingerprint_s built;
    if (build_sensor_fingerprint(&built, reference_paths(), L"", true, nullptr, nullptr) != QUORVEX_OK
        || save_fingerprint_struct(built, record) != QUORVEX_OK) {
        state.SkipWithError("fingerprint could not be built");
        return false;
    }
    return true;
}

double thread_seconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// CPU seconds of decoding the photo alone once, as BM_DecodeOnly decodes it.
double decode_seconds(const std::vector<uchar>& bytes)
{
    const double start = thread_seconds();
    cv::Mat picture = cv::imdecode(bytes, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    benchmark::DoNotOptimize(picture.data);
    return thread_seconds() - start;
}

// Times each iteration of body (CPU time) and, with the timer paused, one decoding of the same
// photo beside it; x_decode is the ratio of the two sums. Interleaving keeps the ratio steady
// when the machine's speed drifts during the run.
template <typename Body>
void timed_against_decoding(benchmark::State& state, Body&& body)
{
    const std::vector<uchar> bytes = photo_bench::file_bytes(TESTED);
    double total = 0.0;
    double decoding = 0.0;
    for (auto _ : state) {
        const double start = thread_seconds();
        if (!body())
            return;
        total += thread_seconds() - start;
        state.PauseTiming();
        decoding += decode_seconds(bytes);
        state.ResumeTiming();
    }
    if (decoding > 0.0)
        state.counters["x_decode"] = total / decoding;
}

void BM_DecodeOnly(benchmark::State& state) { photo_bench::decode_only(state, TESTED); }
BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMillisecond);

// The application's call: the record form, mode 2, one photo; the whole result document.
void BM_MatchOnePhoto(benchmark::State& state)
{
    fingerprint_binary_s record;
    if (!reference_record(state, &record))
        return;
    const std::wstring tested = wide(TESTED);
    timed_against_decoding(state, [&] {
        wchar_t* json = nullptr;
        benchmark::DoNotOptimize(match_device_origins(&record, tested.c_str(), 2, &json, ignore_progress));
        std::free(json);
        return true;
    });
    release_fingerprint(&record);
}
BENCHMARK(BM_MatchOnePhoto)->Unit(benchmark::kMillisecond);

// One step of building: the photo's checked residual, its statistics and the running sum.
void BM_AddReferencePhoto(benchmark::State& state)
{
    if (!have_photos()) {
        state.SkipWithError("real photos not found");
        return;
    }
    const std::wstring path = wide(TESTED);
    cv::Mat sum = cv::Mat::zeros(SENSOR_CROP_SIZE, SENSOR_CROP_SIZE, CV_32F);
    std::vector<float> nmse;
    std::vector<float> variance;
    int i = 0;
    timed_against_decoding(state, [&] {
        sensor_fingerprint_s residual;
        if (get_image_fingerprint(path.c_str(), &residual, nullptr, false, true) != QUORVEX_OK) {
            state.SkipWithError("residual failed");
            return false;
        }
        const cv::Mat next = sum + residual.fingerprint;
        update_fingerprint_statistics(sum, next, i++, &nmse, &variance);
        sum = next;
        return true;
    });
}
BENCHMARK(BM_AddReferencePhoto)->Unit(benchmark::kMillisecond);

// What the engine decodes of the photo for a residual: the central crop and its half-turn twin,
// straight from the file's mapping.
bool decode_crops(const std::wstring& path)
{
    mapped_file file;
    if (file.open(path) != mapped_file::MAPPED)
        return false;
    jpeg_region_decoder decoder(file.data(), file.size());
    jpeg_frame_s frame;
    if (decoder.read_frame(&frame) != JPEG_DECODED)
        return false;
    const cv::Size stored(frame.width, frame.height);
    const cv::Size landscape = landscape_size(stored);
    const cv::Rect part = stored_rect(stored, central_crop_rect(landscape))
        | stored_rect(stored, mirrored_crop_rect(landscape));
    cv::Mat pixels;
    return decoder.decode(part, true, &pixels) == JPEG_DECODED;
}

void BM_RegionDecodeOnly(benchmark::State& state)
{
    if (!have_photos()) {
        state.SkipWithError("real photos not found");
        return;
    }
    const std::wstring path = wide(TESTED);
    timed_against_decoding(state, [&] {
        if (decode_crops(path))
            return true;
        state.SkipWithError("region decoding failed");
        return false;
    });
}
BENCHMARK(BM_RegionDecodeOnly)->Unit(benchmark::kMillisecond);

// Switches the engine to the whole decode by cv::imdecode it had before, for one scope.
class OldDecoder {
public:
    OldDecoder() { set_whole_jpeg_decoding(true); }
    ~OldDecoder() { set_whole_jpeg_decoding(false); }
    OldDecoder(const OldDecoder&) = delete;
    OldDecoder& operator=(const OldDecoder&) = delete;
};

// Each iteration runs every figure once, in turn, on the same photo and thread: the whole decode,
// the crops' decode, a match and a learning step, the last two also with the old whole decode.
// The counters are CPU milliseconds per call and their ratios to the whole decode.
void BM_PerPhotoInterleaved(benchmark::State& state)
{
    fingerprint_binary_s record;
    if (!reference_record(state, &record))
        return;
    const std::vector<uchar> bytes = photo_bench::file_bytes(TESTED);
    const std::wstring path = wide(TESTED);
    auto match = [&] {
        wchar_t* json = nullptr;
        const bool ok = match_device_origins(&record, path.c_str(), 2, &json, ignore_progress) == QUORVEX_OK;
        std::free(json);
        return ok;
    };
    cv::Mat sum = cv::Mat::zeros(SENSOR_CROP_SIZE, SENSOR_CROP_SIZE, CV_32F);
    std::vector<float> nmse;
    std::vector<float> variance;
    int step = 0;
    auto learn = [&] {
        sensor_fingerprint_s residual;
        if (get_image_fingerprint(path.c_str(), &residual, nullptr, false, true) != QUORVEX_OK)
            return false;
        const cv::Mat next = sum + residual.fingerprint;
        update_fingerprint_statistics(sum, next, step++, &nmse, &variance);
        sum = next;
        return true;
    };
    struct Figure {
        const char* name;
        std::function<bool()> run;
        double seconds = 0.0;
    };
    std::vector<Figure> figures = {
        {"full_decode", [&] { return decode_seconds(bytes) >= 0.0; }},
        {"region_decode", [&] { return decode_crops(path); }},
        {"match", match},
        {"learn", learn},
        {"match_old", [&] { OldDecoder old; return match(); }},
        {"learn_old", [&] { OldDecoder old; return learn(); }},
    };
    for (auto _ : state) {
        for (Figure& figure : figures) {
            const double start = thread_seconds();
            if (!figure.run()) {
                state.SkipWithError(figure.name);
                release_fingerprint(&record);
                return;
            }
            figure.seconds += thread_seconds() - start;
        }
    }
    release_fingerprint(&record);
    const double iterations = static_cast<double>(state.iterations());
    const double full = figures[0].seconds;
    for (const Figure& figure : figures) {
        state.counters[std::string(figure.name) + "_ms"] = figure.seconds / iterations * 1e3;
        if (&figure != &figures[0])
            state.counters[std::string(figure.name) + "_x"] = figure.seconds / full;
    }
}
BENCHMARK(BM_PerPhotoInterleaved)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The whole build of five photos (per photo: items), including averaging and decorrelation.
void BM_BuildFromFivePhotos(benchmark::State& state)
{
    if (!have_photos()) {
        state.SkipWithError("real photos not found");
        return;
    }
    const std::vector<std::wstring> paths = reference_paths();
    for (auto _ : state) {
        sensor_fingerprint_s built;
        benchmark::DoNotOptimize(build_sensor_fingerprint(&built, paths, L"", true, nullptr, nullptr));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(paths.size()));
}
BENCHMARK(BM_BuildFromFivePhotos)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return photo_bench::run_single_threaded(argc, argv); }
