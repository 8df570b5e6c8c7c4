#pragma once
// A polite end on request: while a TerminationRequests object lives, SIGTERM, SIGHUP and
// SIGINT do not end the process at once; each one makes a byte readable on a descriptor that
// the caller watches (in its event loop) to end its work in order. SIGINT is left alone when
// the process was started with it ignored (a background job of a shell), as shells expect.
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

private:
    // Only one object at a time takes the signals; another one made meanwhile stays inert.
    bool m_owner = false;
};

} // namespace platform
