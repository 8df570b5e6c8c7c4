#pragma once
// The background task that lists the photo files of a folder for the choose-path pages.
#include <qutils/task.h>

#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QStringList>

// Appends the photo files under `folder` (and its subfolders when *includeSubfolders) to
// *result, sorted by path in natural order (numbers by value, whatever the case: IMG_2 before
// IMG_10), since file systems hand entries out in an order of their own; hidden files, folders,
// pipes and devices are left out, and subfolders reached through links are not entered. Reports
// the count found so far as the progress position. The cancel flag is read at every directory
// entry, photo or not. A cancelled run leaves *result empty. A folder that cannot be read gives
// nothing.
void findImageFiles(qutils::CTask* task, const QDir* folder, QList<QFileInfo>* result, const bool* includeSubfolders);

// The three objects are used by address: the caller keeps them alive and unchanged until the
// task has finished, and reads the result only then.
std::shared_ptr<qutils::CTask> makeImageSearchTask(const QDir* folder, QList<QFileInfo>* result,
                                                   const bool* includeSubfolders);
