// Report-size copies of photos: box, width and height scaling, upright turning, GIF copies.
#include "sandbox.h"

#include <qutils/scaledimage.h>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>

using namespace qutils;

namespace {

// A JPEG whose stored top-left quadrant is red and the rest white, with an EXIF orientation
// entry when `orientation` is non-zero.
QByteArray jpegWithOrientation(int width, int height, int orientation)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < height / 2; ++y)
        for (int x = 0; x < width / 2; ++x)
            image.setPixel(x, y, qRgb(255, 0, 0));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    if (orientation == 0)
        return jpeg;
    // APP1: "Exif", little-endian TIFF header, IFD0 with the one Orientation (0x0112) entry.
    const QByteArray tiff = QByteArray::fromHex("49492a0008000000" "0100" "120103000100000000000000" "00000000");
    QByteArray exif = QByteArray("Exif\0\0", 6) + tiff;
    exif[6 + 8 + 2 + 8] = static_cast<char>(orientation);
    const int length = exif.size() + 2;
    QByteArray app1 = QByteArray::fromHex("ffe1");
    app1.append(static_cast<char>(length >> 8)).append(static_cast<char>(length & 0xFF)).append(exif);
    return jpeg.left(2) + app1 + jpeg.mid(2);
}

class ScaledImage : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString write(const char* name, const QByteArray& bytes)
    {
        const QString path = m_dir.filePath(QLatin1String(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    QString path(const char* name) const { return m_dir.filePath(QLatin1String(name)); }

    QTemporaryDir m_dir;
};

bool isRed(QRgb c) { return qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60; }
bool isWhite(QRgb c) { return qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) > 200; }

TEST_F(ScaledImage, QuarterTurnedPhotoComesOutUprightInTheBox)
{
    const QString source = write("big.jpg", jpegWithOrientation(4000, 3000, 6));
    ASSERT_TRUE(saveScaledImage(QFileInfo(source), QFileInfo(path("small.jpg")), 300, 300, true));
    QImageReader reader(path("small.jpg"));
    reader.setAutoTransform(false);
    const QImage out = reader.read();
    ASSERT_EQ(out.size(), QSize(225, 300));
    // A quarter turn clockwise takes the stored top-left quadrant to the top right.
    EXPECT_TRUE(isRed(out.pixel(200, 20)));
    EXPECT_TRUE(isWhite(out.pixel(20, 20)));
    EXPECT_TRUE(isWhite(out.pixel(200, 280)));

    ASSERT_TRUE(saveScaledImage(QFileInfo(source), QFileInfo(path("kept.png")), 300, 300, false));
    EXPECT_EQ(QImage(path("kept.png")).size(), QSize(300, 225));
}

// A TIFF with the same picture as jpegWithOrientation, its orientation in the TIFF's own tag.
bool writeTiff(const QString& path, int width, int height, QImageIOHandler::Transformations orientation)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < height / 2; ++y)
        for (int x = 0; x < width / 2; ++x)
            image.setPixel(x, y, qRgb(255, 0, 0));
    QImageWriter writer(path, "tiff");
    writer.setTransformation(orientation);
    return writer.write(image);
}

// Which quarters of the picture are red, read at their middles: top left, top right, bottom left,
// bottom right.
QString redQuarters(const QImage& image)
{
    QString quarters;
    for (const QPointF& at : {QPointF(0.25, 0.25), QPointF(0.75, 0.25), QPointF(0.25, 0.75), QPointF(0.75, 0.75)})
        quarters += isRed(image.pixel(int(at.x() * image.width()), int(at.y() * image.height()))) ? QLatin1Char('R')
                                                                                                   : QLatin1Char('.');
    return quarters;
}

// Every orientation a file can record, a JPEG's EXIF entry and a TIFF's tag alike, comes out as
// a reader that turns pictures itself (the way thumbnails are read) shows it.
TEST_F(ScaledImage, EveryRecordedOrientationOfJpegAndTiffComesOutAsTheThumbnailShowsIt)
{
    const QImageIOHandler::Transformations tiffOrientations[] = {
        QImageIOHandler::TransformationNone,          QImageIOHandler::TransformationMirror,
        QImageIOHandler::TransformationFlip,          QImageIOHandler::TransformationRotate180,
        QImageIOHandler::TransformationRotate90,      QImageIOHandler::TransformationMirrorAndRotate90,
        QImageIOHandler::TransformationFlipAndRotate90, QImageIOHandler::TransformationRotate270,
    };
    for (int format = 0; format < 2; ++format) {
        for (int i = 0; i < 8; ++i) {
            SCOPED_TRACE(QStringLiteral("%1 orientation %2").arg(format == 0 ? "jpeg" : "tiff").arg(i).toStdString());
            QString source;
            if (format == 0) {
                source = write("photo.jpg", jpegWithOrientation(400, 200, i + 1));
            } else {
                source = path("photo.tif");
                ASSERT_TRUE(writeTiff(source, 400, 200, tiffOrientations[i]));
                ASSERT_EQ(QImageReader(source).transformation(), tiffOrientations[i]) << "the fixture records it";
            }
            ASSERT_TRUE(saveScaledImage(QFileInfo(source), QFileInfo(path("out.png")), 300, 300, true));
            const QImage out(path("out.png"));
            QImageReader turning(source);
            turning.setAutoTransform(true);
            const QImage upright = turning.read();
            ASSERT_FALSE(upright.isNull());
            EXPECT_EQ(out.size(), upright.size().scaled(300, 300, Qt::KeepAspectRatio));
            EXPECT_EQ(redQuarters(out), redQuarters(upright));
        }
    }
}

struct SizeCase
{
    const char* name;
    int sourceWidth, sourceHeight;
    int width, height;
    QSize expected;
};

// The case's name in test listings, instead of its bytes.
void PrintTo(const SizeCase& c, std::ostream* out)
{
    *out << c.name;
}

class ScaledImageSize : public ScaledImage, public ::testing::WithParamInterface<SizeCase>
{
};

TEST_P(ScaledImageSize, ScalesAsAsked)
{
    const SizeCase& c = GetParam();
    const QString source = write("photo.jpg", jpegWithOrientation(c.sourceWidth, c.sourceHeight, 1));
    ASSERT_TRUE(saveScaledImage(QFileInfo(source), QFileInfo(path("out.png")), c.width, c.height, true));
    EXPECT_EQ(QImage(path("out.png")).size(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ScaledImageSize,
    ::testing::Values(SizeCase{"NarrowKeepsItsSize", 1000, 500, 300, -1, QSize(1000, 500)},
                      SizeCase{"WiderThanLimitGoesToWidth", 1121, 500, 300, -1, QSize(300, 134)},
                      SizeCase{"ToHeight", 800, 400, -1, 100, QSize(200, 100)},
                      SizeCase{"IntoBox", 600, 300, 300, 300, QSize(300, 150)}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

TEST_F(ScaledImage, GifDestinationIsAByteCopy)
{
    QImage frame(50, 40, QImage::Format_Indexed8);
    frame.setColorCount(2);
    frame.setColor(0, qRgb(0, 0, 0));
    frame.setColor(1, qRgb(255, 255, 255));
    frame.fill(1);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!frame.save(&buffer, "GIF")) {
        // No GIF writer: a minimal 1x1 GIF, with trailing bytes that a re-encoding would drop.
        bytes = QByteArray::fromHex("47494638396101000100800000000000ffffff21f90401000000002c00000000010001000002024401003b");
    }
    bytes.append("trailing application data");
    const QString source = write("anim.gif", bytes);
    write("photo.gif", "old copy");
    ASSERT_TRUE(saveScaledImage(QFileInfo(source), QFileInfo(path("photo.gif")), 10, 10, true));
    EXPECT_EQ(testsupport::readAll(path("photo.gif")), bytes);
}

TEST_F(ScaledImage, UnreadableSourceWritesNothing)
{
    const QString source = write("broken.jpg", QByteArray("\xFF\xD8 not a picture", 16));
    EXPECT_FALSE(saveScaledImage(QFileInfo(source), QFileInfo(path("out.jpg")), 300, 300, true));
    EXPECT_FALSE(saveScaledImage(QFileInfo(path("absent.jpg")), QFileInfo(path("out.gif")), 300, 300, true));
    EXPECT_FALSE(QFile::exists(path("out.jpg")));
    EXPECT_FALSE(QFile::exists(path("out.gif")));
}

TEST_F(ScaledImage, UnknownFormatLeavesNoFile)
{
    const QString source = write("photo.jpg", jpegWithOrientation(64, 48, 0));
    EXPECT_FALSE(saveScaledImage(QFileInfo(source), QFileInfo(path("out.nosuchformat")), 32, 32, false));
    EXPECT_TRUE(QDir(m_dir.path()).entryList({QStringLiteral("out*")}, QDir::Files).isEmpty());
}

// The picture's bytes stay buffered until the end: a disk that fills up then must still fail the
// save, and whatever was there before stays.
// Scaled pictures and GIF copies alike.
TEST_F(ScaledImage, FullDiskAtTheLastWriteFailsAndKeepsTheOldFile)
{
    const QString source = write("photo.jpg", jpegWithOrientation(800, 600, 0));
    const QByteArray old("old picture");
    for (const char* name : {"out.png", "out.gif"}) {
        write(name, old);
        {
            testsupport::FileSizeLimit limit(64);
            ASSERT_TRUE(limit.active());
            EXPECT_FALSE(saveScaledImage(QFileInfo(source), QFileInfo(path(name)), 300, 300, false)) << name;
        }
        EXPECT_EQ(testsupport::readAll(path(name)), old) << name;
        EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files).size(), 2) << name << ": no temporary file is left";
        QFile::remove(path(name));
    }
}

TEST_F(ScaledImage, RealFlatFieldPhotoIsTurnedUpright)
{
    QDir folder(QStringLiteral(TESSALOC_TEST_DATA_DIR "/dresden/ff-jpg"));
    const QStringList photos = folder.entryList({QStringLiteral("Nikon_D70_0_*.JPG")}, QDir::Files, QDir::Name);
    if (photos.isEmpty())
        GTEST_SKIP() << "flat-field photos not found in " << TESSALOC_TEST_DATA_DIR;
    ASSERT_TRUE(saveScaledImage(QFileInfo(folder.filePath(photos.first())), QFileInfo(path("ff.jpg")), 300, 300, true));
    QImageReader reader(path("ff.jpg"));
    reader.setAutoTransform(false);
    // 3008 x 2000 stored with orientation 6: 300 x 199 in the box, then a quarter turn.
    EXPECT_EQ(reader.read().size(), QSize(199, 300));
}

} // namespace
