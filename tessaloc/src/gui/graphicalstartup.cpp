#include <tessaloc/gui/graphicalstartup.h>

#include <tessaloc/gui/mainwindow.h>
#include <tessaloc/startup.h>

#include <qcontrols/messagewidget.h>
#include <qcontrols/modaldialogtemplate.h>
#include <qcontrols/qcontrols.h>
#include <qcontrols/scaledstyle.h>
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
#include <cstdlib>
#include <memory>
#include <vector>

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

// Qt meets a missing display with abort() and advice to reinstall the program. While the
// application object connects, what the platform plugin says is held back: on success it is
// passed on, and on that failure the user gets one line saying what is missing and where a
// display comes from instead.
class CDisplayConnection
{
public:
    // `quiet`: the user was already told why the program ends, so a missing display ends it
    // without a word.
    CDisplayConnection(int& argc, char** argv, bool quiet)
    {
        s_quiet = quiet;
        s_held.clear();
        s_previous = qInstallMessageHandler(&CDisplayConnection::onMessage);
        m_app = std::make_unique<QApplication>(argc, argv);
        qInstallMessageHandler(s_previous);
        for (const SHeld& held : s_held) {
            const QMessageLogContext context(nullptr, 0, nullptr, held.category.constData());
            if (s_previous)
                s_previous(held.type, context, held.text);
            else
                std::fprintf(stderr, "%s\n", qPrintable(held.text));
        }
        s_held.clear();
    }

private:
    struct SHeld
    {
        QtMsgType type;
        QByteArray category;
        QString text;
    };

    static void onMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (type != QtFatalMsg) {
            s_held.push_back({type, QByteArray(context.category ? context.category : "default"), text});
            return;
        }
        if (!s_quiet)
            std::fprintf(stderr, "%s\n", qPrintable(noDisplayLine()));
        std::fflush(stderr);
        std::_Exit(1);
    }

    static QString noDisplayLine()
    {
        const QString hint = QStringLiteral("scripts/run.sh starts it on a virtual display of its own.");
        const QString display = qEnvironmentVariable("DISPLAY");
        if (display.isEmpty() && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
            && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            return QStringLiteral("Tessaloc: there is no display to show the window on (DISPLAY is not set); %1").arg(hint);
        // The platform plugin names the display it could not reach before it gives up.
        QString why = QStringLiteral("no display could be opened");
        for (const SHeld& held : s_held) {
            if (held.text.contains(QLatin1String("display"), Qt::CaseInsensitive)) {
                why = held.text.section(QLatin1Char('\n'), 0, 0).trimmed();
                break;
            }
        }
        return QStringLiteral("Tessaloc: the window cannot be shown (%1); %2").arg(why, hint);
    }

    static inline QtMessageHandler s_previous = nullptr;
    static inline bool s_quiet = false;
    static inline std::vector<SHeld> s_held;

    std::unique_ptr<QApplication> m_app;
};

// Whether a display is named at all; without one no box can be shown.
bool displayNamed()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

// Tells a refused start why: on standard error, and in the program's own message box unless
// nobody may be watching the display or there is none. No log is touched and only the widget
// library's pictures and fonts are set up: the running instance owns the rest.
void refuseStart(int& argc, char** argv, const QString& reason)
{
    std::fprintf(stderr, "%s\n", qPrintable(reason));
    if (startup::isUnwatchedDisplay() || !displayNamed())
        return;
    CDisplayConnection display(argc, argv, true);
    qcontrols::init();
    {
        const double scale = startup::uiScaleForPrimaryScreen();
        qcontrols::setApplicationStyleScale(scale);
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
    // Before the display: a second start is told so wherever it was started.
    CSingleInstanceGuard guard(identity);
    if (!guard.isOnlyInstance()) {
        refuseStart(argc, argv, guard.reason());
        return 1;
    }
    CDisplayConnection display(argc, argv, false);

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
        qcontrols::setApplicationStyleScale(scale);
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
