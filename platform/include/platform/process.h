#pragma once
// Runs an external program and collects what it writes.
//
// The program is started from an argument vector (no shell, no command-line parsing), so no
// character in an argument can start anything else. Its standard output and standard error go
// to one pipe, its standard input is /dev/null; it inherits the caller's environment and current
// folder and no other descriptors. The output is read to its end before the program is reaped.
#include <string>
#include <vector>

namespace platform {

struct ProcessResult {
    enum class Status {
        Exited,      // ran and ended normally; see exitCode
        Signalled,   // ended by a signal; see signal
        StartFailed, // could not be started (missing, not executable, ...); see error
        PipeFailed,  // the output pipe could not be created; nothing was started
    };
    Status status = Status::StartFailed;
    int exitCode = -1;
    int signal = 0;
    int error = 0; // errno of a failed start or pipe
    std::string output; // bytes written to standard output and standard error

    bool succeeded() const { return status == Status::Exited && exitCode == 0; }
};

// argv[0] is the program: a path, or a name looked up in PATH. An empty argv fails to start.
// Blocks until the program has closed its output and ended.
ProcessResult runProcessCapture(const std::vector<std::string>& argv);

// What another process runs, as /proc tells it. Each is empty (or not alive) when the process is
// gone or the file cannot be read: the executable of another user's process, or of one that
// changed its user (a set-user-id program), is hidden from all but root.

// The executable's path as bytes, without the kernel's " (deleted)" for a replaced file.
std::string processExecutable(int pid);
// The kernel's short name (at most 15 bytes): the file name the process was last started from.
std::string processShortName(int pid);

struct ProcessStatus {
    bool alive = false;   // there, and not a zombie waiting to be reaped
    char state = 0;       // R running or runnable, S sleeping, D in uninterruptible I/O, T stopped, ...
    int parent = 0;       // the parent's process id
    int group = 0;        // its process group
    long long cpuMs = 0;  // processor time it has used, in user and kernel mode
    long long realUid = -1;      // whose it is: the user it runs for
    long long effectiveUid = -1; // whose rights it has now (another one's for a set-user-id program)
};
ProcessStatus processStatus(int pid);

// The arguments it was last started with (the first one usually the file's path or name), at
// most `count`; empty when it is gone.
std::vector<std::string> processArguments(int pid, size_t count);

// The processes below `pid` (its children, theirs, and so on, each before those below it), as
// the kernel lists them at this moment (its lists of children, which Debian's kernel keeps).
std::vector<int> processDescendants(int pid);

} // namespace platform
