// Image views: where a picture lands in its view, the icon property, the frame animation, and
// the colour replacement the combo box and the intro page use.
#include "guitest.h"

#include <qcontrols/imageview.h>
#include <qcontrols/imageviewanimated.h>

#include <gtest/gtest.h>

#include <QPainter>
#include <QSignalSpy>
#include <QTest>

using qcontrols::CImageView;
using qcontrols::CImageViewAnimated;

namespace {

QPixmap solid(const QSize& size, const QColor& colour)
{
    QPixmap pixmap(size);
    pixmap.fill(colour);
    return pixmap;
}

// Each channel may differ by up to 39, which absorbs the small shifts of scaling. Pure red, green
// and blue lie far enough apart not to be mistaken for each other.
bool isColour(QRgb pixel, const QColor& colour)
{
    return qAbs(qRed(pixel) - colour.red()) < 40 && qAbs(qGreen(pixel) - colour.green()) < 40
        && qAbs(qBlue(pixel) - colour.blue()) < 40;
}

// The bounding box of the pixels of that colour in the widget as it paints.
QRect paintedArea(QWidget& widget, const QColor& colour)
{
    // grab renders the widget even if it was never shown, so the tests for painting need no window
    // on screen.
    const QImage image = widget.grab().toImage();
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (isColour(image.pixel(x, y), colour))
                box |= QRect(x, y, 1, 1);
    return box;
}

} // namespace

TEST(ImageView, PlacesTheIconByItsSizeAndTheAlignment)
{
    struct Case
    {
        const char* name;
        QSize view;
        QSize picture;
        Qt::Alignment alignment;
        QRect expected;
    };
    // A 32 x 32 icon in a 100 x 50 view grows to 50 x 50, and centring puts it at x (100 - 50) / 2
    // = 25. A 120 x 20 icon is first shrunk to a width of 100, its height becoming 20 * 100 / 120
    // = 16 in whole pixels. It fills the width, so it does not grow again: centred it starts at y
    // (50 - 16) / 2 = 17, at the bottom at 50 - 16 = 34.
    const Case cases[] = {
        {"small icon is scaled up to the height and centred", {100, 50}, {32, 32}, Qt::AlignCenter, {25, 0, 50, 50}},
        {"left", {100, 50}, {32, 32}, Qt::AlignLeft | Qt::AlignVCenter, {0, 0, 50, 50}},
        {"right", {100, 50}, {32, 32}, Qt::AlignRight | Qt::AlignVCenter, {50, 0, 50, 50}},
        {"tall icon in a square, at the top", {100, 100}, {20, 40}, Qt::AlignTop | Qt::AlignHCenter, {25, 0, 50, 100}},
        {"larger icon is shrunk by the icon, not scaled further", {20, 20}, {32, 32}, Qt::AlignCenter, {0, 0, 20, 20}},
        {"wide icon keeps its shrunk height, centred", {100, 50}, {120, 20}, Qt::AlignCenter, {0, 17, 100, 16}},
        {"wide icon at the bottom", {100, 50}, {120, 20}, Qt::AlignBottom | Qt::AlignHCenter, {0, 34, 100, 16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CImageView view(nullptr, c.alignment);
        view.resize(c.view);
        // A default QSize is invalid, not 0 x 0, so this tells "nothing drawn" apart from an empty
        // picture.
        EXPECT_EQ(view.drawnSize(), QSize()) << "no picture yet";
        view.setIcon(QIcon(solid(c.picture, Qt::red)));
        EXPECT_EQ(paintedArea(view, Qt::red), c.expected);
        EXPECT_EQ(view.drawnSize(), c.expected.size());
    }
}

TEST(ImageView, DisabledViewPaintsTheDisabledPicture)
{
    QIcon icon(solid({32, 32}, Qt::red));
    // QIcon would make a greyed picture out of the red one if none were given for the disabled
    // state. Blue shows that the view asks the icon for that state.
    icon.addPixmap(solid({32, 32}, Qt::blue), QIcon::Disabled);
    CImageView view;
    view.resize(32, 32);
    view.setIcon(icon);
    EXPECT_FALSE(paintedArea(view, Qt::red).isEmpty());
    view.setEnabled(false);
    EXPECT_TRUE(paintedArea(view, Qt::red).isEmpty());
    EXPECT_EQ(paintedArea(view, Qt::blue), QRect(0, 0, 32, 32));
}

TEST(ImageView, NullIconIsRefusedAndTheOldOneStays)
{
    guitest::LogCapture log;
    CImageView view;
    view.resize(10, 10);
    view.setIcon(QIcon(solid({10, 10}, Qt::red)));
    // Only this call logs. It is refused as a whole, so the red picture is still stored and still
    // painted.
    view.setIcon(QIcon());
    EXPECT_FALSE(view.icon().isNull());
    EXPECT_EQ(paintedArea(view, Qt::red), QRect(0, 0, 10, 10));
    EXPECT_EQ(log.debugLinesFrom(QStringLiteral("imageview.cpp")), 1);
}

TEST(ImageView, IconPropertyLoadsThePathAndLogsOnlyAPathThatDoesNotLoad)
{
    struct Case
    {
        const char* path;
        bool loads;
        int logLines;
    };
    const Case cases[] = {
        {":/qcontrols/down-white.png", true, 0},
        {"", false, 0},
        {"/no/such/picture.png", false, 1},
        {":/qcontrols/no-such-picture.png", false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        guitest::LogCapture log;
        CImageView view;
        // A picture is present beforehand, so the cases also show that a path which does not load
        // removes it, unlike a null icon passed to setIcon.
        view.setIcon(QIcon(solid({8, 8}, Qt::red)));
        // setProperty returns true only for a property the class declares, so a renamed property
        // stops the test here.
        ASSERT_TRUE(view.setProperty("icon", QString::fromLatin1(c.path)));
        // The property returns the path as it was set, even when no picture could be loaded from
        // it.
        EXPECT_EQ(view.property("icon").toString(), QString::fromLatin1(c.path));
        EXPECT_EQ(!view.icon().isNull(), c.loads);
        EXPECT_EQ(log.debugLinesFrom(QStringLiteral("imageview.cpp")), c.logLines);
    }
}

TEST(ImageView, ReportsClicksAndResizesWithAPicture)
{
    CImageView view;
    view.resize(20, 20);
    // Qt holds back the resize events of a hidden widget until it is shown, so the view has to be
    // visible for the counts below.
    view.show();
    QSignalSpy clicked(&view, &CImageView::clicked);
    QSignalSpy resized(&view, &CImageView::resized);
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(clicked.count(), 1);

    view.resize(30, 30);
    EXPECT_EQ(resized.count(), 0) << "no picture, no report";
    view.setIcon(QIcon(solid({8, 8}, Qt::red)));
    view.resize(40, 40);
    // The single report comes from the resize to 40 x 40. Neither the earlier resize nor setting
    // the icon adds one.
    EXPECT_EQ(resized.count(), 1);
}

TEST(ImageViewAnimated, FramesAdvanceOneByOneAndWrapToTheFirst)
{
    CImageViewAnimated animation;
    QList<QIcon> frames;
    // The shades of red run from 0 to 7 * 30 = 210, so the eight frames are eight different
    // pictures.
    for (int i = 0; i < 8; ++i)
        frames << QIcon(solid({4, 4}, QColor(i * 30, 0, 0)));
    animation.setFrames(frames, 10);
    EXPECT_EQ(animation.interval(), 100);
    EXPECT_TRUE(animation.view()->icon().isNull()) << "nothing shows before the first tick";
    // The animation starts on frame 0 without showing it, so the first tick moves to frame 1.
    // Frame 0 is first shown after the wrap from 7.
    const int expected[] = {1, 2, 3, 4, 5, 6, 7, 0, 1};
    for (int frame : expected) {
        animation.nextFrame();
        EXPECT_EQ(animation.currentFrame(), frame);
        // Copies of an icon share its cache key, so equal keys mean that the view holds this very
        // frame and not just one that looks alike.
        EXPECT_EQ(animation.view()->icon().cacheKey(), frames.at(frame).cacheKey());
    }
}

TEST(ImageViewAnimated, RateSetsTheIntervalAndARateBelowOneIsRefused)
{
    struct Case
    {
        int framesPerSecond;
        int interval;
        int logLines;
    };
    // The interval is 1000 divided by the rate in whole milliseconds, so 3 frames per second give
    // 333. A refused rate leaves the earlier state of one frame at 4 per second, hence 250 and a
    // frame count of 1.
    const Case cases[] = {{10, 100, 0}, {3, 333, 0}, {1, 1000, 0}, {0, 250, 1}, {-5, 250, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.framesPerSecond);
        guitest::LogCapture log;
        CImageViewAnimated animation;
        const QList<QIcon> before{QIcon(solid({4, 4}, Qt::red))};
        // These frames give a refused call something to leave alone. They are set under the same
        // log capture, so a valid rate must not log either.
        animation.setFrames(before, 4);
        animation.setFrames({QIcon(solid({4, 4}, Qt::red)), QIcon(solid({4, 4}, Qt::blue))}, c.framesPerSecond);
        EXPECT_EQ(animation.interval(), c.interval);
        EXPECT_EQ(animation.frameCount(), c.logLines ? 1 : 2);
        EXPECT_EQ(log.debugLinesFrom(QStringLiteral("imageviewanimated.cpp")), c.logLines);
    }
}

TEST(ImageViewAnimated, RestartedAnimationStillAdvancesOneFramePerTick)
{
    CImageViewAnimated animation;
    // With three frames a double step from 0 lands on 2 and cannot be taken for a single one. At 2
    // frames per second the ticks are 500 ms apart, which leaves the polling below time to see
    // frame 1 before the next one.
    animation.setFrames({QIcon(solid({4, 4}, Qt::red)), QIcon(solid({4, 4}, Qt::green)), QIcon(solid({4, 4}, Qt::blue))}, 2);
    animation.start();
    animation.pause();
    // The second start must not add a second source of ticks next to the first, or each tick would
    // advance two frames.
    animation.start();
    EXPECT_TRUE(animation.isRunning());
    EXPECT_EQ(animation.currentFrame(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return animation.currentFrame() != 0; }, guitest::WaitLimitMs));
    EXPECT_EQ(animation.currentFrame(), 1);

    animation.stop();
    EXPECT_FALSE(animation.isRunning());
    // Stopping also removes the picture, so the view is as empty as before the first tick.
    EXPECT_TRUE(animation.view()->icon().isNull());
}

TEST(ImageViewAnimated, LoadingIconRunsTheLibrarysEightFrames)
{
    // The animation is created without a parent and returned as a plain pointer, so the test owns
    // it and has to delete it.
    std::unique_ptr<CImageViewAnimated> loading(CImageViewAnimated::createLoadingIcon());
    EXPECT_EQ(loading->objectName(), QStringLiteral("loadingIcon"));
    EXPECT_EQ(loading->frameCount(), 8);
    EXPECT_EQ(loading->interval(), 100);
    EXPECT_TRUE(loading->isRunning());
    EXPECT_EQ(loading->size(), QSize(30, 30));
    // Nothing shows before the first tick, so one frame is advanced by hand. A picture that is not
    // null then shows that the frame was really loaded.
    loading->nextFrame();
    EXPECT_FALSE(loading->view()->icon().pixmap(30, 30).isNull());
}

TEST(ReplaceColor, WhiteBecomesTheNewColourKeepingEachPixelsAlpha)
{
    struct Case
    {
        const char* name;
        QImage::Format format;
        int alpha;
    };
    const Case cases[] = {
        {"ARGB32 opaque", QImage::Format_ARGB32, 255},
        {"ARGB32 half", QImage::Format_ARGB32, 128},
        {"premultiplied opaque", QImage::Format_ARGB32_Premultiplied, 255},
        {"premultiplied half", QImage::Format_ARGB32_Premultiplied, 128},
        {"palette opaque", QImage::Format_Indexed8, 255},
        {"palette half", QImage::Format_Indexed8, 128},
        {"RGB32", QImage::Format_RGB32, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage image(4, 4, QImage::Format_ARGB32);
        image.fill(qRgba(255, 255, 255, c.alpha));
        // One black pixel in the corner is the control: it must come through the replacement
        // unchanged.
        image.setPixel(3, 3, qRgba(0, 0, 0, 255));
        // The colour table is given explicitly, so the palette holds exactly these two colours
        // with their alpha.
        if (c.format == QImage::Format_Indexed8)
            image = image.convertToFormat(c.format, {qRgba(255, 255, 255, c.alpha), qRgba(0, 0, 0, 255)});
        else
            image = image.convertToFormat(c.format);
        ASSERT_EQ(image.format(), c.format);

        // The colour to replace is given as opaque white, yet the half-transparent white pixels
        // have to match too: the comparison leaves alpha out, and each pixel keeps its own.
        qcontrols::replaceColor(image, 0xFFFFFFFF, 0xFF777777);

        // The image is changed in place and ends up as ARGB32 whatever format it came in, so
        // callers must not count on the old format.
        EXPECT_EQ(image.format(), QImage::Format_ARGB32);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                const QRgb p = image.pixel(x, y);
                if (x == 3 && y == 3) {
                    EXPECT_EQ(p, qRgba(0, 0, 0, 255)) << "other colours stay";
                    continue;
                }
                EXPECT_EQ(qRed(p), 0x77);
                EXPECT_EQ(qGreen(p), 0x77);
                EXPECT_EQ(qBlue(p), 0x77);
                // Converting to premultiplied colours and back rounds, so alpha may be off by one.
                EXPECT_NEAR(qAlpha(p), c.alpha, 1);
            }
    }
}

TEST(IconsFromFiles, OneIconPerFileInListOrder)
{
    // The empty files only provide paths to write to; the pictures are saved over them below.
    const QString red = guitest::writeTempFile(QStringLiteral("red.png"), QByteArray());
    const QString blue = guitest::writeTempFile(QStringLiteral("blue.png"), QByteArray());
    ASSERT_TRUE(solid({6, 6}, Qt::red).save(red));
    ASSERT_TRUE(solid({6, 6}, Qt::blue).save(blue));
    // Blue is listed first although red was created first, so the order can only come from the
    // list.
    const QList<QIcon> icons = qcontrols::iconsFromFiles({QFileInfo(blue), QFileInfo(red)});
    ASSERT_EQ(icons.size(), 2);
    EXPECT_TRUE(isColour(icons.at(0).pixmap(6, 6).toImage().pixel(2, 2), Qt::blue));
    EXPECT_TRUE(isColour(icons.at(1).pixmap(6, 6).toImage().pixel(2, 2), Qt::red));
}
