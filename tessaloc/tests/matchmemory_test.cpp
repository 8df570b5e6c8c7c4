// The engine's match of a tested photo takes its share of the process's picture budget: what a
// share is judged to be, that a match waits for room and may give up, and that a photo beyond
// the whole budget, or whose header no decoder can read, is refused unread rather than waited for.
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

struct SCostCase
{
    const char* name;
    const char* format;
    QSize stored;
    bool progressive;
    QSize fingerprint;
    qint64 atLeast;       // pixel bytes beside the file itself
    qint64 below;         // 0: no upper bound
};

// The case's name in test listings, instead of its bytes.
void PrintTo(const SCostCase& c, std::ostream* out)
{
    *out << c.name;
}

class MatchDecodeCost : public ::testing::TestWithParam<SCostCase>
{
};

// The engine decodes only the crops of a JPEG of the fingerprint's size, and any other picture
// whole (resized, and turned first when it is a portrait one), where a progressive JPEG keeps the
// coefficients of the whole picture in either case.
TEST_P(MatchDecodeCost, BoundsWhatTheEngineHolds)
{
    const SCostCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = picture(QDir(dir.path()), QString::fromLatin1(c.name), c.stored.width(), c.stored.height(),
                                 c.format, c.progressive);
    ASSERT_FALSE(path.isEmpty());
    const qint64 cost =
        CFingerprint::matchDecodeCost(path, c.fingerprint) - QFileInfo(path).size() - CFingerprint::EngineWorkingBytes;
    EXPECT_GE(cost, c.atLeast);
    if (c.below > 0) {
        EXPECT_LT(cost, c.below);
    }
}

const qint64 kFingerprintBytes = qint64(800) * 600 * 3;

INSTANTIATE_TEST_SUITE_P(
    Pictures, MatchDecodeCost,
    ::testing::Values(
        SCostCase{"same_size.jpg", "jpeg", {800, 600}, false, {800, 600}, 0, 800 * 600},
        SCostCase{"other_size.jpg", "jpeg", {1000, 700}, false, {800, 600}, 1000 * 700 * 3 + kFingerprintBytes, 0},
        SCostCase{"portrait.jpg", "jpeg", {600, 800}, false, {800, 600}, 0, 800 * 600},
        SCostCase{"progressive.jpg", "jpeg", {800, 600}, true, {800, 600}, 800 * 600 * 2, 0},
        SCostCase{"same_size.bmp", "bmp", {800, 600}, false, {800, 600}, 800 * 600 * 3, 0},
        // Decoded, flipped into one copy and turned into another.
        SCostCase{"portrait.png", "png", {600, 1000}, false, {800, 600}, 3 * 600 * 1000 * 3 + kFingerprintBytes, 0},
        SCostCase{"unknown_size.png", "png", {800, 600}, false, QSize(), 800 * 600 * 3, 0},
        // Named as a JPEG, told by its bytes.
        SCostCase{"named.jpg", "bmp", {800, 600}, false, {800, 600}, 800 * 600 * 3, 0}),
    [](const ::testing::TestParamInfo<SCostCase>& info) {
        QString name = QString::fromLatin1(info.param.name);
        name.replace(QLatin1Char('.'), QLatin1Char('_'));
        return name.toStdString();
    });

TEST(MatchDecodeCost, MissingFileCostsNothingUnreadableHeaderCannotBeJudged)
{
    QTemporaryDir dir;
    EXPECT_EQ(CFingerprint::matchDecodeCost(dir.filePath(QStringLiteral("none.jpg")), QSize(800, 600)), 0);
    EXPECT_EQ(CFingerprint::matchDecodeCost(dir.path(), QSize(800, 600)), 0);
    const QString zeros = written(QDir(dir.path()), QStringLiteral("zeros.jpg"), QByteArray(4096, '\0'));
    EXPECT_EQ(CFingerprint::matchDecodeCost(zeros, QSize(800, 600)), -1);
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

// At the budget's edge: a photo one pixel wider than fits is refused at once, one that fits
// exactly waits for the room held by others, and gives up when told to.
TEST(MatchWithinBudget, OnePixelBeyondTheBudgetIsRefusedOneWithinWaits)
{
    QTemporaryDir dir;
    const qint64 capacity = qutils::CMemoryBudget::pictureDecodes().capacity();
    const auto claim = [&dir](int width) {
        return written(QDir(dir.path()), QStringLiteral("row%1.bmp").arg(width), testsupport::bmpHeader(QSize(width, 1), 24));
    };
    // The widest one-row picture whose match fits the budget.
    int fits = 1;
    for (int step = 1 << 30; step > 0; step >>= 1) {
        if (CFingerprint::matchDecodeCost(claim(fits + step), QSize()) <= capacity)
            fits += step;
    }
    ASSERT_GT(fits, 1);
    ASSERT_LE(CFingerprint::matchDecodeCost(claim(fits), QSize()), capacity);
    ASSERT_GT(CFingerprint::matchDecodeCost(claim(fits + 1), QSize()), capacity);
    const CFingerprint fingerprint(FingerprintProperties(), QByteArray("record"));
    SHeldBudget others(0);
    ASSERT_TRUE(others.held);

    auto beyond = std::async(std::launch::async, [&] { return fingerprint.match(QFileInfo(claim(fits + 1)), false); });
    ASSERT_EQ(beyond.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the match waited for room";
    EXPECT_EQ(int(beyond.get().code), int(Error::LargeResolution));

    std::atomic<bool> abort{false};
    auto within = std::async(std::launch::async, [&] { return fingerprint.match(QFileInfo(claim(fits)), false, &abort); });
    EXPECT_EQ(within.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << "the match was refused";
    abort = true;
    ASSERT_EQ(within.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the match did not give up";
    EXPECT_EQ(int(within.get().code), int(Error::Invalid));
    others.release();
    EXPECT_EQ(qutils::CMemoryBudget::pictureDecodes().inUse(), 0);
}

// A match waits until its share fits beside what others hold, runs once it does, and gives up
// when told to while it waits; its share is returned in every case.
TEST(MatchWithinBudget, WaitsForItsShareAndMayGiveUp)
{
    QTemporaryDir dir;
    const QString photo = picture(QDir(dir.path()), QStringLiteral("p.bmp"), 640, 480, "bmp");
    ASSERT_FALSE(photo.isEmpty());
    const qint64 share = CFingerprint::matchDecodeCost(photo, QSize());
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
