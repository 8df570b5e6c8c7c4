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
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <csignal>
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

// The progress dialog closes when its task has ended; should anything else have closed it (an
// end request ends every event loop), the task is stopped and waited for here, so that it never
// writes into a finished run. No new event loop: after an end request one would return at once.
void waitForDownload(const CModalDialogTemplate& dialog, qutils::CTask& task)
{
    auto* page = qobject_cast<CProgressWidget*>(dialog.page());
    if (!page || !page->hasStarted() || page->hasEnded())
        return;
    QUTILS_EMPTY_LINE();
    task.cancel();
    while (!page->hasEnded()) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
        QThread::msleep(5);
    }
}

// The program ends on request (a signal, a logout) by closing its window and ending every event
// loop: a dialog then returns unanswered, and the window is gone.
bool endRequested(const QWidget* parent)
{
    return parent && !parent->window()->isVisible();
}

// An update's outcome belongs in the log even at the usual level, which keeps only warnings and
// errors.
void logOutcome(int level, const QString& text)
{
    QUTILS_LOG_ALWAYS(level) << QStringLiteral("Update: ") << text;
}

void logAbandoned(const char* when)
{
    logOutcome(qutils::LevelWarning,
               QStringLiteral("abandoned %1: the program was asked to end; nothing was started").arg(QLatin1String(when)));
}

// Why an update failed, in one short line: the log's in English, the user's translated.
struct SCause
{
    qupdates::UpdateFailure failure;
    const char* text;
};
const SCause kCauses[] = {
    {qupdates::UpdateFailure::Transfer, QT_TRANSLATE_NOOP("CUpdateWizard", "The update server did not deliver it.")},
    {qupdates::UpdateFailure::InsecureAddress,
     QT_TRANSLATE_NOOP("CUpdateWizard", "Its address is not a secure (https) one, so it was not downloaded.")},
    {qupdates::UpdateFailure::InsecureRedirect,
     QT_TRANSLATE_NOOP("CUpdateWizard",
                       "The server redirected it to an address that is not secure (https), so it was not downloaded.")},
    {qupdates::UpdateFailure::UntrustedServer,
     QT_TRANSLATE_NOOP("CUpdateWizard",
                       "The update server's certificate could not be verified, so nothing was downloaded from it.")},
    {qupdates::UpdateFailure::DiskFull, QT_TRANSLATE_NOOP("CUpdateWizard", "The disk is full.")},
    {qupdates::UpdateFailure::FolderNotWritable,
     QT_TRANSLATE_NOOP("CUpdateWizard", "The download folder cannot be written.")},
    {qupdates::UpdateFailure::FolderNotPrivate,
     QT_TRANSLATE_NOOP("CUpdateWizard", "No folder could be made that only you can reach.")},
    {qupdates::UpdateFailure::InstallerChanged,
     QT_TRANSLATE_NOOP("CUpdateWizard", "The downloaded file was changed.")},
    {qupdates::UpdateFailure::BadParameters,
     QT_TRANSLATE_NOOP("CUpdateWizard", "The setting Options/UpdateParameters cannot be read.")},
    {qupdates::UpdateFailure::NoPkexec,
     QT_TRANSLATE_NOOP("CUpdateWizard", "The system has no pkexec to run it with administrator rights.")},
    {qupdates::UpdateFailure::PkexecFailed, QT_TRANSLATE_NOOP("CUpdateWizard", "pkexec could not be run.")},
};

const char* causeText(qupdates::UpdateFailure failure)
{
    for (const SCause& cause : kCauses) {
        if (cause.failure == failure)
            return cause.text;
    }
    return nullptr;
}

// How pkexec settled, as the waiting box saw it.
enum class EAuthorisation
{
    HandedOver,    // the installer runs (and did not fail at once), or ended well
    NotRun,        // pkexec refused, could not run the installer, or the installer failed at once
    Lost,          // the process that waited for pkexec has gone
    EndRequested,  // the program was asked to end meanwhile
};

// How long an installer that pkexec has handed over to must live by its own time before the
// window closes: one that fails at once is told instead.
constexpr qint64 kSettleMs = 500;
constexpr int kPollMs = 50;

// How long a pkexec that was told to stop is given to end before it is killed, and then to be
// gone, so that it has ended, and its folder gone, before the program ends.
constexpr int kStopGraceMs = 1000;

// The program is asked to end while the waiting box is up. Unless the installer runs, the update
// is given up before the program ends: pkexec is stopped (killed, should it not heed that), and
// the download folder goes, by the process that waits for pkexec once pkexec has ended, or here
// when that process has gone too.
void giveUpOnEnd(qupdates::CElevatedRun& run)
{
    using State = qupdates::CElevatedRun::State;
    if (run.poll() == State::HandedOver) {
        logOutcome(qutils::LevelWarning, QStringLiteral("the program was asked to end after pkexec had handed over; "
                                                        "the installation program runs on"));
        return;
    }
    int sent = 0;
    const State state = run.endAuthorisation(kStopGraceMs, &sent);
    if (state == State::Lost)
        run.abandon();
    const QString abandoned
        = QStringLiteral("abandoned while pkexec asked for the authorisation: the program was asked to end; ");
    switch (state) {
    case State::Ended:
        logOutcome(qutils::LevelWarning,
                   abandoned
                       + (sent == SIGKILL ? QStringLiteral("pkexec did not end when told to stop and was killed")
                                          : QStringLiteral("pkexec %1 with code %2")
                                                .arg(QLatin1String(sent != 0 ? "was stopped and ended" : "ended"))
                                                .arg(run.exitCode()))
                       + QStringLiteral("; the download was removed"));
        break;
    case State::Lost:
        logOutcome(qutils::LevelWarning, abandoned + QStringLiteral("the process that waited for pkexec has gone too; "
                                                                    "pkexec was stopped and the download removed"));
        break;
    case State::Authorising:
        // Not even killed in time (a process held in the kernel): the process that waits for it
        // removes the download once it has ended.
        logOutcome(qutils::LevelWarning, abandoned + QStringLiteral("pkexec was killed and has not ended yet"));
        break;
    case State::HandedOver:
        logOutcome(qutils::LevelWarning, abandoned + QStringLiteral("pkexec handed over meanwhile; the installation "
                                                                    "program runs on"));
        break;
    }
}

// Shows the waiting box until pkexec has settled the authorisation. Logged whatever the outcome.
EAuthorisation waitForAuthorisation(QWidget* parent, qupdates::CElevatedRun& run, QString& cause)
{
    const CMessageBoxFactory::SharedDialog waitBox = CMessageBoxFactory::createMessageBox(
        parent, CUpdateWizard::tr("Update in progress"),
        CUpdateWizard::tr("<br>Waiting for the installation program to start..."), {}, true);
    waitBox->setObjectName(QStringLiteral("updateWaitDlg"));
    bool settled = false;
    EAuthorisation outcome = EAuthorisation::EndRequested;
    QTimer poll;
    const auto settle = [&](EAuthorisation how) {
        settled = true;
        outcome = how;
        poll.stop();
        waitBox->closeWithResult(static_cast<int>(EDialogButton::Ok));
    };
    // A logout's SIGTERM reaches pkexec together with the program: an end that a signal brought
    // is taken on the next look, so that the program's own request to end, which came with it,
    // goes first.
    bool endSeen = false;
    const auto seenTwice = [&] {
        const bool again = endSeen;
        endSeen = true;
        return again;
    };
    QObject::connect(&poll, &QTimer::timeout, waitBox.get(), [&] {
        switch (run.poll()) {
        case qupdates::CElevatedRun::State::Ended:
            if (run.exitCode() > 128 && !seenTwice())
                break;
            settle(run.exitCode() == 0 ? EAuthorisation::HandedOver : EAuthorisation::NotRun);
            break;
        case qupdates::CElevatedRun::State::Lost:
            if (!seenTwice())
                break;
            settle(EAuthorisation::Lost);
            break;
        case qupdates::CElevatedRun::State::HandedOver:
            if (run.hasSettled(kSettleMs))
                settle(EAuthorisation::HandedOver);
            break;
        case qupdates::CElevatedRun::State::Authorising:
            break;
        }
    });
    poll.start(kPollMs);
    waitBox->exec();
    if (!settled) {
        // The box has no button: only the end of every event loop returns it unsettled.
        poll.stop();
        giveUpOnEnd(run);
        return outcome;
    }
    switch (outcome) {
    case EAuthorisation::HandedOver:
        logOutcome(qutils::LevelInfo, run.poll() == qupdates::CElevatedRun::State::Ended
                                          ? QStringLiteral("the installation program has ended well")
                                          : QStringLiteral("pkexec has handed over to the installation program"));
        break;
    case EAuthorisation::NotRun:
        logOutcome(qutils::LevelWarning,
                   QStringLiteral("the installation program did not run, or failed at once: pkexec or the program "
                                  "ended with code %1")
                       .arg(run.exitCode()));
        // pkexec's own codes: 126 for a dismissed prompt, 127 for no authorisation or its error.
        cause = run.exitCode() == 126   ? CUpdateWizard::tr("The authorisation was refused.")
            : run.exitCode() == 127     ? CUpdateWizard::tr("The authorisation was not given, or pkexec failed.")
                                        : CUpdateWizard::tr("It ended with code %1.").arg(run.exitCode());
        break;
    case EAuthorisation::Lost:
        run.abandon();
        logOutcome(qutils::LevelError, QStringLiteral("the process that waited for pkexec has ended unexpectedly; the "
                                                      "update was given up"));
        cause = CUpdateWizard::tr("The process that waited for it ended unexpectedly.");
        break;
    case EAuthorisation::EndRequested:
        break;
    }
    return outcome;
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
    if (endRequested(parent)) {
        logAbandoned("at the question");
        return;
    }
    if (questionBox->pressedButton() != EDialogButton::Yes) {
        logOutcome(qutils::LevelInfo, QStringLiteral("the update to %1 was declined").arg(latest.text()));
        return;
    }

    // Never the shared temporary folder: what lands there is started as root. Removed with the
    // installer whenever the run ends, unless the installer's start took it.
    const std::unique_ptr<qupdates::CDownloadFolder> folder = qupdates::CDownloadFolder::create();
    int result = CApplicationUpdate::DownloadFailed;
    qupdates::UpdateFailure failure = qupdates::UpdateFailure::FolderNotPrivate;
    if (folder) {
        const qutils::CTaskPtr task = engine->makeDownloadTask(folder->dir(), &result, &failure);
        const ProgressDialogPtr progress = createDownloadProgressDialog(
            parent, tr("Update in progress"), tr("<br>Downloading the new installation...<br>%1/%2 MB"), task);
        // The size is known already: shown from the first moment, as the task will report it.
        if (auto* page = qobject_cast<CProgressWidget*>(progress->page())) {
            page->onProgressRange(0, engine->updateSize());
            page->onDownloadProgressPos(0);
        }
        progress->exec();
        waitForDownload(*progress, *task);
        if (endRequested(parent)) {
            logAbandoned("during the download");
            return;
        }
        // A download the user cancelled starts nothing, however far it got.
        if (task->isCancelled()) {
            logOutcome(qutils::LevelInfo, QStringLiteral("the download was cancelled"));
            return;
        }
    }

    QString error;
    QString cause;
    if (result == CApplicationUpdate::DownloadSucceeded) {
        const QString parameters
            = qutils::CAppSettings::getString(QStringLiteral("Options/UpdateParameters"), QString()).toUpper();
        if (!parameters.contains(QLatin1String("/SILENT")) && !parameters.contains(QLatin1String("/VERYSILENT"))) {
            // Only the user's OK goes on: the box also returns when the program is asked to end.
            const EDialogButton pressed = CMessageBoxFactory::showMessageBox(
                parent, tr("Download completed"),
                tr("New version was downloaded successfully.\nTo continue with the update please press OK."),
                {EDialogButton::Ok}, QString());
            if (endRequested(parent) || pressed == static_cast<EDialogButton>(0)) {
                logAbandoned("after the download");
                return;
            }
            if (pressed != EDialogButton::Ok) {
                logOutcome(qutils::LevelInfo, QStringLiteral("the installation was not confirmed"));
                return;
            }
        } else if (endRequested(parent)) {
            logAbandoned("after the download");
            return;
        }
        // Not waited for beyond the authorisation: the main window closes once pkexec has
        // handed over, which an installer may be waiting for.
        std::unique_ptr<qupdates::CElevatedRun> run;
        if (engine->startInstaller(*folder, &run, &failure)) {
            const EAuthorisation outcome = run ? waitForAuthorisation(parent, *run, cause) : EAuthorisation::HandedOver;
            if (outcome == EAuthorisation::EndRequested)
                return;
            if (outcome == EAuthorisation::HandedOver) {
                if (parent)
                    parent->window()->close();
                else
                    QUTILS_EMPTY_LINE();
                return;
            }
        } else {
            logOutcome(qutils::LevelWarning,
                       QStringLiteral("the installation program was not started: %1")
                           .arg(QLatin1String(causeText(failure) ? causeText(failure) : "unknown cause")));
        }
        error = tr("Unable to run the downloaded installation program.");
    } else {
        logOutcome(qutils::LevelWarning, QStringLiteral("the download failed: %1")
                                             .arg(QLatin1String(causeText(failure) ? causeText(failure) : "unknown cause")));
        error = tr("Failed to download the update.");
    }
    if (cause.isEmpty() && causeText(failure))
        cause = tr(causeText(failure));
    QString text = error + directDownloadText();
    if (!cause.isEmpty())
        text += QStringLiteral("<br><br>") + cause.toHtmlEscaped();
    const CMessageBoxFactory::SharedDialog errorBox
        = CMessageBoxFactory::createMessageBox(parent, tr("Update error"), text, {EDialogButton::Ok}, false);
    errorBox->setObjectName(QStringLiteral("updateErrorDlg"));
    openLinksOf(*errorBox);
    errorBox->exec();
}

} // namespace qdialogs
