#include <qdialogs/updatewizard.h>

#include <qdialogs/progressdlg.h>

#include "megabytes.h"

#include <qcontrols/messageboxfactory.h>
#include <qcontrols/messagewidget.h>
#include <qcontrols/modaldialogtemplate.h>

#include <qupdates/applicationupdate.h>

#include <qutils/appinfo.h>
#include <qutils/appsettings.h>
#include <qutils/debuglog.h>
#include <qutils/task.h>

#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <algorithm>
#include <memory>
#include <utility>

namespace qdialogs {

using qcontrols::CMessageBoxFactory;
using qcontrols::CModalDialogTemplate;
using qcontrols::EDialogButton;
using qupdates::CApplicationUpdate;

namespace {

constexpr char kDownloadsPage[] = "https://www.harlune.example/downloads";
constexpr char kDownloadsCaption[] = "www.harlune.example/downloads";

// Appended to both error texts: where the installer can be fetched by hand.
QString directDownloadText()
{
    return QStringLiteral("<br><br>Please try to download the update directly from <br>"
                          "<a href=\"%1\" style=\"color: #FFFFFF; font: bold\">%2</a>")
        .arg(QLatin1String(kDownloadsPage), QLatin1String(kDownloadsCaption));
}

// The message page only reports its links; these are meant to be followed.
void openLinksOf(const CModalDialogTemplate& dialog)
{
    auto* page = qobject_cast<qcontrols::CMessageWidget*>(dialog.page());
    if (!page || !QObject::connect(page, &qcontrols::CMessageWidget::linkActivated, page,
                                   [](const QString& link) { QDesktopServices::openUrl(QUrl(link)); }))
        QUTILS_EMPTY_LINE();
}

// The progress dialog closes when its task has ended; should anything else have closed it, the
// task is stopped and waited for here, so that it never writes into a finished run.
void waitForDownload(const CModalDialogTemplate& dialog, qutils::CTask& task)
{
    auto* page = qobject_cast<CProgressWidget*>(dialog.page());
    if (!page || !page->hasStarted() || page->hasEnded())
        return;
    QUTILS_EMPTY_LINE();
    task.cancel();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (page->hasEnded())
            loop.quit();
    });
    poll.start(10);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

// Removes the download folder, installer and all, however the run ends, unless the installer
// has been started: the process that waits for pkexec owns it then.
class CFolderRemover
{
public:
    explicit CFolderRemover(QString path) : m_path(std::move(path)) {}
    ~CFolderRemover() { CApplicationUpdate::removeDownloadFolder(m_path); }
    CFolderRemover(const CFolderRemover&) = delete;
    CFolderRemover& operator=(const CFolderRemover&) = delete;

    void keep() { m_path.clear(); }

private:
    QString m_path;
};

// An update's outcome belongs in the log even at the usual level, which keeps only warnings and
// errors; none when logging is off.
void logUpdateOutcome(const QString& text)
{
    qutils::CDebugLog* log = qutils::CDebugLog::instance();
    const int configured = log->level();
    if (configured == 0)
        return;
    log->setLevel(std::max<int>(configured, qutils::LevelInfo));
    *log->log(qutils::LevelInfo, __FILE__, __LINE__) << text;
    log->setLevel(configured);
}

// How long an installer that pkexec has handed over to is watched for a failure at once.
constexpr qint64 kFailureAtOnceMs = 500;
constexpr int kPollMs = 50;

// Shows the waiting box until pkexec has settled the authorisation: true when it handed over
// to the installer (and the installer did not fail at once) or the installer ended well; false
// when pkexec refused or could not run it (126, 127) or the installer failed at once. Logged
// either way.
bool waitForAuthorisation(QWidget* parent, qupdates::CElevatedRun& run)
{
    const CMessageBoxFactory::SharedDialog waitBox = CMessageBoxFactory::createMessageBox(
        parent, CUpdateWizard::tr("Update in progress"),
        CUpdateWizard::tr("<br>Waiting for the installation program to start..."), {}, true);
    waitBox->setObjectName(QStringLiteral("updateWaitDlg"));
    bool accepted = false;
    QElapsedTimer handedOver;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, waitBox.get(), [&] {
        const qupdates::CElevatedRun::State state = run.poll();
        if (state == qupdates::CElevatedRun::State::Ended) {
            accepted = run.exitCode() == 0;
            if (accepted)
                logUpdateOutcome(QStringLiteral("Update: the installation program has ended well"));
            else
                QUTILS_LOG(qutils::LevelWarning)
                    << QStringLiteral("Update: the installation program did not run, or failed at once: "
                                      "pkexec or the program ended with code %1")
                           .arg(run.exitCode());
            poll.stop();
            waitBox->closeWithResult(static_cast<int>(EDialogButton::Ok));
        } else if (state == qupdates::CElevatedRun::State::HandedOver) {
            if (!handedOver.isValid()) {
                handedOver.start();
            } else if (handedOver.elapsed() >= kFailureAtOnceMs) {
                accepted = true;
                logUpdateOutcome(QStringLiteral("Update: pkexec has handed over to the installation program"));
                poll.stop();
                waitBox->closeWithResult(static_cast<int>(EDialogButton::Ok));
            }
        }
    });
    poll.start(kPollMs);
    waitBox->exec();
    return accepted;
}

} // namespace

void CUpdateWizard::run(QWidget* parent)
{
    CApplicationUpdate* engine = CApplicationUpdate::instance();
    qutils::CVersion latest;
    if (engine->latestVersion(latest) != CApplicationUpdate::UpdateAvailable) {
        QUTILS_EMPTY_LINE();
        return;
    }

    const qutils::CAppInfo* app = qutils::CAppInfo::instance();
    const QString size = megabytesText(engine->updateSize(), megabyteDecimals(engine->updateSize()));
    const QString question
        = tr("Your current version: %1<br>The latest version: %2%5<br>Update size: %3 MB%6<br>See the "
             "<a href=\"%4\" style=\"color: #FFFFFF; font: bold\">latest news</a><br><br>Do you want to update now?")
              .arg(app->versionText(), latest.text(), size, app->url().toHtmlEscaped(), QString(), QString());
    const CMessageBoxFactory::SharedDialog questionBox = CMessageBoxFactory::createMessageBox(
        parent, tr("New version available"), question, {EDialogButton::Yes, EDialogButton::No}, false);
    questionBox->setObjectName(QStringLiteral("updateDlg"));
    openLinksOf(*questionBox);
    questionBox->exec();
    if (questionBox->pressedButton() != EDialogButton::Yes)
        return;

    // Never the shared temporary folder: what lands there is started as root.
    const QString folder = CApplicationUpdate::createDownloadFolder();
    CFolderRemover remover(folder);
    int result = CApplicationUpdate::DownloadFailed;
    if (folder.isEmpty()) {
        QUTILS_EMPTY_LINE();
    } else {
        const qutils::CTaskPtr task = engine->makeDownloadTask(QDir(folder), &result);
        const ProgressDialogPtr progress = createDownloadProgressDialog(
            parent, tr("Update in progress"), tr("<br>Downloading the new installation...<br>%1/%2 MB"), task);
        // The size is known already: shown from the first moment, as the task will report it.
        if (auto* page = qobject_cast<CProgressWidget*>(progress->page())) {
            page->onProgressRange(0, engine->updateSize());
            page->onDownloadProgressPos(0);
        }
        progress->exec();
        waitForDownload(*progress, *task);
        // A download the user cancelled starts nothing, however far it got.
        if (task->isCancelled())
            return;
    }

    QString error;
    if (result == CApplicationUpdate::DownloadSucceeded) {
        const QString parameters
            = qutils::CAppSettings::getString(QStringLiteral("Options/UpdateParameters"), QString()).toUpper();
        if (!parameters.contains(QLatin1String("/SILENT")) && !parameters.contains(QLatin1String("/VERYSILENT"))) {
            CMessageBoxFactory::information(
                parent, tr("Download completed"),
                tr("New version was downloaded successfully.\nTo continue with the update please press OK."), QString());
        }
        // Not waited for beyond the authorisation: the main window closes once pkexec has
        // handed over, which an installer may be waiting for.
        std::unique_ptr<qupdates::CElevatedRun> run;
        const bool started = engine->startInstaller(QDir(folder), &run);
        if (started)
            remover.keep();
        if (started && (!run || waitForAuthorisation(parent, *run))) {
            if (parent)
                parent->window()->close();
            else
                QUTILS_EMPTY_LINE();
            return;
        }
        error = tr("Unable to run the downloaded installation program.");
    } else {
        error = tr("Failed to download the update.");
    }
    const CMessageBoxFactory::SharedDialog errorBox = CMessageBoxFactory::createMessageBox(
        parent, tr("Update error"), error + directDownloadText(), {EDialogButton::Ok}, false);
    openLinksOf(*errorBox);
    errorBox->exec();
}

} // namespace qdialogs
