/*
 * Holds a run of bytes that lives either in memory or in a file, and hands it out as a pointer, a
 * stream or a copy saved to disk. A buffer made from a file records only its path and size; data()
 * maps the file on first use, under a lock, and later calls return the same view. loaded() yields
 * a buffer whose bytes are already reachable, and the memory stream holds on to that one while it
 * reads. The factories and saveAs() answer failure with an empty pointer.
 */
#include "basic/data_buffer.h"

#include "basic/error_codes.h"
#include "basic/log.h"
#include "basic/path_utils.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The path as named: its extended-length form would turn a backslash of a name into a separator.
std::string osPath(const std::wstring& path) { return platform::nativePath(path); }

// Keeps the buffer whose bytes it reads alive.
class CDataBufferMemStream : public CInputMemStream {
public:
    // A missing buffer, or one whose file cannot be mapped, is replaced by the shared empty
    // buffer, so m_buffer is not null afterwards.
    explicit CDataBufferMemStream(std::shared_ptr<const CDataBuffer> buffer)
    {
        if (!buffer)
            buffer = basEmptyDataBuffer();
        m_buffer = buffer->loaded();
        if (!m_buffer)
            m_buffer = basEmptyDataBuffer();
        const uint8_t* begin = m_buffer->data();
        setRange(begin, begin ? begin + m_buffer->size() : begin);
    }

private:
    std::shared_ptr<const CDataBuffer> m_buffer;
};

// Returns 0 or an errno value. write() may take fewer bytes than asked, so the loop moves on by
// what was taken. A write of 0 bytes is reported as EIO, since retrying it could go on without
// end.
int writeAll(int fd, const uint8_t* data, uint64_t size)
{
    while (size > 0) {
        size_t piece = static_cast<size_t>(std::min<uint64_t>(size, 1u << 30));
        ssize_t n = ::write(fd, data, piece);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        data += n;
        size -= static_cast<uint64_t>(n);
    }
    return 0;
}

// Writes the target through a temporary file beside it, so no partial file ever appears under
// its name. Without overwrite an existing target is left alone (link fails on it).
template <class Fill>
bool writeAtomically(const std::string& target, bool overwrite, Fill fill)
{
    // The temporary file lies in the target's directory because rename and link work only within
    // one file system. mkstemp fills in the X's in place and creates the file for its owner alone,
    // hence the change of mode that follows.
    std::string tmp = target + ".XXXXXX";
    int fd = ::mkstemp(tmp.data());
    if (fd < 0)
        return false;
    ::fchmod(fd, 0644);
    // The contents are flushed to disk before the target name is given to them, so a crash cannot
    // leave that name on data that was not yet written.
    bool ok = fill(fd) == 0 && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok) {
        // A rename uses up the temporary name, and the unlink below then finds nothing. After link
        // the file has two names, and the unlink removes the temporary one.
        if (overwrite)
            ok = ::rename(tmp.c_str(), target.c_str()) == 0;
        else
            ok = ::link(tmp.c_str(), target.c_str()) == 0;
    }
    ::unlink(tmp.c_str());
    return ok;
}

} // namespace

std::shared_ptr<CDataBuffer> basEmptyDataBuffer()
{
    // A local static is set up on the first call, once even with several threads, so static
    // initialisers in other source files can call this as well.
    static const std::shared_ptr<CDataBuffer> empty = std::make_shared<CDataBuffer>();
    return empty;
}

namespace {
// Created during static initialisation, as the library's other users expect.
const std::shared_ptr<CDataBuffer> g_emptyAtStart = basEmptyDataBuffer();
} // namespace

// ---------------------------------------------------------------------------------------------
// Mapping

const void* CMappedFile::map(int handle) { return map(handle, 0); }

// Maps the whole file read-only. On success the object takes over the handle, and close() gives it
// back; on failure the result is null, errno is set and the caller still owns the handle. needed
// is the least size the file must have. The object must not hold a mapping yet, because its view
// and handle are overwritten.
const void* CMappedFile::map(int handle, uint64_t needed)
{
    struct stat st {};
    if (::fstat(handle, &st) != 0) {
        // errno is kept across the log call, which may change it.
        int err = errno;
        basLogDebug("Unable to obtain size of file, error 0x%08X", static_cast<unsigned>(err));
        errno = err;
        return nullptr;
    }
    if (st.st_size == 0) {
        basLogDebug("Size of file is zero");
        errno = kBasErrorEmpty;
        return nullptr;
    }
    const auto size = static_cast<uint64_t>(st.st_size);
    // A file that shrank below what the caller will read must not be mapped: touching a page
    // past its end would kill the process.
    if (needed > size) {
        basLogDebug("File is shorter than expected (%llu of %llu bytes)", static_cast<unsigned long long>(size),
                    static_cast<unsigned long long>(needed));
        errno = EIO;
        return nullptr;
    }
    void* view = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, handle, 0);
    if (view == MAP_FAILED) {
        int err = errno;
        basLogDebug("Unable to map view of file, error 0x%08X", static_cast<unsigned>(err));
        errno = err;
        return nullptr;
    }
    m_handle = handle;
    m_view = view;
    m_fileSize = size;
    m_viewSize = size;
    return m_view;
}

const void* CMappedFile::open(const std::wstring& path)
{
    const std::string p = osPath(path);
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        basLogDebug("Unable to open \"%s\" file into memory, error 0x%08X", p.c_str(), static_cast<unsigned>(err));
        errno = err;
        return nullptr;
    }
    // map() takes the descriptor only when it succeeds, so a failure has to close it here.
    const void* view = map(fd);
    if (!view) {
        int err = errno;
        ::close(fd);
        basLogDebug("Unable to map \"%s\" file into memory, error 0x%08X", p.c_str(), static_cast<unsigned>(err));
        errno = err;
    }
    return view;
}

// Both steps are tried even if the first fails; when both fail, the error from closing the handle
// is the one returned. With nothing mapped or open the result is 0.
int CMappedFile::close()
{
    int result = 0;
    if (m_view) {
        if (::munmap(m_view, static_cast<size_t>(m_viewSize)) != 0) {
            result = errno;
            basLogDebug("Unable to unmap view of file, error 0x%08X", static_cast<unsigned>(result));
        }
        m_view = nullptr;
    }
    if (m_handle != kInvalidFileHandle) {
        if (int err = closeFileHandle(m_handle)) {
            result = err;
            basLogDebug("Unable to close handle to file, error 0x%08X", static_cast<unsigned>(err));
        }
    }
    m_fileSize = m_viewSize = 0;
    return result;
}

// ---------------------------------------------------------------------------------------------
// Buffer

CDataBuffer::CDataBuffer(const std::wstring& path, uint64_t size) : m_path(path), m_size(size) {}

CDataBuffer::CDataBuffer(const void* data, uint64_t size) : m_size(size)
{
    // Size 0 still allocates one byte, so that m_bytes is set and data() returns a usable pointer.
    // The array starts zeroed, which is what a null data with a size above 0 yields.
    m_bytes.reset(new uint8_t[size ? size : 1]());
    if (data && size)
        std::memcpy(m_bytes.get(), data, size);
}

std::shared_ptr<const CDataBuffer> CDataBuffer::fromMemory(const void* data, uint64_t size)
{
    try {
        return std::make_shared<CDataBuffer>(data, size);
    } catch (...) {
        return {};
    }
}

std::shared_ptr<const CDataBuffer> CDataBuffer::fromString(const std::string& bytes)
{
    return fromMemory(bytes.data(), bytes.size());
}

// The file is opened only to check that it is a regular file and to learn its size; no bytes are
// read. The size is thus a snapshot, which data() later hands to map() so that a file that has
// shrunk since is refused.
std::shared_ptr<const CDataBuffer> CDataBuffer::fromFile(const std::wstring& path)
{
    if (path.empty())
        return {};
    int fd = ::open(osPath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    closeFileHandle(fd);
    if (!ok)
        return {};
    try {
        return std::make_shared<CDataBuffer>(path, static_cast<uint64_t>(st.st_size));
    } catch (...) {
        return {};
    }
}

// Null means that there are neither bytes nor a path, that the file was empty, or that it could
// not be mapped. A failure is not remembered, so the next call tries again.
const uint8_t* CDataBuffer::data() const
{
    if (m_bytes)
        return m_bytes.get();
    if (m_path.empty())
        return nullptr;
    // Without the lock two threads could both find no view and map the file twice, losing one
    // mapping.
    std::lock_guard<std::mutex> lock(m_mapLock);
    if (m_mapping.view())
        return static_cast<const uint8_t*>(m_mapping.view());
    if (m_size == 0) {
        basLogDebug("Size of file is zero");
        return nullptr;
    }
    const std::string p = osPath(m_path);
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        basLogDebug("Unable to open \"%s\" file into memory, error 0x%08X", p.c_str(), static_cast<unsigned>(errno));
        return nullptr;
    }
    const void* view = m_mapping.map(fd, m_size);
    if (!view) {
        basLogDebug("Unable to map \"%s\" file into memory, error 0x%08X", p.c_str(), static_cast<unsigned>(errno));
        ::close(fd);
        return nullptr;
    }
    return static_cast<const uint8_t*>(view);
}

// The stream comes back with a reference added for the caller. A file buffer is read through a
// file stream and needs no mapping. A memory buffer must be owned by a shared_ptr, because the
// stream has to keep it alive; otherwise the result is null.
CInputStream* CDataBuffer::openStream() const
{
    CInputStream* stream = nullptr;
    try {
        if (isFile()) {
            stream = new CInputFileStream(m_path);
        } else {
            std::shared_ptr<const CDataBuffer> self = weak_from_this().lock();
            if (!self)
                return nullptr;
            stream = new CDataBufferMemStream(self);
        }
    } catch (...) {
        return nullptr;
    }
    stream->addRef();
    return stream;
}

std::shared_ptr<const CDataBuffer> CDataBuffer::saveAs(const std::wstring& path, bool overwrite) const
{
    // Saving onto the buffer's own path writes nothing. The test compares the path text only, so
    // another spelling of the same file goes through a full copy.
    if (!m_path.empty() && path == m_path) {
        auto self = weak_from_this().lock();
        if (self)
            return self;
    }
    if (path.empty())
        return {};
    const std::string target = osPath(path);
    bool ok;
    uint64_t written = m_size;
    if (isFile()) {
        written = 0;
        int src = ::open(osPath(m_path).c_str(), O_RDONLY | O_CLOEXEC);
        if (src < 0)
            return {};
        ok = writeAtomically(target, overwrite, [&](int fd) {
            char buf[65536];
            for (;;) {
                ssize_t n = ::read(src, buf, sizeof buf);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    return errno;
                if (n == 0)
                    return 0;
                if (int err = writeAll(fd, reinterpret_cast<uint8_t*>(buf), static_cast<uint64_t>(n)))
                    return err;
                written += static_cast<uint64_t>(n);
            }
        });
        ::close(src);
    } else {
        // A buffer without bytes still creates the target, as an empty file.
        ok = writeAtomically(target, overwrite, [&](int fd) { return m_bytes ? writeAll(fd, m_bytes.get(), m_size) : 0; });
    }
    if (!ok)
        return {};
    try {
        // The copy's size is what was really copied, should the source have changed since.
        return std::make_shared<CDataBuffer>(path, written);
    } catch (...) {
        return {};
    }
}

// Returns this buffer if it is empty, in memory or already mapped. Otherwise a second buffer for
// the same file is made and mapped, and this one stays unmapped.
std::shared_ptr<const CDataBuffer> CDataBuffer::loaded() const
{
    bool mapped;
    {
        std::lock_guard<std::mutex> lock(m_mapLock);
        mapped = m_mapping.view() != nullptr;
    }
    if (isEmpty() || m_bytes || mapped) {
        // The lock() result is null when no shared_ptr owns this buffer; a file buffer then goes
        // on to the copy below, while one without a path gives an empty pointer.
        auto self = weak_from_this().lock();
        if (self)
            return self;
    }
    if (m_path.empty())
        return {};
    try {
        // Passing on m_size rather than asking for it again makes the copy refuse a file that is
        // now shorter than this buffer claims.
        auto copy = std::make_shared<CDataBuffer>(m_path, m_size);
        if (!copy->data())
            return {};
        return copy;
    } catch (...) {
        return {};
    }
}
