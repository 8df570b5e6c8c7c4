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
#include <QEventLoop>
#include <QTimer>
#include <QUrl>
#include <QWidget>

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
// has been started: it runs on after this program and needs its file. The program's next start
// empties the temporary folder it lies in.
class CFolderRemover
{
public:
    explicit CFolderRemover(QString path) : m_path(std::move(path)) {}
    ~CFolderRemover()
    {
        if (!m_path.isEmpty() && !QDir(m_path).removeRecursively())
            QUTILS_EMPTY_LINE();
    }
    CFolderRemover(const CFolderRemover&) = delete;
    CFolderRemover& operator=(const CFolderRemover&) = delete;

    void keep() { m_path.clear(); }

private:
    QString m_path;
};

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
        // Started, not waited for: the main window closes at once, which an installer may be
        // waiting for.
        if (engine->startInstaller(QDir(folder))) {
            remover.keep();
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
