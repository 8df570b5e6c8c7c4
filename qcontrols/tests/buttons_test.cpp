// Rich-text and classic buttons: how they lay out and paint their parts, hover, mnemonics and
// touch.
#include "guitest.h"

#include <qcontrols/classicbutton.h>
#include <qcontrols/imageview.h>
#include <qcontrols/richtextbutton.h>

#include <gtest/gtest.h>

#include <QBoxLayout>
#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

using qcontrols::CClassicButton;
using qcontrols::CRichTextButton;

namespace {

// QIcon shrinks a pixmap to the requested size but does not enlarge it, so 64 pixels are enough to
// fill the 38-pixel icon area measured below.
QIcon solidIcon(const QColor& colour)
{
    QPixmap pixmap(64, 64);
    pixmap.fill(colour);
    return QIcon(pixmap);
}

// The limits let through red that scaling has shifted a little. White and light grey fail because
// their green and blue are high.
bool isRed(QRgb p)
{
    return qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60;
}

// The result is the bounding box of the red pixels. Uniting with a null rectangle gives the other
// operand, so the first red pixel starts the box, and an image without red returns a null
// rectangle.
QRect redArea(const QImage& image)
{
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (isRed(image.pixel(x, y)))
                box |= QRect(x, y, 1, 1);
    return box;
}

// Alpha is masked off on both sides, so a pixel counts by its red, green and blue alone. Blended
// edge pixels do not match.
int pixelsOf(const QImage& image, QRgb colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += (image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF);
    return count;
}

} // namespace

TEST(RichTextButton, IconSquareFollowsAlignmentPositionAndPadding)
{
    struct Case
    {
        const char* name;
        const char* text;
        Qt::Alignment alignment;
        CRichTextButton::ETextIconPosition position;
        int leftPadding;
        // Left edge of the icon square, given the button width W and the minimum size S.
        std::function<int(int W, QSize S)> squareLeft;
    };
    // Each formula gives the square's left edge, not the icon's. For "left with padding" the
    // square starts at 20 and is 48 wide, so the red area is expected at x 25, y 5 with a side of
    // 48 - 10 = 38.
    const Case cases[] = {
        {"left with padding", "Analyze", Qt::AlignLeft, CRichTextButton::TextRightToIcon, 20, [](int, QSize) { return 20; }},
        {"any other alignment starts at the padding", "Analyze", Qt::AlignLeft | Qt::AlignTop,
         CRichTextButton::TextRightToIcon, 7, [](int, QSize) { return 7; }},
        {"right", "Analyze", Qt::AlignRight, CRichTextButton::TextRightToIcon, 0, [](int W, QSize S) { return W - S.width(); }},
        {"right, text left of icon", "Analyze", Qt::AlignRight, CRichTextButton::TextLeftToIcon, 0,
         [](int W, QSize S) { return W - S.height(); }},
        {"centred", "Analyze", Qt::AlignHCenter, CRichTextButton::TextRightToIcon, 0,
         [](int W, QSize S) { return W / 2 - S.width() / 2; }},
        {"no text: icon at the left edge whatever the alignment", "", Qt::AlignRight,
         CRichTextButton::TextLeftToIcon, 0, [](int, QSize) { return 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRichTextButton button(QString::fromLatin1(c.text), solidIcon(Qt::red), QSize(32, 32));
        button.setMinimumHeight(48);
        button.resize(400, 48);
        button.setAlignment(c.alignment);
        button.setTextIconPosition(c.position);
        button.setProperty("leftPadding", c.leftPadding);
        const QSize S = button.minimumSizeHint();
        // The formulas take the height as the side of the icon square, so a different height would
        // make every position below meaningless.
        ASSERT_EQ(S.height(), 48);
        const int left = c.squareLeft(button.width(), S);
        // The icon sits in its square inside the icon margin of 5.
        EXPECT_EQ(redArea(button.grab().toImage()), QRect(left + 5, 5, S.height() - 10, S.height() - 10));
    }
}

TEST(RichTextButton, MinimumWidthOfAnEmptyCaptionIsTheIconSquare)
{
    // The square's side is the minimum height of 40, not the icon size of 32. Without an icon and
    // a caption the width falls to 0 while the height stays.
    CRichTextButton withIcon(QString(), solidIcon(Qt::red), QSize(32, 32));
    withIcon.setMinimumHeight(40);
    EXPECT_EQ(withIcon.minimumSizeHint(), QSize(40, 40));
    CRichTextButton bare{QString(), QIcon(), QSize()};
    bare.setMinimumHeight(40);
    EXPECT_EQ(bare.minimumSizeHint(), QSize(0, 40));

    // A caption adds its own width and the text margin on both sides.
    CRichTextButton captioned(QStringLiteral("<b>Learn</b>"), solidIcon(Qt::red), QSize(32, 32));
    const QPixmap caption = captioned.renderCaption();
    ASSERT_FALSE(caption.isNull());
    // No minimum height is set here, so the caption decides it: 4 pixels of margin above and
    // below. A caption of 50 x 16 would give a height of 24 and a width of 50 + 8 + 24 = 82, the
    // last part being the icon square.
    const int height = caption.height() + 8;
    EXPECT_EQ(captioned.minimumSizeHint(), QSize(caption.width() + 8 + height, height));
}

TEST(RichTextButton, CaptionIsStyledByTheButtonsNameAndHoverOfAnEnabledButton)
{
    QWidget page;
    // The sheet sits on the parent and reaches the caption label only through its object name,
    // which is the button's name with "_RichTextLabel" added. The button gets its name after
    // construction, so the label's name has to follow a later change.
    page.setStyleSheet(QStringLiteral("#btnLearn_RichTextLabel { color: #0000ff; background: white; }"
                                      "#btnLearn_RichTextLabel[Hovered=\"true\"] { color: #00ff00; }"));
    auto* button = new CRichTextButton(QStringLiteral("Learn fingerprint"), QIcon(), QSize(), &page);
    button->setObjectName(QStringLiteral("btnLearn"));

    struct Case
    {
        const char* name;
        bool enabled;
        bool enter;
        bool hovered;
        QRgb colour;
    };
    const Case cases[] = {
        {"resting", true, false, false, qRgb(0, 0, 255)},
        {"hovered", true, true, true, qRgb(0, 255, 0)},
        {"hovered while disabled", false, true, true, qRgb(0, 0, 255)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        button->setEnabled(c.enabled);
        // The same button serves all cases, so a Leave event first ends the hover that the case
        // before may have left.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(button, &leave);
        if (c.enter) {
            QEvent enter(QEvent::Enter);
            QApplication::sendEvent(button, &enter);
        }
        EXPECT_EQ(button->isHovered(), c.hovered);
        const QImage caption = button->renderCaption().toImage();
        EXPECT_EQ(button->captionLabel()->objectName(), QStringLiteral("btnLearn_RichTextLabel"));
        // Letter edges are blended with the white background and do not count, so more than 10
        // exact matches means that real strokes have the colour. The next check makes sure that
        // the other state's colour does not appear at all.
        EXPECT_GT(pixelsOf(caption, c.colour), 10);
        EXPECT_EQ(pixelsOf(caption, c.colour == qRgb(0, 255, 0) ? qRgb(0, 0, 255) : qRgb(0, 255, 0)), 0);
    }
}

TEST(RichTextButton, TouchTapClicksOnceAndOnlyInside)
{
    struct Case
    {
        const char* name;
        bool enabled;
        QPoint release;
        int clicks;
    };
    const Case cases[] = {
        {"tap", true, QPoint(50, 20), 1},
        {"finger slides off before lifting", true, QPoint(250, 20), 0},
        {"disabled", false, QPoint(50, 20), 0},
    };
    // One touch device serves all cases; each case builds its own window and button.
    QTouchDevice* device = QTest::createTouchDevice();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        window.resize(300, 100);
        auto* button = new CRichTextButton(QStringLiteral("Analyze"), QIcon(), QSize(), &window);
        // The button covers x 0 to 199 and y 0 to 39 of the window. A release at (50, 20) is
        // therefore inside it, and one at (250, 20) is in the window but off the button.
        button->setGeometry(0, 0, 200, 40);
        button->setEnabled(c.enabled);
        window.show();
        // The touches are addressed to the window and find the button by position, so the window
        // has to be on screen first.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QSignalSpy clicked(button, &QAbstractButton::clicked);
        QTest::touchEvent(&window, device).press(0, QPoint(50, 20), &window);
        QTest::touchEvent(&window, device).move(0, c.release, &window);
        QTest::touchEvent(&window, device).release(0, c.release, &window);
        // Events still queued are delivered before counting. Qt can also make mouse events out of
        // a touch, so a tap handled both ways would show up here as two clicks.
        QCoreApplication::processEvents();
        EXPECT_EQ(clicked.count(), c.clicks);
    }
}

TEST(ClassicButton, MnemonicLetterBecomesThePlainKeyShortcut)
{
    struct Case
    {
        const char* text;
        const char* shortcut;
    };
    // The expected key has no modifier: "&Yes" gives Y, whereas a plain Qt button would take Alt+Y
    // from the same text. The letter may stand inside the word and is upper-cased, as in "Sa&ve".
    // A digit after the ampersand, or nothing at all, gives no shortcut.
    const Case cases[] = {
        {"&Yes", "Y"}, {"&Copy text", "C"}, {"Copy text", ""}, {"OK", ""}, {"Sa&ve", "V"}, {"&1 photo", ""}, {"&", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CClassicButton button(QString::fromLatin1(c.text), QIcon(), CClassicButton::TextOnly);
        EXPECT_EQ(button.shortcut(), QKeySequence(QString::fromLatin1(c.shortcut)));
    }
}

TEST(ClassicButton, KindArrangesIconAndText)
{
    struct Case
    {
        int kind;
        bool vertical;
        bool iconFirst;
        bool hasIcon;
    };
    // The kind fixes two things, the direction of the layout and which part comes first.
    // TextAboveIcon, for example, is vertical with the text as item 0. With TextOnly the text is
    // the single item, so iconFirst is false there.
    const Case cases[] = {
        {CClassicButton::IconLeftOfText, false, true, true},
        {CClassicButton::TextLeftOfIcon, false, false, true},
        {CClassicButton::TextAboveIcon, true, false, true},
        {CClassicButton::IconAboveText, true, true, true},
        {CClassicButton::TextOnly, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        CClassicButton button(QStringLiteral("&Close"), solidIcon(Qt::red), c.kind);
        auto* layout = qobject_cast<QBoxLayout*>(button.layout());
        ASSERT_NE(layout, nullptr);
        EXPECT_EQ(layout->direction() == QBoxLayout::TopToBottom, c.vertical);
        // An icon is passed for every kind, so TextOnly has to ignore it: no icon view is reported
        // and no stray one is left among the children.
        EXPECT_EQ(button.iconView() != nullptr, c.hasIcon);
        EXPECT_EQ(button.findChildren<qcontrols::CImageView*>().size(), c.hasIcon ? 1 : 0);
        ASSERT_EQ(layout->count(), c.hasIcon ? 2 : 1);
        QWidget* first = layout->itemAt(0)->widget();
        EXPECT_EQ(first->objectName(), c.iconFirst ? QStringLiteral("classicButtonIcon") : QStringLiteral("classicButtonText"));
        EXPECT_EQ(button.textLabel()->objectName(), QStringLiteral("classicButtonText"));
        // With a buddy set, QLabel underlines the mnemonic letter instead of showing the
        // ampersand.
        EXPECT_EQ(button.textLabel()->buddy(), &button);
    }
}

TEST(ClassicButton, UnknownKindLeavesTheButtonWithoutLayout)
{
    // The capture has to exist before the button, because the line it counts is logged during
    // construction.
    guitest::LogCapture log;
    // The value 6 matches no kind. The constructor still finishes, but it logs one line and
    // installs no layout.
    CClassicButton button(QStringLiteral("x"), QIcon(), 6);
    EXPECT_EQ(button.layout(), nullptr);
    EXPECT_EQ(log.debugLinesFrom(QStringLiteral("classicbutton.cpp")), 1);
}
