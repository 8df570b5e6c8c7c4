// A fingerprint-status request of the integration loop against a learned fingerprint file, beside
// a match request against the same file once it is cached. The status reads and checks the whole
// file every time (its digest and the engine's check of the record); it must cost at most 0.08 of
// a match, which pays neither again. The ratio is printed after the figures. The process is set
// up as the program in integration mode sets itself up: its heap, and the picture budget of a
// process that serves one photo at a time.
#include "../tessaloc_common/core_bench.h"
#include "../tessaloc_common/tessaloc_bench.h"

#include <tessaloc/fingerprint.h>
#include <tessaloc/integration.h>
#include <tessaloc/startup.h>

#include <qutils/picturedecode.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

QString g_file;
QFileInfo g_photo;

QFileInfoList flatFields(int device)
{
    const QDir folder(QStringLiteral(TESSALOC_TEST_DATA_DIR "/dresden/ff-jpg"));
    return folder.entryInfoList({QStringLiteral("Nikon_D70_%1_*.JPG").arg(device)}, QDir::Files, QDir::Name);
}

void BM_LoadFingerprint(benchmark::State& state)
{
    if (g_file.isEmpty()) {
        state.SkipWithError("real photos not found or learning failed");
        return;
    }
    for (auto _ : state) {
        Error code;
        benchmark::DoNotOptimize(CFingerprint::load(QFileInfo(g_file), code));
        if (code != Error::Success)
            state.SkipWithError("the learned fingerprint does not load");
    }
}
BENCHMARK(BM_LoadFingerprint)->Unit(benchmark::kMillisecond);

void BM_FingerprintStatusRequest(benchmark::State& state)
{
    if (g_file.isEmpty()) {
        state.SkipWithError("real photos not found or learning failed");
        return;
    }
    CFingerprintCache cache;
    const QByteArray request = "fingerprintStatus;" + g_file.toUtf8();
    bool quit = false;
    for (auto _ : state) {
        if (answerIntegrationRequest(cache, request, quit) != "thisIsNotLibraryAnswer;success")
            state.SkipWithError("the learned fingerprint's status is not success");
    }
}
BENCHMARK(BM_FingerprintStatusRequest)->Unit(benchmark::kMillisecond);

void BM_MatchRequest(benchmark::State& state)
{
    if (g_file.isEmpty()) {
        state.SkipWithError("real photos not found or learning failed");
        return;
    }
    CFingerprintCache cache;
    const QByteArray request = "match;" + g_file.toUtf8() + ";" + g_photo.absoluteFilePath().toUtf8();
    bool quit = false;
    // Loaded into the cache before the clock runs, as after a client's first request.
    answerIntegrationRequest(cache, request, quit);
    for (auto _ : state) {
        if (!answerIntegrationRequest(cache, request, quit).startsWith("thisIsNotLibraryAnswer;1;"))
            state.SkipWithError("the photo of the fingerprint's camera does not match");
    }
}
BENCHMARK(BM_MatchRequest)->Unit(benchmark::kMillisecond);

// The console's figures, and each benchmark's real time kept for the ratio.
class CRatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // Each repetition's figure, or only their mean when only aggregates are reported.
        for (const Run& run : runs) {
            const bool figure = run.run_type == Run::RT_Iteration
                || (run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean");
            if (figure && !run.error_occurred && run.iterations > 0)
                m_seconds[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Mean adjusted real time of a benchmark's runs; 0 when it did not run.
    double mean(const std::string& name) const
    {
        const auto it = m_seconds.find(name);
        if (it == m_seconds.end() || it->second.empty())
            return 0;
        double sum = 0;
        for (double time : it->second)
            sum += time;
        return sum / double(it->second.size());
    }

private:
    std::map<std::string, std::vector<double>> m_seconds;
};

} // namespace

int main(int argc, char** argv)
{
    CRatioReporter reporter;
    const auto prepare = [](QTemporaryDir& sandbox) {
        qutils::CMemoryBudget::serveOnePhotoAtATime();
        const QFileInfoList device0 = flatFields(0);
        if (device0.size() == 10) {
            const QString file = sandbox.filePath(QStringLiteral("device0.fnp"));
            if (CFingerprint::create(device0.mid(0, 5), QFileInfo(file), nullptr) == Error::Success)
                g_file = file;
            g_photo = device0.at(9);
        }
    };
    const auto finish = [&reporter] {
        const double status = reporter.mean("BM_FingerprintStatusRequest");
        const double match = reporter.mean("BM_MatchRequest");
        if (status > 0 && match > 0)
            std::printf("fingerprintStatus %.3f ms, match %.3f ms: a status costs %.4f of a match (at most 0.08)\n",
                        status, match, status / match);
    };
    return tessaloc_bench::runCoreBenchmarks(argc, argv, prepare, finish, &reporter);
}
