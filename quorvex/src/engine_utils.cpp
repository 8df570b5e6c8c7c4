/*
 * Path, folder and text helpers built on POSIX calls. Wide paths are converted by
 * platform::nativePath just before they reach the system. Failures come back as false, null or an
 * error code, so callers have to test the result.
 */
#include "engine_utils.h"

#include <cerrno>
#include <cwctype>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths.h"
#include "platform/text.h"

std::string to_utf8(const std::wstring& text)
{
    return platform::toUtf8(text);
}

bool folder_exists(const std::wstring& path)
{
    if (path.empty())
        return false;
    struct stat st {};
    // stat follows symbolic links, so a link to a folder counts as a folder.
    return ::stat(platform::nativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void create_folder(const std::wstring& path)
{
    if (!path.empty())
        ::mkdir(platform::nativePath(path).c_str(), 0777);
}

quorvex_error_code ensure_folder(const std::wstring& path)
{
    if (!folder_exists(path))
        create_folder(path);
    // Tests again instead of trusting mkdir: a folder made meanwhile by another process counts as
    // success, while a plain file of that name gives the error.
    return folder_exists(path) ? QUORVEX_OK : QUORVEX_CREATE_FOLDER_ERROR;
}

std::wstring host_program_folder()
{
    const std::string exe = platform::executablePath();
    const auto cut = exe.find_last_of("/\\");
    return platform::fromFileNameBytes(cut == std::string::npos ? exe : exe.substr(0, cut));
}

bool ends_with_ignore_case(const std::wstring& text, const std::wstring& suffix)
{
    // Equal lengths are refused too: "a.INI" ends with ".ini", but ".ini" alone does not.
    if (suffix.size() >= text.size())
        return false;
    const size_t start = text.size() - suffix.size();
    for (size_t i = 0; i < suffix.size(); ++i) {
        if (std::towlower(static_cast<wint_t>(text[start + i])) != std::towlower(static_cast<wint_t>(suffix[i])))
            return false;
    }
    return true;
}

// Cuts one component off the end per round. With n = 1, "/a/b/c" gives "b/c"; a path with too few
// separators is returned from its start. The 255-character limit drops the end of a long tail, not
// its beginning.
std::wstring last_path_components(const std::wstring& path, int n)
{
    std::wstring rest = path;
    size_t p = 0;
    for (int i = 0; i <= n; ++i) {
        const auto sep = rest.find_last_of(L'/');
        if (sep == std::wstring::npos) {
            p = 0;
            break;
        }
        rest.resize(sep);
        p = sep + 1;
    }
    return path.substr(p, 255);
}

std::vector<std::wstring> to_wstring_vector(const wchar_t* const* items, int count)
{
    std::vector<std::wstring> out;
    if (!items || count <= 0)
        return out;
    out.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        out.emplace_back(items[i] ? items[i] : L"");
    return out;
}

FILE* open_regular_file(const std::wstring& path)
{
    if (path.empty())
        return nullptr;
    // Non-blocking, so that opening a named pipe returns at once instead of waiting for a writer.
    const int fd = ::open(platform::nativePath(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // Checks the open descriptor rather than the path, so the file tested is the very one that
    // will be read.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    // Non-blocking mode was only needed for the open; it is cleared so that the caller gets an
    // ordinary stream.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return nullptr;
    }
    // On success the stream owns the descriptor and the caller's fclose releases both; on failure
    // it must be closed here.
    FILE* file = ::fdopen(fd, "rb");
    if (!file)
        ::close(fd);
    return file;
}
