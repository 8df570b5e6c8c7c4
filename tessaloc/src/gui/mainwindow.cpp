#include <tessaloc/gui/mainwindow.h>

#include <tessaloc/gui/analyzedlg.h>
#include <tessaloc/gui/gallerywidget.h>
#include <tessaloc/gui/intropagedlg.h>
#include <tessaloc/gui/learnscr.h>
#include <tessaloc/gui/pagefunctions.h>
#include <tessaloc/windowfit.h>

#include <qcontrols/classicbutton.h>
#include <qcontrols/imageview.h>
#include <qcontrols/messageboxfactory.h>
#include <qcontrols/modaldialogtemplate.h>
#include <qcontrols/stylesheetmanager.h>

#include <qutils/appinfo.h>
#include <qutils/appsettings.h>
#include <qutils/debuglog.h>
#include <qutils/taskrunner.h>

#include <QBoxLayout>
#include <QCloseEvent>
#include <QIcon>
#include <QPointer>
#include <QScreen>
#include <QSpacerItem>
#include <QThread>
#include <QWindow>

#include <initializer_list>

namespace {

CMainWindow* g_instance = nullptr;

CMainWindow::PageFactory& introPageFactory()
{
    static CMainWindow::PageFactory factory;
    return factory;
}

// The work a page runs that closing must wait for: whether it runs (read from any thread), how
// to stop it, when it can be stopped, and how to learn that it has ended.
struct SPageWork
{
    std::function<bool()> isRunning;
    std::function<void()> cancel;
    std::function<QMetaObject::Connection(QObject* context, std::function<void()> then)> whenEnded;
};

SPageWork pageWork(QWidget* page)
{
    if (auto* analyze = qobject_cast<CAnalyzeDlg*>(page))
        return {[analyze] { return analyze->isRunning(); }, [analyze] { analyze->cancelAnalysis(); },
                [analyze](QObject* context, std::function<void()> then) {
                    return QObject::connect(analyze, &CAnalyzeDlg::workEnded, context, std::move(then));
                }};
    // A learning run cannot be interrupted: closing waits for it to end by itself.
    if (auto* learn = qobject_cast<CLearnScr*>(page))
        return {[learn] { return learn->isRunning(); }, nullptr,
                [learn](QObject* context, std::function<void()> then) {
                    return QObject::connect(learn, &CLearnScr::workEnded, context, std::move(then));
                }};
    return SPageWork();
}

bool isRunning(const SPageWork& work)
{
    return work.isRunning && work.isRunning();
}

// Shows the waiting box until the work has ended; the GUI thread keeps serving the page's own
// signals meanwhile, so that the work can finish.
void waitForWork(CMainWindow* window, const SPageWork& work)
{
    if (work.cancel)
        work.cancel();
    const std::function<bool()> running = work.isRunning;
    auto runner = std::make_unique<qutils::CTaskRunner>([running] {
        while (running())
            QThread::msleep(100);
    });
    qutils::CGenericWaiter waiter(0);
    if (!QObject::connect(runner.get(), &qutils::CTaskRunner::finished, &waiter, &qutils::CGenericWaiter::stopWaiting))
        QUTILS_EMPTY_LINE();
    runner->runTaskAsync();
    const qcontrols::CMessageBoxFactory::SharedDialog box = qcontrols::CMessageBoxFactory::createMessageBox(
        window, QString(), CMainWindow::tr("Waiting for current operation to finish..."), {}, true);
    box->setObjectName(QStringLiteral("closeWaitDlg"));
    dimMainWindow();
    waiter.wait([&box] { box->show(); });
    box->hide();
    // The page stays dimmed: the window is closing.
}

} // namespace

CMainWindow::CMainWindow(QWidget* parent) : QMainWindow(parent)
{
    if (!g_instance)
        g_instance = this;

    if (objectName().isEmpty())
        setObjectName(QStringLiteral("MainWindow"));
    resize(400, 300);

    m_widget = new QWidget(this);
    m_widget->setObjectName(QStringLiteral("widget"));
    m_verticalLayout = new QVBoxLayout(m_widget);
    m_verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    m_verticalLayout->setSpacing(6);
    m_verticalLayout->setContentsMargins(11, 11, 11, 11);

    m_verticalLayout4 = new QVBoxLayout;
    m_verticalLayout4->setObjectName(QStringLiteral("verticalLayout_4"));
    m_verticalLayout4->setSpacing(6);

    m_topLayout = new QHBoxLayout;
    m_topLayout->setObjectName(QStringLiteral("topLayout"));
    m_topLayout->setSpacing(6);
    m_topLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_verticalLayout6 = new QVBoxLayout;
    m_verticalLayout6->setObjectName(QStringLiteral("verticalLayout_6"));
    m_verticalLayout6->setSpacing(6);
    m_btnFullscreen = new qcontrols::CClassicButton(m_widget);
    m_btnFullscreen->setObjectName(QStringLiteral("btnFullscreen"));
    m_verticalLayout6->addWidget(m_btnFullscreen);
    m_topLayout->addLayout(m_verticalLayout6);
    m_verticalLayout4->addLayout(m_topLayout);

    m_centralWidget = new QWidget(m_widget);
    m_centralWidget->setObjectName(QStringLiteral("centralWidget"));
    m_verticalLayout5 = new QVBoxLayout(m_centralWidget);
    m_verticalLayout5->setObjectName(QStringLiteral("verticalLayout_5"));
    m_verticalLayout5->setSpacing(6);
    m_verticalLayout5->setContentsMargins(11, 11, 11, 11);
    m_verticalLayout4->addWidget(m_centralWidget);

    m_verticalLayout->addLayout(m_verticalLayout4);
    setCentralWidget(m_widget);
    setWindowTitle(tr("MainWindow"));
    QMetaObject::connectSlotsByName(this);

    setWindowTitle(qutils::CAppInfo::instance()->displayName());
    setMinimumSize(1000, 740);
    if (!connect(m_btnFullscreen, &QPushButton::clicked, this, &CMainWindow::onBtnFullScreen))
        QUTILS_EMPTY_LINE();
    updateFullScreenIcon();
}

CMainWindow::~CMainWindow()
{
    if (g_instance == this)
        g_instance = nullptr;
}

CMainWindow* CMainWindow::instance()
{
    return g_instance;
}

void CMainWindow::setScale(double scale)
{
    if (!(scale > 0)) {
        QUTILS_LOG(qutils::LevelDebug) << "scale " << scale << " refused";
        return;
    }
    m_scale = scale;
    // The frame around the page is of the design, like the page: unscaled, it would take twice
    // its share of a window drawn at half the design's size.
    const int spacing = qRound(6 * scale);
    const int margin = qRound(11 * scale);
    for (QBoxLayout* layout : std::initializer_list<QBoxLayout*>{m_verticalLayout, m_verticalLayout4, m_topLayout,
                                                                 m_verticalLayout6, m_verticalLayout5})
        layout->setSpacing(spacing);
    m_verticalLayout->setContentsMargins(margin, margin, margin, margin);
    m_verticalLayout5->setContentsMargins(margin, margin, margin, margin);
}

void CMainWindow::setDesignMinimumSize(const QSize& size)
{
    m_designMinimum = size;
    fitToScreen(true);
}

QMargins CMainWindow::frameForFit() const
{
    const QWindow* handle = windowHandle();
    const QMargins framed = handle ? handle->frameMargins() : QMargins();
    if (!framed.isNull())
        return framed;
    const QScreen* shown = screen();
    return windowfit::typicalFrame(shown ? shown->logicalDotsPerInch() : 96.0);
}

void CMainWindow::fitToScreen(bool force)
{
    if (!m_designMinimum.isValid())
        return;
    QScreen* shown = screen();
    if (shown != m_watchedScreen) {
        if (m_watchedScreen)
            disconnect(m_watchedScreen, nullptr, this, nullptr);
        m_watchedScreen = shown;
        if (shown && !connect(shown, &QScreen::availableGeometryChanged, this, [this] { fitToScreen(true); }))
            QUTILS_EMPTY_LINE();
        force = true;
    }
    const QMargins frame = frameForFit();
    if (!force && frame == m_fittedFrame)
        return;
    m_fittedFrame = frame;
    if (!shown) {
        setMinimumSize(m_designMinimum);
        return;
    }
    const windowfit::SPlacement placement =
        windowfit::place(shown->availableGeometry(), frame, m_designMinimum, geometry());
    setMinimumSize(placement.minimum);
    if (windowState() & (Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized))
        return;
    // Before the first show the window manager places the window; only its size is ours.
    if (!isVisible())
        resize(placement.geometry.size());
    else if (placement.geometry != geometry())
        setGeometry(placement.geometry);
}

bool CMainWindow::event(QEvent* event)
{
    const bool handled = QMainWindow::event(event);
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::WindowStateChange:
        // The window manager's frame shows up here, after the window was first shown.
        fitToScreen(false);
        break;
    case QEvent::ScreenChangeInternal:
        fitToScreen(true);
        break;
    default:
        break;
    }
    return handled;
}

void CMainWindow::setScreen(QWidget* page)
{
    if (!page) {
        QUTILS_EMPTY_LINE();
        return;
    }
    if (page == m_currentScreen)
        return;
    if (m_currentScreen) {
        m_verticalLayout5->removeWidget(m_currentScreen);
        m_currentScreen->hide();
        m_currentScreen->deleteLater();
    }
    m_currentScreen = page;
    QUTILS_LOG(qutils::LevelDebug) << "Showing page " << page->metaObject()->className();
    // Adopting it re-parents the page to the page host before its old parent is deleted.
    m_verticalLayout5->addWidget(page);
    page->show();
}

void CMainWindow::showIntroPage()
{
    const PageFactory& factory = introPageFactory();
    setScreen(factory ? factory(this) : new CIntroPageDlg(this));
}

void CMainWindow::setIntroPageFactory(PageFactory factory)
{
    introPageFactory() = std::move(factory);
}

void CMainWindow::onBtnFullScreen()
{
    toggleFullScreen();
    updateFullScreenIcon();
}

void CMainWindow::toggleFullScreen()
{
    if (isFullScreen())
        showNormal();
    else
        showFullScreen();
    qutils::CAppSettings::setInt(QStringLiteral("Options/FullScreenMode"), isFullScreen() ? 1 : 0);
}

void CMainWindow::updateFullScreenIcon()
{
    const QIcon icon(isFullScreen() ? QStringLiteral(":/Tessaloc/restorewin.png") : QStringLiteral(":/Tessaloc/maximize.png"));
    if (m_btnFullscreen->iconView() && !icon.isNull())
        m_btnFullscreen->iconView()->setIcon(icon);
}

void CMainWindow::closeWithoutAsking()
{
    if (m_quitConfirmed)
        return;
    m_closeWithoutAsking = true;
    // A close under way is asking: the request is its answer.
    if (m_quitQuestion) {
        m_quitQuestion->closeWithResult(0);
        return;
    }
    close();
}

void CMainWindow::closeEvent(QCloseEvent* event)
{
    QMainWindow::closeEvent(event);
    SPageWork work = pageWork(m_currentScreen);
    if (!m_quitConfirmed && isRunning(work)) {
        bool confirmed = m_closeWithoutAsking;
        if (!confirmed) {
            dimMainWindow();
            const qcontrols::CMessageBoxFactory::SharedDialog question = qcontrols::CMessageBoxFactory::createMessageBox(
                this, tr("Please confirm"), tr("Images are still being processed.\nAre you sure you want to quit?"),
                {qcontrols::EDialogButton::Yes, qcontrols::EDialogButton::No}, false);
            question->setObjectName(QStringLiteral("quitDlg"));
            question->setStyleSheet(qcontrols::CStyleSheetManager::instance()->styleSheet());
            // Once the work has ended there is nothing left to ask about: the question goes
            // unanswered and the window stays with the page's outcome.
            qcontrols::CModalDialogTemplate* asked = question.get();
            const QMetaObject::Connection ended = work.whenEnded(asked, [asked] { asked->closeWithResult(0); });
            QUTILS_CHECK(ended);
            m_quitQuestion = asked;
            question->exec();
            m_quitQuestion = nullptr;
            QObject::disconnect(ended);
            undimMainWindow();
            confirmed = m_closeWithoutAsking || question->pressedButton() == qcontrols::EDialogButton::Yes;
            // The page may have moved on meanwhile (a finished learning run shows its result).
            work = pageWork(m_currentScreen);
        }
        if (confirmed) {
            m_quitConfirmed = true;
            if (isRunning(work))
                waitForWork(this, work);
        } else {
            event->ignore();
        }
    }
    // Only a close that happens: a window that stays open keeps loading its thumbnails.
    if (event->isAccepted())
        stopGalleryThumbnails();
}

void CMainWindow::stopGalleryThumbnails()
{
    if (!m_currentScreen)
        return;
    if (auto* gallery = m_currentScreen->findChild<CGalleryWidget*>())
        gallery->imageModel()->stopPixmapThread();
}

bool isMainWindowFullScreen()
{
    const CMainWindow* window = CMainWindow::instance();
    return window && window->isFullScreen();
}
