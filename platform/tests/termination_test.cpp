#include <platform/termination.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <istream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

bool readable(int fd)
{
    struct pollfd p = {fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

sighandler_t currentHandler(int sig)
{
    struct sigaction action = {};
    ::sigaction(sig, nullptr, &action);
    return action.sa_handler;
}

} // namespace

TEST(TerminationRequests, SignalsToEndBecomeRequestsWhileTheObjectLives)
{
    const sighandler_t before = currentHandler(SIGTERM);
    {
        platform::TerminationRequests requests;
        ASSERT_GE(requests.descriptor(), 0);
        EXPECT_FALSE(readable(requests.descriptor()));
        EXPECT_FALSE(requests.take());
        EXPECT_EQ(requests.lastSignal(), 0);
        for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
            ASSERT_EQ(::raise(sig), 0) << sig; // would end the test program without the object
            EXPECT_TRUE(readable(requests.descriptor())) << sig;
            EXPECT_TRUE(requests.take()) << sig;
            EXPECT_EQ(requests.lastSignal(), sig);
            EXPECT_FALSE(readable(requests.descriptor())) << sig;
        }
        // Many requests before anybody looks are one.
        for (int i = 0; i < 10000; ++i)
            ::raise(SIGTERM);
        EXPECT_TRUE(requests.take());
        EXPECT_FALSE(requests.take());

        platform::TerminationRequests second;
        EXPECT_EQ(second.descriptor(), -1) << "one object at a time holds the signals";
        EXPECT_EQ(second.lastSignal(), 0);
    }
    EXPECT_EQ(currentHandler(SIGTERM), before) << "the previous handling is back";
}

TEST(TerminationRequests, ASignalIgnoredAtStartStaysIgnored)
{
    // nohup ignores SIGHUP, a shell's background job SIGINT; a starter may ignore SIGTERM too.
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    for (const int ignored : signals) {
        struct sigaction ignore = {}, previous = {};
        ignore.sa_handler = SIG_IGN;
        ASSERT_EQ(::sigaction(ignored, &ignore, &previous), 0) << ignored;
        {
            platform::TerminationRequests requests;
            ASSERT_GE(requests.descriptor(), 0) << ignored;
            for (const int sig : signals)
                EXPECT_EQ(currentHandler(sig) == SIG_IGN, sig == ignored) << ignored << " " << sig;
            ASSERT_EQ(::raise(ignored), 0) << ignored;
            EXPECT_FALSE(requests.take()) << ignored;
            const int other = ignored == SIGHUP ? SIGTERM : SIGHUP;
            ASSERT_EQ(::raise(other), 0) << ignored; // still a request, not the end
            EXPECT_TRUE(requests.take()) << ignored;
        }
        EXPECT_EQ(currentHandler(ignored), SIG_IGN) << ignored;
        ::sigaction(ignored, &previous, nullptr);
    }
}

namespace {

// What a line reader gets from the input: the lines it read before the input ended.
std::vector<std::string> readLines(platform::TerminableInput& buffer)
{
    std::istream input(&buffer);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(input, line))
        lines.push_back(line);
    return lines;
}

struct SPipe
{
    SPipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
    ~SPipe()
    {
        closeWriting();
        ::close(fds[0]);
    }
    void write(const std::string& text) { EXPECT_EQ(::write(fds[1], text.data(), text.size()), ssize_t(text.size())); }
    void closeWriting()
    {
        if (fds[1] >= 0)
            ::close(fds[1]);
        fds[1] = -1;
    }
    int fds[2] = {-1, -1};
};

} // namespace

TEST(TerminableInput, ReadsToTheEndOfItsInputWhenNobodyAsksToEnd)
{
    SPipe pipe;
    std::string many;
    for (int i = 0; i < 20000; ++i)
        many += "line " + std::to_string(i) + '\n';
    std::thread writer([&] {
        pipe.write("first\nsecond\n");
        pipe.write(many); // more than the buffer and the pipe hold at once
        pipe.write("last without its line end");
        pipe.closeWriting();
    });
    const auto withRequests = [&] {
        platform::TerminationRequests requests;
        platform::TerminableInput buffer(pipe.fds[0]);
        return readLines(buffer);
    };
    const std::vector<std::string> lines = withRequests();
    writer.join();
    ASSERT_EQ(lines.size(), 20003u);
    EXPECT_EQ(lines.front(), "first");
    EXPECT_EQ(lines[1], "second");
    EXPECT_EQ(lines[20001], "line 19999");
    EXPECT_EQ(lines.back(), "last without its line end");
}

// A request to end, whether it comes while the reader waits or finds input waiting, reads as
// the end of the input; the request stays for the program to see.
TEST(TerminableInput, ARequestToEndReadsAsTheEndOfTheInput)
{
    for (const bool waiting : {true, false}) {
        SCOPED_TRACE(waiting ? "the reader waits for input" : "input is waiting too");
        SPipe pipe;
        pipe.write("served\n");
        platform::TerminationRequests requests;
        platform::TerminableInput buffer(pipe.fds[0]);
        std::istream input(&buffer);
        std::string line;
        ASSERT_TRUE(std::getline(input, line));
        EXPECT_EQ(line, "served");

        // Only the request may end the input: the writer stays open. Should the request go
        // unheard, closing it after a while ends the reads instead of hanging the test.
        std::atomic<bool> done{false}, rescued{false};
        std::thread other([&] {
            if (waiting) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                ::kill(::getpid(), SIGTERM);
            }
            for (int i = 0; i < 2000 && !done; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!done) {
                rescued = true;
                pipe.closeWriting();
            }
        });
        if (!waiting) {
            pipe.write("never served\n");
            ::raise(SIGINT);
        }
        const bool more = static_cast<bool>(std::getline(input, line));
        const bool again = static_cast<bool>(std::getline(input, line));
        done = true;
        other.join();
        EXPECT_FALSE(more);
        EXPECT_FALSE(again) << "an ended input stays ended";
        EXPECT_FALSE(rescued) << "the input ended only when its writer closed";
        EXPECT_TRUE(requests.take());
    }
}

TEST(TerminableInput, WithoutAnObjectHoldingTheSignalsItIsAPlainInput)
{
    SPipe pipe;
    pipe.write("a\nb\n");
    pipe.closeWriting();
    platform::TerminableInput buffer(pipe.fds[0]);
    EXPECT_EQ(readLines(buffer), (std::vector<std::string>{"a", "b"}));

    platform::TerminableInput closed(-1);
    EXPECT_TRUE(readLines(closed).empty()) << "a descriptor that is not open reads as ended";
}

TEST(TerminationRequests, WaitingForADescriptorEndsOnARequest)
{
    SPipe ready;
    ready.write("x");
    SPipe silent;
    EXPECT_TRUE(platform::waitUnlessEndRequested(ready.fds[0], POLLIN)) << "a plain wait without the object";
    platform::TerminationRequests requests;
    EXPECT_EQ(platform::terminationRequestCount(), 0);
    EXPECT_TRUE(platform::waitUnlessEndRequested(ready.fds[0], POLLIN));
    EXPECT_FALSE(platform::waitUnlessEndRequested(silent.fds[0], POLLIN, 50)) << "the time-out";

    std::thread other([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::kill(::getpid(), SIGHUP);
    });
    EXPECT_FALSE(platform::waitUnlessEndRequested(silent.fds[0], POLLIN, 30000));
    other.join();
    EXPECT_FALSE(platform::waitUnlessEndRequested(ready.fds[0], POLLIN)) << "a request wins over a ready descriptor";
    ::raise(SIGTERM);
    EXPECT_EQ(platform::terminationRequestCount(), 2);
    EXPECT_TRUE(requests.take());
    EXPECT_EQ(platform::terminationRequestCount(), 2) << "counted requests stay when they are taken";
}

// A request sent to the process is taken by a thread that watches for requests, never by one that
// left them to others, which might not run for a while. While the watcher blocks them, it waits.
TEST(TerminationRequests, AThreadThatLeavesRequestsToOthersNeverTakesOne)
{
    platform::TerminationRequests requests;
    ASSERT_GE(requests.descriptor(), 0);
    // Made before this thread blocks anything, so that it inherits nothing.
    std::atomic<bool> left{false};
    std::atomic<bool> done{false};
    std::thread other([&] {
        platform::leaveEndRequestsToOtherThreads();
        left = true;
        while (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!left)
        std::this_thread::yield();
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigset_t previous;
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &term, &previous), 0);
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // time for a thread to take it
    EXPECT_EQ(platform::terminationRequestCount(), 0);
    sigset_t pending;
    ASSERT_EQ(::sigpending(&pending), 0);
    EXPECT_TRUE(sigismember(&pending, SIGTERM)) << "the request waits for the watcher";
    // Delivered here before the call returns.
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    EXPECT_EQ(platform::terminationRequestCount(), 1);
    EXPECT_TRUE(requests.take());
    done = true;
    other.join();
}

namespace {

// A pipe whose reader has stopped reading: full to the brim, so that any further write waits.
struct SFullPipe : SPipe
{
    SFullPipe()
    {
        const int flags = ::fcntl(fds[1], F_GETFL);
        ::fcntl(fds[1], F_SETFL, flags | O_NONBLOCK);
        const std::string block(4096, 'f');
        ssize_t n;
        while ((n = ::write(fds[1], block.data(), block.size())) > 0 || (n < 0 && errno == EINTR))
            filler += size_t(std::max<ssize_t>(n, 0));
        ::fcntl(fds[1], F_SETFL, flags);
    }
    // Everything the pipe holds.
    std::string drain()
    {
        const int flags = ::fcntl(fds[0], F_GETFL);
        ::fcntl(fds[0], F_SETFL, flags | O_NONBLOCK);
        std::string all;
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(fds[0], buffer, sizeof(buffer))) > 0)
            all.append(buffer, size_t(n));
        ::fcntl(fds[0], F_SETFL, flags);
        return all;
    }
    size_t filler = 0;
};

} // namespace

// An answer flushed into a pipe that its reader has stopped taking from: it waits for the reader
// until a request to end comes, then for the rest of its grace only, and not at all once a second
// request has come. Given up, none of it is in the pipe; let through, all of it.
TEST(TerminableOutput, AFullPipeKeepsTheWriterUntilARequestToEndAndItsGraceEnd)
{
    const struct
    {
        const char* what;
        int requests;   // before the reader comes back, if it does
        bool reads;
        int graceMs;
        bool written;
    } cases[] = {
        {"no request: it waits for the reader", 0, true, 60000, true},
        {"a request within the grace: it is written whole", 1, true, 60000, true},
        {"a request, the reader never comes back: given up at the grace's end", 1, false, 300, false},
        {"a second request: given up at once", 2, false, 60000, false},
    };
    const std::string answer = "thisIsNotLibraryAnswer;0;0;0;cannotopenfingerprint";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SFullPipe pipe;
        ASSERT_GT(pipe.filler, 0u);
        platform::TerminationRequests requests;
        platform::TerminableOutput buffer(pipe.fds[1], c.graceMs);
        std::ostream output(&buffer);
        std::atomic<bool> flushed{false};
        bool good = false;
        const auto started = std::chrono::steady_clock::now();
        std::thread writer([&] {
            output << answer << std::flush;
            good = static_cast<bool>(output);
            flushed = true;
        });
        const auto waitForFlush = [&flushed] {
            for (int i = 0; i < 1000 && !flushed; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return flushed.load();
        };
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(flushed) << "the writer waits for the reader";
        for (int i = 0; i < c.requests; ++i) {
            ::kill(::getpid(), i == 0 ? SIGTERM : SIGINT);
            if (i + 1 < c.requests) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                EXPECT_FALSE(flushed) << "a first request leaves the writer its grace";
            }
        }
        std::string taken;
        if (c.reads)
            taken = pipe.drain();
        const bool ended = waitForFlush();
        if (!ended)
            pipe.drain(); // lets the writer go before the test fails
        writer.join();
        ASSERT_TRUE(ended);
        EXPECT_EQ(good, c.written);
        if (!c.written && c.requests == 1) {
            EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(c.graceMs));
        }
        taken += pipe.drain();
        EXPECT_EQ(taken, std::string(pipe.filler, 'f') + (c.written ? answer : std::string()));
        if (!c.written) {
            // The pipe has room again.
            output.clear();
            output << answer << std::flush;
            EXPECT_FALSE(output) << "a given-up output stays given up";
            EXPECT_EQ(pipe.drain(), std::string());
        }
    }
}
