#include "basic/input_stream.h"

#include "basic/error_codes.h"
#include "basic/path_utils.h"
#include "basic/strings.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kSkipBuffer = 10240;
// Without a known remaining size, counted data is read in pieces of this size, so a false count
// never makes us allocate more than the data that really arrives.
constexpr uint64_t kReadPiece = 64 * 1024;

// Reads until `want` bytes or the end of the data; stores the bytes read.
uint32_t readFully(CInputStream& stream, void* buffer, uint64_t want, uint64_t* got)
{
    auto* p = static_cast<uint8_t*>(buffer);
    uint64_t total = 0;
    while (total < want) {
        uint64_t n = want - total;
        if (uint32_t err = stream.read(p + total, &n)) {
            *got = total;
            return err;
        }
        if (n == 0)
            break;
        total += n;
    }
    *got = total;
    return 0;
}

// Reads up to `count` bytes into `out`, growing it only as data arrives.
uint32_t readCounted(CInputStream& stream, std::string& out, uint64_t count)
{
    out.clear();
    uint64_t left = 0;
    if (stream.remaining(&left))
        count = std::min(count, left);
    while (out.size() < count) {
        uint64_t piece = std::min<uint64_t>(kReadPiece, count - out.size());
        size_t at = out.size();
        out.resize(at + piece);
        uint64_t got = 0;
        uint32_t err = readFully(stream, &out[at], piece, &got);
        out.resize(at + got);
        if (err)
            return err;
        if (got < piece)
            break;
    }
    return 0;
}

} // namespace

uint32_t CInputStream::skip(uint64_t* count)
{
    if (!count)
        return kBasErrorInvalidParameter;
    uint8_t buffer[kSkipBuffer];
    uint64_t remaining = *count, total = 0;
    while (remaining > 0) {
        uint64_t n = std::min<uint64_t>(remaining, kSkipBuffer);
        if (uint32_t err = read(buffer, &n))
            return err;
        remaining -= n;
        total += n;
        if (n == 0)
            break;
    }
    *count = total;
    return 0;
}

// ---------------------------------------------------------------------------------------------

CInputFileStream::CInputFileStream(const std::wstring& path) { open(path); }
CInputFileStream::CInputFileStream(const char* utf8Path) { open(utf8Path ? basUtf8ToWide(utf8Path) : std::wstring()); }
CInputFileStream::CInputFileStream(const wchar_t* path) { open(path ? std::wstring(path) : std::wstring()); }

CInputFileStream::CInputFileStream(int handle) : m_handle(handle), m_owned(false)
{
    if (handle == kInvalidFileHandle)
        m_openError = kBasErrorInvalidHandle;
}

CInputFileStream::~CInputFileStream()
{
    if (m_owned)
        closeFileHandle(m_handle);
}

void CInputFileStream::open(const std::wstring& path)
{
    if (path.empty()) {
        m_openError = ENOENT;
        return;
    }
    // Opened as named, not through its extended-length form: that would turn a backslash of a
    // file name into a separator.
    m_handle = ::open(platform::nativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (m_handle < 0) {
        m_openError = static_cast<uint32_t>(errno);
        m_handle = kInvalidFileHandle;
        return;
    }
    m_owned = true;
}

uint32_t CInputFileStream::read(void* buffer, uint64_t* size)
{
    if (m_openError)
        return m_openError;
    if (!size || (!buffer && *size))
        return kBasErrorInvalidParameter;
    size_t want = static_cast<size_t>(std::min<uint64_t>(*size, 0x7FFFF000));
    for (;;) {
        ssize_t n = ::read(m_handle, buffer, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return static_cast<uint32_t>(errno);
        *size = static_cast<uint64_t>(n);
        return 0;
    }
}

uint32_t CInputFileStream::skip(uint64_t* count)
{
    if (m_openError)
        return m_openError;
    if (!count)
        return kBasErrorInvalidParameter;
    if (*count > static_cast<uint64_t>(INT64_MAX))
        return kBasErrorInvalidParameter;
    if (::lseek(m_handle, static_cast<off_t>(*count), SEEK_CUR) < 0)
        return static_cast<uint32_t>(errno);
    return 0;
}

bool CInputFileStream::remaining(uint64_t* left) const
{
    if (m_openError || !left)
        return false;
    struct stat st {};
    if (::fstat(m_handle, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    off_t pos = ::lseek(m_handle, 0, SEEK_CUR);
    if (pos < 0)
        return false;
    *left = st.st_size > pos ? static_cast<uint64_t>(st.st_size - pos) : 0;
    return true;
}

// ---------------------------------------------------------------------------------------------

CInputMemStream::CInputMemStream(const void* data, uint64_t size)
{
    const auto* p = static_cast<const uint8_t*>(data);
    setRange(p, p ? p + size : p);
}

uint32_t CInputMemStream::read(void* buffer, uint64_t* size)
{
    if (!size)
        return kBasErrorInvalidParameter;
    uint64_t n = std::min<uint64_t>(*size, static_cast<uint64_t>(m_end - m_next));
    if (n && buffer)
        std::memcpy(buffer, m_next, n);
    m_next += n;
    *size = n;
    return 0;
}

uint32_t CInputMemStream::skip(uint64_t* count)
{
    if (!count)
        return kBasErrorInvalidParameter;
    uint64_t n = std::min<uint64_t>(*count, static_cast<uint64_t>(m_end - m_next));
    m_next += n;
    *count = n;
    return 0;
}

bool CInputMemStream::remaining(uint64_t* left) const
{
    if (!left)
        return false;
    *left = static_cast<uint64_t>(m_end - m_next);
    return true;
}

// ---------------------------------------------------------------------------------------------

uint32_t basReadUInt32(CInputStream& stream, uint32_t* value)
{
    uint8_t b[4];
    uint64_t got = 0;
    if (uint32_t err = readFully(stream, b, 4, &got))
        return err;
    if (got < 4)
        return kBasErrorInvalidData;
    if (value)
        *value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return 0;
}

uint32_t basReadWChars(CInputStream& stream, std::wstring* out, uint32_t count)
{
    if (!out)
        return kBasErrorInvalidParameter;
    std::string bytes;
    if (uint32_t err = readCounted(stream, bytes, uint64_t(count) * 2))
        return err;
    std::u16string units(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) | static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
    *out = platform::fromUtf16(units);
    return 0;
}

uint32_t basReadWString(CInputStream& stream, std::wstring* out)
{
    if (!out)
        return kBasErrorInvalidParameter;
    uint32_t count = 0;
    if (uint32_t err = basReadUInt32(stream, &count))
        return err;
    uint64_t left = 0;
    if (stream.remaining(&left) && uint64_t(count) * 2 > left)
        return kBasErrorInvalidData;
    return basReadWChars(stream, out, count);
}

uint32_t basReadString(CInputStream& stream, std::string* out, uint64_t count)
{
    if (!out)
        return kBasErrorInvalidParameter;
    std::string bytes;
    if (uint32_t err = readCounted(stream, bytes, count))
        return err;
    out->swap(bytes);
    return 0;
}

namespace {

template <class Byte>
uint32_t readBytes(CInputStream& stream, std::vector<Byte>* out, uint64_t count)
{
    if (!out)
        return kBasErrorInvalidParameter;
    std::string bytes;
    uint32_t err = readCounted(stream, bytes, count);
    if (err) {
        out->clear();
        return err;
    }
    out->assign(bytes.begin(), bytes.end());
    return 0;
}

} // namespace

uint32_t basReadBytes(CInputStream& stream, std::vector<uint8_t>* out, uint64_t count)
{
    return readBytes(stream, out, count);
}

uint32_t basReadBytes(CInputStream& stream, std::vector<char>* out, uint64_t count)
{
    return readBytes(stream, out, count);
}

uint32_t basReadLine(CInputStream& stream, std::string* out)
{
    if (!out)
        return kBasErrorInvalidParameter;
    for (;;) {
        char c = 0;
        uint64_t n = 1;
        if (uint32_t err = stream.read(&c, &n)) {
            out->clear();
            return err;
        }
        if (n == 0)
            return 0;
        if (c == '\n') {
            if (!out->empty() && out->back() == '\r')
                out->pop_back();
            return 0;
        }
        *out += c;
    }
}
