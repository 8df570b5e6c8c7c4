#pragma once
// Uniquely named files and folders for work in progress. They stay on disk after use; by
// default they go into the product's temporary folder, which the library start empties.
#include <QDir>
#include <QFileInfo>
#include <QString>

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

} // namespace qutils
