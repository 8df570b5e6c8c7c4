// The intro and help pages as the program shows them, with the application style sheet, at the
// sizes of a large screen, the design size and a small screen: nothing outside the page, nothing
// overlapping, no caption cut, the version inside the picture. With TESSALOC_SHOTS_DIR set, each
// page is also saved there as a picture to look at.
#include "dialogscript.h"
#include "updateengine.h"
#include "windowtestsupport.h"

#include <tessaloc/gui/helpdlg.h>
#include <tessaloc/gui/intropagedlg.h>

#include <qcontrols/imageview.h>
#include <qcontrols/richtextbutton.h>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QWebView>

using windowtests::areaIn;
using windowtests::makeWindow;
using windowtests::waitUntil;

namespace {

// One case of the page tests. Scale and window size go to makeWindow() together, and the name
// marks the case both in test listings and in the saved picture's file name.
struct SLook
{
    double scale;
    QSize window;
    const char* name;
};

// The case's name in test listings, instead of its bytes.
void PrintTo(const SLook& c, std::ostream* out)
{
    *out << c.name;
}

// Names the picture by page and case, for example "intro-1200x740". Both texts go into one arg()
// call, so a percent sign in the first is not filled by the second.
void save(QWidget* window, const char* page, const SLook& look)
{
    windowtests::saveShot(window, QStringLiteral("%1-%2").arg(QLatin1String(page), QLatin1String(look.name)));
}

class FrontDoorLook : public ::testing::TestWithParam<SLook>
{
protected:
    // A skip or a failed ASSERT here keeps googletest from running the test body, so the tests use
    // m_window without a null check.
    void SetUp() override
    {
        if (!m_updates.start("3.0.0.0"))
            GTEST_SKIP() << "python3 or openssl not available for the test server";
        ASSERT_TRUE(m_updates.waitForCheck());
        m_window = makeWindow(GetParam().scale, GetParam().window);
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    }

    // Members are destroyed in reverse order, so the window goes first and the update engine
    // outlives it. Keep this order.
    windowtests::CUpdateEngine m_updates;
    std::unique_ptr<CMainWindow> m_window;
};

} // namespace

TEST_P(FrontDoorLook, IntroPage)
{
    m_window->showIntroPage();
    auto* intro = qobject_cast<CIntroPageDlg*>(m_window->currentScreen());
    ASSERT_NE(intro, nullptr);
    // The update button becomes enabled only some time after the page opens. Measuring waits for
    // it, and the short pause after it lets layout and painting settle before the picture is
    // taken.
    ASSERT_TRUE(waitUntil([&] { return intro->updateButton()->isEnabled(); }));
    QTest::qWait(100);
    save(m_window.get(), "intro", GetParam());

    const QRect page = intro->rect();
    const QRect picture = areaIn(intro->introImage(), intro);
    EXPECT_TRUE(page.contains(picture));
    const QSize drawn = intro->introImage()->drawnSize();
    EXPECT_GT(drawn.width(), page.width() / 3) << "the picture takes a good part of the page";
    // The widget can be larger than the picture drawn in it, so the drawn part is worked out as
    // centred: a widget 600 wide with a picture 500 wide gives an offset of 50. The checks below
    // use this area, not the widget's.
    const QRect drawnArea(picture.topLeft() + QPoint((picture.width() - drawn.width()) / 2,
                                                     (picture.height() - drawn.height()) / 2),
                          drawn);
    EXPECT_TRUE(drawnArea.contains(areaIn(intro->versionLabel(), intro)));

    QList<QPair<QString, QRect>> parts{{QStringLiteral("picture"), drawnArea}};
    for (const char* name : {"btnLearn", "btnAnalyze", "btnHelp", "btnUpdate"}) {
        SCOPED_TRACE(name);
        auto* button = intro->findChild<qcontrols::CRichTextButton*>(QString::fromLatin1(name));
        // Ends the whole test when a button is missing. The alignment check after the loop relies
        // on this and uses btnLearn and btnUpdate without a null check.
        ASSERT_NE(button, nullptr);
        const QRect area = areaIn(button, intro);
        EXPECT_TRUE(page.contains(area)) << "outside the page";
        EXPECT_GE(button->width(), button->minimumSizeHint().width()) << "caption cut at the side";
        EXPECT_GE(button->height(), button->minimumSizeHint().height()) << "caption cut at the bottom";
        // QRect::right() is the last column inside the rectangle, so a picture 500 wide at 0 ends
        // at 499 and a button starting at 500 passes.
        EXPECT_GT(area.left(), drawnArea.right()) << "buttons stand right of the picture";
        parts << qMakePair(QString::fromLatin1(name), area);
    }
    windowtests::expectApart(parts);
    // The captions' right edges line up: the column hugs the right.
    auto* learn = intro->findChild<QWidget*>(QStringLiteral("btnLearn"));
    auto* update = intro->findChild<QWidget*>(QStringLiteral("btnUpdate"));
    EXPECT_EQ(areaIn(learn, intro).right(), areaIn(update, intro).right());
}

TEST_P(FrontDoorLook, HelpPage)
{
    auto* help = new CHelpDlg(nullptr, QStringLiteral(TESSALOC_BINARY_DIR "/bin/Help/index.html"));
    m_window->setScreen(help);
    // The page loads in the background. Without this wait the size checks could pass while the
    // colour check at the end looked at an empty view.
    ASSERT_TRUE(waitUntil([&] { return windowtests::webPageReady(help->view()); }));
    QTest::qWait(200);
    save(m_window.get(), "help", GetParam());

    const QRect page = help->rect();
    const QRect view = areaIn(help->view(), help);
    const QRect home = areaIn(help->homeButton(), help);
    EXPECT_TRUE(page.contains(view));
    EXPECT_TRUE(page.contains(home));
    EXPECT_FALSE(view.intersects(home));
    EXPECT_GT(home.top(), view.bottom()) << "Home sits under the help";
    EXPECT_LT(home.left(), page.width() / 4) << "Home sits at the left";
    EXPECT_GE(help->homeButton()->width(), help->homeButton()->minimumSizeHint().width());
    // Multiplying first matters in whole numbers: a page 740 high gives 1480 / 3 = 493, while 2 /
    // 3 alone would be 0.
    EXPECT_GT(view.height(), page.height() * 2 / 3) << "the help takes most of the page";
    // The help's own dark look, not a white page.
    const QImage picture = help->view()->grab().toImage();
    // The point is counted from the picture's own size, which can differ from the widget's on a
    // scaled display. Lightness runs from 0 to 255, where white is 255.
    const QColor corner = picture.pixelColor(picture.width() - 30, picture.height() - 30);
    EXPECT_LT(corner.lightness(), 60);
}

// The small case is the design size times its scale: 1200 x 0.8 = 960 and 740 x 0.8 = 592. Case
// names become part of the test name, where googletest takes only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Sizes, FrontDoorLook,
                         ::testing::Values(SLook{1.0, {1920, 1080}, "1920x1080"}, SLook{1.0, {1200, 740}, "1200x740"},
                                           SLook{0.8, {960, 592}, "960x592"}),
                         [](const ::testing::TestParamInfo<SLook>& info) { return std::string(info.param.name); });
