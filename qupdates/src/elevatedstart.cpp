#include <qupdates/elevatedstart.h>

#include <qutils/debuglog.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <climits>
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

} // namespace

bool isPrivateFolder(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QByteArray native = QFile::encodeName(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()
        || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return false;
    // Every folder above, with symbolic links resolved, so that none of them can be swapped.
    char resolved[PATH_MAX];
    if (!::realpath(native.constData(), resolved))
        return false;
    QByteArray ancestor(resolved);
    while (ancestor.size() > 1) {
        const int slash = ancestor.lastIndexOf('/');
        ancestor.truncate(slash > 0 ? slash : 1);
        if (::stat(ancestor.constData(), &st) != 0 || !isSafeAncestor(st))
            return false;
    }
    return true;
}

QString createPrivateFolder(const QString& parent, const QString& prefix)
{
    if (parent.isEmpty() || !QDir().mkpath(parent))
        return QString();
    QByteArray pattern = QFile::encodeName(QDir(parent).filePath(prefix + QStringLiteral("XXXXXX")));
    if (!::mkdtemp(pattern.data())) {
        QUTILS_EMPTY_LINE();
        return QString();
    }
    const QString folder = QFile::decodeName(pattern);
    if (!isPrivateFolder(folder)) {
        QUTILS_EMPTY_LINE();
        QDir(folder).removeRecursively();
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
    action.sa_handler = SIG_DFL;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGCHLD})
        ::sigaction(signal, &action, nullptr);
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

bool readMessage(int fd, SKeeperMessage& message)
{
    ssize_t got = 0;
    do {
        got = ::read(fd, &message, sizeof message);
    } while (got < 0 && errno == EINTR);
    return got == ssize_t(sizeof message);
}

QByteArray processName(int pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return QByteArray();
    return comm.readAll().trimmed();
}

} // namespace

CElevatedRun::CElevatedRun(int pid, int reportFd, int keeperPid, QByteArray pkexecName)
    : m_pid(pid), m_reportFd(reportFd), m_keeperPid(keeperPid), m_pkexecName(std::move(pkexecName))
{
}

CElevatedRun::~CElevatedRun()
{
    poll();
    ::close(m_reportFd);
    // After pkexec has ended the keeper only removes the folder; otherwise it lives on, and is
    // reaped by whoever adopts it when this program ends.
    if (m_state == State::Ended)
        waitFor(m_keeperPid);
    else
        ::waitpid(m_keeperPid, nullptr, WNOHANG);
}

CElevatedRun::State CElevatedRun::poll()
{
    if (m_state == State::Ended)
        return m_state;
    SKeeperMessage message{};
    while (readMessage(m_reportFd, message)) {
        if (message.kind == MessageEnded) {
            const int status = message.value;
            m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
            m_state = State::Ended;
            return m_state;
        }
    }
    // pkexec runs the program by exec, in its own process: a new name shows the hand-over.
    const QByteArray name = processName(m_pid);
    if (m_state == State::Authorising && !name.isEmpty() && name != m_pkexecName)
        m_state = State::HandedOver;
    return m_state;
}

ElevatedStart startElevated(const QString& program, const QStringList& arguments, const QString& ownedFolder,
                            int folderLock, std::unique_ptr<CElevatedRun>* run)
{
    const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    if (pkexec.isEmpty())
        return ElevatedStart::NoPkexec;
    std::vector<QByteArray> words{QFile::encodeName(pkexec), QFile::encodeName(program)};
    for (const QString& argument : arguments)
        words.push_back(QFile::encodeName(argument));
    SKeeperPlan plan(std::move(words), ownedFolder);
    int report[2];
    if (!plan.ready || ::pipe2(report, O_CLOEXEC) != 0)
        return ElevatedStart::StartFailed;
    char** environment = environ;
    const pid_t keeper = ::fork();
    if (keeper == 0) {
        ::close(report[0]);
        runKeeper(plan, report[1], folderLock, environment);
    }
    ::close(report[1]);
    SKeeperMessage message{};
    if (keeper < 0 || !readMessage(report[0], message) || message.kind != MessageStarted) {
        ::close(report[0]);
        if (keeper > 0)
            waitFor(keeper);
        return ElevatedStart::StartFailed;
    }
    // From here on the keeper owns the folder and its lock.
    const int pid = message.value;
    QByteArray name = processName(pid);
    if (name.isEmpty())
        name = QFile::encodeName(QFileInfo(pkexec).fileName()).left(15);
    ::fcntl(report[0], F_SETFL, ::fcntl(report[0], F_GETFL) | O_NONBLOCK);
    auto followed = std::make_unique<CElevatedRun>(pid, report[0], int(keeper), name);
    if (run)
        *run = std::move(followed);
    return ElevatedStart::Started;
}

} // namespace qupdates
