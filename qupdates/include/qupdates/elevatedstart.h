#pragma once
// Starting a program with administrator rights through pkexec, and following pkexec from the
// start to its hand-over to the program or its end.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <csignal>
#include <memory>
#include <vector>

namespace qupdates {

enum class ElevatedStart
{
    Started,     // pkexec runs; what it makes of the request is told through CElevatedRun
    NoPkexec,    // pkexec is not on PATH
    StartFailed, // pkexec could not be run
};

// A pkexec started by startElevated, seen from the caller: whether it still asks for the
// authorisation, has handed over to the program (the program runs now) or has ended. GUI thread
// or any one thread; nothing here waits but waitForEnd and stopAuthorisation (a moment).
//
// pkexec runs in a process group of its own, the keeper's, apart from the caller's: a terminal
// whose foreground group is the caller's (Ctrl+C, the hang-up when its session leader ends) does
// not reach it, nor the program it hands over to. When pkexec stops to use the terminal (its own
// text agent asks for the password there), the terminal is lent to its group, if the caller's
// group holds it, and taken back once pkexec has handed over or ended.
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
        int keeperPid = -1;     // the keeper: the process that waits for pkexec; it leads pkexec's group
        QByteArray pkexecRun;   // the path pkexec was started from
        QByteArray pkexecPath;  // the canonical path of the pkexec found on PATH
        QByteArray pkexecName;  // the kernel's short name of it
        QByteArray programPath; // the canonical path of the program
        QByteArray programName; // the kernel's short name of it
        QString ownedFolder;    // the folder the keeper removes once pkexec has ended
    };

    explicit CElevatedRun(SStarted started);
    // Gives the terminal back; waits for the keeper when it has nothing left to do but to remove
    // the folder and end.
    ~CElevatedRun();
    CElevatedRun(const CElevatedRun&) = delete;
    CElevatedRun& operator=(const CElevatedRun&) = delete;

    // One look, without waiting. Handed over on evidence of what a process of pkexec's has
    // become, whatever its name: pkexec's own process runs something that is neither pkexec nor
    // what stands in its place (the program, or what the program went on to run by exec); a
    // process below pkexec, which pkexec started, runs something else than pkexec; a process runs
    // as another user than this one; or a process runs the program's file. What runs a wrapper
    // or script in pkexec's place, or what that starts, still asks. Lends the terminal while
    // pkexec waits for it, and takes it back at the hand-over or the end.
    State poll();
    // Once handed over: whether the program has lived past its start by its own time: it has
    // waited for something (slept) for settleMs since the hand-over was seen, or used settleMs
    // of processor time. A program that is starved or stopped on a busy machine has not, so
    // one that fails at once is not taken for one that runs.
    bool hasSettled(qint64 settleMs);
    // Sends `signal` to pkexec while it still asks for the authorisation (until it hands over
    // it runs with this user's real id), and to what it started below it; true when pkexec was
    // sent it. Each process is stopped first and judged while it cannot change: should one of
    // them have become the program meanwhile, or no longer be this user's to stop, none is sent
    // anything and the state is HandedOver. The keeper removes the folder once pkexec has ended.
    bool stopAuthorisation(int signal = SIGTERM);
    // Stops pkexec while it asks, told politely first (SIGTERM), killed (SIGKILL) if it has not
    // ended after graceMs, and waits up to graceMs more for its end; the state then. `sent` (may
    // be null) receives the last signal it was sent, 0 when none.
    State endAuthorisation(int graceMs, int* sent = nullptr);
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
    struct SLook;
    struct SSurvey;
    SLook look(int pid) const;
    // pkexec, or what stands in its place: named as it is, runs its file, or runs it as a script.
    bool isPkexec(const SLook& process) const;
    // The pkexec program itself, not a script in its place, where its executable can be read.
    bool isPkexecItself(const SLook& process) const;
    // The run's processes as they are now, and the one pkexec handed over to (0: none).
    SSurvey survey();
    void markHandedOver(int pid);
    // pkexec's process is there and still asks: the keeper's child while the keeper lives, else
    // known as pkexec (its id may belong to another process by now).
    bool stillAsks();
    // Lends the terminal to pkexec's group when one of its processes waits for it, stopped.
    void lendTerminal(bool waiting);
    void reclaimTerminal();

    SStarted m_run;
    State m_state = State::Authorising;
    int m_exitCode = -1;
    // The processes seen running pkexec or what stands in its place: one of them that runs
    // something else has handed over.
    std::vector<int> m_asking;
    // The process that runs the program, when the hand-over was first seen (monotonic ms) and
    // its processor time then.
    int m_programPid = 0;
    qint64 m_handedOverAt = -1;
    long long m_cpuAtHandOver = 0;
    // The controlling terminal (-1 not opened yet, -2 none), and whether pkexec's group has it.
    int m_terminal = -1;
    bool m_lent = false;
};

// Starts the program through pkexec with the arguments (no shell) and returns once pkexec runs,
// without waiting for the authentication or the program: they run on beyond the caller's life,
// under a keeper process that waits for pkexec. The keeper keeps no descriptor of the caller's
// but `folderLock` (may be -1), and removes `ownedFolder` (unless empty) once pkexec has ended,
// whatever its outcome; the lock goes with the keeper. pkexec runs in the keeper's process group
// with the terminal's signals ignored (an interrupt, a quit, a hang-up, a suspension), which the
// program it hands over to keeps: nothing the caller's terminal does cuts the program short. The
// keeper passes an interrupt or a hang-up that reaches its group on to the caller, whose request
// to end it is; the caller stops pkexec then if it still asks. A signal ignored since the
// program's start stays ignored. When the start fails, the folder and the lock stay the caller's.
// `run` (may be null) receives the means to follow pkexec.
ElevatedStart startElevated(const QString& program, const QStringList& arguments, const QString& ownedFolder = QString(),
                            int folderLock = -1, std::unique_ptr<CElevatedRun>* run = nullptr);

} // namespace qupdates
