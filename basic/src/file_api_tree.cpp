// Folder trees: creation, the folder test, copy, move and delete. Links are copied as links and
// never followed.
#include "basic/file_api.h"

#include "basic/error_codes.h"
#include "basic/strings.h"
#include "fd_io.h"
#include "file_api_io.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

using namespace basic_file;

// Works from the far end back: for /a/b/c with only /a present, the call for /a/b creates that
// folder first and then c is made in it. A name without a slash passes only if the folder already
// exists. Folders made before a failure stay.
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
    // ENOTDIR goes on too: the call for the parent then meets the file standing in the way and
    // gives kBasErrorInvalidParameter.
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
        // Someone else may have made the folder since the first stat, which counts as success. A
        // link to nowhere also ends here, and the second stat fails on it.
        if (errno == EEXIST)
            return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : kBasErrorInvalidParameter;
        return lastError();
    }
    return 0;
}

// lstat shows the link itself, so a link to a folder passes only with allowReparsePoint, and then
// stat looks at its target.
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

// Recreates the link with the same target text, so a relative target now counts from the new
// folder. readlink writes no closing zero, hence the extra byte in the buffer.
unsigned copyLink(const std::string& from, const std::string& to)
{
    std::vector<char> target(PATH_MAX + 1);
    const ssize_t n = ::readlink(from.c_str(), target.data(), PATH_MAX);
    if (n < 0)
        return lastError();
    target[static_cast<size_t>(n)] = 0;
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0) {
        // symlink does not replace an existing name, so a file or link there is removed first; a
        // folder is not.
        if (S_ISDIR(st.st_mode))
            return kBasErrorAccessDenied;
        if (::unlink(to.c_str()) != 0)
            return lastError();
    }
    return ::symlink(target.data(), to.c_str()) == 0 ? 0 : lastError();
}

// The mode applies only when open creates the file, and the umask still reduces it; an existing
// file keeps its own. A failure midway leaves the part written so far at the destination.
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
        if (basic_io::writeAll(out.fd, buffer.get(), static_cast<size_t>(n)) != 0)
            return lastError();
    }
    return 0;
}

// Calls visit(name, path, lstat of path) for every entry of the open folder (path given with a
// trailing slash) until one gives an error, then closes it. 0, the visit's error or the error of
// looking at an entry.
template <class Visit>
unsigned visitEntries(DIR* dir, const std::string& folder, Visit visit)
{
    unsigned err = 0;
    while (!err) {
        errno = 0;
        dirent* e = ::readdir(dir);
        if (!e)
            break;
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = folder + name;
        struct stat st;
        err = ::lstat(path.c_str(), &st) != 0 ? lastError() : visit(name, path, st);
    }
    ::closedir(dir);
    return err;
}

// A failure leaves the entries already copied or moved in place. Without recursive, subfolders are
// passed over. A move takes the contents only; the source folders stay behind for moveDirectory to
// remove.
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
    return visitEntries(dir, src, [&](const std::string& name, const std::string& from, const struct stat& entry) {
        const std::string to = dst + name;
        if (S_ISDIR(entry.st_mode))
            return recursive ? walkTree(from, to, true, move) : 0u;
        // rename is enough within one file system. Between two it fails with EXDEV, and the entry
        // is copied and then unlinked; any other error ends the walk.
        if (move && ::rename(from.c_str(), to.c_str()) == 0)
            return 0u;
        if (move && errno != EXDEV)
            return lastError();
        unsigned copied;
        if (S_ISLNK(entry.st_mode))
            copied = copyLink(from, to);
        else if (S_ISREG(entry.st_mode))
            copied = copyPlainFile(from, to, entry.st_mode);
        else
            return 0u; // devices, pipes and sockets are not copied
        if (!copied && move && ::unlink(from.c_str()) != 0)
            return lastError();
        return copied;
    });
}

// A destination that is the source itself or lies inside it would have the walk truncate files
// onto themselves, delete what it just moved, or nest copies until paths grow too long.
bool destinationInsideSource(const std::string& source, const std::string& destination)
{
    // weakly_canonical resolves links and accepts a destination that does not exist yet. Whole
    // components are compared: source /a/b contains /a/b/c and /a/b itself, but not /a/bc, because
    // the components b and bc differ.
    std::error_code ec;
    const fs::path src = fs::weakly_canonical(source, ec);
    if (ec)
        return false; // the walk reports the unreadable source
    const fs::path dst = fs::weakly_canonical(destination, ec);
    if (ec)
        return false;
    auto s = src.begin(), d = dst.begin();
    // A trailing slash shows up as an empty last component, which ends the source part.
    for (; s != src.end() && !s->empty(); ++s, ++d)
        if (d == dst.end() || *s != *d)
            return false;
    return true;
}

} // namespace

// The check has to come before walkTree, which creates the destination before it opens the source
// and could then find the new folder among the entries it visits.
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
    // The source is removed only after the whole walk succeeded; after an error it keeps what was
    // not moved yet.
    if (!err)
        deleteDirectory(source, recursive);
    return err;
}

// A path that lstat cannot read, or that is not a real folder, gives 0 and is left as it is. An
// empty folder goes with the first rmdir; otherwise the children are deleted depth first and rmdir
// is tried again.
unsigned CFileAPI::deleteDirectory(const std::wstring& path, bool recursive)
{
    const std::string p = narrow(path);
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return 0;
    if (::rmdir(p.c_str()) == 0)
        return 0;
    // Either code can mean that the folder still has entries.
    if ((errno != ENOTEMPTY && errno != EEXIST) || !recursive)
        return lastError();
    const std::string base = withSlash(p);
    DIR* dir = ::opendir(base.c_str());
    if (!dir)
        return lastError();
    const unsigned err = visitEntries(dir, base, [](const std::string&, const std::string& child, const struct stat& entry) {
        if (S_ISDIR(entry.st_mode))
            return deleteDirectory(basUtf8ToWide(child), true);
        // Links are removed, never followed.
        return ::unlink(child.c_str()) == 0 ? 0u : lastError();
    });
    if (err)
        return err;
    return ::rmdir(p.c_str()) == 0 ? 0 : lastError();
}
