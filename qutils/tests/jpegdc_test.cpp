// A progressive JPEG wanted at an eighth of its size or less is read from its first scans in a
// small share of the picture budget, so that a thumbnail of a large photo waits neither for the
// hundreds of megabytes libjpeg would hold nor behind the picture work of others; what libjpeg
// says about a file is written naming it, and nothing when the read was given up.
#include "sandbox.h"
#include "testpictures.h"

#include <qutils/debuglog.h>
#include <qutils/picturedecode.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#ifdef QUTILS_TESTS_WITH_JPEG_ENCODER
#include "jpeg_encoder.h"
#endif

using namespace qutils;

namespace {

constexpr qint64 MB = 1 << 20;

// Structure everywhere: colour ramps across the picture and a checkerboard of 160-pixel squares,
// so that a block read into the wrong place, component or colour shows.
QImage structured(const QSize& size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const bool light = ((x / 160) + (y / 160)) % 2 == 0;
            row[x] = qRgb(x * 255 / size.width(), y * 255 / size.height(), light ? 220 : 30);
        }
    }
    return image;
}

QByteArray qtJpeg(const QImage& image, bool progressive)
{
    return testsupport::encodedPicture(image, "jpeg", progressive);
}

#ifdef QUTILS_TESTS_WITH_JPEG_ENCODER
QByteArray encoded(const QImage& image, const jpeg_encoder::options& options)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888).rgbSwapped();
    const cv::Mat bgr(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar*>(rgb.constBits()), size_t(rgb.bytesPerLine()));
    const std::vector<uint8_t> bytes = jpeg_encoder::encode(bgr, options);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
}

jpeg_encoder::options progressive(int lumaH, int lumaV, int restartInterval = 0)
{
    jpeg_encoder::options options;
    options.progressive = true;
    options.luma_h = lumaH;
    options.luma_v = lumaV;
    options.restart_interval = restartInterval;
    return options;
}

jpeg_scan_info scan(int components, int first, int ss, int se, int ah, int al)
{
    jpeg_scan_info info{};
    info.comps_in_scan = components;
    for (int i = 0; i < components; ++i)
        info.component_index[i] = first + i;
    info.Ss = ss;
    info.Se = se;
    info.Ah = ah;
    info.Al = al;
    return info;
}

// The DC of each component in a scan of its own, after the first AC scan of the luma.
jpeg_encoder::options separateDcScans(int restartInterval)
{
    jpeg_encoder::options options = progressive(2, 2, restartInterval);
    options.scans = {scan(1, 0, 0, 0, 0, 2), scan(1, 0, 1, 63, 0, 0), scan(1, 1, 0, 0, 0, 1), scan(1, 2, 0, 0, 0, 0),
                     scan(1, 0, 0, 0, 2, 1), scan(1, 0, 0, 0, 1, 0), scan(1, 1, 0, 0, 1, 0), scan(1, 1, 1, 63, 0, 0),
                     scan(1, 2, 1, 63, 0, 0)};
    return options;
}
#endif

// Per channel, the mean of the absolute differences.
double meanDifference(const QImage& a, const QImage& b)
{
    const QImage left = a.convertToFormat(QImage::Format_RGB32);
    const QImage right = b.convertToFormat(QImage::Format_RGB32);
    if (left.size() != right.size())
        return 255;
    double sum = 0;
    for (int y = 0; y < left.height(); ++y) {
        const auto* l = reinterpret_cast<const QRgb*>(left.constScanLine(y));
        const auto* r = reinterpret_cast<const QRgb*>(right.constScanLine(y));
        for (int x = 0; x < left.width(); ++x)
            sum += std::abs(qRed(l[x]) - qRed(r[x])) + std::abs(qGreen(l[x]) - qGreen(r[x])) + std::abs(qBlue(l[x]) - qBlue(r[x]));
    }
    return sum / (3.0 * left.width() * left.height());
}

struct SJpegDc
{
    const char* name;
    std::function<QByteArray()> bytes;
    QSize size;
    bool reduced;    // read from the first scans; else only the ordinary way
};

void PrintTo(const SJpegDc& c, std::ostream* out)
{
    *out << c.name;
}

class JpegDc : public ::testing::TestWithParam<SJpegDc>
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString write(const QByteArray& bytes)
    {
        const QString path = m_dir.filePath(QStringLiteral("photo.jpg"));
        EXPECT_TRUE(testsupport::writeFile(path, bytes));
        return path;
    }

    QTemporaryDir m_dir;
};

// Where it is read from its first scans, a thumbnail takes a few megabytes, far below what
// libjpeg would hold, and shows what libjpeg shows at that size.
TEST_P(JpegDc, ThumbnailTakesLittleAndShowsThePicture)
{
    const SJpegDc& c = GetParam();
    const QByteArray bytes = c.bytes();
    ASSERT_FALSE(bytes.isEmpty());
    const QString path = write(bytes);
    const QSize eighth((c.size.width() + 7) / 8, (c.size.height() + 7) / 8);
    const QSize thumbnail = c.size.scaled(QSize(175, 195), Qt::KeepAspectRatio);
    for (const QSize& box : {eighth, thumbnail}) {
        SCOPED_TRACE(testing::PrintToString(box.width()) + " x " + testing::PrintToString(box.height()));
        QImage whole;
        {
            QImageReader reader(path);
            ASSERT_GT(pictureDecodeCost(reader, box), 8 * MB) << "libjpeg would take little itself";
            reader.setScaledSize(box);
            ASSERT_TRUE(reader.read(&whole));
        }
        testsupport::LogCapture log;
        QImageReader reader(path);
        bool tooLarge = false;
        const QImage small = readPictureWithinBudget(reader, box, 4 * MB, nullptr, &tooLarge);
        EXPECT_EQ(small.isNull(), !c.reduced);
        EXPECT_EQ(tooLarge, !c.reduced);
        if (c.reduced) {
            EXPECT_EQ(small.size(), box);
            EXPECT_LT(meanDifference(small, whole), 4.0);
            EXPECT_FALSE(log.text().contains(QLatin1String("Not decoded"))) << log.text().toStdString();
        }
        // With room for libjpeg's way every file is read.
        QImageReader again(path);
        const QImage ordinary = readPictureWithinBudget(again, box, 512 * MB, nullptr, &tooLarge);
        EXPECT_EQ(ordinary.size(), box);
        EXPECT_LT(meanDifference(ordinary, whole), 4.0);
        EXPECT_EQ(CMemoryBudget::pictureDecodes().inUse(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, JpegDc,
    ::testing::Values(
        SJpegDc{"ProgressiveColour", [] { return qtJpeg(structured(QSize(2400, 1800)), true); }, QSize(2400, 1800), true},
        SJpegDc{"ProgressiveGrey",
                 [] { return qtJpeg(structured(QSize(2400, 1800)).convertToFormat(QImage::Format_Grayscale8), true); },
                 QSize(2400, 1800), true},
        // Partial MCUs at the right and bottom edges.
        SJpegDc{"ProgressiveOddSize", [] { return qtJpeg(structured(QSize(2405, 1797)), true); }, QSize(2405, 1797), true}
#ifdef QUTILS_TESTS_WITH_JPEG_ENCODER
        ,
        SJpegDc{"Sampling444", [] { return encoded(structured(QSize(2003, 1501)), progressive(1, 1)); }, QSize(2003, 1501),
                 true},
        SJpegDc{"Sampling422", [] { return encoded(structured(QSize(2003, 1501)), progressive(2, 1)); }, QSize(2003, 1501),
                 true},
        SJpegDc{"Sampling440", [] { return encoded(structured(QSize(2003, 1501)), progressive(1, 2)); }, QSize(2003, 1501),
                 true},
        SJpegDc{"Sampling411", [] { return encoded(structured(QSize(2003, 1501)), progressive(4, 1)); }, QSize(2003, 1501),
                 true},
        SJpegDc{"RestartMarkers", [] { return encoded(structured(QSize(2003, 1501)), progressive(2, 2, 7)); },
                 QSize(2003, 1501), true},
        SJpegDc{"SeparateDcScans", [] { return encoded(structured(QSize(2003, 1501)), separateDcScans(0)); },
                 QSize(2003, 1501), true},
        SJpegDc{"SeparateDcScansWithRestartMarkers",
                 [] { return encoded(structured(QSize(2003, 1501)), separateDcScans(5)); }, QSize(2003, 1501), true},
        // Arithmetic coding is left to libjpeg.
        SJpegDc{"ArithmeticCoded",
                 [] {
                     jpeg_encoder::options options = progressive(2, 2);
                     options.arithmetic = true;
                     return encoded(structured(QSize(2003, 1501)), options);
                 },
                 QSize(2003, 1501), false}
#endif
        ),
    [](const ::testing::TestParamInfo<SJpegDc>& info) { return std::string(info.param.name); });

// libjpeg refuses a file with a marker it does not know (a reserved one, or one an extension
// defines) and finds no picture where its header ends before a scan; it takes a stuffed
// 0xFF 0x00 between segments for no marker. The decode from the first scans skipped such a
// segment by its length, or read the pair as one, and made a thumbnail of a file that libjpeg
// and the engine see no picture in: between the scans, where the window's thumbnail reaches it
// (libjpeg reads the size from the header before the first scan), and in the header, where the
// picture's claim disagreed with it. Now neither way makes a picture. What libjpeg passes over
// (comments, application segments, stray and fill bytes) still leaves the thumbnail from the
// first scans as the intact file gives it.
TEST(JpegDcMarkers, NoPictureWhereLibjpegSeesNone)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto read = [&](const QByteArray& bytes, const QSize& box, qint64 maximum) {
        const QString path = dir.filePath(QStringLiteral("photo.jpg"));
        EXPECT_TRUE(testsupport::writeFile(path, bytes));
        QImageReader reader(path);
        return readPictureWithinBudget(reader, box, maximum);
    };
    struct SPlace
    {
        const char* name;
        QByteArray bytes;
        int at;   // where the bytes are inserted
    };
    std::vector<SPlace> places;
    const QByteArray interleaved = qtJpeg(structured(QSize(2400, 1800)), true);
    places.push_back({"after the start of the image", interleaved, 2});
#ifdef QUTILS_TESTS_WITH_JPEG_ENCODER
    // The DC of each component in a scan of its own: the decode reads on after the first scan.
    const QByteArray separate = encoded(structured(QSize(2400, 1800)), separateDcScans(0));
    const QByteArray scanHeader("\xFF\xDA", 2);
    places.push_back({"before the second scan", separate, int(separate.indexOf(scanHeader, separate.indexOf(scanHeader) + 2))});
#endif
    const struct {
        const char* name;
        QByteArray inserted;
        bool picture;
        bool inHeaderOnly;   // between scans it is coded data
    } cases[] = {
        {"reserved marker 0x1E", QByteArray("\xFF\x1E\x00\x04\x00\x00", 6), false, false},
        {"reserved marker 0x27", QByteArray("\xFF\x27\x00\x02", 4), false, false},
        {"extension marker 0xF0", QByteArray("\xFF\xF0\x00\x04\x12\x34", 6), false, false},
        {"extension marker JPG", QByteArray("\xFF\xC8\x00\x02", 4), false, false},
        {"stuffed zero, then an end marker", QByteArray("\xFF\x00\x00\x06\xFF\xD9\x00\x00", 8), false, true},
        {"comment", QByteArray("\xFF\xFE\x00\x06note", 8), true, false},
        {"application segment 5", QByteArray("\xFF\xE5\x00\x04\x01\x02", 6), true, false},
        {"stray bytes", QByteArray("\x00\x12\x34", 3), true, false},
        {"fill bytes", QByteArray("\xFF\xFF\xFF", 3), true, false},
    };
    const QSize eighth(300, 225);
    for (const SPlace& place : places) {
        SCOPED_TRACE(place.name);
        ASSERT_GT(place.at, 0);
        // Within 4 MB only the decode from the first scans makes a picture.
        const QImage expected = read(place.bytes, eighth, 4 * MB);
        ASSERT_EQ(expected.size(), eighth);
        for (const auto& c : cases) {
            if (c.inHeaderOnly && place.at != 2)
                continue;
            SCOPED_TRACE(c.name);
            const QByteArray bytes = place.bytes.left(place.at) + c.inserted + place.bytes.mid(place.at);
            const QImage firstScans = read(bytes, eighth, 4 * MB);
            EXPECT_EQ(firstScans.isNull(), !c.picture);
            if (c.picture) {
                EXPECT_TRUE(firstScans == expected);
            }
            EXPECT_EQ(read(bytes, eighth, 512 * MB).isNull(), !c.picture) << "libjpeg agrees";
        }
    }
    EXPECT_EQ(CMemoryBudget::pictureDecodes().inUse(), 0);
}

// A file that fails to read once `limit` bytes have been read, as a read given up on a page change
// does (then `abort` is set first) or a disk that fails under it (`abort` null).
class CFailingFile : public QFile
{
public:
    CFailingFile(const QString& path, qint64 limit, std::atomic<bool>* abort) : QFile(path), m_limit(limit), m_abort(abort) {}

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        if (pos() >= m_limit) {
            if (m_abort)
                m_abort->store(true);
            return -1;
        }
        return QFile::readData(data, std::min(maxSize, m_limit - pos()));
    }

private:
    const qint64 m_limit;
    std::atomic<bool>* m_abort;
};

// libjpeg's warnings about data that ends early name the file when the file is damaged or cannot
// be read to its end, and are not written when the read was given up; no read leaves its share
// of the budget behind.
TEST(JpegDcMessages, DamageIsToldWithItsFileAndAGivenUpReadIsNot)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray baseline = qtJpeg(structured(QSize(1600, 1200)), false);
    const QByteArray progressiveBytes = qtJpeg(structured(QSize(1600, 1200)), true);
    const QString intact = dir.filePath(QStringLiteral("intact.jpg"));
    const QString cutBaseline = dir.filePath(QStringLiteral("cut baseline.jpg"));
    const QString cutProgressive = dir.filePath(QStringLiteral("cut progressive.jpg"));
    ASSERT_TRUE(testsupport::writeFile(intact, baseline));
    ASSERT_TRUE(testsupport::writeFile(cutBaseline, baseline.left(baseline.size() / 2)));
    // Cut inside its first scan: its first scans give no picture, libjpeg fills what is missing.
    const int firstScan = progressiveBytes.indexOf(QByteArray("\xFF\xDA", 2));
    ASSERT_GT(firstScan, 0);
    ASSERT_TRUE(testsupport::writeFile(cutProgressive, progressiveBytes.left(firstScan + 300)));
    const QSize box(200, 150);

    const auto jpegLines = [](const testsupport::LogCapture& log) {
        QStringList lines;
        for (const QString& line : log.lines())
            if (line.contains(QLatin1String("JPEG")))
                lines << line;
        return lines;
    };
    for (const QString& damaged : {cutBaseline, cutProgressive}) {
        SCOPED_TRACE(damaged.toStdString());
        testsupport::LogCapture log;
        QImageReader reader(damaged);
        EXPECT_FALSE(readPictureWithinBudget(reader, box, 512 * MB).isNull()) << "what there is shows";
        const QStringList lines = jpegLines(log);
        ASSERT_FALSE(lines.isEmpty()) << log.text().toStdString();
        for (const QString& line : lines)
            EXPECT_TRUE(line.endsWith(QStringLiteral(": ") + damaged)) << line.toStdString();
    }
    {
        testsupport::LogCapture log;
        std::atomic<bool> abort{false};
        CFailingFile file(intact, baseline.size() / 2, &abort);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QImageReader reader(&file);
        readPictureWithinBudget(reader, box, 512 * MB, &abort);
        EXPECT_TRUE(abort.load());
        EXPECT_TRUE(jpegLines(log).isEmpty()) << log.text().toStdString();
    }
    {
        testsupport::LogCapture log;
        CFailingFile file(intact, baseline.size() / 2, nullptr);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QImageReader reader(&file);
        readPictureWithinBudget(reader, box, 512 * MB);
        const QStringList lines = jpegLines(log);
        ASSERT_FALSE(lines.isEmpty()) << log.text().toStdString();
        for (const QString& line : lines)
            EXPECT_TRUE(line.endsWith(QStringLiteral(": ") + intact)) << line.toStdString();
    }
    EXPECT_EQ(CMemoryBudget::pictureDecodes().inUse(), 0);
}

// While other picture work holds all but a few megabytes of the budget, a thumbnail read from the
// first scans comes at once; the ordinary way would wait until the others are done.
TEST(JpegDcBudget, ThumbnailDoesNotWaitBehindOthers)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("large.jpg"));
    ASSERT_TRUE(testsupport::writeFile(path, qtJpeg(structured(QSize(2400, 1800)), true)));
    CMemoryBudget& budget = CMemoryBudget::pictureDecodes();
    const qint64 held = budget.capacity() - 4 * MB;
    ASSERT_TRUE(budget.acquire(held));
    std::atomic<bool> giveUp{false};
    std::thread reading;
    QImage image;
    std::atomic<bool> done{false};
    reading = std::thread([&] {
        QImageReader reader(path);
        image = readPictureWithinBudget(reader, QSize(175, 131), 512 * MB, &giveUp);
        done.store(true);
    });
    // Long enough for the read, which takes a fraction of a second; the ordinary way would wait
    // for the whole of this.
    for (int i = 0; i < 200 && !done.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const bool came = done.load();
    giveUp.store(true);
    reading.join();
    budget.release(held);
    EXPECT_TRUE(came);
    EXPECT_EQ(image.size(), QSize(175, 131));
    EXPECT_EQ(budget.inUse(), 0);
}

} // namespace
