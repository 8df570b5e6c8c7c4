#include "signatures.h"

#include "qutils/debuglog.h"
#include "qutils/fileutils.h"
#include "qutils/paths.h"

#include <basic/data_buffer.h>
#include <basic/path_utils.h>

#include <platform/paths.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qutils {

size_t findBytes(const uint8_t* block, size_t blockLength, const uint8_t* pattern, size_t patternLength)
{
    if (!block || !pattern || patternLength == 0 || blockLength < patternLength)
        return 0;
    for (size_t i = 0; i + patternLength <= blockLength; ++i)
        if (std::memcmp(block + i, pattern, patternLength) == 0)
            return i;
    return 0;
}

bool matchAt(const uint8_t* block, size_t blockLength, const uint8_t* pattern, size_t patternLength,
             size_t offset)
{
    return block && offset <= blockLength && patternLength <= blockLength - offset
        && std::memcmp(block + offset, pattern, patternLength) == 0;
}

namespace signatures {

namespace {

// Prefix tests need only the head: it holds every byte that any of them looks at.
struct Head {
    const uint8_t* d;
    size_t n;

    bool at(size_t offset, const char* text) const
    {
        return matchAt(d, n, reinterpret_cast<const uint8_t*>(text), std::strlen(text), offset);
    }
    bool atBytes(size_t offset, const uint8_t* bytes, size_t count) const
    {
        return matchAt(d, n, bytes, count, offset);
    }
};

} // namespace

Sample wholeSample(const uint8_t* data, size_t size)
{
    Sample s;
    s.head = data;
    s.headLength = data ? size : 0;
    s.length = s.headLength;
    s.tailLength = s.headLength < 2 ? s.headLength : 2;
    if (s.tailLength)
        std::memcpy(s.tail, data + size - s.tailLength, s.tailLength);
    return s;
}

QString detect(const Sample& s)
{
    const QString unknown = QStringLiteral("unknown");
    if (!s.head || s.headLength == 0 || s.length < 5)
        return unknown;
    const Head h{s.head, s.headLength};

    if (h.at(1, "PNG"))
        return QStringLiteral("png");
    if (h.at(6, "JFIF") || h.atBytes(6, reinterpret_cast<const uint8_t*>("Exif\0\0"), 6))
        return QStringLiteral("jpeg");
    if (h.at(0, "RIFF")) {
        if (h.at(8, "WEBP"))
            return QStringLiteral("webp");
        if (h.at(8, "WAVEfmt"))
            return QStringLiteral("wav");
        if (h.at(8, "AVI LIST"))
            return QStringLiteral("avi");
        return unknown;
    }
    if (h.at(0, "SQLite"))
        return QStringLiteral("db");
    static const uint8_t zip[] = {0x50, 0x4B, 0x03, 0x04};
    if (h.atBytes(0, zip, 4)) {
        static const uint8_t ooxml[] = {0x14, 0x00, 0x06, 0x00};
        if (h.n > 48 && h.atBytes(4, ooxml, 4) && h.at(30, "[Content_Types].xml"))
            return QStringLiteral("docx");
        if (h.n > 71 && h.at(30, "mimetypeapplication/vnd.oasis.opendocument"))
            return QStringLiteral("odt");
        return QStringLiteral("zip");
    }
    if (h.at(0, "Rar!"))
        return QStringLiteral("rar");
    static const uint8_t gzip[] = {0x1F, 0x8B, 0x08};
    if (h.atBytes(0, gzip, 3))
        return QStringLiteral("gz");
    if (h.at(0, "<?xml") || h.at(0, "<smil>")) {
        const size_t p = findBytes(h.d, h.n, reinterpret_cast<const uint8_t*>("<!"), 2);
        return h.at(p, "<!DOCTYPE plist") ? QStringLiteral("plist") : QStringLiteral("xml");
    }
    if (h.at(0, "{\\rtf"))
        return QStringLiteral("rtf");
    if (h.at(0, "bplist"))
        return QStringLiteral("plist");
    if ((s.head[0] == '{' && s.tailLength >= 1 && s.tail[s.tailLength - 1] == '}')
        || (h.at(0, "[{") && s.tailLength == 2 && s.tail[0] == '}' && s.tail[1] == ']'))
        return QStringLiteral("json");
    if (h.at(0, "%PDF"))
        return QStringLiteral("pdf");
    if (h.at(0, "OggS"))
        return QStringLiteral("ogg");
    if (h.at(0, "#!AMR"))
        return QStringLiteral("amr");
    static const uint8_t ole1[] = {0xD0, 0xCF};
    static const uint8_t ole2[] = {0xE0, 0xA1, 0xB1};
    if (h.atBytes(0, ole1, 2) && h.atBytes(3, ole2, 3))
        return QStringLiteral("doc");
    if (h.at(0, "BM"))
        return QStringLiteral("bmp");
    if (h.at(0, "GIF87"))
        return QStringLiteral("gif");
    if (h.at(0, "ID3"))
        return QStringLiteral("mp3");
    if (h.at(4, "ftyp")) {
        if (h.at(8, "3gp5"))
            return QStringLiteral("mp4");
        if (h.at(8, "3gp"))
            return QStringLiteral("3gp");
        if (h.at(8, "qt"))
            return QStringLiteral("mov");
        if (h.at(8, "mp42"))
            return QStringLiteral("m4v");
        if (h.at(8, "M4A"))
            return QStringLiteral("m4a");
        return QStringLiteral("mp4");
    }
    static const uint8_t asf[] = {0x30, 0x26, 0xB2, 0x75};
    if (h.atBytes(0, asf, 4))
        return QStringLiteral("wmv");
    static const uint8_t mpeg[] = {0x00, 0x00, 0x01};
    if (h.atBytes(0, mpeg, 3) && h.n > 3 && (h.d[3] & 0xF0) == 0xB0)
        return QStringLiteral("mpg");
    if (h.at(0, "cook"))
        return QStringLiteral("binarycookies");
    static const uint8_t javaSer[] = {0xAC, 0xED};
    if (h.atBytes(0, javaSer, 2))
        return QStringLiteral("ser");
    static const uint8_t volley[] = {0x06, 0x03, 0x15, 0x20};
    if (h.atBytes(0, volley, 4))
        return QStringLiteral("volley_cache");
    static const uint8_t chromium[] = {0x30, 0x5C, 0x72, 0xA7, 0x1B, 0x6D, 0xFB, 0xFC};
    if (h.atBytes(0, chromium, 8))
        return QStringLiteral("chromium_cache");
    return unknown;
}

namespace {

// Reads up to count bytes at offset; false on a read error. Short reads at the end are fine.
bool readAt(int fd, uint64_t offset, size_t count, std::vector<uint8_t>& out)
{
    out.resize(count);
    size_t got = 0;
    while (got < count) {
        const ssize_t n = ::pread(fd, out.data() + got, count - got, off_t(offset + got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            out.clear();
            return false;
        }
        if (n == 0)
            break;
        got += size_t(n);
    }
    out.resize(got);
    return true;
}

struct FileCloser {
    int fd;
    ~FileCloser() { ::close(fd); }
};

} // namespace

QString detectFile(const std::wstring& path)
{
    const QString unknown = QStringLiteral("unknown");
    const std::string native = platform::nativePath(path);
    const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        QUTILS_EMPTY_LINE();
        return unknown;
    }
    const FileCloser closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        QUTILS_EMPTY_LINE();
        return unknown;
    }
    const uint64_t size = uint64_t(st.st_size);
    std::vector<uint8_t> head;
    if (!readAt(fd, 0, size_t(size <= kWholeContentLimit ? size : kHeaderLength), head))
        return unknown;
    if (size > kWholeContentLimit && head.size() < kHeaderLength)
        QUTILS_EMPTY_LINE();   // the file shrank since it was measured

    Sample s;
    s.head = head.data();
    s.headLength = head.size();
    s.length = head.size();
    const bool jsonLike = !head.empty() && (head[0] == '{' || (head.size() >= 2 && head[0] == '[' && head[1] == '{'));
    if (size > kWholeContentLimit && head.size() > 5 && jsonLike) {
        // A JSON candidate is judged by its last bytes: read those two, not the whole file.
        std::vector<uint8_t> tail;
        if (!readAt(fd, size - 2, 2, tail))
            return unknown;
        s.length = size;
        s.tailLength = tail.size();
        std::memcpy(s.tail, tail.data(), tail.size());
    } else {
        s.tailLength = head.size() < 2 ? head.size() : 2;
        if (s.tailLength)
            std::memcpy(s.tail, head.data() + head.size() - s.tailLength, s.tailLength);
    }
    return detect(s);
}

} // namespace signatures
} // namespace qutils

// --- categories by content -------------------------------------------------------------------

namespace qutils {

namespace {

const QString& unknownExtension()
{
    static const QString text = QStringLiteral("unknown");
    return text;
}

// True when the buffer stands for a file that is empty (or cannot be measured).
bool isEmptyFile(const CDataBuffer& buffer)
{
    if (!buffer.isFile() || buffer.size() != 0)
        return false;
    if (getFileSize(buffer.path()) != 0)
        return false;
    if (errno != 0)
        QUTILS_EMPTY_LINE();
    return true;
}

} // namespace

QString CFileUtils::detectFileExtension(const std::shared_ptr<const CDataBuffer>& buffer) const
{
    try {
        if (!buffer) {
            QUTILS_EMPTY_LINE();
            return unknownExtension();
        }
        // Files are read by name, and only as far as the tests look.
        if (buffer->isFile())
            return signatures::detectFile(buffer->path());
        const std::shared_ptr<const CDataBuffer> content = buffer->loaded();
        if (!content) {
            QUTILS_EMPTY_LINE();
            return unknownExtension();
        }
        const uint8_t* data = content->data();
        const uint64_t size = content->size();
        if (size != 0 && !data)
            QUTILS_EMPTY_LINE();
        if (!data || size < 5 || size > uint64_t(SIZE_MAX))
            return unknownExtension();
        return signatures::detect(signatures::wholeSample(data, size_t(size)));
    } catch (...) {
        return unknownExtension();
    }
}

FileType CFileUtils::fileTypeForData(const std::shared_ptr<const CDataBuffer>& buffer) const
{
    return fileTypeForName(QStringLiteral("file.") + detectFileExtension(buffer));
}

FileType CFileUtils::fileTypeForFile(const CPath& path, const std::shared_ptr<const CDataBuffer>& buffer) const
{
    const FileType byName = fileTypeForPath(path);
    if (byName != FileType::Other)
        return byName;
    if (!buffer || isEmptyFile(*buffer))
        return FileType::Other;
    return fileTypeForData(buffer);
}

FileType CFileUtils::fileTypeForContent(const CPath& path, const std::shared_ptr<const CDataBuffer>& buffer,
                                        QString& extension) const
{
    if (!buffer) {
        QUTILS_EMPTY_LINE();
        return fileTypeForPath(path);
    }
    if (isEmptyFile(*buffer))
        return FileType::Other;
    extension = detectFileExtension(buffer);
    const FileType byContent = fileTypeForName(QStringLiteral("file.") + extension);
    return byContent != FileType::Other ? byContent : fileTypeForPath(path);
}

} // namespace qutils
