// The functions every page shares: captions of the large buttons at the window's scale, the
// dimming of the current page, and the two-state icon.
#include "windowtestsupport.h"

#include <tessaloc/gui/pagefunctions.h>

#include <qcontrols/richtextbutton.h>

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QToolTip>

#include <algorithm>

namespace {

// The font sizes a caption asks for, in order.
QList<int> fontSizes(const QString& html)
{
    QList<int> sizes;
    QRegularExpressionMatchIterator it = QRegularExpression(QStringLiteral("font-size: (\\d+)px")).globalMatch(html);
    while (it.hasNext())
        sizes << it.next().captured(1).toInt();
    return sizes;
}

bool isSeparator(QChar c)
{
    return c.isSpace() || QStringLiteral("/\\_-.").contains(c);
}

// Whether the text holds exactly one character a reader sees (a grapheme).
bool isOneCharacter(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    return !text.isEmpty() && finder.toNextBoundary() == text.size();
}

} // namespace

// A tip beside a gallery cell goes where it lies whole on the screen without covering the cell:
// above it, else below, else to its right, else to its left; where none is, where it covers the
// least. The numbers are those of a screen of 1024 x 600 at a Qt scale factor of 2.
TEST(PageFunctions, ATipBesideItsWidgetCoversNothingOfItWhereverThereIsRoom)
{
    const QRect screen(0, 0, 512, 300);
    const QSize cell(66, 74);
    const QSize tip(460, 70);
    const struct
    {
        const char* name;
        QRect keepClear;
        QSize tip;
        QPoint expected;
    } cases[] = {
        {"room above", QRect(QPoint(100, 150), cell), tip, QPoint(52, 80)},
        {"at the top: below", QRect(QPoint(10, 20), cell), tip, QPoint(10, 94)},
        {"at the left edge", QRect(QPoint(0, 150), cell), tip, QPoint(0, 80)},
        {"a tall tip at the left: to the right", QRect(QPoint(0, 100), cell), QSize(300, 200), QPoint(66, 100)},
        {"a tall tip at the right: to the left", QRect(QPoint(440, 100), cell), QSize(300, 200), QPoint(140, 100)},
        {"a tall tip low at the right: above, moved in", QRect(QPoint(440, 220), cell), QSize(300, 200), QPoint(212, 20)},
        {"no room anywhere", QRect(QPoint(50, 60), QSize(420, 200)), QSize(500, 100), QPoint(12, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QPoint at = toolTipPositionBeside(c.keepClear, c.tip, screen);
        EXPECT_EQ(at, c.expected);
        const QRect placed(at, c.tip);
        EXPECT_TRUE(screen.contains(placed));
        if (std::string(c.name) != "no room anywhere") {
            EXPECT_FALSE(placed.intersects(c.keepClear));
        }
    }
}

TEST(PageFunctions, ToolTipLinesFitTheWidthBreakAfterSeparatorsOrAnywhereAndKeepTheText)
{
    const QFontMetrics metrics(QToolTip::font());
    // A screen 1024 pixels wide less the tip's margins.
    const int screen = 1024 * 9 / 10;
    const QString emoji = QString::fromUtf8("\xF0\x9F\x93\xB7");
    const QString accented = QString::fromUtf8("e\xCC\x81");
    const struct
    {
        const char* name;
        QString text;
        int width;
        int minimumLines;
    } cases[] = {
        {"150 characters without a separator", QString(146, QLatin1Char('a')) + QStringLiteral(".jpg"), screen, 2},
        {"150 wide letters", QString(150, QLatin1Char('W')), screen, 2},
        {"a deep path", QStringLiteral("/home/examiner/cases/2026/case 0042/camera one/flat fields/").repeated(3) +
                            QStringLiteral("Nikon_D70_0_19445.JPG"), screen, 2},
        {"a short name", QStringLiteral("Nikon_D70_0_19445.JPG"), screen, 1},
        {"pictures of a camera", emoji.repeated(150) + QStringLiteral(".jpeg"), screen, 2},
        {"accents", accented.repeated(200), 300, 2},
        {"narrower than any letter", QStringLiteral("ab/") + emoji + accented, 1, 5},
        {"nothing", QString(), screen, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList lines = toolTipLines(c.text, metrics, c.width);
        EXPECT_EQ(lines.join(QString()), c.text) << "the text as it stands, only broken into lines";
        EXPECT_GE(lines.size(), c.minimumLines);
        for (int i = 0; i < lines.size(); ++i) {
            const QString& line = lines.at(i);
            SCOPED_TRACE(line.toStdString());
            ASSERT_FALSE(line.isEmpty());
            EXPECT_TRUE(metrics.horizontalAdvance(line) <= c.width || isOneCharacter(line)) << "too wide";
            EXPECT_FALSE(line.at(0).isLowSurrogate() || line.at(0).category() == QChar::Mark_NonSpacing)
                << "a character split";
            if (i + 1 == lines.size())
                continue;
            // Broken after the last separator that fits; with none, no later than it must.
            const bool hasSeparator = std::any_of(line.begin(), line.end() - 1, isSeparator);
            if (hasSeparator) {
                EXPECT_TRUE(isSeparator(line.back())) << "not broken after its last separator";
            } else {
                QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, lines.at(i + 1));
                const QString longer = line + lines.at(i + 1).left(finder.toNextBoundary());
                EXPECT_GT(metrics.horizontalAdvance(longer), c.width) << "broken before it had to be";
            }
        }
    }
}

TEST(PageFunctions, CaptionsAreSizedByTheScaleTruncated)
{
    const struct
    {
        double scale;
        int oneLine;
        QList<int> twoLines; // title, description
        int lineHeight;
    } cases[] = {
        {1.0, 29, {33, 17}, 20},
        {0.8, 23, {26, 13}, 16},
        {1.5, 43, {49, 25}, 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        EXPECT_EQ(fontSizes(richTextCaption(QStringLiteral("Learn"), c.scale)), QList<int>{c.oneLine});
        const QString two = richTextCaptionWithDescription(QStringLiteral("Analyze"), QStringLiteral("photos"), c.scale);
        EXPECT_EQ(fontSizes(two), c.twoLines);
        EXPECT_TRUE(two.contains(QStringLiteral("line-height: %1px").arg(c.lineHeight)));
    }
}

TEST(PageFunctions, PercentSignsInCaptionsStayAsWritten)
{
    const struct
    {
        const char* title;
        const char* description;
    } cases[] = {
        {"Report %2", "All %1 photos selected"},
        {"100% done", "%3 %4"},
    };
    for (const auto& c : cases) {
        const QString title = QString::fromUtf8(c.title);
        const QString description = QString::fromUtf8(c.description);
        const QString text = windowtests::plainText(richTextCaptionWithDescription(title, description, 1.0));
        EXPECT_EQ(text, title + QLatin1Char('\n') + description);
        EXPECT_EQ(windowtests::plainText(richTextCaption(title, 1.0)), title);
    }
}

TEST(PageFunctions, ButtonsTakeTheWindowsScaleAndTheirCaptionCanBeReplaced)
{
    auto window = windowtests::makeWindow(1.5);
    std::unique_ptr<qcontrols::CRichTextButton> plain(
        createRichTextButton(QStringLiteral("Home"), QIcon(), QStringLiteral("btnNavigateHome")));
    EXPECT_EQ(plain->objectName(), QStringLiteral("btnNavigateHome"));
    EXPECT_EQ(plain->parent(), nullptr);
    EXPECT_EQ(plain->text(), richTextCaption(QStringLiteral("Home"), 1.5));

    std::unique_ptr<qcontrols::CRichTextButton> report(createRichTextButtonWithDescription(
        QStringLiteral("Generate Report"), QStringLiteral("All 20 photos selected"), QIcon(),
        QStringLiteral("btnNavigateSaveReport")));
    EXPECT_EQ(windowtests::plainText(report->text()), QStringLiteral("Generate Report\nAll 20 photos selected"));
    setRichTextButtonText(report.get(), QStringLiteral("Generate Report"), QStringLiteral("3 photos selected for report"));
    EXPECT_EQ(report->text(), richTextCaptionWithDescription(QStringLiteral("Generate Report"),
                                                             QStringLiteral("3 photos selected for report"), 1.5));
}

TEST(PageFunctions, DimmingShowsTheCurrentPageAtSixtyPercentUntilUndimmed)
{
    {
        // No window: nothing to dim and nothing breaks.
        guitest::LogCapture log;
        dimMainWindow();
        undimMainWindow();
        EXPECT_EQ(log.debugLinesFrom(QStringLiteral("pagefunctions.cpp")), 2);
    }
    auto window = windowtests::makeWindow(1.0);
    auto* page = new QWidget;
    window->setScreen(page);
    dimMainWindow();
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(page->graphicsEffect());
    ASSERT_NE(effect, nullptr);
    EXPECT_DOUBLE_EQ(effect->opacity(), 0.6);
    undimMainWindow();
    EXPECT_EQ(page->graphicsEffect(), nullptr);
}

TEST(PageFunctions, TwoStateIconRecoloursOnlyWhiteAndKeepsAlpha)
{
    QImage image(3, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(255, 255, 255, 255));
    image.setPixel(1, 0, qRgba(255, 255, 255, 100));
    image.setPixel(2, 0, qRgba(10, 20, 30, 255));
    const QIcon icon = createTwoStateIcon(image, QColor(200, 40, 0));
    const struct
    {
        QIcon::Mode mode;
        QRgb expected[3];
    } cases[] = {
        {QIcon::Normal, {qRgba(200, 40, 0, 255), qRgba(200, 40, 0, 100), qRgba(10, 20, 30, 255)}},
        {QIcon::Disabled, {qRgba(130, 130, 130, 255), qRgba(130, 130, 130, 100), qRgba(10, 20, 30, 255)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const QImage shown = icon.pixmap(QSize(3, 1), c.mode).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(shown.size(), QSize(3, 1));
        for (int x = 0; x < 3; ++x) {
            // A half-transparent pixel goes through premultiplied form: one step either way.
            const QColor seen = shown.pixelColor(x, 0);
            const QColor expected = QColor::fromRgba(c.expected[x]);
            EXPECT_EQ(seen.alpha(), expected.alpha()) << "pixel " << x;
            EXPECT_NEAR(seen.red(), expected.red(), 1) << "pixel " << x;
            EXPECT_NEAR(seen.green(), expected.green(), 1) << "pixel " << x;
            EXPECT_NEAR(seen.blue(), expected.blue(), 1) << "pixel " << x;
        }
    }
}
