#include <tessaloc/imagesearchtask.h>

#include <QCollator>
#include <QCollatorSortKey>
#include <QDirIterator>
#include <QLocale>

#include <algorithm>
#include <numeric>
#include <vector>

namespace {

// Whether a name has one of the photo extensions, whatever the case.
bool isImageFileName(const QString& name)
{
    static const QStringList suffixes = {QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".jpe"),
                                         QStringLiteral(".tif"), QStringLiteral(".tiff"), QStringLiteral(".bmp"),
                                         QStringLiteral(".png")};
    for (const QString& suffix : suffixes)
        if (name.endsWith(suffix, Qt::CaseInsensitive))
            return true;
    return false;
}

QCollator pathCollator()
{
    // The C locale would compare code points, with neither numbers nor case taken into account.
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

// Sorts the files by path in natural order; false when cancelled on the way, the files then
// left as they were.
bool sortByPath(qutils::CTask* task, QList<QFileInfo>& files)
{
    const QCollator collator = pathCollator();
    std::vector<QString> paths;
    std::vector<QCollatorSortKey> keys;
    paths.reserve(size_t(files.size()));
    keys.reserve(size_t(files.size()));
    for (const QFileInfo& file : qAsConst(files)) {
        // Making a key costs more than a directory entry: the flag is read for each one too.
        if (task->isCancelled())
            return false;
        paths.push_back(file.absoluteFilePath());
        keys.push_back(collator.sortKey(paths.back()));
    }
    std::vector<int> order(paths.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        const int byKey = keys[size_t(a)].compare(keys[size_t(b)]);
        // Names that differ in case alone still come in one order every time.
        return byKey != 0 ? byKey < 0 : paths[size_t(a)] < paths[size_t(b)];
    });
    QList<QFileInfo> sorted;
    sorted.reserve(files.size());
    for (int index : order)
        sorted.append(files.at(index));
    files.swap(sorted);
    return true;
}

} // namespace

void findImageFiles(qutils::CTask* task, const QDir* folder, QList<QFileInfo>* result, const bool* includeSubfolders)
{
    const QDirIterator::IteratorFlags flags =
        *includeSubfolders ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags;
    // No name filters: the iterator would pass over every other file inside hasNext(), where no
    // cancel is heard, and a tree of other files could keep it there for long. Without
    // QDir::System no pipe or device is listed (reading one would block), without QDir::Hidden
    // no hidden file; folders are not listed, so that hidden ones are not entered either.
    QDirIterator entries(folder->path(), QDir::Files, flags);
    QList<QFileInfo> found;
    while (entries.hasNext()) {
        if (task->isCancelled())
            break;
        entries.next();
        if (!isImageFileName(entries.fileName()))
            continue;
        const QFileInfo file = entries.fileInfo();
        if (!file.isFile())
            continue;
        found.append(file);
        task->setProgressPos(result->size() + found.size());
    }
    // A cancel that comes after the last entry still leaves no partial list behind.
    if (task->isCancelled() || !sortByPath(task, found)) {
        result->clear();
        return;
    }
    result->append(found);
}

std::shared_ptr<qutils::CTask> makeImageSearchTask(const QDir* folder, QList<QFileInfo>* result,
                                                   const bool* includeSubfolders)
{
    return qutils::makeFunctionTask(
        [folder, result, includeSubfolders](qutils::CTask* task) { findImageFiles(task, folder, result, includeSubfolders); });
}
