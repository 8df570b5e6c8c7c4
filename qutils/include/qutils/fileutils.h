#pragma once
// File classification (categories by name, MIME type and content), photo metadata, and the
// path and file-name utilities of the Qt side.
#include <qutils/exifmetadata.h>
#include <qutils/singleton.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>

class CDataBuffer;
class QFile;

// File categories, stored as a 32-bit integer. Display names are translated in the context
// "FileType".
class FileType
{
    Q_DECLARE_TR_FUNCTIONS(FileType)
public:
    enum Value : int32_t {
        Audio = 0,
        Image = 1,
        RawImage = 2,
        Video = 3,
        Document = 4,
        Certificate = 5,
        Ebook = 6,
        Archive = 7,
        Sqlite = 8,
        Plist = 9,
        Xml = 10,
        Json = 11,
        BinaryCookies = 12,
        Ser = 13,
        WebCache = 14,
        Other = 15,
    };

    constexpr FileType(Value v = Other) : m_value(v) {}
    constexpr explicit FileType(int32_t v) : m_value(v) {}
    constexpr operator int32_t() const { return m_value; }

private:
    int32_t m_value;
};

// Copy of the path with every "/" replaced by "\": a Windows-form text, never a path to open here,
// where a backslash is an ordinary character of a file name.
std::wstring toBackslashSeparators(const std::wstring& path);
// Closes the handle unless it is 0 or -1 (as closeFileHandle does), then gives it newHandle.
void resetFileHandle(int& handle, int newHandle);

// Size of the file a path names, taken as it is (an extended-length path is accepted, though its
// backslashes are separators); 0 when it cannot be opened or measured. errno tells an empty file (0) from a failure.
int64_t getFileSize(const std::wstring& path);

namespace qutils {

class CPath;
class CDirPath;

// Replaces the path by its short form. This system has no separate short names, so an existing
// path stays as it is; an empty or missing path is logged and left unchanged.
void toShortPathName(QString& path);
// True when the folder's path is not empty, ".", or "..", and the folder exists.
bool dirExists(const QDir& dir);
// True when the entry's folder path is not empty, ".", or "..", and the entry (file or folder)
// exists.
bool fileExists(const QFileInfo& file);

// Position of the first occurrence of pattern in block, 0 when there is none (or when it is at
// 0); 0 also when the block is shorter than the pattern.
size_t findBytes(const uint8_t* block, size_t blockLength, const uint8_t* pattern, size_t patternLength);
// True when block holds pattern at offset.
bool matchAt(const uint8_t* block, size_t blockLength, const uint8_t* pattern, size_t patternLength,
             size_t offset);

// Hands over one complete JPEG image of the opened file, cut at its first end-of-image marker:
// either the file's mapping (*mapping is set and must be unmapped by the caller after use) or
// a copy in buffer with an end-of-image marker appended. False when the file is no JPEG.
bool findJpegData(QFile& file, uchar*& mapping, QByteArray& buffer, const uchar*& data, qint64& length);
// An EXIF date text ("yyyy:MM:dd hh:mm:ss") as a local date-time.
QDateTime exifDateTime(const QString& text);

class CFileUtils : public CSingleton<CFileUtils>
{
    Q_DECLARE_TR_FUNCTIONS(CFileUtils)
public:
    // Categories by name.
    QSet<QString> wildcards(FileType type) const;
    FileType fileTypeForPath(const CPath& path) const;
    FileType fileTypeForName(const QString& name) const;
    QString fileTypeName(FileType type) const;

    // MIME types.
    static const QMap<QString, QString>& mimeTypeMap();
    QString extensionForMimeType(const QString& mimeType) const;
    FileType fileTypeForMimeType(const QString& mimeType) const;

    // Content signatures.
    QString detectFileExtension(const std::shared_ptr<const CDataBuffer>& buffer) const;
    FileType fileTypeForData(const std::shared_ptr<const CDataBuffer>& buffer) const;
    FileType fileTypeForFile(const CPath& path, const std::shared_ptr<const CDataBuffer>& buffer) const;
    FileType fileTypeForContent(const CPath& path, const std::shared_ptr<const CDataBuffer>& buffer,
                                QString& extension) const;

    // Photo metadata. Safe to call from several threads at once.
    bool readExifMetadata(const QFileInfo& file, EXIFMetadataMap& properties) const;
    EXIFMetadataTexts formatExifMetadata(const EXIFMetadataMap& properties) const;

    // Files and names.
    bool createNewFile(const QFileInfo& file) const;   // throws CException (1287)
    QString createUniqueFile(const QDir& folder, const QString& fileName) const;
    static bool substituteExtension(QString& extension);
    static const QByteArray& forbiddenFileNameCharacters();
    static const QByteArray& allowedFileNameCharacters();
    static QString safeFileName(const QString& fileName);
    CPath safePath(const CPath& path) const;
    CDirPath safeDirPath(const CDirPath& path) const;
    bool folderSize(const QString& path, quint64& bytes, quint64& files) const;

private:
    friend class CSingleton<CFileUtils>;
    CFileUtils();
    ~CFileUtils() = default;

    QMap<FileType, QSet<QString>> m_wildcards;
    QMap<FileType, QRegularExpression> m_expressions;
};

} // namespace qutils
