#pragma once
// Uniquely named files and folders for work in progress. They stay on disk after use; by
// default they go into the product's temporary folder, which the library start empties.
#include <QDir>
#include <QFileInfo>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace qutils {

class CTemporaryFileGenerator
{
public:
    // A new, empty, closed file "<folder>/<stem>XXXXXX[.suffix]", created exclusively; an empty
    // folder means the product's temporary folder. Throws CException "Cannot create temporary
    // file." (1287).
    static QFileInfo createFile(const QString& suffix = QString(), const QString& folder = QString());
    // A new, empty folder "<folder>/<stem>XXXXXX". Throws "Cannot create temporary folder.".
    static QDir createFolder(const QString& folder = QString());
    // A new file holding the bytes; never throws, reports through *ok.
    static QFileInfo writeFile(const char* data, qint64 size, bool* ok, const QString& suffix = QString(),
                               const QString& folder = QString());
    // The setting "Options/TempFolder" followed by a separator (unless it ends in one) and the
    // stem; empty when the setting is.
    static QString rootFolder();
    // The root folder, created when missing; the product's temporary folder when there is none.
    static QString createRootFolder();
    // Removes everything in the root folder.
    static void cleanUp();

    // The start of every name: the application name, else the product's internal name.
    static QString stem();
    static QString defaultFolder();
};

// Folders removed on threads of their own, for work that must not wait for a slow disk: the
// pictures of a large report take seconds to remove. A thread that has ended is joined when the
// next removal starts, so none piles up.
class CFolderRemovals
{
public:
    static CFolderRemovals& instance();
    CFolderRemovals();
    // Waits for the removals still under way.
    ~CFolderRemovals();
    CFolderRemovals(const CFolderRemovals&) = delete;
    CFolderRemovals& operator=(const CFolderRemovals&) = delete;

    // Removes the folder with all it holds (links are removed, never followed) on a thread of its
    // own; on the calling thread when no thread can be started.
    void remove(const QDir& folder);
    // Waits until every removal has ended.
    void wait();
    // For the program's end, which must not wait for a slow disk either: stops the removals under
    // way, moves what they left into a new private folder of the system's temporary folder and
    // has a remover process of its own, which outlives the program, remove that. What cannot be
    // moved or handed over is removed before it returns.
    void finish();

private:
    struct SRemoval;

    // Joins the removals whose threads have ended; the lock is held.
    void joinEnded();

    mutable std::mutex m_lock;
    std::vector<std::unique_ptr<SRemoval>> m_removals;
};

} // namespace qutils
