// What the engine judges a match of a photo to hold (CFingerprint::matchCost), and how the match
// takes that share of the process's picture budget: a match waits for room and may give up, one beyond the budget waits
// until it can run alone, and a photo beyond what may run alone, or whose header no decoder can
// read, is refused unread rather than waited for; learning refuses such a photo alike.
#include "testpictures.h"
#include "testsupport.h"

#include <tessaloc/fingerprint.h>

#include <qutils/picturedecode.h>
#include <qutils/resultcodes.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace {

constexpr qint64 MB = 1024 * 1024;

QString written(const QDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return path;
}

QString picture(const QDir& dir, const QString& name, int width, int height, const char* format, bool progressive = false)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 7 + y) & 255, (y * 3) & 255, (x ^ y) & 255));
    const QString path = dir.filePath(name);
    QImageWriter writer(path, format);
    writer.setProgressiveScanWrite(progressive);
    return writer.write(image) ? path : QString();
}

// The engine's working memory beside the file and the pixels (the crops, their bands and residuals).
constexpr qint64 kEngineWorkingBytes = 16 * MB;

QByteArray encodedPng(const QSize& size, QImage::Format format)
{
    QImage image(size, format);
    image.fill(Qt::darkCyan);
    return testsupport::encodedPicture(image, "png");
}

QByteArray encodedJpeg(const QSize& size, bool progressive)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    return testsupport::encodedPicture(image, "jpeg", progressive);
}

struct SMatchCost
{
    const char* name;
    std::function<QByteArray()> bytes;
    QSize fingerprint;    // invalid: the photo's own size
    qint64 atLeast;       // pixel bytes beside the file itself and the engine's working memory
    qint64 below;         // 0: no upper bound
};

void PrintTo(const SMatchCost& c, std::ostream* out)
{
    *out << c.name;
}

class MatchCost : public ::testing::TestWithParam<SMatchCost>
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QTemporaryDir m_dir;
};

// The engine decodes only the crops of a JPEG, and for a fingerprint of another size the part
// of it that the resized crops read, never the whole picture; a progressive one adds a bit for
// each coefficient, where libjpeg keeps two bytes. So does it for a TIFF that reads row by row.
// Any other picture is decoded whole, and of a portrait one only the part is turned.
TEST_P(MatchCost, BoundsWhatTheEngineHolds)
{
    const SMatchCost& c = GetParam();
    const QString path = written(QDir(m_dir.path()), QStringLiteral("picture"), c.bytes());
    ASSERT_FALSE(path.isEmpty());
    const qint64 cost = CFingerprint::matchCost(path, c.fingerprint) - QFileInfo(path).size() - kEngineWorkingBytes;
    EXPECT_GE(cost, c.atLeast);
    if (c.below > 0) {
        EXPECT_LT(cost, c.below);
    }
}

const QSize k151MP(14204, 10652);
const QSize k102MP(11648, 8736);
// The coefficients of a 4:2:0 picture: a block of 128 bytes for every 64 samples of luma and
// for every 256 of each chroma component.
qint64 coefficients420(const QSize& size)
{
    return qint64(size.width()) * size.height() * 2 * 3 / 2;
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, MatchCost,
    ::testing::Values(
        SMatchCost{"jpeg_same_size", [] { return encodedJpeg(QSize(800, 600), false); }, QSize(800, 600), 0, 800 * 600},
        SMatchCost{"jpeg_portrait_of_the_same_size", [] { return encodedJpeg(QSize(600, 800), false); }, QSize(800, 600), 0,
                   800 * 600},
        // The crops of the 800 x 600 picture read 570 x 532 pixels of it.
        SMatchCost{"jpeg_other_size", [] { return encodedJpeg(QSize(1000, 700), false); }, QSize(800, 600), 570 * 532 * 3,
                   1000 * 700 * 3},
        SMatchCost{"jpeg_151MP_against_102MP", [] { return testsupport::jpegClaiming(k151MP, false); }, k102MP, 556 * 556 * 3,
                   16 * MB},
        SMatchCost{"progressive_jpeg_151MP_against_102MP", [] { return testsupport::jpegClaiming(k151MP, true); }, k102MP,
                   coefficients420(k151MP) / 16, coefficients420(k151MP) / 4},
        SMatchCost{"progressive_jpeg_same_size", [] { return encodedJpeg(QSize(800, 600), true); }, QSize(800, 600),
                   coefficients420(QSize(800, 600)) / 16, 0},
        // The engine refuses more than 2^30 pixels unread; such a photo would be decoded whole.
        SMatchCost{"jpeg_beyond_the_engine", [] { return testsupport::jpegClaiming(QSize(40000, 30000), false); }, QSize(3008, 2000),
                   qint64(40000) * 30000 * 3, 0},
        SMatchCost{"tiff_read_by_rows", [] { return testsupport::tiffHeader(6000, 4000, 3); }, QSize(3008, 2000), 0, 6000 * 4000},
        SMatchCost{"tiff_16_bit_whole", [] { return testsupport::tiffHeader(6000, 4000, 3, 16); }, QSize(3008, 2000),
                   qint64(6000) * 4000 * 3, 0},
        SMatchCost{"tiff_tiled_whole", [] { return testsupport::tiffHeader(6000, 4000, 3, 8, true); }, QSize(6000, 4000),
                   qint64(6000) * 4000 * 3, 0},
        SMatchCost{"bmp_whole", [] { return testsupport::bmpHeader(QSize(800, 600), 24); }, QSize(800, 600), 800 * 600 * 3, 0},
        // Decoded whole; only the part the crops read is turned, not the picture twice over.
        SMatchCost{"png_portrait_other_size", [] { return encodedPng(QSize(600, 1000), QImage::Format_RGB32); },
                   QSize(800, 600), 600 * 1000 * 3 + 570 * 456 * 3, 3 * 600 * 1000 * 3 + 800 * 600 * 3},
        SMatchCost{"png_of_its_own_size", [] { return encodedPng(QSize(800, 600), QImage::Format_RGB32); }, QSize(),
                   800 * 600 * 3, 0},
        // Told by its bytes, whatever its name.
        SMatchCost{"bmp_named_as_jpeg", [] { return testsupport::bmpHeader(QSize(800, 600), 24); }, QSize(800, 600), 800 * 600 * 3, 0}),
    [](const ::testing::TestParamInfo<SMatchCost>& info) { return std::string(info.param.name); });

TEST(MatchCostOf, NoFileCostsNothingAnUnreadableHeaderCannotBeJudged)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_EQ(CFingerprint::matchCost(dir.filePath(QStringLiteral("none.jpg")), QSize(800, 600)), 0);
    EXPECT_EQ(CFingerprint::matchCost(dir.path(), QSize(800, 600)), 0);
    EXPECT_EQ(CFingerprint::matchCost(written(QDir(dir.path()), QStringLiteral("zeros.jpg"), QByteArray(4096, '\0')),
                                      QSize(800, 600)),
              -1);
}

// Holds all of the budget but `left` bytes until it goes.
struct SHeldBudget
{
    explicit SHeldBudget(qint64 left)
        : bytes(qutils::CMemoryBudget::pictureDecodes().capacity() - left)
    {
        held = qutils::CMemoryBudget::pictureDecodes().acquire(bytes);
    }
    ~SHeldBudget() { release(); }
    void release()
    {
        if (held)
            qutils::CMemoryBudget::pictureDecodes().release(bytes);
        held = false;
    }
    qint64 bytes;
    bool held = false;
};

struct SClaimCase
{
    const char* name;
    QByteArray bytes;
    Error code;
};

void PrintTo(const SClaimCase& c, std::ostream* out)
{
    *out << c.name;
}

class MatchOfAClaim : public ::testing::TestWithParam<SClaimCase>
{
};

// A photo whose match alone exceeds the budget, judged from what its header claims, is refused
// as too large at once, also while others hold the budget (waiting would never end), and one
// whose size no decoder can read as damaged: neither is handed to the engine. Before, a claim of
// 550,000,000 x 550,000,000 RGB pixels wrapped to a negative cost and the match answered
// "Invalid", which the integration loop reported as a broken fingerprint; a BMP beyond what Qt's
// reader takes was left to the engine, which decoded 20,000 x 15,000 pixels beside the budget.
TEST_P(MatchOfAClaim, IsRefusedUnreadWithoutWaiting)
{
    const SClaimCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = written(QDir(dir.path()), QString::fromLatin1(c.name), c.bytes);
    ASSERT_FALSE(path.isEmpty());
    const CFingerprint fingerprint(FingerprintProperties(), QByteArray("record"));
    testsupport::LogCapture log;
    SHeldBudget others(0);
    ASSERT_TRUE(others.held);
    auto match = std::async(std::launch::async, [&] { return fingerprint.match(QFileInfo(path), false); });
    const std::future_status status = match.wait_for(std::chrono::seconds(30));
    others.release();
    ASSERT_EQ(status, std::future_status::ready) << "the match waited for room";
    const CFingerprint::SAnalysisResult result = match.get();
    EXPECT_EQ(int(result.code), int(c.code));
    EXPECT_FALSE(result.matched);
    EXPECT_EQ(qutils::CMemoryBudget::pictureDecodes().inUse(), 0);
    // The log tells why, and of which photo.
    const QString why = c.code == Error::LargeResolution ? QStringLiteral("Not analysed, its decode would take ")
                                                         : QStringLiteral("Not analysed, its header cannot be read: ");
    EXPECT_TRUE(log.text().contains(why)) << log.text().toStdString();
    EXPECT_TRUE(log.text().contains(QFileInfo(path).absoluteFilePath())) << log.text().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Claims, MatchOfAClaim,
    ::testing::Values(
        SClaimCase{"tiff_rgb_550M_square.tif", testsupport::tiffHeader(550000000, 550000000, 3), Error::LargeResolution},
        SClaimCase{"tiff_rgba_16_bit_550M_square.tif", testsupport::tiffHeader(550000000, 550000000, 4, 16), Error::LargeResolution},
        SClaimCase{"tiff_tiled_grey_largest.tif", testsupport::tiffHeader(0xFFFFFFFFu, 0xFFFFFFFFu, 1, 8, true), Error::LargeResolution},
        SClaimCase{"tiff_many_samples.tif", testsupport::tiffHeader(30000, 30000, 200), Error::LargeResolution},
        SClaimCase{"bigtiff_beyond_2_32.tif", testsupport::bigTiffHeader(quint64(1) << 40, 1, 3), Error::LargeResolution},
        SClaimCase{"tiff_no_columns.tif", testsupport::tiffHeader(0, 1000, 3), Error::BrokenImage},
        SClaimCase{"bmp_beyond_qt.bmp", testsupport::bmpHeader(QSize(20000, 15000), 24), Error::LargeResolution},
        SClaimCase{"bmp_top_down_largest.bmp", testsupport::bmpHeader(QSize(0x7FFFFFFF, int(0x80000000u)), 24), Error::LargeResolution},
        SClaimCase{"bmp_no_rows.bmp", testsupport::bmpHeader(QSize(1000, 0), 24), Error::BrokenImage},
        SClaimCase{"png_40000_square.png", testsupport::pngHeader(40000, 40000), Error::LargeResolution},
        SClaimCase{"png_16_bit_rgba_largest.png", testsupport::pngHeader(0x7FFFFFFFu, 0x7FFFFFFFu, 16, 6), Error::LargeResolution},
        SClaimCase{"png_no_rows.png", testsupport::pngHeader(1000, 0), Error::BrokenImage},
        SClaimCase{"jpeg_largest.jpg", testsupport::jpegClaiming(QSize(65535, 65535), false), Error::LargeResolution},
        SClaimCase{"jpeg_no_columns.jpg", testsupport::jpegClaiming(QSize(0, 1000), true), Error::BrokenImage},
        SClaimCase{"zeros.jpg", QByteArray(4096, '\0'), Error::BrokenImage},
        SClaimCase{"text.png", QByteArray("no picture"), Error::BrokenImage}),
    [](const ::testing::TestParamInfo<SClaimCase>& info) {
        QString name = QString::fromLatin1(info.param.name);
        name.replace(QLatin1Char('.'), QLatin1Char('_'));
        return name.toStdString();
    });

// A one-row BMP whose match costs `bytes` or just over.
QString rowOfCost(const QDir& dir, qint64 bytes, int* width = nullptr)
{
    const auto claim = [&dir](int w) {
        return written(dir, QStringLiteral("row%1.bmp").arg(w), testsupport::bmpHeader(QSize(w, 1), 24));
    };
    int fits = 1;
    for (int step = 1 << 30; step > 0; step >>= 1) {
        if (CFingerprint::matchCost(claim(fits + step), QSize()) <= bytes)
            fits += step;
    }
    if (width)
        *width = fits;
    return claim(fits);
}

// At the edge of what may run alone: a photo one pixel wider is refused at once, while others
// hold the budget; one that fits exactly waits until nothing else is held, runs then, and gives
// up when told to while it waits. So does one just beyond the budget.
TEST(MatchWithinBudget, BeyondTheBudgetWaitsToRunAloneBeyondThatIsRefused)
{
    QTemporaryDir dir;
    qutils::CMemoryBudget& budget = qutils::CMemoryBudget::pictureDecodes();
    ASSERT_GT(budget.aloneLimit(), budget.capacity());
    int widest = 0;
    const QString edge = rowOfCost(QDir(dir.path()), budget.aloneLimit(), &widest);
    ASSERT_LE(CFingerprint::matchCost(edge, QSize()), budget.aloneLimit());
    const QString beyondAll = written(QDir(dir.path()), QStringLiteral("beyond.bmp"),
                                      testsupport::bmpHeader(QSize(widest + 1, 1), 24));
    ASSERT_GT(CFingerprint::matchCost(beyondAll, QSize()), budget.aloneLimit());
    const QString beyondBudget = rowOfCost(QDir(dir.path()), budget.capacity() + 1024 * 1024);
    ASSERT_GT(CFingerprint::matchCost(beyondBudget, QSize()), budget.capacity());
    const CFingerprint fingerprint(FingerprintProperties(), QByteArray("record"));

    for (const QString& photo : {edge, beyondBudget}) {
        SCOPED_TRACE(photo.toStdString());
        // Others hold a single byte.
        SHeldBudget others(budget.capacity() - 1);
        ASSERT_TRUE(others.held);
        auto refused = std::async(std::launch::async, [&] { return fingerprint.match(QFileInfo(beyondAll), false); });
        ASSERT_EQ(refused.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the match waited for room";
        EXPECT_EQ(int(refused.get().code), int(Error::LargeResolution));

        std::atomic<bool> abort{false};
        auto given = std::async(std::launch::async, [&] { return fingerprint.match(QFileInfo(photo), false, &abort); });
        EXPECT_EQ(given.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
            << "the match ran beside a share held, or was refused";
        abort = true;
        ASSERT_EQ(given.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the match did not give up";
        EXPECT_EQ(int(given.get().code), int(Error::Invalid));

        auto alone = std::async(std::launch::async, [&] { return fingerprint.match(QFileInfo(photo), false); });
        EXPECT_EQ(alone.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
        others.release();
        ASSERT_EQ(alone.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the match never ran alone";
        // The engine ran: the record is no fingerprint it can read.
        EXPECT_EQ(int(alone.get().code), int(Error::Fatal));
        EXPECT_EQ(budget.inUse(), 0);
    }
}

// A reference photo that a match would refuse as too large is refused for learning as well,
// before the engine starts: no fingerprint is written, and the log names the photo. Before, the
// learner took any photo the engine could read, also those that matching then refused.
TEST(LearningWithinBudget, PhotoTooLargeToMatchIsRefusedForLearning)
{
    if (!testsupport::havePhotos())
        GTEST_SKIP() << "real photos not found under " TESSALOC_TEST_DATA_DIR "/dresden/ff-jpg";
    QTemporaryDir dir;
    const QString huge = written(QDir(dir.path()), QStringLiteral("huge.bmp"), testsupport::bmpHeader(QSize(20000, 15000), 24));
    ASSERT_GT(CFingerprint::matchCost(huge, QSize()), qutils::CMemoryBudget::pictureDecodes().aloneLimit());
    QFileInfoList photos = testsupport::flatFields(0).mid(0, 3);
    photos.insert(1, QFileInfo(huge));
    const QString destination = QDir(dir.path()).filePath(QStringLiteral("learned.fnp"));
    testsupport::LogCapture log;
    EXPECT_EQ(int(CFingerprint::create(photos, QFileInfo(destination), nullptr)), int(Error::LargeResolution));
    EXPECT_FALSE(QFileInfo::exists(destination));
    EXPECT_TRUE(log.text().contains(QFileInfo(huge).absoluteFilePath())) << log.text().toStdString();
    EXPECT_EQ(qutils::CMemoryBudget::pictureDecodes().inUse(), 0);
}

// A match waits until its share fits beside what others hold, runs once it does, and gives up
// when told to while it waits; its share is returned in every case.
TEST(MatchWithinBudget, WaitsForItsShareAndMayGiveUp)
{
    QTemporaryDir dir;
    const QString photo = picture(QDir(dir.path()), QStringLiteral("p.bmp"), 640, 480, "bmp");
    ASSERT_FALSE(photo.isEmpty());
    const qint64 share = CFingerprint::matchCost(photo, QSize());
    ASSERT_GT(share, 640 * 480 * 3);
    const CFingerprint fingerprint(FingerprintProperties(), QByteArray("record"));

    {
        SHeldBudget others(share - 1);
        ASSERT_TRUE(others.held);
        std::atomic<bool> abort{false};
        auto match = std::async(std::launch::async, [&] { return fingerprint.match(QFileInfo(photo), false, &abort); });
        EXPECT_EQ(match.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout)
            << "the match did not wait for its share";
        others.release();
        ASSERT_EQ(match.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        // The engine ran: the record is no fingerprint it can read.
        EXPECT_EQ(int(match.get().code), int(Error::Fatal));
    }
    EXPECT_EQ(qutils::CMemoryBudget::pictureDecodes().inUse(), 0);

    {
        SHeldBudget others(share - 1);
        ASSERT_TRUE(others.held);
        std::atomic<bool> abort{false};
        auto match = std::async(std::launch::async, [&] { return fingerprint.match(QFileInfo(photo), false, &abort); });
        EXPECT_EQ(match.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
        abort = true;
        ASSERT_EQ(match.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the match did not give up";
        EXPECT_EQ(int(match.get().code), int(Error::Invalid));
        EXPECT_EQ(qutils::CMemoryBudget::pictureDecodes().inUse(), others.bytes);
    }
    EXPECT_EQ(qutils::CMemoryBudget::pictureDecodes().inUse(), 0);
}

} // namespace
