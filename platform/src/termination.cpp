#include <platform/termination.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace platform {

namespace {

// The handler knows no other way to reach the pipe.
int g_pipe[2] = {-1, -1};
// Counted in the handler: an atomic that needs no lock is safe there.
std::atomic<int> g_requests{0};
static_assert(ATOMIC_INT_LOCK_FREE == 2, "the signal handler counts without a lock");
const int Signals[] = {SIGTERM, SIGHUP, SIGINT};
struct sigaction g_previous[sizeof(Signals) / sizeof(Signals[0])];
bool g_installed[sizeof(Signals) / sizeof(Signals[0])] = {};
volatile sig_atomic_t g_lastSignal = 0;

void onSignal(int signal)
{
    const int saved = errno;
    g_lastSignal = signal;
    const char byte = 1;
    g_requests.fetch_add(1, std::memory_order_relaxed);
    // A full pipe already says that a request came.
    (void)!::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

TerminationRequests::TerminationRequests()
{
    if (g_pipe[0] >= 0)
        return;
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return;
    }
    m_owner = true;
    g_requests = 0;
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < sizeof(Signals) / sizeof(Signals[0]); ++i) {
        struct sigaction current = {};
        if (::sigaction(Signals[i], nullptr, &current) != 0)
            continue;
        // Ignored at start (nohup, a background job of a shell): the starter meant it so.
        if (current.sa_handler == SIG_IGN)
            continue;
        g_installed[i] = ::sigaction(Signals[i], &action, &g_previous[i]) == 0;
    }
}

TerminationRequests::~TerminationRequests()
{
    if (!m_owner)
        return;
    for (size_t i = 0; i < sizeof(Signals) / sizeof(Signals[0]); ++i) {
        if (g_installed[i])
            ::sigaction(Signals[i], &g_previous[i], nullptr);
        g_installed[i] = false;
    }
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
    g_requests = 0;
    g_lastSignal = 0;
}

int TerminationRequests::lastSignal() const
{
    return m_owner ? int(g_lastSignal) : 0;
}

int TerminationRequests::descriptor() const
{
    return m_owner ? g_pipe[0] : -1;
}

bool TerminationRequests::take()
{
    if (!m_owner)
        return false;
    bool any = false;
    char buffer[64];
    ssize_t n;
    while ((n = ::read(g_pipe[0], buffer, sizeof(buffer))) > 0 || (n < 0 && errno == EINTR))
        any = any || n > 0;
    return any;
}

TerminableInput::TerminableInput(int fd) : m_fd(fd), m_ended(fd < 0)
{
    setg(m_buffer, m_buffer, m_buffer);
}

TerminableInput::int_type TerminableInput::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    while (!m_ended) {
        // A request wins over input that is waiting too: the user asked for the end.
        struct pollfd watched[2] = {{m_fd, POLLIN, 0}, {g_pipe[0], POLLIN, 0}};
        const nfds_t count = g_pipe[0] >= 0 ? 2 : 1;
        if (::poll(watched, count, -1) < 0) {
            m_ended = errno != EINTR;
            continue;
        }
        if (count == 2 && (watched[1].revents & POLLIN))
            break;
        if (watched[0].revents == 0)
            continue;
        const ssize_t n = ::read(m_fd, m_buffer, sizeof(m_buffer));
        if (n > 0) {
            setg(m_buffer, m_buffer, m_buffer + n);
            return traits_type::to_int_type(*gptr());
        }
        m_ended = n == 0 || (errno != EINTR && errno != EAGAIN);
    }
    m_ended = true;
    return traits_type::eof();
}

void leaveEndRequestsToOtherThreads()
{
    sigset_t ending;
    sigemptyset(&ending);
    for (const int signal : Signals)
        sigaddset(&ending, signal);
    ::pthread_sigmask(SIG_BLOCK, &ending, nullptr);
}

int terminationRequestCount()
{
    return g_pipe[0] >= 0 ? g_requests.load(std::memory_order_relaxed) : 0;
}

bool waitUnlessEndRequested(int fd, short events, int timeoutMs)
{
    typedef std::chrono::steady_clock Clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        if (terminationRequestCount() > 0)
            return false;
        int left = -1;
        if (timeoutMs >= 0) {
            const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            left = int(std::max<decltype(rest)>(rest, 0));
        }
        struct pollfd watched[2] = {{fd, events, 0}, {g_pipe[0], POLLIN, 0}};
        const int ready = ::poll(watched, g_pipe[0] >= 0 ? 2 : 1, left);
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready > 0 && watched[0].revents != 0)
            return terminationRequestCount() == 0;
        if (ready == 0)
            return false;
    }
}

TerminableOutput::TerminableOutput(int fd, int graceMs) : m_fd(fd), m_grace(std::max(graceMs, 0)), m_failed(fd < 0)
{
    setp(m_buffer, m_buffer + sizeof(m_buffer));
}

TerminableOutput::int_type TerminableOutput::overflow(int_type c)
{
    if (!flush())
        return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

int TerminableOutput::sync()
{
    return flush() ? 0 : -1;
}

bool TerminableOutput::flush()
{
    typedef std::chrono::steady_clock Clock;
    const char* next = pbase();
    const char* const end = pptr();
    setp(m_buffer, m_buffer + sizeof(m_buffer));
    while (!m_failed && next < end) {
        const int requests = terminationRequestCount();
        int timeoutMs = -1;
        if (requests > 1) {
            m_failed = true;
            break;
        }
        if (requests == 1) {
            if (!m_deadlineSet) {
                m_deadline = Clock::now() + m_grace;
                m_deadlineSet = true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now()).count();
            // The descriptor stays readable after the first request: a second one is looked for
            // this often instead.
            timeoutMs = int(std::min<decltype(left)>(std::max<decltype(left)>(left, 0), 20));
        }
        // Until the first request the descriptor wakes the wait.
        struct pollfd watched[2] = {{m_fd, POLLOUT, 0}, {g_pipe[0], POLLIN, 0}};
        const int ready = ::poll(watched, requests == 0 && g_pipe[0] >= 0 ? 2 : 1, timeoutMs);
        if (ready < 0) {
            m_failed = errno != EINTR;
            continue;
        }
        if (watched[0].revents == 0) {
            m_failed = m_deadlineSet && Clock::now() >= m_deadline && terminationRequestCount() == 1;
            continue;
        }
        // Ready for at least a pipe's atomic write: a blocking descriptor takes it without waiting.
        const ssize_t written = ::write(m_fd, next, size_t(end - next));
        if (written > 0)
            next += written;
        else if (written == 0 || (errno != EINTR && errno != EAGAIN))
            m_failed = true;
    }
    return !m_failed;
}

} // namespace platform
