// Word splitting of the installer's parameters, private folders and the start through pkexec.
#include "fake_pkexec.h"
#include "support.h"

#include <qupdates/elevatedstart.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <platform/process.h>

#include <csignal>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qupdates;
using testsupport::CFakePkexec;

namespace {

TEST(ShellWords, SplitAsAShellSplitsWithoutExpanding)
{
    const struct
    {
        const char* text;
        bool ok;
        QStringList words;
    } cases[] = {
        {"", true, {}},
        {"  \t\n ", true, {}},
        {"/S", true, {"/S"}},
        {" /S   /D=x\t-q ", true, {"/S", "/D=x", "-q"}},
        {"--dir \"two words\"", true, {"--dir", "two words"}},
        {"'it''s'", true, {"its"}},
        {"a\"b c\"d", true, {"ab cd"}},
        {"\"\" ''", true, {"", ""}},
        {"'a \"b\" \\c'", true, {"a \"b\" \\c"}},
        {"\"\\$HOME \\\" \\\\ \\x\"", true, {"$HOME \" \\ \\x"}},
        {"a\\ b \\'c", true, {"a b", "'c"}},
        {"$(touch x) `id` $HOME * ~ ; rm", true, {"$(touch", "x)", "`id`", "$HOME", "*", "~", ";", "rm"}},
        {"a\\\nb", true, {"ab"}},
        {"tail\\", true, {"tail\\"}},
        {"\"open", false, {}},
        {"it's", false, {}},
    };
    for (const auto& c : cases) {
        bool ok = !c.ok;
        EXPECT_EQ(splitShellWords(QString::fromUtf8(c.text), &ok), c.words) << c.text;
        EXPECT_EQ(ok, c.ok) << c.text;
    }
}

TEST(PrivateFolder, OnlyAFolderNoOneElseCanReachOrSwapIsPrivate)
{
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString root = base.path();
    ASSERT_EQ(::chmod(QFile::encodeName(root).constData(), 0700), 0);

    const QString fresh = createPrivateFolder(root, QStringLiteral("update-"));
    ASSERT_FALSE(fresh.isEmpty());
    EXPECT_TRUE(QFileInfo(fresh).fileName().startsWith(QLatin1String("update-")));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(fresh).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_NE(createPrivateFolder(root, QStringLiteral("update-")), fresh) << "every call makes a new folder";

    auto makeFolder = [&](const QString& name, mode_t mode) {
        const QString path = root + QLatin1Char('/') + name;
        QDir().mkpath(path);
        ::chmod(QFile::encodeName(path).constData(), mode);
        return path;
    };
    const QString readable = makeFolder(QStringLiteral("readable"), 0755);
    const QString openParent = makeFolder(QStringLiteral("open"), 0777);
    const QString inOpenParent = makeFolder(QStringLiteral("open/inner"), 0700);
    const QString stickyParent = makeFolder(QStringLiteral("sticky"), 01777);
    const QString inStickyParent = makeFolder(QStringLiteral("sticky/inner"), 0700);
    const QString link = root + QStringLiteral("/link");
    ASSERT_TRUE(QFile::link(fresh, link));
    const QString file = root + QStringLiteral("/file");
    ASSERT_TRUE(testsupport::writeFile(file, "x"));
    ::chmod(QFile::encodeName(file).constData(), 0700);

    const struct
    {
        QString path;
        bool isPrivate;
    } cases[] = {
        {fresh, true},
        {readable, false},
        {inOpenParent, false},
        {inStickyParent, true},
        {link, false},
        {file, false},
        {root + QStringLiteral("/absent"), false},
        {QString(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isPrivateFolder(c.path), c.isPrivate) << c.path.toStdString();
    // A private folder reached through a link: the link could be turned elsewhere later.
    const QString linkedParent = root + QStringLiteral("/linked");
    ASSERT_TRUE(QFile::link(root, linkedParent));
    EXPECT_FALSE(isPrivateFolder(linkedParent + QLatin1Char('/') + QFileInfo(fresh).fileName()));
    const QString made = createPrivateFolder(linkedParent, QStringLiteral("update-"));
    EXPECT_TRUE(made.startsWith(root + QLatin1Char('/'))) << "the canonical path: " << made.toStdString();
    EXPECT_TRUE(isPrivateFolder(made));
    // A folder that cannot be private gives no folder.
    EXPECT_TRUE(createPrivateFolder(openParent, QStringLiteral("update-")).isEmpty());
    EXPECT_EQ(QDir(openParent).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{QStringLiteral("inner")})
        << "nothing is left behind";
}

// Sets the process umask while it lives.
struct SUmask
{
    explicit SUmask(mode_t mask) : previous(::umask(mask)) {}
    ~SUmask() { ::umask(previous); }
    mode_t previous;
};

mode_t modeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The program's own folders are 0700 whatever the umask, also the ones made on the way, and one
// an earlier run left open is repaired; what is not a folder of this user's is not touched.
TEST(PrivateFolder, OwnFoldersArePrivateWhateverTheUmask)
{
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString root = base.path();
    ASSERT_EQ(::chmod(QFile::encodeName(root).constData(), 0700), 0);
    for (const mode_t mask : {mode_t(002), mode_t(022), mode_t(0), mode_t(0277)}) {
        SCOPED_TRACE(mask);
        SUmask umask(mask);
        const QString own = root + QStringLiteral("/m%1/cache/Tessaloc/updates").arg(mask);
        ASSERT_TRUE(makeOwnFolder(own));
        for (QString folder = own; folder != root; folder = QFileInfo(folder).path())
            EXPECT_EQ(modeOf(folder), mode_t(0700)) << folder.toStdString();
        const QString fresh = createPrivateFolder(own, QStringLiteral("update-"));
        EXPECT_TRUE(isPrivateFolder(fresh)) << fresh.toStdString();
        EXPECT_EQ(modeOf(fresh), mode_t(0700));
    }
    // Left open by an earlier run under umask 002: repaired, not refused for good.
    const QString open = root + QStringLiteral("/open");
    ASSERT_TRUE(QDir().mkpath(open));
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0775), 0);
    EXPECT_TRUE(makeOwnFolder(open));
    EXPECT_EQ(modeOf(open), mode_t(0700));
    // A link or a file where the folder belongs.
    const QString link = root + QStringLiteral("/link");
    ASSERT_TRUE(QFile::link(open, link));
    EXPECT_FALSE(makeOwnFolder(link));
    const QString file = root + QStringLiteral("/file");
    ASSERT_TRUE(testsupport::writeFile(file, "x"));
    EXPECT_FALSE(makeOwnFolder(file));
    EXPECT_FALSE(createPrivateFolder(file + QStringLiteral("/below"), QStringLiteral("update-")).size());
}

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
    ASSERT_TRUE(testsupport::writeFile(program, "#!/bin/sh\nkill -STOP $$\nexit 3\n"));
    ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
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
}

// Signals ignored since the program's start (a hang-up under nohup) stay ignored in the process
// that waits for pkexec: it outlives the hang-up and still tells how pkexec ended.
TEST(ElevatedStart, SignalsIgnoredAtStartStayIgnoredInTheKeeper)
{
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(::sigaction(SIGHUP, &ignore, &previous), 0);
    CFakePkexec pkexec;
    pkexec.hold();
    std::unique_ptr<CElevatedRun> run;
    const ElevatedStart started = startElevated(QStringLiteral("/bin/true"), {}, QString(), -1, &run);
    ::sigaction(SIGHUP, &previous, nullptr);
    ASSERT_EQ(started, ElevatedStart::Started);
    ASSERT_TRUE(pkexec.waitForCalls(1));
    ASSERT_EQ(::kill(platform::processStatus(run->pid()).parent, SIGHUP), 0);
    pkexec.release();
    ASSERT_TRUE(waitForState(*run, CElevatedRun::State::Ended));
    EXPECT_EQ(run->exitCode(), 0);
}

} // namespace
