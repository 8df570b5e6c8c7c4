// The EXIF header reader on a real photo's head, and on the worst segment a file can hold:
// almost 64 KB of directories whose every pointer and link aims at another directory.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>

#include "exif_fixture.h"
#include "exif_header.h"
#include "platform/text.h"

using namespace exif_fixture;

static void BM_SelfPointingSegment(benchmark::State& state)
{
    const Bytes bytes = selfPointingDirectories();
    char make[EXIF_TEXT_SIZE], model[EXIF_TEXT_SIZE], orientation[EXIF_TEXT_SIZE];
    for (auto _ : state)
        benchmark::DoNotOptimize(read_jpeg_exif_bytes(bytes.data(), bytes.size(), "bench", make, model, orientation));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_SelfPointingSegment)->Unit(benchmark::kMicrosecond);

static void BM_RealPhotoHead(benchmark::State& state)
{
    const std::filesystem::path folder = std::filesystem::path(TESSALOC_TEST_DATA_DIR) / "dresden" / "ff-jpg";
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        files.push_back(e.path());
    if (files.empty()) {
        state.SkipWithError("real photos not found");
        return;
    }
    std::sort(files.begin(), files.end());
    const std::wstring path = platform::fromUtf8(files.front().string());
    char make[EXIF_TEXT_SIZE], model[EXIF_TEXT_SIZE], orientation[EXIF_TEXT_SIZE];
    for (auto _ : state)
        benchmark::DoNotOptimize(read_jpeg_exif(path.c_str(), make, model, orientation));
}
BENCHMARK(BM_RealPhotoHead)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
