#pragma once
// The program's entry: who it is, which mode a command line selects, and integration mode.
#include <qutils/appinfo.h>

namespace startup {

// The identity record handed to the utility layer; integration mode differs only by its mutex
// name.
qutils::SInitParams applicationIdentity(bool integration);
// True for exactly one argument, "/integration" (case-sensitive).
bool isIntegrationMode(int argc, char** argv);
// Integration mode from start to end, on the calling thread; the process's exit code.
int runIntegrationProgram();

} // namespace startup
