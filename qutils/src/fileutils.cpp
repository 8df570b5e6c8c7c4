// File categories by name, and the path and file-name utilities.
#include "qutils/fileutils.h"

#include "qutils/debuglog.h"
#include "qutils/exception.h"
#include "qutils/filenames.h"
#include "qutils/paths.h"
#include "qutils/utilities.h"

#include <basic/path_utils.h>
#include <platform/paths.h>

#include <QCryptographicHash>
#include <QDirIterator>
#include <QUrl>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sorts files into categories by extension, builds and creates file names that do not clash, turns
// arbitrary names into storable ones, and measures files and folders. The category table feeds the
// CFileUtils constructor, which turns each extension list into wildcards and then into one
// expression per category; the type lookups read those results. The two character sets drive
// safeFileName, which safePath and safeDirPath apply to one path component at a time.
// createUniqueFile relies on the exclusive creation in createNewFile, and folderSize hands its
// recursion to measureFolder.
struct CategoryRow {
    // Also the row's position in the table: fileTypeName indexes by int(type), so rows must stay
    // in enum order without gaps, with Audio at 0.
    FileType::Value type;
    const char* extensions;
    const char* name;
};

// Extension lists ('|'-separated, lower case) and display names of the categories.
const CategoryRow kCategories[] = {
    {FileType::Audio, "mp3|aac|amr|flac|midi|ogg|wav|m4a|wma|mid|mmf|smf|aif|aiff|aifc|ape",
     QT_TRANSLATE_NOOP("FileType", "audio files")},
    {FileType::Image, "jpg|jpeg|jpe|gif|png|bmp|webp|tif|tiff|eps|svg|thm|tga|ico",
     QT_TRANSLATE_NOOP("FileType", "image files")},
    {FileType::RawImage,
     "3fr|arw|srf|sr2|crw|cr2|dcs|dcr|drf|k25|kdc|dng|erf|mef|mdc|mos|mrw|nef|nrw|orf|pef|ptx|raf|raw|rw2|rwl|srw|x3f",
     QT_TRANSLATE_NOOP("FileType", "raw image files")},
    {FileType::Video, "3gp|mp4|webm|mkv|mpg|mpeg|avi|divx|wmv|mov|flv|qt|m4v|3g2",
     QT_TRANSLATE_NOOP("FileType", "video files")},
    {FileType::Document,
     "doc|docx|ppt|pptx|xls|xlsx|odt|odp|ods|pdf|rtf|log|txt|pps|ppsx|msg|pages|tex|wpd|wps|dotx|gdoc|xlr|gsheet|htm|html|ps",
     QT_TRANSLATE_NOOP("FileType", "documents")},
    {FileType::Certificate, "pem|cer|crt|der|p7b|p7c|p12|pfx", QT_TRANSLATE_NOOP("FileType", "certificates")},
    {FileType::Ebook, "djvu|epub|fb2|azw|lit|prc|mobi|pkg|pdb|tr2|tr3|oxps|xps",
     QT_TRANSLATE_NOOP("FileType", "ebook files")},
    {FileType::Archive,
     "tar|bz2|gz|lz|lzma|lzo|7z|s7z|ace|apk|arj|cab|cfs|cpt|lzh|lha|rar|tgz|tbz2|tlz|zip|zipx",
     QT_TRANSLATE_NOOP("FileType", "archive files")},
    {FileType::Sqlite, "sqlite|sqlite2|sqlite3|sqlitedb|db|db2|db3|sdb|s2db|s3db|sl2|sl3",
     QT_TRANSLATE_NOOP("FileType", "sqlite databases")},
    {FileType::Plist, "plist", QT_TRANSLATE_NOOP("FileType", "plist files")},
    {FileType::Xml, "xml", QT_TRANSLATE_NOOP("FileType", "xml files")},
    {FileType::Json, "json", QT_TRANSLATE_NOOP("FileType", "json files")},
    {FileType::BinaryCookies, "binarycookies", QT_TRANSLATE_NOOP("FileType", "binary cookies files")},
    {FileType::Ser, "ser", QT_TRANSLATE_NOOP("FileType", "other files")},
    {FileType::WebCache, "volley_cache|chromium_cache", QT_TRANSLATE_NOOP("FileType", "other files")},
    {FileType::Other, "", QT_TRANSLATE_NOOP("FileType", "other files")},
};

} // namespace

std::wstring toBackslashSeparators(const std::wstring& path)
{
    std::wstring p = path;
    for (wchar_t& c : p)
        if (c == L'/')
            c = L'\\';
    return p;
}

// Takes over newHandle. The old handle is closed first, so newHandle must be a different
// descriptor from the one held.
void resetFileHandle(int& handle, int newHandle)
{
    closeFileHandle(handle);
    handle = newHandle;
}

// Returns 0 for an empty file and for a failure alike; errno tells them apart, being 0 only after
// success. The file is opened to be measured, so it must be readable.
int64_t getFileSize(const std::wstring& path)
{
    const std::string native = platform::nativePath(path);
    const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat st {};
    const int rc = ::fstat(fd, &st);
    // Kept because close may overwrite the errno that fstat set.
    const int savedErrno = errno;
    ::close(fd);
    if (rc != 0) {
        errno = savedErrno;
        return 0;
    }
    errno = 0;
    return int64_t(st.st_size);
}

namespace qutils {

void toShortPathName(QString& path)
{
    if (path.isEmpty()) {
        QUTILS_EMPTY_LINE();
        return;
    }
    // No separate short names exist here; a path that cannot be reached is left as it is.
    if (!QFileInfo::exists(fileNameFromBytes(QByteArray::fromStdString(platform::nativePath(toWString(path))))))
        QUTILS_EMPTY_LINE();
}

// Refuses the current and parent folder when given in relative form: a default QDir has the path
// "." and gives false, though that folder exists.
bool dirExists(const QDir& dir)
{
    const QString p = dir.path();
    return !p.isEmpty() && p != QLatin1String(".") && p != QLatin1String("..") && dir.exists();
}

bool fileExists(const QFileInfo& file)
{
    const QString p = file.absolutePath();
    return !p.isEmpty() && p != QLatin1String(".") && p != QLatin1String("..") && file.exists();
}

CFileUtils::CFileUtils()
{
    m_wildcards.insert(FileType::Other, QSet<QString>{QStringLiteral("*.*")});
    for (const CategoryRow& row : kCategories) {
        if (row.type == FileType::Other)
            continue;
        QSet<QString> set;
        for (const QString& e : QString::fromLatin1(row.extensions).split(QLatin1Char('|'), Qt::SkipEmptyParts))
            set.insert(QStringLiteral("*.") + e);
        m_wildcards.insert(row.type, set);
    }
    for (auto it = m_wildcards.cbegin(); it != m_wildcards.cend(); ++it)
        m_expressions.insert(it.key(), wildcardsToRegExp(it.value()));
}

QSet<QString> CFileUtils::wildcards(FileType type) const
{
    return m_wildcards.value(type);
}

FileType CFileUtils::fileTypeForPath(const CPath& path) const
{
    return fileTypeForName(path.fileName());
}

// The first match wins. The pattern of Other, *.*, fits dotted names of the other categories too,
// so the walk has to reach Other last; Other is the highest enum value, which suits a container
// sorted by key. A name that matches nothing is Other as well.
FileType CFileUtils::fileTypeForName(const QString& name) const
{
    for (auto it = m_expressions.cbegin(); it != m_expressions.cend(); ++it) {
        if (matchesRegExp(it.value(), name))
            return it.key();
    }
    return FileType::Other;
}

QString CFileUtils::fileTypeName(FileType type) const
{
    if (type < FileType::Audio || type > FileType::Other) {
        QUTILS_EMPTY_LINE();
        type = FileType::Other;
    }
    return FileType::tr(kCategories[int(type)].name);
}

// O_CREAT with O_EXCL makes the existence check and the creation one step, so two callers cannot
// both get true for one name. False means only that the name is taken; other failures, such as a
// missing folder, throw.
bool CFileUtils::createNewFile(const QFileInfo& file) const
{
    const std::string native = platform::nativePath(toWString(file.absoluteFilePath()));
    const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    if (errno == EEXIST)
        return false;
    QUTILS_THROW(CException::tr("Cannot create file"), CException::GeneralFailure);
}

// Tries photo.jpg, then photo_2.jpg, photo_3.jpg and so on, starting from the original name each
// round so suffixes do not pile up. Only the last dot counts: a.tar.gz becomes a.tar_2.gz. The
// returned name already exists as an empty file, which reserves it.
QString CFileUtils::createUniqueFile(const QDir& folder, const QString& fileName) const
{
    for (quint64 i = 1;; ++i) {
        QString candidate = fileName;
        if (i > 1) {
            const QString suffix = QStringLiteral("_%1").arg(i);
            const int dot = candidate.lastIndexOf(QLatin1Char('.'));
            if (dot >= 0)
                candidate.insert(dot, suffix);
            else
                candidate.append(suffix);
        }
        if (createNewFile(QFileInfo(folder, candidate)))
            return candidate;
    }
}

bool CFileUtils::substituteExtension(QString& extension)
{
    static const QMap<QString, QString> table{{QStringLiteral(".lnk"), QStringLiteral(".qbin")}};
    const auto it = table.constFind(extension.toLower());
    if (it == table.constEnd())
        return false;
    extension = it.value();
    return true;
}

const QByteArray& CFileUtils::forbiddenFileNameCharacters()
{
    static const QByteArray set = [] {
        // The percent sign belongs here because it starts an escape; left as it is, a literal
        // "%2F" in a name would look like an encoded slash.
        QByteArray s(":\"<>|?*%/\\");
        for (char c = 1; c < 32; ++c) s.append(c);
        s.append(char(127));
        return s;
    }();
    return set;
}

const QByteArray& CFileUtils::allowedFileNameCharacters()
{
    static const QByteArray set = [] {
        QByteArray s;
        const QByteArray& forbidden = forbiddenFileNameCharacters();
        for (int c = 32; c <= 126; ++c)
            if (!forbidden.contains(char(c)))
                s.append(char(c));
        return s;
    }();
    return set;
}

// Characters outside the allowed set become UTF-8 percent escapes, so the result is plain ASCII. A
// final dot becomes %2E, so ".." turns into ".%2E" and cannot act as a path step. An extension
// needs a character before its dot (k > 0).
QString CFileUtils::safeFileName(const QString& fileName)
{
    QString e = QString::fromLatin1(
        QUrl::toPercentEncoding(fileName, allowedFileNameCharacters(), forbiddenFileNameCharacters()));
    if (e.endsWith(QLatin1Char('.'))) {
        e.chop(1);
        e.append(QStringLiteral("%2E"));
    }
    QString ext;
    const int k = e.lastIndexOf(QLatin1Char('.'));
    if (k > 0)
        ext = e.mid(k);
    const bool substituted = substituteExtension(ext);
    if (e.size() > 200) {
        // The digest covers the whole encoded name, so long names with the same first 200
        // characters still differ. The length is 200 + 1 + 32 = 233, which leaves room for an
        // extension of up to 16 characters, dot included.
        const QByteArray digest = QCryptographicHash::hash(e.toUtf8(), QCryptographicHash::Md5).toHex();
        e = e.left(200) + QLatin1Char('_') + QString::fromLatin1(digest);
        if (!ext.isEmpty() && e.size() + ext.size() < 250)
            e += ext;
    } else if (substituted) {
        e = e.left(k) + ext;
    }
    return e;
}

CPath CFileUtils::safePath(const CPath& path) const
{
    return CPath(safeDirPath(path.folder()), safeFileName(path.fileName()));
}

CDirPath CFileUtils::safeDirPath(const CDirPath& path) const
{
    QStringList parts;
    for (const QString& c : path.components())
        parts.append(safeFileName(c));
    return CDirPath(parts);
}

namespace {

// Adds to files and returns the bytes. Symbolic links are skipped, so a link back to a parent
// cannot cause endless recursion. Folders add nothing themselves.
quint64 measureFolder(const QString& path, quint64& files)
{
    if (!QFileInfo(path).isDir())
        return 0;
    quint64 total = 0;
    const QFileInfoList entries = QDir(path).entryInfoList(
        QDir::Dirs | QDir::Files | QDir::NoSymLinks | QDir::Hidden | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo& e : entries) {
        if (e.isDir()) {
            total += measureFolder(e.absoluteFilePath(), files);
        } else {
            ++files;
            total += quint64(e.size());
        }
    }
    return total;
}

} // namespace

bool CFileUtils::folderSize(const QString& path, quint64& bytes, quint64& files) const
{
    // Cleared before the check, so both outputs are 0 when the result is false.
    bytes = 0;
    files = 0;
    if (!QFileInfo(path).isDir())
        return false;
    bytes = measureFolder(path, files);
    return true;
}

} // namespace qutils
