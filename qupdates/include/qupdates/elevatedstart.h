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

// True when the folder can hold a program that is started as root: a real folder (not a
// symbolic link) owned by this user with no access for anyone else, inside a folder that no
// one else can rename entries of (owned by this user or root, and not writable by others
// unless sticky).
bool isPrivateFolder(const QString& path);

// A new folder "<prefix>XXXXXX" with mode 0700 inside `parent` (created when missing); an empty
// text when that fails or the result is not private.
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
    };

    CElevatedRun(int pid, int reportFd, int keeperPid, QByteArray pkexecName);
    // Reaps the keeper when it has nothing left to do but to end.
    ~CElevatedRun();
    CElevatedRun(const CElevatedRun&) = delete;
    CElevatedRun& operator=(const CElevatedRun&) = delete;

    // One look, without waiting.
    State poll();
    // Once ended: the exit code, or 128 + the signal that killed it.
    int exitCode() const { return m_exitCode; }
    int pid() const { return m_pid; }

private:
    int m_pid;
    int m_reportFd;
    int m_keeperPid;
    QByteArray m_pkexecName;
    State m_state = State::Authorising;
    int m_exitCode = -1;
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
