// Photos per second of the multi-threaded analyzer on the twenty flat-field photos, with one
// worker and with one per logical processor; the speed-up is printed at the end. Every iteration
// runs the analysis twice, in turn: with the engine's region decoder and with the whole decode it
// had before (switched in by set_whole_jpeg_decoding), so both come from the same moments of a
// shared machine. Target: at least 1.6 times the old decoder's photos per second.
//
// BM_HugePictures analyses a folder of huge pictures (a BMP of 12,000 x 12,000 pixels, a PNG of
// 16,000 x 16,000, a JPEG of 20,000 x 14,000, a TIFF of three pages) beside six photos on one
// worker per logical processor, and reports the process's peak resident memory: the engine's
// decodes share the process's picture-decode budget, so the whole process stays below 1 GB.
#include "../tessaloc_common/hugepictures.h"
#include "../tessaloc_common/core_bench.h"
#include "../tessaloc_common/tessaloc_bench.h"

#include <tessaloc/fingerprint.h>
#include <tessaloc/multiplethreadanalyzer.h>

#include <benchmark/benchmark.h>

#include "image_input.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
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
QTemporaryDir* g_sandbox = nullptr;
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

int allThreads()
{
    const int n = QThread::idealThreadCount();
    return n < 1 ? 1 : n;
}

using tessaloc_bench::statusBytes;

void BM_HugePictures(benchmark::State& state)
{
    if (!g_fingerprint) {
        state.SkipWithError("the flat-field photos or their fingerprint are missing");
        return;
    }
    const QDir folder(g_sandbox->filePath(QStringLiteral("huge")));
    if (!folder.exists()) {
        QDir().mkpath(folder.path());
        if (!tessaloc_bench::writeHugeBmp(folder.filePath(QStringLiteral("huge.bmp")), 12000, 12000)
            || !tessaloc_bench::writeHugePng(folder.filePath(QStringLiteral("huge.png")), 16000, 16000)
            || !tessaloc_bench::writeHugeJpeg(folder.filePath(QStringLiteral("huge.jpg")), 20000, 14000)
            || !tessaloc_bench::writeHugeTiff(folder.filePath(QStringLiteral("pages.tif")), 6000, 4000, 3)) {
            state.SkipWithError("the huge pictures could not be written");
            return;
        }
    }
    QList<QFileInfo> photos = folder.entryInfoList(QDir::Files, QDir::Name);
    const QFileInfoList natural = QDir(QStringLiteral(TESSALOC_TEST_DATA_DIR "/dresden/nat-jpg")).entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo& photo : natural)
        photos << photo;
    qint64 peak = 0;
    QMap<QString, CMultipleThreadAnalyzer::SAnalysisResult> results;
    for (auto _ : state) {
        // The peak of this run alone: what was held before it is let go, and the mark reset.
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1) {
            state.SkipWithError("the peak memory cannot be reset");
            return;
        }
        clear.close();
        CMultipleThreadAnalyzer analyzer(photos, g_fingerprint, false, nullptr, allThreads());
        QEventLoop loop;
        QObject::connect(&analyzer, &CMultipleThreadAnalyzer::finished, &loop, &QEventLoop::quit);
        analyzer.start();
        loop.exec();
        peak = std::max(peak, statusBytes("VmHWM"));
        results = analyzer.results();
    }
    state.counters["peak MB"] = peak / 1e6;
    std::printf("analysis of %d huge pictures and %d photos on %d threads: process peak %.0f MB (target below 1000)\n",
                int(photos.size() - natural.size()), int(natural.size()), allThreads(), peak / 1e6);
    for (auto it = results.constBegin(); it != results.constEnd(); ++it)
        std::printf("  %s: %s\n", qPrintable(QFileInfo(it.key()).fileName()), qPrintable(Error(it->code).key()));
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

} // namespace

BENCHMARK(BM_Analyzer)->Arg(1)->Arg(allThreads())->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(7);
BENCHMARK(BM_HugePictures)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char** argv)
{
    const auto prepare = [](QTemporaryDir& sandbox) {
        g_sandbox = &sandbox;
        const QFileInfoList device0 = flatFields(0);
        const QFileInfoList device1 = flatFields(1);
        if (device0.size() != 10 || device1.size() != 10)
            return;
        const QString file = sandbox.filePath(QStringLiteral("device0.fnp"));
        if (CFingerprint::create(device0.mid(0, 5), QFileInfo(file), nullptr) == Error::Success) {
            Error code;
            g_fingerprint = CFingerprint::load(QFileInfo(file), code);
        }
        g_photos = device0 + device1;
    };
    const auto finish = [] {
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
    };
    return tessaloc_bench::runCoreBenchmarks(argc, argv, prepare, finish);
}
