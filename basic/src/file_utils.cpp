/*
 * Reads, deletes and creates files, turning errno values into Win32 codes, and stamps this binary
 * with its version. The stamp is an ELF note built at compile time; basGetFileVersion finds such a
 * note in a file by walking its section table with readStamp, findSections and readAt.
 * basGetProductVersion tries the framework program first and then the running executable, both by
 * that route. Folder deletion goes through deleteTree, which works on open folder descriptors. The
 * functions share constants but no changing state.
 */
#include "basic/file_utils.h"

#include "basic/environment.h"
#include "basic/error_codes.h"
#include "basic/log.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef TESSALOC_PRODUCT_VERSION
#define TESSALOC_PRODUCT_VERSION "0.0.0.0"
#endif

namespace {

// ---------------------------------------------------------------------------------------------
// The version stamp

constexpr uint32_t versionPart(const char* s, int index)
{
    int part = 0;
    uint32_t value = 0;
    for (; *s; ++s) {
        if (*s == '.') {
            if (part == index)
                return value & 0xFFFF;
            ++part;
            value = 0;
        } else if (*s >= '0' && *s <= '9') {
            value = value * 10 + static_cast<uint32_t>(*s - '0');
        }
    }
    return part == index ? (value & 0xFFFF) : 0;
}

constexpr uint32_t kStampMs = versionPart(TESSALOC_PRODUCT_VERSION, 0) << 16 | versionPart(TESSALOC_PRODUCT_VERSION, 1);
constexpr uint32_t kStampLs = versionPart(TESSALOC_PRODUCT_VERSION, 2) << 16 | versionPart(TESSALOC_PRODUCT_VERSION, 3);

// The section attribute of kVersionNote repeats this name as a literal; the two must stay equal,
// or readStamp would not find the stamp.
constexpr char kNoteSection[] = ".note.tessaloc.version";
constexpr char kNoteOwner[] = "Tessaloc";
constexpr uint32_t kNoteType = 1;

// The ELF note layout: three 32-bit words, the padded name, then the data. desc holds the file
// version in two words and then the product version, the order in which readStamp takes them.
struct VersionNote {
    uint32_t nameSize;
    uint32_t descSize;
    uint32_t type;
    char name[12]; // "Tessaloc" and its zero, padded to 4 bytes
    uint32_t desc[4];
};

// used keeps the note through compilation and retain through the linker's removal of unreferenced
// sections. The name size is 9, since it counts the closing zero but not the padding.
__attribute__((used, retain, section(".note.tessaloc.version"), aligned(4)))
const VersionNote kVersionNote = {sizeof kNoteOwner, 16, kNoteType, "Tessaloc", {kStampMs, kStampLs, kStampMs, kStampLs}};

// ---------------------------------------------------------------------------------------------

uint32_t win32FromErrno(int e, uint32_t fallback = kBasErrorGenFailure)
{
    // errno 0 gives the fallback as well, so a failed call that set no errno is not mapped to
    // success by default.
    switch (e) {
    case 0: return fallback;
    case ENOENT: return kBasErrorFileNotFound;
    case ENOTDIR: return kBasErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS: return kBasErrorAccessDenied;
    case ENOMEM: return kBasErrorNotEnoughMemory;
    case EBUSY: return kBasErrorSharingViolation;
    case ENOSPC: return kBasErrorDiskFull;
    case ENOTEMPTY: return kBasErrorDirNotEmpty;
    case ENAMETOOLONG: return kBasErrorFilenameExcedRange;
    case ELOOP: return kBasErrorCantResolveFilename;
    default: return fallback;
    }
}

bool readAt(int fd, void* buf, size_t size, uint64_t offset, uint64_t fileSize)
{
    // The offset is tested first, so the subtraction cannot wrap. pread may return less than asked
    // and the loop goes on from there; an early end of the file gives false.
    if (offset > fileSize || size > fileSize - offset)
        return false;
    char* p = static_cast<char*>(buf);
    while (size > 0) {
        ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

// Common to 32-bit and 64-bit files, with offsets widened to 64 bits; name is an offset into the
// section name table, not text.
struct SectionInfo {
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t name = 0;
};

template <typename Ehdr, typename Shdr>
bool findSections(int fd, uint64_t fileSize, std::vector<SectionInfo>& sections, SectionInfo& names)
{
    Ehdr eh;
    if (!readAt(fd, &eh, sizeof eh, 0, fileSize))
        return false;
    // Entries are stepped by e_shentsize, so larger ones than Shdr are accepted. e_shstrndx must
    // be a valid index, as it picks the name table out of sections below.
    if (eh.e_shoff == 0 || eh.e_shnum == 0 || eh.e_shentsize < sizeof(Shdr) || eh.e_shstrndx >= eh.e_shnum)
        return false;
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        Shdr sh;
        if (!readAt(fd, &sh, sizeof sh, uint64_t(eh.e_shoff) + uint64_t(i) * eh.e_shentsize, fileSize))
            return false;
        sections.push_back({uint64_t(sh.sh_offset), uint64_t(sh.sh_size), sh.sh_name});
    }
    names = sections[eh.e_shstrndx];
    return true;
}

// 0 with the versions, 635 when the file carries no stamp, or a read error.
uint32_t readStamp(const std::string& path, BasVersion* fileVersion, BasVersion* productVersion)
{
    // Failures of open and fstat give their own codes. After that, a malformed file or a failed
    // read gives kBasErrorNothingFound.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return win32FromErrno(errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return win32FromErrno(errno);
    if (!S_ISREG(st.st_mode))
        return kBasErrorNothingFound;
    uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    unsigned char ident[EI_NIDENT];
    if (!readAt(fd, ident, sizeof ident, 0, fileSize) || std::memcmp(ident, ELFMAG, SELFMAG) != 0)
        return kBasErrorNothingFound;
    // Only files of this machine's byte order are ours.
    const unsigned char hostData = (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) ? ELFDATA2LSB : ELFDATA2MSB;
    // The header, section and note fields below are used as read, with no byte swapping.
    if (ident[EI_DATA] != hostData)
        return kBasErrorNothingFound;
    std::vector<SectionInfo> sections;
    SectionInfo names;
    bool ok = ident[EI_CLASS] == ELFCLASS64 ? findSections<Elf64_Ehdr, Elf64_Shdr>(fd, fileSize, sections, names)
            : ident[EI_CLASS] == ELFCLASS32 ? findSections<Elf32_Ehdr, Elf32_Shdr>(fd, fileSize, sections, names)
                                            : false;
    // The size comes from the file, so it is capped at 1 << 24 bytes, 16 MiB, before memory is
    // taken for it.
    if (!ok || names.size > (1u << 24))
        return kBasErrorNothingFound;
    std::string table(static_cast<size_t>(names.size), '\0');
    if (!readAt(fd, table.data(), table.size(), names.offset, fileSize))
        return kBasErrorNothingFound;
    for (const auto& s : sections) {
        if (s.name >= table.size() || std::strncmp(table.c_str() + s.name, kNoteSection, table.size() - s.name) != 0)
            continue;
        if (s.size > 4096)
            continue;
        std::vector<unsigned char> data(static_cast<size_t>(s.size));
        if (!readAt(fd, data.data(), data.size(), s.offset, fileSize))
            continue;
        size_t pos = 0;
        while (pos + 12 <= data.size()) {
            uint32_t nameSize, descSize, type;
            std::memcpy(&nameSize, &data[pos], 4);
            std::memcpy(&descSize, &data[pos + 4], 4);
            std::memcpy(&type, &data[pos + 8], 4);
            size_t nameAt = pos + 12;
            // Name and data are each padded to 4 bytes. The note written above has sizes 9 and 16:
            // its name starts at 12, its data at 12 + 12 = 24, and next is 40.
            size_t descAt = nameAt + ((size_t(nameSize) + 3) & ~size_t(3));
            size_t next = descAt + ((size_t(descSize) + 3) & ~size_t(3));
            // The two sizes are tested on their own as well, because a huge one could wrap next
            // around to a small number where size_t has 32 bits.
            if (nameSize > data.size() || descSize > data.size() || next > data.size())
                break;
            if (type == kNoteType && nameSize == sizeof kNoteOwner
                && std::memcmp(&data[nameAt], kNoteOwner, sizeof kNoteOwner) == 0 && descSize >= 16) {
                uint32_t words[4];
                std::memcpy(words, &data[descAt], 16);
                if (fileVersion)
                    *fileVersion = {words[0], words[1]};
                if (productVersion)
                    *productVersion = {words[2], words[3]};
                return 0;
            }
            pos = next;
        }
    }
    return kBasErrorNothingFound;
}

std::string narrowPath(const wchar_t* path) { return platform::nativePath(path ? std::wstring(path) : std::wstring()); }

uint32_t deleteTree(int parentFd, const std::string& name, const std::string& path)
{
    // Opening relative to parentFd with O_NOFOLLOW means that a folder swapped for a link
    // meanwhile is refused, not entered. The calls work with name; path only builds text for the
    // log.
    int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        uint32_t e = win32FromErrno(errno);
        basLogDebug("Unable to find first file, error 0x%08X", e);
        return e;
    }
    // On success the DIR owns fd and closedir closes it; only a failed fdopendir leaves it to be
    // closed here.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        uint32_t e = win32FromErrno(errno);
        ::close(fd);
        basLogDebug("Unable to find first file, error 0x%08X", e);
        return e;
    }
    // The names are collected before anything is deleted, since POSIX leaves open whether readdir
    // still returns entries removed while it runs.
    std::vector<std::string> entries;
    // readdir gives null both at the end and on an error; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    while (dirent* ent = ::readdir(dir)) {
        if (std::strcmp(ent->d_name, ".") != 0 && std::strcmp(ent->d_name, "..") != 0)
            entries.emplace_back(ent->d_name);
        errno = 0;
    }
    uint32_t error = errno ? win32FromErrno(errno) : 0;
    bool madeWritable = false;
    for (const auto& entry : entries) {
        if (error)
            break;
        const std::string full = path + "/" + entry;
        struct stat st;
        if (::fstatat(fd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue; // gone meanwhile
            error = win32FromErrno(errno);
            break;
        }
        if (S_ISDIR(st.st_mode)) {
            error = deleteTree(fd, entry, full);
            if (error)
                basLogDebug("basDeleteDirectory(%s) failed with 0x%08X error", full.c_str(), error);
            continue;
        }
        // Files, and symbolic links themselves (never what they point to).
        if (::unlinkat(fd, entry.c_str(), 0) != 0) {
            int e = errno;
            if ((e == EACCES || e == EPERM) && !madeWritable) {
                // The folder is read-only: give the owner write access, as clearing a read-only
                // attribute would, and try once more.
                struct stat ds;
                // Set before the attempt, so the mode of a folder is changed at most once, however
                // many of its entries fail.
                madeWritable = true;
                if (::fstat(fd, &ds) == 0 && ::fchmod(fd, ds.st_mode | S_IWUSR | S_IXUSR) == 0
                    && ::unlinkat(fd, entry.c_str(), 0) == 0)
                    continue;
                e = errno;
            }
            error = win32FromErrno(e);
            basLogDebug("Cannot delete \"%s\" file, error 0x%08X", full.c_str(), error);
        }
    }
    ::closedir(dir);
    if (!error && ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) != 0) {
        error = win32FromErrno(errno);
        basLogDebug("Unable to remove directory, error 0x%08X", error);
    }
    return error;
}

} // namespace

BasVersion basBuildProductVersion() { return {kVersionNote.desc[2], kVersionNote.desc[3]}; }

uint32_t basDeleteDirectory(const wchar_t* directory)
{
    std::string path = narrowPath(directory);
    // With a trailing slash lstat would look through a link at the folder behind it, and the link
    // test below would miss it. "//" shrinks to "/" and is refused.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path.empty() || path == "/") {
        basLogDebug("Invalid arguments passed to basDeleteDirectory()");
        return kBasErrorInvalidParameter;
    }
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        uint32_t e = win32FromErrno(errno);
        basLogDebug("Unable to find first file, error 0x%08X", e);
        return e;
    }
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
        basLogDebug("basDeleteDirectory(%s) failed with 0x%08X error", path.c_str(), 267u);
        return kBasErrorDirectory;  // not a folder (a link to one is not followed)
    }
    return deleteTree(AT_FDCWD, path, path);
}

uint32_t basClearFileAttributes(const wchar_t* path, uint32_t mask)
{
    // The read-only bit is the one part of mask that has an effect: it adds write access for the
    // owner. Without it the call still reports a path that stat cannot reach.
    std::string p = narrowPath(path);
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) {
        uint32_t e = win32FromErrno(errno);
        basLogDebug("GetFileAttributes(\"%s\") failed with 0x%08X error", p.c_str(), e);
        return e;
    }
    if ((mask & kBasFileAttributeReadOnly) && ::chmod(p.c_str(), st.st_mode | S_IWUSR) != 0) {
        uint32_t e = win32FromErrno(errno);
        basLogDebug("Unable to set file attributes, error 0x%08X", e);
        return e;
    }
    return 0;
}

int basCreateTempFile(std::wstring& name)
{
    std::string dir = platform::nativePath(basGetTempPath());
    if (dir.empty())
        dir = platform::tempDir();
    std::string tmpl = platform::joinPath(dir, "zrkXXXXXX");
    // mkostemp writes the chosen name over the X characters, so it needs a writable,
    // zero-terminated copy. The caller gets the open descriptor and has to close it; on failure it
    // is -1 and name is empty.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    int fd = ::mkostemp(buf.data(), O_CLOEXEC);
    name = fd >= 0 ? platform::fromFileNameBytes(buf.data()) : std::wstring();
    return fd;
}

// Returns a malloc block of exactly the size fstat gave, with no closing zero, for the caller to
// free. On failure the result is null, *size stays 0 and *error has the code; both pointers may be
// null. An empty file counts as a failure.
void* basReadFileToGlobal(const wchar_t* path, size_t* size, uint32_t* error)
{
    uint32_t dummy;
    uint32_t& err = error ? *error : dummy;
    err = 0;
    if (size)
        *size = 0;
    std::string p = narrowPath(path);
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        err = win32FromErrno(errno);
        basLogDebug("Cannot open \"%s\" file, error 0x%08X", p.c_str(), err);
        return nullptr;
    }
    struct stat st;
    void* block = nullptr;
    if (::fstat(fd, &st) != 0) {
        err = win32FromErrno(errno);
    } else if (st.st_size == 0) {
        basLogDebug("File is empty");
        err = kBasErrorNothingFound;
    } else if (!(block = std::malloc(static_cast<size_t>(st.st_size)))) {
        err = 8;
        basLogDebug("Unable to allocate global memory, error 0x%08X", err);
    } else {
        size_t total = static_cast<size_t>(st.st_size), done = 0;
        while (done < total) {
            ssize_t n = ::read(fd, static_cast<char*>(block) + done, total - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                err = n < 0 ? win32FromErrno(errno) : kBasErrorHandleEof; // the file shrank
                basLogDebug("Unable to read file into global memory, error 0x%08X", err);
                break;
            }
            done += static_cast<size_t>(n);
        }
        if (err) {
            std::free(block);
            block = nullptr;
        } else if (size) {
            *size = total;
        }
    }
    ::close(fd);
    return block;
}

uint32_t basGetFileVersion(const wchar_t* path, BasVersion* fileVersion, BasVersion* productVersion)
{
    if (!path || !fileVersion)
        return kBasErrorInvalidParameter;
    return readStamp(narrowPath(path), fileVersion, productVersion);
}

const wchar_t* basGetFrameworkPath(std::wstring& path)
{
    // The returned pointer belongs to path and is valid only until that string changes.
    path = basJoinPathW(basGetProgramPath(), L"FenwoldFramework.exe");
    return path.c_str();
}

uint32_t basGetProductVersionFrom(const std::wstring& programPath, const std::wstring& selfPath, BasVersion* version)
{
    if (!version)
        return kBasErrorInvalidParameter;
    BasVersion v;
    if (!programPath.empty() && basGetFileVersion(basJoinPathW(programPath, L"FenwoldFramework.exe").c_str(), &v) == 0) {
        *version = v;
        return 0;
    }
    if (!selfPath.empty() && basGetFileVersion(selfPath.c_str(), &v) == 0) {
        *version = v;
        return 0;
    }
    basParseVersion(version, L"0.0.0.0");
    return kBasErrorNoVersion;
}

uint32_t basGetProductVersion(BasVersion* version)
{
    return basGetProductVersionFrom(basGetProgramPath(), platform::fromFileNameBytes(platform::executablePath()), version);
}

// Takes one part and moves *text past the dot after it: "12.34" gives 12 and leaves "34". On
// failure *text and *value are unchanged. An empty part, as in ".5", is refused.
bool basParseVersionPart(const wchar_t** text, uint16_t* value)
{
    if (!text || !*text || !value)
        return false;
    const wchar_t* p = *text;
    if (*p == L'.')
        return false;
    uint32_t v = 0;
    bool digits = false;
    for (; *p && *p != L'.'; ++p) {
        if (*p < L'0' || *p > L'9')
            return false;
        digits = true;
        v = v * 10 + static_cast<uint32_t>(*p - L'0');
        // Tested after every digit, so v is at most 65535 * 10 + 9 here and cannot overflow.
        if (v > 65535)
            return false;
    }
    if (!digits)
        return false;
    if (*p == L'.')
        ++p;
    *text = p;
    *value = static_cast<uint16_t>(v);
    return true;
}

bool basParseVersion(BasVersion* version, const wchar_t* text)
{
    if (!version)
        return false;
    // Both words start as all ones and are filled as parts are read, so a short text returns false
    // with the known parts in place: "1.2" leaves ms 0x00010002 and ls 0xFFFFFFFF, while "1.2.3"
    // makes ls 0x00030000.
    version->ms = 0xFFFFFFFF;
    version->ls = 0xFFFFFFFF;
    if (!text)
        return false;
    uint16_t a, b, c, d;
    if (!basParseVersionPart(&text, &a))
        return false;
    version->ms = uint32_t(a) << 16;
    if (!basParseVersionPart(&text, &b))
        return false;
    version->ms = uint32_t(a) << 16 | b;
    if (!basParseVersionPart(&text, &c))
        return false;
    version->ls = uint32_t(c) << 16;
    if (!basParseVersionPart(&text, &d))
        return false;
    version->ls = uint32_t(c) << 16 | d;
    return true;
}
