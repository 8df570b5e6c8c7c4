/*
 * Wraps operating system facts, threads, shared libraries, error code mapping and the install
 * identifier behind plain functions that mostly return 0 or an error code. basInitOs reads the
 * system data once and stores a class number, which the version checks compare against; until then
 * it is 0. A thread lives from basStartThread to basStopThread, which frees its handle in every
 * case. Library handles are counted in a table shared by all callers under one mutex, so each load
 * or added reference needs its own basFreeLibrary.
 */
#include "basic/system_utils.h"

#include "basic/error_codes.h"
#include "basic/log.h"
#include "basic/registry_values.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <cwchar>
#include <dlfcn.h>
#include <fstream>
#include <link.h>
#include <mutex>
#include <sstream>
#include <sys/utsname.h>
#include <thread>

namespace {

// Atomic because any thread may ask for the class while basInitOs stores it.
std::atomic<unsigned> g_osClass{0};

// A local static is built on first use, so the lock is ready even for callers that run during
// static initialisation.
std::mutex& moduleLock()
{
    static std::mutex m;
    return m;
}

// Maps a loader handle to the number of references callers hold. Use it only with moduleLock held.
// An entry's count is at least 1 once the lock is released.
std::map<void*, uint64_t>& moduleTable()
{
    static std::map<void*, uint64_t> table;
    return table;
}

// Removing the carriage return lets files with CRLF line ends parse; the line feed is already gone
// after getline.
std::string trimmed(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return {};
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Operating system

std::map<std::string, std::string> basParseOsRelease(const std::string& text)
{
    // Reads KEY=value lines into a map. Blank lines, lines starting with '#', and lines without a
    // key or '=' are skipped, and a repeated key keeps its last value.
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        line = trimmed(line);
        if (line.empty() || line[0] == '#')
            continue;
        auto eq = line.find('=');
        if (eq == std::string::npos || eq == 0)
            continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        // The length test keeps a value that is a lone quote from counting as both opening and
        // closing quote.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            char quote = value.front();
            value = value.substr(1, value.size() - 2);
            // Only double quotes process backslashes: "A \"B\"" becomes A "B", while single-quoted
            // text is taken literally.
            if (quote == '"') {
                std::string unescaped;
                for (size_t i = 0; i < value.size(); ++i) {
                    if (value[i] == '\\' && i + 1 < value.size())
                        ++i;
                    unescaped += value[i];
                }
                value = unescaped;
            }
        }
        out[key] = value;
    }
    return out;
}

int basReadOsInfo(OsInfo& info)
{
    utsname u {};
    if (::uname(&u) != 0)
        return errno ? errno : 1;
    info.sysname = u.sysname;
    info.release = u.release;
    info.machine = u.machine;
    info.osRelease.clear();
    // The first file that opens is used and the second is then not read. If neither opens,
    // osRelease stays empty and the call still succeeds.
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(path);
        if (!in)
            continue;
        std::stringstream ss;
        ss << in.rdbuf();
        info.osRelease = basParseOsRelease(ss.str());
        break;
    }
    return 0;
}

std::string basDescribeOs(const OsInfo& info)
{
    std::string distro;
    auto get = [&](const char* key) {
        auto it = info.osRelease.find(key);
        return it == info.osRelease.end() ? std::string() : it->second;
    };
    distro = get("PRETTY_NAME");
    if (distro.empty()) {
        distro = get("NAME");
        std::string version = get("VERSION_ID");
        if (!distro.empty() && !version.empty())
            distro += " " + version;
    }
    std::string kernel = info.sysname;
    for (const std::string* part : {&info.release, &info.machine})
        if (!part->empty())
            kernel += (kernel.empty() ? "" : " ") + *part;
    if (distro.empty())
        return kernel.empty() ? "????" : kernel;
    return kernel.empty() ? distro : distro + " (" + kernel + ")";
}

// Gives 10 for Linux with a major release of 3 or more, else 0. "5.4" reads 5 and gives 10, "2.6"
// gives 0, and a release without a leading digit gives 0.
unsigned basOsClassFor(const OsInfo& info)
{
    if (info.sysname != "Linux")
        return 0;
    unsigned major = 0;
    size_t i = 0;
    while (i < info.release.size() && info.release[i] >= '0' && info.release[i] <= '9')
        major = major * 10 + static_cast<unsigned>(info.release[i++] - '0');
    return (i > 0 && major >= 3) ? 10 : 0;
}

bool basIs64BitMachine(const std::string& machine)
{
    return machine == "x86_64" || machine == "aarch64" || machine == "ppc64le" || machine == "s390x" ||
           machine == "riscv64";
}

int basInitOs()
{
    OsInfo info;
    int err = basReadOsInfo(info);
    if (err) {
        basLog(LogLevelDebug, "Unable to obtain os version, error 0x%08X", static_cast<unsigned>(err));
        return err;
    }
    // A class of 0 is not stored, so an unrecognised system leaves the earlier value in place and
    // is not an error.
    if (unsigned c = basOsClassFor(info))
        g_osClass = c;
    return 0;
}

int basFreeOs() { return 0; }
unsigned basGetOsClass() { return g_osClass.load(); }
// Before basInitOs has succeeded the class is 0, so this is false for any nonzero argument and
// basIsOsBelow is true.
bool basIsOsAtLeast(unsigned osClass) { return basGetOsClass() >= osClass; }
bool basIsOsBelow(unsigned osClass) { return basGetOsClass() < osClass; }

bool basIsOs64Bit()
{
    // Sets the class as a side effect; the answer comes from the machine name read below, not from
    // the pointer size of this process.
    if (g_osClass == 0)
        basInitOs();
    OsInfo info;
    return basReadOsInfo(info) == 0 && basIs64BitMachine(info.machine);
}

int basGetOsDescription(std::string& out)
{
    OsInfo info;
    if (int err = basReadOsInfo(info))
        return err;
    out = basDescribeOs(info);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Threads

struct BasThread {
    // Shared by the handle and the running thread, so it outlives whichever goes first. The lock
    // guards done and exitCode.
    struct State {
        std::mutex lock;
        std::condition_variable ended;
        bool done = false;
        uint32_t exitCode = 0;
    };
    std::shared_ptr<State> state = std::make_shared<State>();
    std::thread thread;
};

// Returns a handle that must go to basStopThread, or null if the thread cannot start. Deleting it
// directly would destroy a joinable std::thread, which ends the process.
BasThread* basStartThread(std::function<uint32_t()> fn)
{
    auto* t = new BasThread;
    // The thread captures this copy rather than the handle, because basStopThread may delete the
    // handle while fn is still running.
    std::shared_ptr<BasThread::State> state = t->state;
    try {
        t->thread = std::thread([state, fn = std::move(fn)] {
            uint32_t code = kBasErrorInternal; // an escaping exception ends the thread as an internal error
            try {
                code = fn ? fn() : 0;
            } catch (...) {
            }
            // The lock is taken only after fn returns, so a waiter is never held up by the work
            // itself. Code and flag are set together, so whoever sees done also sees the final
            // code.
            std::lock_guard<std::mutex> lock(state->lock);
            state->exitCode = code;
            state->done = true;
            state->ended.notify_all();
        });
    } catch (...) {
        delete t;
        return nullptr;
    }
    return t;
}

// Waits up to timeoutMs and returns the thread's exit code, or kBasErrorTimeout if it is still
// running. The handle is freed either way and must not be used again. A timeout of 0 only checks,
// and the largest value means about 49 days, not forever.
uint32_t basStopThread(BasThread* thread, const char* name, uint32_t timeoutMs)
{
    if (!thread)
        return kBasErrorInvalidHandle;
    std::unique_ptr<BasThread> owner(thread);
    bool ended;
    uint32_t code;
    {
        std::unique_lock<std::mutex> lock(thread->state->lock);
        // The predicate covers a thread that finished before the wait began and ignores spurious
        // wakeups.
        ended = thread->state->ended.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                              [&] { return thread->state->done; });
        code = thread->state->exitCode;
    }
    if (ended) {
        // done is already set, so the join waits only for the thread's last steps.
        thread->thread.join();
        return code;
    }
    basLog(LogLevelInformation, "Thread \"%s\" with handle 0x%08X will be terminated", name ? name : "unknown",
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(thread) & 0xFFFFFFFFu));
    basStarLog();
    // Killing a thread would leave its locks held; it keeps running on its own and its state
    // stays alive through the shared pointer it holds.
    thread->thread.detach();
    return kBasErrorTimeout;
}

// ---------------------------------------------------------------------------------------------
// Modules

void* basLoadLibrary(const std::wstring& fileName, int flags)
{
    const std::string path = platform::nativePath(fileName);
    // RTLD_NOW makes an unresolved symbol fail here instead of at its first call. Of flags, only
    // RTLD_GLOBAL is passed on.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | (flags & RTLD_GLOBAL));
    if (!handle) {
        const char* why = ::dlerror();
        basLog(LogLevelInformation, "Cannot load \"%s\" library, error %s", path.c_str(), why ? why : "unknown");
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(moduleLock());
    auto& table = moduleTable();
    // dlopen returns the same handle for a library that is already loaded. Two loads therefore
    // leave a count of 2 in the table and one reference in the loader.
    auto it = table.find(handle);
    if (it == table.end()) {
        table[handle] = 1;
    } else {
        ++it->second;
        ::dlclose(handle); // the table holds one loader reference per module
    }
    return handle;
}

int basAddRefLibrary(void* handle)
{
    std::lock_guard<std::mutex> lock(moduleLock());
    auto it = moduleTable().find(handle);
    if (it == moduleTable().end())
        return kBasErrorInvalidHandle;
    ++it->second;
    return 0;
}

int basFreeLibrary(void* handle)
{
    {
        std::lock_guard<std::mutex> lock(moduleLock());
        auto it = moduleTable().find(handle);
        if (it == moduleTable().end())
            return kBasErrorInvalidHandle;
        if (--it->second > 0)
            return 0;
        // The entry goes while the lock is held, but dlclose runs after its release: it can run
        // the module's destructors, and one that called back here would block on the same mutex.
        moduleTable().erase(it);
    }
    ::dlclose(handle);
    return 0;
}

void* basGetProcAddress(void* module, const char* name)
{
    if (!module || !name)
        return nullptr;
    ::dlerror();
    // The error state was cleared just before, so a message read after a failed lookup belongs to
    // this call.
    void* address = ::dlsym(module, name);
    if (!address) {
        // Read before dlinfo, which could replace the message with its own.
        const char* why = ::dlerror();
        std::string file;
        link_map* map = nullptr;
        if (::dlinfo(module, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name)
            file = map->l_name;
        basLog(LogLevelInformation, "Cannot find entrypoint \"%s\" in module \"%s\", error %s", name, file.c_str(),
               why ? why : "unknown");
    }
    return address;
}

// ---------------------------------------------------------------------------------------------
// Misc

uint32_t basHresultToError(uint32_t hresult)
{
    // Several codes may share one result. A code not listed is returned unchanged, so the caller
    // can still see it.
    switch (hresult) {
    case 0: return 0;
    case 0x80004002u:
    case 0x800401F3u: return kBasErrorNoInterface;
    case 0x80030002u: return kBasErrorFileNotFound;
    case 0x80030005u: return kBasErrorAccessDenied;
    case 0x80030008u: return kBasErrorNotEnoughMemory;
    case 0x80030020u:
    case 0x80030021u: return kBasErrorSharingViolation;
    case 0x80030109u: return kBasErrorStorageInUse;
    default: return hresult;
    }
}

// Tries a 16-byte binary value first, then text with 16 hex numbers split by spaces. out is
// written only on success.
int basGetInstallGuid(uint8_t out[16])
{
    uint8_t raw[16];
    if (basRegReadBinary(RegRoot::LocalMachine, L"InstallGUID", raw, sizeof raw) == 0) {
        std::memcpy(out, raw, 16);
        return 0;
    }
    wchar_t text[65];
    int err = basRegReadString(RegRoot::LocalMachine, L"InstallGUID", text, 65);
    if (err) {
        basLog(LogLevelError, "Unable to query InstallGUID as string");
        return err;
    }
    unsigned v[16] = {};
    // %x needs an unsigned int for each number, so they are read wide and cut to bytes afterwards.
    // Text with only 15 numbers returns 15 and is refused.
    int n = std::swscanf(text, L"%x %x %x %x %x %x %x %x %x %x %x %x %x %x %x %x", &v[0], &v[1], &v[2], &v[3], &v[4],
                         &v[5], &v[6], &v[7], &v[8], &v[9], &v[10], &v[11], &v[12], &v[13], &v[14], &v[15]);
    if (n != 16) {
        basLog(LogLevelError, "Invalid InstallGUID");
        return kBasErrorInvalidData;
    }
    for (int i = 0; i < 16; ++i)
        out[i] = static_cast<uint8_t>(v[i] & 0xFF);
    return 0;
}

void basStarLog()
{
    CLogger* logger = nullptr;
    // Does nothing when no logger can be obtained, so basStopThread can call it at any time.
    if (basGetLogger(&logger) == 0)
        logger->starAllModules();
}
