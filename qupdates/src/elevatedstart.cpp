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
#include <vector>

#include <fcntl.h>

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

// Starts argv[0] without waiting for it, under a process of its own that waits for it instead:
// pkexec serves only a live parent (it refuses one adopted by init), while this program may
// end at once. The middle process ends at once too, so nothing here waits; a failed exec comes
// back through a close-on-exec pipe. Only async-signal-safe calls after fork.
bool startUnderKeeper(const std::vector<QByteArray>& arguments)
{
    std::vector<char*> argv;
    for (const QByteArray& argument : arguments)
        argv.push_back(const_cast<char*>(argument.constData()));
    argv.push_back(nullptr);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return false;
    const pid_t middle = ::fork();
    if (middle == 0) {
        // Nothing of this program stays open in the keeper, the instance lock above all (a new
        // start of the program by the installer must not be refused), and nothing of its
        // signal handling goes on to the installer.
        if (report[1] > STDERR_FILENO + 1)
            ::close_range(STDERR_FILENO + 1, static_cast<unsigned>(report[1]) - 1, 0);
        ::close_range(static_cast<unsigned>(report[1]) + 1, ~0U, 0);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD})
            ::signal(signal, SIG_DFL);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const pid_t keeper = ::fork();
        if (keeper != 0)
            ::_exit(keeper < 0 ? 1 : 0);
        const pid_t child = ::fork();
        if (child == 0) {
            const int input = ::open("/dev/null", O_RDONLY);
            if (input >= 0 && input != STDIN_FILENO) {
                ::dup2(input, STDIN_FILENO);
                ::close(input);
            }
            ::execv(argv[0], argv.data());
        }
        if (child <= 0) {
            const int error = errno;
            (void)!::write(report[1], &error, sizeof error);
            ::_exit(127);
        }
        ::close(report[1]);
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        ::_exit(0);
    }
    ::close(report[1]);
    bool started = middle > 0;
    if (started) {
        int status = 0;
        while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
        }
        started = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        int error = 0;
        ssize_t got = 0;
        do {
            got = ::read(report[0], &error, sizeof error);
        } while (got < 0 && errno == EINTR);
        started = started && got == 0;
    }
    ::close(report[0]);
    return started;
}

} // namespace

ElevatedStart startElevated(const QString& program, const QStringList& arguments)
{
    const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    if (pkexec.isEmpty())
        return ElevatedStart::NoPkexec;
    // Not waited for: an installer that waits for this program to end must not be waited for.
    std::vector<QByteArray> argv{QFile::encodeName(pkexec), QFile::encodeName(program)};
    for (const QString& argument : arguments)
        argv.push_back(QFile::encodeName(argument));
    return startUnderKeeper(argv) ? ElevatedStart::Started : ElevatedStart::StartFailed;
}

} // namespace qupdates
