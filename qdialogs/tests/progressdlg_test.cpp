// Progress dialogs as callers run them: the task runs while exec() does, Cancel is pressed from a
// timer, every run is guarded by a time-out so that a dialog that never closes fails the test.
#include "guitest.h"

#include <qdialogs/progressdlg.h>

#include <qcontrols/classicbutton.h>
#include <qcontrols/imageviewanimated.h>
#include <qutils/task.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <QThread>

#include <atomic>
#include <chrono>
#include <stdexcept>

using qcontrols::CClassicButton;
using qcontrols::EDialogButton;
using qdialogs::CProgressWidget;
using qdialogs::CProgressWidgetSimple;
using qutils::CTask;
using guitest::ExecRun;
using guitest::execAnswered;
using guitest::press;

namespace {

constexpr qint64 MiB = qint64(1) << 20;
constexpr qint64 GiB = qint64(1) << 30;

// Waits, polling the flag, until cancelled or until the guard runs out (so that a dialog that
// never asks does not keep the test for ever); then lingers, as a task finishing its step would.
void pollUntilCancelled(CTask* task, std::atomic<bool>& sawCancel, int lingerMs)
{
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (!task->isCancelled() && std::chrono::steady_clock::now() < guard)
        QThread::msleep(2);
    sawCancel = task->isCancelled();
    QThread::msleep(static_cast<unsigned long>(lingerMs));
}

void flushDeletions()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

TEST(ProgressDialog, ClosesWithOkWhenTheTaskEndsAndKeepsItsFailure)
{
    struct Case
    {
        const char* name;
        std::function<void()> work;
        bool eventsBeforeExec;
        bool failed;
        int code;
        QString logged; // in the error-level line; empty: no such line
    };
    const Case cases[] = {
        {"returns at once", [] {}, false, false, 0, QString()},
        {"returns at once, events before exec", [] {}, true, false, 0, QString()},
        {"throws its own exception", [] { throw qutils::CException(QStringLiteral("Disk is full"), 112); }, false, true,
         112, QStringLiteral("Disk is full (0x00000070)")},
        {"throws a standard exception", [] { throw std::runtime_error("bad_alloc somewhere"); }, true, true, 1359,
         QStringLiteral("Internal error (0x0000054f)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        guitest::LogCapture log;
        std::atomic<bool> ran{false};
        const auto work = c.work;
        qutils::CTaskPtr task = qutils::makeFunctionTask([&ran, work](CTask*) {
            ran = true;
            work();
        });
        auto dialog = qdialogs::createProgressDialog(nullptr, QStringLiteral("Processing"),
                                                     QStringLiteral("Creating PDF report..."), task);
        if (c.eventsBeforeExec) {
            // Whatever runs the event loop between making the dialog and exec().
            QTest::qWait(100);
        }
        const ExecRun run = execAnswered(*dialog, nullptr);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.result, 3);
        EXPECT_TRUE(ran);
        EXPECT_EQ(task->hasFailed(), c.failed);
        if (c.failed) {
            EXPECT_EQ(task->exception().code(), c.code);
        }
        const QStringList errors = log.lines().filter(QStringLiteral("ERROR    "));
        if (c.logged.isEmpty()) {
            EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
        } else {
            EXPECT_FALSE(errors.filter(c.logged).isEmpty()) << log.text().toStdString();
        }
    }
}

TEST(ProgressDialog, CancelAsksTheTaskAndWaitsForItToReturn)
{
    struct Case
    {
        const char* name;
        bool escape;
    };
    for (const Case& c : {Case{"Cancel button", false}, Case{"Escape key", true}}) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> sawCancel{false};
        std::atomic<bool> returned{false};
        qutils::CTaskPtr task = qutils::makeFunctionTask([&](CTask* self) {
            pollUntilCancelled(self, sawCancel, 500);
            returned = true;
        });
        auto dialog = qdialogs::createProgressDialog(nullptr, QStringLiteral("Processing"),
                                                     QStringLiteral("Creating PDF report..."), task);
        bool openAfterCancel = false;
        bool returnedBeforeClose = false;
        int barMin = -1, barMax = -1, barValue = -1;
        const ExecRun run = execAnswered(*dialog, [&](QWidget* modal) {
            auto* page = modal->findChild<CProgressWidget*>();
            ASSERT_NE(page, nullptr);
            // A task that never reports progress leaves the bar at 0 of 0..1.
            barMin = page->progressBar()->minimum();
            barMax = page->progressBar()->maximum();
            barValue = page->progressBar()->value();
            QApplication::setActiveWindow(modal);
            if (c.escape)
                QTest::keyClick(modal, Qt::Key_Escape);
            else
                press(modal, "btnCancel");
            QTest::qWait(50);
            openAfterCancel = modal->isVisible();
            QObject::connect(dialog.get(), &QDialog::finished, [&] { returnedBeforeClose = returned; });
        });
        EXPECT_FALSE(run.timedOut);
        EXPECT_TRUE(sawCancel);
        EXPECT_TRUE(openAfterCancel) << "the dialog waits for the task";
        EXPECT_TRUE(returnedBeforeClose);
        EXPECT_EQ(run.result, 3);
        EXPECT_EQ(barMin, 0);
        EXPECT_EQ(barMax, 1);
        EXPECT_EQ(barValue, 0);
        EXPECT_FALSE(task->hasFailed());
    }
}

TEST(ProgressDialog, DownloadShowsMegabytesAndTheBarKeepsTheFraction)
{
    struct Case
    {
        qint64 total;
        qint64 done;
        QString text;
        double fraction;
    };
    const Case cases[] = {
        {10485760, 1048576, QStringLiteral("1.0/10.0"), 0.1},
        {5 * GiB, 3 * GiB, QStringLiteral("3072.0/5120.0"), 0.6},
        {3 * MiB + MiB / 2, 0, QStringLiteral("0.0/3.5"), 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        std::atomic<bool> sawCancel{false};
        qutils::CTaskPtr task = qutils::makeFunctionTask([&](CTask* self) {
            self->setProgressRange(0, c.total);
            self->setProgressPos(c.done);
            pollUntilCancelled(self, sawCancel, 0);
        });
        auto dialog = qdialogs::createDownloadProgressDialog(nullptr, QStringLiteral("Update in progress"),
                                                             QStringLiteral("%1/%2"), task);
        QString shown;
        double fraction = -1;
        const ExecRun run = execAnswered(*dialog, [&](QWidget* modal) {
            auto* page = modal->findChild<CProgressWidget*>();
            ASSERT_NE(page, nullptr);
            (void)QTest::qWaitFor([&] { return page->descriptionLabel()->text() == c.text; }, guitest::WaitLimitMs);
            shown = page->descriptionLabel()->text();
            const QProgressBar* bar = page->progressBar();
            fraction = double(bar->value() - bar->minimum()) / double(bar->maximum() - bar->minimum());
            press(modal, "btnCancel");
        });
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.result, 3);
        EXPECT_EQ(shown, c.text);
        EXPECT_NEAR(fraction, c.fraction, 1e-6);
        EXPECT_TRUE(sawCancel);
    }
}

TEST(ProgressDialog, ReleasedWhileTheTaskRunsAsksItToStop)
{
    std::atomic<bool> sawCancel{false};
    qutils::CTaskPtr task = qutils::makeFunctionTask([&](CTask* self) { pollUntilCancelled(self, sawCancel, 0); });
    auto dialog = qdialogs::createProgressDialog(nullptr, QStringLiteral("Processing"), QString(), task);
    auto* page = dialog->findChild<CProgressWidget*>();
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->hasStarted()) << "nothing runs before the dialog shows";
    dialog->show();
    EXPECT_TRUE(page->hasStarted());
    QTest::qWait(20);
    dialog.reset();
    flushDeletions(); // the runner's release waits for its thread
    EXPECT_TRUE(sawCancel);
}

// An end request ends every event loop, the dialog's too, while its task still runs; the caller
// then waits with waitForTaskEnd until the task, asked to stop, has returned, so that the task's
// outcome never lands in a caller that has moved on. A dialog closed by its task's end waits for
// nothing.
TEST(ProgressDialog, AfterADialogEndedFromOutsideTheTaskIsStoppedAndWaitedFor)
{
    for (const bool endedFromOutside : {true, false}) {
        SCOPED_TRACE(endedFromOutside ? "ended from outside" : "ended by its task");
        std::atomic<bool> sawCancel{false};
        std::atomic<bool> returned{false};
        qutils::CTaskPtr task = qutils::makeFunctionTask([&](CTask* self) {
            if (endedFromOutside)
                pollUntilCancelled(self, sawCancel, 300);
            returned = true;
        });
        auto dialog = qdialogs::createProgressDialog(nullptr, QStringLiteral("Processing"), QString(), task);
        const ExecRun run = execAnswered(*dialog, [&](QWidget* modal) {
            if (endedFromOutside)
                modal->hide();
        });
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(returned.load(), !endedFromOutside) << "the task's state when exec() returned";
        qdialogs::waitForTaskEnd(*dialog);
        EXPECT_TRUE(returned);
        EXPECT_EQ(sawCancel.load(), endedFromOutside);
        EXPECT_EQ(task->isCancelled(), endedFromOutside) << "a task that has ended is left alone";
        dialog.reset();
        flushDeletions();
    }
}

TEST(ProgressDialog, FormAndTexts)
{
    qutils::CTaskPtr task = qutils::makeFunctionTask([](CTask*) {});
    auto dialog = qdialogs::createProgressDialog(nullptr, QStringLiteral("Processing <1>"),
                                                 QStringLiteral("<br>Creating PDF report..."), task);
    auto* page = dialog->findChild<CProgressWidget*>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->objectName(), QStringLiteral("ProgressWidget"));
    EXPECT_EQ(page->titleLabel()->objectName(), QStringLiteral("labelTitle"));
    EXPECT_EQ(page->descriptionLabel()->objectName(), QStringLiteral("labelDescription"));
    EXPECT_EQ(page->progressBar()->objectName(), QStringLiteral("progress"));
    // The title is shown as it is; the description is the program's own rich text.
    EXPECT_EQ(page->titleLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(page->titleLabel()->text(), QStringLiteral("Processing <1>"));
    EXPECT_EQ(page->descriptionLabel()->textFormat(), Qt::RichText);
    EXPECT_FALSE(page->progressBar()->isTextVisible());
    EXPECT_EQ(page->dialog(), dialog.get());
    EXPECT_EQ(dialog->windowFlags() & Qt::FramelessWindowHint, Qt::FramelessWindowHint);
    QStringList shown;
    for (CClassicButton* button : dialog->findChildren<CClassicButton*>())
        if (!button->isHidden())
            shown << button->objectName();
    EXPECT_EQ(shown, QStringList{QStringLiteral("btnCancel")});
    EXPECT_EQ(execAnswered(*dialog, nullptr).result, 3);
    // Run again after its task has ended, it closes at once too.
    const ExecRun again = execAnswered(*dialog, nullptr);
    EXPECT_FALSE(again.timedOut);
    EXPECT_EQ(again.result, 3);
}

TEST(ProgressDialog, SimplePageShowsBarTextOrAnimationByKind)
{
    struct Case
    {
        int kind;
        bool bar;
        bool barText;
        bool animation;
    };
    const Case cases[] = {
        {CProgressWidgetSimple::BarWithText, true, true, false},
        {CProgressWidgetSimple::Bar, true, false, false},
        {CProgressWidgetSimple::Animation, false, false, true},
        {3, false, false, false},
        {-1, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        CProgressWidgetSimple page(QStringLiteral("Please wait"), QStringLiteral("Loading..."), c.kind);
        EXPECT_EQ(!page.progressBar()->isHidden(), c.bar);
        if (c.bar) {
            EXPECT_EQ(page.progressBar()->isTextVisible(), c.barText);
        }
        auto* icon = page.findChild<qcontrols::CImageViewAnimated*>(QStringLiteral("loadingIcon"));
        EXPECT_EQ(icon != nullptr, c.animation);
        if (icon) {
            EXPECT_TRUE(icon->isRunning());
            EXPECT_EQ(icon->frameCount(), 8);
        }
    }
    CProgressWidgetSimple page(QStringLiteral("Please wait"), QString(), CProgressWidgetSimple::BarWithText);
    page.onProgressText(QStringLiteral("Step 2 of 3"));
    page.onProgressRange(0, 4 * GiB);
    page.onProgressPos(GiB);
    EXPECT_EQ(page.descriptionLabel()->text(), QStringLiteral("Step 2 of 3"));
    EXPECT_EQ(page.progressBar()->text(), QStringLiteral("25%"));
}
