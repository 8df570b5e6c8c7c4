#pragma once
// Shared between the sources of the library; not part of its interface.
#include <QString>
#include <QtGlobal>

namespace qutils {
namespace internal {

// The size past which the debug log moves its file aside: the application information's limit
// once the library has started, the default before.
qint64 debugLogSizeLimit();

// The thread part of a debug-log line for a thread id: "(0x%08X) ", cut to four digits when the
// id is below 0x10000.
QString threadTagText(quint32 id);

} // namespace internal
} // namespace qutils

#include <QString>
#include <QStringList>

#include <platform/folderclaim.h>

#include <memory>

namespace qutils {
namespace internal {

// A folder that the product's temporary files may be wiped from: an existing, absolute folder,
// no symbolic link, named folderName, and none of the user's or system's own folders.
bool isOwnTempFolder(const QString& path, const QString& folderName);
// Removes everything in the folder except the entries named in `keep`; symbolic links are left
// alone.
void emptyFolder(const QString& path, const QStringList& keep);
// Claims the temporary folder for this process, emptying it first when no other process claims
// it; the claim lasts while the returned object lives. Null for a folder that is not the
// product's own (see isOwnTempFolder), which is never touched.
std::unique_ptr<platform::FolderClaim> claimTempFolder(const QString& path, const QString& folderName, bool* emptied);
// The kept internal name, or the product's name before init has run.
QString productName();
// The general library's MaxLogSize setting; the debug log's default when it cannot be read or
// is 0.
qint64 readMaxLogSize();

} // namespace internal
} // namespace qutils
