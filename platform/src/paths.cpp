#include "platform/paths.h"
#include "platform/folders.h"
#include "platform/text.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

std::string envOr(const char* name, const std::string& fallback)
{
    const char* v = std::getenv(name);
    return (v && *v) ? std::string(v) : fallback;
}

std::string stripTrailingSlash(std::string p)
{
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

std::string canonicalPath(const std::string& path)
{
    if (path.empty())
        return {};
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return {};
    std::string canonical(resolved);
    std::free(resolved);
    return canonical;
}

} // namespace

std::string executablePath()
{
    std::vector<char> buf(256);
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0)
            return {};
        if (static_cast<size_t>(n) < buf.size())
            return std::string(buf.data(), static_cast<size_t>(n));
        buf.resize(buf.size() * 2);
    }
}

std::string executableDir()
{
    std::string exe = executablePath();
    auto slash = exe.rfind('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? std::string("/") : exe.substr(0, slash);
}

std::string homeDir()
{
    if (const char* h = std::getenv("HOME"); h && *h)
        return stripTrailingSlash(h);
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return stripTrailingSlash(pw->pw_dir);
    return "/tmp";
}

std::string configHome() { return stripTrailingSlash(envOr("XDG_CONFIG_HOME", homeDir() + "/.config")); }
std::string dataHome() { return stripTrailingSlash(envOr("XDG_DATA_HOME", homeDir() + "/.local/share")); }
std::string documentsDir() { return stripTrailingSlash(envOr("XDG_DOCUMENTS_DIR", homeDir() + "/Documents")); }
std::string tempDir() { return stripTrailingSlash(envOr("TMPDIR", "/tmp")); }

std::string userTempFolderName(const std::string& folderName)
{
    return folderName + "-" + std::to_string(::geteuid());
}

bool holdsUsersFolders(const std::string& folder)
{
    const std::string canonical = canonicalPath(folder);
    if (canonical.empty())
        return false;
    if (canonical == "/")
        return true;
    for (const std::string& own : {homeDir(), configHome(), dataHome(), documentsDir(), tempDir()}) {
        const std::string other = canonicalPath(own);
        if (!other.empty() && (other == canonical || other.compare(0, canonical.size() + 1, canonical + "/") == 0))
            return true;
    }
    return false;
}

std::string joinPath(const std::string& a, const std::string& b)
{
    if (a.empty())
        return b;
    if (b.empty())
        return a;
    std::string left = a;
    while (!left.empty() && left.back() == '/')
        left.pop_back();
    size_t start = 0;
    while (start < b.size() && b[start] == '/')
        ++start;
    return left + "/" + b.substr(start);
}

std::string nativePath(const std::wstring& path)
{
    static const std::wstring unc = L"\\\\?\\UNC\\";
    static const std::wstring ext = L"\\\\?\\";
    std::wstring p;
    if (path.compare(0, unc.size(), unc) == 0)
        p = L"//" + path.substr(unc.size());
    else if (path.compare(0, ext.size(), ext) == 0)
        p = path.substr(ext.size());
    else
        return toFileNameBytes(path); // a backslash is an ordinary character of a file name here
    // Only the extended-length form is Windows-shaped: there a backslash is a separator.
    for (auto& c : p)
        if (c == L'\\')
            c = L'/';
    return toFileNameBytes(p);
}

int makeFolders(const std::string& path)
{
    if (path.empty())
        return ENOENT;
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/')
            continue;
        if (::mkdir(path.substr(0, pos).c_str(), 0700) != 0 && errno != EEXIST)
            return errno;
    }
    return 0;
}

} // namespace platform
