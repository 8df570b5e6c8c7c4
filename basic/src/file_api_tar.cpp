// The tar stream splitter.
#include "basic/file_api.h"

#include "basic/error_codes.h"
#include "basic/log.h"
#include "file_api_io.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>

using namespace basic_file;

namespace {

constexpr size_t kMaxMetaRecord = 1 << 20; // long names and pax records

// The first count parts joined with '/': {a, b, c} with 2 gives "a/b". m_links holds names in this
// form, so lookups must build their keys here too.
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
    // Only the folders above the entry are looked up: for a/b/c that is "a" and "a/b".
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
    // An empty or absolute target is refused outright. A symbolic link starts the walk in its own
    // folder, a hard link at the root. Link a/b with target ../c goes from {a} to {} to {c} and
    // passes; ../../c needs a step above the root and fails.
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
        // Tested before each step. If d is an earlier link, target d/../x is refused, since the
        // system would resolve ".." from where d points, not from the root.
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
        // In base-256 the first byte is the marker 0x80 and the rest is a big-endian number. The
        // top byte of value must be zero before each shift, or it would be pushed out of 64 bits.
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
        // Three more bits must fit: a value below 2^61 times 8 stays below 2^64. "0000644" gives
        // 6*64 + 4*8 + 4 = 420.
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

} // namespace

// A state machine over a stream that may be cut anywhere: first entry data counted by m_left, then
// m_padding, then a header gathered in m_header. Whatever is unfinished waits in the members for
// the next call. Once m_failed is set, each later call fails as well.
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
    // A name or link target read here overrides the one in the next ordinary header; startEntry
    // uses it once and clears it. The text ends at its first NUL, or is kept whole when there is
    // none.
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
            // The length counts the whole record, with its own digits, the blank and the newline.
            // For "12 path=a/b\n" space is 2, and the record is the 12 - 2 - 2 = 8 characters
            // "path=a/b".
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

// Sets m_left, m_padding and the kind of entry for consume. An error returned here fails the
// stream, while an entry with an unsafe path is only logged: m_passing stays false and consume
// counts its data down without handing it on.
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
    // consume goes on gathering headers after it, so a zero block does not stop the reading.
    if (zero)
        return 0; // end-of-archive block
    onHeader(m_header, sizeof(m_header));

    uint64_t stored = 0;
    if (!tarNumber(m_header + 148, 8, stored))
        return kBasErrorInvalidData;
    // The checksum is the sum of all header bytes, with its own 8 bytes at 148 to 155 taken as
    // blanks.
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
    // Data is filled up to whole 512-byte blocks: size 700 leaves 700 % 512 = 188, so 324 bytes of
    // padding follow.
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
            // The six bytes include the closing NUL. The GNU form has a blank there, and its bytes
            // at 345 are not a name prefix.
            const bool posix = std::memcmp(m_header + 257, "ustar", 6) == 0;
            const std::string prefix = posix ? fieldText(m_header + 345, 155) : std::string();
            name = prefix.empty() ? fieldText(m_header, 100) : prefix + "/" + fieldText(m_header, 100);
        }
        std::string link = !m_nextLink.empty() ? m_nextLink : fieldText(m_header + 157, 100);
        // Cleared even if the entry is refused below, or its long name would pass to the entry
        // after it.
        m_nextName.clear();
        m_nextLink.clear();
        std::vector<std::string> parts;
        bool safe = safeComponents(name, parts) && !throughLink(parts, m_links);
        if (safe && (type == '1' || type == '2'))
            safe = linkStaysInside(name, link, type == '1', m_links);
        if (!safe) {
            basLogError("Refused tar entry %s", name.c_str());
        } else if (!name.empty()) {
            // Remembered for the entries that follow: throughLink and linkStaysInside test against
            // these names.
            if (type == '2' && !parts.empty())
                m_links.insert(joinParts(parts, parts.size()));
            m_passing = true;
            onEntry(name, size);
        }
    }
    // consume calls endEntry when m_left runs down to 0, which cannot happen for an entry that
    // starts at 0.
    if (size == 0)
        endEntry();
    return 0;
}

unsigned CFileAPI::CUntarDataCallback::finish()
{
    // Missing padding or end blocks are accepted.
    if (m_failed || m_left > 0 || m_collected > 0)
        return kBasErrorInvalidData; // cut inside an entry or a header
    return 0;
}
