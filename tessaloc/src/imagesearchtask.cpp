#include <tessaloc/imagesearchtask.h>

#include <QDirIterator>

QStringList imageNameFilters()
{
    const QStringList lower = {QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"), QStringLiteral("*.jpe"),
                               QStringLiteral("*.tif"), QStringLiteral("*.tiff"), QStringLiteral("*.bmp"),
                               QStringLiteral("*.png")};
    QStringList filters = lower;
    for (const QString& filter : lower)
        filters.append(filter.toUpper());
    return filters;
}

void findImageFiles(qutils::CTask* task, const QDir* folder, QList<QFileInfo>* result, const bool* includeSubfolders)
{
    const QDirIterator::IteratorFlags flags =
        *includeSubfolders ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags;
    // Files only: without QDir::System no pipe or device is listed (reading one would block),
    // and without QDir::Hidden no hidden file.
    QDirIterator entries(folder->path(), imageNameFilters(), QDir::Files, flags);
    while (entries.hasNext()) {
        if (task->isCancelled())
            break;
        entries.next();
        result->append(entries.fileInfo());
        task->setProgressPos(result->size());
    }
    // A cancel that comes after the last entry still leaves no partial list behind.
    if (task->isCancelled())
        result->clear();
}

std::shared_ptr<qutils::CTask> makeImageSearchTask(const QDir* folder, QList<QFileInfo>* result,
                                                   const bool* includeSubfolders)
{
    return qutils::makeFunctionTask(
        [folder, result, includeSubfolders](qutils::CTask* task) { findImageFiles(task, folder, result, includeSubfolders); });
}
