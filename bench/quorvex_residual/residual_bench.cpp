// The noise residual of one real 6-megapixel photo beside the decoding of the same photo alone,
// single-threaded: reading and extracting must cost little more than the decoding.
#include <filesystem>

#include <opencv2/core.hpp>

#include "../quorvex_common/photo_bench.h"
#include "decorrelation.h"
#include "residual.h"
#include "wavelet_noise.h"

namespace {

std::filesystem::path photo_path() { return photo_bench::photo("nat-jpg", "Nikon_D70_0_19445.JPG"); }

void BM_DecodeOnly(benchmark::State& state) { photo_bench::decode_only(state, photo_path()); }
BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMillisecond);

void read_residual(benchmark::State& state, bool decorrelate, bool check_quality)
{
    const std::wstring path = photo_bench::wide(photo_path());
    if (!std::filesystem::exists(photo_path())) {
        state.SkipWithError("real photos not found");
        return;
    }
    for (auto _ : state) {
        sensor_fingerprint_s record;
        benchmark::DoNotOptimize(get_image_fingerprint(path.c_str(), &record, nullptr, decorrelate, check_quality));
    }
}

// Read, decode, crop, flat-area mask, wavelet noise and decorrelation: what matching asks.
void BM_ReadAndDecorrelatedResidual(benchmark::State& state) { read_residual(state, true, false); }
BENCHMARK(BM_ReadAndDecorrelatedResidual)->Unit(benchmark::kMillisecond);

// What fingerprint building asks: quality check on, no decorrelation.
void BM_ReadAndCheckedResidual(benchmark::State& state) { read_residual(state, false, true); }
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

int main(int argc, char** argv) { return photo_bench::run_single_threaded(argc, argv); }
