// Costs on paths that run often: a debug-log line below the level (every empty debug line of a
// release run), a line that reaches the file, the result-code lookup, and compiling a style
// sheet of realistic size.
#include <qutils/debuglog.h>
#include <qutils/resultcodes.h>
#include <qutils/stylesheetsparser.h>

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <cstdlib>

static void BM_DiscardedLogLine(benchmark::State& state)
{
    qutils::CDebugLog::instance()->setLevel(qutils::LevelWarning);
    for (auto _ : state)
        QUTILS_EMPTY_LINE();
}
BENCHMARK(BM_DiscardedLogLine);

static void BM_WrittenLogLine(benchmark::State& state)
{
    QTemporaryDir dir;
    qutils::CDebugLog::instance()->setLogFile(dir.filePath(QStringLiteral("bench.log")), true);
    qutils::CDebugLog::instance()->setLevel(qutils::LevelDebug);
    int i = 0;
    for (auto _ : state)
        QUTILS_LOG(qutils::LevelWarning) << "photo " << ++i << " analysed";
    qutils::CDebugLog::instance()->setLevel(qutils::LevelWarning);
}
BENCHMARK(BM_WrittenLogLine);

static void BM_ResultCodeKey(benchmark::State& state)
{
    auto* table = qutils::CErrorTable::instance();
    int code = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(table->key(code));
        code = (code + 1) % 29;
    }
}
BENCHMARK(BM_ResultCodeKey);

static void BM_ScalePixels(benchmark::State& state)
{
    QString sheet;
    for (int i = 0; i < 400; ++i)
        sheet += QStringLiteral("QPushButton#b%1 { font-size : 25rpx; padding: 0rpx 0rpx 30rpx 0rpx; "
                                "border: 1rpx solid rgba(150, 150, 150, 100); border-radius: 4; } /* 12rpx */\n").arg(i);
    for (auto _ : state)
        benchmark::DoNotOptimize(qutils::CStyleSheetsParser::scalePixels(sheet, 1.25));
    state.SetBytesProcessed(state.iterations() * sheet.size() * 2);
}
BENCHMARK(BM_ScalePixels);

int main(int argc, char** argv)
{
    // Keep the settings and logs this touches out of the user's own folders.
    QTemporaryDir sandbox;
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DOCUMENTS_DIR"})
        setenv(name, sandbox.path().toUtf8().constData(), 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
