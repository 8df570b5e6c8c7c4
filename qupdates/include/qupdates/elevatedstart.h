#pragma once
// Starting a program with administrator rights through pkexec, and following pkexec from the
// start to its hand-over to the program or its end.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

namespace qupdates {

enum class ElevatedStart
{
    Started,     // pkexec runs; what it makes of the request is told through CElevatedRun
    NoPkexec,    // pkexec is not on PATH
    StartFailed, // pkexec could not be run
};

// A pkexec started by startElevated, seen from the caller: whether it still asks for the
// authorisation, has handed over to the program (the program runs now) or has ended. GUI thread
// or any one thread; nothing here waits but waitForEnd.
class CElevatedRun
{
public:
    enum class State
    {
        Authorising, // pkexec runs, and the program does not yet
        HandedOver,  // the program runs
        Ended,       // pkexec's process has ended; exitCode tells how
        Lost,        // the process that waited for pkexec ended without telling how pkexec did
    };

    // What startElevated started.
    struct SStarted
    {
        int pid = -1;           // pkexec's process
        int reportFd = -1;      // where the keeper reports, non-blocking; this object closes it
        int keeperPid = -1;     // the keeper: the process that waits for pkexec
        QByteArray pkexecPath;  // the canonical path of the pkexec found on PATH
        QByteArray pkexecName;  // the kernel's short name of it
        QByteArray programPath; // the canonical path of the program
        QByteArray programName; // the kernel's short name of it
        QString ownedFolder;    // the folder the keeper removes once pkexec has ended
    };

    explicit CElevatedRun(SStarted started);
    // Waits for the keeper when it has nothing left to do but to remove the folder and end.
    ~CElevatedRun();
    CElevatedRun(const CElevatedRun&) = delete;
    CElevatedRun& operator=(const CElevatedRun&) = delete;

    // One look, without waiting. Handed over only on evidence that the program runs: pkexec's
    // process, or one below it (a wrapper that starts pkexec without exec), runs the program's
    // file. What runs a wrapper or pkexec itself still asks.
    State poll();
    // Once handed over: whether the program has lived past its start by its own time: it has
    // waited for something (slept) for settleMs since the hand-over was seen, or used settleMs
    // of processor time. A program that is starved or stopped on a busy machine has not, so
    // one that fails at once is not taken for one that runs.
    bool hasSettled(qint64 settleMs);
    // Stops pkexec while it still asks for the authorisation (until it hands over it runs with
    // this user's real id), with what it started below it; true when it was told to. The keeper
    // then removes the folder.
    bool stopAuthorisation();
    // Polls up to timeoutMs until pkexec has ended or the keeper is lost; the state then.
    State waitForEnd(int timeoutMs);
    // After Lost: stops a pkexec that still asks for the authorisation and removes the folder
    // the keeper was to remove, so that nothing runs after the update was given up. A program
    // that runs already keeps its folder.
    void abandon();
    // Once ended: the exit code, or 128 + the signal that killed it.
    int exitCode() const { return m_exitCode; }
    int pid() const { return m_run.pid; }

private:
    // The process that runs the program: pkexec's own or one below it; 0 when none does.
    int programProcess() const;
    bool runsProgram(int pid) const;
    // pkexec's process is there and still asks: the keeper's child while the keeper lives, else
    // known by pkexec's executable or name (its id may belong to another process by now).
    bool stillAsks() const;

    SStarted m_run;
    State m_state = State::Authorising;
    int m_exitCode = -1;
    // The process that runs the program, when the hand-over was first seen (monotonic ms) and
    // its processor time then.
    int m_programPid = 0;
    qint64 m_handedOverAt = -1;
    long long m_cpuAtHandOver = 0;
};

// Starts the program through pkexec with the arguments (no shell) and returns once pkexec runs,
// without waiting for the authentication or the program: they run on beyond the caller's life,
// under a keeper process that waits for pkexec. The keeper keeps no descriptor of the caller's
// but `folderLock` (may be -1), and removes `ownedFolder` (unless empty) once pkexec has ended,
// whatever its outcome; the lock goes with the keeper. The terminal's signals (an interrupt, a
// quit, a hang-up), which reach the whole process group, end pkexec as usual but not the keeper,
// so that the folder still goes; a signal ignored since the program's start stays ignored in
// both. When the start fails, the folder and the lock stay the caller's. `run` (may be null)
// receives the means to follow pkexec.
ElevatedStart startElevated(const QString& program, const QStringList& arguments, const QString& ownedFolder = QString(),
                            int folderLock = -1, std::unique_ptr<CElevatedRun>* run = nullptr);

} // namespace qupdates
