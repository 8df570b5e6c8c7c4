#pragma once
// The sandbox the Qt test programs run in: the user's configuration, data, documents and
// temporary folders point into a fresh folder, so no test touches the real ones. Each program's
// main enters it before anything reads those folders and leaves it after the last test.
#include <qutils/appinfo.h>

#include <QString>

namespace testsandbox {

// Makes $TMPDIR/<prefix>-XXXXXX holding config, data, documents, tmp and home, and points
// XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_DOCUMENTS_DIR, TMPDIR and HOME into it. With
// `ownRuntimeFolder` an owner-only runtime folder becomes XDG_RUNTIME_DIR too: it holds the
// single-instance lock, one per sandbox, so that tests running side by side (and a real
// instance of the program) never see each other's. False when the folder cannot be made.
bool enter(const char* prefix, bool ownRuntimeFolder);

// The folder enter() made.
QString root();

// Removes the folder, unless `keepVariable` names a variable set in the environment (to look at
// what a test left behind).
void leave(const char* keepVariable = nullptr);

// What a test program starts qutils with: the program's name and version 2.0.0.17042, with its
// own single-instance name and what's-new address.
qutils::SInitParams programIdentity(const QString& mutexName, const QString& url);

} // namespace testsandbox
