#pragma once
// Starting the downloaded installer with administrator rights: its private folder, its
// parameters split into words, and its start through pkexec.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

namespace qupdates {

// Splits a parameter text into words as a POSIX shell does, without running one and without
// any expansion: blanks separate words; '...' is literal; in "..." a backslash escapes only
// $ ` " \ and a line end; elsewhere a backslash makes the next character literal; "" and ''
// make an empty word. *ok is false (and the result empty) for an unterminated quote.
QStringList splitShellWords(const QString& text, bool* ok = nullptr);

// True when the folder can hold a program that is started as root: given by its canonical path
// (no symbolic link on the way), a real folder owned by this user with no access for anyone
// else, inside folders that no one else can rename entries of (owned by this user or root, and
// not writable by others unless sticky).
bool isPrivateFolder(const QString& path);

// Makes `path` a folder of this program's own with mode 0700, whatever the umask: missing
// folders on the way are made 0700 too, and an existing one is repaired to 0700 when it is a
// real folder of this user's (one an earlier run made under a looser umask). False when
// something else (a symbolic link, a file, another user's folder) stands there.
bool makeOwnFolder(const QString& path);

// A new folder "<prefix>XXXXXX" with mode 0700 inside `parent`, whose missing folders are made
// 0700; its canonical path, or an empty text when that fails or the result is not private.
QString createPrivateFolder(const QString& parent, const QString& prefix);

enum class ElevatedStart
{
    Started,     // pkexec runs; what it makes of the request is told through CElevatedRun
    NoPkexec,    // pkexec is not on PATH
    StartFailed, // pkexec could not be run
};

// A pkexec started by startElevated, seen from the caller: whether it still asks for the
// authorisation, has handed over to the program (its process runs something else now) or has
// ended. GUI thread or any one thread; nothing here waits.
class CElevatedRun
{
public:
    enum class State
    {
        Authorising, // pkexec still runs
        HandedOver,  // pkexec's process runs the program now
        Ended,       // the process has ended; exitCode tells how
        Lost,        // the process that waited for pkexec ended without telling how pkexec did
    };

    // `pkexecPath` is the canonical path of the pkexec that was started and `pkexecName` the
    // kernel's short name of it: what its process runs until it hands over.
    CElevatedRun(int pid, int reportFd, int keeperPid, QByteArray pkexecPath, QByteArray pkexecName, QString ownedFolder);
    // Reaps the keeper when it has nothing left to do but to end.
    ~CElevatedRun();
    CElevatedRun(const CElevatedRun&) = delete;
    CElevatedRun& operator=(const CElevatedRun&) = delete;

    // One look, without waiting.
    State poll();
    // Once handed over: whether the program has lived past its start by its own time: it has
    // waited for something (slept) for settleMs since the hand-over was seen, or used settleMs
    // of processor time. A program that is starved or stopped on a busy machine has not, so
    // one that fails at once is not taken for one that runs.
    bool hasSettled(qint64 settleMs);
    // Stops pkexec while it still asks for the authorisation (until it hands over it runs with
    // this user's real id); true when it was told to. The keeper then removes the folder.
    bool stopAuthorisation();
    // After Lost: stops a pkexec that still asks for the authorisation and removes the folder
    // the keeper was to remove, so that nothing runs after the update was given up.
    void abandon();
    // Once ended: the exit code, or 128 + the signal that killed it.
    int exitCode() const { return m_exitCode; }
    int pid() const { return m_pid; }

private:
    bool runsPkexec() const;

    int m_pid;
    int m_reportFd;
    int m_keeperPid;
    QByteArray m_pkexecPath;
    QByteArray m_pkexecName;
    QString m_ownedFolder;
    State m_state = State::Authorising;
    int m_exitCode = -1;
    // When the hand-over was first seen (monotonic ms) and the program's processor time then.
    qint64 m_handedOverAt = -1;
    long long m_cpuAtHandOver = 0;
};

// Starts the program through pkexec with the arguments (no shell) and returns once pkexec runs,
// without waiting for the authentication or the program: they run on beyond the caller's life,
// under a keeper process that waits for pkexec. The keeper keeps no descriptor of the caller's
// but `folderLock` (may be -1), and removes `ownedFolder` (unless empty) once pkexec has ended,
// whatever its outcome; the lock goes with the keeper. When the start fails, the folder and the
// lock stay the caller's. `run` (may be null) receives the means to follow pkexec.
ElevatedStart startElevated(const QString& program, const QStringList& arguments, const QString& ownedFolder = QString(),
                            int folderLock = -1, std::unique_ptr<CElevatedRun>* run = nullptr);

} // namespace qupdates
