// TIFF photos, which the folder listing offers beside JPEG, PNG and BMP, get their thumbnail,
// their preview and their report picture like any other photo. Qt reads TIFF only through its
// image formats plugin (Debian's qt5-image-formats-plugins, which scripts/deps.sh installs);
// without it these photos would show nothing, silently.
#include "modeltestsupport.h"

#include <tessaloc/generatortask.h>
#include <tessaloc/imagemodel.h>

#include <qutils/scaledimage.h>

#include <platform/mappedpages.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <QColor>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>

namespace {

// A picture twice as wide as high, red on the left and blue on the right, so that its size, its
// side and its colours can be told apart.
QImage twoHalves(const QSize& size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, x < size.width() / 2 ? qRgb(220, 30, 30) : qRgb(30, 30, 220));
    return image;
}

// The picture has the size and shows red left of blue.
void expectTwoHalves(const QImage& image, const QSize& size)
{
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), size);
    const QColor left = image.pixelColor(image.width() / 8, image.height() / 2);
    const QColor right = image.pixelColor(image.width() * 7 / 8, image.height() / 2);
    EXPECT_GT(left.red(), 150);
    EXPECT_LT(left.blue(), 100);
    EXPECT_GT(right.blue(), 150);
    EXPECT_LT(right.red(), 100);
}

struct STiffCase
{
    const char* name;
    int compression;   // QImageWriter's TIFF compression: 0 none, 1 LZW
};

void PrintTo(const STiffCase& c, std::ostream* out)
{
    *out << c.name;
}

class TiffPhotos : public ::testing::TestWithParam<STiffCase>
{
};

} // namespace

TEST_P(TiffPhotos, GetTheirThumbnailPreviewAndReportPicture)
{
    ASSERT_TRUE(QImageReader::supportedImageFormats().contains("tiff"))
        << "Qt reads no TIFF: the image formats plugin (qt5-image-formats-plugins) is missing";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QSize full(400, 200);
    const QString photo = dir.filePath(QStringLiteral("IMG_0001.tif"));
    QImageWriter writer(photo, "tiff");
    writer.setCompression(GetParam().compression);
    ASSERT_TRUE(writer.write(twoHalves(full))) << writer.errorString().toStdString();

    // The gallery's thumbnail, read on the model's thread.
    const QSize cell(175, 195);
    CImageModel model;
    model.setThumbnailSize(cell);
    model.setFiles({QFileInfo(photo)});
    modeltests::CThumbnailWatch watch(model);
    modeltests::paintAll(model);
    ASSERT_TRUE(watch.waitFor({0}));
    expectTwoHalves(model.index(0).data(CImageModel::ImageRole).value<QPixmap>().toImage(),
                    full.scaled(cell, Qt::KeepAspectRatio));

    // The preview, read the same way into its larger box.
    const QSize previewBox(360, 360);
    const std::atomic<bool> kept{false};
    expectTwoHalves(CImageModel::readPicture(photo, previewBox, kept), full.scaled(previewBox, Qt::KeepAspectRatio));

    // The report's picture, a JPEG.
    const QString picture = dir.filePath(QStringLiteral("0.jpg"));
    CReportLayout::SPhoto row;
    ASSERT_TRUE(CGeneratorTask::exportPhoto(QFileInfo(photo), QFileInfo(picture), row));
    EXPECT_EQ(row.picture, picture);
    const QSize box(CGeneratorTask::kPictureSize, CGeneratorTask::kPictureSize);
    QImageReader written(picture);
    EXPECT_EQ(written.format(), QByteArray("jpeg"));
    expectTwoHalves(written.read(), full.scaled(box, Qt::KeepAspectRatio));
}

INSTANTIATE_TEST_SUITE_P(Compressions, TiffPhotos,
                         ::testing::Values(STiffCase{"Uncompressed", 0}, STiffCase{"Lzw", 1}),
                         [](const ::testing::TestParamInfo<STiffCase>& info) { return std::string(info.param.name); });

namespace {

// The most of the file's pages that are resident while `read` runs, looked at every millisecond.
long long residentPeakWhile(const QString& path, const std::function<void()>& read)
{
    const QByteArray name = QFile::encodeName(path);
    std::atomic<bool> reading{true};
    long long peak = 0;
    std::thread watch([&] {
        while (reading) {
            peak = std::max(peak, platform::residentBytesOfFile(name.constData()));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    read();
    reading = false;
    watch.join();
    return peak;
}

} // namespace

// Qt's TIFF reader maps any file it is handed and keeps every page it read resident until the
// picture is done: all of a large uncompressed TIFF, beside its pixels. The window's readers hand
// it the file to read instead, so none of its pages stay the process's.
TEST(TiffPhotos, ReadingKeepsNoneOfTheFileResident)
{
    ASSERT_TRUE(QImageReader::supportedImageFormats().contains("tiff"));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString photo = dir.filePath(QStringLiteral("large.tif"));
    QImageWriter writer(photo, "tiff");
    writer.setCompression(0);
    ASSERT_TRUE(writer.write(twoHalves(QSize(3000, 2000))));
    ASSERT_GT(QFileInfo(photo).size(), 16 << 20);

    const std::atomic<bool> kept{false};
    const struct
    {
        const char* name;
        std::function<bool()> read;
    } readers[] = {
        {"thumbnail", [&] { return !CImageModel::readPicture(photo, QSize(175, 195), kept).isNull(); }},
        {"report picture",
         [&] {
             CReportLayout::SPhoto row;
             return CGeneratorTask::exportPhoto(QFileInfo(photo), QFileInfo(dir.filePath(QStringLiteral("0.jpg"))), row);
         }},
        {"scaled copy",
         [&] {
             return qutils::saveScaledImage(QFileInfo(photo), QFileInfo(dir.filePath(QStringLiteral("1.jpg"))), 300, 300,
                                            true);
         }},
    };
    for (const auto& reader : readers) {
        SCOPED_TRACE(reader.name);
        bool read = false;
        EXPECT_LT(residentPeakWhile(photo, [&] { read = reader.read(); }), 1 << 20);
        EXPECT_TRUE(read);
    }
}
