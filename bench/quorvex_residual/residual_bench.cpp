// The noise residual of one real 6-megapixel photo beside the decoding of the same photo alone,
// single-threaded: reading and extracting must cost little more than the decoding.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>

#include "decorrelation.h"
#include "platform/text.h"
#include "residual.h"
#include "wavelet_noise.h"

namespace {

std::filesystem::path photo_path()
{
    return std::filesystem::path(TESSALOC_TEST_DATA_DIR) / "dresden" / "nat-jpg" / "Nikon_D70_0_19445.JPG";
}

std::vector<uchar> photo_bytes()
{
    std::ifstream in(photo_path(), std::ios::binary);
    return std::vector<uchar>(std::istreambuf_iterator<char>(in), {});
}

void BM_DecodeOnly(benchmark::State& state)
{
    const std::vector<uchar> bytes = photo_bytes();
    if (bytes.empty()) {
        state.SkipWithError("real photos not found");
        return;
    }
    for (auto _ : state) {
        cv::Mat picture = cv::imdecode(bytes, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
        benchmark::DoNotOptimize(picture.data);
    }
}
BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMillisecond);

// Read, decode, crop, flat-area mask, wavelet noise and decorrelation: what matching asks.
void BM_ReadAndDecorrelatedResidual(benchmark::State& state)
{
    const std::wstring path = platform::fromUtf8(photo_path().string());
    if (!std::filesystem::exists(photo_path())) {
        state.SkipWithError("real photos not found");
        return;
    }
    for (auto _ : state) {
        sensor_fingerprint_s record;
        benchmark::DoNotOptimize(get_image_fingerprint(path.c_str(), &record, nullptr, true, false));
    }
}
BENCHMARK(BM_ReadAndDecorrelatedResidual)->Unit(benchmark::kMillisecond);

// What fingerprint building asks: quality check on, no decorrelation.
void BM_ReadAndCheckedResidual(benchmark::State& state)
{
    const std::wstring path = platform::fromUtf8(photo_path().string());
    if (!std::filesystem::exists(photo_path())) {
        state.SkipWithError("real photos not found");
        return;
    }
    for (auto _ : state) {
        sensor_fingerprint_s record;
        benchmark::DoNotOptimize(get_image_fingerprint(path.c_str(), &record, nullptr, false, true));
    }
}
BENCHMARK(BM_ReadAndCheckedResidual)->Unit(benchmark::kMillisecond);

void BM_WaveletNoise448(benchmark::State& state)
{
    cv::Mat green(448, 448, CV_8UC1);
    cv::randu(green, 0, 256);
    for (auto _ : state) {
        cv::Mat residual;
        extract_wavelet_noise(green, residual);
        benchmark::DoNotOptimize(residual.data);
    }
}
BENCHMARK(BM_WaveletNoise448)->Unit(benchmark::kMillisecond);

void BM_Decorrelation448(benchmark::State& state)
{
    cv::Mat residual(448, 448, CV_32F);
    cv::randn(residual, 0, 2);
    for (auto _ : state) {
        cv::Mat out = decorrelate_fingerprint(residual);
        benchmark::DoNotOptimize(out.data);
    }
}
BENCHMARK(BM_Decorrelation448)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    cv::setNumThreads(1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
