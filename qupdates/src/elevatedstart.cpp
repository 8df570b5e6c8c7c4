#include <qupdates/elevatedstart.h>

#include <qutils/debuglog.h>

#include <platform/process.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <climits>
#include <ctime>
#include <cstdlib>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <spawn.h>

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

// Sent by a terminal to its whole foreground process group: Ctrl+C, Ctrl+\\, its end.
constexpr int kTerminalSignals[] = {SIGINT, SIGQUIT, SIGHUP};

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

        // pkexec reads no input of ours and starts with no blocked signal. It gets SIGPIPE as
        // usual (the keeper ignores it, so that a report to a caller that has gone does not end
        // it), and the terminal's signals as usual, which the keeper ignores too, unless the
        // program was started with them ignored. The remover keeps them ignored: once begun, the
        // folder goes whole.
        sigset_t none;
        sigset_t pkexecDefaults;
        sigset_t removeDefaults;
        ::sigemptyset(&none);
        ::sigemptyset(&pkexecDefaults);
        ::sigemptyset(&removeDefaults);
        ::sigaddset(&pkexecDefaults, SIGPIPE);
        ::sigaddset(&removeDefaults, SIGPIPE);
        for (const int signal : kTerminalSignals) {
            if (!ignoredSinceStart(signal))
                ::sigaddset(&pkexecDefaults, signal);
        }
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
// and nothing of the caller's signal handling goes on. The terminal's signals, which reach it
// with the program and pkexec, do not end it: pkexec ends on them, and the folder must go after.
[[noreturn]] void runKeeper(SKeeperPlan& plan, int report, int folderLock, char** environment)
{
    int kept[2] = {report, folderLock};
    int keptCount = folderLock > STDERR_FILENO && folderLock != report ? 2 : 1;
    if (keptCount == 2 && kept[1] < kept[0])
        std::swap(kept[0], kept[1]);
    closeAllBut(kept, keptCount, plan.descriptorLimit);
    struct sigaction action {};
    ::sigemptyset(&action.sa_mask);
    action.sa_handler = SIG_IGN;
    for (const int signal : kTerminalSignals)
        ::sigaction(signal, &action, nullptr);
    ::sigaction(SIGPIPE, &action, nullptr);
    // The caller's handler of a request to end goes; one ignored since the program's start stays
    // ignored, as its starter meant.
    action.sa_handler = SIG_DFL;
    if (!ignoredSinceStart(SIGTERM))
        ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGCHLD, &action, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    pid_t child = -1;
    const int error
        = ::posix_spawn(&child, plan.argv[0], &plan.pkexecActions, &plan.pkexecAttributes, plan.argv.data(), environment);
    if (error != 0) {
        sendMessage(report, MessageSpawnFailed, error);
        ::_exit(127);
    }
    sendMessage(report, MessageStarted, int(child));
    const int status = waitFor(child);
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

CElevatedRun::CElevatedRun(SStarted started) : m_run(std::move(started)) {}

CElevatedRun::~CElevatedRun()
{
    poll();
    ::close(m_run.reportFd);
    // After pkexec has ended the keeper only removes the folder, which is gone when this
    // returns; otherwise it lives on, and is reaped by whoever adopts it when this program ends.
    if (m_state == State::Ended || m_state == State::Lost)
        waitFor(m_run.keeperPid);
    else
        ::waitpid(m_run.keeperPid, nullptr, WNOHANG);
}

bool CElevatedRun::runsProgram(int pid) const
{
    // The executable tells where it can be read. A script runs under its interpreter, and the
    // executable of a process that changed its user is hidden from all but root: the kernel's
    // short name, the name of the file it was started from, tells then.
    const std::string executable = platform::processExecutable(pid);
    if (!executable.empty() && QByteArray::fromStdString(executable) == m_run.programPath)
        return true;
    const std::string name = platform::processShortName(pid);
    return !name.empty() && QByteArray::fromStdString(name) == m_run.programName;
}

int CElevatedRun::programProcess() const
{
    // pkexec runs the program by exec, in its own process.
    if (runsProgram(m_run.pid))
        return m_run.pid;
    for (const int below : platform::processDescendants(m_run.pid)) {
        if (runsProgram(below))
            return below;
    }
    return 0;
}

bool CElevatedRun::stillAsks() const
{
    const platform::ProcessStatus status = platform::processStatus(m_run.pid);
    if (!status.alive || programProcess() != 0)
        return false;
    if (m_state == State::Authorising)
        return status.parent == m_run.keeperPid;
    const std::string executable = platform::processExecutable(m_run.pid);
    if (!executable.empty())
        return QByteArray::fromStdString(executable) == m_run.pkexecPath;
    return QByteArray::fromStdString(platform::processShortName(m_run.pid)) == m_run.pkexecName;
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
            return m_state;
        }
        if (message.kind == MessageEnded) {
            const int status = message.value;
            m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
            m_state = State::Ended;
            return m_state;
        }
    }
    // Only what runs the program's file has been handed over to: a wrapper or a script on
    // PATH in pkexec's place runs something else from the first moment, and still asks.
    if (m_state == State::Authorising) {
        if (const int program = programProcess()) {
            m_state = State::HandedOver;
            m_programPid = program;
            m_handedOverAt = monotonicMs();
            m_cpuAtHandOver = platform::processStatus(program).cpuMs;
        }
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

bool CElevatedRun::stopAuthorisation()
{
    const State state = poll();
    if ((state != State::Authorising && state != State::Lost) || !stillAsks())
        return false;
    // What a wrapper started below it first, so that nothing goes on to ask once it has gone.
    const std::vector<int> below = platform::processDescendants(m_run.pid);
    for (auto it = below.rbegin(); it != below.rend(); ++it)
        ::kill(*it, SIGTERM);
    return ::kill(m_run.pid, SIGTERM) == 0;
}

CElevatedRun::State CElevatedRun::waitForEnd(int timeoutMs)
{
    const qint64 until = monotonicMs() + timeoutMs;
    while (poll() != State::Ended && m_state != State::Lost && monotonicMs() < until) {
        const struct timespec pause = {0, 10 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
    return m_state;
}

void CElevatedRun::abandon()
{
    if (m_state != State::Lost)
        return;
    stopAuthorisation();
    // An installer that runs may still read its folder: it goes with the next start instead.
    if (programProcess() != 0)
        return;
    if (!m_run.ownedFolder.isEmpty() && !QDir(m_run.ownedFolder).removeRecursively())
        QUTILS_EMPTY_LINE();
    m_run.ownedFolder.clear();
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
