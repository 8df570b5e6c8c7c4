/*
 * Tests the HTTP client against local servers: URL building, the mapping of curl results to error
 * numbers, and whole transfers with redirects, uploads, cancelling, time limits and certificate
 * checks. A transfer test makes a Session, then a Request on it, sets its options, calls send()
 * and reads the body with readAll. send() reports the outcome up to the answer's headers, while
 * trouble in the body shows up in the later reads. The HTTPS tests route made-up host names to the
 * local servers.
 */
#include "platform/http.h"
#include "http_test_server.h"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace http = platform::http;

namespace {

// Port 0 stands for no port in the URL; another value is written out even if it is the scheme's
// default, as the IPv6 case with port 80 shows.
struct UrlCase {
    const char* name;
    bool secure;
    const char* host;
    uint16_t port;
    const char* path;
    const char* url;
};

// The case's name in test listings, instead of its bytes.
void PrintTo(const UrlCase& c, std::ostream* out)
{
    *out << c.name;
}

class BuildUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(BuildUrl, EscapesWhatAUrlCannotCarry)
{
    const auto& c = GetParam();
    EXPECT_EQ(http::buildUrl(c.secure, c.host, c.port, c.path), c.url);
}

// A percent sign is kept when it already starts an escape (%20) and becomes %25 when it stands
// alone. A # is escaped because it would otherwise start a fragment and cut the path short.
INSTANTIATE_TEST_SUITE_P(Http, BuildUrl, ::testing::Values(
    UrlCase{"plain", false, "example.org", 0, "/a/b?x=1&y=2", "http://example.org/a/b?x=1&y=2"},
    UrlCase{"secure_port", true, "example.org", 8443, "/", "https://example.org:8443/"},
    UrlCase{"space_and_utf8", false, "h", 0, "/a b/\xC3\xA9", "http://h/a%20b/%C3%A9"},
    UrlCase{"existing_escape_kept", false, "h", 0, "/a%20b", "http://h/a%20b"},
    UrlCase{"lone_percent", false, "h", 0, "/100%", "http://h/100%25"},
    UrlCase{"fragment_sign", false, "h", 0, "/a#b", "http://h/a%23b"},
    UrlCase{"no_leading_slash", false, "h", 0, "x", "http://h/x"},
    UrlCase{"ipv6", false, "::1", 80, "/", "http://[::1]:80/"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HttpErrors, CurlResultsMapToInternetNumbers)
{
    // verify is the certificate check's own result. It tells apart the three rows that share
    // CURLE_PEER_FAILED_VERIFICATION: 18, 10 and 0 lead to 12045, 12037 and 12038.
    struct Case {
        CURLcode code;
        long verify;
        uint32_t expected;
    };
    const Case cases[] = {
        {CURLE_OK, 0, 0},
        {CURLE_COULDNT_RESOLVE_HOST, 0, 12007},
        {CURLE_COULDNT_CONNECT, 0, 12029},
        {CURLE_OPERATION_TIMEDOUT, 0, 12002},
        {CURLE_PARTIAL_FILE, 0, 12030},
        {CURLE_PEER_FAILED_VERIFICATION, 18 /* self-signed */, 12045},
        {CURLE_PEER_FAILED_VERIFICATION, 10 /* expired */, 12037},
        {CURLE_PEER_FAILED_VERIFICATION, 0 /* name */, 12038},
        {CURLE_TOO_MANY_REDIRECTS, 0, 12156},
        {CURLE_URL_MALFORMAT, 0, 12005},
    };
    for (const auto& c : cases)
        EXPECT_EQ(http::errorFromCurl(c.code, c.verify), c.expected) << "curl code " << c.code;
}

class HttpServerTest : public testhttp::ServerSuite {
protected:
    static std::string local(const std::string& path)
    {
        return "http://127.0.0.1:" + std::to_string(server_->httpPort()) + path;
    }

    // Reads the whole body; returns the result of the last read.
    static uint32_t readAll(http::Request& r, std::string& body)
    {
        char buf[4096];
        for (;;) {
            size_t got = 0;
            uint32_t e = r.read(buf, sizeof buf, got);
            // No error together with zero bytes is the regular end of the body. On an error, body
            // keeps what earlier reads delivered, which the timeout and truncation tests rely on.
            if (e || got == 0)
                return e;
            body.append(buf, got);
        }
    }
};


TEST_F(HttpServerTest, GetReturnsStatusHeadersAndBody)
{
    http::Session s("agent/1");
    http::Request r(s, "GET", local("/echo"));
    // The line break at the end is accepted here; the PUT test passes a header without one.
    r.addHeader("X-Test: yes\r\n");
    ASSERT_EQ(r.send(), 0u);
    EXPECT_EQ(r.status(), 200u);
    // rfind with position 0 can match only at the start, so this is a starts-with test.
    EXPECT_EQ(r.rawHeaders().rfind("HTTP/1.1 200", 0), 0u);
    // The raw block keeps the empty line that ends the headers.
    EXPECT_EQ(r.rawHeaders().substr(r.rawHeaders().size() - 4), "\r\n\r\n");
    EXPECT_EQ(r.header("content-type"), "text/plain");
    std::string body;
    EXPECT_EQ(readAll(r, body), 0u);
    EXPECT_EQ(static_cast<int64_t>(body.size()), r.contentLength());
    EXPECT_NE(body.find("GET /echo\n"), std::string::npos);
    EXPECT_NE(body.find("User-Agent: agent/1\n"), std::string::npos);
    EXPECT_NE(body.find("X-Test: yes\n"), std::string::npos);
}

TEST_F(HttpServerTest, ErrorStatusStillDeliversItsBody)
{
    http::Session s("a");
    http::Request r(s, "GET", local("/missing"));
    // A 404 is an answer like any other to send(); only a failed transfer gives an error number.
    ASSERT_EQ(r.send(), 0u);
    EXPECT_EQ(r.status(), 404u);
    std::string body;
    EXPECT_EQ(readAll(r, body), 0u);
    EXPECT_EQ(body, "not here");
}

TEST_F(HttpServerTest, ShortBodyIsAnErrorNotAnEnd)
{
    http::Session s("a");
    http::Request r(s, "GET", local("/truncated"));
    ASSERT_EQ(r.send(), 0u);
    // The server announces 1 MiB but delivers 100 KiB. The 100 KiB must reach the caller, and the
    // early close must come back as an error so that a cut-off download is not taken for a
    // complete one.
    EXPECT_EQ(r.contentLength(), 1024 * 1024);
    std::string body;
    EXPECT_EQ(readAll(r, body), http::kErrorInternetConnectionAborted);
    EXPECT_EQ(body.size(), 100u * 1024);
}

TEST_F(HttpServerTest, BodyWithoutLengthEndsAtClose)
{
    http::Session s("a");
    http::Request r(s, "GET", local("/nolength"));
    ASSERT_EQ(r.send(), 0u);
    // -1 means that the server gave no length. Closing the connection is then the normal end,
    // unlike in the truncated case.
    EXPECT_EQ(r.contentLength(), -1);
    std::string body;
    EXPECT_EQ(readAll(r, body), 0u);
    EXPECT_EQ(body.size(), 50000u);
}

TEST_F(HttpServerTest, RedirectsAreFollowedUnlessTurnedOff)
{
    http::Session s("a");
    {
        http::Request r(s, "GET", local("/redirect"));
        ASSERT_EQ(r.send(), 0u);
        EXPECT_EQ(r.status(), 200u);
        EXPECT_EQ(r.rawHeaders().find("Location"), std::string::npos) << "header block of the last answer only";
        std::string body;
        EXPECT_EQ(readAll(r, body), 0u);
        EXPECT_EQ(body, "hello world");
    }
    {
        http::Request r(s, "GET", local("/redirect"));
        // With following off, the 302 itself is the result, with its own Location header and body.
        r.setFollowRedirects(false);
        ASSERT_EQ(r.send(), 0u);
        EXPECT_EQ(r.status(), 302u);
        EXPECT_EQ(r.header("Location"), "/ok");
        std::string body;
        EXPECT_EQ(readAll(r, body), 0u);
        EXPECT_EQ(body, "moved");
    }
}

TEST_F(HttpServerTest, EveryFollowedRedirectCodeEndsAtTheFinalAnswer)
{
    // Any 3xx answer that names a new location is followed, the rarer codes too; status and
    // header block must then describe the answer the body comes from.
    http::Session s("a");
    // A new Request is made for each code, while the Session is shared by all of them.
    for (int code : {300, 301, 302, 303, 304, 305, 306, 307, 308}) {
        http::Request r(s, "GET", local("/redirect-code/" + std::to_string(code)));
        ASSERT_EQ(r.send(), 0u) << code;
        EXPECT_EQ(r.status(), 200u) << code;
        EXPECT_EQ(r.rawHeaders().rfind("HTTP/1.1 200", 0), 0u) << code;
        std::string body;
        EXPECT_EQ(readAll(r, body), 0u) << code;
        EXPECT_EQ(body, "hello world") << code;
    }
}

TEST_F(HttpServerTest, PostSendsBodyInChunksWithProgress)
{
    http::Session s("a");
    http::Request r(s, "POST", local("/echo"));
    std::string payload(25000, 'p');
    std::vector<uint64_t> sent;
    // Progress is reported as a running total after each chunk: 25000 bytes in chunks of 10240
    // give 10240, 20480 and, after a last chunk of 4520, 25000. The callback holds sent by
    // reference, so the vector has to outlive the transfer.
    r.setBody(payload, 10240, [&](uint64_t done, uint64_t total) {
        EXPECT_EQ(total, payload.size());
        sent.push_back(done);
    });
    ASSERT_EQ(r.send(), 0u);
    std::string body;
    EXPECT_EQ(readAll(r, body), 0u);
    EXPECT_EQ(sent, (std::vector<uint64_t>{10240, 20480, 25000}));
    EXPECT_NE(body.find("POST /echo\n"), std::string::npos);
    EXPECT_NE(body.find("Content-Length: 25000\n"), std::string::npos);
    // By default curl labels a POST body as form data, so the client has to suppress that header.
    EXPECT_EQ(body.find("Content-Type"), std::string::npos) << "no form type is invented";
    // The echo ends with the body it received, so comparing the tail shows that the chunks arrived
    // complete and in order.
    EXPECT_EQ(body.substr(body.size() - payload.size()), payload);
}

TEST_F(HttpServerTest, CustomVerbCarriesItsBody)
{
    http::Session s("a");
    http::Request r(s, "PUT", local("/echo"));
    r.addHeader("Content-Type: application/json");
    // Chunk size and progress callback can be left out.
    r.setBody("{}");
    ASSERT_EQ(r.send(), 0u);
    std::string body;
    EXPECT_EQ(readAll(r, body), 0u);
    EXPECT_NE(body.find("PUT /echo\n"), std::string::npos);
    EXPECT_NE(body.find("Content-Type: application/json\n"), std::string::npos);
    EXPECT_EQ(body.substr(body.size() - 2), "{}");
}

TEST_F(HttpServerTest, CancelFromAnotherThreadStopsTheTransfer)
{
    http::Session s("a");
    http::Request r(s, "GET", local("/stall"));
    // send() returns while the body is still stalled, so the cancel 200 ms later hits a read that
    // is waiting.
    ASSERT_EQ(r.send(), 0u);
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        r.cancel();
    });
    std::string body;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(readAll(r, body), http::kErrorInternetOperationCancelled);
    // The thread uses r by reference and has to be joined before r goes out of scope.
    t.join();
    // Two seconds is less than the server's stall, so a transfer that merely waited for the server
    // to go on would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "the stalled server sleeps 3 s";
}

TEST_F(HttpServerTest, ReceiveTimeoutEndsAStalledBody)
{
    http::Session s("a");
    http::Request r(s, "GET", local("/stall"));
    // This limits the silence between arrivals, not the whole transfer; the ten bytes sent before
    // the stall are still delivered.
    r.setReceiveTimeout(300);
    ASSERT_EQ(r.send(), 0u);
    std::string body;
    EXPECT_EQ(readAll(r, body), http::kErrorInternetTimeout);
    EXPECT_EQ(body, std::string(10, 'x'));
}

TEST_F(HttpServerTest, TimeLimitEndsATrickleThatNeverGoesIdle)
{
    // A byte every 50 ms, 100 of them: no idle time-out ends it.
    http::Session s("a");
    http::Request r(s, "GET", local("/trickle"));
    r.setReceiveTimeout(300);
    // The gaps of 50 ms stay well below the 300 ms idle limit, and the full trickle would take
    // about 5 s. Only the 600 ms limit can end it early, after roughly 600 / 50 = 12 bytes, hence
    // the check for a body of more than 0 and fewer than 100 bytes.
    r.setTimeLimit(600);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(r.send(), 0u);
    std::string body;
    EXPECT_EQ(readAll(r, body), http::kErrorInternetTimeout);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The lower bound shows that the 300 ms idle limit was not what ended the transfer.
    EXPECT_GE(elapsed, std::chrono::milliseconds(500));
    EXPECT_LT(elapsed, std::chrono::milliseconds(3000));
    EXPECT_LT(body.size(), 100u);
    EXPECT_GT(body.size(), 0u);

    // A limit the request stays within changes nothing.
    http::Request fast(s, "GET", local("/big"));
    fast.setTimeLimit(20000);
    ASSERT_EQ(fast.send(), 0u);
    body.clear();
    EXPECT_EQ(readAll(fast, body), 0u);
    EXPECT_EQ(body.size(), 1024u * 1024u);
}

// A TCP socket bound to a free port of 127.0.0.1, and that address; -1 when binding fails.
int boundLoopbackSocket(sockaddr_in& a)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroing leaves the port at 0, which asks the system for a free one; getsockname then writes
    // the chosen port into a. On success the caller has to close the descriptor.
    a = sockaddr_in{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        // The chain can fail at socket() itself, and then there is nothing to close.
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

TEST_F(HttpServerTest, RefusedConnectionIsCannotConnect)
{
    http::Session s("a");
    http::Request r(s, "GET", "http://127.0.0.1:" + std::to_string(testhttp::closedPort()) + "/");
    EXPECT_EQ(r.send(), http::kErrorInternetCannotConnect);
}

TEST_F(HttpServerTest, ConnectTimeoutEndsAConnectThatHangs)
{
    // A listener whose accept queue is full lets new connection attempts hang.
    sockaddr_in a{};
    const int listener = boundLoopbackSocket(a);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    std::vector<int> fillers;
    // Nobody accepts, so these connections fill the queue. They are non-blocking because a connect
    // that no longer fits would otherwise hang the test itself.
    for (int i = 0; i < 8; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(fd);
    }
    http::Session s("a");
    http::Request r(s, "GET", "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/");
    r.setConnectTimeout(300);
    r.setReceiveTimeout(5000); // a guard only, should the system accept the connection after all
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(r.send(), http::kErrorInternetTimeout);
    // Both timeouts give the same error number, so the elapsed time tells them apart: 300 ms for
    // the connect limit against 5 s for the guard.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    for (int fd : fillers)
        ::close(fd);
    ::close(listener);
}

struct TlsCase {
    const char* name;
    const char* host;       // the name asked for
    bool selfSigned;        // which server answers
    int trust;              // 0 system store, 1 test CA, 2 the self-signed certificate
    uint32_t expected;
};

// The case's name in test listings, instead of its bytes.
void PrintTo(const TlsCase& c, std::ostream* out)
{
    *out << c.name;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// base beside the one from HttpServerTest.
class HttpsTrust : public HttpServerTest, public ::testing::WithParamInterface<TlsCase> {};

TEST_P(HttpsTrust, CertificateAndNameAreAlwaysChecked)
{
    const auto& c = GetParam();
    int port = c.selfSigned ? server_->selfSignedPort() : server_->httpsPort();
    // The URL keeps the made-up host name, which is what the certificate is checked against, while
    // the connection goes to the local server's port.
    http::testing::addRoute(c.host, 443, "127.0.0.1", static_cast<uint16_t>(port));
    // Trust 0 makes no call here, so that case needs a CA file set by an earlier test to be gone
    // by now.
    if (c.trust == 1)
        http::testing::setTrustedCaFile(server_->caFile());
    else if (c.trust == 2)
        http::testing::setTrustedCaFile(server_->selfSignedCertFile());
    http::Session s("a");
    http::Request r(s, "GET", http::buildUrl(true, c.host, 0, "/ok"));
    EXPECT_EQ(r.send(), c.expected);
    if (c.expected == 0) {
        std::string body;
        EXPECT_EQ(readAll(r, body), 0u);
        EXPECT_EQ(body, "hello world");
    }
}

// The refused cases vary what the accepted ones establish. Leaving out the test CA or answering
// with the self-signed certificate gives an invalid-CA error, while a certificate from the trusted
// CA under another host name gives a name error.
INSTANTIATE_TEST_SUITE_P(Http, HttpsTrust, ::testing::Values(
    TlsCase{"signed_by_test_ca", "updates.test", false, 1, 0},
    TlsCase{"test_ca_not_given", "updates.test", false, 0, http::kErrorInternetInvalidCa},
    TlsCase{"self_signed_refused", "updates.test", true, 1, http::kErrorInternetInvalidCa},
    TlsCase{"self_signed_when_trusted", "updates.test", true, 2, 0},
    TlsCase{"wrong_name", "other.test", false, 1, http::kErrorInternetCertNameInvalid}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpServerTest, SecureRequestNeverFollowsARedirectToPlainHttp)
{
    http::testing::addRoute("updates.test", 443, "127.0.0.1", static_cast<uint16_t>(server_->httpsPort()));
    http::testing::setTrustedCaFile(server_->caFile());
    http::Session s("a");
    http::Request r(s, "GET", "https://updates.test/redirect-to/" + local("/ok"));
    uint32_t e = r.send();
    std::string body;
    // The refusal may surface in send() or only while reading; the test accepts either.
    if (e == 0)
        e = readAll(r, body);
    EXPECT_NE(e, 0u);
    EXPECT_NE(body, "hello world");
}

} // namespace
