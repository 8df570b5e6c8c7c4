// What a thumbnail read costs when its decoder talks without end: a valid 64 x 64 PNG of 24 MB
// whose 2 million ancillary chunks all carry a wrong checksum, so that libpng warns once for each
// of them while the gallery reads it. "peak MiB" is the resident peak of the process while the
// thumbnails are read (the peak is reset before each run), "rise MiB" what it rose above the
// resident size before the run; with 4 threads, four such files are read at once.
#include "../tessaloc_common/core_bench.h"

#include <tessaloc/imagemodel.h>

#include <testpictures.h>

#include <QFile>

#include <atomic>
#include <thread>
#include <vector>

namespace {

const QSize kCell(175, 195);
const int kBadChunks = 2000000;
std::vector<QString> g_files;

void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

void BM_ThumbnailsOfPngsFullOfBadChunks(benchmark::State& state)
{
    const size_t threads = size_t(state.range(0));
    if (g_files.size() < threads) {
        state.SkipWithError("the padded PNGs could not be written");
        return;
    }
    qint64 peak = 0;
    qint64 rise = 0;
    bool read = true;
    for (auto _ : state) {
        resetPeak();
        const qint64 before = tessaloc_bench::statusBytes("VmRSS");
        std::vector<std::thread> readers;
        std::atomic<int> shown{0};
        for (size_t t = 0; t < threads; ++t)
            readers.emplace_back([t, &shown] {
                const std::atomic<bool> going{false};
                if (!CImageModel::readPicture(g_files[t], kCell, going).isNull())
                    ++shown;
            });
        for (std::thread& reader : readers)
            reader.join();
        read = read && shown.load() == int(threads);
        const qint64 now = tessaloc_bench::statusBytes("VmHWM");
        peak = qMax(peak, now);
        rise = qMax(rise, now - before);
    }
    if (!read)
        state.SkipWithError("a thumbnail was not made");
    state.counters["peak MiB"] = double(peak >> 20);
    state.counters["rise MiB"] = double(rise >> 20);
}

} // namespace

BENCHMARK(BM_ThumbnailsOfPngsFullOfBadChunks)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

int main(int argc, char** argv)
{
    return tessaloc_bench::runCoreBenchmarks(
        argc, argv,
        [](QTemporaryDir& sandbox) {
            const QByteArray png = testsupport::pngWithBadChunks(kBadChunks);
            for (int i = 0; i < 4; ++i) {
                const QString path = sandbox.filePath(QStringLiteral("padded %1.png").arg(i));
                QFile file(path);
                if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size() || !file.flush())
                    return;
                g_files.push_back(path);
            }
        },
        nullptr);
}
