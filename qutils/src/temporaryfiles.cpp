#include <qutils/temporaryfiles.h>

#include <qutils/appinfo.h>
#include <qutils/appsettings.h>
#include <qutils/debuglog.h>
#include <qutils/exception.h>
#include <qutils/filenames.h>
#include <qutils/utilities.h>

#include <basic/environment.h>
#include <platform/paths.h>

#include "internal.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <thread>

namespace qutils {

namespace {

QString folderOrDefault(const QString& folder)
{
    QString result = folder.isEmpty() ? CTemporaryFileGenerator::defaultFolder() : folder;
    while (result.size() > 1 && result.endsWith(QLatin1Char('/')))
        result.chop(1);
    return result;
}

bool entryExists(const QFileInfo& entry)
{
    const QString parent = entry.absolutePath();
    return !parent.isEmpty() && parent != QLatin1String(".") && parent != QLatin1String("..") && entry.exists();
}

// Removes what the folder holds, then the folder; links are removed, never followed. False when
// `stop` was set before the end.
bool removeTree(const QString& path, const std::atomic<bool>& stop)
{
    const QFileInfoList entries =
        QDir(path).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo& entry : entries) {
        if (stop)
            return false;
        if (entry.isDir() && !entry.isSymLink()) {
            if (!removeTree(entry.absoluteFilePath(), stop))
                return false;
        } else {
            QFile::remove(entry.absoluteFilePath());
        }
    }
    QDir().rmdir(path);
    return true;
}

void removeTree(const QString& path)
{
    const std::atomic<bool> never{false};
    removeTree(path, never);
}

// Has a process of its own, in a session of its own, remove the folder; false when it cannot be
// started.
bool removeElsewhere(const QString& folder)
{
    QString rm = QStandardPaths::findExecutable(QStringLiteral("rm"));
    if (rm.isEmpty())
        rm = QStringLiteral("/bin/rm");
    QProcess remover;
    remover.setProgram(rm);
    remover.setArguments({QStringLiteral("-rf"), QStringLiteral("--"), folder});
    remover.setStandardInputFile(QProcess::nullDevice());
    remover.setStandardOutputFile(QProcess::nullDevice());
    remover.setStandardErrorFile(QProcess::nullDevice());
    return remover.startDetached();
}

} // namespace

QString CTemporaryFileGenerator::stem()
{
    QString name = QCoreApplication::applicationName();
    if (name.isEmpty())
        name = internal::productName();
    return name;
}

QString CTemporaryFileGenerator::defaultFolder()
{
    const QString folder = toQString(basGetTempPath());
    if (!folder.isEmpty())
        return folder;
    // Before the general library has started: the product's folder in the system's temporary
    // folder, never the file-system root.
    const QString fallback = fileNameFromBytes(QByteArray::fromStdString(platform::joinPath(
        platform::tempDir(), platform::userTempFolderName(fileNameToBytes(internal::productName()).toStdString()))));
    QDir().mkpath(fallback);
    return fallback;
}

QFileInfo CTemporaryFileGenerator::createFile(const QString& suffix, const QString& folder)
{
    QString pattern = folderOrDefault(folder) + QLatin1Char('/') + stem() + QStringLiteral("XXXXXX");
    if (!suffix.isEmpty())
        pattern += QLatin1Char('.') + suffix;
    QTemporaryFile file(pattern);
    file.setAutoRemove(false);
    QUTILS_TRY {
        // QTemporaryFile creates the name exclusively (O_EXCL).
        if (!file.open())
            throw CException(CException::tr("Cannot create temporary file."), CException::GeneralFailure);
    }
    QUTILS_LOG_AND_RETHROW
    const QString name = file.fileName();
    file.close();
    return QFileInfo(name);
}

QDir CTemporaryFileGenerator::createFolder(const QString& folder)
{
    QTemporaryDir dir(folderOrDefault(folder) + QLatin1Char('/') + stem() + QStringLiteral("XXXXXX"));
    dir.setAutoRemove(false);
    QUTILS_TRY {
        if (!dir.isValid())
            throw CException(CException::tr("Cannot create temporary folder."), CException::GeneralFailure);
    }
    QUTILS_LOG_AND_RETHROW
    return QDir(dir.path());
}

QFileInfo CTemporaryFileGenerator::writeFile(const char* data, qint64 size, bool* ok, const QString& suffix,
                                             const QString& folder)
{
    bool success = true;
    QFileInfo info;
    try {
        info = createFile(suffix, folder);
    } catch (...) {
        success = false;
    }
    if (success) {
        QFile file(info.absoluteFilePath());
        if (!file.open(QIODevice::ReadWrite)) {
            success = false;
        } else {
            if (size < 0 || (size > 0 && !data) || file.write(data, size) != size)
                success = false;
            if (!file.flush())
                success = false;
            file.close();
        }
    }
    if (ok)
        *ok = success;
    return info;
}

QString CTemporaryFileGenerator::rootFolder()
{
    QString root = CAppSettings::getString(QStringLiteral("Options/TempFolder"), QString());
    if (root.isEmpty())
        return QString();
    if (!root.endsWith(QLatin1Char('/')) && !root.endsWith(QLatin1Char('\\')))
        root += QLatin1Char('/');
    return root + stem();
}

QString CTemporaryFileGenerator::createRootFolder()
{
    const QString root = rootFolder();
    if (!root.isEmpty() && QDir().mkpath(root))
        return root;
    return defaultFolder();
}

void CTemporaryFileGenerator::cleanUp()
{
    try {
        const QString root = rootFolder();
        // A setting may name the user's own folders: they are never emptied.
        if (root.isEmpty() || platform::holdsUsersFolders(fileNameToBytes(root).toStdString()))
            return;
        const QFileInfoList entries = QDir(root).entryInfoList(
            QDir::AllEntries | QDir::Drives | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
        for (const QFileInfo& entry : entries) {
            const QFileInfo cleaned(QDir::cleanPath(entry.absoluteFilePath()));
            if (cleaned.isDir() && !cleaned.isSymLink()) {
                if (entryExists(cleaned))
                    QDir(cleaned.absoluteFilePath()).removeRecursively();
            } else if (entryExists(cleaned) || cleaned.isSymLink()) {
                QFile::remove(cleaned.absoluteFilePath());
            }
        }
    } catch (...) {
        QUTILS_LOG_CAUGHT();
    }
}

// ---------------------------------------------------------------------------------------------

struct CFolderRemovals::SRemoval
{
    QString path;
    std::atomic<bool> stop{false};
    std::atomic<bool> ended{false};
    std::thread thread;
};

CFolderRemovals& CFolderRemovals::instance()
{
    static CFolderRemovals removals;
    return removals;
}

CFolderRemovals::CFolderRemovals() = default;

CFolderRemovals::~CFolderRemovals()
{
    wait();
}

void CFolderRemovals::remove(const QDir& folder)
{
    const QString path = folder.absolutePath();
    try {
        std::lock_guard<std::mutex> locker(m_lock);
        joinEnded();
        // Room first: a thread that has started must find its place.
        m_removals.reserve(m_removals.size() + 1);
        auto removal = std::make_unique<SRemoval>();
        removal->path = path;
        SRemoval* running = removal.get();
        removal->thread = std::thread([running] {
            try {
                removeTree(running->path, running->stop);
            } catch (...) {
                QUTILS_LOG_CAUGHT();
            }
            running->ended = true;
        });
        m_removals.push_back(std::move(removal));
        return;
    } catch (...) {
        QUTILS_LOG_CAUGHT();
    }
    removeTree(path);
}

void CFolderRemovals::joinEnded()
{
    for (auto it = m_removals.begin(); it != m_removals.end();) {
        if ((*it)->ended) {
            (*it)->thread.join();
            it = m_removals.erase(it);
        } else {
            ++it;
        }
    }
}

void CFolderRemovals::wait()
{
    std::vector<std::unique_ptr<SRemoval>> removals;
    {
        std::lock_guard<std::mutex> locker(m_lock);
        removals.swap(m_removals);
    }
    for (const auto& removal : removals)
        removal->thread.join();
}

void CFolderRemovals::finish()
{
    std::vector<std::unique_ptr<SRemoval>> removals;
    {
        std::lock_guard<std::mutex> locker(m_lock);
        removals.swap(m_removals);
    }
    // Each one stops after the entry it is removing.
    for (const auto& removal : removals)
        removal->stop = true;
    QStringList left;
    for (const auto& removal : removals) {
        removal->thread.join();
        if (QFileInfo::exists(removal->path))
            left << removal->path;
    }
    if (left.isEmpty())
        return;

    // Out of the product's temporary folder, which the library's stop empties on this thread.
    QTemporaryDir trash(fileNameFromBytes(QByteArray::fromStdString(platform::tempDir())) + QLatin1Char('/')
                        + CTemporaryFileGenerator::stem() + QStringLiteral("-removal-XXXXXX"));
    trash.setAutoRemove(false);
    QStringList unmoved;
    int moved = 0;
    for (const QString& path : left) {
        if (trash.isValid() && QDir().rename(path, trash.filePath(QString::number(moved))))
            ++moved;
        else
            unmoved << path;
    }
    if (trash.isValid() && (moved == 0 || !removeElsewhere(trash.path())))
        unmoved << trash.path();
    for (const QString& path : unmoved)
        removeTree(path);
}

} // namespace qutils
