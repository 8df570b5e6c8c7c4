#pragma once
// What the photo benchmarks share: where the real photos are, the decoding-only baseline each
// photo measurement is set beside, and a main that keeps OpenCV to one thread.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>

#include "platform/text.h"

namespace photo_bench {

inline std::filesystem::path photo(const std::string& folder, const std::string& name)
{
    return std::filesystem::path(TESSALOC_TEST_DATA_DIR) / "dresden" / folder / name;
}

inline std::wstring wide(const std::filesystem::path& p) { return platform::fromUtf8(p.string()); }

// Empty when the photo is missing.
inline std::vector<uchar> file_bytes(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::vector<uchar>(std::istreambuf_iterator<char>(in), {});
}

// Decoding the photo alone: the cost the photo benchmarks are judged against.
inline void decode_only(benchmark::State& state, const std::filesystem::path& p)
{
    const std::vector<uchar> bytes = file_bytes(p);
    if (bytes.empty()) {
        state.SkipWithError("real photos not found");
        return;
    }
    for (auto _ : state) {
        cv::Mat picture = cv::imdecode(bytes, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
        benchmark::DoNotOptimize(picture.data);
    }
}

// Figures are single-threaded so that they compare across machines; OpenCV's pool is off, as
// libquorvex.so turns it off when loaded.
inline int run_single_threaded(int argc, char** argv)
{
    cv::setNumThreads(1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace photo_bench
