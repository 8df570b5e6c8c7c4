// Costs the callers of the general library see: queueing a log message (the caller never
// touches the file), UTF-8 conversion, loading an ini file and reading a mapped buffer.
#include "basic/data_buffer.h"
#include "basic/environment.h"
#include "basic/ini_file.h"
#include "basic/log.h"
#include "basic/strings.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace {

// Drops every message, so the logging figure holds no output cost.
class NullWriter : public CLogWriter {
public:
    void write(const char*, size_t, const void*, size_t) override {}
};

// Setup and teardown stay outside the timed loop; only the basLog calls are measured.
void BM_LogMessage(benchmark::State& state)
{
    CLogger* logger = nullptr;
    basGetLogger(&logger);
    logger->initialize();
    logger->registerModule("frmwork", kBasLogModuleFramework, LogLevelInformation);
    logger->setGlobalLimit(1000);
    logger->addWriter(0, new NullWriter);
    // Raised only once the module, limit and writer are in place, and lowered again before
    // shutdown.
    basSetLogReady(true);
    int i = 0;
    for (auto _ : state)
        basLog(LogLevelInformation, "message %d from the benchmark with a path %s", ++i, "/tmp/some/file.jpg");
    // Runs after the loop has ended, so draining what is still queued is not charged to the
    // caller's time.
    logger->flush();
    basSetLogReady(false);
    logger->shutdown();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogMessage)->UseRealTime();

void BM_Utf8RoundTrip(benchmark::State& state)
{
    std::wstring text;
    for (int i = 0; i < 1000; ++i)
        text += L"Stra\u00dfe \u20ac ";
    for (auto _ : state) {
        std::string utf8 = basWideToUtf8(text);
        benchmark::DoNotOptimize(basUtf8ToWide(utf8));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Utf8RoundTrip);

// The process id keeps concurrent runs apart. The unnamed stream is destroyed at the end of its
// statement, so the file is closed before the path is returned; the caller removes it.
std::string tempFile(const char* name, const std::string& content)
{
    std::string path = platform::joinPath(platform::tempDir(), std::string(name) + std::to_string(::getpid()));
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

void BM_IniLoad(benchmark::State& state)
{
    std::string text;
    // 100 sections of 100 keys make 10,000 entries, each with a backslash escape and a two-byte
    // UTF-8 character.
    for (int s = 0; s < 100; ++s) {
        text += "[Section" + std::to_string(s) + "]\r\n";
        for (int k = 0; k < 100; ++k)
            text += "key" + std::to_string(k) + "=value with \\t escapes and \xC3\xA9\r\n";
        text += "\r\n";
    }
    std::string path = tempFile("bench_ini_", text);
    for (auto _ : state) {
        CIniFile ini;
        ini.load(platform::fromUtf8(path));
        std::wstring v;
        // Asks for the last key of the last section, in a different letter case from the file's.
        benchmark::DoNotOptimize(ini.getString(v, "section99", "KEY99"));
    }
    std::remove(path.c_str());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_IniLoad);

void BM_MappedBufferScan(benchmark::State& state)
{
    std::string path = tempFile("bench_buf_", std::string(8 << 20, 'x'));
    for (auto _ : state) {
        auto buffer = CDataBuffer::fromFile(platform::fromUtf8(path));
        const uint8_t* p = buffer->data();
        uint64_t sum = 0;
        // One read per 4096 bytes touches the 8 MiB file in 2,048 places, enough to bring in each
        // 4 KiB page without measuring the summing itself.
        for (uint64_t i = 0; i < buffer->size(); i += 4096)
            sum += p[i];
        benchmark::DoNotOptimize(sum);
    }
    std::remove(path.c_str());
    state.SetBytesProcessed(state.iterations() * (8 << 20));
}
BENCHMARK(BM_MappedBufferScan);

} // namespace

BENCHMARK_MAIN();
