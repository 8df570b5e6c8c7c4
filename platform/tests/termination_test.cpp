#include <platform/termination.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <istream>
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
