// Photos per second of the multi-threaded analyzer on the twenty flat-field photos, with one
// worker and with one per logical processor; the speed-up is printed at the end. Every iteration
// runs the analysis twice, in turn: with the engine's region decoder and with the whole decode it
// had before (switched in by set_whole_jpeg_decoding), so both come from the same moments of a
// shared machine. Target: at least 1.6 times the old decoder's photos per second.
#include "../tessaloc_common/tessaloc_bench.h"

#include <tessaloc/fingerprint.h>
#include <tessaloc/multiplethreadanalyzer.h>
#include <tessaloc/startup.h>

#include <benchmark/benchmark.h>

#include "image_input.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>
#include <utility>
#include <vector>

namespace {

std::shared_ptr<CFingerprint> g_fingerprint;
QList<QFileInfo> g_photos;
// Photos per second of every run, by worker count, with the region decoder and with the old one.
std::map<int, std::vector<double>> g_rates;
std::map<int, std::vector<double>> g_oldRates;

QFileInfoList flatFields(int device)
{
    const QDir folder(QStringLiteral(TESSALOC_TEST_DATA_DIR "/dresden/ff-jpg"));
    return folder.entryInfoList({QStringLiteral("Nikon_D70_%1_*.JPG").arg(device)}, QDir::Files, QDir::Name);
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One analysis of all photos; its photos per second.
double analyse(int threads, bool oldDecoder)
{
    set_whole_jpeg_decoding(oldDecoder);
    QElapsedTimer timer;
    timer.start();
    {
        CMultipleThreadAnalyzer analyzer(g_photos, g_fingerprint, false, nullptr, threads);
        QEventLoop loop;
        QObject::connect(&analyzer, &CMultipleThreadAnalyzer::finished, &loop, &QEventLoop::quit);
        analyzer.start();
        loop.exec();
    }
    const double rate = g_photos.size() / (timer.nsecsElapsed() / 1e9);
    set_whole_jpeg_decoding(false);
    return rate;
}

void BM_Analyzer(benchmark::State& state)
{
    if (!g_fingerprint || g_photos.size() != 20) {
        state.SkipWithError("the twenty flat-field photos or their fingerprint are missing");
        return;
    }
    const int threads = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // Alternate which goes first, so neither always meets a warmer cache.
        const bool oldFirst = g_rates[threads].size() % 2 == 1;
        for (bool oldDecoder : {oldFirst, !oldFirst})
            (oldDecoder ? g_oldRates : g_rates)[threads].push_back(analyse(threads, oldDecoder));
    }
    state.counters["photos/s"] = median(g_rates[threads]);
    state.counters["old_photos/s"] = median(g_oldRates[threads]);
    state.counters["x_old"] = median(g_rates[threads]) / median(g_oldRates[threads]);
}

// Speed-up of plain arithmetic on n threads over one: what the machine offers right now, so
// that the analyzer's figure can be judged on a shared machine.
double cpuBaseline(int n)
{
    auto spin = [] {
        volatile double x = 0;
        for (long k = 0; k < 100000000; ++k)
            x = x + k * 0.5;
    };
    auto timed = [&spin](int threads) {
        QElapsedTimer timer;
        timer.start();
        std::vector<std::thread> workers;
        for (int i = 0; i < threads; ++i)
            workers.emplace_back(spin);
        for (std::thread& t : workers)
            t.join();
        return timer.nsecsElapsed() / 1e9;
    };
    const double one = timed(1);
    return n * one / timed(n);
}

int allThreads()
{
    const int n = QThread::idealThreadCount();
    return n < 1 ? 1 : n;
}

} // namespace

BENCHMARK(BM_Analyzer)->Arg(1)->Arg(allThreads())->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(7);

int main(int argc, char** argv)
{
    startup::tuneMemoryForAnalysis();
    QTemporaryDir sandbox;
    tessaloc_bench::useSandbox(sandbox);
    QCoreApplication app(argc, argv);
    qutils::init(startup::applicationIdentity(false));

    const QFileInfoList device0 = flatFields(0);
    const QFileInfoList device1 = flatFields(1);
    if (device0.size() == 10 && device1.size() == 10) {
        const QString file = sandbox.filePath(QStringLiteral("device0.fnp"));
        if (CFingerprint::create(device0.mid(0, 5), QFileInfo(file), nullptr) == Error::Success) {
            Error code;
            g_fingerprint = CFingerprint::load(QFileInfo(file), code);
        }
        g_photos = device0 + device1;
    }

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const int n = allThreads();
    if (!g_rates[1].empty() && !g_rates[n].empty() && median(g_rates[1]) > 0) {
        const double one = median(g_rates[1]);
        const double all = median(g_rates[n]);
        std::printf("analyzer: %.2f photos/s with 1 thread, %.2f photos/s with %d threads, speed-up %.2f "
                    "(target %.2f)\n",
                    one, all, n, all / one, 0.75 * std::min(n, 8));
        std::printf("old decoder: %.2f photos/s with 1 thread, %.2f photos/s with %d threads; region decoder "
                    "on %d threads %.2f times as fast (target 1.60); medians of %zu runs each\n",
                    median(g_oldRates[1]), median(g_oldRates[n]), n, n, all / median(g_oldRates[n]),
                    g_rates[n].size());
        std::printf("machine: plain arithmetic on %d threads runs %.2f times as fast as on one\n", n, cpuBaseline(n));
    }
    g_fingerprint.reset();
    qutils::deinit();
    return 0;
}
