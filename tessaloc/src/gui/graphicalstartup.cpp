#include <tessaloc/gui/graphicalstartup.h>

#include <tessaloc/gui/mainwindow.h>
#include <tessaloc/startup.h>

#include <qcontrols/qcontrols.h>
#include <qcontrols/stylesheetmanager.h>
#include <qdialogs/qdialogs.h>
#include <qupdates/applicationupdate.h>

#include <qutils/appinfo.h>
#include <qutils/appsettings.h>
#include <qutils/debuglog.h>
#include <qutils/resourcesmanager.h>

#include <QApplication>
#include <QMessageBox>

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

} // namespace

int runGraphicalProgram(int& argc, char** argv)
{
    const qutils::SInitParams identity = startup::applicationIdentity(false);
    QApplication app(argc, argv);

    CSingleInstanceGuard guard(identity);
    if (!guard.isOnlyInstance()) {
        // Nothing is started and no log touched: the running instance owns them.
        const QString problem = guard.problem();
        std::fprintf(stderr, "%s\n", qPrintable(problem.isEmpty() ? guard.refusalText() : problem));
        QMessageBox box(QMessageBox::Critical, CSingleInstanceGuard::refusalTitle(), guard.refusalText());
        box.exec();
        return 1;
    }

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
        result = QApplication::exec();
        window.reset();
        // Pages replaced in the last turn of the loop go with the window's children.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return result;
}
