// The library's pictures and fonts: what the widgets and the style sheets name must exist here.
#include "guitest.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QFontInfo>
#include <QImage>
#include <QTransform>

namespace {

// Colour type and bit depth from the PNG header (IHDR follows the 8-byte signature).
struct PngHeader
{
    int colourType = -1;
    int bitDepth = -1;
};

PngHeader pngHeader(const QByteArray& bytes)
{
    PngHeader header;
    if (bytes.size() > 25 && bytes.startsWith("\x89PNG\r\n\x1a\n") && bytes.mid(12, 4) == "IHDR") {
        header.bitDepth = static_cast<unsigned char>(bytes.at(24));
        header.colourType = static_cast<unsigned char>(bytes.at(25));
    }
    return header;
}

int opaqueWhitePixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            count += qAlpha(p) > 200 && qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200;
        }
    return count;
}

int transparentPixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(image.pixel(x, y)) == 0;
    return count;
}

} // namespace

TEST(Pictures, EveryNamedPictureIsAnRgbaPngWithWhiteShapeOnTransparency)
{
    QStringList names{QStringLiteral(":/qcontrols/down-white.png")};
    for (int i = 0; i < 8; ++i)
        names << QStringLiteral(":/qcontrols/loading%1.png").arg(i);
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QByteArray bytes = guitest::readFile(name);
        const PngHeader header = pngHeader(bytes);
        EXPECT_EQ(header.colourType, 6) << "not RGBA";
        EXPECT_EQ(header.bitDepth, 8);
        const QImage image = QImage::fromData(bytes);
        ASSERT_FALSE(image.isNull());
        EXPECT_TRUE(image.hasAlphaChannel());
        // Drawn at twice the shown size (25 x 25 for the arrow, 30 x 30 for the animation).
        EXPECT_EQ(image.size(), name.contains(QLatin1String("down")) ? QSize(50, 50) : QSize(60, 60));
        const int area = image.width() * image.height();
        EXPECT_GT(opaqueWhitePixels(image), area / 50) << "no visible shape";
        EXPECT_GT(transparentPixels(image), area / 2) << "no transparent surroundings";
    }
}

TEST(Pictures, LoadingFramesTurnTheSpinnerByAnEighthFromFrameToFrame)
{
    QVector<QImage> frames;
    for (int i = 0; i < 8; ++i)
        frames << QImage(QStringLiteral(":/qcontrols/loading%1.png").arg(i)).convertToFormat(QImage::Format_ARGB32);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const QImage& current = frames.at(i);
        const QImage& next = frames.at((i + 1) % 8);
        EXPECT_NE(current, next);
        // A quarter turn is exact on pixels: two frames on, the spinner has turned by 90 degrees.
        const QImage turned = current.transformed(QTransform().rotate(90));
        const QImage& twoOn = frames.at((i + 2) % 8);
        int differing = 0;
        for (int y = 0; y < turned.height(); ++y)
            for (int x = 0; x < turned.width(); ++x)
                differing += qAbs(qAlpha(turned.pixel(x, y)) - qAlpha(twoOn.pixel(x, y))) > 8;
        EXPECT_LT(differing, turned.width() * turned.height() / 100);
    }
}

TEST(Fonts, WindowsFamiliesOfTheStyleSheetsResolveToDejaVuSans)
{
    struct Case
    {
        const char* family;
        int weight;
        const char* style;
    };
    const Case cases[] = {
        {"Segoe UI", QFont::Normal, "Book"},
        {"Segoe UI Light", QFont::Normal, "Book"},
        // The style sheets ask for the light face with "font-weight: 200".
        {"Segoe UI Light", QFont::Light, "ExtraLight"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family);
        QFont font(QString::fromLatin1(c.family));
        font.setWeight(c.weight);
        font.setPixelSize(20);
        const QFontInfo info(font);
        EXPECT_EQ(info.family(), QStringLiteral("DejaVu Sans"));
        EXPECT_EQ(info.styleName(), QString::fromLatin1(c.style));
    }
}
