// The cpio extractor.
#include "basic/file_api.h"

#include "basic/error_codes.h"
#include "basic/log.h"
#include "basic/strings.h"
#include "fd_io.h"
#include "file_api_io.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace basic_file;

namespace {

constexpr uint32_t kMaxCpioName = 4096;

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
            if (m_output >= 0 && basic_io::writeAll(m_output, m_input.data() + pos, n) != 0) {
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
