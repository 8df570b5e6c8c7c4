// The gallery of a large folder scrolled from top to bottom in the main window, on the offscreen
// platform: the longest time the GUI thread was not free to serve events (a stall the user would
// feel as a frozen window), and the memory the process held meanwhile against the thumbnail
// cache's bound. The folder holds 2,000 links to the 26 shared photos, so every cell's thumbnail
// is a real decode of a 6-megapixel JPEG.
//
// Stalls are measured twice: as the longest gap between ticks of a 1 ms timer (wall clock, what
// the user feels, including time the thread waited for a processor on a busy machine) and as the
// processor time of the longest single event the GUI thread handled (the work our code gave it).
#include "../tessaloc_common/tessaloc_bench.h"
#include "../tessaloc_common/window_bench.h"

#include <tessaloc/gui/gallerywidget.h>
#include <tessaloc/gui/mainwindow.h>
#include <tessaloc/startup.h>

#include <qcontrols/qcontrols.h>
#include <qcontrols/stylesheetmanager.h>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBoxLayout>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace {

using tessaloc_bench::CTimedApplication;
using tessaloc_bench::threadCpuMs;

constexpr int kPhotos = 2000;
// Pixels the view moves per 16 ms frame: a fast, steady drag, about 7,500 pixels a second.
constexpr int kStepPixels = 120;

CTimedApplication* g_app = nullptr;
const QTemporaryDir* g_sandbox = nullptr;
QFileInfoList g_shared;

// A folder of links to the shared photos under names of their own, so none comes from the cache.
QFileInfoList linkFolder(const QString& name)
{
    const QString folder = g_sandbox->filePath(name);
    QDir().mkpath(folder);
    QFileInfoList links;
    for (int i = 0; i < kPhotos; ++i) {
        const QString link = QStringLiteral("%1/photo_%2.JPG").arg(folder).arg(i, 4, 10, QLatin1Char('0'));
        if (!QFile::link(g_shared.at(i % g_shared.size()).absoluteFilePath(), link))
            return QFileInfoList();
        links << QFileInfo(link);
    }
    return links;
}

// Megabytes of a field of /proc/self/status ("VmRSS").
double statusMegabytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.compare(0, key.size(), key) == 0)
            return std::atof(line.c_str() + key.size()) / 1024.0;
    return 0;
}

// Whether the cells in view show their photos. Rows run left to right, top to bottom, so the
// cells in view are those from about the one at the top on, until one lies below the view.
bool visibleThumbnailsArrived(CGalleryWidget* gallery)
{
    const QRect area = gallery->viewport()->rect();
    QAbstractItemModel* model = gallery->model();
    int first = 0;
    for (int y = 0; y < area.height(); y += 10) {
        const QModelIndex top = gallery->indexAt(QPoint(area.width() / 4, y));
        if (top.isValid()) {
            first = qMax(0, top.row() - 20);
            break;
        }
    }
    for (int row = first; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        const QRect cell = gallery->visualRect(index);
        if (cell.top() > area.bottom())
            break;
        if (!area.intersects(cell))
            continue;
        const QPixmap thumbnail = index.data(CImageModel::ImageRole).value<QPixmap>();
        if (thumbnail.isNull() || thumbnail.hasAlphaChannel())
            return false;
    }
    return true;
}

void BM_ScrollGalleryTopToBottom(benchmark::State& state)
{
    if (g_shared.isEmpty()) {
        state.SkipWithError("the 26 shared photos are missing");
        return;
    }
    static int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QFileInfoList photos = linkFolder(QStringLiteral("run%1").arg(++run));
        if (photos.size() != kPhotos) {
            state.SkipWithError("the links could not be made");
            return;
        }
        const double rssBefore = statusMegabytes("VmRSS");
        CMainWindow window;
        CGalleryWidget* gallery = tessaloc_bench::galleryInWindow(window);
        window.show();
        QCoreApplication::processEvents();
        state.ResumeTiming();

        // The heartbeat: a precise 1 ms timer; the longest gap between its ticks is the longest
        // time the GUI thread could not serve an event.
        QElapsedTimer clock;
        clock.start();
        qint64 last = clock.nsecsElapsed();
        std::vector<qint64> gaps;
        gaps.reserve(1 << 16);
        QTimer heartbeat;
        heartbeat.setTimerType(Qt::PreciseTimer);
        heartbeat.setInterval(1);
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            gaps.push_back(now - last);
            last = now;
        });

        QScrollBar* bar = gallery->verticalScrollBar();
        double peakRss = 0;
        bool atBottom = false;
        QEventLoop loop;
        QTimer frame;
        frame.setInterval(16);
        QDeadlineTimer settleDeadline;
        QObject::connect(&frame, &QTimer::timeout, [&] {
            peakRss = std::max(peakRss, statusMegabytes("VmRSS"));
            if (!atBottom) {
                if (bar->maximum() > 0 && bar->value() >= bar->maximum()) {
                    atBottom = true;
                    settleDeadline.setRemainingTime(60000);
                } else {
                    bar->setValue(bar->value() + kStepPixels);
                }
                return;
            }
            // At the bottom: until the cells in view show their photos.
            if (visibleThumbnailsArrived(gallery) || settleDeadline.hasExpired())
                loop.quit();
        });
        g_app->startMeasuring();
        gallery->setFiles(photos);
        heartbeat.start();
        frame.start();
        loop.exec();
        heartbeat.stop();
        frame.stop();
        g_app->stopMeasuring();
        const bool settled = visibleThumbnailsArrived(gallery);

        state.PauseTiming();
        std::sort(gaps.begin(), gaps.end());
        const double longestGap = gaps.empty() ? 0 : gaps.back() / 1e6;
        const double p99 = gaps.empty() ? 0 : gaps.at(gaps.size() * 99 / 100) / 1e6;
        const double p999 = gaps.empty() ? 0 : gaps.at(gaps.size() * 999 / 1000) / 1e6;
        peakRss = std::max(peakRss, statusMegabytes("VmRSS"));
        const double bound = CImageModel::cacheLimit() / 1048576.0 + 200;
        state.counters["longest_gap_ms"] = longestGap;
        state.counters["p99_gap_ms"] = p99;
        state.counters["p999_gap_ms"] = p999;
        state.counters["longest_event_ms"] = g_app->longestEventMs();
        state.counters["longest_event_cpu_ms"] = g_app->longestEventCpuMs();
        state.counters["scrolled_px"] = bar->maximum();
        state.counters["settled"] = settled ? 1 : 0;
        state.counters["cache_MB"] = CImageModel::cacheUse() / 1048576.0;
        state.counters["rss_peak_MB"] = peakRss;
        state.counters["rss_growth_MB"] = peakRss - rssBefore;
        state.counters["bound_MB"] = bound;
        state.SetLabel(("longest: " + g_app->longestEvent()).toStdString());
        state.counters["within_bounds"] = longestGap < 100 && peakRss < bound ? 1 : 0;
        window.close();
        state.ResumeTiming();
    }
}

// The noise floor of the machine: the same heartbeat while the GUI thread does a fixed piece of
// work per frame (moving 8 MB, about what scrolling a full-screen window costs) for as long as a
// scroll takes. On a quiet machine its longest gap is a few milliseconds; whatever it shows
// beyond that is the machine's, and bounds what the gallery's figures can show.
void BM_ControlFixedWorkPerFrame(benchmark::State& state)
{
    std::vector<char> from(8 << 20, 1);
    std::vector<char> to(8 << 20);
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        qint64 last = clock.nsecsElapsed();
        qint64 longest = 0;
        double longestCpu = 0;
        QTimer heartbeat;
        heartbeat.setTimerType(Qt::PreciseTimer);
        heartbeat.setInterval(1);
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            longest = std::max(longest, now - last);
            last = now;
        });
        QEventLoop loop;
        QTimer frame;
        frame.setInterval(16);
        QObject::connect(&frame, &QTimer::timeout, [&] {
            const double cpu = threadCpuMs();
            memmove(to.data(), from.data(), to.size());
            benchmark::DoNotOptimize(to.data());
            longestCpu = std::max(longestCpu, threadCpuMs() - cpu);
            if (clock.elapsed() > 6000)
                loop.quit();
        });
        heartbeat.start();
        frame.start();
        loop.exec();
        state.counters["longest_gap_ms"] = longest / 1e6;
        state.counters["longest_work_cpu_ms"] = longestCpu;
    }
}

} // namespace

BENCHMARK(BM_ControlFixedWorkPerFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
// Two runs, each over a folder of its own: the second starts with the first one's thumbnails in
// the shared cache, which it must evict as it goes.
BENCHMARK(BM_ScrollGalleryTopToBottom)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(2);

int main(int argc, char** argv)
{
    // As the program starts.
    startup::tuneMemoryForAnalysis();
    return tessaloc_bench::runWindowBenchmarks(argc, argv, [](CTimedApplication& app, const QTemporaryDir& sandbox) {
        g_app = &app;
        g_sandbox = &sandbox;
        g_shared = tessaloc_bench::sharedPhotos();
    });
}
