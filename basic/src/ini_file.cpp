/*
 * Keeps an INI file in memory as an ordered list of sections and entries, with values in their
 * escaped file form. load() feeds the file in chunks to a line splitter, and parseLine() sorts
 * each line into the current section. Getters decode a value when asked; setters encode it and
 * raise m_modified if the stored text really changes. save() does nothing without that flag, and
 * otherwise writes the whole text to a temporary file and renames it over the old one. Lines that
 * are not understood are kept as raw entries, so comments survive a round trip.
 */
#include "basic/ini_file.h"

#include "basic/log.h"
#include "fd_io.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kChunk = 4096;

// Only ASCII letters are folded, so "Name" equals "NAME" while bytes of non-ASCII characters must
// match exactly. The result does not depend on the locale.
bool sameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

// Writes one UTF-16 unit as 1 to 3 bytes, without joining surrogate pairs. 0xE9, for example,
// becomes C3 A9. A surrogate half takes the 3-byte branch, and decodeValue() turns it back into
// the same unit.
void appendUnit(std::string& out, char16_t u)
{
    if (u < 0x80) {
        out += static_cast<char>(u);
    } else if (u < 0x800) {
        out += static_cast<char>(0xC0 | (u >> 6));
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (u >> 12));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    }
}

} // namespace

// Escapes what would break the line format, above all line ends, which would split the value in
// two. The flags cover characters that matter only in some places: ";" separates list items, and a
// leading space would be lost on reading.
std::string CIniFile::encodeValue(const std::wstring& value, bool escapeSemicolon, bool escapeLeadingSpace)
{
    std::string out;
    std::u16string units = platform::toUtf16(value);
    for (size_t i = 0; i < units.size(); ++i) {
        char16_t u = units[i];
        switch (u) {
        case 0: out += "\\0"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\\': out += "\\\\"; break;
        // parseLine() drops spaces after "=", so the first one is written as "\s". Later spaces
        // are safe from that and stay readable: " a b" becomes "\sa b".
        case ' ': out += (i == 0 && escapeLeadingSpace) ? "\\s" : " "; break;
        case ';': out += escapeSemicolon ? "\\;" : ";"; break;
        default: appendUnit(out, u);
        }
    }
    return out;
}

// Decodes from pos and leaves pos behind what it consumed, so a list is read by calling it again.
// In list mode an unescaped ";" ends the item and is consumed too. Each pass of the loop moves pos
// forward, which is what lets getStringList() terminate.
std::wstring CIniFile::decodeValue(const std::string& bytes, size_t& pos, bool listMode)
{
    std::u16string units;
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    while (pos < n) {
        unsigned c = s[pos];
        if (c == '\\') {
            // A backslash as the last byte has nothing to escape and stands for itself.
            if (pos + 1 >= n) {
                units += u'\\';
                ++pos;
                break;
            }
            char next = static_cast<char>(s[pos + 1]);
            switch (next) {
            case '0': units += u'\0'; break;
            case ';': units += u';'; break;
            case '\\': units += u'\\'; break;
            case 'n': units += u'\n'; break;
            case 'r': units += u'\r'; break;
            case 's': units += u' '; break;
            case 't': units += u'\t'; break;
            default:
                // An unknown escape keeps its backslash, so a hand-written "C:\dir" reads back
                // unchanged.
                units += u'\\';
                units += static_cast<char16_t>(static_cast<unsigned char>(next));
            }
            pos += 2;
        } else if (c == ';' && listMode) {
            ++pos;
            break;
        } else if (c >= 0xF0) {
            // A 4-byte sequence, as an editor writes characters beyond U+FFFF; this file's own
            // writer stores them as two 3-byte surrogate units instead.
            if (pos + 3 >= n) {
                units += u'\uFFFD';
                pos = n;
                break;
            }
            const char32_t cp = ((c & 0x07u) << 18) | ((s[pos + 1] & 0x3Fu) << 12) | ((s[pos + 2] & 0x3Fu) << 6)
                                | (s[pos + 3] & 0x3Fu);
            // F0 9F 98 80 gives 0x1F600; less 0x10000 that is 0xF600, which splits into D83D and
            // DE00. Values outside the range that surrogates can express become U+FFFD.
            if (cp >= 0x10000 && cp <= 0x10FFFF) {
                units += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
                units += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
            } else {
                units += u'\uFFFD';
            }
            pos += 4;
        } else if (c >= 0xE0) {
            // A lead byte whose sequence runs past the end of the value ends the value.
            if (pos + 2 >= n) {
                units += u'\uFFFD';
                pos = n;
                break;
            }
            units += static_cast<char16_t>(((c & 0x0F) << 12) | ((s[pos + 1] & 0x3F) << 6) | (s[pos + 2] & 0x3F));
            pos += 3;
        } else if (c >= 0x80) {
            if (pos + 1 >= n) {
                units += u'\uFFFD';
                pos = n;
                break;
            }
            units += static_cast<char16_t>(((c & 0x1F) << 6) | (s[pos + 1] & 0x3F));
            pos += 2;
        } else {
            // In single mode an unescaped ";" is kept: values written by setString hold it as is.
            units += static_cast<char16_t>(c);
            ++pos;
        }
    }
    return platform::fromUtf16(units);
}

// An m_current of -1 means that no section has been started. The file name is kept.
void CIniFile::clear()
{
    m_sections.clear();
    m_current = -1;
    m_pending.clear();
    m_inLineEnds = false;
    m_modified = false;
}

// Drops the old content before opening, so a file that cannot be opened leaves an empty object.
// The name is stored first, which lets a later save() create that file.
void CIniFile::load(const std::wstring& fileName)
{
    clear();
    m_fileName = fileName;
    int fd = ::open(platform::nativePath(fileName).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    char buf[kChunk];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        // A read interrupted by a signal has failed without losing data and is simply repeated.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        feed(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    finish();
}

// Parses the complete lines and keeps the rest in m_pending for the next chunk, so a line may span
// several chunks. A run of line ends counts as one, which copes with "\r\n" and drops blank lines
// between others.
void CIniFile::feed(const char* data, size_t size)
{
    m_pending.append(data, size);
    size_t start = 0;
    // A run of line ends cut by the chunk boundary goes on here; it must not yield an empty line.
    if (m_inLineEnds) {
        while (start < m_pending.size() && isLineEnd(m_pending[start]))
            ++start;
        if (start == m_pending.size()) {
            m_pending.clear();
            return;
        }
        m_inLineEnds = false;
    }
    for (;;) {
        size_t end = start;
        while (end < m_pending.size() && !isLineEnd(m_pending[end]))
            ++end;
        if (end == m_pending.size())
            break;
        parseLine(m_pending.substr(start, end - start));
        while (end < m_pending.size() && isLineEnd(m_pending[end]))
            ++end;
        start = end;
        if (start == m_pending.size()) {
            // Remembers that the run may continue. If "a=1\r" ends one chunk and "\nb=2" starts
            // the next, the "\n" is skipped there instead of yielding an empty line.
            m_inLineEnds = true;
            break;
        }
    }
    m_pending.erase(0, start);
}

// Parses a last line that has no line end. m_modified is cleared because content that came from
// the file is no change to save.
void CIniFile::finish()
{
    while (!m_pending.empty() && isLineEnd(m_pending.back()))
        m_pending.pop_back();
    if (!m_pending.empty())
        parseLine(m_pending);
    m_pending.clear();
    m_inLineEnds = false;
    m_modified = false;
}

// Recognises a section header, then "key=value", and keeps anything else as a raw line. A header
// needs a non-empty name, so "[]" falls through; text after the "]" is dropped. A repeated name
// starts another section of that name.
void CIniFile::parseLine(const std::string& line)
{
    size_t p = 0;
    while (p < line.size() && (line[p] == ' ' || line[p] == '\t'))
        ++p;
    std::string text = line.substr(p);
    if (text.size() >= 3 && text[0] == '[') {
        size_t close = text.find(']', 1);
        if (close != std::string::npos && close > 1) {
            m_sections.push_back(IniSection{text.substr(1, close - 1), {}});
            m_current = static_cast<long>(m_sections.size()) - 1;
            return;
        }
    }
    // Entries before the first header go into an unnamed section.
    if (m_current < 0) {
        m_sections.push_back(IniSection{});
        m_current = static_cast<long>(m_sections.size()) - 1;
    }
    auto& entries = m_sections[static_cast<size_t>(m_current)].entries;
    size_t eq = text.find('=');
    // "  name = a b" gives the key "name" and the value "a b": spaces around "=" go, those inside
    // the value stay. A line starting with "=" has no key and is kept raw.
    if (eq != std::string::npos && eq > 0) {
        std::string key = text.substr(0, eq);
        while (!key.empty() && key.back() == ' ')
            key.pop_back();
        size_t v = eq + 1;
        while (v < text.size() && text[v] == ' ')
            ++v;
        if (!key.empty()) {
            entries.push_back(IniEntry{key, text.substr(v)});
            return;
        }
    }
    // An empty key marks a raw line. The untrimmed line is stored, so its indentation survives
    // saving.
    entries.push_back(IniEntry{std::string(), line});
}

// Searches just the first section of that name, even if a later one with the same name holds the
// key; among repeated keys the first wins. The pointer refers into m_sections and must not be kept
// across a change.
const IniEntry* CIniFile::find(const std::string& section, const std::string& key) const
{
    for (const auto& s : m_sections) {
        if (!sameName(s.name, section))
            continue;
        for (const auto& e : s.entries)
            if (!e.key.empty() && sameName(e.key, key))
                return &e;
        return nullptr;
    }
    return nullptr;
}

// When the key is missing, out is left alone, so callers can preset a default.
bool CIniFile::getString(std::wstring& out, const std::string& section, const std::string& key) const
{
    const IniEntry* e = find(section, key);
    if (!e)
        return false;
    size_t pos = 0;
    out = decodeValue(e->value, pos, false);
    return true;
}

// Items are appended to out, which is not cleared. An empty value adds none, "a;;b" gives three
// with an empty one in the middle, and a final ";" adds no further item.
bool CIniFile::getStringList(std::vector<std::wstring>& out, const std::string& section, const std::string& key) const
{
    const IniEntry* e = find(section, key);
    if (!e)
        return false;
    size_t pos = 0;
    while (pos < e->value.size())
        out.push_back(decodeValue(e->value, pos, true));
    return true;
}

// Picks the section and entry by the same first-match rule as find(), so a value that was set is
// the one read back. An existing key keeps its spelling and place in the file.
void CIniFile::setEncoded(const std::string& encoded, const std::string& section, const std::string& key)
{
    IniSection* sec = nullptr;
    for (auto& s : m_sections)
        if (sameName(s.name, section)) {
            sec = &s;
            break;
        }
    if (!sec) {
        if (section.empty()) {
            // The unnamed section has no header in the file, so it must come first; further down
            // its entries would be read back as part of the section above. m_current is an index
            // and moves along with the shifted sections.
            m_sections.insert(m_sections.begin(), IniSection{});
            if (m_current >= 0)
                ++m_current;
            sec = &m_sections.front();
        } else {
            m_sections.push_back(IniSection{section, {}});
            sec = &m_sections.back();
        }
    }
    for (auto& e : sec->entries) {
        if (!e.key.empty() && sameName(e.key, key)) {
            // Setting the same text again does not count as a change, so save() has nothing to
            // write.
            if (e.value != encoded) {
                e.value = encoded;
                m_modified = true;
            }
            return;
        }
    }
    sec->entries.push_back(IniEntry{key, encoded});
    m_modified = true;
}

// A ";" stays unescaped because getString() reads it as an ordinary character.
void CIniFile::setString(const std::wstring& value, const std::string& section, const std::string& key)
{
    setEncoded(encodeValue(value, false, true), section, key);
}

// Items escape their own ";" so that the separators stay unique: "a;b" and "c" are stored as
// "a\;b;c".
void CIniFile::setStringList(const std::vector<std::wstring>& items, const std::string& section, const std::string& key)
{
    std::string joined;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i)
            joined += ';';
        joined += encodeValue(items[i], true, true);
    }
    setEncoded(joined, section, key);
}

// Values are already escaped and go out as they are. The blank line put before a named section
// disappears in the line-end run on loading, so blank lines do not pile up over repeated saves.
std::string CIniFile::buildText() const
{
    std::string text;
    for (const auto& s : m_sections) {
        if (!s.name.empty()) {
            if (!text.empty())
                text += "\r\n";
            text += "[" + s.name + "]\r\n";
        }
        for (const auto& e : s.entries) {
            if (!e.key.empty())
                text += e.key + "=" + e.value + "\r\n";
            else
                text += e.value + "\r\n";
        }
    }
    return text;
}

// Returns 0 or an error number. The old file stays in place until the rename, so a failure on the
// way leaves it whole.
int CIniFile::save()
{
    if (!m_modified)
        return 0;
    const std::string path = platform::nativePath(m_fileName);
    // The temporary file sits beside the target because rename() cannot cross file systems.
    // mkstemp() replaces the X characters within tmp, and the later calls rely on that name.
    std::string tmp = path + ".XXXXXX";
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) {
        int err = errno;
        basLog(LogLevelError, "Unable to write \"%s\", error %d", path.c_str(), err);
        return err;
    }
    // Keep the permissions of the file we replace; a new one is private to the user.
    struct stat st {};
    ::fchmod(fd, ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600);
    const std::string text = buildText();
    int err = basic_io::writeAll(fd, text.data(), text.size());
    // The data is flushed before the rename, so that a crash does not leave the final name on a
    // file whose content never reached the disk.
    if (!err && ::fsync(fd) != 0)
        err = errno;
    // close() runs even after an error, to release the descriptor, but its own error counts only
    // if there was none before.
    if (::close(fd) != 0 && !err)
        err = errno;
    if (!err && ::rename(tmp.c_str(), path.c_str()) != 0)
        err = errno;
    if (err) {
        ::unlink(tmp.c_str());
        basLog(LogLevelError, "Unable to write \"%s\", error %d", path.c_str(), err);
        return err;
    }
    // Written: the next save only writes again after a real change. A failed save keeps the
    // flag so that a later one retries.
    m_modified = false;
    return 0;
}
