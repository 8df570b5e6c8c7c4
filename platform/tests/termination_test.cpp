#include <platform/termination.h>

#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>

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
        for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
            ASSERT_EQ(::raise(sig), 0) << sig; // would end the test program without the object
            EXPECT_TRUE(readable(requests.descriptor())) << sig;
            EXPECT_TRUE(requests.take()) << sig;
            EXPECT_FALSE(readable(requests.descriptor())) << sig;
        }
        // Many requests before anybody looks are one.
        for (int i = 0; i < 10000; ++i)
            ::raise(SIGTERM);
        EXPECT_TRUE(requests.take());
        EXPECT_FALSE(requests.take());

        platform::TerminationRequests second;
        EXPECT_EQ(second.descriptor(), -1) << "one object at a time holds the signals";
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
