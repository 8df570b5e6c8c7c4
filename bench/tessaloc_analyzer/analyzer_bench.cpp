// Photos per second of the multi-threaded analyzer on the twenty flat-field photos, with one
// worker and with one per logical processor; the speed-up is printed at the end. Every iteration
// runs the analysis twice, in turn: with the engine's region decoder and with the whole decode it
// had before (switched in by set_whole_jpeg_decoding), so both come from the same moments of a
// shared machine. Target: at least 1.6 times the old decoder's photos per second.
//
// BM_HugePictures analyses a folder of huge pictures (a BMP of 12,000 x 12,000 pixels, a PNG of
// 16,000 x 16,000, a JPEG of 20,000 x 14,000, a TIFF of three pages) beside six photos on the
// program's workers, and reports the process's peak resident memory: the engine's matches share
// the process's picture budget, so the whole process stays below 1 GB.
//
// BM_MixedPictures does the same with 200 photos among those huge pictures and more: a PNG of
// 12,000 x 12,000 pixels, one of 10,500 x 10,500 whose match takes nearly the whole budget,
// 24-megapixel JPEGs that are resized to the fingerprint's size, and a BMP claiming 20,000 x
// 15,000 pixels, more than Qt's reader takes; meanwhile a thread reads every thumbnail as the
// gallery does. Target: a peak below 1000 MB.
#include "../tessaloc_common/hugepictures.h"
#include "../tessaloc_common/core_bench.h"
#include "../tessaloc_common/tessaloc_bench.h"

#include <tessaloc/fingerprint.h>
#include <tessaloc/imagemodel.h>
#include <tessaloc/multiplethreadanalyzer.h>

#include <qutils/picturedecode.h>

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
#include <functional>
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

// The huge pictures of BM_HugePictures, written once.
QDir hugePictures()
{
    const QDir folder(g_sandbox->filePath(QStringLiteral("huge")));
    if (!folder.exists()) {
        QDir().mkpath(folder.path());
        if (!tessaloc_bench::writeHugeBmp(folder.filePath(QStringLiteral("huge.bmp")), 12000, 12000)
            || !tessaloc_bench::writeHugePng(folder.filePath(QStringLiteral("huge.png")), 16000, 16000)
            || !tessaloc_bench::writeHugeJpeg(folder.filePath(QStringLiteral("huge.jpg")), 20000, 14000)
            || !tessaloc_bench::writeHugeTiff(folder.filePath(QStringLiteral("pages.tif")), 6000, 4000, 3)) {
            QDir(folder).removeRecursively();
            return QDir();
        }
    }
    return folder;
}

// The folder of BM_MixedPictures: links to the huge pictures, to the pictures written here and to
// the shared photos; empty when a picture could not be written.
QFileInfoList mixedPictures(const QDir& huge)
{
    const QDir folder(g_sandbox->filePath(QStringLiteral("mixed")));
    if (!folder.exists()) {
        QDir().mkpath(folder.path());
        const QFileInfoList photos = tessaloc_bench::sharedPhotos();
        bool written = !photos.isEmpty()
            && tessaloc_bench::writeHugePng(folder.filePath(QStringLiteral("png12000.png")), 12000, 12000)
            && tessaloc_bench::writeHugePng(folder.filePath(QStringLiteral("png10500.png")), 10500, 10500)
            && tessaloc_bench::writeHugeJpeg(folder.filePath(QStringLiteral("camera24mp_1.jpg")), 6000, 4000)
            && tessaloc_bench::writeClaimingBmp(folder.filePath(QStringLiteral("bmp20000.bmp")), 20000, 15000);
        for (int i = 2; written && i <= 4; ++i)
            written = QFile::link(folder.filePath(QStringLiteral("camera24mp_1.jpg")),
                                  folder.filePath(QStringLiteral("camera24mp_%1.jpg").arg(i)));
        for (const QFileInfo& picture : huge.entryInfoList(QDir::Files))
            written = written && QFile::link(picture.absoluteFilePath(), folder.filePath(picture.fileName()));
        for (int i = 0; written && i < 200; ++i)
            written = QFile::link(photos.at(i % photos.size()).absoluteFilePath(),
                                  folder.filePath(QStringLiteral("photo_%1.JPG").arg(i, 3, 10, QLatin1Char('0'))));
        if (!written) {
            QDir(folder).removeRecursively();
            return QFileInfoList();
        }
    }
    return folder.entryInfoList(QDir::Files, QDir::Name);
}

// The peak of what follows alone: what was held before is let go, and the mark reset.
bool resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// Analyses the photos on the program's workers while `beside` runs on a thread of its own.
QMap<QString, CMultipleThreadAnalyzer::SAnalysisResult> analyseAll(const QList<QFileInfo>& photos,
                                                                    const std::function<void()>& beside)
{
    CMultipleThreadAnalyzer analyzer(photos, g_fingerprint, false);
    std::thread other(beside);
    QEventLoop loop;
    QObject::connect(&analyzer, &CMultipleThreadAnalyzer::finished, &loop, &QEventLoop::quit);
    analyzer.start();
    loop.exec();
    other.join();
    return analyzer.results();
}

void printResults(const QMap<QString, CMultipleThreadAnalyzer::SAnalysisResult>& results)
{
    QMap<QString, int> byCode;
    for (auto it = results.constBegin(); it != results.constEnd(); ++it) {
        const QString name = QFileInfo(it.key()).fileName();
        if (!name.startsWith(QLatin1String("photo_")) && !name.startsWith(QLatin1String("Nikon_")))
            std::printf("  %s: %s\n", qPrintable(name), qPrintable(Error(it->code).key()));
        else
            ++byCode[Error(it->code).key()];
    }
    for (auto it = byCode.constBegin(); it != byCode.constEnd(); ++it)
        std::printf("  photos: %d %s\n", it.value(), qPrintable(it.key()));
}

void BM_HugePictures(benchmark::State& state)
{
    if (!g_fingerprint) {
        state.SkipWithError("the flat-field photos or their fingerprint are missing");
        return;
    }
    const QDir folder = hugePictures();
    if (!folder.exists()) {
        state.SkipWithError("the huge pictures could not be written");
        return;
    }
    QList<QFileInfo> photos = folder.entryInfoList(QDir::Files, QDir::Name);
    const QFileInfoList natural = QDir(QStringLiteral(TESSALOC_TEST_DATA_DIR "/dresden/nat-jpg")).entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo& photo : natural)
        photos << photo;
    qint64 peak = 0;
    QMap<QString, CMultipleThreadAnalyzer::SAnalysisResult> results;
    for (auto _ : state) {
        if (!resetPeak()) {
            state.SkipWithError("the peak memory cannot be reset");
            return;
        }
        results = analyseAll(photos, [] {});
        peak = std::max(peak, statusBytes("VmHWM"));
    }
    state.counters["peak MB"] = peak / 1e6;
    std::printf("analysis of %d huge pictures and %d photos on %d threads: process peak %.0f MB (target below 1000)\n",
                int(photos.size() - natural.size()), int(natural.size()), qutils::CMemoryBudget::decodingThreads(),
                peak / 1e6);
    printResults(results);
}

void BM_MixedPictures(benchmark::State& state)
{
    if (!g_fingerprint) {
        state.SkipWithError("the flat-field photos or their fingerprint are missing");
        return;
    }
    const QDir huge = hugePictures();
    const QFileInfoList photos = huge.exists() ? mixedPictures(huge) : QFileInfoList();
    if (photos.isEmpty()) {
        state.SkipWithError("the mixed folder could not be written");
        return;
    }
    qint64 peak = 0;
    QMap<QString, CMultipleThreadAnalyzer::SAnalysisResult> results;
    int thumbnails = 0;
    for (auto _ : state) {
        if (!resetPeak()) {
            state.SkipWithError("the peak memory cannot be reset");
            return;
        }
        thumbnails = 0;
        results = analyseAll(photos, [&photos, &thumbnails] {
            const std::atomic<bool> never{false};
            for (const QFileInfo& photo : photos)
                thumbnails += CImageModel::readPicture(photo.absoluteFilePath(), QSize(175, 195), never).isNull() ? 0 : 1;
        });
        peak = std::max(peak, statusBytes("VmHWM"));
    }
    state.counters["peak MB"] = peak / 1e6;
    state.counters["thumbnails"] = thumbnails;
    std::printf("analysis of %d pictures on %d threads beside their thumbnails: process peak %.0f MB (target below 1000)\n",
                int(photos.size()), qutils::CMemoryBudget::decodingThreads(), peak / 1e6);
    printResults(results);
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
BENCHMARK(BM_MixedPictures)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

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
