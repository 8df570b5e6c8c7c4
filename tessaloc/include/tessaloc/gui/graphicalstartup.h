#pragma once
// The graphical mode of the program from start to end: one instance per user, the libraries
// started, the window scaled and styled, the intro page, the event loop, and the teardown in
// reverse order.

// The process's exit code: 1 when another graphical instance runs (after telling the user),
// otherwise the event loop's.
int runGraphicalProgram(int& argc, char** argv);
