#pragma once
// The start of the libraries around the run of a benchmark of the program's core, as the program
// starts them in integration mode: no window, no display.
#include <tessaloc/startup.h>

#include <qutils/appinfo.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "tessaloc_bench.h"

#include <functional>

namespace tessaloc_bench {

// Runs the benchmarks with the heap tuned as the program tunes it, the user's folders in a
// sandbox, a core application and the utility layer started. `prepare` (may be null) gets the
// sandbox before they run; `finish` (may be null) runs after them, before the layer stops, to
// print a summary and let go of what the benchmarks kept. `reporter` (may be null) takes the
// place of the console's.
inline int runCoreBenchmarks(int& argc, char** argv, const std::function<void(QTemporaryDir&)>& prepare,
                             const std::function<void()>& finish, benchmark::BenchmarkReporter* reporter = nullptr)
{
    startup::tuneMemoryForAnalysis();
    QTemporaryDir sandbox;
    useSandbox(sandbox);
    QCoreApplication app(argc, argv);
    qutils::init(startup::applicationIdentity(false));
    if (prepare)
        prepare(sandbox);
    benchmark::Initialize(&argc, argv);
    if (reporter)
        benchmark::RunSpecifiedBenchmarks(reporter);
    else
        benchmark::RunSpecifiedBenchmarks();
    if (finish)
        finish();
    benchmark::Shutdown();
    qutils::deinit();
    return 0;
}

} // namespace tessaloc_bench
