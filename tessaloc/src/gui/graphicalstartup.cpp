#include <tessaloc/gui/graphicalstartup.h>

#include <tessaloc/gui/mainwindow.h>
#include <tessaloc/startup.h>

#include <qcontrols/messagewidget.h>
#include <qcontrols/modaldialogtemplate.h>
#include <qcontrols/qcontrols.h>
#include <qcontrols/stylesheetmanager.h>
#include <qdialogs/qdialogs.h>
#include <qupdates/applicationupdate.h>

#include <qutils/appinfo.h>
#include <qutils/appsettings.h>
#include <qutils/debuglog.h>
#include <qutils/resourcesmanager.h>

#include <platform/termination.h>

#include <QApplication>
#include <QScreen>
#include <QSocketNotifier>

#include <cstdio>
#include <memory>

namespace {

// Stops what was started, in reverse order, also when the way out is an exception.
class CLibraries
{
public:
    explicit CLibraries(const qutils::SInitParams& identity)
    {
        qutils::init(identity);
        m_utils = true;
    }
    void startWindowLibraries()
    {
        qcontrols::init();
        m_controls = true;
        qdialogs::init();
        m_dialogs = true;
        qupdates::init();
        m_updates = true;
    }
    ~CLibraries()
    {
        if (m_updates) {
            qupdates::deinit();
            // The engine goes through deleteLater, and the event loop has ended.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        if (m_dialogs)
            qdialogs::deinit();
        if (m_controls)
            qcontrols::deinit();
        if (m_utils)
            qutils::deinit();
    }
    CLibraries(const CLibraries&) = delete;
    CLibraries& operator=(const CLibraries&) = delete;

private:
    bool m_utils = false;
    bool m_controls = false;
    bool m_dialogs = false;
    bool m_updates = false;
};

// Tells a refused start why: on standard error, and in the program's own message box unless
// nobody may be watching the display. No log is touched and only the widget library's pictures
// and fonts are set up: the running instance owns the rest.
void refuseStart(const QString& reason)
{
    std::fprintf(stderr, "%s\n", qPrintable(reason));
    if (startup::isUnwatchedDisplay())
        return;
    qcontrols::init();
    {
        const double scale = startup::uiScaleForPrimaryScreen();
        qcontrols::CStyleSheetManager::instance()->setStyleSheets({}, QStringLiteral(":/Tessaloc/stylesheet.qss"), scale);
        auto* page = new qcontrols::CMessageWidget(QIcon(), true);
        page->setTitle(CSingleInstanceGuard::refusalTitle());
        page->setDescription(reason.toHtmlEscaped());
        qcontrols::CModalDialogTemplate box(page, {qcontrols::EDialogButton::Ok}, nullptr, Qt::FramelessWindowHint);
        box.setObjectName(QStringLiteral("refusalDlg"));
        box.setWindowTitle(CSingleInstanceGuard::refusalTitle());
        box.setStyleSheet(qcontrols::CStyleSheetManager::instance()->styleSheet());
        box.adjustSize();
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            box.move(screen->availableGeometry().center() - box.rect().center());
        box.exec();
    }
    qutils::CAppSettings::release();
    qcontrols::deinit();
}

} // namespace

int runGraphicalProgram(int& argc, char** argv)
{
    const qutils::SInitParams identity = startup::applicationIdentity(false);
    QApplication app(argc, argv);

    CSingleInstanceGuard guard(identity);
    if (!guard.isOnlyInstance()) {
        refuseStart(guard.reason());
        return 1;
    }

    // A request to end (Ctrl+C in the terminal, the start script's end, a logout) closes the
    // window in order instead of killing the process, so that the teardown still runs.
    platform::TerminationRequests requests;
    int result = 0;
    {
        CLibraries libraries(identity);
        const QString logs = qutils::CAppInfo::instance()->logsFolder();
        qutils::CDebugLog::instance()->setLogFile(logs + QStringLiteral("/main.log"), false);
        qutils::installCrashHandler(logs, QStringLiteral("TL"), identity.version.revision());
        startup::writeStartLine();
        libraries.startWindowLibraries();

        // Widgets go before the application object; the window is made and deleted here.
        auto window = std::make_unique<CMainWindow>();
        const double scale = startup::uiScaleForPrimaryScreen();
        window->setScale(scale);
        qcontrols::CStyleSheetManager::instance()->setStyleSheets(
            {}, qutils::CResourcesManager::instance()->resourcePath(QStringLiteral(":/Tessaloc/stylesheet.qss")), scale);
        window->setStyleSheet(qcontrols::CStyleSheetManager::instance()->styleSheet());
        window->setDesignMinimumSize(startup::minimumWindowSize(scale));
        if (qutils::CAppSettings::getInt(QStringLiteral("Options/FullScreenMode"), 0) != 0)
            window->showFullScreen();
        else
            window->showNormal();
        window->updateFullScreenIcon();
        window->showIntroPage();
        if (requests.descriptor() >= 0) {
            auto* notifier = new QSocketNotifier(requests.descriptor(), QSocketNotifier::Read, window.get());
            QObject::connect(notifier, &QSocketNotifier::activated, window.get(), [&requests, &window] {
                if (!requests.take())
                    return;
                window->closeWithoutAsking();
                // A dialog of the window may still run its own loop.
                if (!window->isVisible())
                    QCoreApplication::quit();
            });
        }
        result = QApplication::exec();
        window.reset();
        // Pages replaced in the last turn of the loop go with the window's children.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return result;
}
