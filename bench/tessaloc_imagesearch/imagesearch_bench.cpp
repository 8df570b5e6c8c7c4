// The folder listing of the choose-path pages: how soon a cancel ends a search through a tree of
// files that are no photos (200 folders of 1,500 files each, as a user's documents folder may
// hold), and what listing a folder of photos costs with its sort by path in natural order.
#include "../tessaloc_common/tessaloc_bench.h"

#include <tessaloc/imagesearchtask.h>

#include <qutils/filenames.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

namespace {

QTemporaryDir* g_sandbox = nullptr;

// Empty files; false when one could not be made.
bool makeFiles(const QString& folder, int count, const QString& pattern)
{
    if (!QDir().mkpath(folder))
        return false;
    for (int i = 0; i < count; ++i) {
        QFile file(folder + QLatin1Char('/') + pattern.arg(i));
        if (!file.open(QIODevice::WriteOnly))
            return false;
    }
    return true;
}

QString otherFilesTree()
{
    static const QString root = [] {
        const QString tree = g_sandbox->filePath(QStringLiteral("documents"));
        for (int folder = 0; folder < 200; ++folder)
            if (!makeFiles(QStringLiteral("%1/folder%2").arg(tree).arg(folder), 1500, QStringLiteral("note%1.txt")))
                return QString();
        return tree;
    }();
    return root;
}

// The search runs on a thread of its own and is cancelled once it has run for a while; the time
// from the cancel to its end is what the user waits after Cancel.
void BM_CancelASearchThroughOtherFiles(benchmark::State& state)
{
    const QString tree = otherFilesTree();
    if (tree.isEmpty()) {
        state.SkipWithError("the folder tree could not be made");
        return;
    }
    const QDir folder(tree);
    const bool subfolders = true;
    double longest = 0;
    for (auto _ : state) {
        QList<QFileInfo> found;
        std::shared_ptr<qutils::CTask> task = makeImageSearchTask(&folder, &found, &subfolders);
        std::atomic<bool> ended{false};
        std::thread search([&] {
            task->execute();
            ended = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(state.range(0)));
        QElapsedTimer clock;
        clock.start();
        task->cancel();
        search.join();
        const double waited = clock.nsecsElapsed() / 1e6;
        state.SetIterationTime(waited / 1e3);
        longest = std::max(longest, waited);
        if (!found.isEmpty())
            state.SkipWithError("a cancelled search left photos behind");
    }
    state.counters["longest_wait_ms"] = longest;
}

// A folder of photos named without leading zeros, listed and sorted.
void BM_ListPhotosInNaturalOrder(benchmark::State& state)
{
    const int count = int(state.range(0));
    const QString path = g_sandbox->filePath(QStringLiteral("photos%1").arg(count));
    if (!QDir(path).exists() && !makeFiles(path, count, QStringLiteral("IMG_%1.JPG"))) {
        state.SkipWithError("the photos could not be made");
        return;
    }
    const QDir folder(path);
    const bool subfolders = false;
    for (auto _ : state) {
        QList<QFileInfo> found;
        std::shared_ptr<qutils::CTask> task = makeImageSearchTask(&folder, &found, &subfolders);
        task->execute();
        if (found.size() != count || found.at(1).fileName() != QLatin1String("IMG_1.JPG"))
            state.SkipWithError("the photos did not come in natural order");
    }
    state.counters["photos"] = count;
}

} // namespace

// Cancelled after 20 ms and after 200 ms of searching.
BENCHMARK(BM_CancelASearchThroughOtherFiles)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_ListPhotosInNaturalOrder)->Arg(12000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    // As the program lists: names decoded by the codec that keeps every byte.
    qutils::installFileNameCodec();
    QTemporaryDir sandbox;
    g_sandbox = &sandbox;
    tessaloc_bench::useSandbox(sandbox);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
