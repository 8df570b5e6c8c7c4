/*
 * Checks a lock that lets one process at a time hold a named file in a folder. Where a second
 * process matters, a forked child takes part: Holder keeps a lock until it is killed, while
 * statusInOtherProcess makes one attempt and hands the result back as its exit code. The other
 * tests take locks in the test process itself, and look at which folders and files are refused,
 * what gets created with which permissions, and how the environment decides the folder. The
 * scratch folder is declared before the locks and holders that use it, so it is destroyed after
 * them.
 */
#include <platform/instancelock.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Status = platform::InstanceLock::Status;

struct TempFolder
{
    TempFolder()
    {
        // mkdtemp replaces the X's in place, so this has to be a writable array. The folder it
        // makes has mode 0700, which the private-folder check accepts.
        char pattern[] = "/tmp/instancelock-XXXXXX";
        EXPECT_NE(mkdtemp(pattern), nullptr);
        path = pattern;
    }
    ~TempFolder()
    {
        // The chmod gives the owner full access again, since rm cannot empty a folder it may not
        // read or write. Its own result is dropped by the semicolon: the status checked is that of
        // rm.
        const std::string command = "chmod -R u+rwx '" + path + "' 2>/dev/null; rm -rf '" + path + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    std::string path;
};

// What a separate process sees when it tries to take the lock.
Status statusInOtherProcess(const std::string& folder, const std::string& name)
{
    const pid_t child = fork();
    if (child == 0) {
        platform::InstanceLock lock(folder, name);
        // _exit runs no destructors, so the child neither removes the caller's TempFolder nor
        // destroys its copies of the caller's locks. The status travels in the exit code, which
        // carries only values from 0 to 255.
        _exit(static_cast<int>(lock.status()));
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    return static_cast<Status>(WEXITSTATUS(status));
}

// A process that takes the lock, reports what it got through a pipe and then waits to be
// killed. With `startSleeper` it first starts a long-running program, whose pid it reports too.
struct Holder
{
    Holder(const std::string& folder, const std::string& name, bool startSleeper = false)
    {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        // The child never leaves this constructor: it ends in _exit or pauses for good, so the
        // rest of the test runs in the parent alone.
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            platform::InstanceLock lock(folder, name);
            pid_t sleeper = 0;
            if (startSleeper) {
                // Forked after the lock is taken, so this child starts out with a copy of every
                // descriptor the holder has open.
                sleeper = fork();
                if (sleeper == 0) {
                    // Thirty seconds outlast the wait of up to five in the test that uses the
                    // sleeper.
                    execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
                    _exit(127);
                }
            }
            // Two ints are far below the size up to which a pipe write is atomic, so the parent's
            // single read gets both or nothing.
            const int report[2] = {static_cast<int>(lock.status()), static_cast<int>(sleeper)};
            if (write(fds[1], report, sizeof report) != static_cast<ssize_t>(sizeof report))
                _exit(1);
            for (;;)
                pause();
        }
        // With the parent's own write end still open, the read below would never see end of file
        // if the child died before reporting.
        close(fds[1]);
        int report[2] = {-1, 0};
        EXPECT_EQ(read(fds[0], report, sizeof report), static_cast<ssize_t>(sizeof report));
        close(fds[0]);
        status = static_cast<Status>(report[0]);
        sleeper = report[1];
    }
    ~Holder() { kill(); }
    void kill()
    {
        // Only a real child may be signalled: kill() with 0 would hit the test's own process
        // group, and with -1, left by a failed fork, every process it may signal.
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            // Once the child is reaped its descriptors are closed, so the lock is free when this
            // returns. Clearing pid then makes the destructor's call do nothing after an explicit
            // kill().
            waitpid(pid, nullptr, 0);
            pid = 0;
        }
    }
    pid_t pid = 0;
    // 0 when none was asked for. kill() does not end this process; the test that started it has
    // to.
    pid_t sleeper = 0;
    Status status = Status::Failed;
};

TEST(InstanceLock, SecondProcessIsRefusedUntilTheHolderIsKilled)
{
    TempFolder folder;
    Holder first(folder.path, "app.lock");
    ASSERT_EQ(first.status, Status::Acquired);

    EXPECT_EQ(statusInOtherProcess(folder.path, "app.lock"), Status::HeldElsewhere);
    // Another name is another program.
    EXPECT_EQ(statusInOtherProcess(folder.path, "other.lock"), Status::Acquired);

    // A killed holder runs no clean-up at all; the kernel releases the lock.
    first.kill();
    platform::InstanceLock again(folder.path, "app.lock");
    EXPECT_EQ(again.status(), Status::Acquired);
    EXPECT_TRUE(again.isHeld());
    // This child is forked from the process that holds the lock and inherits its descriptors, yet
    // its own attempt must still be refused.
    EXPECT_EQ(statusInOtherProcess(folder.path, "app.lock"), Status::HeldElsewhere);
}

TEST(InstanceLock, ProgramsTheHolderStartedDoNotKeepTheLock)
{
    TempFolder folder;
    Holder holder(folder.path, "app.lock", true);
    ASSERT_EQ(holder.status, Status::Acquired);
    // Also keeps the signals below from being sent to pid 0 or -1, which stand for groups of
    // processes.
    ASSERT_GT(holder.sleeper, 0);
    // Until it has replaced itself by the program, the forked child still shares the holder's
    // descriptors, the lock's among them: wait for the program to run.
    const std::string comm = "/proc/" + std::to_string(holder.sleeper) + "/comm";
    std::string name;
    // At most 500 rounds of 10 ms, about five seconds. Before the exec the file shows the test
    // program's name; the kernel ends the name with a newline, hence the comparison with
    // "sleep\n".
    for (int i = 0; i < 500 && name != "sleep\n"; ++i) {
        std::ifstream in(comm);
        name.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (name != "sleep\n")
            usleep(10000);
    }
    ASSERT_EQ(name, "sleep\n");

    holder.kill();
    // The started program outlives the holder and must not hold the lock on its behalf.
    ASSERT_EQ(::kill(holder.sleeper, 0), 0);
    EXPECT_EQ(statusInOtherProcess(folder.path, "app.lock"), Status::Acquired);
    ::kill(holder.sleeper, SIGKILL);
}

TEST(InstanceLock, OnlyAFolderNoOtherUserCanWriteIsUsed)
{
    struct Case
    {
        const char* what;
        mode_t mode;
        bool otherOwner;
        Status expected;
    };
    const Case cases[] = {
        {"private", 0700, false, Status::Acquired},
        {"readable by all", 0755, false, Status::Acquired},
        {"writable by all", 0777, false, Status::UnsafeFolder},
        {"writable by the group", 0770, false, Status::UnsafeFolder},
        {"writable by others only", 0703, false, Status::UnsafeFolder},
        {"shared with the sticky bit", 01777, false, Status::UnsafeFolder},
        {"owned by another user", 0700, true, Status::UnsafeFolder},
    };
    for (const Case& c : cases) {
        if (c.otherOwner && geteuid() != 0)
            continue; // only the superuser can give a folder away
        TempFolder folder;
        const std::string dir = folder.path + "/locks";
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        // mkdir's mode is cut by the umask: with 022, 0777 would become 0755 and the folder would
        // rightly be accepted. chmod sets the exact bits.
        ASSERT_EQ(chmod(dir.c_str(), c.mode), 0);
        if (c.otherOwner) {
            ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
        }
        platform::InstanceLock lock(dir, "app.lock");
        EXPECT_EQ(lock.status(), c.expected) << c.what;
        // The separate check has to agree with the lock in every case.
        EXPECT_EQ(platform::isPrivateFolder(dir), c.expected == Status::Acquired) << c.what;
        if (c.expected == Status::UnsafeFolder) {
            struct stat st;
            EXPECT_NE(lstat((dir + "/app.lock").c_str(), &st), 0) << c.what << ": nothing is created there";
        }
    }
}

TEST(InstanceLock, APreparedLockFileIsRefused)
{
    TempFolder folder;
    const std::string target = folder.path + "/elsewhere";
    // The link dangles: nothing exists at the target, so an open that followed the link and
    // creates files would make it.
    ASSERT_EQ(symlink(target.c_str(), (folder.path + "/link.lock").c_str()), 0);
    platform::InstanceLock viaLink(folder.path, "link.lock");
    EXPECT_EQ(viaLink.status(), Status::NotAFile);
    struct stat st;
    EXPECT_NE(lstat(target.c_str(), &st), 0) << "the link's target is not created";

    ASSERT_EQ(mkfifo((folder.path + "/fifo.lock").c_str(), 0600), 0);
    // A plain open of a FIFO for reading or writing alone blocks until another process opens the
    // other end, and none does here.
    platform::InstanceLock fifo(folder.path, "fifo.lock"); // must not hang
    EXPECT_EQ(fifo.status(), Status::NotAFile);

    ASSERT_EQ(mkdir((folder.path + "/dir.lock").c_str(), 0700), 0);
    platform::InstanceLock directory(folder.path, "dir.lock");
    EXPECT_EQ(directory.status(), Status::NotAFile);

    if (geteuid() == 0) {
        const std::string foreign = folder.path + "/foreign.lock";
        // A failed open yields -1, on which close fails too, so one assertion covers both calls.
        ASSERT_EQ(close(open(foreign.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
        ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
        platform::InstanceLock notOurs(folder.path, "foreign.lock");
        EXPECT_EQ(notOurs.status(), Status::ForeignFile);
    }

    // A name has to be a single path component: "a/b" would lead into another folder, and "." and
    // ".." are folders themselves.
    for (const char* bad : {"", "a/b", ".", ".."}) {
        platform::InstanceLock lock(folder.path, bad);
        EXPECT_EQ(lock.status(), Status::Failed) << '"' << bad << '"';
        EXPECT_EQ(lock.error(), EINVAL) << '"' << bad << '"';
    }
}

TEST(InstanceLock, MissingFoldersAreCreatedPrivate)
{
    TempFolder folder;
    const std::string dir = folder.path + "/config/Product";
    platform::InstanceLock lock(dir, "app.lock");
    EXPECT_EQ(lock.status(), Status::Acquired);
    EXPECT_EQ(lock.path(), dir + "/app.lock");
    for (const std::string& created : {folder.path + "/config", dir}) {
        struct stat st;
        ASSERT_EQ(stat(created.c_str(), &st), 0) << created;
        // The mask drops the file type but keeps the set-id and sticky bits, so these must be
        // clear as well.
        EXPECT_EQ(st.st_mode & 07777, 0700u) << created;
    }
    struct stat st;
    ASSERT_EQ(stat(lock.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // A file where a folder should be.
    platform::InstanceLock blocked(lock.path() + "/sub", "app.lock");
    // lock.path() is a regular file, so no folder can be made below it. Only a nonzero error is
    // required, not a particular one.
    EXPECT_EQ(blocked.status(), Status::Failed);
    EXPECT_NE(blocked.error(), 0);
}

// One lock for one user's settings, whatever runtime folder a start sees (a desktop session has
// one, an ssh shell often none): two starts that share the settings must meet at one lock.
TEST(InstanceLock, TheLockFolderFollowsTheSettingsNotTheRuntimeFolder)
{
    TempFolder folder;
    const std::string runtime = folder.path + "/runtime";
    const std::string shared = folder.path + "/shared";
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string config = folder.path + "/config";
    const std::string configSlash = config + "/";
    const std::string home = folder.path + "/home";

    const char* names[] = {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "HOME"};
    std::string saved[3];
    bool wasSet[3];
    for (int i = 0; i < 3; ++i) {
        const char* value = std::getenv(names[i]);
        wasSet[i] = value != nullptr;
        // Copied, because the setenv calls below may invalidate the pointer getenv returned.
        // wasSet tells an unset variable from an empty one, so each can be restored as it was.
        saved[i] = value ? value : "";
    }
    setenv("HOME", home.c_str(), 1);

    struct Case
    {
        const char* runtime;    // null: unset
        const char* configHome; // null: unset
        std::string expected;
    };
    // The first five vary only the runtime folder (private, unset, shared, empty, relative) and
    // expect one result. The sixth adds a trailing slash, which must not be doubled, and the last
    // two fall back to HOME.
    const Case cases[] = {
        {runtime.c_str(), config.c_str(), config + "/Product"},
        {nullptr, config.c_str(), config + "/Product"},
        {shared.c_str(), config.c_str(), config + "/Product"},
        {"", config.c_str(), config + "/Product"},
        {"relative/runtime", config.c_str(), config + "/Product"},
        {runtime.c_str(), configSlash.c_str(), config + "/Product"},
        {runtime.c_str(), nullptr, home + "/.config/Product"},
        {nullptr, nullptr, home + "/.config/Product"},
    };
    for (const Case& c : cases) {
        const std::string configHome = c.configHome ? c.configHome : "";
        if (c.runtime)
            setenv("XDG_RUNTIME_DIR", c.runtime, 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        if (c.configHome)
            setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        EXPECT_EQ(platform::instanceLockFolder("Product"), c.expected)
            << "runtime " << (c.runtime ? c.runtime : "(unset)") << ", config " << (c.configHome ? configHome : "(unset)");
    }

    // A holder started with the runtime folder refuses a start without one.
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // The path is worked out here, before the fork, and again below without the runtime folder;
    // the refusal shows that both lead to one lock.
    Holder first(platform::instanceLockFolder("Product"), "app.lock");
    EXPECT_EQ(first.status, Status::Acquired);
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(statusInOtherProcess(platform::instanceLockFolder("Product"), "app.lock"), Status::HeldElsewhere);

    // The environment belongs to the whole process, so later tests would see these values. An
    // ASSERT after the first setenv would return early and skip this loop, so the checks there
    // have to be EXPECTs.
    for (int i = 0; i < 3; ++i) {
        if (wasSet[i])
            setenv(names[i], saved[i].c_str(), 1);
        else
            unsetenv(names[i]);
    }
}

} // namespace
