// The update wizard against a local HTTPS update server and a stand-in for pkexec: every dialog of
// a run is answered in turn from the event loop, each run guarded by a time-out.
#include "dialogscript.h"
#include "fake_pkexec.h"
#include "guitest.h"
#include "update_test_support.h"

#include <qdialogs/progressdlg.h>
#include <qdialogs/updatewizard.h>

#include <qcontrols/classicbutton.h>
#include <qcontrols/messagewidget.h>
#include <qcontrols/modaldialogtemplate.h>
#include <qupdates/applicationupdate.h>
#include <qutils/appsettings.h>

#include <basic/environment.h>

#include <platform/process.h>
#include <platform/termination.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QSocketNotifier>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <csignal>

#include <functional>
#include <memory>

using qcontrols::CModalDialogTemplate;
using qdialogs::CUpdateWizard;
using qupdates::CApplicationUpdate;
using testsupport::CFakePkexec;
using testsupport::CUpdateServer;
using testsupport::CUpdateServerTest;
using testsupport::waitUntil;
using dialogtest::DialogScript;
using dialogtest::press;
using dialogtest::pressing;
using guitest::UrlRecorder;

namespace {

constexpr int kInstallerSize = 1572864; // 1.5 MB of 2^20 bytes

const QString kQuestionTitle = QStringLiteral("New version available");
const QString kProgressTitle = QStringLiteral("Update in progress");
const QString kConfirmationTitle = QStringLiteral("Download completed");
const QString kErrorTitle = QStringLiteral("Update error");
const QString kNotStarted = QStringLiteral("Unable to run the downloaded installation program.");
const QString kNotDownloaded = QStringLiteral("Failed to download the update.");
const QString kDirectDownload = QStringLiteral("<br><br>Please try to download the update directly from <br><a href=\"https://");

QByteArray installerBytes(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 17 + 5) % 251);
    return bytes;
}

// The main window stand-in: counts the close requests it gets.
class CWindow : public QWidget
{
public:
    CWindow()
    {
        setAttribute(Qt::WA_QuitOnClose, false);
        resize(1200, 740);
        m_page = new QWidget(this);
        m_page->setObjectName(QStringLiteral("IntroPageDlg"));
        m_page->resize(size());
    }
    QWidget* page() const { return m_page; }
    int closeRequests() const { return m_closeRequests; }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        ++m_closeRequests;
        QWidget::closeEvent(event);
    }

private:
    QWidget* m_page;
    int m_closeRequests = 0;
};

// Folders of downloads left in the downloads folder or either temporary folder.
QStringList leftDownloadFolders()
{
    QStringList left;
    for (const QString& root :
         {CApplicationUpdate::downloadsFolder(), QString::fromStdWString(basGetTempPath()), QDir::tempPath()})
        for (const QString& name : QDir(root).entryList({QStringLiteral("update-*")}, QDir::AllEntries | QDir::Hidden))
            left << QDir(root).filePath(name);
    return left;
}

// The update's lines of the log.
QStringList updateLines(const guitest::LogCapture& log)
{
    return log.lines().filter(QStringLiteral("Update: "));
}

class UpdateWizard : public CUpdateServerTest<>
{
protected:
    void SetUp() override
    {
        CUpdateServerTest::SetUp();
        if (IsSkipped())
            return;
        s_server->serveFile(QStringLiteral("UpdateTessaloc.run"), installerBytes(kInstallerSize));
        serveDocument(QStringLiteral("/files/UpdateTessaloc.run"));

        // The check at start-up finds the newer version.
        ASSERT_TRUE(testsupport::startEngineAndWaitForCheck(m_engine));
        ASSERT_EQ(m_engine->updatesAvailability(), CApplicationUpdate::UpdateAvailable);

        m_window = std::make_unique<CWindow>();
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    }

    void TearDown() override
    {
        m_window.reset();
        if (m_engine) {
            qupdates::deinit();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            m_engine = nullptr;
        }
        CUpdateServer::unroute();
        for (const QString& folder : leftDownloadFolders())
            QDir(folder).removeRecursively();
    }

    // The document that the download fetches again names the installer at this path.
    static void serveDocument(const QString& installerPath)
    {
        s_server->serveDocument(testsupport::updateDocument(
            "3.0.0.0", QByteArray::number(kInstallerSize).constData(), testsupport::serverUrl(installerPath)));
    }

    // Requests other than the update document's.
    static QStringList fileRequests()
    {
        QStringList files;
        for (const QString& request : s_server->requests())
            if (!request.contains(QLatin1String("/asp/update7.asp")))
                files << request;
        return files;
    }

    void runWizard(DialogScript& script)
    {
        CUpdateWizard::run(m_window->page());
        EXPECT_FALSE(script.timedOut());
    }

    // As the program ends on a signal: its window closes and every event loop is told to end.
    void requestEnd()
    {
        m_window->close();
        QCoreApplication::quit();
    }
    // Lets later event loops run again after requestEnd, as the program's own loop would.
    static void clearEndRequest()
    {
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
    }

    CApplicationUpdate* m_engine = nullptr;
    std::unique_ptr<CWindow> m_window;
};

TEST_F(UpdateWizard, AsksNothingUnlessANewerVersionIsKnown)
{
    for (const auto availability : {CApplicationUpdate::UpToDate, CApplicationUpdate::AvailabilityUnknown}) {
        SCOPED_TRACE(static_cast<int>(availability));
        m_engine->setUpdatesAvailability(availability, qupdates::CUpdateInfo());
        guitest::LogCapture log;
        DialogScript script({});
        CUpdateWizard::run(m_window->page());
        QTest::qWait(100);
        EXPECT_EQ(script.titles(), QStringList());
        EXPECT_EQ(log.debugLinesFrom(QStringLiteral("updatewizard.cpp")), 1);
        EXPECT_EQ(s_server->requests().size(), 1) << "only the check asked the server";
        EXPECT_TRUE(m_window->isVisible());
    }
}

TEST_F(UpdateWizard, QuestionShowsBothVersionsTheSizeInMegabytesAndTheNews)
{
    const struct
    {
        int size;
        const char* shown;
    } cases[] = {
        {kInstallerSize, "1.5"},
        {104805, "0.1"},
        {2147483647, "2048.0"},
        // Below 0.05 MB, as many decimals as show a figure: never "0.0".
        {52428, "0.05"},
        {1000, "0.001"},
        {1, "0.000001"},
    };
    CFakePkexec pkexec;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        qupdates::CUpdateInfo info;
        ASSERT_TRUE(info.fromXml(testsupport::updateDocument("3.0.1.2", QByteArray::number(c.size).constData(),
                                                             testsupport::serverUrl(QStringLiteral("/files/x")))));
        m_engine->setUpdatesAvailability(CApplicationUpdate::UpdateAvailable, info);
        DialogScript script({pressing("btnNo")});
        runWizard(script);
        ASSERT_EQ(script.seen().size(), 1);
        EXPECT_EQ(script.seen().at(0).objectName, QStringLiteral("updateDlg"));
        EXPECT_EQ(script.seen().at(0).title, kQuestionTitle);
        EXPECT_EQ(script.seen().at(0).text,
                  QStringLiteral("Your current version: 2.0.0.17042<br>The latest version: 3.0.1.2<br>Update size: %1 MB"
                                 "<br>See the <a href=\"https://tessaloc.example/whats-new\" style=\"color: #FFFFFF; "
                                 "font: bold\">latest news</a><br><br>Do you want to update now?")
                      .arg(QLatin1String(c.shown)));
    }
    // No, or Escape: nothing is fetched or started, the window stays, and the log says so.
    guitest::LogCapture log;
    DialogScript escape({[](CModalDialogTemplate* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); }});
    runWizard(escape);
    EXPECT_EQ(escape.titles(), QStringList{kQuestionTitle});
    const QStringList lines = updateLines(log);
    ASSERT_EQ(lines.size(), 1) << log.text().toStdString();
    EXPECT_TRUE(lines.at(0).endsWith(QLatin1String("Update: the update to 3.0.1.2 was declined"))) << lines.at(0).toStdString();
    EXPECT_EQ(fileRequests(), QStringList());
    EXPECT_EQ(s_server->requests().size(), 1);
    EXPECT_TRUE(pkexec.calls().isEmpty());
    EXPECT_EQ(m_window->closeRequests(), 0);
    EXPECT_EQ(leftDownloadFolders(), QStringList());
}

TEST_F(UpdateWizard, NewsLinkOpensTheWhatsNewPage)
{
    // The room the program's style sheet gives a message; without it the text is cut short.
    m_window->setStyleSheet(QStringLiteral("#mainWidgetFrame { min-width: 450px; min-height: 300px; }"));
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
    bool clicked = false;
    DialogScript script({[&](CModalDialogTemplate* dialog) {
        auto* page = qobject_cast<qcontrols::CMessageWidget*>(dialog->page());
        ASSERT_NE(page, nullptr);
        QLabel* label = page->descriptionLabel();
        // Clicks across the text until one lands on the link.
        for (int y = 2; y < label->height() && recorder.urls.isEmpty(); y += 4)
            for (int x = 2; x < label->width() && recorder.urls.isEmpty(); x += 6)
                QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(x, y));
        clicked = !recorder.urls.isEmpty();
        press(dialog, "btnNo");
    }});
    runWizard(script);
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    EXPECT_TRUE(clicked);
    EXPECT_EQ(recorder.urls, QList<QUrl>{QUrl(QStringLiteral("https://tessaloc.example/whats-new"))});
}

TEST_F(UpdateWizard, DownloadStartsTheInstallerOrSaysWhyNot)
{
    enum class EPkexec
    {
        Runs,        // pkexec runs the installer
        Refuses,     // the user dismissed the authentication
        Fails,       // the installer ends at once with a failure
        Missing,     // no pkexec on the system
        Unrunnable,  // pkexec is there but cannot be run
    };
    const struct
    {
        const char* name;
        const char* installerPath; // where the document sends the download
        const char* parameters;
        EPkexec pkexec;
        bool confirmation;         // "Download completed" is shown before the start
        QString error;             // the error shown last; empty: none
        const char* cause;         // the line that names the cause after the error's texts
        int pkexecCalls;
    } cases[] = {
        {"no parameters", "/files/UpdateTessaloc.run", "", EPkexec::Runs, true, QString(), nullptr, 1},
        {"/silent in lower case", "/files/UpdateTessaloc.run", "/silent", EPkexec::Runs, false, QString(), nullptr, 1},
        {"/VerySilent", "/files/UpdateTessaloc.run", "--log x /VerySilent", EPkexec::Runs, false, QString(), nullptr, 1},
        {"/S is not silent", "/files/UpdateTessaloc.run", "/S", EPkexec::Runs, true, QString(), nullptr, 1},
        // pkexec started but ran nothing: the window stays and says so.
        {"authentication dismissed", "/files/UpdateTessaloc.run", "", EPkexec::Refuses, true, kNotStarted,
         "The authorisation was refused.", 1},
        {"installer fails at once", "/files/UpdateTessaloc.run", "/S", EPkexec::Fails, true, kNotStarted,
         "It ended with code 1.", 1},
        {"no pkexec", "/files/UpdateTessaloc.run", "/SILENT", EPkexec::Missing, false, kNotStarted,
         "The system has no pkexec to run it with administrator rights.", 0},
        {"pkexec cannot be run", "/files/UpdateTessaloc.run", "", EPkexec::Unrunnable, true, kNotStarted,
         "pkexec could not be run.", 0},
        {"parameters that cannot be split", "/files/UpdateTessaloc.run", "/S \"open", EPkexec::Runs, true, kNotStarted,
         "The setting Options/UpdateParameters cannot be read.", 0},
        {"installer missing on the server", "/files/absent.run", "", EPkexec::Runs, false, kNotDownloaded,
         "The update server did not deliver it.", 0},
        {"server stops mid-body", "/cut/UpdateTessaloc.run", "", EPkexec::Runs, false, kNotDownloaded,
         "The update server did not deliver it.", 0},
        {"installer far larger than announced", "/huge/UpdateTessaloc.run", "", EPkexec::Runs, false, kNotDownloaded,
         "The update server did not deliver it.", 0},
        {"server trickles", "/trickle/UpdateTessaloc.run", "", EPkexec::Runs, false, kNotDownloaded,
         "The update server did not deliver it.", 0},
    };
    // The trickle would take days; its limit is made short here.
    qupdates::STransferTimeLimits limits;
    limits.installerBaseMs = 3000;
    limits.installerBytesPerSecond = 100 * 1024 * 1024;
    qupdates::testing::setTransferTimeLimits(limits);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s_server->reset();
        s_server->serveFile(QStringLiteral("UpdateTessaloc.run"), installerBytes(kInstallerSize));
        serveDocument(QString::fromLatin1(c.installerPath));
        qutils::CAppSettings::setString(QStringLiteral("Options/UpdateParameters"), QLatin1String(c.parameters));
        m_window = std::make_unique<CWindow>();
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));

        CFakePkexec pkexec;
        pkexec.setExitCode(c.pkexec == EPkexec::Refuses ? "126" : c.pkexec == EPkexec::Fails ? "1" : "0");
        if (c.pkexec == EPkexec::Unrunnable)
            pkexec.makeUnrunnable();
        std::unique_ptr<testsupport::CNoPkexec> noPkexec;
        if (c.pkexec == EPkexec::Missing)
            noPkexec = std::make_unique<testsupport::CNoPkexec>();

        int callsAtConfirmation = -1;
        QList<DialogScript::Act> acts{pressing("btnYes"), nullptr};
        if (c.confirmation) {
            acts << [&](CModalDialogTemplate* dialog) {
                callsAtConfirmation = pkexec.calls().size();
                press(dialog, "btnOk");
            };
        }
        // pkexec started: the waiting box until it has settled.
        if (c.pkexecCalls > 0)
            acts << nullptr;
        if (!c.error.isEmpty())
            acts << pressing("btnOk");
        DialogScript script(acts);
        runWizard(script);
        noPkexec.reset();

        QStringList expected{kQuestionTitle, kProgressTitle};
        if (c.confirmation)
            expected << kConfirmationTitle;
        if (c.pkexecCalls > 0)
            expected << kProgressTitle;
        if (!c.error.isEmpty())
            expected << kErrorTitle;
        ASSERT_EQ(script.titles(), expected);
        EXPECT_EQ(script.seen().at(1).text, QStringLiteral("<br>Downloading the new installation...<br>0.0/1.5 MB"))
            << "filled in from the start";
        EXPECT_EQ(script.seen().at(1).lastText.endsWith(QLatin1String("/1.5 MB")), true) << "megabytes, not bytes";
        if (c.confirmation) {
            EXPECT_EQ(script.seen().at(2).text,
                      QStringLiteral("New version was downloaded successfully.\nTo continue with the update please press OK."));
            EXPECT_EQ(callsAtConfirmation, 0) << "the installer starts only after OK";
        }
        if (!c.error.isEmpty()) {
            EXPECT_TRUE(script.seen().last().text.startsWith(c.error + kDirectDownload)) << script.seen().last().text.toStdString();
            EXPECT_TRUE(script.seen().last().text.endsWith(QStringLiteral("</a><br><br>") + QLatin1String(c.cause)))
                << script.seen().last().text.toStdString();
        }
        if (c.pkexecCalls > 0) {
            EXPECT_EQ(script.seen().at(1).lastText,
                      QStringLiteral("<br>Downloading the new installation...<br>1.5/1.5 MB"));
            EXPECT_EQ(script.seen().at(expected.size() - (c.error.isEmpty() ? 1 : 2)).text,
                      QStringLiteral("<br>Waiting for the installation program to start..."));
        }

        const bool started = c.error.isEmpty();
        EXPECT_EQ(m_window->closeRequests(), started ? 1 : 0);
        EXPECT_EQ(m_window->isVisible(), !started);
        EXPECT_TRUE(pkexec.waitForCalls(c.pkexecCalls, true));
        const QList<QStringList> calls = pkexec.calls();
        ASSERT_EQ(calls.size(), c.pkexecCalls);
        if (!calls.isEmpty()) {
            // The installer came from a private folder of its own, outside the temporary folder
            // that the program's exit removes; pkexec's keeper removes it once pkexec has ended.
            const QFileInfo installer(calls.at(0).value(0));
            EXPECT_EQ(installer.fileName(), QStringLiteral("UpdateTessaloc.run"));
            EXPECT_TRUE(installer.absolutePath().startsWith(CApplicationUpdate::downloadsFolder() + QLatin1Char('/')));
            EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(installer.absolutePath()); }, 10000));
            const QStringList words = calls.at(0).mid(1);
            EXPECT_EQ(words, QString::fromLatin1(c.parameters).split(QLatin1Char(' '), Qt::SkipEmptyParts));
        }
        EXPECT_EQ(leftDownloadFolders(), QStringList());
    }
    qupdates::testing::setTransferTimeLimits(qupdates::STransferTimeLimits());
}

// The window waits while pkexec asks for the authorisation and closes once pkexec has handed
// over to the installer, which may wait for the program to end. The installer outlives the
// program's end, which removes the program's temporary folder, and its folder goes after it.
TEST_F(UpdateWizard, WindowWaitsForTheAuthorisationAndTheInstallerOutlivesTheProgram)
{
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    const QString marker = outside.filePath(QStringLiteral("installed"));
    const QString go = outside.filePath(QStringLiteral("go"));
    // An installer that waits for the program to end (here: for `go`), then leaves its marker.
    const QByteArray installer = QStringLiteral("#!/bin/sh\nwhile [ ! -e '%1' ]; do sleep 0.05; done\n"
                                                "[ -r \"$0\" ] && echo installed > '%2'\n")
                                     .arg(go, marker)
                                     .toUtf8();
    s_server->serveFile(QStringLiteral("UpdateTessaloc.run"), installer);
    s_server->serveDocument(testsupport::updateDocument("3.0.0.0", QByteArray::number(installer.size()).constData(),
                                                        testsupport::serverUrl(QStringLiteral("/files/UpdateTessaloc.run"))));
    qutils::CAppSettings::setString(QStringLiteral("Options/UpdateParameters"), QStringLiteral("/SILENT"));
    CFakePkexec pkexec;
    pkexec.hold(); // the password prompt
    pkexec.runProgramAfter("1.5");
    bool waitedWithTheWindowOpen = false;
    DialogScript script({pressing("btnYes"), nullptr, [&](CModalDialogTemplate*) {
                             EXPECT_TRUE(pkexec.waitForCalls(1));
                             QTest::qWait(300);
                             waitedWithTheWindowOpen = m_window->isVisible() && m_window->closeRequests() == 0;
                             pkexec.release();
                         }});
    runWizard(script);
    EXPECT_EQ(script.titles(), (QStringList{kQuestionTitle, kProgressTitle, kProgressTitle}));
    EXPECT_TRUE(waitedWithTheWindowOpen);
    EXPECT_EQ(m_window->closeRequests(), 1);
    EXPECT_FALSE(m_window->isVisible());
    ASSERT_EQ(pkexec.calls().size(), 1);
    const QString folder = QFileInfo(pkexec.calls().at(0).value(0)).absolutePath();
    EXPECT_EQ(pkexec.parents(), QStringList{QStringLiteral("alive")});

    // The program ends: its temporary folder goes, the installer's stays.
    QDir(QString::fromStdWString(basGetTempPath())).removeRecursively();
    EXPECT_TRUE(QFileInfo(folder).isDir());
    ASSERT_TRUE(testsupport::writeFile(go, "1"));
    waitUntil([&] { return QFileInfo::exists(marker) && !QFileInfo::exists(folder); }, 15000);
    EXPECT_EQ(testsupport::readAll(marker), QByteArray("installed\n"));
    EXPECT_FALSE(QFileInfo::exists(folder)) << "removed once the installer ended";
    QDir().mkpath(QString::fromStdWString(basGetTempPath()));
}

TEST_F(UpdateWizard, CancelledDownloadStartsNothingAndSaysNothing)
{
    enum class ECancel
    {
        DuringDocument, // while the update document is fetched again
        DuringBody,     // after the first bytes of the installer
        AfterBody,      // once the whole installer has arrived, before the dialog closed
    };
    const struct
    {
        const char* name;
        const char* installerPath;
        ECancel cancel;
        const char* fileRequest; // the installer request the server sees; null: none
    } cases[] = {
        {"during the document", "/files/UpdateTessaloc.run", ECancel::DuringDocument, nullptr},
        {"during the body", "/slow/UpdateTessaloc.run", ECancel::DuringBody, "https /slow/UpdateTessaloc.run"},
        {"after the whole installer arrived", "/files/UpdateTessaloc.run", ECancel::AfterBody,
         "https /files/UpdateTessaloc.run"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s_server->reset();
        s_server->serveFile(QStringLiteral("UpdateTessaloc.run"), installerBytes(kInstallerSize));
        serveDocument(QString::fromLatin1(c.installerPath));
        if (c.cancel == ECancel::DuringDocument)
            s_server->stallDocument();
        // Silent, so that nothing but the start would follow the download.
        qutils::CAppSettings::setString(QStringLiteral("Options/UpdateParameters"), QStringLiteral("/SILENT"));
        CFakePkexec pkexec;

        bool pressedCancel = false;
        DialogScript::Act progressAct;
        if (c.cancel == ECancel::DuringDocument) {
            progressAct = [&](CModalDialogTemplate* dialog) {
                // The server has forgotten the check's request: this is the document's.
                EXPECT_TRUE(waitUntil([] { return !s_server->requests().isEmpty(); }));
                EXPECT_EQ(s_server->requests().size(), 1);
                pressedCancel = true;
                press(dialog, "btnCancel");
            };
        }
        DialogScript script({pressing("btnYes"), progressAct});
        script.onShow = [&](CModalDialogTemplate* dialog, int index) {
            if (index != 1 || c.cancel == ECancel::DuringDocument)
                return;
            auto* page = qobject_cast<qdialogs::CProgressWidget*>(dialog->page());
            ASSERT_NE(page, nullptr);
            QProgressBar* bar = page->progressBar();
            // Pressed as the bar moves, before the dialog learns that the task has ended.
            QObject::connect(bar, &QProgressBar::valueChanged, dialog, [&, bar, dialog](int value) {
                const bool now = c.cancel == ECancel::DuringBody ? value > 2 : value == kInstallerSize;
                if (now && !pressedCancel && bar->maximum() == kInstallerSize) {
                    pressedCancel = true;
                    press(dialog, "btnCancel");
                }
            });
        };
        QElapsedTimer timer;
        timer.start();
        runWizard(script);

        EXPECT_TRUE(pressedCancel);
        EXPECT_LT(timer.elapsed(), 5000) << "the server would have kept the download for 30 s";
        EXPECT_EQ(script.titles(), (QStringList{kQuestionTitle, kProgressTitle})) << "no message after a cancel";
        EXPECT_TRUE(pkexec.calls().isEmpty());
        EXPECT_EQ(m_window->closeRequests(), 0);
        EXPECT_TRUE(m_window->isVisible());
        EXPECT_EQ(leftDownloadFolders(), QStringList());
        if (c.fileRequest) {
            EXPECT_EQ(fileRequests(), QStringList{QLatin1String(c.fileRequest)});
        } else {
            EXPECT_EQ(fileRequests(), QStringList());
        }
        if (c.cancel == ECancel::AfterBody) {
            EXPECT_EQ(script.seen().at(1).lastText, QStringLiteral("<br>Downloading the new installation...<br>1.5/1.5 MB"))
                << "the installer had fully arrived";
        }
    }
}

// A request to end before the installer starts gives the update up: nothing is started, the
// download goes, and the log says so in one line. The user's Escape on "Download completed" is
// no OK either.
TEST_F(UpdateWizard, RequestToEndBeforeTheStartGivesTheUpdateUp)
{
    enum class EWhen
    {
        Question,
        Download,
        Confirmation,
        EscapeOnConfirmation,
    };
    const struct
    {
        const char* name;
        EWhen when;
        QStringList titles;
        const char* logged;
    } cases[] = {
        {"at the question", EWhen::Question, {kQuestionTitle}, "abandoned at the question"},
        {"during the download", EWhen::Download, {kQuestionTitle, kProgressTitle}, "abandoned during the download"},
        {"at Download completed", EWhen::Confirmation, {kQuestionTitle, kProgressTitle, kConfirmationTitle},
         "abandoned after the download"},
        {"Escape at Download completed", EWhen::EscapeOnConfirmation,
         {kQuestionTitle, kProgressTitle, kConfirmationTitle}, "the installation was not confirmed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s_server->reset();
        s_server->serveFile(QStringLiteral("UpdateTessaloc.run"), installerBytes(kInstallerSize));
        serveDocument(c.when == EWhen::Download ? QStringLiteral("/slow/UpdateTessaloc.run")
                                                : QStringLiteral("/files/UpdateTessaloc.run"));
        m_window = std::make_unique<CWindow>();
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        CFakePkexec pkexec;
        guitest::LogCapture log;
        const DialogScript::Act end = [this](CModalDialogTemplate*) { requestEnd(); };
        QList<DialogScript::Act> acts;
        if (c.when == EWhen::Question) {
            acts << end;
        } else {
            acts << pressing("btnYes");
            if (c.when == EWhen::Download) {
                acts << [&](CModalDialogTemplate* dialog) {
                    auto* page = qobject_cast<qdialogs::CProgressWidget*>(dialog->page());
                    EXPECT_TRUE(waitUntil([&] { return page->progressBar()->value() > 2; }));
                    requestEnd();
                };
            } else {
                acts << nullptr;
                if (c.when == EWhen::Confirmation)
                    acts << end;
                else
                    acts << [](CModalDialogTemplate* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); };
            }
        }
        DialogScript script(acts);
        QElapsedTimer timer;
        timer.start();
        runWizard(script);
        clearEndRequest();
        EXPECT_LT(timer.elapsed(), 20000) << "the slow server would have held the download for 30 s";
        EXPECT_EQ(script.titles(), c.titles);
        EXPECT_TRUE(pkexec.calls().isEmpty());
        EXPECT_EQ(leftDownloadFolders(), QStringList());
        const QStringList lines = updateLines(log);
        ASSERT_EQ(lines.size(), 1) << log.text().toStdString();
        EXPECT_TRUE(lines.at(0).contains(QLatin1String(c.logged))) << lines.at(0).toStdString();
    }
}

// While pkexec asks for the authorisation: a request to end stops it, Ctrl+C in the terminal
// while pkexec holds it to ask for the password (which reaches pkexec's process group, and goes
// on to the program as its request to end) stops it too, and a process that waited for it and
// was killed is told, gives the update up and leaves the window usable. None lets the installer
// run afterwards; a request to end leaves no download behind when the wizard returns, also where
// the waiting process was killed just before.
TEST_F(UpdateWizard, WaitingForTheAuthorisationEndsOnRequestOrWhenTheWaitingProcessDies)
{
    enum class EWhat
    {
        EndRequested,
        CtrlC,            // SIGINT to pkexec's process group, as a terminal sends it there
        KeeperKilled,
        KeeperKilledAndEndRequested,
    };
    const struct
    {
        const char* name;
        EWhat what;
        QStringList titles;
        QStringList logged; // parts of the one line of the log
    } cases[] = {
        {"end requested", EWhat::EndRequested, {kQuestionTitle, kProgressTitle, kProgressTitle},
         {"abandoned while pkexec asked for the authorisation", "pkexec was stopped and ended with code 143; the "
                                                                 "download was removed"}},
        {"Ctrl+C in the terminal", EWhat::CtrlC, {kQuestionTitle, kProgressTitle, kProgressTitle},
         {"abandoned while pkexec asked for the authorisation", "pkexec was stopped and ended with code 143; the "
                                                                 "download was removed"}},
        {"waiting process killed", EWhat::KeeperKilled, {kQuestionTitle, kProgressTitle, kProgressTitle, kErrorTitle},
         {"the process that waited for pkexec has ended unexpectedly"}},
        {"waiting process killed, then end requested", EWhat::KeeperKilledAndEndRequested,
         {kQuestionTitle, kProgressTitle, kProgressTitle},
         {"abandoned while pkexec asked for the authorisation", "the process that waited for pkexec has gone too"}},
    };
    qutils::CAppSettings::setString(QStringLiteral("Options/UpdateParameters"), QStringLiteral("/SILENT"));
    // As the program takes a signal: a request to end.
    platform::TerminationRequests requests;
    QSocketNotifier notifier(requests.descriptor(), QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        if (requests.take())
            requestEnd();
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_window = std::make_unique<CWindow>();
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        CFakePkexec pkexec;
        pkexec.hold(); // the password prompt
        pkexec.runProgramAfter("0");
        guitest::LogCapture log;
        QString errorText;
        DialogScript script({pressing("btnYes"), nullptr,
                             [&](CModalDialogTemplate*) {
                                 ASSERT_TRUE(pkexec.waitForCalls(1));
                                 const int keeper = CFakePkexec::keeperOfARunningCall();
                                 ASSERT_GT(keeper, 0);
                                 switch (c.what) {
                                 case EWhat::EndRequested:
                                     break;
                                 case EWhat::CtrlC:
                                     ::kill(-keeper, SIGINT);
                                     break;
                                 case EWhat::KeeperKilled:
                                 case EWhat::KeeperKilledAndEndRequested:
                                     ::kill(keeper, SIGKILL);
                                     break;
                                 }
                                 if (c.what != EWhat::KeeperKilled && c.what != EWhat::CtrlC)
                                     requestEnd();
                             },
                             [&](CModalDialogTemplate* dialog) {
                                 errorText = dialog->findChild<qcontrols::CMessageWidget*>()->description();
                                 press(dialog, "btnOk");
                             }});
        runWizard(script);
        const QStringList leftAtOnce = leftDownloadFolders();
        clearEndRequest();
        EXPECT_EQ(script.titles(), c.titles);
        if (c.what == EWhat::KeeperKilled) {
            EXPECT_TRUE(errorText.startsWith(kNotStarted)) << errorText.toStdString();
            EXPECT_TRUE(errorText.endsWith(QLatin1String("<br><br>The process that waited for it ended unexpectedly.")))
                << errorText.toStdString();
            EXPECT_TRUE(m_window->isVisible());
        } else {
            EXPECT_EQ(leftAtOnce, QStringList()) << "the program ends right after";
        }
        // pkexec was stopped while it asked: released now, it runs nothing.
        pkexec.release();
        QTest::qWait(300);
        EXPECT_EQ(pkexec.parents(), QStringList());
        EXPECT_TRUE(waitUntil([] { return leftDownloadFolders().isEmpty(); }, 10000)) << leftDownloadFolders().join(' ').toStdString();
        const QStringList lines = updateLines(log);
        ASSERT_EQ(lines.size(), 1) << log.text().toStdString();
        for (const QString& part : c.logged)
            EXPECT_TRUE(lines.at(0).contains(part)) << lines.at(0).toStdString();
    }
}

// An authorisation that is kept hands over before the first look at pkexec's process: the
// hand-over is seen all the same, and the window closes while the installer waits for it.
TEST_F(UpdateWizard, KeptAuthorisationHandsOverAtOnce)
{
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    const QString go = outside.filePath(QStringLiteral("go"));
    const QByteArray installer
        = QStringLiteral("#!/bin/sh\nwhile [ ! -e '%1' ]; do sleep 0.05; done\n").arg(go).toUtf8();
    s_server->serveFile(QStringLiteral("UpdateTessaloc.run"), installer);
    s_server->serveDocument(testsupport::updateDocument("3.0.0.0", QByteArray::number(installer.size()).constData(),
                                                        testsupport::serverUrl(QStringLiteral("/files/UpdateTessaloc.run"))));
    qutils::CAppSettings::setString(QStringLiteral("Options/UpdateParameters"), QStringLiteral("/SILENT"));
    CFakePkexec pkexec;
    pkexec.runProgramAfter("0");
    DialogScript script({pressing("btnYes"), nullptr, nullptr}, 20000);
    runWizard(script);
    EXPECT_EQ(script.titles(), (QStringList{kQuestionTitle, kProgressTitle, kProgressTitle}));
    EXPECT_EQ(m_window->closeRequests(), 1);
    ASSERT_TRUE(testsupport::writeFile(go, "1"));
    EXPECT_TRUE(waitUntil([] { return leftDownloadFolders().isEmpty(); }, 10000));
}

// Where no folder can be made that only this user reaches (an open cache and an open temporary
// folder), nothing is fetched, and the error and the log name the cause.
TEST_F(UpdateWizard, NoPrivateFolderIsToldAndNothingIsFetched)
{
    QTemporaryDir open;
    ASSERT_TRUE(open.isValid());
    ASSERT_TRUE(QFile::setPermissions(open.path(), QFileDevice::Permissions(0x7777)));
    testsupport::CEnvironment cache("XDG_CACHE_HOME", QFile::encodeName(open.filePath(QStringLiteral("cache"))).constData());
    testsupport::CEnvironment temporary("TMPDIR", QFile::encodeName(open.path()).constData());
    guitest::LogCapture log;
    DialogScript script({pressing("btnYes"), pressing("btnOk")});
    runWizard(script);
    EXPECT_EQ(script.titles(), (QStringList{kQuestionTitle, kErrorTitle}));
    EXPECT_TRUE(script.seen().last().text.startsWith(kNotDownloaded));
    EXPECT_TRUE(script.seen().last().text.endsWith(QLatin1String("<br><br>No folder could be made that only you can reach.")));
    EXPECT_EQ(fileRequests(), QStringList());
    // The refused cache folder, then the outcome.
    const QStringList lines = updateLines(log);
    ASSERT_EQ(lines.size(), 2) << log.text().toStdString();
    EXPECT_TRUE(lines.at(0).contains(QStringLiteral("Update: the download cannot go to the cache folder %1/Tessaloc/updates (")
                                         .arg(open.filePath(QStringLiteral("cache")))))
        << lines.at(0).toStdString();
    EXPECT_TRUE(lines.at(1).endsWith(QLatin1String("Update: the download failed: No folder could be made that only you can reach.")));
}

} // namespace
