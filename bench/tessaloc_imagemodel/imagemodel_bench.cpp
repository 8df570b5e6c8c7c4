// Thumbnails of the gallery's image model: how fast the shared photos are read into cells of
// 175 x 195 pixels (decoded at reduced size) against decoding them whole and scaling after, a
// thumbnail of a large progressive JPEG made from its first scans against libjpeg's reduced
// decode, which holds all its coefficients, how long the model's end waits while its thread
// is in the middle of a slow picture, and how soon a later visit shows the cached thumbnails.
#include "../tessaloc_common/tessaloc_bench.h"

#include <tessaloc/imagemodel.h>
#include <tessaloc/startup.h>

#include <qutils/picturedecode.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImageReader>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdlib>
#include <memory>

namespace {

const QSize kCell(175, 195);
QFileInfoList g_photos;
QString g_largePicture;
QString g_largeProgressive;

// Lets events run for a while without spinning, which would take a processor from the reading.
void waitFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Asks for every cell's thumbnail, as a paint of the whole gallery does; true when all are there.
bool allShown(const CImageModel& model)
{
    bool all = true;
    for (int row = 0; row < model.rowCount(); ++row)
        all = !model.index(row).data(CImageModel::ImageRole).value<QPixmap>().hasAlphaChannel() && all;
    return all;
}

// Every photo through the model, each run at a cell size of its own so nothing comes from the
// cache.
void BM_ModelThumbnails(benchmark::State& state)
{
    if (g_photos.isEmpty()) {
        state.SkipWithError("the 26 shared photos are missing");
        return;
    }
    int run = 0;
    for (auto _ : state) {
        CImageModel model;
        model.setThumbnailSize(kCell - QSize(++run, 0));
        model.setFiles(g_photos);
        QDeadlineTimer deadline(60000);
        while (!allShown(model) && !deadline.hasExpired())
            waitFor(5);
    }
    state.counters["thumbnails/s"] =
        benchmark::Counter(static_cast<double>(g_photos.size()), benchmark::Counter::kIsIterationInvariantRate);
}

// A later visit of a gallery: a new model over photos whose thumbnails are cached. Each photo is
// looked at again on the model's thread before its cached thumbnail shows; the time runs until
// every cell shows one.
void BM_RevisitCachedThumbnails(benchmark::State& state)
{
    if (g_photos.isEmpty()) {
        state.SkipWithError("the 26 shared photos are missing");
        return;
    }
    const QSize cell = kCell - QSize(0, 1);
    {
        CImageModel first;
        first.setThumbnailSize(cell);
        first.setFiles(g_photos);
        QDeadlineTimer deadline(60000);
        while (!allShown(first) && !deadline.hasExpired())
            waitFor(5);
    }
    for (auto _ : state) {
        CImageModel model;
        model.setThumbnailSize(cell);
        model.setFiles(g_photos);
        QDeadlineTimer deadline(60000);
        while (!allShown(model) && !deadline.hasExpired())
            waitFor(1);
    }
}

// What reading at cell size saves: the whole 3008 x 2000 decode, then a smooth scale.
void BM_WholeDecodeThenScale(benchmark::State& state)
{
    if (g_photos.isEmpty()) {
        state.SkipWithError("the 26 shared photos are missing");
        return;
    }
    for (auto _ : state) {
        for (const QFileInfo& photo : qAsConst(g_photos)) {
            QImageReader reader(photo.absoluteFilePath());
            reader.setAutoTransform(true);
            QImage image = reader.read().scaled(kCell, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            benchmark::DoNotOptimize(image);
        }
    }
    state.counters["thumbnails/s"] =
        benchmark::Counter(static_cast<double>(g_photos.size()), benchmark::Counter::kIsIterationInvariantRate);
}

// A cell's thumbnail of a progressive JPEG of 48 million pixels, made from its first scans while
// all but 8 MiB of the picture budget are held by others; "claim MiB" is what libjpeg's way
// would have to wait for.
void BM_LargeProgressiveThumbnail(benchmark::State& state)
{
    if (g_largeProgressive.isEmpty()) {
        state.SkipWithError("the large progressive picture could not be written");
        return;
    }
    qutils::CMemoryBudget& budget = qutils::CMemoryBudget::pictureDecodes();
    const qint64 held = budget.capacity() - (qint64(8) << 20);
    if (!budget.acquire(held)) {
        state.SkipWithError("the budget is in use");
        return;
    }
    const std::atomic<bool> going{false};
    for (auto _ : state)
        benchmark::DoNotOptimize(CImageModel::readPicture(g_largeProgressive, kCell, going));
    budget.release(held);
    QImageReader reader(g_largeProgressive);
    state.counters["claim MiB"] = double(qutils::pictureDecodeCost(reader, QSize(175, 131)) >> 20);
}

// The same thumbnail by libjpeg's reduced decode, with the whole budget free.
void BM_LargeProgressiveThumbnailByLibjpeg(benchmark::State& state)
{
    if (g_largeProgressive.isEmpty()) {
        state.SkipWithError("the large progressive picture could not be written");
        return;
    }
    for (auto _ : state) {
        QImageReader reader(g_largeProgressive);
        reader.setScaledSize(QSize(175, 131));
        benchmark::DoNotOptimize(reader.read());
    }
}

// The model is destroyed 50 ms into a 7000 x 7000 PNG, which takes about half a second to
// decode and has no reduced decoding: the time is the wait of the destructor alone.
void BM_EndWhileReadingALargePicture(benchmark::State& state)
{
    if (g_largePicture.isEmpty()) {
        state.SkipWithError("the large picture could not be written");
        return;
    }
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto model = std::make_unique<CImageModel>();
        model->setThumbnailSize(QSize(100 + ++run, 100));
        model->setFiles({QFileInfo(g_largePicture)});
        model->index(0).data(CImageModel::ImageRole);
        QThread::msleep(50);
        state.ResumeTiming();
        model.reset();
    }
}

} // namespace

BENCHMARK(BM_ModelThumbnails)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_RevisitCachedThumbnails)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_WholeDecodeThenScale)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_EndWhileReadingALargePicture)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_LargeProgressiveThumbnail)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_LargeProgressiveThumbnailByLibjpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv)
{
    QTemporaryDir sandbox;
    tessaloc_bench::useSandbox(sandbox);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    qutils::init(startup::applicationIdentity(false));

    g_photos = tessaloc_bench::sharedPhotos();
    // Noise does not compress, so the decoder has work for every row.
    QImage noise(7000, 7000, QImage::Format_RGB32);
    QRandomGenerator generator(17);
    for (int y = 0; y < noise.height(); ++y)
        generator.fillRange(reinterpret_cast<quint32*>(noise.scanLine(y)), noise.width());
    const QString large = sandbox.filePath(QStringLiteral("large.png"));
    if (noise.save(large, "PNG", 0))
        g_largePicture = large;
    // A photo of 8000 x 6000 with detail in every block, written in progressive scans.
    QImage photo(8000, 6000, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(photo.scanLine(y));
        for (int x = 0; x < photo.width(); ++x)
            row[x] = qRgb((x * 7 + y) & 255, (y * 5 + (x >> 3)) & 255, (x ^ y) & 255);
    }
    const QString progressive = sandbox.filePath(QStringLiteral("large progressive.jpg"));
    QImageWriter writer(progressive, "jpeg");
    writer.setProgressiveScanWrite(true);
    writer.setQuality(90);
    if (writer.write(photo))
        g_largeProgressive = progressive;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    qutils::deinit();
    return 0;
}
