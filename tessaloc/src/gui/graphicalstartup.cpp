#include <tessaloc/gui/graphicalstartup.h>

#include <tessaloc/fingerprint.h>
#include <tessaloc/gui/mainwindow.h>
#include <tessaloc/runtimefolder.h>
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
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QPluginLoader>
#include <QRegularExpression>
#include <QScreen>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <dlfcn.h>
#include <pthread.h>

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

// The window's application object, connected to its display. Qt meets a display it cannot
// reach with abort() and advice to reinstall the program. While the application object
// connects, what the platform plugin says is held back: on success it is passed on, and on
// failure the user gets one line saying which plugin failed and why, and where a display comes
// from when a display was what was missing.
class CWindowApplication
{
public:
    // `quiet`: the user was already told why the program ends, so a missing display ends it
    // without a word.
    CWindowApplication(int& argc, char** argv, bool quiet)
    {
        s_quiet = quiet;
        s_held.clear();
        s_runtime = &m_runtime;
        s_previous = qInstallMessageHandler(&CWindowApplication::onMessage);
        m_app = std::make_unique<QApplication>(argc, argv);
        qInstallMessageHandler(s_previous);
        s_runtime = nullptr;
        for (const SHeld& held : s_held) {
            const QMessageLogContext context(nullptr, 0, nullptr, held.category.constData());
            if (s_previous)
                s_previous(held.type, context, held.text);
            else
                std::fprintf(stderr, "%s\n", qPrintable(held.text));
        }
        s_held.clear();
    }

    // For an end that does not wait for the application object to go.
    void removeRuntimeFolder() { m_runtime.remove(); }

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
            std::fprintf(stderr, "%s\n", qPrintable(failureLine(text)));
        std::fflush(stderr);
        if (s_runtime)
            s_runtime->remove();
        std::_Exit(1);
    }

    // Why the plugin named `name` could not be loaded from `folder` (empty: Qt's own plugin
    // folders): the dynamic loader's error, such as a missing library. Empty when it loads, so
    // that it was the plugin itself that gave up.
    static QString loadError(const QString& name, const QString& folder)
    {
        QStringList folders;
        if (!folder.isEmpty()) {
            folders << folder;
        } else {
            for (const QString& path : QCoreApplication::libraryPaths())
                folders << path + QStringLiteral("/platforms");
        }
        for (const QString& each : folders) {
            const QDir dir(each);
            for (const QString& file : dir.entryList({QStringLiteral("*.so")}, QDir::Files)) {
                const QString path = dir.filePath(file);
                const QJsonObject metaData = QPluginLoader(path).metaData().value(QStringLiteral("MetaData")).toObject();
                for (const QJsonValue& key : metaData.value(QStringLiteral("Keys")).toArray()) {
                    if (key.toString().compare(name, Qt::CaseInsensitive) != 0)
                        continue;
                    // The dynamic loader's own words, which Qt keeps to itself.
                    void* handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_LAZY | RTLD_LOCAL);
                    if (handle) {
                        ::dlclose(handle);
                        return QString();
                    }
                    const char* error = ::dlerror();
                    return QString::fromLocal8Bit(error ? error : "unknown error");
                }
            }
        }
        return QString();
    }

    // The one line that tells why the window cannot be shown; `fatal` is Qt's last word.
    static QString failureLine(const QString& fatal)
    {
        const QString hint = QStringLiteral("scripts/run.sh starts it on a virtual display of its own.");
        if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
            && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            return QStringLiteral("Tessaloc: there is no display to show the window on (DISPLAY is not set); %1").arg(hint);

        // Qt names each plugin it tried; a plugin that loaded said why it gave up in its own words.
        static const QRegularExpression tried(
            QStringLiteral("^Could not (find|load) the Qt platform plugin \"([^\"]*)\" in \"([^\"]*)\""));
        QStringList pluginsSaid;
        for (const SHeld& held : s_held) {
            if (held.category.startsWith("qt.qpa.") && held.category != "qt.qpa.plugin")
                pluginsSaid << held.text.section(QLatin1Char('\n'), 0, 0).trimmed();
        }
        // Qt's last word lists the plugins there are: "Available platform plugins are: a, b, c."
        QString installed = fatal.section(QStringLiteral("Available platform plugins are: "), 1);
        installed = installed.section(QLatin1Char('\n'), 0, 0).trimmed().remove(QRegularExpression(QStringLiteral("\\.$")));
        QStringList reasons;
        for (const SHeld& held : s_held) {
            const QRegularExpressionMatch match = tried.match(held.text);
            if (!match.hasMatch())
                continue;
            const QString name = match.captured(2);
            if (match.captured(1) == QLatin1String("find")) {
                const QString missing = QStringLiteral("Qt has no platform plugin \"%1\"").arg(name);
                reasons << (installed.isEmpty() ? missing : QStringLiteral("%1 (the installed ones: %2)").arg(missing, installed));
                continue;
            }
            const QString error = loadError(name, match.captured(3));
            if (!error.isEmpty())
                reasons << QStringLiteral("Qt's platform plugin \"%1\" cannot be loaded: %2").arg(name, error);
            else if (!pluginsSaid.isEmpty())
                reasons << pluginsSaid.join(QStringLiteral("; "));
            else
                reasons << QStringLiteral("Qt's platform plugin \"%1\" could not start").arg(name);
        }
        // A plugin that started may give up on its own, in its last word.
        const QString lastWord = fatal.section(QLatin1Char('\n'), 0, 0).trimmed();
        if (reasons.isEmpty())
            reasons << (lastWord.isEmpty() ? QStringLiteral("Qt gave no reason") : lastWord);
        const QString why = reasons.join(QStringLiteral("; "));
        // Where the display is what was missing, the start script brings one. Qt's words stand
        // unbracketed: a display's name may hold brackets of its own.
        if (why.contains(QLatin1String("display"), Qt::CaseInsensitive))
            return QStringLiteral("Tessaloc: the window cannot be shown: %1; %2").arg(why, hint);
        return QStringLiteral("Tessaloc: the window cannot be shown: %1.").arg(why);
    }

    static inline QtMessageHandler s_previous = nullptr;
    static inline bool s_quiet = false;
    static inline std::vector<SHeld> s_held;
    static inline CDefaultRuntimeFolder* s_runtime = nullptr;

    // Removed after the application object, which the folder serves.
    CDefaultRuntimeFolder m_runtime;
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
// library's pictures and fonts are set up: the running instance owns the rest. A request to end
// closes the box as its OK does.
void refuseStart(int& argc, char** argv, const QString& reason, platform::TerminationRequests& requests)
{
    std::fprintf(stderr, "%s\n", qPrintable(reason));
    if (startup::isUnwatchedDisplay() || !displayNamed())
        return;
    CWindowApplication display(argc, argv, true);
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
        std::unique_ptr<QSocketNotifier> notifier;
        if (requests.descriptor() >= 0) {
            notifier = std::make_unique<QSocketNotifier>(requests.descriptor(), QSocketNotifier::Read);
            QObject::connect(notifier.get(), &QSocketNotifier::activated, &box, [&requests, &box] {
                if (requests.take())
                    box.closeWithResult(static_cast<int>(qcontrols::EDialogButton::Ok));
            });
        }
        box.exec();
    }
    qutils::CAppSettings::release();
    qcontrols::deinit();
}

// A second request to end, for a user who will not wait for the first one (a learning run is
// left to finish): the process ends now, as the signal would end it, but leaves nothing in the
// temporary folder. The threads still at work end with it; nothing of theirs is kept there.
[[noreturn]] void endAtOnce(int signal, CWindowApplication& display)
{
    QUTILS_LOG_ALWAYS(qutils::LevelWarning) << "asked to end again: ending at once";
    qutils::releaseTempFolder();
    display.removeRuntimeFolder();
    std::fflush(nullptr);
    if (signal > 0) {
        struct sigaction action = {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, signal);
        ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        ::raise(signal);
    }
    std::_Exit(1);
}

} // namespace

int runGraphicalProgram(int& argc, char** argv)
{
    // A request to end (Ctrl+C in the terminal, the start script's end, a logout) closes the
    // window in order instead of killing the process, so that the teardown still runs; one that
    // comes while the window is being set up closes it as soon as it is there. A refused start's
    // box is closed by one as by its OK.
    platform::TerminationRequests requests;
    const qutils::SInitParams identity = startup::applicationIdentity(false);
    // Before the display: a second start is told so wherever it was started.
    CSingleInstanceGuard guard(identity);
    if (!guard.isOnlyInstance()) {
        refuseStart(argc, argv, guard.reason(), requests);
        return 1;
    }
    CWindowApplication display(argc, argv, false);
    int result = 0;
    {
        CLibraries libraries(identity);
        const QString logs = qutils::CAppInfo::instance()->logsFolder();
        qutils::CDebugLog::instance()->setLogFile(logs + QStringLiteral("/main.log"), false);
        CFingerprint::routeEngineLog();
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
        bool asked = false;
        if (requests.descriptor() >= 0) {
            auto* notifier = new QSocketNotifier(requests.descriptor(), QSocketNotifier::Read, window.get());
            QObject::connect(notifier, &QSocketNotifier::activated, window.get(), [&requests, &window, &display, &asked] {
                if (!requests.take())
                    return;
                if (asked)
                    endAtOnce(requests.lastSignal(), display);
                asked = true;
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
