// The engine's decode of a tested photo takes its share of the process's picture-decode budget:
// what a share is judged to be, that a match waits for room and may give up, and that a photo
// beyond the whole budget is refused unread rather than waited for.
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

// A PNG chunk with its CRC-32 over type and data, as the reader checks it.
QByteArray pngChunk(const QByteArray& type, const QByteArray& data)
{
    const QByteArray typed = type + data;
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : typed) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFFu;
    QByteArray chunk;
    for (quint32 value : {quint32(data.size()), crc}) {
        for (int shift = 24; shift >= 0; shift -= 8)
            chunk.append(char((value >> shift) & 255));
        if (chunk.size() == 4)
            chunk.append(typed);
    }
    return chunk;
}

// A PNG that is only headers claiming an 8-bit RGB picture of this size.
QString claimingPng(const QDir& dir, const QString& name, quint32 width, quint32 height)
{
    QByteArray ihdr;
    for (quint32 value : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            ihdr.append(char((value >> shift) & 255));
    ihdr.append("\x08\x02\x00\x00\x00", 5);
    const QByteArray bytes = QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IDAT", QByteArray())
        + pngChunk("IEND", QByteArray());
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
    const char* format;   // null: a file of zeros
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
    QString path;
    if (c.format) {
        path = picture(QDir(dir.path()), QString::fromLatin1(c.name), c.stored.width(), c.stored.height(), c.format,
                       c.progressive);
    } else {
        path = dir.filePath(QString::fromLatin1(c.name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(QByteArray(4096, '\0')) == 4096);
    }
    ASSERT_FALSE(path.isEmpty());
    const qint64 cost = CFingerprint::matchDecodeCost(path, c.fingerprint) - QFileInfo(path).size();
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
        SCostCase{"portrait.png", "png", {600, 1000}, false, {800, 600}, 2 * 600 * 1000 * 3 + kFingerprintBytes, 0},
        SCostCase{"unknown_size.png", "png", {800, 600}, false, QSize(), 800 * 600 * 3, 0},
        SCostCase{"zeros.jpg", nullptr, QSize(), false, {800, 600},
                  qutils::CMemoryBudget::pictureDecodes().capacity() - 4096, 0}),
    [](const ::testing::TestParamInfo<SCostCase>& info) {
        QString name = QString::fromLatin1(info.param.name);
        name.replace(QLatin1Char('.'), QLatin1Char('_'));
        return name.toStdString();
    });

TEST(MatchDecodeCost, MissingFileCostsNothing)
{
    QTemporaryDir dir;
    EXPECT_EQ(CFingerprint::matchDecodeCost(dir.filePath(QStringLiteral("none.jpg")), QSize(800, 600)), 0);
    EXPECT_EQ(CFingerprint::matchDecodeCost(dir.path(), QSize(800, 600)), 0);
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

// A photo whose decode alone exceeds the budget is refused at once, also while others hold the
// budget: waiting would never end.
TEST(MatchWithinBudget, PictureBeyondTheWholeBudgetIsRefusedWithoutWaiting)
{
    QTemporaryDir dir;
    const QString huge = claimingPng(QDir(dir.path()), QStringLiteral("huge.png"), 40000, 40000);
    ASSERT_FALSE(huge.isEmpty());
    ASSERT_EQ(QImageReader(huge).size(), QSize(40000, 40000));
    const CFingerprint fingerprint(FingerprintProperties(), QByteArray("record"));
    SHeldBudget others(0);
    ASSERT_TRUE(others.held);
    auto match = std::async(std::launch::async, [&] { return fingerprint.match(QFileInfo(huge), false); });
    const std::future_status status = match.wait_for(std::chrono::seconds(30));
    others.release();
    EXPECT_EQ(status, std::future_status::ready) << "the match waited for room";
    EXPECT_EQ(int(match.get().code), int(Error::LargeResolution));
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
