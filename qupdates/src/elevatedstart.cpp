#include <qupdates/elevatedstart.h>

#include <qutils/debuglog.h>

#include <platform/process.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <climits>
#include <ctime>
#include <cstdlib>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <termios.h>

#include <sys/wait.h>
#include <unistd.h>

namespace qupdates {

namespace {

QByteArray canonicalPath(const QByteArray& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.constData(), resolved) ? QByteArray(resolved) : QByteArray();
}

// What the keeper tells through its report pipe: pkexec's process id once it runs, or why it
// could not be started; later how it ended.
struct SKeeperMessage
{
    int kind;
    int value;
};
enum : int
{
    MessageStarted = 1,     // value: pkexec's process id
    MessageSpawnFailed = 2, // value: the error number
    MessageEnded = 3,       // value: the wait status
};

// Async-signal-safe.
void sendMessage(int fd, int kind, int value)
{
    const SKeeperMessage message{kind, value};
    const char* data = reinterpret_cast<const char*>(&message);
    size_t left = sizeof message;
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return; // the caller has ended: nobody to tell
        data += written;
        left -= size_t(written);
    }
}

// Closes the descriptors from 3 on but the kept ones (sorted, each >= 3); one by one up to
// `limit` where the kernel has no close_range. Async-signal-safe.
void closeAllBut(const int* kept, int keptCount, int limit)
{
    unsigned first = STDERR_FILENO + 1;
    for (int i = 0; i <= keptCount; ++i) {
        const unsigned end = i < keptCount ? unsigned(kept[i]) : ~0U; // exclusive, or all
        if (first < end && ::close_range(first, end == ~0U ? ~0U : end - 1, 0) != 0) {
            for (unsigned fd = first; fd < end && fd < unsigned(limit); ++fd)
                ::close(int(fd));
        }
        if (i < keptCount)
            first = unsigned(kept[i]) + 1;
    }
}

// What a terminal sends its foreground process group: Ctrl+C and its hang-up, which the keeper
// passes on to the program as requests to end; Ctrl+\ and Ctrl+Z, which nothing of the update
// heeds. pkexec and what it hands over to ignore all four.
constexpr int kForwardedSignals[] = {SIGINT, SIGHUP};
constexpr int kIgnoredSignals[] = {SIGINT, SIGHUP, SIGQUIT, SIGTSTP};

// A signal this process ignores: the program's own handling never ignores one, so it was
// ignored when the program was started (SIGINT in a background job, SIGHUP under nohup).
bool ignoredSinceStart(int signal)
{
    struct sigaction current {};
    return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// Everything the keeper needs, made before the fork: after it, in a process of many threads,
// only async-signal-safe calls may run until the process ends, so nothing is allocated there.
struct SKeeperPlan
{
    std::vector<QByteArray> arguments; // pkexec, the program, its arguments
    std::vector<char*> argv;
    QByteArray folder;
    std::vector<char*> removeArgv;
    posix_spawn_file_actions_t pkexecActions{};
    posix_spawnattr_t pkexecAttributes{};
    posix_spawnattr_t removeAttributes{};
    bool ready = false;
    int descriptorLimit = 1024;
    bool forwarded[sizeof kForwardedSignals / sizeof kForwardedSignals[0]] = {};

    SKeeperPlan(std::vector<QByteArray> words, const QString& ownedFolder) : arguments(std::move(words))
    {
        for (const QByteArray& argument : arguments)
            argv.push_back(const_cast<char*>(argument.constData()));
        argv.push_back(nullptr);
        if (!ownedFolder.isEmpty()) {
            folder = QFile::encodeName(ownedFolder);
            for (const char* word : {"rm", "-rf", "--"})
                removeArgv.push_back(const_cast<char*>(word));
            removeArgv.push_back(folder.data());
            removeArgv.push_back(nullptr);
        }
        const long limit = ::sysconf(_SC_OPEN_MAX);
        descriptorLimit = limit > 0 && limit < (1 << 20) ? int(limit) : (1 << 20);
        // A request to end that the program ignores is not passed on to it.
        for (size_t i = 0; i < sizeof kForwardedSignals / sizeof kForwardedSignals[0]; ++i)
            forwarded[i] = !ignoredSinceStart(kForwardedSignals[i]);

        // pkexec reads no input of ours and starts with no blocked signal. It keeps the
        // terminal's signals ignored, as the keeper has them when it starts pkexec; it gets
        // SIGPIPE as usual (the keeper ignores it, so that a report to a caller that has gone
        // does not end it), and the terminal's stops for a background group's use of it as
        // usual: stopped, it is lent the terminal. The remover keeps the terminal's signals
        // ignored: once begun, the folder goes whole.
        sigset_t none;
        sigset_t pkexecDefaults;
        sigset_t removeDefaults;
        ::sigemptyset(&none);
        ::sigemptyset(&pkexecDefaults);
        ::sigemptyset(&removeDefaults);
        for (const int signal : {SIGPIPE, SIGTTIN, SIGTTOU})
            ::sigaddset(&pkexecDefaults, signal);
        ::sigaddset(&removeDefaults, SIGPIPE);
        ready = ::posix_spawn_file_actions_init(&pkexecActions) == 0;
        ready = ::posix_spawnattr_init(&pkexecAttributes) == 0 && ready;
        ready = ::posix_spawnattr_init(&removeAttributes) == 0 && ready;
        ready = ready && ::posix_spawn_file_actions_addopen(&pkexecActions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0;
        const struct
        {
            posix_spawnattr_t* attributes;
            const sigset_t* defaults;
        } spawns[] = {{&pkexecAttributes, &pkexecDefaults}, {&removeAttributes, &removeDefaults}};
        for (const auto& spawn : spawns) {
            ready = ready
                && ::posix_spawnattr_setflags(spawn.attributes, short(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF)) == 0
                && ::posix_spawnattr_setsigmask(spawn.attributes, &none) == 0
                && ::posix_spawnattr_setsigdefault(spawn.attributes, spawn.defaults) == 0;
        }
    }
    ~SKeeperPlan()
    {
        ::posix_spawn_file_actions_destroy(&pkexecActions);
        ::posix_spawnattr_destroy(&pkexecAttributes);
        ::posix_spawnattr_destroy(&removeAttributes);
    }
    SKeeperPlan(const SKeeperPlan&) = delete;
    SKeeperPlan& operator=(const SKeeperPlan&) = delete;
};

// The program that started the keeper, to which the terminal's requests to end go on.
pid_t g_program = -1;

// Async-signal-safe. Only while the program is the keeper's parent: once it has ended, its
// process id may be another's.
void passOnToTheProgram(int signal)
{
    const int saved = errno;
    if (::getppid() == g_program)
        ::kill(g_program, signal);
    errno = saved;
}

// Sets the signals' handling (SIG_IGN, SIG_DFL or a handler).
void handle(const int* which, size_t count, void (*handler)(int))
{
    struct sigaction action {};
    ::sigemptyset(&action.sa_mask);
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < count; ++i)
        ::sigaction(which[i], &action, nullptr);
}

int waitFor(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

// The keeper, in the child of fork: starts pkexec, reports its id, waits for it, reports how
// it ended, removes the folder and ends. Its second process comes from posix_spawn, which
// (unlike a second fork) runs none of the library's fork handlers and allocates nothing.
// Nothing of the caller stays open in it but the report pipe and the folder's lock, the
// instance lock above all (a new start of the program by the installer must not be refused),
// and nothing of the caller's signal handling goes on. It leads a process group of its own,
// which pkexec joins: not the group a terminal sends Ctrl+C or its hang-up to while the program
// holds the terminal. Such a signal that reaches its group (while pkexec is lent the terminal)
// goes on to the program, and cuts nothing short.
[[noreturn]] void runKeeper(SKeeperPlan& plan, int report, int folderLock, char** environment)
{
    g_program = ::getppid();
    int kept[2] = {report, folderLock};
    int keptCount = folderLock > STDERR_FILENO && folderLock != report ? 2 : 1;
    if (keptCount == 2 && kept[1] < kept[0])
        std::swap(kept[0], kept[1]);
    closeAllBut(kept, keptCount, plan.descriptorLimit);
    // What comes while the handling changes waits, and is passed on once it can be.
    sigset_t forwarded;
    ::sigemptyset(&forwarded);
    for (const int signal : kForwardedSignals)
        ::sigaddset(&forwarded, signal);
    ::sigprocmask(SIG_SETMASK, &forwarded, nullptr);
    ::setpgid(0, 0);
    constexpr size_t ignoredCount = sizeof kIgnoredSignals / sizeof kIgnoredSignals[0];
    handle(kIgnoredSignals, ignoredCount, SIG_IGN);
    // Its own job-control stops would hold back what it passes on; it never uses the terminal.
    const int quiet[] = {SIGPIPE, SIGTTIN, SIGTTOU};
    handle(quiet, sizeof quiet / sizeof quiet[0], SIG_IGN);
    // The caller's handler of a request to end goes; one ignored since the program's start stays
    // ignored, as its starter meant.
    const int defaults[] = {SIGTERM, SIGCHLD};
    for (const int signal : defaults) {
        if (signal != SIGTERM || !ignoredSinceStart(SIGTERM))
            handle(&signal, 1, SIG_DFL);
    }

    pid_t child = -1;
    const int error
        = ::posix_spawn(&child, plan.argv[0], &plan.pkexecActions, &plan.pkexecAttributes, plan.argv.data(), environment);
    if (error != 0) {
        sendMessage(report, MessageSpawnFailed, error);
        ::_exit(127);
    }
    sendMessage(report, MessageStarted, int(child));
    for (size_t i = 0; i < sizeof kForwardedSignals / sizeof kForwardedSignals[0]; ++i) {
        if (plan.forwarded[i])
            handle(&kForwardedSignals[i], 1, passOnToTheProgram);
    }
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int status = waitFor(child);
    handle(kIgnoredSignals, ignoredCount, SIG_IGN);
    sendMessage(report, MessageEnded, status);
    if (!plan.folder.isEmpty()) {
        pid_t remover = -1;
        if (::posix_spawn(&remover, "/bin/rm", nullptr, &plan.removeAttributes, plan.removeArgv.data(), environment) == 0)
            waitFor(remover);
    }
    ::_exit(0);
}

enum class ERead
{
    Message,
    Nothing, // nothing yet
    End,     // the keeper has gone: nothing more will come
};

ERead readMessage(int fd, SKeeperMessage& message)
{
    ssize_t got = 0;
    do {
        got = ::read(fd, &message, sizeof message);
    } while (got < 0 && errno == EINTR);
    if (got == ssize_t(sizeof message))
        return ERead::Message;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return ERead::Nothing;
    // A short message is a keeper that died while it wrote.
    return ERead::End;
}

// The kernel names a process by the file name it was started from, cut to 15 bytes.
QByteArray shortName(const QString& path)
{
    return QFile::encodeName(QFileInfo(path).fileName()).left(15);
}

qint64 monotonicMs()
{
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

} // namespace

// A process of the run, as /proc shows it.
struct CElevatedRun::SLook
{
    int pid = 0;
    platform::ProcessStatus status;
    QByteArray executable; // empty where it is hidden: another user's, or a set-user-id one's
    QByteArray name;
    std::vector<std::string> arguments; // the first few
};

struct CElevatedRun::SSurvey
{
    std::vector<SLook> processes; // pkexec's process first, each before those below it
    int program = 0;              // the one pkexec handed over to
    bool waitsForTerminal = false;
};

namespace {

void pauseMs(long ms)
{
    const struct timespec pause = {0, ms * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
}

// How many of a process's first arguments can name the script it runs: the interpreter, one
// option of it, the script (or env, the interpreter, the script).
constexpr size_t kScriptArguments = 3;

} // namespace

CElevatedRun::CElevatedRun(SStarted started) : m_run(std::move(started))
{
    // Its first image is whatever is on PATH as pkexec.
    m_asking.push_back(m_run.pid);
}

CElevatedRun::~CElevatedRun()
{
    poll();
    reclaimTerminal();
    if (m_terminal >= 0)
        ::close(m_terminal);
    ::close(m_run.reportFd);
    // After pkexec has ended the keeper only removes the folder, which is gone when this
    // returns; otherwise it lives on, and is reaped by whoever adopts it when this program ends.
    if (m_state == State::Ended || m_state == State::Lost)
        waitFor(m_run.keeperPid);
    else
        ::waitpid(m_run.keeperPid, nullptr, WNOHANG);
}

CElevatedRun::SLook CElevatedRun::look(int pid) const
{
    SLook process;
    process.pid = pid;
    process.status = platform::processStatus(pid);
    if (!process.status.alive)
        return process;
    process.executable = QByteArray::fromStdString(platform::processExecutable(pid));
    process.name = QByteArray::fromStdString(platform::processShortName(pid));
    process.arguments = platform::processArguments(pid, kScriptArguments);
    return process;
}

bool CElevatedRun::isPkexec(const SLook& process) const
{
    if (process.name == m_run.pkexecName || (!process.executable.isEmpty() && process.executable == m_run.pkexecPath))
        return true;
    // A script in pkexec's place whose interpreter goes by another name (#!/usr/bin/env sh).
    for (const std::string& argument : process.arguments) {
        const QByteArray word = QByteArray::fromStdString(argument);
        if (word == m_run.pkexecRun || word == m_run.pkexecPath)
            return true;
    }
    return false;
}

bool CElevatedRun::isPkexecItself(const SLook& process) const
{
    // The one on PATH, or one a wrapper started; not a script in its place, which runs under an
    // interpreter, nor what that starts, named as the script until it runs something. Only where
    // its executable can be read: pkexec, set-user-id, hides it from a user other than root, and
    // what it starts itself then is its password helper (root is not asked for a password); the
    // program it runs as root shows in its user.
    if (process.executable.isEmpty())
        return false;
    const QByteArray file = process.executable.mid(process.executable.lastIndexOf('/') + 1);
    return process.executable == m_run.pkexecPath || file.left(15) == m_run.pkexecName;
}

CElevatedRun::SSurvey CElevatedRun::survey()
{
    SSurvey seen;
    std::vector<int> pids{m_run.pid};
    for (const int below : platform::processDescendants(m_run.pid))
        pids.push_back(below);
    for (const int pid : pids) {
        SLook process = look(pid);
        if (process.status.alive)
            seen.processes.push_back(std::move(process));
    }
    const long long self = ::getuid();
    const auto asked = [this](int pid) { return std::find(m_asking.begin(), m_asking.end(), pid) != m_asking.end(); };
    for (const SLook& process : seen.processes) {
        seen.waitsForTerminal = seen.waitsForTerminal || process.status.state == 'T';
        if (seen.program != 0)
            continue;
        // Runs as another user, wholly: pkexec past its change of user, or what it ran. A
        // set-user-id program (pkexec itself, its password helper) keeps this user's real id.
        const bool otherUser = process.status.realUid >= 0 && process.status.realUid != self
            && process.status.realUid == process.status.effectiveUid;
        if (otherUser) {
            seen.program = process.pid;
            continue;
        }
        // Caught in an exec: the new image's name is there before its arguments are. Judged at
        // the next look.
        if (process.arguments.empty())
            continue;
        if (isPkexec(process)) {
            // What a wrapper in pkexec's place starts bears its name until it runs something.
            if (!asked(process.pid) && isPkexecItself(process))
                m_asking.push_back(process.pid);
            continue;
        }
        const bool runsProgram = process.executable == m_run.programPath || process.name == m_run.programName;
        // What can be read, and runs with no other user's rights: not pkexec's password helper.
        const bool plain = !process.executable.isEmpty() && process.status.realUid == process.status.effectiveUid;
        // Was pkexec, and runs something else now: only the hand-over makes pkexec run another
        // program. pkexec's own process started as pkexec (or what stands in its place).
        bool handedOver = runsProgram || (asked(process.pid) && (process.pid == m_run.pid || plain));
        // Started by pkexec itself, and runs something else: a pkexec that runs the program in
        // a process of its own.
        if (!handedOver && plain && process.pid != m_run.pid) {
            for (const SLook& parent : seen.processes) {
                if (parent.pid == process.status.parent) {
                    handedOver = isPkexecItself(parent);
                    break;
                }
            }
        }
        if (handedOver)
            seen.program = process.pid;
    }
    return seen;
}

void CElevatedRun::markHandedOver(int pid)
{
    m_state = State::HandedOver;
    m_programPid = pid;
    m_handedOverAt = monotonicMs();
    m_cpuAtHandOver = platform::processStatus(pid).cpuMs;
    reclaimTerminal();
}

bool CElevatedRun::stillAsks()
{
    if (m_state != State::Authorising && m_state != State::Lost)
        return false;
    const SLook process = look(m_run.pid);
    if (!process.status.alive)
        return false;
    if (m_state == State::Authorising)
        return process.status.parent == m_run.keeperPid;
    return isPkexec(process);
}

CElevatedRun::State CElevatedRun::poll()
{
    if (m_state == State::Ended || m_state == State::Lost)
        return m_state;
    SKeeperMessage message{};
    for (;;) {
        const ERead read = readMessage(m_run.reportFd, message);
        if (read == ERead::Nothing)
            break;
        if (read == ERead::End) {
            m_state = State::Lost;
            reclaimTerminal();
            return m_state;
        }
        if (message.kind == MessageEnded) {
            const int status = message.value;
            m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
            m_state = State::Ended;
            reclaimTerminal();
            return m_state;
        }
    }
    if (m_state == State::Authorising) {
        const SSurvey seen = survey();
        if (seen.program != 0)
            markHandedOver(seen.program);
        else
            lendTerminal(seen.waitsForTerminal);
    }
    return m_state;
}

bool CElevatedRun::hasSettled(qint64 settleMs)
{
    if (poll() != State::HandedOver)
        return false;
    const platform::ProcessStatus status = platform::processStatus(m_programPid);
    if (!status.alive)
        return false; // ended: the keeper tells how in a moment
    if (status.cpuMs - m_cpuAtHandOver >= settleMs)
        return true;
    // Sleeping, it has run far enough to wait for something; runnable, it may not have run yet.
    return status.state == 'S' && monotonicMs() - m_handedOverAt >= settleMs;
}

bool CElevatedRun::stopAuthorisation(int signal)
{
    // No look first: what a look saw may have changed by the time a signal is sent. Only what is
    // seen with everything stopped counts.
    if (!stillAsks())
        return false;
    // Stopped before it is judged: between a look and a signal, pkexec could hand over, and a
    // program that runs is not to be touched. What pkexec started is stopped after it, so that
    // nothing new starts below meanwhile. A process this user may no longer stop has changed
    // its user: it has handed over.
    std::vector<int> stopped;
    bool otherUsers = false;
    const auto stop = [&](int pid) {
        if (std::find(stopped.begin(), stopped.end(), pid) != stopped.end())
            return;
        if (::kill(pid, SIGSTOP) == 0)
            stopped.push_back(pid);
        else
            otherUsers = otherUsers || errno == EPERM;
    };
    stop(m_run.pid);
    for (int round = 0; round < 3 && !otherUsers; ++round) {
        for (const int below : platform::processDescendants(m_run.pid))
            stop(below);
    }
    // A stop takes effect when the process next runs.
    const qint64 until = monotonicMs() + 500;
    for (const int pid : stopped) {
        for (;;) {
            const platform::ProcessStatus status = platform::processStatus(pid);
            if (!status.alive || status.state == 'T' || status.state == 't' || monotonicMs() >= until)
                break;
            pauseMs(1);
        }
    }
    const SSurvey seen = otherUsers ? SSurvey() : survey();
    bool told = false;
    if (!otherUsers && seen.program == 0) {
        for (auto it = stopped.rbegin(); it != stopped.rend(); ++it) {
            const bool sent = ::kill(*it, signal) == 0;
            told = told || (sent && *it == m_run.pid);
        }
    }
    for (const int pid : stopped)
        ::kill(pid, SIGCONT);
    if (m_state == State::Authorising && (otherUsers || seen.program != 0))
        markHandedOver(seen.program != 0 ? seen.program : m_run.pid);
    return told;
}

CElevatedRun::State CElevatedRun::endAuthorisation(int graceMs, int* sent)
{
    int last = 0;
    const auto asks = [this] { return poll() == State::Authorising || stillAsks(); };
    // Until it hands over, it is this user's to kill.
    for (const int signal : {SIGTERM, SIGKILL}) {
        if (!asks())
            break;
        if (stopAuthorisation(signal))
            last = signal;
        const qint64 until = monotonicMs() + graceMs;
        while (asks() && monotonicMs() < until)
            pauseMs(10);
    }
    if (sent)
        *sent = last;
    return poll();
}

CElevatedRun::State CElevatedRun::waitForEnd(int timeoutMs)
{
    const qint64 until = monotonicMs() + timeoutMs;
    while (poll() != State::Ended && m_state != State::Lost && monotonicMs() < until)
        pauseMs(10);
    return m_state;
}

void CElevatedRun::abandon()
{
    if (m_state != State::Lost)
        return;
    endAuthorisation(1000);
    // An installer that runs may still read its folder: it goes with the next start instead.
    if (stillAsks() || survey().program != 0)
        return;
    if (!m_run.ownedFolder.isEmpty() && !QDir(m_run.ownedFolder).removeRecursively())
        QUTILS_EMPTY_LINE();
    m_run.ownedFolder.clear();
}

void CElevatedRun::lendTerminal(bool waiting)
{
    if (m_terminal == -1) {
        m_terminal = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (m_terminal < 0)
            m_terminal = -2; // none: nothing to lend
    }
    if (m_terminal < 0 || !waiting)
        return;
    // Only a terminal this program holds: one it runs in the background of is the shell's.
    if (!m_lent) {
        if (::tcgetpgrp(m_terminal) != ::getpgrp() || ::tcsetpgrp(m_terminal, m_run.keeperPid) != 0)
            return;
        m_lent = true;
    }
    ::kill(-m_run.keeperPid, SIGCONT);
}

void CElevatedRun::reclaimTerminal()
{
    if (!m_lent)
        return;
    m_lent = false;
    if (::tcgetpgrp(m_terminal) != m_run.keeperPid)
        return; // taken meanwhile (by a shell whose job ended, say): not ours to take back
    // From a background group, a change of the foreground would stop this program.
    sigset_t stops;
    sigset_t previous;
    ::sigemptyset(&stops);
    ::sigaddset(&stops, SIGTTOU);
    ::pthread_sigmask(SIG_BLOCK, &stops, &previous);
    if (::tcsetpgrp(m_terminal, ::getpgrp()) != 0)
        QUTILS_EMPTY_LINE();
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

ElevatedStart startElevated(const QString& program, const QStringList& arguments, const QString& ownedFolder,
                            int folderLock, std::unique_ptr<CElevatedRun>* run)
{
    const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    if (pkexec.isEmpty())
        return ElevatedStart::NoPkexec;
    const QByteArray pkexecPath = canonicalPath(QFile::encodeName(pkexec));
    std::vector<QByteArray> words{QFile::encodeName(pkexec), QFile::encodeName(program)};
    for (const QString& argument : arguments)
        words.push_back(QFile::encodeName(argument));
    SKeeperPlan plan(std::move(words), ownedFolder);
    int report[2];
    if (pkexecPath.isEmpty() || !plan.ready || ::pipe2(report, O_CLOEXEC) != 0)
        return ElevatedStart::StartFailed;
    char** environment = environ;
    const pid_t keeper = ::fork();
    if (keeper == 0) {
        ::close(report[0]);
        runKeeper(plan, report[1], folderLock, environment);
    }
    ::close(report[1]);
    SKeeperMessage message{};
    if (keeper < 0 || readMessage(report[0], message) != ERead::Message || message.kind != MessageStarted) {
        ::close(report[0]);
        if (keeper > 0)
            waitFor(keeper);
        return ElevatedStart::StartFailed;
    }
    // From here on the keeper owns the folder and its lock.
    ::fcntl(report[0], F_SETFL, ::fcntl(report[0], F_GETFL) | O_NONBLOCK);
    CElevatedRun::SStarted started;
    started.pid = message.value;
    started.reportFd = report[0];
    started.keeperPid = int(keeper);
    started.pkexecRun = QFile::encodeName(pkexec);
    started.pkexecPath = pkexecPath;
    started.pkexecName = shortName(pkexec);
    started.programPath = canonicalPath(QFile::encodeName(program));
    started.programName = shortName(program);
    started.ownedFolder = ownedFolder;
    auto followed = std::make_unique<CElevatedRun>(std::move(started));
    if (run)
        *run = std::move(followed);
    return ElevatedStart::Started;
}

} // namespace qupdates
