// The main window: one page at a time, the full-screen button and its remembered choice, and the
// end of thumbnail reading on close.
#include "windowtestsupport.h"

#include <tessaloc/gui/gallerywidget.h>
#include <tessaloc/gui/mainwindow.h>
#include <tessaloc/windowfit.h>

#include <qcontrols/classicbutton.h>
#include <qcontrols/imageview.h>

#include <qutils/appsettings.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QScreen>
#include <QTest>

using windowtests::makeWindow;

namespace {

QImage pictureOf(const QIcon& icon)
{
    // One size and one pixel format for both sides, because QImage counts images of different size
    // or format as unequal even when they look the same.
    return icon.pixmap(QSize(80, 80)).toImage().convertToFormat(QImage::Format_ARGB32);
}

void processDeferredDeletes()
{
    // The tests run no event loop of their own, so pending deleteLater() requests have to be
    // delivered by hand at the point where a test wants them done.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

} // namespace

TEST(MainWindow, TheFirstWindowIsTheInstanceUntilItGoes)
{
    // Holds when no earlier test has left a window alive.
    EXPECT_EQ(CMainWindow::instance(), nullptr);
    auto first = std::make_unique<CMainWindow>();
    auto second = std::make_unique<CMainWindow>();
    EXPECT_EQ(CMainWindow::instance(), first.get());
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Tessaloc"));
    // The second window neither takes the place of the first nor clears it on its way out.
    second.reset();
    EXPECT_EQ(CMainWindow::instance(), first.get());
    first.reset();
    EXPECT_EQ(CMainWindow::instance(), nullptr);
    // With no window at all the answer is false, so the function may be called before one exists.
    EXPECT_FALSE(isMainWindowFullScreen());
}

TEST(MainWindow, PagesSwitchedInOneTurnAreAllDeletedLaterAndOnlyTheLastShows)
{
    auto window = makeWindow(1.0);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    auto* host = window->findChild<QWidget*>(QStringLiteral("centralWidget"));
    ASSERT_NE(host, nullptr);

    QPointer<QWidget> first = new QLabel(QStringLiteral("first"));
    window->setScreen(first);
    processDeferredDeletes();
    // Pages are made by the page that leaves, often as its children.
    QPointer<QWidget> second = new QLabel(QStringLiteral("second"), first);
    // Each page is a child of the one before, so deleting the first would take the other two along
    // unless the window gives a page a new parent when it shows it.
    QPointer<QWidget> third = new QLabel(QStringLiteral("third"), second);
    // No events run between the two switches, so the first and second pages are both waiting for
    // deletion when the third arrives.
    window->setScreen(second);
    window->setScreen(third);

    EXPECT_EQ(window->currentScreen(), third.data());
    // A page often calls setScreen from its own code, and deleting it at once would destroy the
    // object whose method is still running.
    EXPECT_TRUE(first && second) << "replaced pages live until the event loop runs again";
    EXPECT_FALSE(first->isVisible());
    EXPECT_FALSE(second->isVisible());
    processDeferredDeletes();
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
    ASSERT_TRUE(third) << "a page made by the page it replaces outlives it";
    EXPECT_TRUE(third->isVisible());
    EXPECT_EQ(third->parentWidget(), host);
    // A single layout item shows that the replaced pages were taken out of the layout as well.
    EXPECT_EQ(host->layout()->count(), 1);

    // Showing the shown page again keeps it.
    window->setScreen(third);
    processDeferredDeletes();
    EXPECT_TRUE(third);
}

TEST(MainWindow, FullScreenButtonSwitchesFlipsItsIconAndRemembersTheChoice)
{
    auto window = makeWindow(1.0);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    qcontrols::CClassicButton* button = window->findChild<qcontrols::CClassicButton*>(QStringLiteral("btnFullscreen"));
    ASSERT_NE(button, nullptr);
    ASSERT_NE(button->iconView(), nullptr);
    const QImage maximize = pictureOf(QIcon(QStringLiteral(":/Tessaloc/maximize.png")));
    const QImage restore = pictureOf(QIcon(QStringLiteral(":/Tessaloc/restorewin.png")));
    ASSERT_FALSE(maximize.isNull());
    ASSERT_FALSE(restore.isNull());
    // If both resources held the same picture, the icon checks below would pass without proving
    // anything.
    ASSERT_NE(maximize, restore);
    EXPECT_EQ(pictureOf(button->iconView()->icon()), maximize);
    // Top right of the window, above the page host.
    const QPoint corner = button->mapTo(window.get(), QPoint(button->width(), 0));
    EXPECT_GT(corner.x(), window->width() - 30);
    EXPECT_LT(corner.y(), 30);

    // The icon shows what the next click will do: the restore picture in full screen, the maximize
    // picture otherwise. The third step shows that the switch works again after going back.
    const struct
    {
        bool fullScreen;
        int stored;
        const QImage* icon;
    } steps[] = {{true, 1, &restore}, {false, 0, &maximize}, {true, 1, &restore}};
    for (const auto& step : steps) {
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(window->isFullScreen(), step.fullScreen);
        EXPECT_EQ(isMainWindowFullScreen(), step.fullScreen);
        // The default of -1 differs from both stored values, so a choice that was never written
        // cannot pass as 0.
        EXPECT_EQ(qutils::CAppSettings::getInt(QStringLiteral("Options/FullScreenMode"), -1), step.stored);
        EXPECT_EQ(pictureOf(button->iconView()->icon()), *step.icon);
    }
}

TEST(MainWindow, AcceptedCloseEndsTheGallerysThumbnailReading)
{
    QTemporaryDir dir;
    const QFileInfoList pictures = windowtests::makePictures(dir, 3);
    ASSERT_EQ(pictures.size(), 3);
    auto window = makeWindow(1.0);
    auto* page = new QWidget;
    // The gallery is a child of the page and not the page itself, so the end of reading has to
    // reach it inside the page.
    auto* gallery = new CGalleryWidget(page, true);
    window->setScreen(page);
    gallery->setFiles(pictures.mid(0, 1));
    CImageModel* model = gallery->imageModel();

    // Before the close a cell without its thumbnail asks for it.
    model->index(0).data(CImageModel::ImageRole);
    EXPECT_EQ(model->pendingRequests(), 1);
    window->show();
    EXPECT_TRUE(window->close());
    // The two other pictures have not been asked for before, so an empty queue afterwards comes
    // from the close and not from thumbnails already read.
    gallery->setFiles(pictures.mid(1));
    model->index(0).data(CImageModel::ImageRole);
    model->index(1).data(CImageModel::ImageRole);
    EXPECT_EQ(model->pendingRequests(), 0) << "no photo is read for a window that closed";
}

TEST(MainWindow, ADesignTallerThanTheScreenLeavesRoomForTheFrame)
{
    CMainWindow window;
    const QRect available = window.screen()->availableGeometry();
    // Asks for 400 by 300 more than the screen offers. With 1920 by 1040 available that is 2320 by
    // 1340, which has to be cut down to the available size less the window frame.
    window.setDesignMinimumSize(available.size() + QSize(400, 300));
    EXPECT_EQ(window.minimumSize(), windowfit::room(available.size(), window.frameForFit()));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The frame lies outside geometry(), so its margins are added before the whole window is
    // compared with the screen.
    EXPECT_TRUE(available.contains(window.geometry().marginsAdded(window.frameForFit())));

    // A design that fits is the minimum as it is.
    const QSize small(available.width() / 2, available.height() / 2);
    window.setDesignMinimumSize(small);
    // The smaller design replaces the limited minimum set before, so the limit does not stick.
    EXPECT_EQ(window.minimumSize(), small);
}
