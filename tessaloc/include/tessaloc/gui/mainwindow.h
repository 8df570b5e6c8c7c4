#pragma once
// The one top-level window of the graphical mode. It hosts one page at a time; every page change
// goes through setScreen. It also carries the UI scale factor and the full-screen button.
//
// main creates it on the heap after the application object and deletes it right after the event
// loop returns; the first window constructed is the one instance() gives until it is destroyed.
#include <QMainWindow>
#include <QMargins>
#include <QPointer>

#include <functional>

class QHBoxLayout;
class QScreen;
class QVBoxLayout;

namespace qcontrols {
class CClassicButton;
class CModalDialogTemplate;
}

class CMainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit CMainWindow(QWidget* parent = nullptr);
    ~CMainWindow() override;

    // The window of the process; null before it is made and after it is gone. GUI thread only.
    static CMainWindow* instance();

    double scale() const { return m_scale; }
    // A scale of 0 or below is refused with a debug line.
    void setScale(double scale);
    // The size the window wants at least: the design size at the UI scale. The minimum it takes
    // is that size bounded by what the screen's available area leaves beside the window's frame
    // (a typical frame until the window manager has framed the window), and it follows the frame
    // and the screen when they change. A normal window that does not fit is made smaller (before
    // it is shown) or moved and made smaller (once framed) so that all of it is on the screen.
    void setDesignMinimumSize(const QSize& size);
    QSize designMinimumSize() const { return m_designMinimum; }
    // The frame the window's fit counts with.
    QMargins frameForFit() const;

    // True once the user confirmed quitting while work was running; the pages' finishing
    // handlers then show nothing.
    bool isClosing() const { return m_quitConfirmed; }

    QWidget* currentScreen() const { return m_currentScreen; }
    // Shows the page in place of the current one, which is hidden and deleted later, so a page
    // may switch pages from inside its own slot and a new page may be a child of the old one.
    void setScreen(QWidget* page);
    // A new intro page; what every Home button does.
    void showIntroPage();
    // Tests of single pages set a stand-in for the intro page here; null restores the real one.
    using PageFactory = std::function<QWidget*(CMainWindow* window)>;
    static void setIntroPageFactory(PageFactory factory);

    // Closes the window as a confirmed close would, without asking: work under way is stopped
    // (a learning run is left to finish) and waited for. A close that is asking whether to quit
    // takes it as the answer; nothing happens while a close already waits for work.
    void closeWithoutAsking();

    // Switches between full screen and normal and stores the choice as Options/FullScreenMode.
    void toggleFullScreen();
    void updateFullScreenIcon();
    qcontrols::CClassicButton* fullScreenButton() const { return m_btnFullscreen; }

public slots:
    void onBtnFullScreen();

protected:
    // While work runs, asks whether to quit; the question goes unanswered, and the window stays,
    // when the work ends first. An accepted close also ends the thumbnail reading of the current
    // page's gallery; a close that something refuses leaves it running.
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void stopGalleryThumbnails();
    // Applies the design minimum for the current frame and screen; unless forced, only when the
    // frame changed since the last fit.
    void fitToScreen(bool force);

    QWidget* m_currentScreen = nullptr;
    QWidget* m_widget = nullptr;
    QVBoxLayout* m_verticalLayout = nullptr;
    QVBoxLayout* m_verticalLayout4 = nullptr;
    QHBoxLayout* m_topLayout = nullptr;
    QVBoxLayout* m_verticalLayout6 = nullptr;
    qcontrols::CClassicButton* m_btnFullscreen = nullptr;
    QWidget* m_centralWidget = nullptr;
    QVBoxLayout* m_verticalLayout5 = nullptr;
    bool m_quitConfirmed = false;
    bool m_closeWithoutAsking = false;
    // The question of a close under way, while it is shown.
    QPointer<qcontrols::CModalDialogTemplate> m_quitQuestion;
    double m_scale = 1.0;
    QSize m_designMinimum;
    QMargins m_fittedFrame;
    QPointer<QScreen> m_watchedScreen;
};

// Whether the window of the process is full screen; false without one.
bool isMainWindowFullScreen();
