// The window's analysis of a folder of 3,000 photos against a fingerprint of the shared photos'
// camera: 70 % of them of the fingerprint's size (the shared photos), 30 % of another size (the
// shared photos resized to 4000 x 2664 and to 2400 x 1600, as a camera at another setting takes
// them). The process starts as the program does (its heap set-up, the engine as a shared
// library) and runs the analyzer as the analyze page does, on as many workers as it chooses.
// Printed: the processor time and the wall time of the analysis alone, the process's peak
// resident memory during it, and the results by code. Targets: processor time within 1.15
// times that of the program before its heap gave large blocks back at once, peak below 700 MB.
//
// The folder is written on the first run under $TMPDIR/tessaloc-mixedfolder (photos of another
// size as JPEG files, the others as links) and read again by later runs.
#include "../tessaloc_common/tessaloc_bench.h"

#include <tessaloc/fingerprint.h>
#include <tessaloc/multiplethreadanalyzer.h>
#include <tessaloc/startup.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

#include <sys/resource.h>

namespace {

constexpr int kPhotos = 3000;
std::shared_ptr<CFingerprint> g_fingerprint;
QList<QFileInfo> g_photos;

// The folder, written when missing; empty when the shared photos are not there.
QList<QFileInfo> mixedFolder()
{
    const QFileInfoList shared = tessaloc_bench::sharedPhotos();
    if (shared.isEmpty())
        return {};
    const QDir folder(QDir::temp().filePath(QStringLiteral("tessaloc-mixedfolder")));
    const QString done = folder.filePath(QStringLiteral(".complete"));
    if (!QFileInfo::exists(done)) {
        QDir(folder).removeRecursively();
        QDir().mkpath(folder.path());
        const QSize sizes[] = {QSize(4000, 2664), QSize(2400, 1600)};
        for (int i = 0; i < shared.size(); ++i) {
            const QImage photo(shared.at(i).absoluteFilePath());
            const QImage resized = photo.scaled(sizes[i % 2], Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            const QString path = folder.filePath(QStringLiteral("other_%1.jpg").arg(i, 2, 10, QLatin1Char('0')));
            if (photo.isNull() || !resized.save(path, "JPEG", 92))
                return {};
        }
        for (int i = 0; i < kPhotos; ++i) {
            // Three in ten of another size, spread through the folder.
            const bool other = i % 10 == 2 || i % 10 == 5 || i % 10 == 8;
            const QString target = other
                ? folder.filePath(QStringLiteral("other_%1.jpg").arg(i % shared.size(), 2, 10, QLatin1Char('0')))
                : shared.at(i % shared.size()).absoluteFilePath();
            if (!QFile::link(target, folder.filePath(QStringLiteral("photo_%1.jpg").arg(i, 4, 10, QLatin1Char('0')))))
                return {};
        }
        QFile mark(done);
        if (!mark.open(QIODevice::WriteOnly))
            return {};
    }
    return folder.entryInfoList({QStringLiteral("photo_*.jpg")}, QDir::Files, QDir::Name);
}

double processorSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

bool resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

void BM_MixedFolder(benchmark::State& state)
{
    if (!g_fingerprint || g_photos.size() != kPhotos) {
        state.SkipWithError("the shared photos, their fingerprint or the folder are missing");
        return;
    }
    for (auto _ : state) {
        if (!resetPeak()) {
            state.SkipWithError("the peak memory cannot be reset");
            return;
        }
        const double cpu = processorSeconds();
        QElapsedTimer timer;
        timer.start();
        QMap<QString, CMultipleThreadAnalyzer::SAnalysisResult> results;
        {
            CMultipleThreadAnalyzer analyzer(g_photos, g_fingerprint, false);
            QEventLoop loop;
            QObject::connect(&analyzer, &CMultipleThreadAnalyzer::finished, &loop, &QEventLoop::quit);
            analyzer.start();
            loop.exec();
            results = analyzer.results();
        }
        const double seconds = timer.nsecsElapsed() / 1e9;
        const double processor = processorSeconds() - cpu;
        const qint64 peak = tessaloc_bench::statusBytes("VmHWM");
        state.counters["cpu s"] = processor;
        state.counters["wall s"] = seconds;
        state.counters["peak MB"] = peak / 1e6;
        std::printf("analysis of %d photos (30 %% of another size): %.1f s of processor time, %.1f s wall, peak %.0f MB\n",
                    int(g_photos.size()), processor, seconds, peak / 1e6);
        QMap<QString, int> byCode;
        for (const auto& result : results)
            ++byCode[Error(result.code).key()];
        for (auto it = byCode.constBegin(); it != byCode.constEnd(); ++it)
            std::printf("  %d %s\n", it.value(), qPrintable(it.key()));
    }
}
BENCHMARK(BM_MixedFolder)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    startup::tuneMemoryForAnalysis();
    QTemporaryDir sandbox;
    tessaloc_bench::useSandbox(sandbox);
    QCoreApplication app(argc, argv);
    qutils::init(startup::applicationIdentity(false));
    const QFileInfoList shared = tessaloc_bench::sharedPhotos();
    if (!shared.isEmpty()) {
        const QString file = sandbox.filePath(QStringLiteral("device0.fnp"));
        if (CFingerprint::create(shared.mid(0, 5), QFileInfo(file), nullptr) == Error::Success) {
            Error code;
            g_fingerprint = CFingerprint::load(QFileInfo(file), code);
        }
        g_photos = mixedFolder();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_fingerprint.reset();
    qutils::deinit();
    return 0;
}
