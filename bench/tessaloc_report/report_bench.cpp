// The report of 200 photos (links that cycle over the twenty shared flat fields): how many
// photos per second the picture export makes beside how many the analyzer tests, how busy it
// keeps the processors, and how long the HTML-to-PDF conversion takes. One photo's picture is
// also timed against a full-size decode, which the export avoids.
#include "../tessaloc_common/tessaloc_bench.h"

#include <tessaloc/fingerprint.h>
#include <tessaloc/generatortask.h>
#include <tessaloc/multiplethreadanalyzer.h>
#include <tessaloc/settings.h>
#include <tessaloc/startup.h>

#include <qutils/scaledimage.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kPhotos = 200;

QTemporaryDir* g_sandbox = nullptr;
QList<QFileInfo> g_photos;                        // the 200 links
QMap<QString, CGeneratorTask::SAnalysisResult> g_results;
FingerprintProperties g_properties;
double g_analyzerRate = 0;                        // photos per second
double g_exportRate = 0;                          // best run
double g_exportCores = 0;                         // processor time over wall time while exporting
double g_conversionSeconds = 0;                   // best run, document written and converted
QString g_failure;

double processorSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

QFileInfoList flatFields()
{
    const QDir folder(QStringLiteral(TESSALOC_TEST_DATA_DIR "/dresden/ff-jpg"));
    return folder.entryInfoList({QStringLiteral("Nikon_D70_*.JPG")}, QDir::Files, QDir::Name);
}

void BM_ExportOnePhoto(benchmark::State& state)
{
    const QFileInfoList photos = flatFields();
    if (photos.isEmpty()) {
        state.SkipWithError("the shared photos are missing");
        return;
    }
    const QFileInfo picture(g_sandbox->filePath(QStringLiteral("one.jpg")));
    for (auto _ : state) {
        CReportLayout::SPhoto row;
        benchmark::DoNotOptimize(CGeneratorTask::exportPhoto(photos.at(0), picture, row));
    }
}

// What a picture costs when the photo is decoded at full size first.
void BM_FullSizeDecodeOfOnePhoto(benchmark::State& state)
{
    const QFileInfoList photos = flatFields();
    if (photos.isEmpty()) {
        state.SkipWithError("the shared photos are missing");
        return;
    }
    const QFileInfo picture(g_sandbox->filePath(QStringLiteral("full.jpg")));
    for (auto _ : state)
        benchmark::DoNotOptimize(qutils::saveScaledImage(photos.at(0), picture, 300, 300, true));
}

void BM_Report(benchmark::State& state)
{
#ifndef TESSALOC_CONVERTER
    state.SkipWithError("the converter was not built (no QtWebKit)");
    return;
#else
    if (g_photos.size() != kPhotos || g_results.size() != kPhotos) {
        state.SkipWithError(g_failure.isEmpty() ? "the shared photos are missing" : qPrintable(g_failure));
        return;
    }
    for (auto _ : state) {
        bool success = false;
        QString message;
        auto task = CGeneratorTask::create(g_photos, 0, g_results, QFileInfo(g_sandbox->filePath(QStringLiteral("report.pdf"))),
                                           g_properties, &success, &message);
        task->setConverterPath(QStringLiteral(TESSALOC_CONVERTER));
        QElapsedTimer timer;
        double exportSeconds = 0;
        double processorAtStart = 0;
        double exportProcessor = 0;
        QObject::connect(task.get(), &qutils::CTask::progressRange, task.get(), [&](qint64, qint64) {
            processorAtStart = processorSeconds();
            timer.start();
        }, Qt::DirectConnection);
        QObject::connect(task.get(), &qutils::CTask::progressPos, task.get(), [&](qint64 pos) {
            if (pos == kPhotos && exportSeconds == 0) {
                exportSeconds = timer.nsecsElapsed() / 1e9;
                exportProcessor = processorSeconds() - processorAtStart;
            }
        }, Qt::DirectConnection);
        task->execute();
        const double total = timer.nsecsElapsed() / 1e9;
        if (!success || exportSeconds <= 0) {
            state.SkipWithError(qPrintable(QStringLiteral("the report failed: ") + message));
            return;
        }
        g_exportRate = std::max(g_exportRate, kPhotos / exportSeconds);
        g_exportCores = std::max(g_exportCores, exportProcessor / exportSeconds);
        const double conversion = total - exportSeconds;
        g_conversionSeconds = g_conversionSeconds == 0 ? conversion : std::min(g_conversionSeconds, conversion);
        state.counters["export photos/s"] = kPhotos / exportSeconds;
        state.counters["conversion s"] = conversion;
    }
#endif
}

void prepare()
{
    const QFileInfoList shared = flatFields();
    if (shared.size() != 20)
        return;
    // The analysis needs a fingerprint: learned from five flat fields of device 0.
    const QString file = g_sandbox->filePath(QStringLiteral("device0.fnp"));
    QFileInfoList references;
    for (const QFileInfo& photo : shared) {
        if (photo.fileName().startsWith(QLatin1String("Nikon_D70_0_")) && references.size() < 5)
            references << photo;
    }
    if (CFingerprint::create(references, QFileInfo(file), nullptr) != Error::Success) {
        g_failure = QStringLiteral("the fingerprint could not be learned");
        return;
    }
    Error code;
    const std::shared_ptr<CFingerprint> fingerprint = CFingerprint::load(QFileInfo(file), code);
    if (!fingerprint) {
        g_failure = QStringLiteral("the fingerprint could not be loaded");
        return;
    }

    const QDir folder(g_sandbox->filePath(QStringLiteral("photos")));
    QDir().mkpath(folder.path());
    for (int i = 0; i < kPhotos; ++i) {
        const QString link = folder.filePath(QStringLiteral("photo_%1.JPG").arg(i, 3, 10, QLatin1Char('0')));
        if (!QFile::link(shared.at(i % shared.size()).absoluteFilePath(), link))
            return;
        g_photos << QFileInfo(link);
    }
    CSettings::instance()->setLastAnalyzePath(folder);
    CSettings::instance()->setLastRecognizer(QFileInfo(file));

    QElapsedTimer timer;
    timer.start();
    CMultipleThreadAnalyzer analyzer(g_photos, fingerprint, false);
    QEventLoop loop;
    QObject::connect(&analyzer, &CMultipleThreadAnalyzer::finished, &loop, &QEventLoop::quit);
    analyzer.start();
    loop.exec();
    g_analyzerRate = kPhotos / (timer.nsecsElapsed() / 1e9);
    g_results = analyzer.results();
    g_properties = fingerprint->properties();
}

} // namespace

BENCHMARK(BM_ExportOnePhoto)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullSizeDecodeOfOnePhoto)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Report)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

int main(int argc, char** argv)
{
    startup::tuneMemoryForAnalysis();
    QTemporaryDir sandbox;
    g_sandbox = &sandbox;
    tessaloc_bench::useSandbox(sandbox);
    QCoreApplication app(argc, argv);
    qutils::init(startup::applicationIdentity(false));
    prepare();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if (g_exportRate > 0) {
        std::printf("report of %d photos: export %.1f photos/s (%.1f of %d processors busy), analyzer %.1f photos/s; "
                    "document and PDF conversion %.2f s\n",
                    kPhotos, g_exportRate, g_exportCores, QThread::idealThreadCount(), g_analyzerRate, g_conversionSeconds);
    }
    qutils::deinit();
    return 0;
}
