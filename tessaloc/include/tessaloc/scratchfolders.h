#pragma once
// Scratch folders for the engine's record files while a fingerprint is learned. Each is named
// after the process that made it, "Tessaloc-record-<process id>-XXXXXX", so that a later start
// can tell the folders of processes that ended without removing them (a learner killed midway).
#include <QDir>
#include <QString>

namespace scratch {

// A new empty folder in parent. Throws qutils::CException "Cannot create temporary folder.".
QDir createRecordFolder(const QString& parent);
// Removes from parent the record folders that this user's processes left when they ended, and
// nothing else: no folder of a running process, of another user, behind a link, or of another
// name. Returns how many it removed.
int removeAbandonedRecordFolders(const QString& parent);

} // namespace scratch
