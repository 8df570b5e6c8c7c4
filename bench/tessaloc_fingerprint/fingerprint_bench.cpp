// A fingerprint-status request of the integration loop against a learned fingerprint file, beside
// a match request against the same file once it is cached. The status reads and checks the whole
// file every time (its digest and the engine's check of the record); it must cost at most 0.08 of
// a match, which pays neither again. The ratio is printed after the figures. The process is set
// up as the program in integration mode sets itself up: its heap, and the picture budget of a
// process that serves one photo at a time.
//
// BM_IntegrationManyFingerprints starts Tessaloc /integration and asks it to match against 300
// and 3,000 fingerprint files (links to one learned file under names of their own, each a cache
// entry of 0.8 MB), mostly with a photo that is not there, which still loads the fingerprint;
// every 100th request tests a photo of the camera, whose answer must stay the same throughout.
// It reports the program's peak resident memory after one match (baseline_MB) and at the end
// (peak_MB). Target: a peak below 200 MB. TESSALOC_BENCH_PROGRAM names another build to measure.
#include "../tessaloc_common/core_bench.h"
#include "../tessaloc_common/tessaloc_bench.h"

#include <tessaloc/fingerprint.h>
#include <tessaloc/integration.h>
#include <tessaloc/startup.h>

#include <qutils/picturedecode.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

void BM_FingerprintStatusRequest(benchmark::State& state)
{
    if (g_file.isEmpty()) {
        state.SkipWithError("real photos not found or learning failed");
        return;
    }
    CFingerprintCache cache;
    const QByteArray request = "fingerprintStatus;" + g_file.toUtf8();
    bool quit = false;
    for (auto _ : state) {
        if (answerIntegrationRequest(cache, request, quit) != "thisIsNotLibraryAnswer;success")
            state.SkipWithError("the learned fingerprint's status is not success");
    }
}
BENCHMARK(BM_FingerprintStatusRequest)->Unit(benchmark::kMillisecond);

void BM_MatchRequest(benchmark::State& state)
{
    if (g_file.isEmpty()) {
        state.SkipWithError("real photos not found or learning failed");
        return;
    }
    CFingerprintCache cache;
    const QByteArray request = "match;" + g_file.toUtf8() + ";" + g_photo.absoluteFilePath().toUtf8();
    bool quit = false;
    // Loaded into the cache before the clock runs, as after a client's first request.
    answerIntegrationRequest(cache, request, quit);
    for (auto _ : state) {
        if (!answerIntegrationRequest(cache, request, quit).startsWith("thisIsNotLibraryAnswer;1;"))
            state.SkipWithError("the photo of the fingerprint's camera does not match");
    }
}
BENCHMARK(BM_MatchRequest)->Unit(benchmark::kMillisecond);

#ifdef TESSALOC_PROGRAM
// One whole answer from the program, or what came before the time ran out.
QByteArray readAnswer(QProcess& program, QByteArray& buffer, const QRegularExpression& whole)
{
    QElapsedTimer timer;
    timer.start();
    while (!whole.match(QString::fromLatin1(buffer)).hasMatch() && timer.elapsed() < 60000) {
        program.waitForReadyRead(100);
        buffer += program.readAllStandardOutput();
    }
    const QByteArray answer = buffer;
    buffer.clear();
    return answer;
}

qint64 peakResidentBytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

void BM_IntegrationManyFingerprints(benchmark::State& state)
{
    if (g_file.isEmpty()) {
        state.SkipWithError("real photos not found or learning failed");
        return;
    }
    const int files = int(state.range(0));
    QTemporaryDir folder;
    // Settled times, as a file learned long ago has: each path is read once.
    const timespec old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    utimensat(AT_FDCWD, QFile::encodeName(g_file).constData(), old, 0);
    for (int i = 0; i < files; ++i) {
        const QString name = folder.filePath(QStringLiteral("camera%1.fnp").arg(i));
        if (::link(QFile::encodeName(g_file).constData(), QFile::encodeName(name).constData()) != 0) {
            state.SkipWithError("the fingerprint files cannot be linked");
            return;
        }
    }
    const QString program = qEnvironmentVariable("TESSALOC_BENCH_PROGRAM", QStringLiteral(TESSALOC_PROGRAM));
    const QRegularExpression matchAnswer(QStringLiteral("^thisIsNotLibraryAnswer;[01];[^;]+;[^;]+;[a-z]+$"));
    const QByteArray photo = g_photo.absoluteFilePath().toUtf8();
    const QByteArray missing = folder.filePath(QStringLiteral("none.JPG")).toUtf8();
    for (auto _ : state) {
        QProcess p;
        p.start(program, {QStringLiteral("/integration")});
        QByteArray buffer;
        if (!p.waitForStarted(30000)
            || readAnswer(p, buffer, QRegularExpression(QStringLiteral("^thisIsNotLibraryAnswer;success$")))
                   != "thisIsNotLibraryAnswer;success") {
            state.SkipWithError("the program did not greet");
            return;
        }
        const auto ask = [&](int file, const QByteArray& tested) {
            p.write("match;" + folder.filePath(QStringLiteral("camera%1.fnp").arg(file)).toUtf8() + ';' + tested + '\n');
            return readAnswer(p, buffer, matchAnswer);
        };
        const QByteArray own = ask(0, photo);
        if (!own.startsWith("thisIsNotLibraryAnswer;1;")) {
            state.SkipWithError("the photo of the fingerprint's camera does not match");
            return;
        }
        const qint64 baseline = peakResidentBytes(p.processId());
        int changed = 0;
        for (int i = 1; i < files; ++i) {
            const bool real = i % 100 == 0 || i == files - 1;
            const QByteArray answer = ask(i, real ? photo : missing);
            changed += answer != (real ? own : QByteArray("thisIsNotLibraryAnswer;0;0;0;brokenimage"));
        }
        // Asked again at the end: dropped from the cache, it is read anew with the same answer.
        changed += ask(0, photo) != own;
        const qint64 peak = peakResidentBytes(p.processId());
        p.write("quitTessaloc\n");
        p.waitForFinished(30000);
        state.counters["baseline_MB"] = double(baseline) / (1 << 20);
        state.counters["peak_MB"] = double(peak) / (1 << 20);
        state.counters["changed_answers"] = changed;
        if (changed != 0)
            state.SkipWithError("answers changed along the run");
    }
}
BENCHMARK(BM_IntegrationManyFingerprints)->Arg(300)->Arg(3000)->Iterations(1)->Unit(benchmark::kSecond);
#endif

// The console's figures, and each benchmark's real time kept for the ratio.
class CRatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // Each repetition's figure, or only their mean when only aggregates are reported.
        for (const Run& run : runs) {
            const bool figure = run.run_type == Run::RT_Iteration
                || (run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean");
            if (figure && !run.error_occurred && run.iterations > 0)
                m_seconds[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Mean adjusted real time of a benchmark's runs; 0 when it did not run.
    double mean(const std::string& name) const
    {
        const auto it = m_seconds.find(name);
        if (it == m_seconds.end() || it->second.empty())
            return 0;
        double sum = 0;
        for (double time : it->second)
            sum += time;
        return sum / double(it->second.size());
    }

private:
    std::map<std::string, std::vector<double>> m_seconds;
};

} // namespace

int main(int argc, char** argv)
{
    CRatioReporter reporter;
    const auto prepare = [](QTemporaryDir& sandbox) {
        qutils::CMemoryBudget::serveOnePhotoAtATime();
        const QFileInfoList device0 = flatFields(0);
        if (device0.size() == 10) {
            const QString file = sandbox.filePath(QStringLiteral("device0.fnp"));
            if (CFingerprint::create(device0.mid(0, 5), QFileInfo(file), nullptr) == Error::Success)
                g_file = file;
            g_photo = device0.at(9);
        }
    };
    const auto finish = [&reporter] {
        const double status = reporter.mean("BM_FingerprintStatusRequest");
        const double match = reporter.mean("BM_MatchRequest");
        if (status > 0 && match > 0)
            std::printf("fingerprintStatus %.3f ms, match %.3f ms: a status costs %.4f of a match (at most 0.08)\n",
                        status, match, status / match);
    };
    return tessaloc_bench::runCoreBenchmarks(argc, argv, prepare, finish, &reporter);
}
