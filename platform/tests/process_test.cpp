#include "platform/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using platform::ProcessResult;
using platform::runProcessCapture;

struct ExitCase {
    const char* name;
    std::vector<std::string> argv;
    ProcessResult::Status status;
    int exitCode;
    int signal;
};

std::ostream& operator<<(std::ostream& os, const ExitCase& c)
{
    return os << c.name;
}

class ProcessExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ProcessExit, MapsHowTheProgramEnded)
{
    const ExitCase& c = GetParam();
    ProcessResult r = runProcessCapture(c.argv);
    EXPECT_EQ(r.status, c.status);
    if (c.status == ProcessResult::Status::Exited) {
        EXPECT_EQ(r.exitCode, c.exitCode);
    } else if (c.status == ProcessResult::Status::Signalled) {
        EXPECT_EQ(r.signal, c.signal);
    } else if (c.status == ProcessResult::Status::StartFailed) {
        EXPECT_NE(r.error, 0);
    }
    EXPECT_EQ(r.succeeded(), c.status == ProcessResult::Status::Exited && c.exitCode == 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProcessExit,
    ::testing::Values(
        ExitCase{"ExitZero", {"/bin/sh", "-c", "exit 0"}, ProcessResult::Status::Exited, 0, 0},
        ExitCase{"ExitThree", {"/bin/sh", "-c", "exit 3"}, ProcessResult::Status::Exited, 3, 0},
        ExitCase{"KilledBySignal", {"/bin/sh", "-c", "kill -KILL $$"},
            ProcessResult::Status::Signalled, 0, SIGKILL},
        ExitCase{"MissingProgram", {"/nonexistent/folder/program"},
            ProcessResult::Status::StartFailed, 0, 0},
        ExitCase{"MissingProgramOnPath", {"no-such-program-anywhere-e4c1"},
            ProcessResult::Status::StartFailed, 0, 0},
        ExitCase{"NotExecutable", {"/etc/hostname"}, ProcessResult::Status::StartFailed, 0, 0},
        ExitCase{"EmptyArgumentVector", {}, ProcessResult::Status::StartFailed, 0, 0}),
    [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

TEST(Process, CollectsStandardOutputAndErrorInOrder)
{
    ProcessResult r = runProcessCapture({"/bin/sh", "-c", "printf out; printf err >&2; printf end"});
    ASSERT_TRUE(r.succeeded());
    EXPECT_EQ(r.output, "outerrend");
}

TEST(Process, ReadsOutputLargerThanThePipeBeforeReaping)
{
    // Far beyond a pipe's buffer: waiting for the program before draining it would hang.
    ProcessResult r = runProcessCapture({"/bin/sh", "-c", "head -c 3000000 /dev/zero"});
    ASSERT_TRUE(r.succeeded());
    EXPECT_EQ(r.output.size(), 3000000u);
    EXPECT_EQ(r.output.find_first_not_of('\0'), std::string::npos);
}

TEST(Process, StandardInputIsEmpty)
{
    ProcessResult r = runProcessCapture({"/bin/cat"});
    ASSERT_TRUE(r.succeeded());
    EXPECT_EQ(r.output, "");
}

TEST(Process, ArgumentsReachTheProgramUnchangedAndRunNothingElse)
{
    const std::string marker = "/tmp/process_test_marker_" + std::to_string(::getpid());
    ::unlink(marker.c_str());
    const std::vector<std::string> hostile = {
        "a\"; touch " + marker + "; \"",
        "$(touch " + marker + ")",
        "`touch " + marker + "`",
        "x' && touch " + marker + " '",
        "two words",
        "",
    };
    std::vector<std::string> argv = {"/usr/bin/printf", "[%s]"};
    argv.insert(argv.end(), hostile.begin(), hostile.end());
    ProcessResult r = runProcessCapture(argv);
    ASSERT_TRUE(r.succeeded()) << r.output;
    std::string expected;
    for (const std::string& a : hostile)
        expected += "[" + a + "]";
    EXPECT_EQ(r.output, expected);
    EXPECT_NE(::access(marker.c_str(), F_OK), 0) << "an argument ran a command";
}

TEST(Process, InheritsNoOtherDescriptors)
{
    // A descriptor the caller left open for exec, such as another pipe's write end, would keep
    // that pipe's reader waiting for as long as the program runs.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // Numbers well above those the listing itself opens.
    const int fds[2] = {::fcntl(pipeFds[0], F_DUPFD, 100), ::fcntl(pipeFds[1], F_DUPFD, 100)};
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    ASSERT_GE(fds[0], 100);
    ASSERT_GE(fds[1], 100);
    ProcessResult r = runProcessCapture({"/bin/sh", "-c", "ls /proc/self/fd"});
    ::close(fds[0]);
    ::close(fds[1]);
    ASSERT_TRUE(r.succeeded()) << r.output;
    std::vector<std::string> open;
    std::string line;
    for (char c : r.output) {
        if (c != '\n') {
            line += c;
            continue;
        }
        open.push_back(line);
        line.clear();
    }
    for (int fd : fds)
        EXPECT_EQ(std::count(open.begin(), open.end(), std::to_string(fd)), 0) << "descriptor " << fd << " inherited";
    EXPECT_LE(open.size(), 4u) << r.output << "(0, 1, 2 and the listing's own)";
}

// What /proc tells of a process: a running one, one that ended but is not reaped yet, and one
// that is not there.
TEST(ProcessInfo, ReadsWhatAProcessRunsAndHowItStands)
{
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    EXPECT_EQ(platform::processExecutable(::getpid()), std::string(self, size_t(n)));
    EXPECT_EQ(platform::processShortName(::getpid()), std::string("platform_tests"));
    const platform::ProcessStatus running = platform::processStatus(::getpid());
    EXPECT_TRUE(running.alive);
    EXPECT_EQ(running.state, 'R');
    EXPECT_EQ(running.parent, int(::getppid()));
    EXPECT_EQ(running.group, int(::getpgrp()));
    EXPECT_EQ(running.realUid, static_cast<long long>(::getuid()));
    EXPECT_EQ(running.effectiveUid, static_cast<long long>(::geteuid()));

    // The kernel's short name is the file the program was started from, not the name it was given.
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl("/bin/sh", "a-name-well-over-fifteen", "-c", "exit 0", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(child, 0);
    while (platform::processStatus(child).alive)
        ::usleep(1000);
    const platform::ProcessStatus ended = platform::processStatus(child);
    EXPECT_EQ(ended.state, 'Z');
    EXPECT_EQ(platform::processShortName(child), std::string("sh"));
    ::waitpid(child, nullptr, 0);

    for (const int gone : {int(child), 0, -1}) {
        EXPECT_EQ(platform::processExecutable(gone), std::string()) << gone;
        EXPECT_EQ(platform::processShortName(gone), std::string()) << gone;
        EXPECT_FALSE(platform::processStatus(gone).alive) << gone;
    }
}

// A shell started as `name` running `script`, once the script has written a byte to descriptor 3;
// -1 when it did not.
pid_t startShell(const char* name, const char* script)
{
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(ready[1], 3);
        ::execl("/bin/sh", name, "-c", script, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ready[1]);
    char byte = 0;
    const bool said = child > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    return said ? child : -1;
}

// The arguments a process was started with, as many as asked for; none of one that is gone.
TEST(ProcessInfo, ReadsTheArgumentsAProcessWasStartedWith)
{
    const pid_t child = startShell("a name with spaces", "echo x >&3; sleep 30; exit");
    ASSERT_GT(child, 0);
    EXPECT_EQ(platform::processArguments(child, 2), std::vector<std::string>({"a name with spaces", "-c"}));
    EXPECT_EQ(platform::processArguments(child, 1), std::vector<std::string>({"a name with spaces"}));
    EXPECT_EQ(platform::processArguments(child, 9).size(), 3u);
    for (const int below : platform::processDescendants(child))
        ::kill(below, SIGKILL);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(platform::processArguments(child, 3), std::vector<std::string>());
}

// The processes below one: children and grandchildren, each before those below it, and none of
// its siblings'; nothing below a process that is not there.
TEST(ProcessInfo, ListsTheProcessesBelowOne)
{
    // A shell with a shell below it, which has a sleep of its own; it says once both are there.
    const pid_t child = startShell("sh", "sh -c 'sleep 30 & echo x >&3; wait' & wait");
    ASSERT_GT(child, 0);
    const std::vector<int> below = platform::processDescendants(child);
    ASSERT_EQ(below.size(), 2u);
    EXPECT_EQ(platform::processStatus(below[0]).parent, int(child));
    EXPECT_EQ(platform::processStatus(below[1]).parent, below[0]);
    EXPECT_EQ(platform::processDescendants(below[1]), std::vector<int>());
    for (auto it = below.rbegin(); it != below.rend(); ++it)
        ::kill(*it, SIGKILL);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(platform::processDescendants(child), std::vector<int>());
    EXPECT_EQ(platform::processDescendants(0), std::vector<int>());
}

} // namespace
