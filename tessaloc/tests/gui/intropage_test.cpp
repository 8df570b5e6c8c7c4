// The intro page: Update follows the update engine, Help leads to the help page and Home back to
// a fresh intro page, Update runs the wizard over the dimmed page, and the version stays at its
// spot of the picture whatever the window's size.
#include "dialogscript.h"
#include "updateengine.h"
#include "windowtestsupport.h"

#include <tessaloc/gui/helpdlg.h>
#include <tessaloc/gui/intropagedlg.h>
#include <tessaloc/gui/mainwindow.h>

#include <qcontrols/imageview.h>
#include <qcontrols/richtextbutton.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPointer>
#include <QTest>

using dialogtest::DialogScript;
using dialogtest::press;
using windowtests::CUpdateEngine;
using windowtests::makeWindow;
using windowtests::waitUntil;

namespace {

CIntroPageDlg* introPage(CMainWindow* window)
{
    return qobject_cast<CIntroPageDlg*>(window->currentScreen());
}

QAbstractButton* button(QWidget* page, const char* name)
{
    return page->findChild<QAbstractButton*>(QString::fromLatin1(name));
}

} // namespace

TEST(IntroPage, VersionLabelPositionFollowsTheDrawnPicture)
{
    const struct
    {
        QSize drawn;
        QSize view;
        int labelWidth;
        QPoint expected;
    } cases[] = {
        // The picture fills the view: right edge at 944 of 1026, top at 622 of 650.
        {{1026, 650}, {1026, 650}, 100, {844, 622}},
        // Half size, centred with 50 pixels around it.
        {{513, 325}, {613, 425}, 100, {422, 361}},
        // A wide view: the picture sits in the middle, odd margins halved toward zero.
        {{513, 325}, {1000, 325}, 40, {675, 311}},
        {{0, 0}, {300, 200}, 30, {120, 100}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(versionLabelPosition(c.drawn, c.view, c.labelWidth), c.expected)
            << c.drawn.width() << "x" << c.drawn.height() << " in " << c.view.width() << "x" << c.view.height();
}

TEST(IntroPage, UpdateIsEnabledOnlyOnceTheCheckFindsANewerVersion)
{
    const struct
    {
        const char* version;
        bool enabled;
    } cases[] = {{"3.0.0.0", true}, {"2.0.0.17042", false}, {"1.5.0.0", false}, {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        CUpdateEngine updates;
        if (!updates.start(c.version))
            GTEST_SKIP() << "python3 or openssl not available for the test server";
        auto window = makeWindow(1.0);
        window->show();
        window->showIntroPage();
        CIntroPageDlg* intro = introPage(window.get());
        ASSERT_NE(intro, nullptr);
        EXPECT_FALSE(intro->updateButton()->isEnabled()) << "before the check has ended";
        ASSERT_TRUE(updates.waitForCheck());
        // The engine reports from its own thread: the page hears it through the event loop.
        EXPECT_TRUE(waitUntil([&] { return intro->updateButton()->isEnabled() == c.enabled; }));
        QTest::qWait(50);
        EXPECT_EQ(intro->updateButton()->isEnabled(), c.enabled);
    }
}

TEST(IntroPage, HelpWithoutHelpFilesShowsOneErrorAndHomeGivesAFreshIntroPage)
{
    ASSERT_FALSE(QFileInfo::exists(CHelpDlg::defaultIndexPath())) << "the test program has no help beside it";
    CUpdateEngine updates;
    if (!updates.start("3.0.0.0"))
        GTEST_SKIP() << "python3 or openssl not available for the test server";
    ASSERT_TRUE(updates.waitForCheck());
    auto window = makeWindow(1.0);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->showIntroPage();
    QPointer<CIntroPageDlg> first = introPage(window.get());
    ASSERT_TRUE(first);
    EXPECT_TRUE(waitUntil([&] { return first->updateButton()->isEnabled(); }));

    {
        guitest::LogCapture log;
        DialogScript script({[](qcontrols::CModalDialogTemplate* dialog) { press(dialog, "btnOk"); }}, 10000);
        QTest::mouseClick(button(first, "btnHelp"), Qt::LeftButton);
        auto* help = qobject_cast<CHelpDlg*>(window->currentScreen());
        ASSERT_NE(help, nullptr);
        EXPECT_EQ(help->parentWidget(), window->findChild<QWidget*>(QStringLiteral("centralWidget")));
        EXPECT_TRUE(waitUntil([&] { return !script.seen().isEmpty() && !QApplication::activeModalWidget(); }));
        QTest::qWait(300);
        EXPECT_FALSE(script.timedOut());
        ASSERT_EQ(script.seen().size(), 1);
        EXPECT_EQ(script.seen().first().title, QStringLiteral("Error"));
        EXPECT_EQ(script.seen().first().text, QStringLiteral("Help file cannot be loaded."));
        EXPECT_EQ(log.lines().filter(QStringLiteral("Help file cannot be loaded: ") + CHelpDlg::defaultIndexPath()).size(), 1)
            << "the log names the page it looked for";
        EXPECT_EQ(help->graphicsEffect(), nullptr) << "the page is not left dimmed";
        EXPECT_FALSE(first) << "the intro page went when the help page came";

        QTest::mouseClick(help->homeButton(), Qt::LeftButton);
    }
    CIntroPageDlg* second = introPage(window.get());
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->updateButton()->isEnabled()) << "a fresh page reads the engine's state at once";
}

TEST(IntroPage, UpdateRunsTheWizardOverTheDimmedPage)
{
    CUpdateEngine updates;
    if (!updates.start("3.0.0.0"))
        GTEST_SKIP() << "python3 or openssl not available for the test server";
    ASSERT_TRUE(updates.waitForCheck());
    auto window = makeWindow(1.0);
    window->show();
    window->showIntroPage();
    CIntroPageDlg* intro = introPage(window.get());
    ASSERT_NE(intro, nullptr);
    ASSERT_TRUE(waitUntil([&] { return intro->updateButton()->isEnabled(); }));

    qreal opacityDuringQuestion = 1.0;
    DialogScript script({[&](qcontrols::CModalDialogTemplate* dialog) {
        if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(intro->graphicsEffect()))
            opacityDuringQuestion = effect->opacity();
        press(dialog, "btnNo");
    }});
    QTest::mouseClick(intro->updateButton(), Qt::LeftButton);
    EXPECT_FALSE(script.timedOut());
    ASSERT_EQ(script.seen().size(), 1);
    EXPECT_EQ(script.seen().first().objectName, QStringLiteral("updateDlg"));
    EXPECT_EQ(script.seen().first().title, QStringLiteral("New version available"));
    EXPECT_DOUBLE_EQ(opacityDuringQuestion, 0.6);
    EXPECT_EQ(intro->graphicsEffect(), nullptr);
    EXPECT_TRUE(window->isVisible()) << "a refused update leaves the program running";
}

TEST(IntroPage, VersionStaysAtItsSpotOfThePictureAtEverySize)
{
    CUpdateEngine updates;
    if (!updates.start(""))
        GTEST_SKIP() << "python3 or openssl not available for the test server";
    const struct
    {
        double scale;
        QSize window;
    } cases[] = {{1.0, {1200, 740}}, {1.0, {1920, 1080}}, {0.8, {960, 592}}, {1.0, {1600, 760}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 at %2x%3").arg(c.scale).arg(c.window.width()).arg(c.window.height()).toStdString());
        auto window = makeWindow(c.scale, c.window);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->showIntroPage();
        CIntroPageDlg* intro = introPage(window.get());
        ASSERT_NE(intro, nullptr);
        QTest::qWait(50);
        intro->grab(); // paints the page, which places the label

        qcontrols::CImageView* image = intro->introImage();
        QLabel* label = intro->versionLabel();
        EXPECT_EQ(label->text(), QStringLiteral("2.0.0.17042 - 64-bit"));
        EXPECT_EQ(label->parentWidget(), image);
        const QSize drawn = image->drawnSize();
        ASSERT_FALSE(drawn.isEmpty());
        const QRect picture(QPoint((image->width() - drawn.width()) / 2, (image->height() - drawn.height()) / 2), drawn);
        const QRect text = label->geometry();
        EXPECT_NEAR(text.right() + 1 - picture.left(), 0.92 * drawn.width(), 1.5);
        EXPECT_NEAR(text.top() - picture.top(), 0.957 * drawn.height(), 1.5);
        EXPECT_TRUE(picture.contains(text)) << "the version is drawn inside the picture";
        EXPECT_GE(label->width(), label->sizeHint().width()) << "the version is not cut";
    }
}
