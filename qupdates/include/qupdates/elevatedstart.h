#pragma once
// Starting the downloaded installer with administrator rights: its private folder, its
// parameters split into words, and its start through pkexec.
#include <QString>
#include <QStringList>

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
    Started,     // pkexec runs; what it and the program make of it is theirs to show
    NoPkexec,    // pkexec is not on PATH
    StartFailed, // pkexec could not be run
};

// Starts the program through pkexec with the arguments (no shell) and returns at once: the
// authentication and the program run on their own, beyond the caller's life.
ElevatedStart startElevated(const QString& program, const QStringList& arguments);

} // namespace qupdates
