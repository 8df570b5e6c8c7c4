#include <qutils/temporaryfiles.h>

#include <qutils/appinfo.h>
#include <qutils/appsettings.h>
#include <qutils/debuglog.h>
#include <qutils/exception.h>
#include <qutils/utilities.h>

#include <basic/environment.h>
#include <platform/paths.h>

#include "internal.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>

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
    const QString fallback = QString::fromStdString(
        platform::joinPath(platform::tempDir(), platform::userTempFolderName(internal::productName().toStdString())));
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
        if (root.isEmpty())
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

} // namespace qutils
