#include <platform/crashreport.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr size_t PathCapacity = 4096;
constexpr size_t AltStackSize = 256 * 1024;
constexpr int Signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Two slots so that replacing the path never changes the one a crashing thread may be reading.
char g_paths[2][PathCapacity];
std::atomic<int> g_current{-1};
std::atomic<bool> g_handling{false};

// Everything below runs inside the signal handler: only async-signal-safe calls, no allocation.
void writeText(int fd, const char* text)
{
    size_t length = std::strlen(text);
    while (length > 0) {
        const ssize_t written = ::write(fd, text, length);
        if (written <= 0)
            return;
        text += written;
        length -= static_cast<size_t>(written);
    }
}

void writeDecimal(int fd, long value)
{
    char buffer[24];
    char* p = buffer + sizeof(buffer) - 1;
    *p = '\0';
    const bool negative = value < 0;
    unsigned long v = negative ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
        *--p = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (negative)
        *--p = '-';
    writeText(fd, p);
}

void writeHex(int fd, unsigned long value)
{
    char buffer[2 + 2 * sizeof(unsigned long) + 1];
    char* p = buffer + sizeof(buffer) - 1;
    *p = '\0';
    do {
        *--p = "0123456789abcdef"[value & 0xF];
        value >>= 4;
    } while (value != 0);
    *--p = 'x';
    *--p = '0';
    writeText(fd, p);
}

const char* signalName(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

void writeReport(int sig, const siginfo_t* info)
{
    const int slot = g_current.load(std::memory_order_acquire);
    if (slot < 0)
        return;
    const int fd = ::open(g_paths[slot], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    writeText(fd, "Signal: ");
    writeDecimal(fd, sig);
    writeText(fd, " (");
    writeText(fd, signalName(sig));
    writeText(fd, ")\nCode: ");
    writeDecimal(fd, info ? info->si_code : 0);
    writeText(fd, "\nFault address: ");
    writeHex(fd, info ? reinterpret_cast<unsigned long>(info->si_addr) : 0UL);
    writeText(fd, "\nThread: ");
    writeDecimal(fd, static_cast<long>(gettid()));
    writeText(fd, "\n\nBacktrace:\n");
    void* frames[128];
    const int count = backtrace(frames, 128);
    backtrace_symbols_fd(frames, count, fd);
    writeText(fd, "\nMemory map:\n");
    const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps >= 0) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(maps, buffer, sizeof(buffer))) > 0) {
            if (::write(fd, buffer, static_cast<size_t>(n)) != n)
                break;
        }
        ::close(maps);
    }
    ::fsync(fd);
    ::close(fd);
}

void crashHandler(int sig, siginfo_t* info, void*)
{
    // A second fatal signal (another thread, or a fault inside the report) only ends the process.
    if (!g_handling.exchange(true))
        writeReport(sig, info);
    struct sigaction fallback;
    std::memset(&fallback, 0, sizeof(fallback));
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(sig, &fallback, nullptr);
    // Delivered with the default action once the handler returns; a hardware fault also recurs
    // when the faulting instruction runs again.
    ::raise(sig);
}

bool setUpAltStack()
{
    static void* stack = nullptr;
    if (!stack) {
        void* memory = ::mmap(nullptr, AltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            return false;
        stack = memory;
    }
    stack_t alt;
    std::memset(&alt, 0, sizeof(alt));
    alt.ss_sp = stack;
    alt.ss_size = AltStackSize;
    return ::sigaltstack(&alt, nullptr) == 0;
}

} // namespace

bool installCrashReport(const std::string& path)
{
    if (path.empty() || path.size() >= PathCapacity)
        return false;
    // The first backtrace() loads the unwinder, which allocates; do it here, not in a handler.
    void* warmUp[4];
    backtrace(warmUp, 4);

    const int next = g_current.load() == 0 ? 1 : 0;
    std::memcpy(g_paths[next], path.c_str(), path.size() + 1);
    g_current.store(next, std::memory_order_release);

    const bool altStack = setUpAltStack();
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_sigaction = crashHandler;
    action.sa_flags = SA_SIGINFO | (altStack ? SA_ONSTACK : 0);
    sigemptyset(&action.sa_mask);
    for (int sig : Signals) {
        if (::sigaction(sig, &action, nullptr) != 0)
            return false;
    }
    return true;
}

} // namespace platform
