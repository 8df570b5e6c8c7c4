// Loading a learned fingerprint file (its record digest and the engine's check of the record are
// paid here, once per file), beside one match of a photo against the loaded fingerprint, which
// must not pay them again.
#include "../tessaloc_common/tessaloc_bench.h"

#include <tessaloc/fingerprint.h>
#include <tessaloc/startup.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

namespace {

QString g_file;
QFileInfo g_photo;

QFileInfoList flatFields(int device)
{
    const QDir folder(QStringLiteral(TESSALOC_TEST_DATA_DIR "/dresden/ff-jpg"));
    return folder.entryInfoList({QStringLiteral("Nikon_D70_%1_*.JPG").arg(device)}, QDir::Files, QDir::Name);
}

void BM_LoadFingerprint(benchmark::State& state)
{
    if (g_file.isEmpty()) {
        state.SkipWithError("real photos not found or learning failed");
        return;
    }
    for (auto _ : state) {
        Error code;
        benchmark::DoNotOptimize(CFingerprint::load(QFileInfo(g_file), code));
        if (code != Error::Success)
            state.SkipWithError("the learned fingerprint does not load");
    }
}
BENCHMARK(BM_LoadFingerprint)->Unit(benchmark::kMillisecond);

void BM_MatchLoadedFingerprint(benchmark::State& state)
{
    Error code;
    const std::shared_ptr<CFingerprint> fingerprint = g_file.isEmpty() ? nullptr : CFingerprint::load(QFileInfo(g_file), code);
    if (!fingerprint) {
        state.SkipWithError("real photos not found or learning failed");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(fingerprint->match(g_photo, false));
}
BENCHMARK(BM_MatchLoadedFingerprint)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir sandbox;
    tessaloc_bench::useSandbox(sandbox);
    QCoreApplication app(argc, argv);
    qutils::init(startup::applicationIdentity(false));
    const QFileInfoList device0 = flatFields(0);
    if (device0.size() == 10) {
        const QString file = sandbox.filePath(QStringLiteral("device0.fnp"));
        if (CFingerprint::create(device0.mid(0, 5), QFileInfo(file), nullptr) == Error::Success)
            g_file = file;
        g_photo = device0.at(9);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    qutils::deinit();
    return 0;
}
