// One gallery cell: its colour, loading animation and detail button by analysis state, its size
// from the style sheet, names shown as named, and the hover panel.
#include "windowtestsupport.h"

#include <tessaloc/gui/galleryitem.h>
#include <tessaloc/gui/pagefunctions.h>
#include <tessaloc/imagemodel.h>

#include <qcontrols/imageview.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QToolTip>
#include <QTextDocument>
#include <QTimer>

namespace {

// Runs each test at both scales on a fresh cell. The window is the cell's parent and deletes it,
// so m_item is never deleted here. SetUp() shows neither of them: a test that needs real
// visibility or a settled layout has to show both itself.
class GalleryItemTest : public ::testing::TestWithParam<double>
{
protected:
    void SetUp() override
    {
        m_window = windowtests::makeWindow(GetParam());
        m_item = new CGalleryItem(m_window.get());
    }

    std::unique_ptr<CMainWindow> m_window;
    CGalleryItem* m_item = nullptr;
};

} // namespace

// One cell goes through all the states in turn, so each call must also undo what the previous one
// set: the detail button shown for Skipped has to be gone again for NoState.
TEST_P(GalleryItemTest, StateDecidesColourLoadingAnimationAndDetailButton)
{
    EXPECT_EQ(m_item->stateName(), QStringLiteral("normal"));
    EXPECT_FALSE(m_item->isLoadingShown());
    EXPECT_FALSE(m_item->isDetailButtonShown());

    // The last two rows are values that are no single state. They must fall back to the plain
    // look, so a combination such as NotFound with Skipped may not be taken for either of its
    // parts.
    const struct
    {
        int state;
        const char* name;
        bool loading;
        bool detail;
        QRgb panel; // the style sheet's colour of the panel, alpha first
    } cases[] = {
        {CImageModel::Started, "normal", true, false, 0x90000000},
        {CImageModel::VeryHigh, "success_very_high", false, true, 0xA000A700},
        {CImageModel::High, "success_high", false, true, 0xA094C200},
        {CImageModel::Medium, "success_medium", false, true, 0xA0E4C900},
        {CImageModel::Low, "success_low", false, true, 0xA0E98900},
        {CImageModel::NotFound, "fail", false, true, 0xA0C60000},
        // Neither the red of "No match" nor a match's colour: no verdict on the camera.
        {CImageModel::Unanalysed, "unanalysed", false, true, 0xA04A6784},
        {CImageModel::Skipped, "skipped", false, true, 0xA06A5A80},
        {CImageModel::NoState, "normal", false, false, 0x90000000},
        {CImageModel::Waiting, "normal", false, false, 0x90000000},
        {17, "normal", false, false, 0x90000000},
        {CImageModel::NotFound | CImageModel::Skipped, "normal", false, false, 0x90000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        m_item->updateStateProperty(c.state);
        EXPECT_EQ(m_item->stateName(), QString::fromLatin1(c.name));
        EXPECT_EQ(m_item->isLoadingShown(), c.loading);
        // The window is not shown in this test, so isVisible() would be false throughout.
        // isVisibleTo() asks whether the icon would show if its ancestors did.
        EXPECT_EQ(m_item->loadingIcon()->isVisibleTo(m_item), c.loading);
        // Asked relative to the button panel and not to the cell, because the panel itself is
        // closed until the pointer enters.
        EXPECT_EQ(m_item->detailResultButton()->isVisibleTo(m_item->buttonPanel()), c.detail);
        // The panel's colour over a black background.
        QImage shot = m_item->grab().toImage();
        const QPoint inPanel = m_item->content()->geometry().bottomLeft() + QPoint(10, -5);
        // fromRgba() keeps the alpha byte, while building a QColor straight from a QRgb would make
        // it opaque and leave nothing to blend.
        const QColor expected = QColor::fromRgba(c.panel);
        const QColor seen = shot.pixelColor(inPanel);
        const double a = expected.alphaF();
        const QColor cellGrey(0x60, 0x60, 0x60);
        // The expected value is the panel colour blended over the cell's grey. For NotFound, alpha
        // 0xA0 is 160 / 255 = 0.627, so red is 198 x 0.627 + 96 x 0.373 = 160, and green and blue
        // are 96 x 0.373 = 36. The tolerance of 3 absorbs rounding in the painting.
        EXPECT_NEAR(seen.red(), expected.red() * a + cellGrey.red() * (1 - a), 3);
        EXPECT_NEAR(seen.green(), expected.green() * a + cellGrey.green() * (1 - a), 3);
        EXPECT_NEAR(seen.blue(), expected.blue() * a + cellGrey.blue() * (1 - a), 3);
    }
}

TEST_P(GalleryItemTest, SizeComesFromTheStyleSheetAndTheLoadingIconSitsInTheMiddle)
{
    const double scale = GetParam();
    // At scale 1.5 the sides are 262.5 and 292.5, which round up to 263 and 293. The tiny addend
    // keeps a half from rounding down when the product comes out just below it.
    const QSize expected(qRound(175 * scale + 1e-9), qRound(195 * scale + 1e-9));
    EXPECT_EQ(m_item->sizeHint(), expected);
    EXPECT_EQ(m_item->size(), expected);
    const int icon = qRound(75 * scale + 1e-9);
    EXPECT_EQ(m_item->loadingIcon()->size(), QSize(icon, icon));
    // QRect::center() works in whole pixels. At scale 1.5 an icon of 113 in a width of 263 starts
    // at 75 and ends at 187, so both centres are at 131.
    EXPECT_EQ(m_item->loadingIcon()->geometry().center(), QRect(QPoint(0, 0), expected).center());
}

TEST_P(GalleryItemTest, NamesShowAsNamedAndFitTheCell)
{
    // Besides long names with and without places to break, the list holds characters that change
    // meaning elsewhere: tags and an ampersand in rich text, and %1 in a later arg() call.
    const char* names[] = {"Nikon_D70_0_19929.JPG", "<b>x</b>%1.JPG", "IMG_20240117_153012_HDR_Portrait-Mode.jpeg",
                           "AVeryLongNameWithoutAnySeparatorsAtAllToBreakAt.JPG", "a & b.jpg"};
    // The label gets its final width only once the cell is laid out on a shown window, and the
    // line widths below are measured against that width.
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    m_item->show();
    for (const char* name : names) {
        SCOPED_TRACE(name);
        m_item->setFileName(QString::fromUtf8(name));
        QLabel* label = m_item->nameLabel();
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_EQ(windowtests::readable(label->text()), QString::fromUtf8(name));
        // Every line fits the label's width: nothing is cut at the sides.
        const QRect needed = label->fontMetrics().boundingRect(QRect(0, 0, label->width(), 10000),
                                                               Qt::TextWordWrap | Qt::AlignHCenter, label->text());
        // With word wrap, boundingRect() grows wider than the given rectangle when a piece cannot
        // be broken, so a larger width here means text cut at the side. The height of 10000 leaves
        // room for any number of lines.
        EXPECT_LE(needed.width(), label->width());
    }
}

// Two files may differ by a space at either end of the name alone: the cell shows such spaces,
// the tooltip the name as it is.
TEST_P(GalleryItemTest, SpacesAtTheEndsOfANameAreShown)
{
    // Each space at an end gets its own mark, while spaces inside the name stay as they are. A
    // name of one space is both start and end, yet is marked once.
    const struct
    {
        const char* name;
        const char* shown;
    } cases[] = {
        {" lead.JPG", "\u2423lead.JPG"},
        {"  two.JPG", "\u2423\u2423two.JPG"},
        {"trail.JPG ", "trail.JPG\u2423"},
        {"in  the middle.JPG", "in  the middle.JPG"},
        {" ", "\u2423"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_item->setFileName(QString::fromUtf8(c.name));
        EXPECT_EQ(windowtests::readable(m_item->nameLabel()->text()), QString::fromUtf8(c.shown));
        // The tooltip is compared with the name itself, not with the marked form, so it tells the
        // user what the file is really called.
        EXPECT_EQ(windowtests::plainText(m_item->toolTip()), QString::fromUtf8(c.name));
    }
}

TEST_P(GalleryItemTest, ANameTooLongForTheCellIsShortenedInTheMiddleKeepingItsExtension)
{
    const QString longRun = QString(180, QLatin1Char('x'));
    // The cases cover a name with separators, an unbroken run, characters that take two QString
    // units each and must not be split by the cut, and names without a usable extension. After
    // "a." come 180 letters, too many to keep as an extension, so only the end of the run is
    // expected.
    const struct
    {
        QString name;
        QString start;
        QString end;
    } cases[] = {
        {QStringLiteral("Holiday_trip_to_the_mountains_with_the_whole_family_2019_summer_evening_Nikon_D70_0_19593.JPG"),
         QStringLiteral("Holiday"), QStringLiteral("19593.JPG")},
        {longRun + QStringLiteral(".JPG"), QStringLiteral("xxx"), QStringLiteral("xxx.JPG")},
        {QString::fromUtf8("\xF0\x9F\x93\xB7") .repeated(60) + QStringLiteral(".jpeg"), QString::fromUtf8("\xF0\x9F\x93\xB7"),
         QString::fromUtf8("\xF0\x9F\x93\xB7.jpeg")},
        {QStringLiteral("photo_") + longRun, QStringLiteral("photo_"), QStringLiteral("xxx")},
        {QStringLiteral("a.") + longRun, QStringLiteral("a."), QStringLiteral("xxx")},
    };
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    m_item->show();
    // A result text takes up room below the name, so the shortened name has to fit in what is left
    // of the cell.
    m_item->setDescription(QStringLiteral("<b>Match: very high probability</b>"));
    QLabel* label = m_item->nameLabel();
    // The height of a single line in the label's own font, used below as the unit for the number
    // of lines allowed.
    const int oneLine = label->fontMetrics().boundingRect(QRect(0, 0, label->width(), 1000), Qt::TextWordWrap, QStringLiteral("X")).height();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        m_item->setFileName(c.name);
        // Lets the event loop deliver pending layout work, so that the positions read below belong
        // to this name and not to the one before.
        QTest::qWait(10);
        const QString shown = windowtests::readable(label->text());
        EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
        EXPECT_TRUE(shown.startsWith(c.start)) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith(c.end)) << shown.toStdString();
        EXPECT_FALSE(shown.contains(QChar(0xFFFD)));
        // Within the lines the cell has, above the result and inside the cell.
        EXPECT_LE(label->heightForWidth(label->width()), oneLine * CGalleryItem::MaxNameLines + 2);
        EXPECT_LE(label->geometry().bottom(), m_item->descriptionLabel()->geometry().top());
        // The content rests on the bottom edge of the cell and grows upwards, so too many lines
        // would push its top above 0.
        EXPECT_GE(m_item->content()->geometry().top(), 0);
        // The whole name stays in the tooltip, as it stands.
        QTextDocument tip;
        // The tooltip is HTML. Reading it through a text document undoes the escaping and gives
        // the name to compare.
        tip.setHtml(m_item->toolTip());
        EXPECT_EQ(tip.toPlainText(), c.name);
    }
    // A name that fits is left whole, whatever the cell could take.
    m_item->setFileName(QStringLiteral("Nikon_D70_0_19929.JPG"));
    // The label held a shortened name just before, so this also shows that nothing of the
    // shortening carries over to the next name.
    EXPECT_EQ(windowtests::readable(label->text()), QStringLiteral("Nikon_D70_0_19929.JPG"));
}

TEST_P(GalleryItemTest, AnimationTurnsOneFrameATick)
{
    // Takes the first QTimer found below the cell, without a name. A second timer in the cell
    // could be picked up here instead.
    QTimer* timer = m_item->findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 100);
    EXPECT_EQ(m_item->currentFrame(), 1);
    // Stopped so that no real tick adds to the nine sent by hand.
    timer->stop();
    int repaints = 0;
    QObject::connect(m_item, &CGalleryItem::repaintRequest, [&] { ++repaints; });
    // timeout is a private signal of QTimer that other code cannot emit, so it is called by name.
    // From frame 1, seven ticks reach frame 8, the eighth returns to 1 and the ninth gives 2.
    // Every tick asks for a repaint, even though this cell was never put into the Started state.
    for (int tick = 0; tick < 9; ++tick)
        QMetaObject::invokeMethod(timer, "timeout");
    EXPECT_EQ(m_item->currentFrame(), 2);
    EXPECT_EQ(repaints, 9);
}

TEST_P(GalleryItemTest, HoverOpensThePanelAndLeavingClosesIt)
{
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    // High is one of the states with a detail button, so all three buttons are expected in the
    // open panel.
    m_item->updateStateProperty(CImageModel::High);
    m_item->setFileName(QStringLiteral("Nikon_D70_0_19445.JPG"));
    m_item->show();
    QTest::qWait(50);

    // The second round has no description. Its label must stay hidden after the pointer leaves,
    // not come back empty.
    for (const QString& description : {QStringLiteral("<b>Match: high probability</b>"), QString()}) {
        SCOPED_TRACE(description.toStdString());
        m_item->setDescription(description);
        EXPECT_EQ(m_item->descriptionLabel()->isVisibleTo(m_item), !description.isEmpty());

        // The event is sent straight to the content, so the test does not depend on where the real
        // pointer is. The panel opens over time, and it is fully open once the content covers the
        // whole cell.
        QEvent enter(QEvent::Enter);
        QCoreApplication::sendEvent(m_item->content(), &enter);
        ASSERT_TRUE(windowtests::waitUntil([&] { return m_item->content()->geometry() == m_item->rect(); }));
        EXPECT_TRUE(m_item->buttonPanel()->isVisible());
        EXPECT_FALSE(m_item->descriptionLabel()->isVisible());
        for (QPushButton* button : {m_item->openFolderButton(), m_item->externalViewerButton(), m_item->detailResultButton()}) {
            SCOPED_TRACE(button->objectName().toStdString());
            EXPECT_TRUE(button->isVisible());
            EXPECT_TRUE(m_item->rect().contains(QRect(button->mapTo(m_item, QPoint(0, 0)), button->size())))
                << "button inside the cell";
            EXPECT_GE(button->width(), button->sizeHint().width()) << "caption cut";
        }

        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(m_item->content(), &leave);
        // Closing also takes time and is finished when the panel's maximum height is down to 0.
        // Only then does the description return, and the next round starts from a closed cell.
        ASSERT_TRUE(windowtests::waitUntil([&] { return m_item->buttonPanel()->maximumHeight() == 0; }));
        EXPECT_FALSE(m_item->buttonPanel()->isVisible());
        EXPECT_EQ(m_item->descriptionLabel()->isVisible(), !description.isEmpty());
        EXPECT_EQ(m_item->content()->geometry().bottom(), m_item->rect().bottom());
    }
}

TEST_P(GalleryItemTest, ALongNamesToolTipFitsTheScreenInLines)
{
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    m_item->show();
    // 150 characters with no space to break at, so the line breaks have to be put in on purpose.
    const QString name = QString(146, QLatin1Char('a')) + QStringLiteral(".JPG");
    m_item->setFileName(name);
    const QRect screen = m_item->screen()->geometry();
    // The test screen is no wider than the 1024 pixels of a small one.
    ASSERT_LE(screen.width(), 1024);

    const QPoint local = m_item->rect().center();
    QHelpEvent help(QEvent::ToolTip, local, m_item->mapToGlobal(local));
    QCoreApplication::sendEvent(m_item, &help);
    QLabel* tip = nullptr;
    ASSERT_TRUE(windowtests::waitUntil([&] { return (tip = shownToolTip()) != nullptr; }));
    EXPECT_TRUE(screen.contains(tip->frameGeometry())) << "the tip leaves the screen";
    // Every character is shown, the extension at the end, in more than one line.
    QTextDocument shown;
    shown.setHtml(tip->text());
    // A line break can come out as a Unicode line separator or as a newline. Both are brought to
    // one form, so that taking the newlines out must give back exactly the name.
    const QString text = shown.toPlainText().replace(QChar::LineSeparator, QLatin1Char('\n'));
    EXPECT_GT(text.count(QLatin1Char('\n')), 0);
    EXPECT_EQ(QString(text).remove(QLatin1Char('\n')), name);
    EXPECT_TRUE(text.endsWith(QStringLiteral(".JPG")));
    // Qt has one tooltip for the whole application, so it is hidden here and not left for the next
    // test.
    QToolTip::hideText();
}

// The tip of a long name shows beside the cell, wherever the cell is on the screen, never over
// the buttons the pointer rests on.
TEST_P(GalleryItemTest, ALongNamesToolTipCoversNothingOfTheCell)
{
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    m_item->show();
    // 250 bytes, the most a name may hold.
    const QString name = QStringLiteral("Evidence_photo_from_the_seized_card_DCIM_100NIKON_").repeated(5).left(246) + QStringLiteral(".JPG");
    // The phrase has 50 characters, so five copies make 250, of which 246 are kept, and the
    // extension brings the name back to 250. It is plain ASCII, so characters and bytes count the
    // same.
    ASSERT_EQ(name.size(), 250);
    m_item->setFileName(name);
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(m_item->content(), &enter);
    // The tip is asked for over a button, so the panel has to be fully open before any button
    // position is read.
    ASSERT_TRUE(windowtests::waitUntil([&] { return m_item->content()->geometry() == m_item->rect(); }));

    const QRect screen = m_item->screen()->availableGeometry();
    // Two opposite corners and the left edge at half height leave different sides free for the
    // tip. On a 1024 x 768 screen starting at 0, a cell of 175 x 195 goes to 828, 552 for the
    // lower corner, which keeps it about 20 pixels from both edges.
    const QPoint places[] = {screen.topLeft() + QPoint(20, 20),
                             screen.bottomRight() - QPoint(m_item->width() + 20, m_item->height() + 20),
                             QPoint(screen.left(), screen.center().y() - m_item->height() / 2)};
    for (const QPoint& place : places) {
        SCOPED_TRACE(QStringLiteral("cell at %1, %2").arg(place.x()).arg(place.y()).toStdString());
        // move() takes coordinates of the parent, while the places are given on the screen.
        m_item->move(m_item->parentWidget()->mapFromGlobal(place));
        const QRect cell(m_item->mapToGlobal(QPoint(0, 0)), m_item->size());
        ASSERT_EQ(cell.topLeft(), place);
        QPushButton* button = m_item->externalViewerButton();
        // The help event goes to the cell, so the button's centre is turned into the cell's
        // coordinates.
        const QPoint local = button->mapTo(m_item, button->rect().center());
        QHelpEvent help(QEvent::ToolTip, local, m_item->mapToGlobal(local));
        QCoreApplication::sendEvent(m_item, &help);
        QLabel* tip = nullptr;
        ASSERT_TRUE(windowtests::waitUntil([&] { return (tip = shownToolTip()) != nullptr; }));
        EXPECT_FALSE(tip->frameGeometry().intersects(cell)) << "the tip covers the cell";
        EXPECT_TRUE(screen.contains(tip->frameGeometry())) << "the tip leaves the screen";
        // Hidden, Qt deletes its tip.
        QToolTip::hideText();
        // Without this wait the next round could find the old tip still there and check it against
        // the new place of the cell.
        ASSERT_TRUE(windowtests::waitUntil([] { return shownToolTip() == nullptr; }));
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, GalleryItemTest, ::testing::Values(1.0, 1.5),
                         [](const ::testing::TestParamInfo<double>& info) {
                             // Names are spelled out because googletest does not accept the dot of
                             // 1.5 in one. Anything other than 1.0 is called Scale150, so a third
                             // scale needs a name of its own here, as duplicate names are refused.
                             return info.param == 1.0 ? std::string("Scale100") : std::string("Scale150");
                         });
