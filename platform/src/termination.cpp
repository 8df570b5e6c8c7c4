#include <platform/termination.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace platform {

namespace {

// The handler knows no other way to reach the pipe.
int g_pipe[2] = {-1, -1};
const int Signals[] = {SIGTERM, SIGHUP, SIGINT};
struct sigaction g_previous[sizeof(Signals) / sizeof(Signals[0])];
bool g_installed[sizeof(Signals) / sizeof(Signals[0])] = {};
volatile sig_atomic_t g_lastSignal = 0;

void onSignal(int signal)
{
    const int saved = errno;
    g_lastSignal = signal;
    const char byte = 1;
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

} // namespace platform
