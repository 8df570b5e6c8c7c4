#pragma once
// Shared between the sources of the library; not part of its interface.
#include <QtGlobal>

namespace qutils {
namespace internal {

// The size past which the debug log moves its file aside: the application information's limit
// once the library has started, the default before.
qint64 debugLogSizeLimit();

} // namespace internal
} // namespace qutils

#include <QString>

namespace qutils {
namespace internal {

// A folder that the product's temporary files may be wiped from: an existing, absolute folder,
// no symbolic link, named folderName, and none of the user's or system's own folders.
bool isOwnTempFolder(const QString& path, const QString& folderName);
// Removes everything in the folder except the entry `keep`; symbolic links are left alone.
void emptyFolder(const QString& path, const QString& keep);
// Claims the temporary folder for this process and empties it when no other process claims it.
// True when it was emptied.
bool claimAndEmptyTempFolder(const QString& path, const QString& folderName);
void releaseTempClaim();
// The kept internal name, or the product's name before init has run.
QString productName();

} // namespace internal
} // namespace qutils
