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

} // namespace platform
