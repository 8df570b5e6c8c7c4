#include "basic/file_api.h"

#include "basic/error_codes.h"
#include "basic/input_stream.h"
#include "basic/strings.h"
#include "fd_io.h"
#include "file_api_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

using namespace basic_file;

namespace basic_file {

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

} // namespace basic_file

namespace {

constexpr size_t kFeedBlock = 16384;
constexpr size_t kSmallBlock = 4096;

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

// Opens the file for reading and tells its state; 0 or the Win32 code.
unsigned openForReading(const std::wstring& path, Fd& fd, struct stat& st)
{
    fd.fd = ::open(narrow(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0)
        return lastError();
    return 0;
}

} // namespace

unsigned CFileAPI::readFile(const std::wstring& path, std::string& out, uint32_t maximum)
{
    Fd fd;
    struct stat st;
    if (const unsigned err = openForReading(path, fd, st))
        return err;
    return readBytes(fd.fd, std::min<uint64_t>(static_cast<uint64_t>(st.st_size), maximum), out);
}

unsigned CFileAPI::readFileTail(const std::wstring& path, std::string& out, uint32_t count)
{
    Fd fd;
    struct stat st;
    if (const unsigned err = openForReading(path, fd, st))
        return err;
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
        if (basic_io::writeAll(file.fd(), p + done, n) != 0)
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
        if (basic_io::writeAll(file.fd(), buffer.get(), static_cast<size_t>(n)) != 0)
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
                    err = errno ? lastError() : kBasErrorHandleEof;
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
