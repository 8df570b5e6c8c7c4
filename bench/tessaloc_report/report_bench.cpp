// The report of 200 photos (links that cycle over the twenty shared flat fields): how many
// photos per second the picture export makes beside how many the analyzer tests, how busy it
// keeps the processors, and how long the HTML-to-PDF conversion takes. One photo's picture is
// also timed against a full-size decode, which the export avoids.
//
// BM_ExportLargeBmps makes the pictures of eight BMP photos of 12,000 x 12,000 pixels, which
// decode whole (576 MB each), and reports the peak memory the export added to the process.
//
// BM_ReportFinish/N makes the report of N photos as the window does and times how long the task
// still runs after the converter has written the PDF (the window shows "Finished" only then):
// below 2 s at 12,000 photos. It also times the program's end right after, while the report's
// folder is still being removed: below 0.5 s.
//
// BM_Converter/N converts the document of a report of N photos, each row with a picture of its
// own, and reports the converter's peak resident memory and its time per photo: the memory
// must stay bounded whatever N, the time per photo must not grow with N.
#include "../tessaloc_common/core_bench.h"
#include "../tessaloc_common/tessaloc_bench.h"

#include <tessaloc/fingerprint.h>
#include <tessaloc/generatortask.h>
#include <tessaloc/multiplethreadanalyzer.h>
#include <tessaloc/settings.h>

#include <qutils/scaledimage.h>
#include <qutils/temporaryfiles.h>

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

extern char** environ;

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
        auto task = CGeneratorTask::create(g_photos, 0, g_results, QFileInfo(g_sandbox->filePath(QStringLiteral("report.pdf"))),
                                           g_properties);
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
        if (!task->outcome().success || exportSeconds <= 0) {
            state.SkipWithError(qPrintable(QStringLiteral("the report failed: ") + task->outcome().message));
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

void BM_ReportFinish(benchmark::State& state)
{
#ifndef TESSALOC_CONVERTER
    state.SkipWithError("the converter was not built (no QtWebKit)");
    return;
#else
    const QFileInfoList shared = flatFields();
    if (shared.size() != 20 || g_results.size() != kPhotos) {
        state.SkipWithError(g_failure.isEmpty() ? "the shared photos are missing" : qPrintable(g_failure));
        return;
    }
    const int count = int(state.range(0));
    const QDir folder(g_sandbox->filePath(QStringLiteral("finish%1").arg(count)));
    QDir().mkpath(folder.path());
    QList<QFileInfo> photos;
    QMap<QString, CGeneratorTask::SAnalysisResult> results;
    for (int i = 0; i < count; ++i) {
        const QString link = folder.filePath(QStringLiteral("photo_%1.JPG").arg(i, 5, 10, QLatin1Char('0')));
        QFile::link(shared.at(i % shared.size()).absoluteFilePath(), link);
        photos << QFileInfo(link);
        results.insert(link, g_results.value(g_photos.at(i % kPhotos).absoluteFilePath()));
    }
    double finishing = 0;
    double ending = 0;
    double total = 0;
    for (auto _ : state) {
        auto task = CGeneratorTask::create(photos, 0, results, QFileInfo(g_sandbox->filePath(QStringLiteral("finish.pdf"))),
                                           g_properties);
        task->setConverterPath(QStringLiteral(TESSALOC_CONVERTER));
        QElapsedTimer timer;
        timer.start();
        qint64 written = -1;
        // The converter's last progress comes once its PDF is committed.
        QObject::connect(task.get(), &qutils::CTask::progressPos, task.get(), [&](qint64 pos) {
            if (pos >= count + 100 && written < 0)
                written = timer.nsecsElapsed();
        }, Qt::DirectConnection);
        task->execute();
        total = timer.nsecsElapsed() / 1e9;
        if (!task->outcome().success || written < 0) {
            state.SkipWithError(qPrintable(QStringLiteral("the report failed: ") + task->outcome().message));
            return;
        }
        finishing = total - written / 1e9;
        // The program ended right then: its end stops the folder's removal and hands it over.
        QElapsedTimer end;
        end.start();
        qutils::CFolderRemovals::instance().finish();
        ending = end.nsecsElapsed() / 1e9;
    }
    state.counters["finishing s"] = finishing;
    state.counters["ending s"] = ending;
    std::printf("report of %d photos: %.1f s in all, finished %.2f s after the PDF was written (target below 2); "
                "a program ending right then waits %.2f s for its folder (target below 0.5)\n",
                count, total, finishing, ending);
#endif
}

// Resets the process's peak resident size; false where the system does not allow it.
bool resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

using tessaloc_bench::statusBytes;

void BM_ExportLargeBmps(benchmark::State& state)
{
    const int side = 12000;
    const QDir folder(g_sandbox->filePath(QStringLiteral("bmps")));
    const QString original = folder.filePath(QStringLiteral("large.bmp"));
    if (!QFileInfo::exists(original)) {
        QDir().mkpath(folder.path());
        QImage image(side, side, QImage::Format_RGB32);
        image.fill(QColor(90, 140, 60));
        if (!image.save(original)) {
            state.SkipWithError("the BMP could not be written");
            return;
        }
    }
    QList<QFileInfo> photos;
    for (int i = 0; i < 8; ++i) {
        const QString link = folder.filePath(QStringLiteral("photo%1.bmp").arg(i));
        QFile::link(original, link);
        photos << QFileInfo(link);
    }
    qint64 peak = 0;
    for (auto _ : state) {
        std::atomic<int> made{0};
        const qint64 before = statusBytes("VmRSS");
        if (!resetPeakMemory()) {
            state.SkipWithError("the peak memory cannot be reset");
            return;
        }
        std::vector<std::thread> workers;
        for (int i = 0; i < photos.size(); ++i) {
            workers.emplace_back([&, i] {
                CReportLayout::SPhoto row;
                if (CGeneratorTask::exportPhoto(photos.at(i), QFileInfo(folder.filePath(QStringLiteral("%1.jpg").arg(i))), row))
                    ++made;
            });
        }
        for (std::thread& worker : workers)
            worker.join();
        peak = std::max(peak, statusBytes("VmHWM") - before);
        if (made != photos.size()) {
            state.SkipWithError("a picture was not made");
            return;
        }
    }
    state.counters["peak MB"] = peak / 1e6;
    std::printf("export of 8 BMPs of %d x %d on 8 threads: peak %.0f MB above the process\n", side, side, peak / 1e6);
}

#ifdef TESSALOC_CONVERTER
// A picture like the export makes: 300 pixels wide, with detail, so its JPEG is of a usual size.
QByteArray samplePicture()
{
    QImage image(300, 200, QImage::Format_RGB32);
    quint32 seed = 12345;
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = int(seed >> 28);
            line[x] = qRgb((x + noise) & 255, (y * 2 + noise) & 255, ((x + y) + noise) & 255);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

// The report document of `count` photos with a picture each, written into `folder`; its path.
QString writeReportDocument(const QDir& folder, int count)
{
    const QByteArray picture = samplePicture();
    CReportLayout::SInput input;
    input.versionText = QStringLiteral("1.0.0.0 (x64)");
    input.generated = QDateTime::currentDateTime();
    input.fingerprintFile = QStringLiteral("/cases/camera/device0.fnp");
    input.photosFolder = QStringLiteral("/cases/photos");
    for (int i = 0; i < count; ++i) {
        CReportLayout::SPhoto row;
        row.path = QStringLiteral("/cases/photos/DCIM/100NIKON/DSC_%1.JPG").arg(i, 5, 10, QLatin1Char('0'));
        row.picture = folder.filePath(QStringLiteral("%1.jpg").arg(i));
        QFile file(row.picture);
        if (!file.open(QIODevice::WriteOnly) || file.write(picture) != picture.size())
            return QString();
        row.exifRead = true;
        row.exif.insert(EXIFMetadataProperty::Resolution, QStringLiteral("3008 x 2000"));
        row.exif.insert(EXIFMetadataProperty::CameraManufacturer, QStringLiteral("NIKON CORPORATION"));
        row.exif.insert(EXIFMetadataProperty::CameraModel, QStringLiteral("NIKON D70"));
        row.exif.insert(EXIFMetadataProperty::DateTimeOriginal, QStringLiteral("2005:04:07 14:22:%1").arg(i % 60));
        row.exif.insert(EXIFMetadataProperty::DateTimeDigitized, QStringLiteral("2005:04:07 14:22:%1").arg(i % 60));
        row.exif.insert(EXIFMetadataProperty::ExposureTime, QStringLiteral("1/250 s"));
        row.exif.insert(EXIFMetadataProperty::FocalLength, QStringLiteral("18 mm"));
        row.exif.insert(EXIFMetadataProperty::FNumber, QStringLiteral("f/8"));
        CGeneratorTask::SAnalysisResult result;
        result.matched = i % 3 == 0;
        result.probability = result.matched ? 0.9995 : 0.01;
        result.correlation = result.matched ? 0.0123 : 0.0004;
        result.code = Error::Success;
        input.results.insert(row.path, result);
        input.photos.append(row);
    }
    const QString path = folder.filePath(QStringLiteral("report.html"));
    QFile document(path);
    const QByteArray bytes = CReportLayout::html(input).toUtf8();
    if (!document.open(QIODevice::WriteOnly) || document.write(bytes) != bytes.size() || !document.flush())
        return QString();
    return path;
}

// Runs the converter as the report task does; false when it failed. peakBytes: its peak resident
// memory.
bool runConverter(const QString& source, const QString& target, qint64& peakBytes)
{
    const QByteArray program = QByteArrayLiteral(TESSALOC_CONVERTER);
    const QByteArray sourceUrl = QUrl::fromLocalFile(source).toEncoded(QUrl::FullyEncoded);
    const QByteArray targetUrl = QUrl::fromLocalFile(target).toEncoded(QUrl::FullyEncoded);
    const char* args[] = {program.constData(), "--footer-text-left", "Tessaloc Report", "--footer-text-right",
                          "Page [page] of [topage]", "--javascript-delay", "0", "-o", targetUrl.constData(),
                          sourceUrl.constData(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.constData(), &actions, nullptr, const_cast<char**>(args), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return false;
    peakBytes = qint64(usage.ru_maxrss) * 1024;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
#endif

void BM_Converter(benchmark::State& state)
{
#ifndef TESSALOC_CONVERTER
    state.SkipWithError("the converter was not built (no QtWebKit)");
#else
    const int count = int(state.range(0));
    QTemporaryDir folder;
    const QString document = writeReportDocument(QDir(folder.path()), count);
    if (document.isEmpty()) {
        state.SkipWithError("the report document could not be written");
        return;
    }
    const QString pdf = QDir(folder.path()).filePath(QStringLiteral("report.pdf"));
    qint64 peak = 0;
    double seconds = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        qint64 runPeak = 0;
        if (!runConverter(document, pdf, runPeak)) {
            state.SkipWithError("the converter failed");
            return;
        }
        seconds = timer.nsecsElapsed() / 1e9;
        peak = std::max(peak, runPeak);
    }
    state.counters["peak MB"] = peak / 1e6;
    state.counters["ms/photo"] = seconds * 1000 / count;
    std::printf("converter, %d photos: peak %.0f MB, %.1f s, %.2f ms per photo\n", count, peak / 1e6, seconds,
                seconds * 1000 / count);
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
BENCHMARK(BM_ExportLargeBmps)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ReportFinish)->Arg(12000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Converter)->Arg(200)->Arg(3000)->Arg(12000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char** argv)
{
    const auto prepareAll = [](QTemporaryDir& sandbox) {
        g_sandbox = &sandbox;
        prepare();
    };
    const auto finish = [] {
        if (g_exportRate > 0) {
            std::printf("report of %d photos: export %.1f photos/s (%.1f of %d processors busy), analyzer %.1f "
                        "photos/s; document and PDF conversion %.2f s\n",
                        kPhotos, g_exportRate, g_exportCores, QThread::idealThreadCount(), g_analyzerRate,
                        g_conversionSeconds);
        }
    };
    return tessaloc_bench::runCoreBenchmarks(argc, argv, prepareAll, finish);
}
