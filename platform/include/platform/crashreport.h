#pragma once
// A crash report in place of a memory dump: when a fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT) arrives, write the signal, the fault address, a backtrace and the process's memory map
// to a text file, then let the signal end the process as it would have without the handler.
#include <string>

namespace platform {

// Installs the handlers, running on an alternate signal stack of the calling thread, and makes
// `path` the report file (an older report of that name is overwritten by the next crash).
// Installing again replaces the path. False when the path is empty or too long, or when a
// handler cannot be installed.
bool installCrashReport(const std::string& path);

} // namespace platform
