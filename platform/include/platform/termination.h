#pragma once
// A polite end on request: while a TerminationRequests object lives, SIGTERM, SIGHUP and
// SIGINT do not end the process at once; each one makes a byte readable on a descriptor that
// the caller watches (in its event loop) to end its work in order, and is counted. A signal that
// was ignored when the object was made (SIGINT in a background job of a shell, SIGHUP under
// nohup) stays ignored, as whoever started the program meant.
#include <chrono>
#include <streambuf>

namespace platform {

class TerminationRequests
{
public:
    TerminationRequests();
    // Restores the signals' previous handling.
    ~TerminationRequests();
    TerminationRequests(const TerminationRequests&) = delete;
    TerminationRequests& operator=(const TerminationRequests&) = delete;

    // Readable once a request came; -1 when no pipe could be made or another object holds the
    // signals (they then keep their previous handling). Non-blocking and close-on-exec.
    int descriptor() const;
    // Reads away the requests that came; true when there was one.
    bool take();
    // The signal of the latest request (SIGTERM, SIGHUP or SIGINT); 0 before the first.
    int lastSignal() const;

private:
    // Only one object at a time takes the signals; another one made meanwhile stays inert.
    bool m_owner = false;
};

// A descriptor read through a buffer, for a loop that reads until the end of its input: a request
// to end, while a TerminationRequests object holds the signals, reads as that end, so the loop
// stops as it would there and whatever follows it still runs. The request is left for others to
// see. Without such an object it is a plain input.
class TerminableInput : public std::streambuf
{
public:
    explicit TerminableInput(int fd);
    TerminableInput(const TerminableInput&) = delete;
    TerminableInput& operator=(const TerminableInput&) = delete;

protected:
    int_type underflow() override;

private:
    int m_fd;
    bool m_ended;
    char m_buffer[64 * 1024];
};

// Keeps requests to end off the calling thread, for a thread that never watches for them (a log
// writer, a worker): the kernel then hands each one to a thread that does, at once, instead of to
// one that may not run for a while, during which the watcher goes on working as if none had come.
// Processes started from the thread inherit this; start none from it.
void leaveEndRequestsToOtherThreads();

// The requests to end that came since the TerminationRequests object holding the signals was
// made; 0 while none holds them. Looking leaves them in place for take() and the descriptor, so a
// loop that reads ahead or works between its waits asks here before each step.
int terminationRequestCount();

// Waits until fd is ready for events (POLLIN, POLLOUT) or a request to end has come, at most
// timeoutMs (-1: no limit). True when fd is ready and no request has come: a request wins, even
// one that came before the call. Without a TerminationRequests object it waits for fd alone.
bool waitUnlessEndRequested(int fd, short events, int timeoutMs = -1);

// A descriptor written through a buffer, for a program that answers requests: a reader that has
// stopped taking what it is given keeps it from ending no longer than graceMs after a request to
// end. A flush hands the buffer to the system in as few writes as it takes: one, when the
// descriptor takes it whole (a pipe takes up to PIPE_BUF bytes entirely or not at all). Until a
// request comes a flush waits as long as the reader needs. From the first request a flush sees,
// flushes may wait graceMs in all; one that would wait longer, or that a further request
// finds waiting, is given up. A flush given up or failed (the reader gone, a full disk) fails,
// and so does every later one: the stream goes bad. Nothing is flushed on destruction. Without a
// TerminationRequests object it is a plain output.
class TerminableOutput : public std::streambuf
{
public:
    TerminableOutput(int fd, int graceMs);
    TerminableOutput(const TerminableOutput&) = delete;
    TerminableOutput& operator=(const TerminableOutput&) = delete;

protected:
    int_type overflow(int_type c) override;
    int sync() override;

private:
    bool flush();

    int m_fd;
    std::chrono::milliseconds m_grace;
    bool m_failed = false;
    bool m_deadlineSet = false;
    std::chrono::steady_clock::time_point m_deadline;
    char m_buffer[4096];
};

} // namespace platform
