// Photo-metadata reading and content detection: time per call, and the memory that detecting a
// huge JSON-like file costs.
#include <qutils/exifinfo.h>
#include <qutils/fileutils.h>

#include <basic/data_buffer.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Sorting by name makes every run pick the same photo; the result is empty when the folder is
// missing or holds no match.
QString firstPhoto()
{
    const QFileInfoList l = QDir(QStringLiteral(TESSALOC_TEST_DATA_DIR "/dresden/nat-jpg"))
                                .entryInfoList(QStringList{"*.JPG"}, QDir::Files, QDir::Name);
    return l.isEmpty() ? QString() : l.first().absoluteFilePath();
}

// This is a high-water mark that never falls, so a difference of two readings shows only growth
// beyond the earlier peak. Linux gives it in KiB.
long peakRssKiB()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

void BM_ExifSegmentParse(benchmark::State& state)
{
    // An empty path fails to open as well, so a missing photo also ends in the skip below.
    QFile f(firstPhoto());
    if (!f.open(QIODevice::ReadOnly)) {
        state.SkipWithError("no photo");
        return;
    }
    // Read before the loop, so only the parsing is timed.
    const QByteArray all = f.readAll();
    for (auto _ : state) {
        EXIFInfo x;
        benchmark::DoNotOptimize(x.readJpeg(reinterpret_cast<const unsigned char*>(all.constData()), unsigned(all.size())));
    }
}
BENCHMARK(BM_ExifSegmentParse);

void BM_ReadExifMetadata(benchmark::State& state)
{
    const QString path = firstPhoto();
    if (path.isEmpty()) {
        state.SkipWithError("no photo");
        return;
    }
    // Only the path is handed over here, so file access made by the call counts in the time,
    // unlike in BM_ExifSegmentParse.
    for (auto _ : state) {
        EXIFMetadataMap m;
        benchmark::DoNotOptimize(qutils::CFileUtils::instance()->readExifMetadata(QFileInfo(path), m));
    }
}
BENCHMARK(BM_ReadExifMetadata);

// A 4 GiB sparse file that starts with "{": detection reads its header and its last two bytes.
void BM_DetectHugeSparseJson(benchmark::State& state)
{
    QTemporaryDir dir;
    const QByteArray path = dir.filePath("huge.json").toLocal8Bit();
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Widened before the shift, because 4 << 30 does not fit an int.
    const off_t size = off_t(4) << 30;
    // The closing brace at offset size - 1 sets the length to exactly 4 GiB and leaves a hole
    // between the two writes. Comparing byte counts catches short writes too.
    if (fd < 0 || ::pwrite(fd, "{\"a\":", 5, 0) != 5 || ::pwrite(fd, "}", 1, size - 1) != 1) {
        state.SkipWithError("cannot create the sparse file");
        return;
    }
    ::close(fd);
    const auto buffer = CDataBuffer::fromFile(QString::fromLocal8Bit(path).toStdWString());
    // Taken once the buffer exists, so that opening it is not counted as growth from detection.
    const long before = peakRssKiB();
    for (auto _ : state)
        benchmark::DoNotOptimize(qutils::CFileUtils::instance()->detectFileExtension(buffer));
    state.counters["peak_rss_growth_KiB"] = double(peakRssKiB() - before);
    state.counters["file_GiB"] = 4;
}
BENCHMARK(BM_DetectHugeSparseJson);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
