// The application style sheet as the program compiles and sets it: every length scaled, Qt
// parses all of it, and the rules reach the widgets they name.
#include "guitest.h"

#include <qcontrols/classicbutton.h>
#include <qcontrols/combobox.h>
#include <qcontrols/imageview.h>
#include <qcontrols/richtextbutton.h>
#include <qcontrols/stylesheetmanager.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFontInfo>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>

using qcontrols::CStyleSheetManager;

namespace {

const QString SheetPath = QStringLiteral(":/Tessaloc/stylesheet.qss");

class ApplicationSheet : public ::testing::Test
{
protected:
    void TearDown() override { qApp->setStyleSheet(QString()); }

    static QString compiled(double scale)
    {
        CStyleSheetManager::instance()->setStyleSheets({}, SheetPath, scale);
        return CStyleSheetManager::instance()->styleSheet();
    }
    static void apply(double scale) { qApp->setStyleSheet(compiled(scale)); }
};

// The sheet without its comments and quoted texts.
QString rulesOnly(QString sheet)
{
    sheet.remove(QRegularExpression(QStringLiteral("/\\*.*?\\*/"), QRegularExpression::DotMatchesEverythingOption));
    sheet.remove(QRegularExpression(QStringLiteral("\"[^\"]*\"|'[^']*'")));
    return sheet;
}

// Pixels that are white in the second picture and were dark in the first.
int turnedWhite(const QImage& before, const QImage& after)
{
    int count = 0;
    for (int y = 0; y < qMin(before.height(), after.height()); ++y)
        for (int x = 0; x < qMin(before.width(), after.width()); ++x) {
            const QRgb was = before.pixel(x, y);
            const QRgb now = after.pixel(x, y);
            count += qGray(was) < 100 && qRed(now) > 220 && qGreen(now) > 220 && qBlue(now) > 220;
        }
    return count;
}

} // namespace

TEST_F(ApplicationSheet, EveryLengthBecomesPixelsAtEveryScale)
{
    const QString source = QString::fromLatin1(guitest::readFile(SheetPath));
    ASSERT_TRUE(source.contains(QLatin1String("rpx")));
    const int lengths = rulesOnly(source).count(QRegularExpression(QStringLiteral("\\d\\s*rpx")));
    for (double scale : {1.0, 1.25, 1.5, 2.0}) {
        SCOPED_TRACE(scale);
        const QString sheet = rulesOnly(compiled(scale));
        ASSERT_FALSE(sheet.isEmpty());
        EXPECT_FALSE(sheet.contains(QLatin1String("rpx")));
        EXPECT_FALSE(sheet.contains(QLatin1String("rdp")));
        EXPECT_EQ(sheet.count(QRegularExpression(QStringLiteral("\\dpx"))), lengths);
    }
    // 77 x 1.5 = 115.5, half away from zero.
    EXPECT_TRUE(compiled(1.5).contains(QLatin1String("min-height: 116px;")));
}

TEST_F(ApplicationSheet, QtParsesAllOfIt)
{
    {
        // The capture sees Qt's complaint about a broken sheet...
        guitest::LogCapture log;
        qApp->setStyleSheet(QStringLiteral("QLabel { color: red; } QWidget { color: "));
        QLabel label;
        label.ensurePolished();
        EXPECT_TRUE(log.text().contains(QLatin1String("Could not parse")));
    }
    for (double scale : {1.0, 1.5}) {
        SCOPED_TRACE(scale);
        // ...and none about the application's.
        guitest::LogCapture log;
        apply(scale);
        QLabel label(QStringLiteral("Photos"));
        label.ensurePolished();
        EXPECT_FALSE(log.text().contains(QLatin1String("Could not parse"))) << log.text().toStdString();
        EXPECT_EQ(label.font().pixelSize(), qRound(25 * scale + 0.0001));
        const QFontInfo font(label.font());
        EXPECT_EQ(font.family(), QStringLiteral("DejaVu Sans"));
        EXPECT_EQ(font.styleName(), QStringLiteral("ExtraLight"));
        EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(0x6f, 0x6f, 0x6f));
    }
}

TEST_F(ApplicationSheet, NavigationButtonsAndTheirCaptionSides)
{
    apply(1.5);
    struct Case
    {
        const char* name;
        int height; // the sheet's minimum; 0: none
        qcontrols::CRichTextButton::ETextIconPosition position;
    };
    const Case cases[] = {
        {"btnNavigateNext", 116, qcontrols::CRichTextButton::TextLeftToIcon},
        {"btnNavigateHome", 116, qcontrols::CRichTextButton::TextRightToIcon},
        {"btnNavigateBackLeft", 116, qcontrols::CRichTextButton::TextRightToIcon},
        {"btnNavigateHomeRight", 116, qcontrols::CRichTextButton::TextLeftToIcon},
        {"btnLearn", 0, qcontrols::CRichTextButton::TextLeftToIcon},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget page;
        auto* button = new qcontrols::CRichTextButton(QStringLiteral("Next"), QIcon(), QSize(), &page);
        button->setObjectName(QString::fromLatin1(c.name));
        button->ensurePolished();
        if (c.height) {
            EXPECT_EQ(button->minimumHeight(), c.height);
            // Taller where a small scale's caption needs it.
            EXPECT_EQ(button->maximumHeight(), QWIDGETSIZE_MAX);
        }
        EXPECT_EQ(button->alignment(), Qt::AlignRight);
        EXPECT_EQ(button->textIconPosition(), c.position);
    }
}

TEST_F(ApplicationSheet, FullScreenButtonAndItsIconAreSquares)
{
    apply(1.5);
    QWidget window;
    QPixmap picture(16, 16);
    picture.fill(Qt::white);
    auto* button = new qcontrols::CClassicButton(QString(), QIcon(picture), qcontrols::CClassicButton::IconLeftOfText, &window);
    button->setObjectName(QStringLiteral("btnFullscreen"));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(button->size(), QSize(75, 75));
    EXPECT_EQ(button->iconView()->size(), QSize(60, 60));
}

TEST_F(ApplicationSheet, CheckedBoxShowsTheTick)
{
    apply(1.0);
    QCheckBox box(QStringLiteral("Skip photos of other cameras"));
    box.resize(box.sizeHint());
    const QRect indicator(0, 0, 24, box.height());
    const QImage unchecked = box.grab(indicator).toImage();
    box.setChecked(true);
    const QImage checked = box.grab(indicator).toImage();
    EXPECT_GT(turnedWhite(unchecked, checked), 15);
    box.setChecked(false);
    EXPECT_EQ(turnedWhite(unchecked, box.grab(indicator).toImage()), 0);
}

TEST_F(ApplicationSheet, ComboBoxIsAFixedBar)
{
    apply(1.0);
    QWidget window;
    auto* box = new qcontrols::CComboBox(QStringLiteral("Showing"), QStringLiteral(": "), {QStringLiteral("All")}, QIcon(), &window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(box->size(), QSize(480, 26));
    EXPECT_EQ(box->arrowView()->size(), QSize(25, 25));
    EXPECT_EQ(box->textLabel()->font().pixelSize(), 21);
}
