// The start through pkexec, followed to its hand-over or end.
#include "fake_pkexec.h"
#include "support.h"

#include <qupdates/elevatedstart.h>
#include <qupdates/privatefolder.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <platform/process.h>
#include <platform/termination.h>

#include <csignal>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qupdates;
using testsupport::CFakePkexec;

namespace {

TEST(ElevatedStart, StartReturnsOncePkexecRunsWithoutWaitingForIt)
{
    CFakePkexec pkexec;
    pkexec.hold();
    EXPECT_EQ(startElevated(QStringLiteral("/opt/x/installer"), {QStringLiteral("a b"), QString()}),
              ElevatedStart::Started);
    ASSERT_TRUE(pkexec.waitForCalls(1));
    EXPECT_EQ(pkexec.calls().at(0), (QStringList{QStringLiteral("/opt/x/installer"), QStringLiteral("a b"), QString()}));
    EXPECT_EQ(pkexec.ended(), 0);
    pkexec.release();
    EXPECT_TRUE(pkexec.waitForCalls(1, true));
    EXPECT_EQ(pkexec.parents(), QStringList{QStringLiteral("alive")});
}

TEST(ElevatedStart, MissingOrUnrunnablePkexecStartsNothing)
{
    {
        testsupport::CNoPkexec none;
        EXPECT_EQ(startElevated(QStringLiteral("/bin/true"), {}), ElevatedStart::NoPkexec);
    }
    CFakePkexec pkexec;
    pkexec.makeUnrunnable();
    EXPECT_EQ(startElevated(QStringLiteral("/bin/true"), {}), ElevatedStart::StartFailed);
}

// A held flock on the folder, as a download holds its folder; -1 when another holds it.
int lockFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A script only its owner may run.
bool writeProgram(const QString& path, const QByteArray& text)
{
    return testsupport::writeFile(path, text)
        && QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Polls until the run is in `state` or 10 s have passed.
bool waitForState(CElevatedRun& run, CElevatedRun::State state)
{
    return testsupport::waitUntil([&] { return run.poll() == state; }, 10000);
}

bool waitUntilGone(const QString& path)
{
    return testsupport::waitUntil([&] { return !QFileInfo::exists(path); }, 10000);
}

// pkexec's outcome reaches the caller; the keeper holds the folder's lock while pkexec runs and
// removes the folder once it has ended, whatever the outcome.
TEST(ElevatedStart, RunIsFollowedToItsHandOverOrEndAndTheFolderGoesAfterIt)
{
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(base.path()).constData(), 0700), 0);
    const struct
    {
        const char* name;
        QByteArray exitCode;
        bool handsOver; // pkexec runs the program, which sleeps a moment and ends well
        int endsWith;
    } cases[] = {
        {"authorisation refused", "126", false, 126},
        {"program cannot be run", "127", false, 127},
        {"pkexec killed", "crash", false, 128 + SIGKILL},
        {"hands over to the program", "0", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CFakePkexec pkexec;
        pkexec.setExitCode(c.exitCode);
        if (c.handsOver)
            pkexec.runProgramAfter("0.3");
        pkexec.hold();
        const QString folder = createPrivateFolder(base.path(), QStringLiteral("update-"));
        ASSERT_FALSE(folder.isEmpty());
        const int lock = lockFolder(folder);
        ASSERT_GE(lock, 0);
        std::unique_ptr<CElevatedRun> run;
        ASSERT_EQ(startElevated(QStringLiteral("/bin/sleep"), {QStringLiteral("0.5")}, folder, lock, &run),
                  ElevatedStart::Started);
        ::close(lock);
        ASSERT_NE(run, nullptr);
        ASSERT_TRUE(pkexec.waitForCalls(1));
        EXPECT_EQ(run->poll(), CElevatedRun::State::Authorising);
        EXPECT_EQ(lockFolder(folder), -1) << "the keeper holds the folder";
        EXPECT_TRUE(QFileInfo(folder).isDir());
        pkexec.release();
        if (c.handsOver) {
            EXPECT_TRUE(waitForState(*run, CElevatedRun::State::HandedOver));
            EXPECT_TRUE(QFileInfo(folder).isDir()) << "kept while the program runs";
        }
        ASSERT_TRUE(waitForState(*run, CElevatedRun::State::Ended));
        EXPECT_EQ(run->exitCode(), c.endsWith);
        run.reset();
        EXPECT_TRUE(waitUntilGone(folder));
    }
}

// Nothing of the caller stays open in the keeper or in pkexec: an instance lock held by the
// caller is free for the installer's new start of the program.
TEST(ElevatedStart, NoDescriptorOfTheCallerIsInherited)
{
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QByteArray held = QFile::encodeName(base.filePath(QStringLiteral("instance.lock")));
    const int instanceLock = ::open(held.constData(), O_RDWR | O_CREAT, 0600); // not close-on-exec
    ASSERT_GE(instanceLock, 0);
    ASSERT_EQ(::flock(instanceLock, LOCK_EX), 0);
    CFakePkexec pkexec;
    pkexec.hold();
    std::unique_ptr<CElevatedRun> run;
    ASSERT_EQ(startElevated(QStringLiteral("/bin/true"), {}, QString(), -1, &run), ElevatedStart::Started);
    ASSERT_TRUE(pkexec.waitForCalls(1));
    ::close(instanceLock);
    // Only pkexec and its keeper can hold it now.
    const int again = ::open(held.constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(again, 0);
    EXPECT_EQ(::flock(again, LOCK_EX | LOCK_NB), 0);
    ::close(again);
    pkexec.release();
    EXPECT_TRUE(waitForState(*run, CElevatedRun::State::Ended));
    EXPECT_EQ(run->exitCode(), 0);
}

// The hand-over is seen against pkexec itself, however fast it comes: also when pkexec runs the
// program before the first look at its process.
TEST(ElevatedStart, HandOverIsSeenHoweverFastPkexecIs)
{
    for (const char* delay : {"0", "0.3"}) {
        SCOPED_TRACE(delay);
        CFakePkexec pkexec;
        pkexec.runProgramAfter(delay);
        std::unique_ptr<CElevatedRun> run;
        ASSERT_EQ(startElevated(QStringLiteral("/bin/sleep"), {QStringLiteral("0.5")}, QString(), -1, &run),
                  ElevatedStart::Started);
        EXPECT_TRUE(waitForState(*run, CElevatedRun::State::HandedOver));
        ASSERT_TRUE(waitForState(*run, CElevatedRun::State::Ended));
        EXPECT_EQ(run->exitCode(), 0);
    }
}

// A program that has not run by its own time is not taken for one that runs: stopped (as a
// starved one on a busy machine), it has not settled however long the wait; once it goes on and
// fails at once, the failure is told.
TEST(ElevatedStart, ProgramSettlesByItsOwnRunTimeNotTheClock)
{
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString program = base.filePath(QStringLiteral("installer"));
    ASSERT_TRUE(writeProgram(program, "#!/bin/sh\nkill -STOP $$\nexit 3\n"));
    CFakePkexec pkexec;
    pkexec.runProgramAfter("0");
    std::unique_ptr<CElevatedRun> run;
    ASSERT_EQ(startElevated(program, {}, QString(), -1, &run), ElevatedStart::Started);
    ASSERT_TRUE(waitForState(*run, CElevatedRun::State::HandedOver));
    ASSERT_TRUE(testsupport::waitUntil([&] { return platform::processStatus(run->pid()).state == 'T'; }, 10000));
    QTest::qWait(400);
    EXPECT_FALSE(run->hasSettled(300)) << "stopped since the hand-over";
    ::kill(run->pid(), SIGCONT);
    ASSERT_TRUE(waitForState(*run, CElevatedRun::State::Ended));
    EXPECT_EQ(run->exitCode(), 3);

    // One that waits for something has run far enough: it settles.
    CFakePkexec waiting;
    waiting.runProgramAfter("0");
    ASSERT_EQ(startElevated(QStringLiteral("/bin/sleep"), {QStringLiteral("3")}, QString(), -1, &run),
              ElevatedStart::Started);
    EXPECT_TRUE(testsupport::waitUntil([&] { return run->hasSettled(300); }, 10000));
    ::kill(run->pid(), SIGTERM);
}

// The process that waits for pkexec is killed: that is told (not read as "nothing yet"), and
// giving up stops the pkexec that still asks and removes the folder the keeper was to remove.
TEST(ElevatedStart, LostKeeperIsToldAndAbandonStopsPkexec)
{
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(base.path()).constData(), 0700), 0);
    const QString folder = createPrivateFolder(base.path(), QStringLiteral("update-"));
    ASSERT_FALSE(folder.isEmpty());
    CFakePkexec pkexec;
    pkexec.hold();
    pkexec.runProgramAfter("0");
    std::unique_ptr<CElevatedRun> run;
    ASSERT_EQ(startElevated(QStringLiteral("/bin/true"), {}, folder, -1, &run), ElevatedStart::Started);
    ASSERT_TRUE(pkexec.waitForCalls(1));
    // The keeper is pkexec's parent.
    ASSERT_EQ(::kill(platform::processStatus(run->pid()).parent, SIGKILL), 0);
    ASSERT_TRUE(waitForState(*run, CElevatedRun::State::Lost));
    run->abandon();
    EXPECT_FALSE(QFileInfo::exists(folder));
    pkexec.release();
    QTest::qWait(300);
    EXPECT_EQ(pkexec.parents(), QStringList()) << "stopped while it asked";

    // Lost after the hand-over: the program that runs keeps its folder and runs on.
    const QString kept = createPrivateFolder(base.path(), QStringLiteral("update-"));
    ASSERT_FALSE(kept.isEmpty());
    CFakePkexec handingOver;
    handingOver.runProgramAfter("0");
    ASSERT_EQ(startElevated(QStringLiteral("/bin/sleep"), {QStringLiteral("2")}, kept, -1, &run), ElevatedStart::Started);
    ASSERT_TRUE(waitForState(*run, CElevatedRun::State::HandedOver));
    ASSERT_EQ(::kill(platform::processStatus(run->pid()).parent, SIGKILL), 0);
    ASSERT_TRUE(waitForState(*run, CElevatedRun::State::Lost));
    run->abandon();
    EXPECT_TRUE(QFileInfo(kept).isDir());
    EXPECT_TRUE(platform::processStatus(run->pid()).alive);
    ::kill(run->pid(), SIGTERM);
}

// pkexec runs in a process group of its own, the keeper's, not the caller's: a terminal's Ctrl+C
// or hang-up for the caller's group does not reach it. One that reaches its group (pkexec holds
// the terminal to ask for the password) goes on to the caller as a request to end, unless the
// caller ignores it since its start; pkexec ignores it, and so does the program it hands over to,
// which runs to its end.
TEST(ElevatedStart, TerminalSignalsGoToTheCallerAndCutNothingShort)
{
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(base.path()).constData(), 0700), 0);
    const struct
    {
        int signal;
        bool ignoredAtStart;
    } cases[] = {{SIGINT, false}, {SIGHUP, false}, {SIGINT, true}, {SIGHUP, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "signal " << c.signal << (c.ignoredAtStart ? ", ignored at start" : ""));
        struct sigaction ignore {};
        struct sigaction previous {};
        ignore.sa_handler = SIG_IGN;
        ::sigemptyset(&ignore.sa_mask);
        if (c.ignoredAtStart) {
            ASSERT_EQ(::sigaction(c.signal, &ignore, &previous), 0);
        }
        std::unique_ptr<platform::TerminationRequests> requests = std::make_unique<platform::TerminationRequests>();
        CFakePkexec pkexec;
        pkexec.hold();
        pkexec.runProgramAfter("0");
        const QString folder = createPrivateFolder(base.path(), QStringLiteral("update-"));
        ASSERT_FALSE(folder.isEmpty());
        std::unique_ptr<CElevatedRun> run;
        const ElevatedStart started
            = startElevated(QStringLiteral("/bin/sleep"), {QStringLiteral("0.5")}, folder, -1, &run);
        ASSERT_EQ(started, ElevatedStart::Started);
        ASSERT_TRUE(pkexec.waitForCalls(1));
        const int keeper = platform::processStatus(run->pid()).parent;
        EXPECT_EQ(platform::processStatus(run->pid()).group, keeper);
        EXPECT_EQ(platform::processStatus(keeper).group, keeper);
        EXPECT_NE(keeper, int(::getpgrp()));

        // At the prompt: the caller is asked to end; pkexec asks on.
        ASSERT_EQ(::kill(-keeper, c.signal), 0);
        const bool asked = testsupport::waitUntil([&] { return platform::terminationRequestCount() > 0; },
                                                  c.ignoredAtStart ? 300 : 5000);
        EXPECT_EQ(asked, !c.ignoredAtStart);
        EXPECT_EQ(run->poll(), CElevatedRun::State::Authorising);
        EXPECT_TRUE(platform::processStatus(run->pid()).alive);

        // Handed over: the program runs to its end.
        pkexec.release();
        ASSERT_TRUE(waitForState(*run, CElevatedRun::State::HandedOver));
        ASSERT_EQ(::kill(-keeper, c.signal), 0);
        ASSERT_TRUE(waitForState(*run, CElevatedRun::State::Ended));
        EXPECT_EQ(run->exitCode(), 0);
        run.reset();
        EXPECT_FALSE(QFileInfo::exists(folder)) << "removed by the time the run is let go";
        requests.reset();
        if (c.ignoredAtStart)
            ::sigaction(c.signal, &previous, nullptr);
    }
}

// A pkexec that ignores SIGTERM while it asks is killed: it has ended when the stop returns, and
// never runs the program.
TEST(ElevatedStart, PkexecThatIgnoresTermIsKilledWhileItAsks)
{
    CFakePkexec pkexec;
    pkexec.ignoreTerm();
    pkexec.hold();
    pkexec.runProgramAfter("0");
    std::unique_ptr<CElevatedRun> run;
    ASSERT_EQ(startElevated(QStringLiteral("/bin/true"), {}, QString(), -1, &run), ElevatedStart::Started);
    ASSERT_TRUE(pkexec.waitForCalls(1));
    int sent = 0;
    EXPECT_EQ(run->endAuthorisation(500, &sent), CElevatedRun::State::Ended);
    EXPECT_EQ(sent, SIGKILL);
    EXPECT_EQ(run->exitCode(), 128 + SIGKILL);
    pkexec.release();
    QTest::qWait(300);
    EXPECT_EQ(pkexec.parents(), QStringList()) << "it never went past its prompt";
}

// Whether one of pkexec's processes, or one below them, runs a program of that name now.
bool runsNow(int pkexec, const char* name)
{
    std::vector<int> pids = platform::processDescendants(pkexec);
    pids.insert(pids.begin(), pkexec);
    for (const int pid : pids) {
        if (platform::processShortName(pid) == name)
            return true;
    }
    return false;
}

// A stop that comes when pkexec has just handed over, before any look saw it, finds the program
// and leaves it alone, also where this user could still signal it (as root): pkexec is stopped
// and looked at before anything is sent.
TEST(ElevatedStart, StopFindsTheHandOverAndLeavesTheProgramAlone)
{
    CFakePkexec pkexec;
    pkexec.runProgramAfter("0");
    std::unique_ptr<CElevatedRun> run;
    ASSERT_EQ(startElevated(QStringLiteral("/bin/sleep"), {QStringLiteral("1")}, QString(), -1, &run),
              ElevatedStart::Started);
    ASSERT_TRUE(testsupport::waitUntil([&] { return runsNow(run->pid(), "sleep"); }, 10000));
    EXPECT_FALSE(run->stopAuthorisation(SIGKILL));
    EXPECT_EQ(run->poll(), CElevatedRun::State::HandedOver);
    EXPECT_EQ(platform::processStatus(run->pid()).state == 'T', false) << "let go on again";
    ASSERT_TRUE(waitForState(*run, CElevatedRun::State::Ended));
    EXPECT_EQ(run->exitCode(), 0);
}

// The hand-over is judged by what pkexec's process has become, not by the program's name: a
// program that at once hands its work on to another one by exec, run by a pkexec that execs it
// or one that starts it in a process of its own, is seen to run while it runs.
TEST(ElevatedStart, HandOverIsSeenWhateverTheProgramGoesOnToRun)
{
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString program = base.filePath(QStringLiteral("installer"));
    ASSERT_TRUE(writeProgram(program, "#!/bin/sh\nexec /bin/sh -c 'sleep 1.5'\n"));
    for (const bool forks : {false, true}) {
        SCOPED_TRACE(forks ? "pkexec starts it in a process of its own" : "pkexec execs it");
        CFakePkexec pkexec;
        pkexec.runProgramAfter("0.2");
        if (forks)
            pkexec.forkProgram();
        std::unique_ptr<CElevatedRun> run;
        ASSERT_EQ(startElevated(program, {}, QString(), -1, &run), ElevatedStart::Started);
        // First looked at once the program has gone on: its own name is seen no more.
        ASSERT_TRUE(testsupport::waitUntil([&] { return runsNow(run->pid(), "sleep"); }, 10000));
        EXPECT_EQ(run->poll(), CElevatedRun::State::HandedOver);
        EXPECT_TRUE(testsupport::waitUntil([&] { return run->hasSettled(300); }, 10000)) << "runs";
        ASSERT_TRUE(waitForState(*run, CElevatedRun::State::Ended));
        EXPECT_EQ(run->exitCode(), 0);
    }
}

// A wrapper or script on PATH in pkexec's place runs something else than pkexec from the first
// moment: that is no hand-over. Only the program running, in pkexec's process or in one below it
// (a wrapper that does not exec), is; until then nothing has settled.
TEST(ElevatedStart, WrapperInPkexecsPlaceIsNotTakenForTheHandOver)
{
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString program = base.filePath(QStringLiteral("installer"));
    ASSERT_TRUE(writeProgram(program, "#!/bin/sh\nsleep 0.3\n"));
    const struct
    {
        const char* name;
        bool exec;
        const char* interpreter;
    } cases[] = {
        {"exec", true, "#!/bin/sh"},
        {"a child of the wrapper", false, "#!/bin/sh"},
        // Its interpreter is found by env, and goes by its own name.
        {"exec, interpreter found by env", true, "#!/usr/bin/env sh"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool exec = c.exec;
        CFakePkexec pkexec;
        pkexec.makeWrapper("0.8", exec, c.interpreter);
        pkexec.runProgramAfter("0");
        std::unique_ptr<CElevatedRun> run;
        ASSERT_EQ(startElevated(program, {}, QString(), -1, &run), ElevatedStart::Started);
        // The wrapper's own prompt, well past the time a hand-over takes to settle. A look that
        // ended before the prompt was over counts.
        QElapsedTimer prompt;
        prompt.start();
        int looks = 0;
        while (prompt.elapsed() < 600) {
            const CElevatedRun::State state = run->poll();
            const bool settled = run->hasSettled(100);
            if (pkexec.promptOver())
                break;
            ++looks;
            ASSERT_EQ(state, CElevatedRun::State::Authorising);
            ASSERT_FALSE(settled);
            QTest::qWait(20);
        }
        EXPECT_GT(looks, 0);
        EXPECT_TRUE(waitForState(*run, CElevatedRun::State::HandedOver));
        ASSERT_TRUE(waitForState(*run, CElevatedRun::State::Ended));
        EXPECT_EQ(run->exitCode(), 0);
    }
}

// A stop while the authorisation is asked for reaches what a wrapper started below it too:
// nothing goes on to run the program afterwards, and nothing is left running.
TEST(ElevatedStart, StopReachesWhatAWrapperStartedBelowIt)
{
    CFakePkexec pkexec;
    pkexec.makeWrapper("0", false);
    pkexec.hold();
    pkexec.runProgramAfter("0");
    std::unique_ptr<CElevatedRun> run;
    ASSERT_EQ(startElevated(QStringLiteral("/bin/true"), {}, QString(), -1, &run), ElevatedStart::Started);
    ASSERT_TRUE(pkexec.waitForCalls(1));
    const int wrapper = run->pid();
    ASSERT_EQ(platform::processDescendants(wrapper).size(), 1u);
    const int below = platform::processDescendants(wrapper).at(0);
    EXPECT_TRUE(run->stopAuthorisation());
    EXPECT_EQ(run->waitForEnd(5000), CElevatedRun::State::Ended);
    EXPECT_EQ(run->exitCode(), 128 + SIGTERM);
    EXPECT_TRUE(testsupport::waitUntil([&] { return !platform::processStatus(below).alive; }, 5000));
    pkexec.release();
    QTest::qWait(300);
    EXPECT_EQ(pkexec.parents(), QStringList()) << "it was stopped while it asked";
}

} // namespace
