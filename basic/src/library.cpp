#include "basic/library.h"

#include "basic/download.h"
#include "basic/environment.h"
#include "basic/error_codes.h"
#include "basic/file_utils.h"
#include "basic/ini_file.h"
#include "basic/log.h"
#include "basic/registry_values.h"
#include "basic/settings_manager.h"
#include "basic/system_utils.h"
#include "basic/task_scheduler.h"
#include "platform/folderclaim.h"
#include "platform/folders.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr uint32_t kDefaultMaxLogSize = 4194304;
constexpr uint16_t kEnglish = 1033;
constexpr uint32_t kFrameworkModule = 9;

int g_startCount = 0;
uint32_t g_started = 0;
bool g_logStarted = false;
// Shared claim on the temporary folder for as long as the library runs.
std::unique_ptr<platform::FolderClaim> g_tempClaim;
// The folders above the temporary folder that were not there and were made for it, innermost
// first (a system temporary folder named by TMPDIR that did not exist among them): removed again
// at the end when empty, so that a run leaves nothing that was not there.
std::vector<std::string> g_madeForTemp;

// Lines of the start that come before the log is ready; written once it is.
std::vector<std::pair<int, std::string>> g_deferred;

void deferLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void deferLog(int level, const char* format, ...)
{
    char buf[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    if (basLogReady())
        basLog(level, "%s", buf);
    else
        g_deferred.emplace_back(level, buf);
}

void flushDeferred()
{
    for (const auto& line : g_deferred)
        basLog(line.first, "%s", line.second.c_str());
    g_deferred.clear();
}

std::string native(const std::wstring& path) { return platform::nativePath(path); }

// Creates the folder and its missing parents; 0 or errno.
int makeDirs(const std::string& path)
{
    if (path.empty())
        return EINVAL;
    if (const int err = platform::makeFolders(path))
        return err;
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

bool isDir(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// True when some process holds a lock on the file (it belongs to a running instance).
bool lockedByOther(int dirFd, const char* name)
{
    int fd = ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
}

// Removes what a folder holds, except files another process holds a lock on (they belong to a
// running program). Sub-folders go too when `subfolders` is set, with all they hold; links are
// removed, never followed. Only for a folder of this user that no other instance uses.
void emptyTempFolder(const std::string& dir, bool subfolders)
{
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
        deferLog(LogLevelDebug, "Unable to obtain find handle, error 0x%08X", unsigned(errno));
        return;
    }
    int dfd = ::dirfd(d);
    std::vector<std::string> names;
    while (dirent* ent = ::readdir(d))
        names.emplace_back(ent->d_name);
    for (const auto& name : names) {
        if (name == "." || name == ".." || name == kBasTempFolderLock)
            continue;
        struct stat es;
        if (::fstatat(dfd, name.c_str(), &es, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const std::string full = dir + "/" + name;
        if (S_ISDIR(es.st_mode)) {
            if (subfolders) {
                emptyTempFolder(full, true);
                ::unlinkat(dfd, name.c_str(), AT_REMOVEDIR);
            }
            continue;
        }
        if (lockedByOther(dfd, name.c_str()))
            continue;
        deferLog(LogLevelInformation, "Going to delete \"%s\" temporary file", full.c_str());
        ::unlinkat(dfd, name.c_str(), 0);
    }
    ::closedir(d);
}

// The folder whose claim g_tempClaim holds.
std::string g_tempDir;

enum class TempClaim { Taken, Gone, Refused };

// The folders above `path` that are not there, innermost first.
std::vector<std::string> missingFoldersAbove(const std::string& path)
{
    std::vector<std::string> missing;
    std::string folder = path;
    for (;;) {
        const size_t slash = folder.find_last_of('/');
        if (slash == std::string::npos || slash == 0)
            return missing;
        folder.resize(slash);
        struct stat st;
        if (folder.empty() || folder.back() == '/' || ::lstat(folder.c_str(), &st) == 0 || errno != ENOENT)
            return missing;
        missing.push_back(folder);
    }
}

// Creates the temporary folder, or empties it of files when no other running instance uses it.
// Gone: the folder's last user removed it while this claim waited; it is to be taken anew.
TempClaim claimTempFolder(const std::string& dir)
{
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0) {
        const std::vector<std::string> missing = missingFoldersAbove(dir);
        if (int e = makeDirs(dir)) {
            deferLog(LogLevelError, "Unable to create \"%s\" directory, error 0x%08X", dir.c_str(), unsigned(e));
            return TempClaim::Refused;
        }
        g_madeForTemp.insert(g_madeForTemp.end(), missing.begin(), missing.end());
        g_tempClaim = std::make_unique<platform::FolderClaim>(dir, kBasTempFolderLock);
        return g_tempClaim->share() ? TempClaim::Taken : TempClaim::Gone;
    }
    if (!S_ISDIR(st.st_mode)) {
        deferLog(LogLevelError, "Unable to create \"%s\" directory, error 0x%08X", dir.c_str(), unsigned(ENOTDIR));
        return TempClaim::Refused;
    }
    if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        // Someone else made it: what we wrote there could be read or replaced by them.
        deferLog(LogLevelError, "Temporary folder \"%s\" belongs to another user or is writable by others, error 0x%08X",
                 dir.c_str(), unsigned(EACCES));
        return TempClaim::Refused;
    }
    if (platform::holdsUsersFolders(dir)) {
        // Emptying it, or removing it as the last user, would destroy the user's own files.
        deferLog(LogLevelWarning, "Temporary folder \"%s\" is or holds one of the user's own folders; it is left as it is",
                 dir.c_str());
        return TempClaim::Refused;
    }
    g_tempClaim = std::make_unique<platform::FolderClaim>(dir, kBasTempFolderLock);
    if (!g_tempClaim->isValid()) {
        // Removed between the look and the claim by its last user.
        if (errno == ENOENT)
            return TempClaim::Gone;
        deferLog(LogLevelDebug, "Unable to obtain find handle, error 0x%08X", unsigned(errno));
        return TempClaim::Refused;
    }
    if (g_tempClaim->isExclusive())
        emptyTempFolder(dir, false);
    else
        deferLog(LogLevelDebug, "Temporary folder \"%s\" is in use by another instance; not emptied", dir.c_str());
    return g_tempClaim->share() ? TempClaim::Taken : TempClaim::Gone;
}

void prepareTempFolder(const std::wstring& tempPath, const std::wstring& folderName)
{
    const std::string dir = native(tempPath);
    if (dir.empty() || folderName.empty() || dir == "/" || dir == platform::tempDir()) {
        // Emptying the shared system folder would destroy other programs' files.
        deferLog(LogLevelWarning, "Temporary folder \"%s\" is not the product's own; it is left as it is", dir.c_str());
        return;
    }
    // Each retry follows a last user's removal of the folder, which happens once per exit.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const TempClaim result = claimTempFolder(dir);
        if (result == TempClaim::Taken) {
            g_tempDir = dir;
            return;
        }
        g_tempClaim.reset();
        if (result == TempClaim::Refused)
            return;
    }
    deferLog(LogLevelError, "Temporary folder \"%s\" keeps being removed; it is not claimed", dir.c_str());
}

// The last instance to stop removes the temporary folder with what is left in it (files that
// another process holds a lock on stay, and with them the folder).
void releaseTempFolder()
{
    if (g_tempClaim && g_tempClaim->takeExclusive() && g_tempClaim->isCurrent()) {
        emptyTempFolder(g_tempDir, true);
        g_tempClaim->removeLockFile();
        ::rmdir(g_tempDir.c_str());
    }
    g_tempClaim.reset();
    g_tempDir.clear();
    // rmdir takes only an empty folder and follows no link: what another program or instance
    // has put there meanwhile keeps the folder, and those above it.
    for (const std::string& folder : g_madeForTemp) {
        if (::rmdir(folder.c_str()) != 0)
            break;
    }
    g_madeForTemp.clear();
}

void chooseLanguage()
{
    auto& env = basEnvironment();
    CSettingsManagerImpl* settings = basGetSettingsManagerImpl();
    settings->setRegistryBasePath(env.productKeyPath);
    uint16_t language = kEnglish;
    wchar_t stored[260];
    if (basRegReadString(RegRoot::LocalMachine, L"UsedLang", stored, 260) == 0) {
        // The value names a language id, decimal or 0x hex.
        std::string text = platform::toUtf8(stored);
        char* end = nullptr;
        errno = 0;
        unsigned long id = std::strtoul(text.c_str(), &end, 0);
        if (!text.empty() && end && *end == '\0' && errno == 0 && id > 0 && id <= 0xFFFF)
            language = static_cast<uint16_t>(id);
        else
            deferLog(LogLevelWarning, "\"%s\" module not available, using English language", text.c_str());
    }
    uint32_t setting = 0;
    if (settings->getUInt32(kSettingUsedLang, &setting) == 0)
        language = static_cast<uint16_t>(setting & 0xFFFF);
    env.language = language;
    deferLog(LogLevelDebug, "Used language: 0x%04X", language);
}

void logFolders()
{
    const auto& f = basEnvironment().folders;
    const std::pair<const char*, const std::wstring*> rows[] = {
        {"SkinPath", &f.SkinPath},       {"DocumentsPath", &f.DocumentsPath}, {"CommonDocumentsPath", &f.CommonDocumentsPath},
        {"LogsPath", &f.LogsPath},       {"DriverPath", &f.DriverPath},       {"PluginPath", &f.PluginPath},
        {"DatSrcPath", &f.DatSrcPath},   {"TempPath", &f.TempPath},           {"SetupPath", &f.SetupPath},
        {"IniPath", &f.IniPath},         {"LanguagePath", &f.LanguagePath},   {"ProgramPath", &f.ProgramPath},
    };
    for (const auto& row : rows)
        basLog(LogLevelDebug, "%s: %s", row.first, platform::toUtf8(*row.second).c_str());
}

uint32_t basStart();

} // namespace

int basLogStart()
{
    CSettingsManager* settings = basGetSettingsManager();
    uint32_t maxLogSize = kDefaultMaxLogSize, enableLogging = 0, logLevel = 0;
    if (settings->getUInt32(kSettingMaxLogSize, &maxLogSize) != 0)
        maxLogSize = kDefaultMaxLogSize;
    if (settings->getUInt32(kSettingEnableLogging, &enableLogging) != 0)
        enableLogging = 0;
    settings->getUInt32(kSettingLogLevel, &logLevel); // read, not used
    basSetMaxLogSize(maxLogSize);

    CLogger* logger = nullptr;
    basGetLogger(&logger);
    int e = logger->initialize();
    if (enableLogging != 0)
        logger->setGlobalLimit(1000);
    if (e)
        return e;

    std::string exe = platform::executablePath();
    std::string name = exe.substr(exe.rfind('/') + 1);
    size_t dot = name.rfind('.');
    name = (dot == std::string::npos ? name : name.substr(0, dot)) + ".log";
    CFileLogWriter* writer = new CFileLogWriter(platform::fromFileNameBytes(name));
    logger->addWriter(0, writer);
    logger->registerModule("frmwork", kFrameworkModule, LogLevelInformation);
    basSetLogReady(true);
    std::string os;
    if (int osError = basGetOsDescription(os))
        basLog(LogLevelError, "Unable to obtain OS version, error 0x%08X", unsigned(osError));
    else
        basLog(LogLevelInformation, "OS: %s", os.c_str());
    return 0;
}

void basLogStop()
{
    CLogger* logger = nullptr;
    basGetLogger(&logger);
    logger->closeAllWriters();
    logger->shutdown();
    basSetLogReady(false);
}

uint32_t basReadMaxLogSizeSetting()
{
    uint32_t value = 0;
    return basGetSettingsManager()->getUInt32(kSettingMaxLogSize, &value) == 0 ? value : kDefaultMaxLogSize;
}

namespace {

uint32_t basStart()
{
    if (g_startCount++ != 0)
        return 0;
    // Every program that starts the library carries the version stamp with it.
    (void)basBuildProductVersion();
    g_deferred.clear();
    auto& env = basEnvironment();

    std::string exeDir = platform::executableDir();
    if (exeDir.empty()) {
        uint32_t e = kBasErrorFileNotFound;
        deferLog(LogLevelError, "Unable to obtain full path to basic.dll, error 0x%08X", e);
        basDestroy();
        return e;
    }
    env.productKeyPath = basFormProductKeyPath(env.productName);
    env.folders = basFormFolders(platform::fromFileNameBytes(exeDir), env.folderName);

    CSettingsManagerImpl* settings = basGetSettingsManagerImpl();
    settings->initialize();
    settings->registerIniValue(kSettingLogLevelOld, "Settings", "LogLevel");
    settings->registerIniValue(kSettingDebugLevel, "Settings", "DebugLevel");

    // Folders.
    basRegDeleteValue(RegRoot::LocalMachine, L"InstallationPath");
    auto& f = env.folders;
    if (int e = makeDirs(native(f.DocumentsPath)))
        deferLog(LogLevelError, "SHGetSpecialFolderLocation(CSIDL_PERSONAL) failed with 0x%08X error", unsigned(e));
    if (int e = makeDirs(native(f.LogsPath)))
        deferLog(LogLevelError, "Unable to create \"%s\" directory, error 0x%08X", native(f.LogsPath).c_str(), unsigned(e));
    if (!isDir(native(f.DatSrcPath))) {
        if (int e = makeDirs(native(f.DatSrcPath)))
            deferLog(LogLevelError, "Unable to create \"%s\" data sources directory, error 0x%08X...\n",
                     native(f.DatSrcPath).c_str(), unsigned(e));
    }
    prepareTempFolder(f.TempPath, env.folderName);
    if (!isDir(native(f.SetupPath))) {
        deferLog(LogLevelDebug, "Creating setup folder");
        if (int e = makeDirs(native(f.SetupPath)))
            deferLog(LogLevelDebug, "Unable to create \"%s\" directory, error 0x%08X", native(f.SetupPath).c_str(), unsigned(e));
    }

    settings->registerFrameworkSettings();
    chooseLanguage();

    g_logStarted = true;
    if (int e = basLogStart())
        g_deferred.emplace_back(LogLevelError, "Unable to start the log, error " + std::to_string(e));
    flushDeferred();
    logFolders();

    // Only the character classification follows the user's locale: a process-wide decimal
    // comma would break number parsing and writing elsewhere.
    if (!std::setlocale(LC_CTYPE, ""))
        std::setlocale(LC_CTYPE, "C.UTF-8");

    if (int e = basInitOs())
        basLog(LogLevelWarning, "Unable to initialize os stuff, error 0x%08X", unsigned(e));
    g_started |= kBasStartedOs;

    if (uint32_t e = httpOpenSession())
        basLog(LogLevelWarning, "Unable to initialize http framework, error 0x%09x", e);
    g_started |= kBasStartedHttp;

    uint32_t e = basic::basGetTaskScheduler()->start();
    if (e)
        basLog(LogLevelWarning, "Unable to initializetask scheduler, error 0x%09x", e);
    g_started |= kBasStartedScheduler;
    if (e) {
        basDestroy();
        return e;
    }
    return 0;
}

} // namespace

uint32_t basInitialize(const wchar_t* productName, const wchar_t* folderName, bool startFlag)
{
    auto& env = basEnvironment();
    env.productName = productName ? productName : L"";
    env.folderName = folderName ? folderName : L"";
    env.startFlag = startFlag;
    return basStart();
}

uint32_t basDestroy()
{
    if (g_startCount <= 0)
        return 0;
    if (--g_startCount != 0)
        return 0;
    // The reverse of the start: scheduler, download session, system information, log, settings.
    uint32_t schedulerResult = 0, httpResult = 0;
    if (g_started & kBasStartedScheduler) {
        schedulerResult = basic::basGetTaskScheduler()->stop();
        g_started &= ~kBasStartedScheduler;
    }
    if (g_started & kBasStartedHttp) {
        if (uint32_t e = httpCloseSession()) {
            basLog(LogLevelDebug, "Unable to free http stuff, error 0x%08X", e);
            httpResult = e;
        }
        g_started &= ~kBasStartedHttp;
    }
    if (g_started & kBasStartedOs) {
        basFreeOs();
        g_started &= ~kBasStartedOs;
    }
    if (g_logStarted) {
        basLogStop();
        g_logStarted = false;
    }
    basGetSettingsManagerImpl()->clearRegistrations();
    releaseTempFolder();
    g_deferred.clear();
    return httpResult ? httpResult : schedulerResult;
}

void basReleaseTempFolder()
{
    releaseTempFolder();
}

int basStartCount() { return g_startCount; }
const std::vector<std::string>& basFoldersMadeForTemp() { return g_madeForTemp; }
uint32_t basStartedParts() { return g_started; }

wchar_t* basAllocProgramPath(const wchar_t* name)
{
    std::wstring path = basGetProgramPath() + (name ? name : L"");
    size_t bytes = (path.size() + 1) * sizeof(wchar_t);
    auto* out = static_cast<wchar_t*>(std::malloc(bytes));
    if (!out) {
        basLog(LogLevelError, "Unable to allocate %u bytes, file \"%s\" line %u", unsigned(bytes), __FILE__, __LINE__);
        return nullptr;
    }
    std::wmemcpy(out, path.c_str(), path.size() + 1);
    return out;
}

void* basLoadLanguageModule(const wchar_t* name)
{
    std::wstring path = basJoinPathW(basGetLanguagePath(), name ? name : L"");
    void* module = ::dlopen(native(path).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* why = ::dlerror();
        basLog(LogLevelWarning, "Unable to load \"%s\" language module, error 0x%08X (%s)", native(path).c_str(),
               kBasErrorModNotFound, why ? why : "");
    }
    return module;
}

size_t basGetOemHelpString(const wchar_t* key, wchar_t* out, size_t size)
{
    if (!key || !out || size == 0)
        return 0;
    CIniFile ini;
    ini.load(basGetIniPath());
    wchar_t name[260];
    std::swprintf(name, 260, L"%ls%04X", key, static_cast<unsigned>(basGetLanguage()));
    std::wstring text;
    if (!ini.getString(text, "Help", platform::toUtf8(name)) || text.empty()) {
        text.clear();
        ini.getString(text, "Help", platform::toUtf8(key));
    }
    size_t n = std::min(text.size(), size - 1);
    std::wmemcpy(out, text.c_str(), n);
    out[n] = L'\0';
    return n;
}

bool basGetOemHelpFlag(const wchar_t* key)
{
    wchar_t text[260];
    basGetOemHelpString(key, text, 260);
    return std::wcstol(text, nullptr, 10) != 0;
}
