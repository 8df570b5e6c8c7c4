#include "basic/file_api.h"

#include "basic/error_codes.h"
#include "basic/input_stream.h"
#include "basic/log.h"
#include "basic/strings.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fcntl.h>
#include <memory>
#include <new>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr size_t kZlibBuffer = 65536;
constexpr size_t kFeedBlock = 16384;
constexpr size_t kSmallBlock = 4096;
constexpr size_t kMaxMetaRecord = 1 << 20; // long names and pax records
constexpr uint32_t kMaxCpioName = 4096;

unsigned win32FromErrno(int e)
{
    switch (e) {
    case 0: return 0;
    case ENOENT: return kBasErrorFileNotFound;
    case ENOTDIR: return kBasErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return kBasErrorAccessDenied;
    case ENOMEM: return kBasErrorNotEnoughMemory;
    case ENOSPC: return kBasErrorDiskFull;
    case EINVAL: return kBasErrorInvalidParameter;
    case ENOTEMPTY: return kBasErrorDirNotEmpty;
    case EEXIST: return kBasErrorAlreadyExists;
    case ENAMETOOLONG: return kBasErrorFilenameExcedRange;
    case ELOOP: return kBasErrorCantResolveFilename;
    case EIO: return kBasErrorIoDevice;
    default: return kBasErrorGenFailure;
    }
}

unsigned lastError()
{
    return win32FromErrno(errno);
}

std::string narrow(const std::wstring& path)
{
    return basWideToUtf8(path);
}

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

bool readFully(int fd, void* buffer, size_t size, size_t& got)
{
    got = 0;
    auto* p = static_cast<char*>(buffer);
    while (got < size) {
        ssize_t n = ::read(fd, p + got, size - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    return true;
}

bool writeFully(int fd, const void* data, size_t size)
{
    auto* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Splits an archive entry name into the components of a path below the target; false when the
// name is absolute or climbs out with "..". "." and empty components are dropped.
bool safeComponents(const std::string& name, std::vector<std::string>& out)
{
    out.clear();
    if (name.empty() || name[0] == '/')
        return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        std::string part = name.substr(start, end - start);
        if (part == "..")
            return false;
        if (!part.empty() && part != ".")
            out.push_back(part);
        start = end + 1;
    }
    return true;
}

std::string joinParts(const std::vector<std::string>& parts, size_t count)
{
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        if (i)
            out += '/';
        out += parts[i];
    }
    return out;
}

// A name whose folders include a symbolic link of the same archive would be written wherever
// that link points.
bool throughLink(const std::vector<std::string>& parts, const std::set<std::string>& links)
{
    for (size_t i = 1; i < parts.size(); ++i)
        if (links.count(joinParts(parts, i)))
            return true;
    return false;
}

// A link target, seen from the folder of the link, stays inside the archive's root. The walk is
// by name, so it refuses to step into or out of a symbolic link the archive made before.
bool linkStaysInside(const std::string& linkName, const std::string& target, bool relativeToRoot,
                     const std::set<std::string>& links)
{
    if (target.empty() || target[0] == '/')
        return false;
    std::vector<std::string> resolved;
    if (!relativeToRoot) {
        safeComponents(linkName, resolved);
        if (!resolved.empty())
            resolved.pop_back(); // the link's own name
    }
    size_t start = 0;
    while (start <= target.size()) {
        size_t end = target.find('/', start);
        if (end == std::string::npos)
            end = target.size();
        const std::string part = target.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".")
            continue;
        if (!resolved.empty() && links.count(joinParts(resolved, resolved.size())))
            return false;
        if (part == "..") {
            if (resolved.empty())
                return false;
            resolved.pop_back();
        } else {
            resolved.push_back(part);
        }
    }
    return true;
}

std::string fieldText(const unsigned char* p, size_t width)
{
    size_t n = 0;
    while (n < width && p[n])
        ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

// Octal tar number: optional leading blanks, digits, then NULs or blanks; or GNU base-256.
bool tarNumber(const unsigned char* p, size_t width, uint64_t& value)
{
    value = 0;
    if (p[0] & 0x80) {
        if (p[0] != 0x80)
            return false; // negative or beyond 64 bits
        for (size_t i = 1; i < width; ++i) {
            if (value >> 56)
                return false;
            value = (value << 8) | p[i];
        }
        return value <= static_cast<uint64_t>(INT64_MAX);
    }
    size_t i = 0;
    while (i < width && p[i] == ' ')
        ++i;
    bool digits = false;
    for (; i < width && p[i] >= '0' && p[i] <= '7'; ++i) {
        if (value >> 61)
            return false;
        value = value * 8 + (p[i] - '0');
        digits = true;
    }
    for (; i < width; ++i)
        if (p[i] != 0 && p[i] != ' ')
            return false;
    return digits || value == 0;
}

bool parseDigits(const char* p, size_t width, int radix, uint64_t& value)
{
    value = 0;
    for (size_t i = 0; i < width; ++i) {
        int d;
        const char c = p[i];
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        if (d >= radix)
            return false;
        value = value * radix + d;
    }
    return true;
}

} // namespace

// Container forwarding ------------------------------------------------------------------------

void CContainerDataCallback::onHeader(const void* block, size_t length)
{
    if (m_target)
        m_target->onHeader(block, length);
}
void CContainerDataCallback::onNotify(uint32_t code)
{
    if (m_target)
        m_target->onNotify(code);
}
void CContainerDataCallback::onEntry(const std::string& name, uint64_t size)
{
    if (m_target)
        m_target->onEntry(name, size);
}
void CContainerDataCallback::onData(const void* data, size_t length)
{
    if (m_target)
        m_target->onData(data, length);
}
void CContainerDataCallback::onEntryEnd()
{
    if (m_target)
        m_target->onEntryEnd();
}

// zlib ------------------------------------------------------------------------------------------

CFileAPI::CZipDataCallback::CZipDataCallback(CDataCallback* next) : m_stream(new (std::nothrow) z_stream{}), m_next(next)
{
    m_ready = m_stream && deflateInit(m_stream, 9) == Z_OK;
}

CFileAPI::CZipDataCallback::~CZipDataCallback()
{
    if (m_ready)
        deflateEnd(m_stream);
    delete m_stream;
}

unsigned CFileAPI::CZipDataCallback::consume(const void* data, size_t length)
{
    if (!data && length == 0) {
        // The source gave up: the stream is abandoned without its end, so that nothing downstream
        // takes the data read so far for a complete stream.
        if (m_ready) {
            deflateEnd(m_stream);
            m_ready = false;
        }
        return m_next ? m_next->consume(nullptr, 0) : 0;
    }
    if (!m_ready)
        return kBasErrorInvalidData;
    const int flush = length == 0 ? Z_FINISH : Z_NO_FLUSH;
    auto* in = static_cast<const unsigned char*>(data);
    unsigned char out[kZlibBuffer];
    do {
        const size_t slice = std::min<size_t>(length, 1u << 30);
        m_stream->next_in = const_cast<unsigned char*>(in);
        m_stream->avail_in = static_cast<uInt>(slice);
        int rc;
        do {
            m_stream->next_out = out;
            m_stream->avail_out = sizeof(out);
            rc = deflate(m_stream, flush);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
                deflateEnd(m_stream);
                m_ready = false;
                return kBasErrorInvalidData;
            }
            const size_t produced = sizeof(out) - m_stream->avail_out;
            if (produced && m_next) {
                const unsigned r = m_next->consume(out, produced);
                if (r) {
                    deflateEnd(m_stream);
                    m_ready = false;
                    return r;
                }
            }
        } while (m_stream->avail_out == 0 && rc != Z_STREAM_END);
        if (rc == Z_STREAM_END) {
            deflateEnd(m_stream);
            m_ready = false;
            m_ended = true;
            return 0;
        }
        in += slice;
        length -= slice;
    } while (length > 0);
    return 0;
}

unsigned CFileAPI::CZipDataCallback::finish()
{
    if (!m_ended) {
        static const unsigned char none = 0;
        const unsigned r = consume(&none, 0);
        if (r)
            return r;
    }
    return m_next ? m_next->finish() : 0;
}

CFileAPI::CUnzipDataCallback::CUnzipDataCallback(CDataCallback* next, bool detectHeader)
    : m_stream(new (std::nothrow) z_stream{}), m_next(next)
{
    if (m_stream)
        m_ready = (detectHeader ? inflateInit2(m_stream, 47) : inflateInit(m_stream)) == Z_OK;
}

CFileAPI::CUnzipDataCallback::~CUnzipDataCallback()
{
    if (m_ready)
        inflateEnd(m_stream);
    delete m_stream;
}

unsigned CFileAPI::CUnzipDataCallback::consume(const void* data, size_t length)
{
    if (!data && length == 0) // the source gave up
        return m_next ? m_next->consume(nullptr, 0) : 0;
    if (!m_ready || m_failed)
        return kBasErrorInvalidData;
    if (length == 0 || !data || m_streamEnd)
        return 0; // bytes after the end of the stream are not ours
    auto* in = static_cast<const unsigned char*>(data);
    unsigned char out[kZlibBuffer];
    while (length > 0 && !m_streamEnd) {
        const size_t slice = std::min<size_t>(length, 1u << 30);
        m_stream->next_in = const_cast<unsigned char*>(in);
        m_stream->avail_in = static_cast<uInt>(slice);
        do {
            m_stream->next_out = out;
            m_stream->avail_out = sizeof(out);
            const int rc = inflate(m_stream, Z_NO_FLUSH);
            if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR) {
                inflateEnd(m_stream);
                m_ready = false;
                m_failed = true;
                return kBasErrorInvalidData;
            }
            if (rc == Z_STREAM_END)
                m_streamEnd = true;
            const size_t produced = sizeof(out) - m_stream->avail_out;
            if (produced && m_next) {
                const unsigned r = m_next->consume(out, produced);
                if (r) {
                    inflateEnd(m_stream);
                    m_ready = false;
                    m_failed = true;
                    return r;
                }
            }
        } while (m_stream->avail_out == 0 && !m_streamEnd);
        in += slice;
        length -= slice;
    }
    return 0;
}

unsigned CFileAPI::CUnzipDataCallback::finish()
{
    if (!m_streamEnd)
        return kBasErrorInvalidData; // the data stopped before the end of the stream
    return m_next ? m_next->finish() : 0;
}

unsigned CFileAPI::CUncryptDataCallback::consume(const void* data, size_t length)
{
    if (!data && length == 0) // the source gave up
        return m_next ? m_next->consume(nullptr, 0) : 0;
    if (m_skip > 0 && length <= m_skip) {
        m_skip -= length;
        return 0;
    }
    const size_t skip = m_skip;
    m_skip = 0;
    if (!m_next)
        return 0;
    return m_next->consume(static_cast<const char*>(data) + skip, length - skip);
}

// tar -------------------------------------------------------------------------------------------

unsigned CFileAPI::CUntarDataCallback::consume(const void* data, size_t length)
{
    if (m_failed)
        return kBasErrorInvalidData;
    if (!data || length == 0)
        return 0;
    auto* p = static_cast<const unsigned char*>(data);
    while (length > 0) {
        if (m_left > 0) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(m_left, length));
            if (m_meta) {
                if (m_metaData.size() + n > kMaxMetaRecord) {
                    m_failed = true;
                    return kBasErrorInvalidData;
                }
                m_metaData.append(reinterpret_cast<const char*>(p), n);
            } else if (m_passing) {
                onData(p, n);
            }
            m_left -= n;
            p += n;
            length -= n;
            if (m_left > 0)
                return 0;
            endEntry();
            continue;
        }
        if (m_padding > 0) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(m_padding, length));
            m_padding -= n;
            p += n;
            length -= n;
            continue;
        }
        const size_t n = std::min(sizeof(m_header) - m_collected, length);
        std::memcpy(m_header + m_collected, p, n);
        m_collected += n;
        p += n;
        length -= n;
        if (m_collected < sizeof(m_header))
            return 0;
        m_collected = 0;
        const unsigned e = startEntry();
        if (e) {
            m_failed = true;
            return e;
        }
    }
    return 0;
}

void CFileAPI::CUntarDataCallback::endEntry()
{
    if (m_meta == 'L') {
        m_nextName = m_metaData.substr(0, m_metaData.find('\0'));
    } else if (m_meta == 'K') {
        m_nextLink = m_metaData.substr(0, m_metaData.find('\0'));
    } else if (m_meta == 'x') {
        // Records "<length> <key>=<value>\n".
        size_t pos = 0;
        while (pos < m_metaData.size()) {
            size_t space = m_metaData.find(' ', pos);
            if (space == std::string::npos)
                break;
            const unsigned long long len = std::strtoull(m_metaData.c_str() + pos, nullptr, 10);
            if (len <= space - pos || len > m_metaData.size() - pos)
                break;
            const std::string record = m_metaData.substr(space + 1, pos + len - space - 2);
            const size_t eq = record.find('=');
            if (eq != std::string::npos) {
                if (record.compare(0, eq, "path") == 0)
                    m_nextName = record.substr(eq + 1);
                else if (record.compare(0, eq, "linkpath") == 0)
                    m_nextLink = record.substr(eq + 1);
            }
            pos += len;
        }
    } else if (m_passing) {
        onEntryEnd();
    }
    m_meta = 0;
    m_metaData.clear();
    m_passing = false;
}

unsigned CFileAPI::CUntarDataCallback::startEntry()
{
    m_passing = false;
    m_meta = 0;
    bool zero = true;
    for (unsigned char c : m_header)
        if (c) {
            zero = false;
            break;
        }
    if (zero)
        return 0; // end-of-archive block
    onHeader(m_header, sizeof(m_header));

    uint64_t stored = 0;
    if (!tarNumber(m_header + 148, 8, stored))
        return kBasErrorInvalidData;
    uint64_t sum = 0;
    for (size_t i = 0; i < sizeof(m_header); ++i)
        sum += (i >= 148 && i < 156) ? ' ' : m_header[i];
    if (sum != stored)
        return kBasErrorInvalidData;
    uint64_t size = 0;
    if (!tarNumber(m_header + 124, 12, size))
        return kBasErrorInvalidData;

    const char type = static_cast<char>(m_header[156]);
    m_left = size;
    m_padding = size % 512 ? 512 - size % 512 : 0;
    if (type == 'L' || type == 'K' || type == 'x') {
        m_meta = type;
    } else if (type == 'g') {
        m_meta = 'g'; // global pax records: nothing this reader uses
    } else {
        std::string name;
        if (!m_nextName.empty()) {
            name = m_nextName;
        } else {
            const bool posix = std::memcmp(m_header + 257, "ustar", 6) == 0;
            const std::string prefix = posix ? fieldText(m_header + 345, 155) : std::string();
            name = prefix.empty() ? fieldText(m_header, 100) : prefix + "/" + fieldText(m_header, 100);
        }
        std::string link = !m_nextLink.empty() ? m_nextLink : fieldText(m_header + 157, 100);
        m_nextName.clear();
        m_nextLink.clear();
        std::vector<std::string> parts;
        bool safe = safeComponents(name, parts) && !throughLink(parts, m_links);
        if (safe && (type == '1' || type == '2'))
            safe = linkStaysInside(name, link, type == '1', m_links);
        if (!safe) {
            basLogError("Refused tar entry %s", name.c_str());
        } else if (!name.empty()) {
            if (type == '2' && !parts.empty())
                m_links.insert(joinParts(parts, parts.size()));
            m_passing = true;
            onEntry(name, size);
        }
    }
    if (size == 0)
        endEntry();
    return 0;
}

unsigned CFileAPI::CUntarDataCallback::finish()
{
    if (m_failed || m_left > 0 || m_collected > 0)
        return kBasErrorInvalidData; // cut inside an entry or a header
    return 0;
}

// cpio ------------------------------------------------------------------------------------------

CFileAPI::CcpioExtractCallback::CcpioExtractCallback(const std::wstring& targetFolder)
{
    m_target = narrow(targetFolder);
    if (m_target.empty() || m_target.back() != '/')
        m_target += '/';
    createDirectoryPath(targetFolder);
}

CFileAPI::CcpioExtractCallback::~CcpioExtractCallback()
{
    if (m_output >= 0)
        ::close(m_output);
}

unsigned CFileAPI::CcpioExtractCallback::readHeader(size_t start, size_t& used)
{
    // 0 with used == 0: incomplete. Fields are read from m_input at start.
    used = 0;
    const char* p = m_input.data() + start;
    const size_t n = m_input.size() - start;
    if (n < 6)
        return 0;
    const std::string magic(p, 6);
    uint64_t mode = 0, nameSize = 0, fileSize = 0;
    size_t headerSize;
    bool newFormat;
    if (magic == "070707") {
        headerSize = 76;
        newFormat = false;
        if (n < headerSize)
            return 0;
        if (!parseDigits(p + 18, 6, 8, mode) || !parseDigits(p + 59, 6, 8, nameSize) ||
            !parseDigits(p + 65, 11, 8, fileSize))
            return kBasErrorInvalidData;
        for (size_t i = 6; i < headerSize; ++i)
            if (p[i] < '0' || p[i] > '7')
                return kBasErrorInvalidData;
    } else if (magic == "070701" || magic == "070702") {
        headerSize = 110;
        newFormat = true;
        if (n < headerSize)
            return 0;
        uint64_t unused;
        for (size_t i = 0; i < 13; ++i)
            if (!parseDigits(p + 6 + i * 8, 8, 16, unused))
                return kBasErrorInvalidData;
        parseDigits(p + 14, 8, 16, mode);
        parseDigits(p + 54, 8, 16, fileSize);
        parseDigits(p + 94, 8, 16, nameSize);
    } else {
        return kBasErrorInvalidData; // not a header where one must stand
    }
    if (nameSize == 0 || nameSize > kMaxCpioName)
        return kBasErrorInvalidData;
    size_t total = headerSize + static_cast<size_t>(nameSize);
    if (newFormat)
        total = (total + 3) & ~size_t(3);
    if (n < total)
        return 0;
    std::string name(p + headerSize, static_cast<size_t>(nameSize));
    name = name.substr(0, name.find('\0'));
    onHeader(p, total);
    used = total;
    m_padAfterData = newFormat ? (4 - fileSize % 4) % 4 : 0;
    return beginEntry(static_cast<uint32_t>(mode), name, fileSize);
}

unsigned CFileAPI::CcpioExtractCallback::beginEntry(uint32_t mode, const std::string& name, uint64_t fileSize)
{
    m_fileSize = fileSize;
    m_written = 0;
    m_name = name;
    m_mode = Mode::Data;
    if (name == "TRAILER!!!") {
        m_mode = Mode::Done;
        return 0;
    }
    const uint32_t kind = mode & 0xF000;
    std::vector<std::string> parts;
    const bool safe = safeComponents(name, parts);
    if (!safe && (kind == 0x4000 || kind == 0x8000)) {
        basLogError("Refused cpio entry %s", name.c_str());
        return 0; // its data is skipped
    }
    for (auto& part : parts)
        part = basWideToUtf8(makeValidFileName(basUtf8ToWide(part), L'/'));
    if (kind == 0x4000) {
        if (!parts.empty()) {
            unsigned err = 0;
            const int dir = openFolderChain(parts, parts.size(), err);
            if (dir < 0) {
                basLogErrorW(L"Unable to create dir %ls", basUtf8ToWide(m_target + name).c_str());
                return err;
            }
            ::close(dir);
        }
        return 0;
    }
    if (kind != 0x8000 || parts.empty())
        return 0; // links, devices and the like: nothing is created
    unsigned err = 0;
    Fd dir(openFolderChain(parts, parts.size() - 1, err));
    if (dir.fd < 0) {
        basLogErrorW(L"Unable to create dir %ls", basUtf8ToWide(m_target + name).c_str());
        return err;
    }
    // An existing entry keeps its place: the file goes under the first free "-NN" suffix.
    std::string leaf = parts.back();
    struct stat st;
    if (::fstatat(dir.fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        for (int i = 0; i < 100; ++i) {
            char suffix[16];
            std::snprintf(suffix, sizeof(suffix), "-%02d", i);
            if (::fstatat(dir.fd, (leaf + suffix).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
                leaf += suffix;
                break;
            }
        }
    }
    m_output = ::openat(dir.fd, leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (m_output < 0)
        return lastError();
    if (m_fileSize == 0) {
        ::close(m_output);
        m_output = -1;
    }
    return 0;
}

int CFileAPI::CcpioExtractCallback::openFolderChain(const std::vector<std::string>& parts, size_t count, unsigned& err)
{
    // Each step opens the next folder relative to the last without following links, so the
    // walk cannot leave the target whatever already stands in it.
    int dir = ::open(m_target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        err = lastError();
        return -1;
    }
    for (size_t i = 0; i < count; ++i) {
        if (::mkdirat(dir, parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
            err = lastError();
            ::close(dir);
            return -1;
        }
        const int next = ::openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int saved = errno;
        ::close(dir);
        if (next < 0) {
            err = win32FromErrno(saved);
            return -1;
        }
        dir = next;
    }
    return dir;
}

unsigned CFileAPI::CcpioExtractCallback::consume(const void* data, size_t length)
{
    if (m_failed)
        return m_error;
    if (!data || length == 0)
        return 0;
    if (m_mode == Mode::Done)
        return 0; // padding after the trailer
    m_input.append(static_cast<const char*>(data), length);
    size_t pos = 0;
    unsigned err = 0;
    while (pos < m_input.size() && !err) {
        if (m_mode == Mode::Done) {
            pos = m_input.size();
            break;
        }
        if (m_mode == Mode::Header) {
            size_t used = 0;
            err = readHeader(pos, used);
            if (err || used == 0)
                break;
            pos += used;
            continue;
        }
        // Data of the current entry, then its alignment padding; only files are written.
        const uint64_t dataLeft = m_fileSize - m_written;
        const size_t avail = m_input.size() - pos;
        if (dataLeft > 0) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(dataLeft, avail));
            if (m_output >= 0 && !writeFully(m_output, m_input.data() + pos, n)) {
                err = lastError();
                break;
            }
            m_written += n;
            pos += n;
            if (m_written > m_fileSize) {
                err = kBasErrorInternal;
                break;
            }
            if (m_written < m_fileSize)
                break;
            if (m_output >= 0) {
                ::close(m_output);
                m_output = -1;
            }
        }
        const size_t pad = static_cast<size_t>(std::min<uint64_t>(m_padAfterData, m_input.size() - pos));
        pos += pad;
        m_padAfterData -= pad;
        if (m_padAfterData == 0)
            m_mode = Mode::Header;
    }
    m_input.erase(0, std::min(pos, m_input.size()));
    if (err) {
        m_failed = true;
        m_error = err;
        if (m_output >= 0) {
            ::close(m_output);
            m_output = -1;
        }
    }
    return err;
}

unsigned CFileAPI::CcpioExtractCallback::finish()
{
    if (m_failed)
        return m_error;
    if (m_output >= 0) {
        ::close(m_output);
        m_output = -1;
    }
    // Every cpio archive ends in its trailer entry: without it the archive was cut, in an entry
    // or between two.
    return m_mode == Mode::Done ? 0 : kBasErrorInvalidData;
}

// Sources and whole files ------------------------------------------------------------------------

unsigned CFileAPI::feedFile(const std::wstring& path, CDataCallback* callback)
{
    Fd fd(::open(narrow(path).c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.fd < 0)
        return lastError();
    return feedHandle(fd.fd, callback);
}

unsigned CFileAPI::feedHandle(int handle, CDataCallback* callback)
{
    if (!callback)
        return kBasErrorInvalidParameter;
    struct stat st;
    if (::fstat(handle, &st) != 0)
        return lastError();
    uint64_t size = static_cast<uint64_t>(st.st_size);
    unsigned err = 0;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kFeedBlock]);
    if (!buffer)
        return kBasErrorNotEnoughMemory;
    try {
        while (size > 0 && !err) {
            size_t got = 0;
            if (!readFully(handle, buffer.get(), static_cast<size_t>(std::min<uint64_t>(size, kFeedBlock)), got)) {
                err = lastError();
                break;
            }
            if (got == 0) {
                err = kBasErrorHandleEof; // the file is shorter than it was
                break;
            }
            err = callback->consume(buffer.get(), got);
            size -= got;
        }
        if (!err)
            err = callback->finish();
    } catch (...) {
        err = errno ? lastError() : kBasErrorAccessDenied;
    }
    if (err) {
        try {
            callback->consume(nullptr, 0);
        } catch (...) {
        }
    }
    return err;
}

namespace {

// Appends count bytes from the descriptor's position to out; 0, or 38 when the file ends first
// (it shrank), another error code when a read fails. out is emptied on failure.
unsigned readBytes(int fd, uint64_t count, std::string& out)
{
    char buffer[kSmallBlock];
    try {
        while (count > 0) {
            size_t got = 0;
            errno = 0;
            if (!readFully(fd, buffer, static_cast<size_t>(std::min<uint64_t>(count, sizeof(buffer))), got) || got == 0) {
                const unsigned err = errno ? lastError() : kBasErrorHandleEof;
                out.clear();
                return err ? err : kBasErrorHandleEof;
            }
            out.append(buffer, got);
            count -= got;
        }
    } catch (const std::bad_alloc&) {
        out.clear();
        return kBasErrorNotEnoughMemory;
    }
    return 0;
}

} // namespace

unsigned CFileAPI::readFile(const std::wstring& path, std::string& out, uint32_t maximum)
{
    Fd fd(::open(narrow(path).c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.fd < 0)
        return lastError();
    struct stat st;
    if (::fstat(fd.fd, &st) != 0)
        return lastError();
    return readBytes(fd.fd, std::min<uint64_t>(static_cast<uint64_t>(st.st_size), maximum), out);
}

unsigned CFileAPI::readFileTail(const std::wstring& path, std::string& out, uint32_t count)
{
    Fd fd(::open(narrow(path).c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.fd < 0)
        return lastError();
    struct stat st;
    if (::fstat(fd.fd, &st) != 0)
        return lastError();
    if (static_cast<uint64_t>(st.st_size) < count)
        return kBasErrorNegativeSeek;
    if (::lseek(fd.fd, st.st_size - count, SEEK_SET) < 0)
        return lastError();
    return readBytes(fd.fd, count, out);
}

namespace {

// Writes to a temporary sibling and renames it over the path, so a reader never sees half a file.
class AtomicFile {
public:
    explicit AtomicFile(const std::string& path) : m_path(path)
    {
        m_temp = path + ".tmp-XXXXXX";
        m_fd = ::mkostemp(m_temp.data(), O_CLOEXEC);
        if (m_fd < 0)
            m_error = lastError();
    }
    ~AtomicFile()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
            ::unlink(m_temp.c_str());
        }
    }
    unsigned error() const { return m_error; }
    int fd() const { return m_fd; }
    unsigned commit()
    {
        if (::fchmod(m_fd, 0644) != 0 || ::fsync(m_fd) != 0) {
            return lastError();
        }
        const int fd = m_fd;
        m_fd = -1;
        if (::close(fd) != 0 || ::rename(m_temp.c_str(), m_path.c_str()) != 0) {
            const unsigned err = lastError();
            ::unlink(m_temp.c_str());
            return err;
        }
        return 0;
    }

private:
    std::string m_path;
    std::string m_temp;
    int m_fd = -1;
    unsigned m_error = 0;
};

} // namespace

unsigned CFileAPI::writeFile(const std::wstring& path, const void* data, uint32_t length)
{
    if (!data && length)
        return kBasErrorInvalidParameter;
    AtomicFile file(narrow(path));
    if (file.error())
        return file.error();
    auto* p = static_cast<const char*>(data);
    for (uint32_t done = 0; done < length;) {
        const uint32_t n = std::min<uint32_t>(length - done, kSmallBlock);
        if (!writeFully(file.fd(), p + done, n))
            return lastError();
        done += n;
    }
    return file.commit();
}

unsigned CFileAPI::writeFileFromStream(const std::wstring& path, CInputStream* source, uint64_t total)
{
    if (!source)
        return kBasErrorInvalidParameter;
    AtomicFile file(narrow(path));
    if (file.error())
        return file.error();
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kFeedBlock]);
    if (!buffer)
        return kBasErrorNotEnoughMemory;
    while (total > 0) {
        uint64_t n = std::min<uint64_t>(total, kFeedBlock);
        const uint32_t err = source->read(buffer.get(), &n);
        if (err)
            return err;
        if (n == 0)
            return kBasErrorHandleEof; // the stream ended before the promised size
        if (!writeFully(file.fd(), buffer.get(), static_cast<size_t>(n)))
            return lastError();
        total -= n;
    }
    return file.commit();
}

void CFileAPI::collectTransformResult(std::vector<unsigned char>& out, CTransformContext* context)
{
    if (!context) {
        out.clear();
        return;
    }
    out.resize(context->resultSize());
    if (!out.empty())
        context->copyResult(out.data(), out.size());
}

unsigned CFileAPI::transformFile(const std::wstring& path, CTransformProvider* provider, std::vector<unsigned char>& out)
{
    if (!provider)
        return kBasErrorInvalidParameter;
    std::unique_ptr<CTransformContext> context(provider->createContext());
    if (!context)
        return kBasErrorNotEnoughMemory;
    context->initialize();
    unsigned err = 0;
    {
        Fd fd(::open(narrow(path).c_str(), O_RDONLY | O_CLOEXEC));
        struct stat st;
        if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0) {
            err = lastError();
        } else {
            uint64_t size = static_cast<uint64_t>(st.st_size);
            char buffer[kSmallBlock];
            while (size > 0) {
                size_t got = 0;
                errno = 0;
                if (!readFully(fd.fd, buffer, static_cast<size_t>(std::min<uint64_t>(size, sizeof(buffer))), got) ||
                    got == 0) {
                    err = errno ? lastError() : 38;
                    break;
                }
                context->update(buffer, got);
                size -= got;
            }
        }
    }
    context->finalize();
    collectTransformResult(out, context.get());
    return err;
}

int64_t CFileAPI::parseNumberField(const char* text, size_t length, int radix)
{
    if (!text || length >= 32)
        return 0;
    char buffer[32];
    std::memcpy(buffer, text, length);
    buffer[length] = 0;
    return std::strtoll(buffer, nullptr, radix);
}

std::wstring CFileAPI::makeValidFileName(const std::wstring& name, wchar_t kept)
{
    std::wstring out = name;
    for (wchar_t& c : out) {
        if (c == kept)
            continue;
        switch (c) {
        case L'\\': case L'/': case L'|': case L'<': case L'>': case L'?': case L'*': case L':': case L'"':
            c = L'_';
            break;
        default: break;
        }
    }
    return out;
}

// Directory trees ------------------------------------------------------------------------------

unsigned CFileAPI::createDirectoryPath(const std::wstring& path)
{
    std::string p = narrow(path);
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    if (p.empty())
        return kBasErrorInvalidParameter;
    struct stat st;
    if (::stat(p.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : kBasErrorInvalidParameter;
    if (errno != ENOENT && errno != ENOTDIR)
        return lastError();
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos)
        return kBasErrorInvalidParameter;
    if (slash > 0) {
        const unsigned err = createDirectoryPath(basUtf8ToWide(p.substr(0, slash)));
        if (err)
            return err;
    }
    if (::mkdir(p.c_str(), 0755) != 0) {
        if (errno == EEXIST)
            return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : kBasErrorInvalidParameter;
        return lastError();
    }
    return 0;
}

unsigned CFileAPI::isDirectory(const std::wstring& path, bool allowReparsePoint)
{
    const std::string p = narrow(path);
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0)
        return lastError();
    if (S_ISLNK(st.st_mode)) {
        if (!allowReparsePoint || ::stat(p.c_str(), &st) != 0)
            return kBasErrorInvalidParameter;
    }
    return S_ISDIR(st.st_mode) ? 0 : kBasErrorInvalidParameter;
}

namespace {

std::string withSlash(std::string p)
{
    if (p.empty() || p.back() != '/')
        p += '/';
    return p;
}

unsigned copyLink(const std::string& from, const std::string& to)
{
    std::vector<char> target(PATH_MAX + 1);
    const ssize_t n = ::readlink(from.c_str(), target.data(), PATH_MAX);
    if (n < 0)
        return lastError();
    target[static_cast<size_t>(n)] = 0;
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return kBasErrorAccessDenied;
        if (::unlink(to.c_str()) != 0)
            return lastError();
    }
    return ::symlink(target.data(), to.c_str()) == 0 ? 0 : lastError();
}

unsigned copyPlainFile(const std::string& from, const std::string& to, mode_t mode)
{
    Fd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (in.fd < 0)
        return lastError();
    // O_NOFOLLOW: a link standing at the destination is refused, never written through.
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode & 07777));
    if (out.fd < 0)
        return lastError();
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kZlibBuffer]);
    if (!buffer)
        return kBasErrorNotEnoughMemory;
    while (true) {
        ssize_t n = ::read(in.fd, buffer.get(), kZlibBuffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return lastError();
        }
        if (n == 0)
            break;
        if (!writeFully(out.fd, buffer.get(), static_cast<size_t>(n)))
            return lastError();
    }
    return 0;
}

unsigned walkTree(const std::string& source, const std::string& destination, bool recursive, bool move)
{
    struct stat st;
    if (::lstat(source.c_str(), &st) != 0)
        return lastError();
    if (!S_ISDIR(st.st_mode))
        return kBasErrorInvalidParameter;
    // The destination must be a real folder: a link there would carry the tree elsewhere.
    if (::lstat(destination.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return kBasErrorInvalidParameter;
    unsigned err = CFileAPI::createDirectoryPath(basUtf8ToWide(destination));
    if (err)
        return err;
    const std::string src = withSlash(source), dst = withSlash(destination);
    DIR* dir = ::opendir(src.c_str());
    if (!dir)
        return kBasErrorInvalidParameter;
    while (!err) {
        errno = 0;
        dirent* e = ::readdir(dir);
        if (!e)
            break;
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string from = src + name, to = dst + name;
        if (::lstat(from.c_str(), &st) != 0) {
            err = lastError();
            break;
        }
        if (S_ISDIR(st.st_mode)) {
            if (recursive)
                err = walkTree(from, to, true, move);
            continue;
        }
        if (move && ::rename(from.c_str(), to.c_str()) == 0)
            continue;
        if (move && errno != EXDEV) {
            err = lastError();
            break;
        }
        if (S_ISLNK(st.st_mode))
            err = copyLink(from, to);
        else if (S_ISREG(st.st_mode))
            err = copyPlainFile(from, to, st.st_mode);
        else
            continue; // devices, pipes and sockets are not copied
        if (!err && move && ::unlink(from.c_str()) != 0)
            err = lastError();
    }
    ::closedir(dir);
    return err;
}

// A destination that is the source itself or lies inside it would have the walk truncate files
// onto themselves, delete what it just moved, or nest copies until paths grow too long.
bool destinationInsideSource(const std::string& source, const std::string& destination)
{
    std::error_code ec;
    const fs::path src = fs::weakly_canonical(source, ec);
    if (ec)
        return false; // the walk reports the unreadable source
    const fs::path dst = fs::weakly_canonical(destination, ec);
    if (ec)
        return false;
    auto s = src.begin(), d = dst.begin();
    for (; s != src.end() && !s->empty(); ++s, ++d)
        if (d == dst.end() || *s != *d)
            return false;
    return true;
}

} // namespace

unsigned CFileAPI::copyDirectory(const std::wstring& source, const std::wstring& destination, bool recursive)
{
    if (destinationInsideSource(narrow(source), narrow(destination)))
        return kBasErrorInvalidParameter;
    return walkTree(narrow(source), narrow(destination), recursive, false);
}

unsigned CFileAPI::moveDirectory(const std::wstring& source, const std::wstring& destination, bool recursive)
{
    if (destinationInsideSource(narrow(source), narrow(destination)))
        return kBasErrorInvalidParameter;
    const unsigned err = walkTree(narrow(source), narrow(destination), recursive, true);
    if (!err)
        deleteDirectory(source, recursive);
    return err;
}

unsigned CFileAPI::deleteDirectory(const std::wstring& path, bool recursive)
{
    const std::string p = narrow(path);
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return 0;
    if (::rmdir(p.c_str()) == 0)
        return 0;
    if ((errno != ENOTEMPTY && errno != EEXIST) || !recursive)
        return lastError();
    const std::string base = withSlash(p);
    DIR* dir = ::opendir(base.c_str());
    if (!dir)
        return lastError();
    unsigned err = 0;
    while (!err) {
        errno = 0;
        dirent* e = ::readdir(dir);
        if (!e)
            break;
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string child = base + name;
        if (::lstat(child.c_str(), &st) != 0) {
            err = lastError();
            break;
        }
        if (S_ISDIR(st.st_mode))
            err = deleteDirectory(basUtf8ToWide(child), true);
        else if (::unlink(child.c_str()) != 0) // links are removed, never followed
            err = lastError();
    }
    ::closedir(dir);
    if (err)
        return err;
    return ::rmdir(p.c_str()) == 0 ? 0 : lastError();
}
