// What a picture's decode costs, judged from its header, and the budget that all picture decodes
// of the process share.
#include "sandbox.h"
#include "testpictures.h"

#include <qutils/picturedecode.h>

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <limits>
#include <functional>
#include <thread>

using namespace qutils;

namespace {

constexpr qint64 MB = 1 << 20;

using testsupport::bigTiffHeader;
using testsupport::bmpHeader;
using testsupport::jpegClaiming;
using testsupport::pngHeader;
using testsupport::tiffHeader;

QByteArray png(const QSize& size, QImage::Format format)
{
    QImage image(size, format);
    image.fill(Qt::darkCyan);
    return testsupport::encodedPicture(image, "png");
}

QByteArray jpeg(const QSize& size, bool progressive, bool gray = false)
{
    QImage image(size, gray ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    image.fill(gray ? Qt::gray : Qt::darkCyan);
    return testsupport::encodedPicture(image, "jpeg", progressive);
}

class PictureDecode : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString write(const char* name, const QByteArray& bytes)
    {
        const QString path = m_dir.filePath(QLatin1String(name));
        EXPECT_TRUE(testsupport::writeFile(path, bytes));
        return path;
    }

    qint64 cost(const QString& path, const QSize& scaled)
    {
        QImageReader reader(path);
        return pictureDecodeCost(reader, scaled);
    }

    QTemporaryDir m_dir;
};

struct SCost
{
    const char* name;
    std::function<QByteArray()> bytes;
    QSize scaled;        // invalid: read at full size
    qint64 atLeast;
    qint64 atMost;
};

// The case's name in test listings, instead of its bytes.
void PrintTo(const SCost& c, std::ostream* out)
{
    *out << c.name;
}

class PictureDecodeCost : public PictureDecode, public ::testing::WithParamInterface<SCost>
{
};

TEST_P(PictureDecodeCost, IsJudgedFromTheHeader)
{
    const SCost& c = GetParam();
    const qint64 bytes = cost(write("picture", c.bytes()), c.scaled);
    EXPECT_GE(bytes, c.atLeast);
    EXPECT_LE(bytes, c.atMost);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, PictureDecodeCost,
    ::testing::Values(
        // Decoded at 2/8 of its size for a 300-pixel box: 500 x 375 at 4 bytes, and the rows.
        SCost{"BaselineJpegForABox", [] { return jpeg(QSize(2000, 1500), false); }, QSize(300, 225), 750000, 2 * MB},
        SCost{"BaselineJpegWhole", [] { return jpeg(QSize(2000, 1500), false); }, QSize(), 12000000, 13 * MB},
        // All coefficients are kept until the last scan: 2 bytes a sample, chroma subsampled.
        SCost{"ProgressiveJpegForABox", [] { return jpeg(QSize(2000, 1500), true); }, QSize(300, 225), 2000 * 1500 * 2, 16 * MB},
        SCost{"GrayJpegForABox", [] { return jpeg(QSize(2000, 1500), false, true); }, QSize(300, 225), 500 * 375, 4 * MB},
        // The panorama of 280 million pixels reads at 1/8 for a thumbnail.
        SCost{"PanoramaJpegForAThumbnail", [] { return jpegClaiming(QSize(20000, 14000), false); }, QSize(175, 123),
              2500 * 1750 * 4, 40 * MB},
        SCost{"ProgressivePanoramaForAThumbnail", [] { return jpegClaiming(QSize(20000, 14000), true); }, QSize(175, 123),
              qint64(20000) * 14000 * 2, 1200 * MB},
        // Decoded whole at 4 bytes a pixel, whatever the box.
        SCost{"BmpForABox", [] { return bmpHeader(QSize(12000, 12000), 24); }, QSize(300, 300), qint64(12000) * 12000 * 4,
              qint64(12000) * 12000 * 4 + 2 * MB},
        // One byte a pixel, then a 32-bit copy for smooth scaling.
        SCost{"IndexedBmpForABox", [] { return bmpHeader(QSize(4000, 4000), 8); }, QSize(300, 300), 4000 * 4000 * 5,
              4000 * 4000 * 5 + 2 * MB},
        SCost{"IndexedBmpWhole", [] { return bmpHeader(QSize(4000, 4000), 8); }, QSize(), 4000 * 4000, 4000 * 4000 + MB},
        // An 8-bit RGB(A) PNG is read row by row into the box; a deep one is read whole at 8 bytes
        // a pixel and copied for scaling.
        SCost{"RgbaPngForABox", [] { return png(QSize(3000, 3000), QImage::Format_ARGB32); }, QSize(300, 300), 300 * 300 * 4,
              MB},
        SCost{"RgbaPngWhole", [] { return png(QSize(3000, 3000), QImage::Format_ARGB32); }, QSize(), 3000 * 3000 * 4,
              3000 * 3000 * 4 + MB},
        SCost{"DeepPngForABox", [] { return png(QSize(3000, 3000), QImage::Format_RGBA64); }, QSize(300, 300),
              3000 * 3000 * 16, 3000 * 3000 * 16 + 2 * MB}),
    [](const ::testing::TestParamInfo<SCost>& info) { return std::string(info.param.name); });

// A header may claim up to 2^31 - 1 pixels a side; at 32 or 64 bits a pixel the bytes of 2^30 x
// 2^29 and more cannot be counted in 64 bits. Before, 2^30 x 2^29 at 32 bits wrapped to a cost of
// 0 and passed the refusal. Every such claim is refused as too large, and said so in the log.
TEST_F(PictureDecode, ClaimBeyondWhatCanBeCountedIsRefused)
{
    constexpr qint64 uncountable = std::numeric_limits<qint64>::max();
    const struct
    {
        const char* name;
        QByteArray header;
        QSize scaled;
        qint64 cost;
    } cases[] = {
        // Counted exactly: 2^15 x 2^15 at 4 bytes, 4 GiB.
        {"rgba_2^15_square_whole", tiffHeader(1u << 15, 1u << 15, 4), QSize(), qint64(1) << 32},
        {"rgba_2^30x2^29_whole", tiffHeader(1u << 30, 1u << 29, 4), QSize(), uncountable},
        {"rgba_2^30x2^29_for_a_box", tiffHeader(1u << 30, 1u << 29, 4), QSize(300, 150), uncountable},
        {"rgb_widest_2^29_high_whole", tiffHeader(0x7FFFFFFFu, 1u << 29, 3), QSize(), uncountable},
        {"grey_largest_for_a_box", tiffHeader(0x7FFFFFFFu, 0x7FFFFFFFu, 1), QSize(300, 300), uncountable},
        {"rgba_16_bit_2^30x2^29_whole", tiffHeader(1u << 30, 1u << 29, 4, 16), QSize(), uncountable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = write(c.name, c.header);
        {
            QImageReader reader(path);
            ASSERT_TRUE(reader.size().isValid()) << "the reader refuses the header itself";
        }
        EXPECT_EQ(cost(path, c.scaled), c.cost);
        testsupport::LogCapture log;
        QImageReader reader(path);
        EXPECT_TRUE(readPictureWithinBudget(reader, c.scaled, qint64(1) << 62).isNull());
        EXPECT_TRUE(log.text().contains(QStringLiteral("Not decoded, it would take "))) << log.text().toStdString();
        EXPECT_EQ(CMemoryBudget::pictureDecodes().inUse(), 0);
    }
}

TEST_F(PictureDecode, UnreadableHeaderHasNoCost)
{
    EXPECT_EQ(cost(write("broken.jpg", QByteArray("\xFF\xD8\xFF\xE0 cut", 9)), QSize(10, 10)), -1);
    EXPECT_EQ(cost(write("text.bmp", "not a picture"), QSize(10, 10)), -1);
    EXPECT_EQ(cost(m_dir.filePath(QStringLiteral("absent.png")), QSize(10, 10)), -1);
}

TEST_F(PictureDecode, ReadsWithinTheMaximumAndRefusesBeyondIt)
{
    const QString small = write("small.jpg", jpeg(QSize(800, 600), false));
    const QString huge = write("huge.bmp", bmpHeader(QSize(12000, 12000), 24));
    testsupport::LogCapture log;

    bool tooLarge = true;
    QImageReader reader(small);
    const QImage image = readPictureWithinBudget(reader, QSize(200, 150), 64 * MB, nullptr, &tooLarge);
    EXPECT_EQ(image.size(), QSize(200, 150));
    EXPECT_FALSE(tooLarge);

    QImageReader big(huge);
    EXPECT_TRUE(readPictureWithinBudget(big, QSize(300, 300), 512 * MB, nullptr, &tooLarge).isNull());
    EXPECT_TRUE(tooLarge);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("Not decoded, it would take 5\\d\\d MB of memory: ") + QRegularExpression::escape(huge))
                    .match(log.text())
                    .hasMatch())
        << log.text().toStdString();
    EXPECT_EQ(CMemoryBudget::pictureDecodes().inUse(), 0);

    // A reader asked to stop gives up before it starts.
    const std::atomic<bool> stop{true};
    QImageReader stopped(small);
    EXPECT_TRUE(readPictureWithinBudget(stopped, QSize(200, 150), 64 * MB, &stop, &tooLarge).isNull());
    EXPECT_FALSE(tooLarge);
}

// Costs are counted in 64 bits where they can be, and saturate where they cannot: a wrapped count
// would pass for a small decode.
TEST(DecodeCost, SaturatesInsteadOfWrapping)
{
    constexpr qint64 max = CDecodeCost::Uncountable;
    const struct
    {
        const char* name;
        CDecodeCost cost;
        qint64 bytes;
    } cases[] = {
        {"rgb_pixels", CDecodeCost::pixels(4000, 3000, 24), qint64(4000) * 3000 * 3},
        {"bits_round_up_to_a_byte", CDecodeCost::pixels(3, 1, 1), 1},
        {"no_pixels", CDecodeCost::pixels(0, 5, 32), 0},
        {"largest_claim_at_64_bits", CDecodeCost::pixels(0x7FFFFFFF, 0x7FFFFFFF, 64), max},
        {"area_beyond_64_bits", CDecodeCost::pixels(qint64(1) << 32, qint64(1) << 32, 8), max},
        {"bits_just_countable", CDecodeCost::pixels(qint64(1) << 30, qint64(1) << 29, 8), qint64(1) << 59},
        {"bits_just_beyond", CDecodeCost::pixels(qint64(1) << 30, qint64(1) << 30, 16), max},
        {"negative_side", CDecodeCost::pixels(-1, 10, 8), max},
        {"negative_count", CDecodeCost(-5), max},
        {"sum_to_the_last_byte", CDecodeCost(max - 10) + CDecodeCost(10), max},
        {"sum_beyond", CDecodeCost(max - 10) + CDecodeCost(11), max},
        {"sum_just_below", CDecodeCost(max - 10) + CDecodeCost(9), max - 1},
        {"uncountable_stays", CDecodeCost(max) + CDecodeCost(0), max},
        {"product_beyond", CDecodeCost(qint64(1) << 62) * 2, max},
        {"product_within", CDecodeCost(qint64(1) << 61) * 3, qint64(3) << 61},
        {"negative_factor", CDecodeCost(1) * -1, max},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.cost.bytes(), c.bytes);
        EXPECT_EQ(c.cost.isUncountable(), c.bytes == max);
    }
}

struct SClaimCase
{
    const char* name;
    std::function<QByteArray()> bytes;
    SPictureClaim::Format format;
    qint64 width;
    qint64 height;
    qint64 bitsPerPixel;
    bool multiScan;
    bool rowByRow = false;
};

void PrintTo(const SClaimCase& c, std::ostream* out)
{
    *out << c.name;
}

class PictureClaim : public PictureDecode, public ::testing::WithParamInterface<SClaimCase>
{
};

// What a header claims is read as the decoders that tell a file by its bytes read it, whatever
// the file's name and whether or not Qt's reader would take the size.
TEST_P(PictureClaim, IsReadFromTheHeader)
{
    const SClaimCase& c = GetParam();
    const SPictureClaim claim = readPictureClaim(write("picture.jpg", c.bytes()));
    EXPECT_EQ(claim.format, c.format);
    if (c.format == SPictureClaim::Unknown)
        return;
    EXPECT_EQ(claim.width, c.width);
    EXPECT_EQ(claim.height, c.height);
    EXPECT_EQ(claim.bitsPerPixel, c.bitsPerPixel);
    EXPECT_EQ(claim.multiScan, c.multiScan);
    EXPECT_EQ(claim.rowByRow, c.rowByRow);
}

// A JPEG whose header segments are separated by stray bytes, which libjpeg skips with a warning.
QByteArray jpegWithStrayBytes()
{
    QByteArray bytes = jpeg(QSize(64, 48), false);
    bytes.insert(2, "junk");
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Headers, PictureClaim,
    ::testing::Values(
        SClaimCase{"baseline_jpeg", [] { return jpeg(QSize(640, 480), false); }, SPictureClaim::Jpeg, 640, 480, 24, false},
        SClaimCase{"progressive_jpeg", [] { return jpeg(QSize(640, 480), true); }, SPictureClaim::Jpeg, 640, 480, 24, true},
        SClaimCase{"grey_jpeg", [] { return jpeg(QSize(640, 480), false, true); }, SPictureClaim::Jpeg, 640, 480, 8, false},
        SClaimCase{"jpeg_largest", [] { return jpegClaiming(QSize(65535, 65535), false); }, SPictureClaim::Jpeg, 65535, 65535, 24, false},
        SClaimCase{"jpeg_stray_bytes", jpegWithStrayBytes, SPictureClaim::Jpeg, 64, 48, 24, false},
        SClaimCase{"jpeg_no_rows", [] { return jpegClaiming(QSize(100, 0), false); }, SPictureClaim::Unknown, 0, 0, 0, false},
        SClaimCase{"jpeg_cut_in_its_frame", [] { return jpeg(QSize(640, 480), false).left(160); }, SPictureClaim::Unknown, 0, 0, 0, false},
        SClaimCase{"png_rgb", [] { return png(QSize(300, 200), QImage::Format_RGB32); }, SPictureClaim::Png, 300, 200, 24, false},
        SClaimCase{"png_rgba_16_bit_claim", [] { return pngHeader(40000, 30000, 16, 6); }, SPictureClaim::Png, 40000, 30000, 64, false},
        SClaimCase{"png_palette", [] { return pngHeader(100, 100, 4, 3); }, SPictureClaim::Png, 100, 100, 4, false},
        SClaimCase{"png_largest", [] { return pngHeader(0xFFFFFFFFu, 0xFFFFFFFFu); }, SPictureClaim::Png, 0xFFFFFFFFll, 0xFFFFFFFFll, 24, false},
        SClaimCase{"png_no_columns", [] { return pngHeader(0, 1000); }, SPictureClaim::Unknown, 0, 0, 0, false},
        SClaimCase{"png_unknown_colour_type", [] { return pngHeader(10, 10, 8, 5); }, SPictureClaim::Unknown, 0, 0, 0, false},
        // Beyond the 16384 x 16384 pixels that Qt's reader takes, not beyond another decoder.
        SClaimCase{"bmp_beyond_qt", [] { return bmpHeader(QSize(20000, 15000), 24); }, SPictureClaim::Bmp, 20000, 15000, 24, false},
        SClaimCase{"bmp_top_down", [] { return bmpHeader(QSize(4000, -3000), 32); }, SPictureClaim::Bmp, 4000, 3000, 32, false},
        SClaimCase{"bmp_top_down_largest", [] { return bmpHeader(QSize(0x7FFFFFFF, int(0x80000000u)), 24); }, SPictureClaim::Bmp, 0x7FFFFFFF, 0x80000000ll, 24, false},
        SClaimCase{"bmp_no_columns", [] { return bmpHeader(QSize(0, 100), 24); }, SPictureClaim::Unknown, 0, 0, 0, false},
        SClaimCase{"bmp_no_rows", [] { return bmpHeader(QSize(100, 0), 24); }, SPictureClaim::Unknown, 0, 0, 0, false},
        SClaimCase{"tiff_rgb", [] { return tiffHeader(550000000, 550000000, 3); }, SPictureClaim::Tiff, 550000000, 550000000, 24, false, true},
        SClaimCase{"tiff_grey", [] { return tiffHeader(7000, 5000, 1); }, SPictureClaim::Tiff, 7000, 5000, 8, false, true},
        SClaimCase{"tiff_tiled_rgb", [] { return tiffHeader(7000, 5000, 3, 8, true); }, SPictureClaim::Tiff, 7000, 5000, 24, false, false},
        SClaimCase{"tiff_rgba", [] { return tiffHeader(7000, 5000, 4); }, SPictureClaim::Tiff, 7000, 5000, 32, false, false},
        SClaimCase{"tiff_big_endian_grey_16_bit", [] { return tiffHeader(7000, 5000, 1, 16, false, true); }, SPictureClaim::Tiff, 7000, 5000, 16, false},
        SClaimCase{"tiff_tiled_rgba_16_bit", [] { return tiffHeader(0xFFFFFFFFu, 3, 4, 16, true); }, SPictureClaim::Tiff, 0xFFFFFFFFll, 3, 64, false},
        SClaimCase{"tiff_many_samples", [] { return tiffHeader(100, 100, 200, 8); }, SPictureClaim::Tiff, 100, 100, 1600, false},
        SClaimCase{"bigtiff_beyond_2^32", [] { return bigTiffHeader(quint64(1) << 40, 3, 3); }, SPictureClaim::Tiff, qint64(1) << 40, 3, 24, false},
        SClaimCase{"tiff_no_rows", [] { return tiffHeader(1000, 0, 3); }, SPictureClaim::Unknown, 0, 0, 0, false},
        SClaimCase{"tiff_cut_in_its_directory", [] { return tiffHeader(1000, 1000, 3).left(40); }, SPictureClaim::Unknown, 0, 0, 0, false},
        SClaimCase{"text", [] { return QByteArray("not a picture at all"); }, SPictureClaim::Unknown, 0, 0, 0, false},
        SClaimCase{"nothing", [] { return QByteArray(); }, SPictureClaim::Unknown, 0, 0, 0, false}),
    [](const ::testing::TestParamInfo<SClaimCase>& info) {
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), '^', '_');
        return name;
    });

TEST(MemoryBudget, TakersWaitForRoomAndMayGiveUp)
{
    CMemoryBudget budget(100);
    EXPECT_FALSE(budget.acquire(101)) << "more than the whole budget never fits";
    ASSERT_TRUE(budget.acquire(60));

    // A second taker waits until the first lets go.
    std::atomic<bool> second{false};
    std::thread waiter([&] { second = budget.acquire(50); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(second.load());
    budget.release(60);
    waiter.join();
    EXPECT_TRUE(second.load());
    EXPECT_EQ(budget.inUse(), 50);

    // One that is told to stop while it waits gives up.
    std::atomic<bool> stop{false};
    std::atomic<bool> third{true};
    std::thread giver([&] { third = budget.acquire(60, &stop); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
    giver.join();
    EXPECT_FALSE(third.load());
    EXPECT_EQ(budget.inUse(), 50);
    budget.release(50);
    EXPECT_EQ(budget.inUse(), 0);
}

// A share beyond the capacity, up to the alone limit, waits until nothing else is held, and
// newcomers that would fit wait behind it, so that it is not held off for ever; it may give up
// while it waits, and those it held back go on.
TEST(MemoryBudget, ShareBeyondTheCapacityRunsAlone)
{
    CMemoryBudget budget(100, 150);
    EXPECT_EQ(budget.aloneLimit(), 150);
    EXPECT_EQ(CMemoryBudget(100).aloneLimit(), 100);
    EXPECT_FALSE(budget.acquire(151)) << "beyond the alone limit nothing fits";
    ASSERT_TRUE(budget.acquire(10));

    std::atomic<bool> alone{false};
    std::thread big([&] { alone = budget.acquire(120); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(alone.load()) << "it ran beside a share held";
    std::atomic<bool> small{false};
    std::thread newcomer([&] { small = budget.acquire(10); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(small.load()) << "a newcomer went before the one waiting to run alone";
    budget.release(10);
    big.join();
    EXPECT_TRUE(alone.load());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(small.load()) << "a share ran beside the one running alone";
    budget.release(120);
    newcomer.join();
    EXPECT_TRUE(small.load());
    budget.release(10);
    EXPECT_EQ(budget.inUse(), 0);

    ASSERT_TRUE(budget.acquire(10));
    std::atomic<bool> stop{false};
    std::atomic<bool> given{true};
    std::thread quitter([&] { given = budget.acquire(120, &stop); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::atomic<bool> later{false};
    std::thread held([&] { later = budget.acquire(50); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(later.load());
    stop = true;
    quitter.join();
    held.join();
    EXPECT_FALSE(given.load());
    EXPECT_TRUE(later.load());
    EXPECT_EQ(budget.inUse(), 60);
    budget.release(60);
}

} // namespace
