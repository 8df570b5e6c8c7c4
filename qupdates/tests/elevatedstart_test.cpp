// Word splitting of the installer's parameters, private folders and the start through pkexec.
#include "fake_pkexec.h"
#include "support.h"

#include <qupdates/elevatedstart.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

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
    // A folder that cannot be private gives no folder.
    EXPECT_TRUE(createPrivateFolder(openParent, QStringLiteral("update-")).isEmpty());
    EXPECT_EQ(QDir(openParent).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{QStringLiteral("inner")})
        << "nothing is left behind";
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

} // namespace
