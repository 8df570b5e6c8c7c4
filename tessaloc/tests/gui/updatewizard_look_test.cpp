// The update wizard's dialogs as the program shows them, with the application style sheet at two
// scales, run against the local update server: every text fits its place, nothing overlaps, the
// buttons stay inside the dialog. With TESSALOC_SHOTS_DIR set, each dialog is also saved there as
// a picture to look at.
#include "dialogscript.h"
#include "fake_pkexec.h"
#include "update_test_support.h"
#include "windowtestsupport.h"

#include <qdialogs/progressdlg.h>
#include <qdialogs/updatewizard.h>

#include <qcontrols/classicbutton.h>
#include <qcontrols/stylesheetmanager.h>
#include <qupdates/applicationupdate.h>
#include <qutils/appsettings.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QTest>

#include <memory>

#include <csignal>

using dialogtest::DialogScript;
using dialogtest::press;
using qcontrols::CClassicButton;
using qcontrols::CModalDialogTemplate;
using qupdates::CApplicationUpdate;
using testsupport::CUpdateServer;
using testsupport::CUpdateServerTest;
using windowtests::areaIn;

namespace {

constexpr int kInstallerSize = 1572864;

// Checks a shown dialog the way a person looks at it, and saves its picture.
void checkLook(QWidget* dialog, const QString& shotName)
{
    QApplication::setActiveWindow(dialog);
    QTest::qWait(50);
    const QRect box = dialog->rect();
    auto* frame = dialog->findChild<QWidget*>(QStringLiteral("mainWidgetFrame"));
    ASSERT_NE(frame, nullptr);
    const QRect frameArea = areaIn(frame, dialog);
    QList<QPair<QString, QRect>> parts;
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty() || qobject_cast<CClassicButton*>(label->parentWidget()))
            continue;
        SCOPED_TRACE(label->objectName().toStdString() + " " + label->text().toStdString());
        const QRect area = areaIn(label, dialog);
        EXPECT_TRUE(frameArea.contains(area)) << "outside the frame";
        if (label->wordWrap())
            EXPECT_LE(label->heightForWidth(label->width()), label->height()) << "text cut at the bottom";
        else
            EXPECT_LE(label->sizeHint().width(), label->width()) << "text cut at the side";
        parts << qMakePair(label->objectName(), area);
    }
    for (QProgressBar* bar : dialog->findChildren<QProgressBar*>()) {
        if (!bar->isVisible())
            continue;
        const QRect area = areaIn(bar, dialog);
        EXPECT_TRUE(frameArea.contains(area)) << "progress bar outside the frame";
        parts << qMakePair(bar->objectName(), area);
    }
    for (CClassicButton* button : dialog->findChildren<CClassicButton*>()) {
        if (!button->isVisible())
            continue;
        SCOPED_TRACE(button->objectName().toStdString());
        const QRect area = areaIn(button, dialog);
        EXPECT_TRUE(box.contains(area)) << "outside the dialog";
        EXPECT_GE(button->textLabel()->width(), button->textLabel()->sizeHint().width()) << "caption cut";
        parts << qMakePair(button->objectName(), area);
    }
    windowtests::expectApart(parts);
    windowtests::saveShot(dialog, shotName);
}

class UpdateWizardLook : public CUpdateServerTest<::testing::TestWithParam<double>>
{
protected:
    void SetUp() override
    {
        CUpdateServerTest::SetUp();
        if (IsSkipped())
            return;
        s_server->serveFile(QStringLiteral("UpdateTessaloc.run"), QByteArray(kInstallerSize, 'x'));
        serveDocument("/files/UpdateTessaloc.run");
        ASSERT_TRUE(testsupport::startEngineAndWaitForCheck(m_engine));
        ASSERT_EQ(m_engine->updatesAvailability(), CApplicationUpdate::UpdateAvailable);

        m_window.setStyleSheet(windowtests::styleSheet(scale()));
        m_window.setObjectName(QStringLiteral("mainWindow"));
        m_window.setAttribute(Qt::WA_QuitOnClose, false);
        m_window.resize(qRound(1200 * scale()), qRound(740 * scale()));
        m_page = new QWidget(&m_window);
        m_page->setObjectName(QStringLiteral("IntroPageDlg"));
        m_page->resize(m_window.size());
        m_window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
    }
    void TearDown() override
    {
        if (m_engine) {
            qupdates::deinit();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        CUpdateServer::unroute();
        qcontrols::CStyleSheetManager::release();
    }

    static void serveDocument(const char* installerPath)
    {
        s_server->serveDocument(testsupport::updateDocument("3.0.0.0", QByteArray::number(kInstallerSize).constData(),
                                                            testsupport::serverUrl(QLatin1String(installerPath))));
    }

    double scale() const { return GetParam(); }
    DialogScript::Act looked(const char* name, const char* button)
    {
        const QString shotName
            = QStringLiteral("update-%1-scale-%2").arg(QLatin1String(name), QString::number(scale(), 'f', 1));
        return [shotName, button](CModalDialogTemplate* dialog) {
            checkLook(dialog, shotName);
            press(dialog, button);
        };
    }

    CApplicationUpdate* m_engine = nullptr;
    QWidget m_window;
    QWidget* m_page = nullptr;
};

} // namespace

TEST_P(UpdateWizardLook, QuestionAndDownload)
{
    // The installer arrives slowly: the download shows under way, then is cancelled.
    serveDocument("/slow/UpdateTessaloc.run");
    testsupport::CFakePkexec pkexec;
    const DialogScript::Act lookedProgress = looked("progress", "btnCancel");
    DialogScript script({looked("question", "btnYes"), [&](CModalDialogTemplate* dialog) {
                             auto* page = qobject_cast<qdialogs::CProgressWidget*>(dialog->page());
                             ASSERT_NE(page, nullptr);
                             EXPECT_TRUE(testsupport::waitUntil([page] { return page->progressBar()->value() > 2; }));
                             lookedProgress(dialog);
                         }});
    qdialogs::CUpdateWizard::run(m_page);
    EXPECT_FALSE(script.timedOut());
    EXPECT_EQ(script.seen().size(), 2);
    EXPECT_TRUE(pkexec.calls().isEmpty());
}

TEST_P(UpdateWizardLook, SmallInstallerShowsItsSizeInHundredths)
{
    // 20,000 bytes: "0.02 MB", where one decimal would claim "0.0".
    const int size = 20000;
    s_server->serveFile(QStringLiteral("UpdateTessaloc.run"), QByteArray(size, 'x'));
    const QByteArray document = testsupport::updateDocument(
        "3.0.0.0", QByteArray::number(size).constData(), testsupport::serverUrl(QStringLiteral("/slow/UpdateTessaloc.run")));
    s_server->serveDocument(document);
    qupdates::CUpdateInfo info;
    ASSERT_TRUE(info.fromXml(document));
    m_engine->setUpdatesAvailability(CApplicationUpdate::UpdateAvailable, info);
    testsupport::CFakePkexec pkexec;
    DialogScript script({looked("question-small", "btnYes"), looked("progress-small", "btnCancel")});
    qdialogs::CUpdateWizard::run(m_page);
    EXPECT_FALSE(script.timedOut());
    ASSERT_EQ(script.seen().size(), 2);
    EXPECT_TRUE(script.seen().at(0).text.contains(QLatin1String("Update size: 0.02 MB<br>")));
    EXPECT_TRUE(script.seen().at(1).text.endsWith(QLatin1String("<br>0.00/0.02 MB")));
}

TEST_P(UpdateWizardLook, ConfirmationAndErrors)
{
    {
        // Downloaded, but nothing can start it.
        testsupport::CNoPkexec none;
        DialogScript script({dialogtest::pressing("btnYes"), nullptr, looked("confirmation", "btnOk"),
                             looked("error-not-started", "btnOk")});
        qdialogs::CUpdateWizard::run(m_page);
        EXPECT_FALSE(script.timedOut());
        EXPECT_EQ(script.seen().size(), 4);
    }
    {
        // pkexec asks for a moment, then refuses: the waiting box, then the error.
        testsupport::CFakePkexec pkexec;
        pkexec.setExitCode("126");
        pkexec.hold();
        const QString shotName = QStringLiteral("update-waiting-scale-%1").arg(QString::number(scale(), 'f', 1));
        DialogScript script({dialogtest::pressing("btnYes"), nullptr, looked("confirmation", "btnOk"),
                             [&](CModalDialogTemplate* dialog) {
                                 checkLook(dialog, shotName);
                                 pkexec.release();
                             },
                             looked("error-refused", "btnOk")});
        qdialogs::CUpdateWizard::run(m_page);
        EXPECT_FALSE(script.timedOut());
        EXPECT_EQ(script.seen().size(), 5);
        EXPECT_TRUE(m_window.isVisible());
    }
    {
        // The process that waits for pkexec dies while pkexec asks: the error names that.
        testsupport::CFakePkexec pkexec;
        pkexec.hold();
        DialogScript script({dialogtest::pressing("btnYes"), nullptr, dialogtest::pressing("btnOk"),
                             [&](CModalDialogTemplate*) {
                                 ASSERT_TRUE(pkexec.waitForCalls(1));
                                 ::kill(testsupport::CFakePkexec::keeperOfARunningCall(), SIGKILL);
                             },
                             looked("error-waiting-process-lost", "btnOk")});
        qdialogs::CUpdateWizard::run(m_page);
        EXPECT_FALSE(script.timedOut());
        EXPECT_EQ(script.seen().size(), 5);
    }
    {
        serveDocument("/files/absent.run");
        DialogScript script({dialogtest::pressing("btnYes"), nullptr, looked("error-not-downloaded", "btnOk")});
        qdialogs::CUpdateWizard::run(m_page);
        EXPECT_FALSE(script.timedOut());
        EXPECT_EQ(script.seen().size(), 3);
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, UpdateWizardLook, ::testing::Values(1.0, 1.5),
                         [](const ::testing::TestParamInfo<double>& info) {
                             return info.param == 1.0 ? std::string("Scale100") : std::string("Scale150");
                         });
