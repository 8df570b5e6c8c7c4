#pragma once
// A polite end on request: while a TerminationRequests object lives, SIGTERM, SIGHUP and
// SIGINT do not end the process at once; each one makes a byte readable on a descriptor that
// the caller watches (in its event loop) to end its work in order. A signal that was ignored
// when the object was made (SIGINT in a background job of a shell, SIGHUP under nohup) stays
// ignored, as whoever started the program meant.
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

} // namespace platform
