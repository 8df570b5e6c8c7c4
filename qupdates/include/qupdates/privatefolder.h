#pragma once
// Folders that may hold a program started as root: made by this user, reachable by no one else,
// on a path no one else can turn elsewhere.
#include <QString>

namespace qupdates {

// True when the folder can hold a program that is started as root: given by its canonical path
// (no symbolic link on the way), a real folder owned by this user with no access for anyone
// else, inside folders that no one else can rename entries of (owned by this user or root, and
// not writable by others unless sticky).
bool isPrivateFolder(const QString& path);

// Makes `path` a folder of this program's own with mode 0700, whatever the umask: missing
// folders on the way are made 0700 too, and an existing one is repaired to 0700 when it is a
// real folder of this user's (one an earlier run made under a looser umask). False when
// something else (a symbolic link, a file, another user's folder) stands there.
// On failure of this and createPrivateFolder, *error (when given) and errno tell why: the
// system's own error, ENOTDIR where something that is no folder stands, EPERM for another user's
// folder or one that others could reach. *error is the one to log: it is taken where the failure
// happens, and errno may have been changed since by the calls that came after.
bool makeOwnFolder(const QString& path, int* error = nullptr);

// A new folder "<prefix>XXXXXX" with mode 0700 inside `parent`, which must exist (nothing is
// made on the way: a temporary folder that is not there stays so); its canonical path, or an
// empty text when that fails or the result is not private.
QString createPrivateFolder(const QString& parent, const QString& prefix, int* error = nullptr);

} // namespace qupdates
