// What a picture's decode costs, judged from its header, and the budget that all picture decodes
// of the process share.
#include "sandbox.h"
#include "testpictures.h"

#include <qutils/picturedecode.h>

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTemporaryDir>

#include <chrono>
#include <iterator>
#include <limits>
#include <functional>
#include <thread>

using namespace qutils;

namespace {

constexpr qint64 MB = 1 << 20;

using testsupport::bmpHeader;
using testsupport::jpegClaiming;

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

// The header of an uncompressed little-endian TIFF without its pixels: a file format whose
// reader reports any size up to 2^31 - 1 a side. samples: 1 grey, 3 RGB, 4 RGBA.
QByteArray tiffHeader(quint32 width, quint32 height, quint16 samples, quint16 bitsPerSample = 8)
{
    struct SEntry
    {
        quint16 tag;
        quint16 type; // 3 short, 4 long
        quint32 value;
    };
    const SEntry entries[] = {{256, 4, width}, {257, 4, height}, {258, 3, bitsPerSample}, {259, 3, 1},
                              {262, 3, samples < 3 ? 1u : 2u}, {273, 4, 8}, {277, 3, samples},
                              {278, 4, height}, {279, 4, 0}};
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("II*\0", 4);
    out << quint32(8) << quint16(std::size(entries));
    for (const SEntry& e : entries) {
        out << e.tag << e.type << quint32(1);
        if (e.type == 3)
            out << quint16(e.value) << quint16(0);
        else
            out << e.value;
    }
    out << quint32(0);
    return bytes;
}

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

    QImageReader reader(small);
    const QImage image = readPictureWithinBudget(reader, QSize(200, 150), 64 * MB);
    EXPECT_EQ(image.size(), QSize(200, 150));

    QImageReader big(huge);
    EXPECT_TRUE(readPictureWithinBudget(big, QSize(300, 300), 512 * MB).isNull());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("Not decoded, it would take 5\\d\\d MB of memory: ") + QRegularExpression::escape(huge))
                    .match(log.text())
                    .hasMatch())
        << log.text().toStdString();
    EXPECT_EQ(CMemoryBudget::pictureDecodes().inUse(), 0);

    // A reader asked to stop gives up before it starts.
    const std::atomic<bool> stop{true};
    QImageReader stopped(small);
    EXPECT_TRUE(readPictureWithinBudget(stopped, QSize(200, 150), 64 * MB, &stop).isNull());
}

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

} // namespace
