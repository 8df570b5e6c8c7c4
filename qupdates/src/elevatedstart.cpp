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

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qupdates {

QStringList splitShellWords(const QString& text, bool* ok)
{
    QStringList words;
    QString word;
    bool inWord = false; // a word has begun, even an empty one from "" or ''
    enum { Plain, Single, Double } state = Plain;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        switch (state) {
        case Plain:
            if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')) {
                if (inWord)
                    words.append(word);
                word.clear();
                inWord = false;
            } else if (c == QLatin1Char('\'')) {
                state = Single;
                inWord = true;
            } else if (c == QLatin1Char('"')) {
                state = Double;
                inWord = true;
            } else if (c == QLatin1Char('\\') && i + 1 < text.size()) {
                ++i;
                // A backslash before a line end joins the lines.
                if (text.at(i) != QLatin1Char('\n')) {
                    word += text.at(i);
                    inWord = true;
                }
            } else {
                word += c;
                inWord = true;
            }
            break;
        case Single:
            if (c == QLatin1Char('\''))
                state = Plain;
            else
                word += c;
            break;
        case Double:
            if (c == QLatin1Char('"')) {
                state = Plain;
            } else if (c == QLatin1Char('\\') && i + 1 < text.size()
                       && QStringLiteral("$`\"\\\n").contains(text.at(i + 1))) {
                ++i;
                if (text.at(i) != QLatin1Char('\n'))
                    word += text.at(i);
            } else {
                word += c;
            }
            break;
        }
    }
    if (state != Plain) {
        if (ok)
            *ok = false;
        return {};
    }
    if (inWord)
        words.append(word);
    if (ok)
        *ok = true;
    return words;
}

namespace {

// Nobody but this user (or root) can replace an entry of the folder.
bool isSafeAncestor(const struct stat& st)
{
    if (!S_ISDIR(st.st_mode))
        return false;
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
}

QByteArray canonicalPath(const QByteArray& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.constData(), resolved) ? QByteArray(resolved) : QByteArray();
}

// One folder 0700 whatever the umask: made when missing; an existing real folder of this user's
// is set to 0700 when `repair` is on, and otherwise only checked to be a folder.
bool makeFolder0700(const QByteArray& path, bool repair)
{
    if (::mkdir(path.constData(), 0700) == 0)
        return ::chmod(path.constData(), 0700) == 0;
    if (errno != EEXIST)
        return false;
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return false;
    if (!repair)
        return S_ISDIR(st.st_mode) || (S_ISLNK(st.st_mode) && QFileInfo(QFile::decodeName(path)).isDir());
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    return (st.st_mode & 07777) == 0700 || ::chmod(path.constData(), 0700) == 0;
}

// The missing folders of `path` made 0700, one by one; the last one repaired when asked.
bool makeFolders0700(const QString& path, bool repairLast)
{
    const QByteArray native = QFile::encodeName(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    int from = 1;
    for (;;) {
        const int slash = native.indexOf('/', from);
        const QByteArray part = slash < 0 ? native : native.left(slash);
        if (!makeFolder0700(part, slash < 0 && repairLast))
            return false;
        if (slash < 0)
            return true;
        from = slash + 1;
    }
}

} // namespace

bool isPrivateFolder(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QByteArray native = QFile::encodeName(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    // Only the canonical path: a link on the way could be turned elsewhere after this check.
    if (canonicalPath(native) != native)
        return false;
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()
        || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return false;
    QByteArray ancestor = native;
    while (ancestor.size() > 1) {
        const int slash = ancestor.lastIndexOf('/');
        ancestor.truncate(slash > 0 ? slash : 1);
        if (::lstat(ancestor.constData(), &st) != 0 || !isSafeAncestor(st))
            return false;
    }
    return true;
}

bool makeOwnFolder(const QString& path)
{
    return !path.isEmpty() && makeFolders0700(path, true);
}

QString createPrivateFolder(const QString& parent, const QString& prefix)
{
    if (parent.isEmpty() || !makeFolders0700(parent, false))
        return QString();
    QByteArray pattern = QFile::encodeName(QDir(parent).filePath(prefix + QStringLiteral("XXXXXX")));
    // mkdtemp's 0700 goes through the umask too.
    if (!::mkdtemp(pattern.data()) || ::chmod(pattern.constData(), 0700) != 0) {
        QUTILS_EMPTY_LINE();
        return QString();
    }
    const QByteArray canonical = canonicalPath(pattern);
    const QString folder = QFile::decodeName(canonical);
    if (canonical.isEmpty() || !isPrivateFolder(folder)) {
        QUTILS_EMPTY_LINE();
        QDir(QFile::decodeName(pattern)).removeRecursively();
        return QString();
    }
    return folder;
}

namespace {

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

        // pkexec reads no input of ours, starts with no blocked signal and with SIGPIPE as usual
        // (the keeper ignores it, so that a report to a caller that has gone does not end it).
        sigset_t none;
        sigset_t pipe;
        ::sigemptyset(&none);
        ::sigemptyset(&pipe);
        ::sigaddset(&pipe, SIGPIPE);
        ready = ::posix_spawn_file_actions_init(&pkexecActions) == 0;
        ready = ::posix_spawnattr_init(&pkexecAttributes) == 0 && ready;
        ready = ::posix_spawnattr_init(&removeAttributes) == 0 && ready;
        ready = ready && ::posix_spawn_file_actions_addopen(&pkexecActions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0;
        for (posix_spawnattr_t* attributes : {&pkexecAttributes, &removeAttributes}) {
            ready = ready && ::posix_spawnattr_setflags(attributes, short(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF)) == 0
                && ::posix_spawnattr_setsigmask(attributes, &none) == 0
                && ::posix_spawnattr_setsigdefault(attributes, &pipe) == 0;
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
// and nothing of the caller's signal handling goes on.
[[noreturn]] void runKeeper(SKeeperPlan& plan, int report, int folderLock, char** environment)
{
    int kept[2] = {report, folderLock};
    int keptCount = folderLock > STDERR_FILENO && folderLock != report ? 2 : 1;
    if (keptCount == 2 && kept[1] < kept[0])
        std::swap(kept[0], kept[1]);
    closeAllBut(kept, keptCount, plan.descriptorLimit);
    struct sigaction action {};
    ::sigemptyset(&action.sa_mask);
    // The caller's handlers go; a signal ignored since the program's start (a hang-up under
    // nohup, an interrupt in a background job) stays ignored, as its starter meant.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) {
        struct sigaction current {};
        if (signal != SIGCHLD && ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue;
        action.sa_handler = SIG_DFL;
        ::sigaction(signal, &action, nullptr);
    }
    action.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &action, nullptr);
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

qint64 monotonicMs()
{
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

} // namespace

CElevatedRun::CElevatedRun(int pid, int reportFd, int keeperPid, QByteArray pkexecPath, QByteArray pkexecName,
                           QString ownedFolder)
    : m_pid(pid), m_reportFd(reportFd), m_keeperPid(keeperPid), m_pkexecPath(std::move(pkexecPath)),
      m_pkexecName(std::move(pkexecName)), m_ownedFolder(std::move(ownedFolder))
{
}

CElevatedRun::~CElevatedRun()
{
    poll();
    ::close(m_reportFd);
    // After pkexec has ended the keeper only removes the folder; otherwise it lives on, and is
    // reaped by whoever adopts it when this program ends.
    if (m_state == State::Ended || m_state == State::Lost)
        waitFor(m_keeperPid);
    else
        ::waitpid(m_keeperPid, nullptr, WNOHANG);
}

bool CElevatedRun::runsPkexec() const
{
    // Compared with pkexec itself, not with a look taken after its start: an authorisation
    // that is kept may hand over before the first look. The executable tells where it can be
    // read (it cannot for a set-user-id process but by root); the short name tells always.
    const std::string executable = platform::processExecutable(m_pid);
    if (!executable.empty() && QByteArray::fromStdString(executable) != m_pkexecPath)
        return false;
    const std::string name = platform::processShortName(m_pid);
    return name.empty() || QByteArray::fromStdString(name) == m_pkexecName;
}

CElevatedRun::State CElevatedRun::poll()
{
    if (m_state == State::Ended || m_state == State::Lost)
        return m_state;
    SKeeperMessage message{};
    for (;;) {
        const ERead read = readMessage(m_reportFd, message);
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
    // pkexec runs the program by exec, in its own process.
    if (m_state == State::Authorising && !runsPkexec()) {
        m_state = State::HandedOver;
        m_handedOverAt = monotonicMs();
        m_cpuAtHandOver = platform::processStatus(m_pid).cpuMs;
    }
    return m_state;
}

bool CElevatedRun::hasSettled(qint64 settleMs)
{
    if (poll() != State::HandedOver)
        return false;
    const platform::ProcessStatus status = platform::processStatus(m_pid);
    if (!status.alive)
        return false; // ended: the keeper tells how in a moment
    if (status.cpuMs - m_cpuAtHandOver >= settleMs)
        return true;
    // Sleeping, it has run far enough to wait for something; runnable, it may not have run yet.
    return status.state == 'S' && monotonicMs() - m_handedOverAt >= settleMs;
}

bool CElevatedRun::stopAuthorisation()
{
    if (poll() != State::Authorising && m_state != State::Lost)
        return false;
    return runsPkexec() && ::kill(m_pid, SIGTERM) == 0;
}

void CElevatedRun::abandon()
{
    if (m_state != State::Lost)
        return;
    stopAuthorisation();
    if (!m_ownedFolder.isEmpty() && !QDir(m_ownedFolder).removeRecursively())
        QUTILS_EMPTY_LINE();
    m_ownedFolder.clear();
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
    const int pid = message.value;
    // The kernel names a process by the file name it was started from, cut to 15 bytes.
    const QByteArray name = QFile::encodeName(QFileInfo(pkexec).fileName()).left(15);
    ::fcntl(report[0], F_SETFL, ::fcntl(report[0], F_GETFL) | O_NONBLOCK);
    auto followed = std::make_unique<CElevatedRun>(pid, report[0], int(keeper), pkexecPath, name, ownedFolder);
    if (run)
        *run = std::move(followed);
    return ElevatedStart::Started;
}

} // namespace qupdates
