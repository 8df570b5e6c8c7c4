#include "mapped_file.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/mappedpages.h"
#include "platform/paths.h"

namespace {

// The calling thread's armed range. Read by the signal handler, so it is a plain initial-exec
// thread-local: no allocation or lock on access from the handler.
struct read_guard {
    sigjmp_buf* target; // jump guard: where to jump
    bool zero_fill;     // zero-fill guard: armed
    bool filled;        // zero-fill guard: pages were replaced
    const char* begin;
    const char* end;
};
thread_local read_guard t_guard __attribute__((tls_model("initial-exec"))) = {nullptr, false, false, nullptr, nullptr};

// The page size, read before any handler can run (sysconf is not async-signal-safe).
const uintptr_t g_page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));

// Replaces the pages from the one holding address to the end of the guarded range with zeros,
// so that the faulting read, run again, reads zeros. mmap is a plain system call on Linux.
bool fill_with_zeros(read_guard& guard, const char* address)
{
    const uintptr_t first = reinterpret_cast<uintptr_t>(address) & ~(g_page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(guard.end) + g_page - 1) & ~(g_page - 1);
    void* zeros = ::mmap(reinterpret_cast<void*>(first), end - first, PROT_READ,
        MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (zeros == MAP_FAILED)
        return false;
    guard.filled = true;
    return true;
}

struct sigaction g_previous;
std::once_flag g_installed;

void on_bus_error(int sig, siginfo_t* info, void* context)
{
    read_guard& guard = t_guard;
    // si_code above 0: raised by the kernel for a fault, whose si_addr is the faulting address.
    if ((guard.target != nullptr || guard.zero_fill) && info != nullptr && info->si_code > 0) {
        const char* address = static_cast<const char*>(info->si_addr);
        if (address >= guard.begin && address < guard.end) {
            if (guard.zero_fill && fill_with_zeros(guard, address))
                return;
            if (guard.target != nullptr) {
                sigjmp_buf* target = guard.target;
                guard.target = nullptr;
                siglongjmp(*target, 1);
            }
        }
    }
    if ((g_previous.sa_flags & SA_SIGINFO) != 0 && g_previous.sa_sigaction != nullptr) {
        g_previous.sa_sigaction(sig, info, context);
        return;
    }
    if ((g_previous.sa_flags & SA_SIGINFO) == 0 && g_previous.sa_handler != SIG_DFL
        && g_previous.sa_handler != SIG_IGN) {
        g_previous.sa_handler(sig);
        return;
    }
    // Nobody else handles it: the default action. A fault recurs when the instruction runs again;
    // a signal sent by another process is raised once more.
    struct sigaction fallback;
    std::memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(SIGBUS, &fallback, nullptr);
    if (info == nullptr || info->si_code <= 0)
        ::raise(sig);
}

void install_handler()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    std::memset(&g_previous, 0, sizeof g_previous);
    ::sigaction(SIGBUS, &action, &g_previous);
}

} // namespace

mapped_file::~mapped_file()
{
    close();
}

void mapped_file::close()
{
    if (data_ != nullptr)
        ::munmap(const_cast<uint8_t*>(data_), size_);
    data_ = nullptr;
    size_ = 0;
}

mapped_file::open_result mapped_file::open(const std::wstring& path)
{
    close();
    if (path.empty())
        return UNREADABLE;
    // Non-blocking, so that opening a named pipe returns at once instead of waiting for a writer.
    const int fd = ::open(platform::nativePath(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return UNREADABLE;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        ::close(fd);
        return UNREADABLE;
    }
    if (st.st_size == 0) {
        ::close(fd);
        return EMPTY;
    }
    if (static_cast<uint64_t>(st.st_size) > MAX_PHOTO_FILE_BYTES) {
        ::close(fd);
        return TOO_LARGE;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (mapping == MAP_FAILED)
        return UNREADABLE;
    data_ = static_cast<const uint8_t*>(mapping);
    size_ = size;
    return MAPPED;
}

bool mapped_file::read(size_t offset, size_t count, void* destination) const
{
    if (offset > size_ || count > size_ - offset)
        return false;
    sigjmp_buf target;
    if (sigsetjmp(target, 1) != 0) {
        mapped_read_guard_disarm();
        return false;
    }
    mapped_read_guard_arm(&target, data_, size_);
    std::memcpy(destination, data_ + offset, count);
    mapped_read_guard_disarm();
    return true;
}

void mapped_file::release(size_t from, size_t to) const
{
    platform::releaseReadPages(data_, from, std::min(to, size_));
}

void mapped_read_guard_arm(sigjmp_buf* target, const void* data, size_t size)
{
    std::call_once(g_installed, install_handler);
    read_guard& guard = t_guard;
    guard.begin = static_cast<const char*>(data);
    guard.end = guard.begin + size;
    // Each arming sets the whole state: nothing left by an earlier guard may change how this one acts.
    guard.zero_fill = false;
    guard.filled = false;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    guard.target = target;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

void mapped_read_guard_arm_zero_fill(const void* data, size_t size)
{
    std::call_once(g_installed, install_handler);
    read_guard& guard = t_guard;
    guard.begin = static_cast<const char*>(data);
    guard.end = guard.begin + size;
    guard.filled = false;
    guard.target = nullptr;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    guard.zero_fill = true;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

bool mapped_read_guard_disarm()
{
    std::atomic_signal_fence(std::memory_order_seq_cst);
    read_guard& guard = t_guard;
    guard.target = nullptr;
    guard.zero_fill = false;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    const bool filled = guard.filled;
    guard.filled = false;
    return filled;
}
