// The program itself, started in integration mode as a user starts it (from the build, with
// nothing of the environment set for it), answering match requests; its figures are read from
// /proc while it runs. TESSALOC_BENCH_PROGRAM names another build's program to measure instead.
//
// BM_PageFaults: a photo of the fingerprint's size (/0), one of another size (/1) and a PNG of the
// fingerprint's size (/2, decoded whole), each matched again and again; the minor page faults and
// the milliseconds of one match are printed side by side. Target: a match of another size faults
// about as often as one of the fingerprint's size.
//
// BM_CameraSizes: photos of the sizes today's cameras write, 24, 60, 102 and 151 megapixels, each
// as baseline and as progressive JPEG in 4:2:0, 4:2:2 and 4:4:4 and as 8-bit TIFF, each matched
// by a program of its own against a fingerprint of its own size and against the shared photos'
// (of another size); the answers, the program's peak resident memory and what the program judged
// the larger match to take are printed. Target: every photo answered, with a peak below 1000 MB.
//
// BM_CameraSizesInTheWindow: the same photos, with the shared ones, analysed as the window
// analyses a folder, on its workers and within its picture budget, while a thread reads every
// thumbnail as the gallery does. Target: a peak below 1000 MB. What the resident memory was made
// of before and at its highest is printed: the heaps, the pages of files, the budget in use.
//
// The photos are written on the first run under $TMPDIR/tessaloc-camerasizes (about 1.6 GB) and
// read again by later runs.
#include "../tessaloc_common/core_bench.h"
#include "../tessaloc_common/hugepictures.h"
#include "../tessaloc_common/tessaloc_bench.h"
#include "../../tessaloc/tests/support/drivenwindow.h"

#include <testpictures.h>

#include <tessaloc/fingerprint.h>
#include <tessaloc/imagemodel.h>
#include <tessaloc/multiplethreadanalyzer.h>

#include <qutils/picturedecode.h>
#include <qutils/resultcodes.h>

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <malloc.h>

namespace {

QTemporaryDir* g_sandbox = nullptr;
QString g_sharedFingerprint;

QString program()
{
    const QString other = qEnvironmentVariable("TESSALOC_BENCH_PROGRAM");
    return other.isEmpty() ? QStringLiteral(TESSALOC_PROGRAM) : other;
}

// Tessaloc /integration as a user starts it; the user's folders in the benchmark's sandbox.
class CProgram
{
public:
    CProgram()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("GLIBC_TUNABLES"));
        environment.remove(QStringLiteral("MALLOC_ARENA_MAX"));
        m_process.setProcessEnvironment(environment);
        m_process.setProgram(program());
        m_process.setArguments({QStringLiteral("/integration")});
        m_process.start();
        m_started = m_process.waitForStarted(30000) && answer() == "thisIsNotLibraryAnswer;success";
    }
    ~CProgram()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.write("quitTessaloc\n");
            if (!m_process.waitForFinished(30000)) {
                m_process.kill();
                m_process.waitForFinished(30000);
            }
        }
    }
    bool started() const { return m_started; }

    // The whole answer to one request, once its last field is a whole result key.
    QByteArray ask(const QByteArray& request)
    {
        m_process.write(request + '\n');
        m_process.waitForBytesWritten(30000);
        return answer();
    }
    // A field of /proc/<pid>/stat, counted from 1 as proc(5) counts them.
    qint64 stat(int field) const
    {
        QFile file(QStringLiteral("/proc/%1/stat").arg(m_process.processId()));
        if (!file.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray line = file.readAll();
        // The fields after the name, which ends in the last ')'.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        return fields.value(field - 3).toLongLong();
    }
    qint64 minorFaults() const { return stat(10); }
    // The peak resident memory, in bytes.
    qint64 peak() const { return tessaloc_bench::statusBytes("VmHWM", m_process.processId()); }

private:
    QByteArray answer()
    {
        static const QSet<QByteArray> keys = [] {
            QSet<QByteArray> all;
            for (int code = 0; code <= 40; ++code)
                all.insert(Error(code).key().toLatin1());
            return all;
        }();
        QByteArray taken;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 600000) {
            const int end = m_buffer.indexOf("thisIsNotLibraryAnswer", 1);
            const QByteArray last = m_buffer.mid(m_buffer.lastIndexOf(';') + 1);
            if (end > 0 || (m_buffer.startsWith("thisIsNotLibraryAnswer") && keys.contains(last))) {
                taken = end > 0 ? m_buffer.left(end) : m_buffer;
                m_buffer.remove(0, taken.size());
                return taken;
            }
            if (m_process.state() == QProcess::NotRunning)
                break;
            m_process.waitForReadyRead(100);
            m_buffer += m_process.readAllStandardOutput();
        }
        return taken;
    }

    QProcess m_process;
    QByteArray m_buffer;
    bool m_started = false;
};

QFileInfoList flatFields(int device)
{
    const QDir folder(QStringLiteral(TESSALOC_TEST_DATA_DIR "/dresden/ff-jpg"));
    return folder.entryInfoList({QStringLiteral("Nikon_D70_%1_*.JPG").arg(device)}, QDir::Files, QDir::Name);
}

void BM_PageFaults(benchmark::State& state)
{
    const QFileInfoList device0 = flatFields(0);
    if (g_sharedFingerprint.isEmpty() || device0.size() < 10) {
        state.SkipWithError("the shared photos or their fingerprint are missing");
        return;
    }
    const bool otherSize = state.range(0) == 1;
    const bool png = state.range(0) == 2;
    QString photo = device0.at(9).absoluteFilePath();
    if (otherSize) {
        photo = g_sandbox->filePath(QStringLiteral("other_size.jpg"));
        if (!QFileInfo::exists(photo)
            && !QImage(device0.at(9).absoluteFilePath()).scaled(4000, 2664, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).save(photo, "JPEG", 92)) {
            state.SkipWithError("the photo of another size cannot be written");
            return;
        }
    } else if (png) {
        photo = g_sandbox->filePath(QStringLiteral("same_size.png"));
        if (!QFileInfo::exists(photo) && !QImage(device0.at(9).absoluteFilePath()).save(photo, "PNG")) {
            state.SkipWithError("the PNG cannot be written");
            return;
        }
    }
    CProgram p;
    if (!p.started()) {
        state.SkipWithError("the program did not start");
        return;
    }
    const QByteArray request = "match;" + g_sharedFingerprint.toUtf8() + ";" + photo.toUtf8();
    // The first match loads the fingerprint and lets the heap settle.
    const QByteArray first = p.ask(request);
    if (!first.endsWith(";success")) {
        state.SkipWithError("the photo was not answered with success");
        return;
    }
    const qint64 faults = p.minorFaults();
    const qint64 ticks = p.stat(14) + p.stat(15);
    int matches = 0;
    for (auto _ : state) {
        p.ask(request);
        ++matches;
    }
    const double faultsPerMatch = double(p.minorFaults() - faults) / std::max(matches, 1);
    const double cpuMsPerMatch = double(p.stat(14) + p.stat(15) - ticks) * 1000.0 / sysconf(_SC_CLK_TCK) / std::max(matches, 1);
    state.counters["faults/match"] = faultsPerMatch;
    state.counters["cpu ms/match"] = cpuMsPerMatch;
    std::printf("%s: %.0f minor page faults and %.0f ms of processor time per match (%s)\n",
                otherSize ? "a photo of another size (4000 x 2664)"
                    : png ? "a PNG of the fingerprint's size, decoded whole"
                          : "a photo of the fingerprint's size",
                faultsPerMatch, cpuMsPerMatch, qPrintable(program()));
}
BENCHMARK(BM_PageFaults)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

struct SCameraPhoto
{
    QString name;
    QSize size;
    QString path;
};

const std::vector<QSize> kSizes = {QSize(6000, 4000), QSize(9504, 6336), QSize(11648, 8736), QSize(14204, 10652)};

// The photos of these sizes, seven of each (JPEGs of six kinds, an 8-bit TIFF), written when
// missing; empty when one cannot be written.
std::vector<SCameraPhoto> cameraPhotos(const std::vector<QSize>& sizes = kSizes)
{
    const QDir folder(QDir::temp().filePath(QStringLiteral("tessaloc-camerasizes")));
    QDir().mkpath(folder.path());
    struct SKind
    {
        const char* name;
        bool progressive;
        int lumaH;
        int lumaV;
    };
    const SKind kinds[] = {{"baseline_420", false, 2, 2}, {"baseline_422", false, 2, 1}, {"baseline_444", false, 1, 1},
                           {"progressive_420", true, 2, 2}, {"progressive_422", true, 2, 1}, {"progressive_444", true, 1, 1}};
    std::vector<SCameraPhoto> photos;
    for (const QSize& size : sizes) {
        const QString megapixels = QStringLiteral("%1MP").arg(qRound(size.width() * double(size.height()) / 1e6));
        for (const SKind& kind : kinds)
            photos.push_back({megapixels + QLatin1Char('_') + QLatin1String(kind.name), size,
                              folder.filePath(megapixels + QLatin1Char('_') + QLatin1String(kind.name) + QStringLiteral(".jpg"))});
        photos.push_back({megapixels + QStringLiteral("_tiff_8_bit"), size, folder.filePath(megapixels + QStringLiteral("_rgb.tif"))});
        for (size_t i = photos.size() - 7; i < photos.size(); ++i) {
            SCameraPhoto& photo = photos[i];
            const QString done = photo.path + QStringLiteral(".complete");
            if (QFileInfo::exists(done))
                continue;
            bool written = false;
            if (photo.path.endsWith(QLatin1String(".tif"))) {
                written = tessaloc_bench::writeHugeTiff(photo.path, size.width(), size.height(), 1);
            } else {
                const SKind& kind = kinds[(i % 7)];
                written = tessaloc_bench::writeHugeJpeg(photo.path, size.width(), size.height(), kind.progressive,
                                                        kind.lumaH, kind.lumaV, 6);
            }
            QFile mark(done);
            if (!written || !mark.open(QIODevice::WriteOnly))
                return {};
        }
    }
    return photos;
}

void BM_CameraSizes(benchmark::State& state)
{
    if (g_sharedFingerprint.isEmpty()) {
        state.SkipWithError("the shared photos or their fingerprint are missing");
        return;
    }
    const std::vector<SCameraPhoto> photos = cameraPhotos();
    if (photos.empty()) {
        state.SkipWithError("the photos of camera sizes could not be written");
        return;
    }
    // A fingerprint of each size, learned from a photo of that size smooth enough to learn from
    // (the photos above are too noisy for the learner's quality check).
    std::map<int, QString> ownSize;
    for (const QSize& size : kSizes) {
        const QString reference = g_sandbox->filePath(QStringLiteral("reference_%1.jpg").arg(size.width()));
        const QString file = g_sandbox->filePath(QStringLiteral("reference_%1.fnp").arg(size.width()));
        if (tessaloc_bench::writeHugeJpeg(reference, size.width(), size.height())
            && CFingerprint::create({QFileInfo(reference)}, QFileInfo(file), nullptr) == Error::Success)
            ownSize[size.width()] = file;
        QFile::remove(reference);
    }
    qint64 highest = 0;
    int answered = 0;
    for (auto _ : state) {
        for (const SCameraPhoto& photo : photos) {
            CProgram p;
            if (!p.started()) {
                state.SkipWithError("the program did not start");
                return;
            }
            QElapsedTimer timer;
            timer.start();
            const QString own = ownSize.count(photo.size.width()) ? ownSize[photo.size.width()] : QString();
            const QByteArray mine = own.isEmpty() ? QByteArray("(no fingerprint)")
                                                  : p.ask("match;" + own.toUtf8() + ";" + photo.path.toUtf8());
            const QByteArray other = p.ask("match;" + g_sharedFingerprint.toUtf8() + ";" + photo.path.toUtf8());
            const qint64 peak = p.peak();
            highest = std::max(highest, peak);
            const bool ok = mine.endsWith(";success") && other.endsWith(";success");
            answered += ok ? 1 : 0;
            // What the program judged each match to take, for the larger of the two.
            const qint64 judged = std::max(CFingerprint::matchCost(photo.path, photo.size),
                                           CFingerprint::matchCost(photo.path, QSize(3008, 2000)));
            std::printf("%-22s %5.0f MB file: own size %-32s other size %-32s peak %4.0f MB (judged %4.0f MB), %5.1f s\n",
                        qPrintable(photo.name), QFileInfo(photo.path).size() / 1e6, mine.mid(23).constData(),
                        other.mid(23).constData(), peak / 1e6, judged / 1e6, timer.nsecsElapsed() / 1e9);
            std::fflush(stdout);
        }
    }
    state.counters["peak MB"] = highest / 1e6;
    state.counters["answered"] = answered;
    std::printf("%d of %d photos of camera sizes answered with success; highest peak %.0f MB (target below 1000)\n",
                answered, int(photos.size()), highest / 1e6);
}
BENCHMARK(BM_CameraSizes)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// What the resident memory is made of: anonymous memory and pages of files; of the heaps, what
// is in use, free within them and mapped on its own; the picture budget's share in use.
struct SMemory
{
    qint64 resident = 0, anonymous = 0, files = 0, heapsInUse = 0, heapsFree = 0, heapsMapped = 0, budget = 0;

    static SMemory now()
    {
        const struct mallinfo2 heaps = mallinfo2();
        return SMemory{tessaloc_bench::statusBytes("VmRSS"), tessaloc_bench::statusBytes("RssAnon"),
                       tessaloc_bench::statusBytes("RssFile"), qint64(heaps.uordblks), qint64(heaps.fordblks),
                       qint64(heaps.hblkhd), qutils::CMemoryBudget::pictureDecodes().inUse()};
    }
    void print(const char* when) const
    {
        std::printf("%s: resident %.0f MB (anonymous %.0f, files %.0f); heaps in use %.0f, free %.0f, mapped %.0f; "
                    "picture budget in use %.0f\n",
                    when, resident / 1e6, anonymous / 1e6, files / 1e6, heapsInUse / 1e6, heapsFree / 1e6,
                    heapsMapped / 1e6, budget / 1e6);
    }
};

bool resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

void BM_CameraSizesInTheWindow(benchmark::State& state)
{
    Error code;
    const std::shared_ptr<CFingerprint> fingerprint =
        g_sharedFingerprint.isEmpty() ? nullptr : CFingerprint::load(QFileInfo(g_sharedFingerprint), code);
    const std::vector<SCameraPhoto> camera = cameraPhotos();
    if (!fingerprint || camera.empty()) {
        state.SkipWithError("the fingerprint or the photos are missing");
        return;
    }
    QList<QFileInfo> photos;
    for (const SCameraPhoto& photo : camera)
        photos << QFileInfo(photo.path);
    photos += tessaloc_bench::sharedPhotos();
    qint64 peak = 0;
    QMap<QString, CMultipleThreadAnalyzer::SAnalysisResult> results;
    SMemory before;
    SMemory highest;
    for (auto _ : state) {
        if (!resetPeak()) {
            state.SkipWithError("the peak memory cannot be reset");
            return;
        }
        before = SMemory::now();
        std::atomic<bool> sampling{true};
        std::thread sampler([&sampling, &highest] {
            for (; sampling; std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
                const SMemory now = SMemory::now();
                if (now.resident > highest.resident)
                    highest = now;
            }
        });
        CMultipleThreadAnalyzer analyzer(photos, fingerprint, false);
        std::thread thumbnails([&photos] {
            const std::atomic<bool> never{false};
            for (const QFileInfo& photo : photos)
                CImageModel::readPicture(photo.absoluteFilePath(), QSize(175, 195), never);
        });
        QEventLoop loop;
        QObject::connect(&analyzer, &CMultipleThreadAnalyzer::finished, &loop, &QEventLoop::quit);
        analyzer.start();
        loop.exec();
        thumbnails.join();
        sampling = false;
        sampler.join();
        results = analyzer.results();
        peak = std::max(peak, tessaloc_bench::statusBytes("VmHWM"));
    }
    int answered = 0;
    for (const SCameraPhoto& photo : camera) {
        const Error result = results.value(QFileInfo(photo.path).absoluteFilePath()).code;
        answered += result == Error::Success ? 1 : 0;
        std::printf("  %-22s %s\n", qPrintable(photo.name), qPrintable(result.key()));
    }
    state.counters["peak MB"] = peak / 1e6;
    before.print("before the analysis");
    highest.print("at the highest sampled");
    std::printf("window analysis of %d photos of camera sizes (%d answered with success) and %d shared photos on %d "
                "threads beside their thumbnails: process peak %.0f MB (target below 1000)\n",
                int(camera.size()), answered, int(photos.size() - camera.size()), qutils::CMemoryBudget::decodingThreads(),
                peak / 1e6);
}
BENCHMARK(BM_CameraSizesInTheWindow)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// The pictures of a folder the window analyses: links in a folder of their own, named so that the
// photos come first in the gallery and the huge pictures last.
struct SWindowFolder
{
    QString description;
    QStringList pictures;   // the files linked in
};

// Ten pictures of 102 and 151 MP beside the photos of the shared cameras: seven JPEGs (baseline
// and progressive, three chroma samplings), an uncompressed TIFF in strips, one in LZW strips and
// one in tiles; written when missing.
QStringList tenHugePictures()
{
    const std::vector<SCameraPhoto> camera = cameraPhotos({QSize(11648, 8736), QSize(14204, 10652)});
    if (camera.empty())
        return {};
    QStringList pictures;
    for (const char* name : {"102MP_baseline_420", "102MP_progressive_420", "102MP_progressive_444", "102MP_tiff_8_bit",
                             "151MP_baseline_444", "151MP_baseline_420", "151MP_progressive_422", "151MP_progressive_444"})
        for (const SCameraPhoto& photo : camera)
            if (photo.name == QLatin1String(name))
                pictures << photo.path;
    const QDir folder(QDir::temp().filePath(QStringLiteral("tessaloc-camerasizes")));
    const struct
    {
        const char* name;
        QSize size;
        bool tiled;
    } libtiff[] = {{"102MP_lzw.tif", QSize(11648, 8736), false}, {"151MP_tiled.tif", QSize(14204, 10652), true}};
    for (const auto& picture : libtiff) {
        const QString path = folder.filePath(QLatin1String(picture.name));
        const QString done = path + QStringLiteral(".complete");
        if (!QFileInfo::exists(done)) {
            QFile mark(done);
            if (!tessaloc_bench::writeHugeTiffWithLibtiff(path, picture.size.width(), picture.size.height(), picture.tiled,
                                                          picture.tiled ? COMPRESSION_NONE : COMPRESSION_LZW)
                || !mark.open(QIODevice::WriteOnly))
                return {};
        }
        pictures << path;
    }
    return pictures.size() == 10 ? pictures : QStringList();
}

SWindowFolder windowFolder(int which)
{
    SWindowFolder folder;
    if (which == 0) {
        const QFileInfoList shared = tessaloc_bench::sharedPhotos();
        const QStringList huge = tenHugePictures();
        if (shared.isEmpty() || huge.isEmpty())
            return {};
        for (int i = 0; i < 60; ++i)
            folder.pictures << shared.at(i % shared.size()).absoluteFilePath();
        folder.pictures += huge;
        folder.description = QStringLiteral("60 photos and 10 pictures of 102 and 151 MP");
        return folder;
    }
    if (which == 2) {
        // The shared photos as PNGs, decoded whole by the engine, and the ten huge pictures.
        const QFileInfoList shared = tessaloc_bench::sharedPhotos();
        const QStringList huge = tenHugePictures();
        const QDir pngs(QDir::temp().filePath(QStringLiteral("tessaloc-camerasizes/png")));
        QDir().mkpath(pngs.path());
        if (shared.isEmpty() || huge.isEmpty())
            return {};
        for (const QFileInfo& photo : shared) {
            const QString png = pngs.filePath(photo.completeBaseName() + QStringLiteral(".png"));
            if (!QFileInfo::exists(png) && !QImage(photo.absoluteFilePath()).save(png, "PNG"))
                return {};
            folder.pictures << png;
        }
        folder.pictures += huge;
        folder.description = QStringLiteral("26 PNGs of the shared photos and 10 pictures of 102 and 151 MP");
        return folder;
    }
    if (which == 3) {
        // Photos beside PNGs whose decoder warns without end: 2 million ancillary chunks with a
        // wrong checksum in each, which libpng names one by one while the thumbnail is read.
        const QFileInfoList shared = tessaloc_bench::sharedPhotos();
        const QDir padded(QDir::temp().filePath(QStringLiteral("tessaloc-camerasizes/padded")));
        QDir().mkpath(padded.path());
        if (shared.size() < 12)
            return {};
        for (int i = 0; i < 12; ++i)
            folder.pictures << shared.at(i).absoluteFilePath();
        QByteArray bytes;
        for (int i = 0; i < 8; ++i) {
            // Files of their own, so that no thumbnail stands for another.
            const QString png = padded.filePath(QStringLiteral("padded_%1.png").arg(i));
            if (!QFileInfo::exists(png)) {
                if (bytes.isEmpty())
                    bytes = testsupport::pngWithBadChunks(2000000);
                QFile file(png + QStringLiteral(".part"));
                if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush()
                    || !file.rename(png))
                    return {};
            }
            folder.pictures << png;
        }
        folder.description = QStringLiteral("12 photos and 8 PNGs of 24 MB whose decoder warns 2 million times each");
        return folder;
    }
    // Six camera sizes: 24, 45, 60, 102, 151 and 200 MP.
    std::vector<QSize> sizes = kSizes;
    sizes.insert(sizes.begin() + 1, QSize(8256, 5504));
    sizes.push_back(QSize(17320, 11560));
    for (const SCameraPhoto& photo : cameraPhotos(sizes))
        folder.pictures << photo.path;
    folder.description = QStringLiteral("42 photos of camera sizes from 24 to 200 MP");
    return folder.pictures.size() == 42 ? folder : SWindowFolder();
}

// The program's resident memory at a moment, as top counts it, and what it is made of: its own
// (anonymous) pages and pages of files, of which those of pictures (JPEG, TIFF, PNG, BMP) apart.
struct SResident
{
    qint64 resident = 0, anonymous = 0, files = 0, pictureFiles = 0;
    QMap<QString, qint64> pictures;   // resident bytes by file name

    static SResident of(qint64 pid)
    {
        SResident now{tessaloc_bench::statusBytes("VmRSS", pid), tessaloc_bench::statusBytes("RssAnon", pid),
                      tessaloc_bench::statusBytes("RssFile", pid), 0};
        return now;
    }
    // Reads the pages of picture files from the process's map of its memory.
    void countPictureFiles(qint64 pid)
    {
        QFile smaps(QStringLiteral("/proc/%1/smaps").arg(pid));
        if (!smaps.open(QIODevice::ReadOnly))
            return;
        static const QRegularExpression picture(QStringLiteral("\\.(jpe?g|tiff?|png|bmp)$"),
                                                QRegularExpression::CaseInsensitiveOption);
        QString mapped;   // the picture file of the mapping being read, if it is one
        for (const QByteArray& line : smaps.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.first().endsWith(':')) {
                const qint64 bytes = fields.value(1).toLongLong() * 1024;
                if (!mapped.isEmpty() && fields.first() == "Rss:" && bytes > 0) {
                    pictureFiles += bytes;
                    pictures[mapped] += bytes;
                }
                continue;
            }
            // A mapping's first line: range, permissions, offset, device, inode, path.
            const QString path = QString::fromLocal8Bit(fields.mid(5).join(' '));
            // Shared ("s") is how Qt maps a file, private ("p") how the engine does.
            mapped = fields.size() >= 6 && picture.match(path).hasMatch()
                ? QStringLiteral("%1 (%2)").arg(QFileInfo(path).fileName(), QString::fromLatin1(fields.value(1)))
                : QString();
        }
    }
    void print(const char* when) const
    {
        std::printf("%s: resident %.0f MB: own %.0f, pages of files %.0f (of pictures %.0f)\n", when, resident / 1e6,
                    anonymous / 1e6, files / 1e6, pictureFiles / 1e6);
        for (auto picture = pictures.constBegin(); picture != pictures.constEnd(); ++picture)
            std::printf("  %-28s %4.0f MB resident\n", qPrintable(picture.key()), picture.value() / 1e6);
    }
};

// BM_HugePicturesInTheWindow/N: the program's window, started as a user starts it, on a virtual
// display of its own, and driven as a user drives it: Analyze, the fingerprint, the automatic PDF
// report ticked and its destination typed, Next; the gallery is scrolled to its end at once, so
// that the huge pictures' thumbnails are read while the photos are matched. The program's peak
// resident memory (VmHWM, as top counts it: pages of mapped files included) is read once the
// report is written. /0: 60 photos and 10 pictures of 102 and 151 MP (JPEGs, an uncompressed, an
// LZW and a tiled TIFF); /1: 42 photos of camera sizes from 24 to 200 MP; /2: the shared photos as
// PNGs, which the engine decodes whole, and the same 10 pictures; /3: 12 photos and 8 PNGs whose
// decoder warns 2 million times each while their thumbnails are read. Target: below 1000 MB.
void BM_HugePicturesInTheWindow(benchmark::State& state)
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
        state.SkipWithError("Xvfb and xdotool (packages xvfb, xdotool) are needed to drive the window");
        return;
    }
    if (g_sharedFingerprint.isEmpty()) {
        state.SkipWithError("the shared photos or their fingerprint are missing");
        return;
    }
    const SWindowFolder folder = windowFolder(int(state.range(0)));
    if (folder.pictures.isEmpty()) {
        state.SkipWithError("the pictures could not be written");
        return;
    }
    for (auto _ : state) {
        QTemporaryDir home;
        const QDir photos(home.filePath(QStringLiteral("photos")));
        QDir().mkpath(photos.path());
        for (int i = 0; i < folder.pictures.size(); ++i) {
            const QFileInfo picture(folder.pictures.at(i));
            QFile::link(picture.absoluteFilePath(), photos.filePath(QStringLiteral("%1_%2").arg(i, 2, 10, QLatin1Char('0')).arg(picture.fileName())));
        }
        const QString report = home.filePath(QStringLiteral("report.pdf"));
        QDir().mkpath(home.filePath(QStringLiteral("config/Tessaloc")));
        QDir().mkpath(home.filePath(QStringLiteral("tmp")));
        QFile settings(home.filePath(QStringLiteral("config/Tessaloc/settings.ini")));
        if (!settings.open(QIODevice::WriteOnly)
            || settings.write(QStringLiteral("[General]\nlastAnalyzePath=%1\nlastRecognizer=%2\nlastReport=%3\n\n"
                                             "[Options]\nScaleFixed=1\n\n[Logging]\nMainAppLogLevel=5\n")
                                  .arg(photos.path(), g_sharedFingerprint, report)
                                  .toUtf8())
                   < 0) {
            state.SkipWithError("the settings cannot be written");
            return;
        }
        settings.close();

        drivenwindow::CVirtualDisplay display;
        if (!display.start(QSize(1920, 1080))) {
            state.SkipWithError("the virtual display did not start");
            return;
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"GLIBC_TUNABLES", "MALLOC_ARENA_MAX", "XDG_RUNTIME_DIR", "QT_QPA_PLATFORM"})
            environment.remove(QLatin1String(name));
        environment.insert(QStringLiteral("DISPLAY"), display.display());
        environment.insert(QStringLiteral("TMPDIR"), home.filePath(QStringLiteral("tmp")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        QProcess window;
        window.setProcessEnvironment(environment);
        // As from a desktop, where nothing waits on what it prints: unread, a pipe would fill
        // and stop it (libpng warns of every bad chunk while the engine decodes such a PNG).
        window.setStandardOutputFile(QProcess::nullDevice());
        window.setStandardErrorFile(QProcess::nullDevice());
        window.start(program(), QStringList());
        const drivenwindow::CWindowDriver driver(window, environment, home.filePath(QStringLiteral("data/Tessaloc/Logs/main.log")));
        if (!window.waitForStarted(30000) || !driver.waitWhileRunning([&] { return driver.windows(QStringLiteral("Tessaloc")) > 0; }, 60000)) {
            state.SkipWithError("the window did not show");
            return;
        }
        QThread::msleep(1500); // the intro page paints
        const qint64 pid = window.processId();
        std::atomic<bool> sampling{true};
        SResident highest;
        std::thread sampler([&] {
            for (; sampling; std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
                SResident now = SResident::of(pid);
                if (now.resident > highest.resident) {
                    now.countPictureFiles(pid);
                    highest = now;
                }
            }
        });
        QElapsedTimer elapsed;
        elapsed.start();
        const QString failure = driver.startAnalysis(report);
        // To the gallery's end, as the analysis begins, and again while it relays the cells.
        for (int i = 0; failure.isEmpty() && i < 4; ++i)
            driver.scrollDown(drivenwindow::CWindowDriver::Gallery, 30);
        const bool written = failure.isEmpty()
            && driver.waitWhileRunning([&] { return QFileInfo::exists(report) && driver.windows() >= 2; }, 40 * 60 * 1000);
        const double seconds = elapsed.nsecsElapsed() / 1e9;
        const qint64 peak = tessaloc_bench::statusBytes("VmHWM", pid);
        sampling = false;
        sampler.join();
        const QString log = driver.log();
        ::kill(pid_t(pid), SIGTERM);
        if (!window.waitForFinished(60000)) {
            window.kill();
            window.waitForFinished(10000);
        }
        if (!failure.isEmpty()) {
            std::printf("%s\n", qPrintable(failure));
            state.SkipWithError("the analysis could not be started");
            return;
        }
        state.counters["peak MB"] = peak / 1e6;
        highest.print("at the highest sample");
        std::printf("window, %s, automatic report%s, gallery scrolled to its end: peak %lld kB (%.0f MB; target below "
                    "1000 MB), %.0f s; %d photos refused as too large to analyse, %d pictures too large for a "
                    "thumbnail or the report (%s)\n",
                    qPrintable(folder.description), written ? " written" : " NOT written", peak / 1024, peak / 1e6,
                    seconds, int(log.count(QStringLiteral("Not analysed"))), int(log.count(QStringLiteral("Not decoded"))),
                    qPrintable(program()));
        std::fflush(stdout);
    }
}
BENCHMARK(BM_HugePicturesInTheWindow)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    const auto prepare = [](QTemporaryDir& sandbox) {
        g_sandbox = &sandbox;
        const QFileInfoList device0 = flatFields(0);
        if (device0.size() != 10)
            return;
        const QString file = sandbox.filePath(QStringLiteral("device0.fnp"));
        if (CFingerprint::create(device0.mid(0, 5), QFileInfo(file), nullptr) == Error::Success)
            g_sharedFingerprint = file;
    };
    return tessaloc_bench::runCoreBenchmarks(argc, argv, prepare, nullptr);
}
