#pragma once
// The program's entry: who it is, which mode a command line selects, and integration mode.
#include <qutils/appinfo.h>

namespace startup {

// The identity record handed to the utility layer; integration mode differs only by its mutex
// name.
qutils::SInitParams applicationIdentity(bool integration);
// True for exactly one argument, "/integration" (case-sensitive).
bool isIntegrationMode(int argc, char** argv);
// Keeps large blocks (a decoded photo is about 18 MB) in the heap once freed, so that analyzer
// workers reuse them instead of faulting in fresh pages for every photo. Call once, first thing.
void tuneMemoryForAnalysis();
// Integration mode from start to end, on the calling thread; the process's exit code.
int runIntegrationProgram();

} // namespace startup
