#pragma once
// A polite end on request: while a TerminationRequests object lives, SIGTERM, SIGHUP and
// SIGINT do not end the process at once; each one makes a byte readable on a descriptor that
// the caller watches (in its event loop) to end its work in order. A signal that was ignored
// when the object was made (SIGINT in a background job of a shell, SIGHUP under nohup) stays
// ignored, as whoever started the program meant.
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
