#include "modeltestsupport.h"
#include "testpictures.h"
#include "testsupport.h"

#include <tessaloc/imagemodel.h>

#include <qutils/debuglog.h>
#include <qutils/filenames.h>

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QBuffer>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

using namespace modeltests;
using testsupport::analysisResult;

namespace {

const char* const kNoPhotos = "the shared photos are not there (" TESSALOC_TEST_DATA_DIR "/dresden)";

QFileInfoList flatFieldPhotos()
{
    return sharedPhotos(QStringLiteral("ff-jpg"), 20);
}

QFileInfoList naturalPhotos()
{
    return sharedPhotos(QStringLiteral("nat-jpg"), 6);
}

// A thumbnail has arrived when the row no longer shows the transparent placeholder: photos
// decode without alpha, and an unreadable one gives a null pixmap.
bool arrived(const CImageModel& model, int row)
{
    return !thumbnail(model, row).hasAlphaChannel();
}

// Repaints every row, as the gallery does ten times a second, until all thumbnails are there.
bool showAll(CImageModel& model, int timeoutMs = 120000)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        bool all = true;
        for (int row = 0; row < model.rowCount(); ++row)
            all = arrived(model, row) && all;
        if (all)
            return true;
        if (deadline.hasExpired())
            return false;
        QTest::qWait(10);
    }
}

// Puts the file's times an hour back: it was not written moments ago, so a later visit may take
// its cached thumbnail.
bool settle(const QString& path)
{
    const timespec old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    return utimensat(AT_FDCWD, QFile::encodeName(path).constData(), old, 0) == 0;
}

// Thumbnails are cached per photo and size for the whole process; each test reads at a size of
// its own so that what another test cached does not stand in for a read.
class ImageModelTest : public ::testing::Test
{
protected:
    void SetUp() override { m_limit = CImageModel::cacheLimit(); }
    void TearDown() override { CImageModel::setCacheLimit(m_limit); }

private:
    int m_limit = 0;
};

} // namespace

TEST_F(ImageModelTest, StaysConsistentAcrossListsSettersAndThumbnails)
{
    const QFileInfoList flat = flatFieldPhotos();
    const QFileInfoList natural = naturalPhotos();
    if (flat.isEmpty() || natural.isEmpty())
        GTEST_SKIP() << kNoPhotos;

    CImageModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    CThumbnailWatch watch(model);
    model.setThumbnailSize(QSize(160, 180));
    model.setFiles(flat);
    paintAll(model);
    ASSERT_TRUE(watch.waitForAny());
    // The flat fields are still loading when the list is replaced.
    model.setFiles(natural);
    watch.reset();
    EXPECT_EQ(model.pendingRequests(), 0) << "the old list's requests are dropped";
    ASSERT_EQ(model.rowCount(), 6);
    for (int row = 0; row < model.rowCount(); ++row) {
        EXPECT_EQ(model.index(row).data(CImageModel::ItemStateRole).toInt(), CImageModel::NoState) << row;
        EXPECT_EQ(model.state(row), CImageModel::NoStoredState) << row;
        EXPECT_EQ(model.index(row).data(CImageModel::FileNameRole).toString(), natural.at(row).fileName());
        // As the listing gave it, made absolute but not cleaned.
        EXPECT_EQ(model.index(row).data(CImageModel::PathRole).toString(),
                  qutils::absolutePathAsWritten(natural.at(row).filePath()));
    }
    paintAll(model);
    for (int row = 0; row < model.rowCount(); ++row) {
        model.setState(row, CImageModel::Waiting);
        model.setState(row, row % 2 ? CImageModel::Started : CImageModel::VeryHigh);
        model.setText(row, QStringLiteral("<b>Match: %1</b>").arg(row));
        model.setResult(row, analysisResult(row % 2 == 0, 0.999, 0.05, Error::Success));
    }
    // Every photo's thumbnail arrives by a signal for its own row, though the list changed
    // while the thread read the old one.
    ASSERT_TRUE(watch.waitFor(allRows(model)));
    for (int row = 0; row < model.rowCount(); ++row) {
        EXPECT_EQ(thumbnail(model, row).size(), QSize(160, 106)) << row;
        EXPECT_EQ(model.state(row), row % 2 ? CImageModel::Started : CImageModel::VeryHigh);
    }
    model.setFiles(flat);
    EXPECT_EQ(model.rowCount(), 20);
}

TEST_F(ImageModelTest, StatesClearWithTheListWhileTextsAndResultsStayWithTheirPhotos)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QFileInfo a(dir.filePath(QStringLiteral("a.jpg"))), b(dir.filePath(QStringLiteral("b.jpg")));
    CImageModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The photo a is listed twice: both rows show one state, text and result.
    model.setFiles({a, b, QFileInfo(a.absoluteFilePath())});
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.setState(0, CImageModel::NotFound);
    model.setText(0, QStringLiteral("no match"));
    model.setResult(0, analysisResult(false, 0.1, 0.001, Error::BrokenImage));
    model.setText(1, QStringLiteral("b's text"));

    struct SExpected
    {
        int role;
        QVariant value;
    };
    const SExpected rowA[] = {{CImageModel::ItemStateRole, int(CImageModel::NotFound)},
                              {CImageModel::DescriptionRole, QStringLiteral("no match")}};
    for (int row : {0, 2})
        for (const SExpected& expected : rowA)
            EXPECT_EQ(model.index(row).data(expected.role), expected.value) << row << " role " << expected.role;
    EXPECT_EQ(model.index(2).data(CImageModel::ResultRole).value<CImageModel::SAnalysisResult>().code, Error::BrokenImage);
    EXPECT_EQ(model.index(1).data(CImageModel::ItemStateRole).toInt(), CImageModel::NoState);

    // Each change names its role, for both rows of the photo a, and for b's row alone.
    QVector<QPair<int, int>> signalled;
    for (const QList<QVariant>& signal : qAsConst(changed)) {
        const int row = signal.at(0).toModelIndex().row();
        EXPECT_EQ(signal.at(1).toModelIndex().row(), row);
        for (int role : signal.at(2).value<QVector<int>>())
            signalled.append({row, role});
    }
    const QVector<QPair<int, int>> expected = {{0, CImageModel::ItemStateRole}, {2, CImageModel::ItemStateRole},
                                               {0, CImageModel::DescriptionRole}, {2, CImageModel::DescriptionRole},
                                               {0, CImageModel::ResultRole},    {2, CImageModel::ResultRole},
                                               {1, CImageModel::DescriptionRole}};
    EXPECT_EQ(signalled, expected);

    // A new list drops the states; b's text and a's result stay with their files.
    model.setFiles({b, a});
    EXPECT_EQ(model.index(1).data(CImageModel::ItemStateRole).toInt(), CImageModel::NoState);
    EXPECT_EQ(model.state(1), CImageModel::NoStoredState);
    EXPECT_EQ(model.index(0).data(CImageModel::DescriptionRole).toString(), QStringLiteral("b's text"));
    EXPECT_EQ(model.index(1).data(CImageModel::ResultRole).value<CImageModel::SAnalysisResult>().code, Error::BrokenImage);
    EXPECT_EQ(model.index(0).data(CImageModel::ResultRole).value<CImageModel::SAnalysisResult>().code, Error::Invalid);
}

TEST_F(ImageModelTest, RowsOutOfRangeChangeNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    CImageModel model;
    model.setFiles({QFileInfo(dir.filePath(QStringLiteral("a.jpg"))), QFileInfo(dir.filePath(QStringLiteral("b.jpg")))});
    for (int row : {-1, 2}) {
        SCOPED_TRACE(row);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        testsupport::LogCapture log;
        // The log folds a line that repeats the one before; a marker keeps each row's line.
        QUTILS_LOG(qutils::LevelDebug) << "row " << row;
        model.setState(row, CImageModel::High);
        EXPECT_TRUE(log.text().contains(QStringLiteral("Invalid item index"))) << log.text().toStdString();
        model.setText(row, QStringLiteral("text"));
        model.setResult(row, analysisResult(true, 1.0, 0.1, Error::Success));
        EXPECT_EQ(log.lines().size(), 2) << "only the state setter writes a line";
        EXPECT_EQ(changed.count(), 0);
        EXPECT_EQ(model.state(row), CImageModel::NoStoredState);
        EXPECT_FALSE(model.index(row).data(CImageModel::ItemStateRole).isValid());
        for (int other : {0, 1}) {
            EXPECT_EQ(model.index(other).data(CImageModel::ItemStateRole).toInt(), CImageModel::NoState);
            EXPECT_TRUE(model.index(other).data(CImageModel::DescriptionRole).toString().isEmpty());
        }
    }
}

TEST_F(ImageModelTest, ThumbnailsAreReadUprightIntoTheCellSize)
{
    const QFileInfoList flat = flatFieldPhotos();
    const QFileInfoList natural = naturalPhotos();
    if (flat.isEmpty() || natural.isEmpty())
        GTEST_SKIP() << kNoPhotos;
    // The flat fields record orientation 6: stored 3008 x 2000, shown turned a quarter.
    const struct
    {
        QFileInfo photo;
        QSize expected;
    } cases[] = {{flat.first(), QSize(129, 195)}, {natural.first(), QSize(175, 116)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.photo.fileName().toStdString());
        CImageModel model;
        model.setThumbnailSize(QSize(175, 195));
        model.setFiles({c.photo});
        ASSERT_TRUE(showAll(model));
        EXPECT_EQ(thumbnail(model, 0).size(), c.expected);
    }
}

namespace {

// A JPEG of 64 x 32 stored pixels, blue with a red top-left quarter, whose EXIF data records
// the orientation.
QByteArray orientedJpeg(int orientation)
{
    QImage image(64, 32, QImage::Format_RGB32);
    image.fill(Qt::blue);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x)
            image.setPixel(x, y, qRgb(255, 0, 0));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 95);

    // Little-endian TIFF header, one IFD holding Orientation (0x0112, SHORT, 1 value).
    QByteArray tiff = QByteArray::fromHex("49492a0008000000" "0100" "120103000100000000000000" "00000000");
    tiff[8 + 2 + 8] = char(orientation);
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment = QByteArray::fromHex("ffe10000");
    qToBigEndian<quint16>(quint16(payload.size() + 2), segment.data() + 2);
    return jpeg.left(2) + segment + payload + jpeg.mid(2);
}

enum Corner { TopLeft, TopRight, BottomRight, BottomLeft };

bool isRed(QRgb pixel)
{
    return qRed(pixel) > 160 && qBlue(pixel) < 100;
}

} // namespace

TEST_F(ImageModelTest, ThumbnailsFollowEveryRecordedOrientation)
{
    // Where the stored top-left corner appears once the picture is upright.
    const struct
    {
        int orientation;
        QSize shown;
        Corner red;
    } cases[] = {{1, {48, 24}, TopLeft},  {2, {48, 24}, TopRight}, {3, {48, 24}, BottomRight}, {4, {48, 24}, BottomLeft},
                 {5, {24, 48}, TopLeft},  {6, {24, 48}, TopRight}, {7, {24, 48}, BottomRight}, {8, {24, 48}, BottomLeft}};
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFileInfoList files;
    for (const auto& c : cases) {
        const QString path = dir.filePath(QStringLiteral("oriented%1.jpg").arg(c.orientation));
        ASSERT_TRUE(testsupport::writeFile(path, orientedJpeg(c.orientation)));
        files.append(QFileInfo(path));
    }
    CImageModel model;
    model.setThumbnailSize(QSize(48, 48));
    model.setFiles(files);
    ASSERT_TRUE(showAll(model));
    for (int row = 0; row < 8; ++row) {
        const auto& c = cases[row];
        SCOPED_TRACE(c.orientation);
        const QImage shown = thumbnail(model, row).toImage();
        ASSERT_EQ(shown.size(), c.shown);
        const int right = shown.width() - 3, bottom = shown.height() - 3;
        const QRgb corners[] = {shown.pixel(2, 2), shown.pixel(right, 2), shown.pixel(right, bottom), shown.pixel(2, bottom)};
        for (int corner = TopLeft; corner <= BottomLeft; ++corner)
            EXPECT_EQ(isRed(corners[corner]), corner == c.red) << "corner " << corner;
    }
}

TEST_F(ImageModelTest, UnreadableFilesGiveANullThumbnailThatIsNotReadAgain)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(testsupport::writeFile(dir.filePath(QStringLiteral("garbage.jpg")), QByteArray(5000, 'x')));
    ASSERT_TRUE(testsupport::writeFile(dir.filePath(QStringLiteral("empty.jpg")), QByteArray()));
    QByteArray cut = orientedJpeg(1);
    cut.truncate(200);
    ASSERT_TRUE(testsupport::writeFile(dir.filePath(QStringLiteral("cut.jpg")), cut));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.jpg")));
    // Opening a pipe blocks until a writer comes; the thread must never try.
    ASSERT_EQ(mkfifo(dir.filePath(QStringLiteral("pipe.jpg")).toLocal8Bit().constData(), 0600), 0);
    const QStringList names = {QStringLiteral("garbage.jpg"), QStringLiteral("empty.jpg"), QStringLiteral("cut.jpg"),
                               QStringLiteral("folder.jpg"), QStringLiteral("pipe.jpg"), QStringLiteral("missing.jpg")};
    QFileInfoList files;
    for (const QString& name : names)
        files.append(QFileInfo(dir.filePath(name)));

    CImageModel model;
    ASSERT_TRUE(readThumbnails(model, files, QSize(52, 52)));
    for (int row = 0; row < files.size(); ++row) {
        SCOPED_TRACE(names.at(row).toStdString());
        // Only a photo cut short may still show what came before the cut.
        if (names.at(row) != QStringLiteral("cut.jpg")) {
            EXPECT_TRUE(thumbnail(model, row).isNull());
        }
    }
    EXPECT_EQ(model.pendingRequests(), 0) << "the outcome is cached, so painting again asks for nothing";
}

// A picture is refused a thumbnail by what its decode would take, not by its pixels: a JPEG
// panorama of 280 million pixels reads at an eighth of its size in a few megabytes, while a
// progressive one keeps all its coefficients and a BMP is decoded whole.
TEST_F(ImageModelTest, ThumbnailsAreRefusedByWhatTheirDecodeCosts)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const struct
    {
        const char* name;
        QByteArray bytes;
        bool shown;
    } cases[] = {{"panorama.jpg", testsupport::jpegClaiming(QSize(20000, 14000), false), true},
                 {"progressive.jpg", testsupport::jpegClaiming(QSize(20000, 14000), true), false},
                 {"huge.bmp", testsupport::bmpHeader(QSize(12000, 12000)), false}};
    QFileInfoList files;
    for (const auto& c : cases) {
        ASSERT_TRUE(testsupport::writeFile(dir.filePath(QLatin1String(c.name)), c.bytes));
        files.append(QFileInfo(dir.filePath(QLatin1String(c.name))));
    }
    testsupport::LogCapture log;
    CImageModel model;
    ASSERT_TRUE(readThumbnails(model, files, QSize(57, 57)));
    for (int row = 0; row < files.size(); ++row) {
        SCOPED_TRACE(cases[row].name);
        const QPixmap shown = thumbnail(model, row);
        EXPECT_EQ(!shown.isNull(), cases[row].shown);
        if (cases[row].shown) {
            EXPECT_EQ(shown.size(), QSize(57, 39));
        }
        // The claims are cut short of their data: that damage is told naming the file too, in a
        // line of its own.
        bool refusal = false;
        for (const QString& line : log.lines())
            refusal = refusal || (line.contains(QStringLiteral("Not decoded, it would take ")) && line.endsWith(files.at(row).filePath()));
        EXPECT_EQ(refusal, !cases[row].shown) << log.text().toStdString();
    }
}

// A cell tells a thumbnail still being read from one that will never come, and why: refused for
// the memory its decode would take, or not a picture at all. A large progressive photo is no
// longer refused: its thumbnail is read from its first scans.
TEST_F(ImageModelTest, ThumbnailStatesTellLoadingShownRefusedAndUnreadable)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage large(3000, 2000, QImage::Format_RGB32);
    large.fill(Qt::darkCyan);
    const struct
    {
        const char* name;
        QByteArray bytes;
        CImageModel::ThumbnailState state;
    } cases[] = {{"photo.jpg", orientedJpeg(1), CImageModel::ThumbnailShown},
                 {"large progressive.jpg", testsupport::encodedPicture(large, "jpeg", true), CImageModel::ThumbnailShown},
                 {"huge.bmp", testsupport::bmpHeader(QSize(12000, 12000)), CImageModel::ThumbnailTooLarge},
                 {"text.jpg", QByteArray("not a picture at all"), CImageModel::ThumbnailUnreadable},
                 {"empty.png", QByteArray(), CImageModel::ThumbnailUnreadable}};
    QFileInfoList files;
    for (const auto& c : cases) {
        ASSERT_TRUE(testsupport::writeFile(dir.filePath(QLatin1String(c.name)), c.bytes));
        ASSERT_TRUE(settle(dir.filePath(QLatin1String(c.name))));
        files.append(QFileInfo(dir.filePath(QLatin1String(c.name))));
    }
    CImageModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setThumbnailSize(QSize(59, 59));
    model.setFiles(files);
    CThumbnailWatch watch(model);
    // Thumbnails reach the model on the GUI thread: until then every cell is loading.
    for (int row = 0; row < model.rowCount(); ++row) {
        EXPECT_EQ(model.index(row).data(CImageModel::ThumbnailStateRole).toInt(), CImageModel::ThumbnailLoading) << row;
        EXPECT_TRUE(thumbnail(model, row).hasAlphaChannel()) << "the transparent stand-in";
    }
    ASSERT_TRUE(watch.waitFor(allRows(model)));
    for (int row = 0; row < model.rowCount(); ++row) {
        SCOPED_TRACE(cases[row].name);
        EXPECT_EQ(model.index(row).data(CImageModel::ThumbnailStateRole).toInt(), cases[row].state);
        EXPECT_EQ(thumbnail(model, row).isNull(), cases[row].state != CImageModel::ThumbnailShown);
    }
    EXPECT_EQ(model.roleNames().value(CImageModel::ThumbnailStateRole), QByteArray("thumbnailState"));
    // Another model of the process, a later visit, looks at the files again and shows the same
    // outcomes from the shared cache, reading no photo again.
    CImageModel other;
    other.setThumbnailSize(QSize(59, 59));
    other.setFiles(files);
    CThumbnailWatch otherWatch(other);
    paintAll(other);
    ASSERT_TRUE(otherWatch.waitFor(allRows(other), 30000));
    for (int row = 0; row < other.rowCount(); ++row) {
        SCOPED_TRACE(cases[row].name);
        EXPECT_EQ(other.index(row).data(CImageModel::ThumbnailStateRole).toInt(), cases[row].state);
        EXPECT_EQ(thumbnail(other, row).cacheKey(), thumbnail(model, row).cacheKey());
    }
    EXPECT_EQ(other.pendingRequests(), 0);
}

// What a decoder says while the gallery reads a file is logged naming the file, however much it
// says: a PNG whose 200,000 chunks each bring libpng's warning gives one line and the count of
// its repeats. A file that shows no picture is named in a line of its own; libtiff's words reach
// the log, not standard error; a read given up logs nothing.
TEST_F(ImageModelTest, WhatTheDecodersSayOfAFileIsLoggedNamingIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage noise(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, qRgb(x * 4, y * 5, (x * y) & 255));
    const QByteArray jpeg = testsupport::encodedPicture(noise, "jpeg");
    const QByteArray tiff = testsupport::tiffWithPixels(64, 48, 3);
    const QString unreadable = QStringLiteral("Not shown, it cannot be read as a picture");
    const struct
    {
        const char* name;
        QByteArray bytes;
        bool shown;
        QStringList said; // the starts of the texts of the lines naming it, in order
    } cases[] = {
        {"cut.jpg", jpeg.left(jpeg.size() * 2 / 3), true, {QStringLiteral("Corrupt JPEG data: ")}},
        {"padded.png", testsupport::pngWithBadChunks(200000), true,
         {QStringLiteral("libpng warning: ruSt: CRC error")}},
        {"cut.tif", tiff.left(tiff.size() / 2), false, {QStringLiteral("libtiff "), unreadable}},
        {"text.jpg", QByteArray("not a picture at all"), false, {unreadable}},
    };
    QFileInfoList files;
    for (const auto& c : cases) {
        ASSERT_TRUE(testsupport::writeFile(dir.filePath(QLatin1String(c.name)), c.bytes));
        files.append(QFileInfo(dir.filePath(QLatin1String(c.name))));
    }
    testsupport::LogCapture log;
    testsupport::StandardErrorCapture standardError;
    ASSERT_TRUE(standardError.active());
    {
        CImageModel model;
        ASSERT_TRUE(readThumbnails(model, files, QSize(61, 61)));
        for (int row = 0; row < files.size(); ++row)
            EXPECT_EQ(!thumbnail(model, row).isNull(), cases[row].shown) << cases[row].name;
    }
    const QByteArray written = standardError.take();
    EXPECT_FALSE(written.contains("TIFF")) << written.toStdString();
    // The line after them brings the count of a last repeat.
    QUTILS_LOG(qutils::LevelWarning) << "after the reads";
    const QStringList lines = log.lines();
    for (int row = 0; row < files.size(); ++row) {
        SCOPED_TRACE(cases[row].name);
        const QString naming = QStringLiteral(": ") + files.at(row).filePath();
        QStringList texts;
        for (const QString& line : lines)
            if (line.endsWith(naming))
                texts << line.mid(line.indexOf(QLatin1String("Warning  ")) + 9);
        // The lines of each read of the file (its header is read before its pixels), the same
        // ones each time.
        ASSERT_FALSE(texts.isEmpty()) << log.text().toStdString();
        int next = 0;
        for (const QString& text : texts) {
            const QString location = text.contains(QLatin1String("): ")) ? text.section(QLatin1String("): "), 1) : text;
            if (next < cases[row].said.size() && location.startsWith(cases[row].said.at(next)))
                ++next;
        }
        EXPECT_EQ(next, cases[row].said.size()) << texts.join(QLatin1Char('\n')).toStdString();
        EXPECT_LE(texts.size(), 8) << texts.join(QLatin1Char('\n')).toStdString();
    }
    EXPECT_TRUE(log.text().contains(QStringLiteral("**** Previous message repeated additional "))) << "the count of the repeats";

    // A read given up on a page change says nothing, not even that nothing was shown.
    const int before = log.lines().size();
    const std::atomic<bool> givenUp{true};
    EXPECT_TRUE(CImageModel::readPicture(files.last().filePath(), QSize(32, 32), givenUp).isNull());
    EXPECT_EQ(log.lines().size(), before) << log.text().toStdString();
}

TEST_F(ImageModelTest, AReadThatIsGivenUpGivesNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("photo.jpg"));
    ASSERT_TRUE(testsupport::writeFile(path, orientedJpeg(1)));
    const std::atomic<bool> going{false};
    const std::atomic<bool> givenUp{true};
    EXPECT_EQ(CImageModel::readPicture(path, QSize(32, 32), going).size(), QSize(32, 16));
    EXPECT_TRUE(CImageModel::readPicture(path, QSize(32, 32), givenUp).isNull());
}

TEST_F(ImageModelTest, RepeatedPaintsOfALoadingCellAskOnce)
{
    const QFileInfoList flat = flatFieldPhotos();
    if (flat.isEmpty())
        GTEST_SKIP() << kNoPhotos;
    CImageModel model;
    model.setThumbnailSize(QSize(61, 61));
    model.setFiles(flat);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    CThumbnailWatch watch(model);
    // The gallery repaints every visible cell ten times a second while thumbnails load: each
    // photo not shown yet is asked for once, however often it is painted.
    for (int paint = 0; paint < 200 && watch.arrivedRows().size() < flat.size(); ++paint) {
        paintAll(model);
        ASSERT_EQ(model.pendingRequests(), flat.size() - watch.arrivedRows().size()) << "paint " << paint;
        QTest::qWait(2);
    }
    ASSERT_TRUE(watch.waitFor(allRows(model)));
    EXPECT_EQ(model.pendingRequests(), 0);
    paintAll(model);
    QTest::qWait(100);
    // One signal per photo: none was read twice.
    EXPECT_EQ(changed.count(), flat.size());
}

TEST_F(ImageModelTest, AfterTheStopNothingIsAskedAndCachedThumbnailsStillShow)
{
    const QFileInfoList flat = flatFieldPhotos();
    if (flat.isEmpty())
        GTEST_SKIP() << kNoPhotos;
    CImageModel model;
    model.setThumbnailSize(QSize(63, 63));
    model.setFiles(flat.mid(0, 2));
    ASSERT_TRUE(showAll(model));
    model.stopPixmapThread();
    model.stopPixmapThread();
    model.setFiles(flat);
    CThumbnailWatch watch(model);
    for (int paint = 0; paint < 20; ++paint)
        paintAll(model);
    EXPECT_EQ(model.pendingRequests(), 0);
    QTest::qWait(200);
    EXPECT_TRUE(watch.arrivedRows().isEmpty());
    EXPECT_EQ(thumbnail(model, 0).size(), QSize(41, 63)) << "cached before the stop";
    EXPECT_EQ(thumbnail(model, 5).size(), QSize(63, 63)) << "the placeholder";
}

TEST_F(ImageModelTest, DestroyingTheModelMidLoadDropsWhatIsQueued)
{
    const QFileInfoList flat = flatFieldPhotos();
    if (flat.isEmpty())
        GTEST_SKIP() << kNoPhotos;
    const QSize size(65, 65);
    QHash<int, qint64> shown; // the thumbnails that arrived before the end, by row
    {
        auto model = std::make_unique<CImageModel>();
        model->setThumbnailSize(size);
        model->setFiles(flat);
        CThumbnailWatch watch(*model);
        paintAll(*model);
        ASSERT_TRUE(watch.waitForAny());
        ASSERT_GT(model->pendingRequests(), 0);
        for (int row = 0; row < model->rowCount(); ++row)
            if (arrived(*model, row))
                shown.insert(row, thumbnail(*model, row).cacheKey());
        model.reset();
    }
    // A model of the same size finds in the cache only what arrived before the end, and reads
    // the rest itself: the rest of the queue was dropped, not read.
    CImageModel later;
    later.setThumbnailSize(size);
    later.setFiles(flat);
    CThumbnailWatch watch(later);
    paintAll(later);
    ASSERT_TRUE(watch.waitFor(allRows(later)));
    int cached = 0;
    for (int row = 0; row < later.rowCount(); ++row)
        cached += thumbnail(later, row).cacheKey() == shown.value(row, -1) ? 1 : 0;
    EXPECT_EQ(cached, shown.size());
    EXPECT_GE(cached, 1);
    EXPECT_LT(cached, flat.size());
}

TEST_F(ImageModelTest, TheCacheStaysWithinItsBytes)
{
    const QFileInfoList flat = flatFieldPhotos();
    if (flat.isEmpty())
        GTEST_SKIP() << kNoPhotos;
    // Thumbnails of 100 x 150 pixels take 60,000 bytes each, so about 17 fit in a mebibyte.
    const int limit = 1024 * 1024;
    CImageModel::setCacheLimit(limit);
    ASSERT_EQ(CImageModel::cacheLimit(), limit);
    EXPECT_LE(CImageModel::cacheUse(), limit);
    CImageModel model;
    ASSERT_TRUE(readThumbnails(model, flat, QSize(100, 150)));
    EXPECT_LE(CImageModel::cacheUse(), limit);
    int cached = 0;
    for (int row = 0; row < model.rowCount(); ++row)
        cached += arrived(model, row) ? 1 : 0;
    EXPECT_GE(cached, 10);
    EXPECT_LT(cached, flat.size());
}

TEST_F(ImageModelTest, ListsReplacedInALoopWhileThumbnailsLoad)
{
    const QFileInfoList flat = flatFieldPhotos();
    const QFileInfoList natural = naturalPhotos();
    if (flat.isEmpty() || natural.isEmpty())
        GTEST_SKIP() << kNoPhotos;
    auto model = std::make_unique<CImageModel>();
    {
        QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        model->setThumbnailSize(QSize(67, 67));
        for (int round = 0; round < 30; ++round) {
            model->setFiles(round % 2 ? natural : flat);
            paintAll(*model);
            model->setState(round % model->rowCount(), CImageModel::Started);
            QTest::qWait(round % 3 * 10);
        }
        model->setFiles(natural);
        ASSERT_TRUE(showAll(*model));
        for (int row = 0; row < model->rowCount(); ++row)
            EXPECT_EQ(thumbnail(*model, row).size(), QSize(67, 44)) << row;
        model->setFiles(flat);
        paintAll(*model);
        model->setThumbnailSize(QSize(69, 69));
        paintAll(*model);
    }
    // Ends while it is reading.
    model.reset();
}

namespace {

// A picture of one colour, `width` x 40 pixels, as JPEG bytes.
QByteArray plainJpeg(const QColor& colour, int width)
{
    QImage image(width, 40, QImage::Format_RGB32);
    image.fill(colour);
    return testsupport::encodedPicture(image, "jpeg");
}

// A visit of a gallery page: a new model shows the files until every thumbnail has arrived.
struct SVisit
{
    QVector<int> states;
    QVector<QPixmap> pixmaps;
};

// Every row's thumbnail settled: none loading and none asked for.
bool waitUntilShown(CImageModel& model)
{
    QDeadlineTimer deadline(30000);
    for (;;) {
        paintAll(model);
        bool loading = model.pendingRequests() > 0;
        for (int row = 0; row < model.rowCount(); ++row)
            loading = loading || model.index(row).data(CImageModel::ThumbnailStateRole).toInt() == CImageModel::ThumbnailLoading;
        if (!loading)
            return true;
        if (deadline.hasExpired())
            return false;
        QTest::qWait(10);
    }
}

SVisit visit(const QFileInfoList& files, const QSize& size)
{
    CImageModel model;
    model.setThumbnailSize(size);
    model.setFiles(files);
    SVisit seen;
    if (!waitUntilShown(model))
        return seen;
    for (int row = 0; row < model.rowCount(); ++row) {
        seen.states.append(model.index(row).data(CImageModel::ThumbnailStateRole).toInt());
        seen.pixmaps.append(thumbnail(model, row));
    }
    return seen;
}

QColor middleColour(const QPixmap& pixmap)
{
    const QImage image = pixmap.toImage();
    return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
}

bool near(const QColor& a, const QColor& b)
{
    return qAbs(a.red() - b.red()) < 24 && qAbs(a.green() - b.green()) < 24 && qAbs(a.blue() - b.blue()) < 24;
}

} // namespace

// What is kept of a thumbnail goes with the file the path names and its state, not with the path:
// a photo that could not be read when first shown (it was still being copied), one replaced under
// its name and one rewritten in place are read again at the next visit of the gallery; an
// unchanged one comes from the cache, not read again.
TEST_F(ImageModelTest, AFileThatChangedBetweenTwoVisitsIsReadAgain)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray red = plainJpeg(Qt::red, 80);
    const QByteArray blue = plainJpeg(Qt::blue, 60);
    const QByteArray green = plainJpeg(Qt::green, 80);
    const struct
    {
        const char* name;
        QByteArray before;
        int stateBefore;
        std::function<bool(const QString&)> change;
        QColor after;
    } cases[] = {
        {"copying.jpg", red.left(red.size() / 8), CImageModel::ThumbnailUnreadable,
         [&](const QString& path) { return testsupport::writeFile(path, red); }, Qt::red},
        {"replaced.jpg", red, CImageModel::ThumbnailShown,
         [&](const QString& path) {
             const QString other = path + QStringLiteral(".new");
             return testsupport::writeFile(other, blue) && ::rename(QFile::encodeName(other).constData(),
                                                                    QFile::encodeName(path).constData()) == 0;
         },
         Qt::blue},
        {"rewritten.jpg", red, CImageModel::ThumbnailShown,
         [&](const QString& path) { return testsupport::writeFile(path, green); }, Qt::green},
        {"unchanged.jpg", red, CImageModel::ThumbnailShown, nullptr, Qt::red},
    };
    QFileInfoList files;
    for (const auto& c : cases) {
        const QString path = dir.filePath(QLatin1String(c.name));
        ASSERT_TRUE(testsupport::writeFile(path, c.before));
        ASSERT_TRUE(settle(path));
        files.append(QFileInfo(path));
    }
    const QSize size(71, 71);
    const SVisit first = visit(files, size);
    ASSERT_EQ(first.states.size(), files.size());
    for (int row = 0; row < files.size(); ++row) {
        if (cases[row].change) {
            ASSERT_TRUE(cases[row].change(files.at(row).filePath())) << cases[row].name;
            ASSERT_TRUE(settle(files.at(row).filePath()));
        }
    }
    const SVisit second = visit(files, size);
    ASSERT_EQ(second.states.size(), files.size());
    for (int row = 0; row < files.size(); ++row) {
        SCOPED_TRACE(cases[row].name);
        EXPECT_EQ(first.states.at(row), cases[row].stateBefore);
        EXPECT_EQ(second.states.at(row), CImageModel::ThumbnailShown);
        EXPECT_TRUE(near(middleColour(second.pixmaps.at(row)), cases[row].after))
            << middleColour(second.pixmaps.at(row)).name().toStdString();
    }
    EXPECT_EQ(second.pixmaps.at(3).cacheKey(), first.pixmaps.at(3).cacheKey()) << "the unchanged photo is not read again";
}

// Within one visit, a result stored for a photo has its thumbnail checked against the file again:
// the photo that the analysis could read shows its picture, not "cannot be read" from before.
TEST_F(ImageModelTest, AResultStoredForAPhotoChecksItsThumbnailAgain)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray photo = plainJpeg(Qt::red, 80);
    const QString copying = dir.filePath(QStringLiteral("copying.jpg"));
    const QString whole = dir.filePath(QStringLiteral("whole.jpg"));
    ASSERT_TRUE(testsupport::writeFile(copying, photo.left(photo.size() / 8)));
    ASSERT_TRUE(testsupport::writeFile(whole, photo));
    ASSERT_TRUE(settle(copying) && settle(whole));
    CImageModel model;
    model.setThumbnailSize(QSize(73, 73));
    model.setFiles({QFileInfo(copying), QFileInfo(whole)});
    ASSERT_TRUE(waitUntilShown(model));
    ASSERT_EQ(model.index(0).data(CImageModel::ThumbnailStateRole).toInt(), CImageModel::ThumbnailUnreadable);
    const qint64 shown = thumbnail(model, 1).cacheKey();

    ASSERT_TRUE(testsupport::writeFile(copying, photo));
    ASSERT_TRUE(settle(copying));
    for (int row : {0, 1})
        model.setResult(row, analysisResult(true, 0.999, 0.05, Error::Success));
    // What was shown stays while the files are looked at again.
    EXPECT_EQ(model.index(0).data(CImageModel::ThumbnailStateRole).toInt(), CImageModel::ThumbnailUnreadable);
    EXPECT_EQ(thumbnail(model, 1).cacheKey(), shown);
    ASSERT_TRUE(waitUntilShown(model));
    EXPECT_EQ(model.index(0).data(CImageModel::ThumbnailStateRole).toInt(), CImageModel::ThumbnailShown);
    EXPECT_TRUE(near(middleColour(thumbnail(model, 0)), Qt::red));
    EXPECT_EQ(thumbnail(model, 1).cacheKey(), shown) << "the unchanged photo is not read again";
}
