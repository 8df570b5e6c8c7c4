/*
 * Runs the HTTP client against a local test server and checks downloads into memory and into a
 * file, uploads, progress reports, limits, cancelling and percent coding. The requested path
 * selects how the server behaves, and the test then looks at the return value, lastError and
 * whatever response was kept. Downloads to a file start from a target that holds "old installer":
 * a failed request must leave that text in place, while a successful one replaces it. Routes lead
 * the test host name to the local listeners, so the requests can use ordinary ports.
 */
#include "basic/http_client.h"

#include "basic/error_codes.h"
#include "../../platform/tests/http_test_server.h"
#include "platform/http.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>
#include <sstream>
#include <sys/resource.h>
#include <vector>

namespace {

// The 1 MiB body expected from "/big"; "/nolength" sends its first 50000 bytes. The pattern
// repeats every 251 bytes, which divides no power of two, so a lost or doubled block of such a
// size shows up in the comparison. Byte 0 is 3, byte 1 is 10 and byte 36 is (252 + 3) % 251 = 4.
std::string bigBody()
{
    std::string s(1024 * 1024, '\0');
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<char>((i * 7 + 3) % 251);
    return s;
}

std::string readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Records the progress calls of a request and can cancel it from inside a receive call, on the
// thread that runs the request.
class Progress : public CHttpPostClientEventSubscriber {
public:
    void onReceiveProgress(CHttpClient* client, uint64_t done, uint64_t total) override
    {
        received.push_back({done, total});
        // The call has already been recorded, so the size is one more than its index: with
        // cancelAt 3 the fourth call is the first to cancel. Later calls, if they come, cancel
        // again.
        if (cancelAt >= 0 && received.size() > static_cast<size_t>(cancelAt))
            client->cancel();
    }
    void onSendProgress(CHttpClient*, uint64_t done, uint64_t total) override { sent.push_back({done, total}); }

    int cancelAt = -1; // cancel at this call (0 = the first)
    std::vector<std::pair<uint64_t, uint64_t>> received, sent;
};

class HttpClient : public testhttp::TargetSuite {
protected:
    HttpClient() : TargetSuite("target.bin", "old installer") {}
    const char* host() const { return testhttp::certHost(); }
    // Widens byte by byte, which is right only for ASCII paths.
    std::wstring wtarget() const { return std::wstring(target_.begin(), target_.end()); }
};

TEST_F(HttpClient, GetToMemoryOverBothSchemesWithDefaultPorts)
{
    // The port is left to the client, so the secure flag alone has to lead to the right listener.
    for (bool secure : {false, true}) {
        CHttpPostClientEx c;
        ASSERT_TRUE(c.getToMemory(host(), "/ok", secure, CHttpClient::kDefaultPort, "FENWOLD(7.0/;p)"))
            << "secure " << secure << " error " << c.lastError();
        EXPECT_EQ(c.status, 200u);
        EXPECT_EQ(c.response, "hello world");
        EXPECT_EQ(c.responseHeaders.rfind("HTTP/1.1 200", 0), 0u);
    }
}

TEST_F(HttpClient, ErrorStatusFailsWithStatusAndBody)
{
    CHttpPostClientEx c;
    EXPECT_FALSE(c.getToMemory(host(), "/missing", false, -1, "a"));
    EXPECT_EQ(c.status, 404u);
    // The body of an error answer is kept, so a caller can show what the server said.
    EXPECT_EQ(c.response, "not here");
    // 400 is the first status that counts as a failure; 399 still succeeds.
    EXPECT_TRUE(c.get(host(), "/status/399", std::wstring(), false, -1, "a"));
    EXPECT_FALSE(c.get(host(), "/status/400", std::wstring(), false, -1, "a"));
}

TEST_F(HttpClient, DownloadReplacesTargetWithProgress)
{
    CHttpPostClientEx c;
    Progress p;
    c.subscribe(&p);
    ASSERT_TRUE(c.get(host(), "/big", wtarget(), false, -1, "a")) << c.lastError();
    EXPECT_EQ(readFile(target_), bigBody());
    // A body that goes to a file is not kept in memory as well.
    EXPECT_TRUE(c.response.empty());
    ASSERT_GE(p.received.size(), 2u);
    // The first report comes before any body byte and the last one at the full size, so a progress
    // bar starts at zero and ends full.
    EXPECT_EQ(p.received.front(), std::make_pair(uint64_t(0), uint64_t(1024 * 1024)));
    EXPECT_EQ(p.received.back(), std::make_pair(uint64_t(1024 * 1024), uint64_t(1024 * 1024)));
    // The counts are unsigned, so a step backwards would wrap to a huge number and fail this check
    // too.
    for (size_t i = 1; i < p.received.size(); ++i)
        EXPECT_LE(p.received[i].first - p.received[i - 1].first, CHttpClient::kChunkSize);
}

TEST_F(HttpClient, CancelFailsWithCancelledAndKeepsTheOldTarget)
{
    // 0 cancels at the opening report, before any byte has been counted; 3 cancels in the middle
    // of the transfer.
    for (int at : {0, 3}) {
        CHttpPostClientEx c;
        Progress p;
        p.cancelAt = at;
        c.subscribe(&p);
        EXPECT_FALSE(c.get(host(), "/big", wtarget(), false, -1, "a"));
        EXPECT_EQ(c.lastError(), kBasErrorCancelledByUser);
        EXPECT_TRUE(c.isCancelled());
        EXPECT_EQ(readFile(target_), "old installer");
    }
}

TEST_F(HttpClient, ShortBodyFailsAndKeepsTheOldTarget)
{
    CHttpPostClientEx c;
    EXPECT_FALSE(c.get(host(), "/truncated", wtarget(), false, -1, "a"));
    // The server closes before the declared length is reached, and that must not pass for a
    // finished download.
    EXPECT_EQ(c.lastError(), platform::http::kErrorInternetConnectionAborted);
    EXPECT_EQ(readFile(target_), "old installer");
    // Scratch files have "part-" in their names. grep returns 0 when it finds one, so the
    // comparison has to be false.
    EXPECT_EQ(std::system(("ls '" + dir_ + "' | grep -q part-").c_str()) == 0, false) << "no scratch file left";
}

TEST_F(HttpClient, FailedWriteOfTheLastChunkIsAFailure)
{
    // Let every chunk but the end of the last one be written.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Copies the hard limit unchanged, because an ordinary process could not raise it again
    // afterwards.
    rlimit small = old;
    // A file may now grow to 1048476 bytes, 100 short of the body, so the shortage appears only at
    // the very end of the download.
    small.rlim_cur = 1024 * 1024 - 100;
    // Crossing the limit raises SIGXFSZ, which ends the process by default. Once it is ignored,
    // the write fails with an error the client can report.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    CHttpPostClientEx c;
    // The result is only stored here and checked after the limit and the signal handler are back,
    // so the checks run under normal conditions.
    bool ok = c.get(host(), "/big", wtarget(), false, -1, "a");
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(ok);
    EXPECT_NE(c.lastError(), 0u);
    EXPECT_EQ(readFile(target_), "old installer");
}

// "/big" declares its 1 MiB; "/nolength" sends 50000 bytes up to the connection's end.
TEST_F(HttpClient, SizeLimitsAreKeptWithAndWithoutADeclaredLength)
{
    // A declared length lets the client refuse before it reads any body: "/big" with a limit one
    // byte too small keeps 0 bytes. Without one it has to count, so "/nolength" with a limit of
    // 49999 may keep that many before it fails. A body that is too short shows only at its end,
    // which is why an exact size of 50001 may keep all 50000. For rows that succeed, mostRead is
    // also the size of the finished file.
    const struct {
        const char* path;
        int64_t maxSize;   // negative: none
        int64_t exactSize; // negative: none
        uint32_t error;    // 0: the request succeeds
        size_t mostRead;   // the response bytes at most kept (into memory)
    } cases[] = {
        {"/big", 1024 * 1024, -1, 0, 1024 * 1024},
        {"/big", 1024 * 1024 - 1, -1, kBasErrorFileTooLarge, 0},
        {"/nolength", 50000, -1, 0, 50000},
        {"/nolength", 49999, -1, kBasErrorFileTooLarge, 49999},
        {"/nolength", 100, -1, kBasErrorFileTooLarge, 100},
        {"/big", -1, 1024 * 1024, 0, 1024 * 1024},
        {"/big", -1, 1024 * 1024 - 1, kBasErrorFileTooLarge, 0},
        {"/big", -1, 1024 * 1024 + 1, kBasErrorHandleEof, 0},
        {"/nolength", -1, 50000, 0, 50000},
        {"/nolength", -1, 49999, kBasErrorFileTooLarge, 49999},
        {"/nolength", -1, 50001, kBasErrorHandleEof, 50000},
    };
    for (const auto& c : cases) {
        const std::string name = std::string(c.path) + " max " + std::to_string(c.maxSize) + " exact "
            + std::to_string(c.exactSize);
        // Each row runs twice with a fresh client, once into memory and once into the target, so
        // no limit carries over from another request.
        CHttpPostClientEx memory;
        memory.setResponseSizeLimit(c.maxSize);
        memory.setExpectedResponseSize(c.exactSize);
        EXPECT_EQ(memory.getToMemory(host(), c.path, false, -1, "a"), c.error == 0) << name;
        EXPECT_EQ(memory.lastError(), c.error) << name;
        EXPECT_LE(memory.response.size(), c.mostRead) << name;

        CHttpPostClientEx file;
        file.setResponseSizeLimit(c.maxSize);
        file.setExpectedResponseSize(c.exactSize);
        EXPECT_EQ(file.get(host(), c.path, wtarget(), false, -1, "a"), c.error == 0) << name;
        EXPECT_EQ(file.lastError(), c.error) << name;
        if (c.error) {
            EXPECT_EQ(readFile(target_), "old installer") << name;
            EXPECT_NE(std::system(("ls '" + dir_ + "' | grep -q part-").c_str()), 0) << name << ": no scratch file left";
        } else {
            EXPECT_EQ(readFile(target_).size(), c.mostRead) << name;
        }
        // A successful row has replaced the target, so the old text is put back for the next one.
        std::ofstream(target_) << "old installer";
    }
}

TEST_F(HttpClient, TimeLimitEndsATrickleAndSpansTheWholeRequest)
{
    // "/trickle" sends 100 bytes, one every 50 ms: never idle, done in 5 s.
    CHttpPostClientEx c;
    // About 12 of the 100 bytes arrive within 600 ms. The pauses are too short for an idle timeout
    // to be what ends the request.
    c.setTimeLimit(600);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(c.get(host(), "/trickle", wtarget(), false, -1, "a"));
    // 3 seconds lie well between the limit of 600 ms and the 5 s of the full answer, so a slow
    // machine passes but an ignored limit does not.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
    EXPECT_EQ(c.lastError(), platform::http::kErrorInternetTimeout);
    EXPECT_EQ(readFile(target_), "old installer");
    // The limit holds for each request of the client, and a request within it succeeds.
    EXPECT_TRUE(c.getToMemory(host(), "/ok", false, -1, "a")) << c.lastError();
    EXPECT_EQ(c.response, "hello world");
}

TEST_F(HttpClient, UnknownLengthGivesNoProgressAndIsReadWhole)
{
    CHttpPostClientEx c;
    Progress p;
    p.cancelAt = 0; // cannot take effect without progress calls
    c.subscribe(&p);
    EXPECT_TRUE(c.getToMemory(host(), "/nolength", false, -1, "a"));
    EXPECT_TRUE(p.received.empty());
    EXPECT_EQ(c.response, bigBody().substr(0, 50000));
}

TEST_F(HttpClient, OversizedHeaderBlockFails)
{
    CHttpPostClientEx c;
    EXPECT_FALSE(c.getToMemory(host(), "/hugeheaders", false, -1, "a"));
    // The failure is reported although the response has been filled, so a filled response is no
    // sign of success.
    EXPECT_EQ(c.lastError(), kBasErrorInsufficientBuffer);
    EXPECT_EQ(c.response, "ok") << "the body was read first";
}

TEST_F(HttpClient, SelfSignedServerIsRefused)
{
    // Replaces the routes, so that port 443 of the usual host name leads to the listener with the
    // self-signed certificate.
    platform::http::testing::clearRoutes();
    platform::http::testing::addRoute(host(), 443, "127.0.0.1", static_cast<uint16_t>(server_->selfSignedPort()));
    CHttpPostClientEx c;
    EXPECT_FALSE(c.getToMemory(host(), "/ok", true, -1, "a"));
    EXPECT_EQ(c.lastError(), platform::http::kErrorInternetInvalidCa);
    // The handshake fails before any answer is read, so there is no status.
    EXPECT_EQ(c.status, 0u);
}

TEST_F(HttpClient, RequestSendsVerbHeadersAndBody)
{
    CHttpClient c;
    // addHeader ends each line with exactly one CRLF, whether the caller supplied it or not.
    c.addHeader("X-Test: one");
    c.addHeader("Content-Type: application/json\r\n");
    EXPECT_EQ(c.requestHeaders, (std::vector<std::string>{"X-Test: one\r\n", "Content-Type: application/json\r\n"}));
    ASSERT_TRUE(c.put(host(), "/echo", "{\"a\":1}", false, -1, "agent"));
    // The server echoes the request with bare line feeds and without the protocol version. The
    // length 7 is the byte count of {"a":1}.
    EXPECT_EQ(c.response,
              "PUT /echo\nUser-Agent: agent\nX-Test: one\nContent-Type: application/json\nContent-Length: 7\n\n{\"a\":1}");
    ASSERT_TRUE(c.del(host(), "/echo", "", false, -1, "agent"));
    EXPECT_EQ(c.response.rfind("DELETE /echo\n", 0), 0u);
    c.clearRequest();
    EXPECT_TRUE(c.requestHeaders.empty());
}

TEST_F(HttpClient, FormUploadBodyAndSendProgress)
{
    CHttpPostClientEx c;
    Progress p;
    c.subscribe(&p);
    c.addFormField("a", "1");
    // The boundary itself begins with two dashes, and the form syntax puts two more before it in
    // the body, so the body shows four where the Content-Type header shows two.
    const std::string boundary = "--MULTI-PARTS-FORM-DATA-BOUNDARY";
    const std::string expected = "--" + boundary
        + "\r\nContent-Disposition: form-data; name=\"a\"\r\nContent-Type: text/plain;charset=utf-8\r\n\r\n1\r\n"
        + "--" + boundary + "--\r\n";
    ASSERT_TRUE(c.postForm(L"updates.test", L"/echo", false, -1, L"agent"));
    EXPECT_NE(c.response.find("Content-Type: multipart/form-data; boundary=" + boundary + "\n"), std::string::npos);
    EXPECT_NE(c.response.find("Content-Length: " + std::to_string(expected.size()) + "\n"), std::string::npos);
    EXPECT_EQ(c.response.substr(c.response.size() - expected.size()), expected);
    // This small body gives just two reports, one before anything is sent and one at the end.
    ASSERT_EQ(p.sent.size(), 2u);
    EXPECT_EQ(p.sent[0], std::make_pair(uint64_t(0), uint64_t(expected.size())));
    EXPECT_EQ(p.sent[1], std::make_pair(uint64_t(expected.size()), uint64_t(expected.size())));
}

// A port that takes connections and never answers them.
class SilentListener {
public:
    // Nothing calls accept: the system completes connections for a listening socket by itself, so
    // a client connects, sends its request and then waits. If a step fails, the port stays 0,
    // which the test checks.
    SilentListener()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 in the zeroed address lets the system choose a free one, and getsockname reads it
        // back.
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0
            || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
    }
    ~SilentListener()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

TEST_F(HttpClient, AbortFromAnotherThreadStopsTheRequestInEveryPhase)
{
    SilentListener silent;
    ASSERT_NE(silent.port(), 0);
    struct Case {
        const char* phase;
        int port; // -1: the routed test server
        const char* path;
    };
    const Case cases[] = {
        {"waiting for the answer", silent.port(), "/never"},
        {"reading the body", -1, "/stall"}, // sends 10 of 100 bytes, then waits 3 s
    };
    for (const auto& c : cases) {
        CHttpPostClientEx client;
        // The thread refers to client, so it has to be joined before client goes out of scope at
        // the end of this round.
        std::thread aborter([&] {
            // Gives the request time to reach the phase under test before it is aborted.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            client.abort();
        });
        const auto start = std::chrono::steady_clock::now();
        const char* h = c.port < 0 ? host() : "127.0.0.1";
        EXPECT_FALSE(client.get(h, c.path, wtarget(), false, c.port, "a")) << c.phase;
        const auto elapsedMs
            = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        aborter.join();
        // Must lie above the 300 ms delay and below the 3 s stall, so that a client that merely
        // waits for the server fails.
        EXPECT_LT(elapsedMs, 1500) << c.phase;
        EXPECT_EQ(client.lastError(), 1223u) << c.phase;
        EXPECT_EQ(readFile(target_), "old installer") << c.phase;
        // Aborted for good: a later request fails at once, without reaching the server.
        EXPECT_FALSE(client.getToMemory(host(), "/ok", false, -1, "a")) << c.phase;
        EXPECT_EQ(client.lastError(), 1223u);
        EXPECT_TRUE(client.response.empty());
    }
}

TEST(HttpClientOffline, ReadChunkWithoutARequest)
{
    CHttpClient c;
    char buf[4];
    // Starts as true to prove that readChunk sets it. A return value of 0 does not by itself tell
    // an error from the end of the body.
    bool ok = true;
    EXPECT_EQ(c.readChunk(buf, sizeof buf, &ok), 0u);
    EXPECT_FALSE(ok);
    EXPECT_EQ(c.lastError(), kBasErrorInvalidParameter);
}

TEST(PercentCoding, EncodeAndDecode)
{
    struct Case {
        std::string plain, encoded;
    };
    // Each byte is encoded on its own with upper-case digits, so the two bytes of an accented
    // letter become two escapes.
    const Case cases[] = {
        {"ab ", "ab%20"}, {"~-._", "~-._"}, {"a/b?c=d&e", "a%2Fb%3Fc%3Dd%26e"}, {"\xC3\xA9", "%C3%A9"}, {"", ""},
    };
    for (const auto& c : cases) {
        std::string e, d;
        basPercentEncode(e, c.plain.data(), c.plain.data() + c.plain.size());
        EXPECT_EQ(e, c.encoded);
        basPercentDecode(d, e.data(), e.data() + e.size());
        EXPECT_EQ(d, c.plain);
    }
    std::string d;
    const char odd[] = "a+b%2f%zz%4";
    basPercentDecode(d, odd, odd + sizeof odd - 1);
    EXPECT_EQ(d, "a+b/%zz%4") << "lower-case hex decodes; a broken escape is copied";
    std::string stop;
    const char withZero[] = "ab\0cd";
    // The range covers all five bytes, yet encoding stops at the zero byte.
    basPercentEncode(stop, withZero, withZero + 5);
    EXPECT_EQ(stop, "ab");
    // An empty range adds nothing and does not clear what the output already holds.
    basPercentEncode(stop, nullptr, nullptr);
    EXPECT_EQ(stop, "ab");
}

} // namespace
