// Switching the gallery's state filter on a large analysis while it runs: the gallery of the
// analyze page in the main window (1920 x 1080, the offscreen platform), with 6,000 or 12,000
// photos of which half have a result, a few are being analysed and the rest wait; results keep
// arriving while the filter is switched through its entries, three times over.
//
// A click is timed from the choice of the filter entry until the view has laid out and painted
// the rows it now shows: what the user waits for. Cells whose picture a paint had no time to
// make show their bare panel and are made in the paints that follow; those paints are timed as
// events of the GUI thread, and the time until every cell is made is given as well. The same
// runs once more with the paint budget lifted, every new cell made within the click, as the
// gallery painted before. The style sheet keeps what it worked out for the cells of one run, so
// for figures of a cold start run each variant in a process of its own (--benchmark_filter).
#include "../tessaloc_common/tessaloc_bench.h"
#include "../tessaloc_common/window_bench.h"

#include <tessaloc/gui/gallerywidget.h>
#include <tessaloc/gui/mainwindow.h>
#include <tessaloc/startup.h>

#include <qcontrols/combobox.h>
#include <qcontrols/qcontrols.h>
#include <qcontrols/stylesheetmanager.h>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBoxLayout>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <vector>

namespace {

using tessaloc_bench::CTimedApplication;
using tessaloc_bench::threadCpuMs;

CTimedApplication* g_app = nullptr;
const QTemporaryDir* g_sandbox = nullptr;

// The state a finished photo gets: a folder in which the fingerprint's camera took a fifth of the
// photos, spread among the others, a few of which could not be analysed or were of another camera.
CImageModel::State resultState(QRandomGenerator& random)
{
    const int draw = int(random.bounded(100));
    if (draw < 12)
        return CImageModel::VeryHigh;
    if (draw < 16)
        return CImageModel::High;
    if (draw < 18)
        return CImageModel::Medium;
    if (draw < 20)
        return CImageModel::Low;
    if (draw < 23)
        return CImageModel::Unanalysed;
    if (draw < 25)
        return CImageModel::Skipped;
    return CImageModel::NotFound;
}

double at(const std::vector<double>& sorted, double share)
{
    return sorted.empty() ? 0 : sorted.at(std::min(sorted.size() - 1, size_t(sorted.size() * share)));
}

void BM_SwitchFilterWhileAnalysing(benchmark::State& state)
{
    const int photos = int(state.range(0));
    const bool budgeted = state.range(1) != 0;
    // Photos that do not exist: their thumbnails are empty at once, so only the filter and the
    // view's own work are timed.
    QFileInfoList files;
    files.reserve(photos);
    for (int i = 0; i < photos; ++i)
        files << QFileInfo(g_sandbox->filePath(QStringLiteral("photos/IMG_%1.JPG").arg(i, 5, 10, QLatin1Char('0'))));

    CMainWindow window;
    qcontrols::CComboBox* filter = createGalleryFilterComboBox(CAnalysisTally(photos));
    CGalleryWidget* gallery = tessaloc_bench::galleryInWindow(window, filter);
    if (!budgeted)
        gallery->galleryDelegate()->setPaintBudget(INT_MAX);
    // As the analyze page does: the entry's mask goes to the filter model.
    QObject::connect(filter, QOverload<int>::of(&QComboBox::currentIndexChanged), gallery,
                     [filter, gallery](int) { gallery->filterModel()->setStateFilter(galleryFilterMask(filter)); });
    window.show();

    gallery->setFiles(files);
    CImageModel* model = gallery->imageModel();
    QRandomGenerator random{quint32(photos)};
    const int analysed = photos / 2;
    const int workers = 8;
    for (int row = 0; row < photos; ++row)
        model->setState(row, row < analysed ? resultState(random) : CImageModel::Waiting);
    for (int row = analysed; row < analysed + workers && row < photos; ++row)
        model->setState(row, CImageModel::Started);
    QCoreApplication::processEvents();

    // Results keep coming, one every 2 ms, the way the analyzer's workers report them.
    int next = analysed;
    QTimer arrivals;
    arrivals.setInterval(2);
    QObject::connect(&arrivals, &QTimer::timeout, [&] {
        if (next >= photos)
            return;
        model->setText(next, QStringLiteral("<b>Fingerprint not found</b>"));
        model->setState(next, resultState(random));
        if (next + workers < photos)
            model->setState(next + workers, CImageModel::Started);
        ++next;
    });
    arrivals.start();

    CGalleryDelegate* delegate = gallery->galleryDelegate();
    std::vector<double> clicks;
    std::vector<double> clicksCpu;
    std::vector<double> completions;
    double longestEvent = 0;
    int entry = 0;
    for (auto _ : state) {
        entry = (entry + 1) % filter->count();
        QElapsedTimer clock;
        clock.start();
        const double cpu = threadCpuMs();
        filter->setCurrentIndex(entry);
        // Laid out and painted: what the user then sees.
        gallery->viewport()->repaint();
        clicks.push_back(clock.nsecsElapsed() / 1e6);
        clicksCpu.push_back(threadCpuMs() - cpu);

        state.PauseTiming();
        // The paints that make the cells drawn bare, among the results that keep arriving.
        g_app->startMeasuring();
        while (delegate->bareCells() > 0 && clock.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        completions.push_back(clock.nsecsElapsed() / 1e6);
        // Some more results arrive before the next click.
        QElapsedTimer pause;
        pause.start();
        while (pause.elapsed() < 20)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        g_app->stopMeasuring();
        longestEvent = std::max(longestEvent, g_app->longestEventMs());
        state.ResumeTiming();
    }
    arrivals.stop();
    for (auto* values : {&clicks, &clicksCpu, &completions})
        std::sort(values->begin(), values->end());
    const double longest = clicks.empty() ? 0 : clicks.back();
    state.counters["photos"] = photos;
    state.counters["longest_click_ms"] = longest;
    state.counters["median_click_ms"] = at(clicks, 0.5);
    state.counters["longest_click_cpu_ms"] = clicksCpu.empty() ? 0 : clicksCpu.back();
    state.counters["longest_event_ms"] = longestEvent;
    state.counters["longest_complete_ms"] = completions.empty() ? 0 : completions.back();
    state.counters["within_bounds"] = longest < 100 && longestEvent < 100 ? 1 : 0;
    state.SetLabel(budgeted ? "paint budget" : "whole paint");
    window.close();
}

} // namespace

// Seven entries, each clicked three times: the first round paints cells never seen before.
BENCHMARK(BM_SwitchFilterWhileAnalysing)
    ->ArgNames({"photos", "budget"})
    ->Args({6000, 1})
    ->Args({12000, 1})
    ->Args({12000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    // Every entry of the filter three times over.
    ->Iterations(3 * CAnalysisTally::EntryCount);

int main(int argc, char** argv)
{
    return tessaloc_bench::runWindowBenchmarks(argc, argv, [](CTimedApplication& app, const QTemporaryDir& sandbox) {
        g_app = &app;
        g_sandbox = &sandbox;
    });
}
