/*
 * Runs the download functions against a local test server and checks the error code, the target
 * file and leftover scratch files. A session must be open before a transfer; a record from
 * httpOpenURL() then carries the address, request data and results of its transfer until it is
 * closed. The target starts with the text "old", so a failed transfer shows as unchanged content.
 * The last test works on the scratch file class directly and watches the file modes seen by a
 * second thread.
 */
#include "basic/download.h"
#include "basic/error_codes.h"

#include "../../platform/tests/http_test_server.h"
#include "../src/fd_io.h"
#include "scratch_dir_test.h"
#include "platform/http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace {

// A file that cannot be opened gives an empty string, so a missing target also differs from "old".
std::string readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Widens byte by byte, which is right for ASCII paths only.
std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Opens a record and closes it at the end of the scope.
struct Record {
    explicit Record(const std::wstring& url, const char* post = nullptr, const wchar_t* headers = nullptr)
        : r(httpOpenURL(url.c_str(), headers, post, 0))
    {
    }
    // Results read through the record are gone after this, so the tests read them while the Record
    // is in scope.
    ~Record() { httpCloseURL(r); }
    HttpDownload* r;
};

// Every test gets the server and a target file named setup.bin from TargetSuite, plus an open
// session.
class Download : public testhttp::TargetSuite {
protected:
    Download() : TargetSuite("setup.bin", "old") {}
    void SetUp() override
    {
        TargetSuite::SetUp();
        // A skip in the base SetUp() only marks the test and returns here, so it has to be asked
        // for before the session is opened.
        if (!IsSkipped()) {
            ASSERT_EQ(httpOpenSession(), 0u);
        }
    }
    void TearDown() override
    {
        // The result is ignored: some tests have closed the session already, and closing twice is
        // no error.
        httpCloseSession();
        TargetSuite::TearDown();
    }
    // grep ends with 0 when a name matches, so true means that a scratch file is still in the
    // folder.
    bool scratchLeft() const { return std::system(("ls '" + dir_ + "' | grep -q zrk").c_str()) == 0; }
};

TEST_F(Download, SessionOpensOnce)
{
    EXPECT_EQ(httpOpenSession(), kBasErrorAlreadyInitialized);
    EXPECT_EQ(httpCloseSession(), 0u);
    EXPECT_EQ(httpCloseSession(), 0u);
    // A record can be opened without a session; the transfer is what needs one.
    Record rec(L"http://updates.test/ok");
    EXPECT_EQ(httpGet(rec.r, wide(target_).c_str(), true), kBasErrorNotInitialized);
    // The session is closed here, yet bad arguments give InvalidParameter, so they are checked
    // before the session.
    EXPECT_EQ(httpGet(nullptr, wide(target_).c_str(), true), kBasErrorInvalidParameter);
    EXPECT_EQ(httpGet(rec.r, L"", true), kBasErrorInvalidParameter);
    EXPECT_EQ(readFile(target_), "old");
}

TEST_F(Download, SchemesPickPortAndRecordTheTransfer)
{
    // An address without a scheme is fetched over HTTP, and the scheme is matched regardless of
    // case.
    for (const wchar_t* url : {L"updates.test/ok", L"http://updates.test/ok", L"HTTPS://updates.test/ok"}) {
        // Reset on every round, so that the new content is proof of this transfer and not of the
        // one before.
        std::ofstream(target_) << "old";
        Record rec(url);
        ASSERT_EQ(httpGet(rec.r, wide(target_).c_str(), true), 0u) << std::string(url, url + wcslen(url));
        EXPECT_EQ(readFile(target_), "hello world");
        // The getters must overwrite these -1 values; the body of 11 bytes sets both the total and
        // the downloaded count.
        int32_t total = -1, downloaded = -1, duration = -1;
        uint32_t status = 0;
        EXPECT_EQ(httpGetTotalSize(rec.r, &total), 0u);
        EXPECT_EQ(httpGetDownloaded(rec.r, &downloaded), 0u);
        EXPECT_EQ(httpGetDuration(rec.r, &duration), 0u);
        EXPECT_EQ(httpGetStatus(rec.r, &status), 0u);
        EXPECT_EQ(total, 11);
        EXPECT_EQ(downloaded, 11);
        EXPECT_GE(duration, 0);
        EXPECT_EQ(status, 200u);
        EXPECT_STREQ(httpGetContentType(rec.r), "text/plain");
    }
    EXPECT_FALSE(scratchLeft());
}

TEST_F(Download, IncompleteBodyFailsAndKeepsTheOldTarget)
{
    Record rec(L"http://updates.test/truncated");
    EXPECT_EQ(httpGet(rec.r, wide(target_).c_str(), true), platform::http::kErrorInternetConnectionAborted);
    EXPECT_EQ(readFile(target_), "old");
    int32_t downloaded = 0;
    httpGetDownloaded(rec.r, &downloaded);
    // The record still counts the 102400 bytes that arrived before the connection ended, although
    // none of them reached the target.
    EXPECT_EQ(downloaded, 100 * 1024);
    EXPECT_FALSE(scratchLeft());
}

TEST_F(Download, RedirectsFollowedOrStored)
{
    {
        Record rec(L"http://updates.test/redirect");
        // With false the redirect itself is the answer: its status, location and body are kept,
        // and the body goes to the target.
        ASSERT_EQ(httpGet(rec.r, wide(target_).c_str(), false), 0u);
        uint32_t status = 0;
        httpGetStatus(rec.r, &status);
        EXPECT_EQ(status, 302u);
        wchar_t* loc = httpGetLocation(rec.r);
        ASSERT_NE(loc, nullptr);
        EXPECT_STREQ(loc, L"/ok");
        // The location is a copy that the caller must free.
        std::free(loc);
        EXPECT_EQ(readFile(target_), "moved");
    }
    Record rec(L"http://updates.test/redirect");
    ASSERT_EQ(httpGet(rec.r, wide(target_).c_str(), true), 0u);
    EXPECT_EQ(readFile(target_), "hello world");
    // After following, the record describes the final answer, which has no location.
    EXPECT_EQ(httpGetLocation(rec.r), nullptr);
}

TEST_F(Download, TerminationStopsBeforeOrDuringTheTransfer)
{
    {
        Record rec(L"http://updates.test/ok");
        // A stop request made before the transfer is remembered, so httpGet() gives up instead of
        // starting afresh.
        EXPECT_EQ(httpTerminateGet(rec.r), 0u);
        EXPECT_EQ(httpGet(rec.r, wide(target_).c_str(), true), kBasErrorCancelled);
        EXPECT_EQ(readFile(target_), "old");
    }
    Record rec(L"http://updates.test/stall");
    // The delay gives the transfer time to reach the stalled answer, so the stop arrives while
    // httpGet() is waiting.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        httpTerminateGet(rec.r);
    });
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(httpGet(rec.r, wide(target_).c_str(), true), kBasErrorCancelled);
    // Joined before rec leaves the scope, because the thread uses it by reference.
    stopper.join();
    // Less than 2 s can only mean that the wait was interrupted, not that the stall ran out.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2)) << "the server stalls for 3 s";
    EXPECT_EQ(readFile(target_), "old");
    EXPECT_FALSE(scratchLeft());
    EXPECT_EQ(httpTerminateGet(nullptr), kBasErrorInvalidParameter);
}

TEST_F(Download, SessionClosedDuringATransferOutlivesIt)
{
    // The library stop closes the session even when a stuck worker is still downloading.
    Record rec(L"http://updates.test/stall");
    // At about 300 ms the session is closed, which succeeds without waiting for the transfer. At
    // about 500 ms the record is stopped, and that must still work with the session gone.
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(httpCloseSession(), 0u);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        httpTerminateGet(rec.r);
    });
    EXPECT_EQ(httpGet(rec.r, wide(target_).c_str(), true), kBasErrorCancelled);
    closer.join();
    EXPECT_FALSE(httpSessionOpen());
    EXPECT_EQ(readFile(target_), "old");
    // A new transfer is refused, so closing took effect even while the old one was running.
    Record later(L"http://updates.test/ok");
    EXPECT_EQ(httpGet(later.r, wide(target_).c_str(), true), kBasErrorNotInitialized);
}

TEST_F(Download, ReadOnlyTargetIsReplaced)
{
    // Replacing a file by renaming another onto it needs write permission on the folder, not on
    // the file, so mode 0444 need not stop a download.
    ASSERT_EQ(::chmod(target_.c_str(), 0444), 0);
    Record rec(L"http://updates.test/ok");
    EXPECT_EQ(httpGet(rec.r, wide(target_).c_str(), true), 0u);
    EXPECT_EQ(readFile(target_), "hello world");
}

TEST_F(Download, ResultMapsTheStatus)
{
    struct Case {
        const wchar_t* url;
        uint32_t result;
        // Whether the target changes is separate from the result code: status 204 gives the
        // general code 635 and still replaces the target, as it is no error answer.
        bool replaced;
    };
    // Statuses 401, 404, 409 and 412 have codes of their own; 500 and 204 share 635.
    const Case cases[] = {
        {L"http://updates.test/ok", 0, true},
        {L"http://updates.test/missing", 20008, false},
        {L"http://updates.test/status/401", 11022, false},
        {L"http://updates.test/status/409", 20009, false},
        {L"http://updates.test/status/412", 11025, false},
        {L"http://updates.test/status/500", 635, false},
        {L"http://updates.test/status/204", 635, true},
    };
    for (const auto& c : cases) {
        std::ofstream(target_) << "old";
        Record rec(c.url);
        EXPECT_EQ(httpGetResult(rec.r, wide(target_).c_str()), c.result) << std::string(c.url, c.url + wcslen(c.url));
        EXPECT_EQ(readFile(target_) != "old", c.replaced) << "an error answer never replaces the target";
    }
}

TEST_F(Download, ToMemoryKeepsAnyAnswer)
{
    Record ok(L"http://updates.test/ok");
    uint32_t size = 0;
    // The caller frees the body. It is zero-terminated, and the size of 11 does not count the
    // terminator.
    char* body = httpGetToMemory(ok.r, true, &size);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(size, 11u);
    EXPECT_STREQ(body, "hello world");
    std::free(body);

    Record missing(L"http://updates.test/missing");
    // The size pointer may be null. An error page is returned like a good body, so a non-null
    // result does not mean success.
    body = httpGetToMemory(missing.r, true, nullptr);
    ASSERT_NE(body, nullptr);
    EXPECT_STREQ(body, "not here");
    std::free(body);

    Record cut(L"http://updates.test/truncated");
    // An incomplete body gives null, and the reason has to be fetched with httpGetLastError().
    EXPECT_EQ(httpGetToMemory(cut.r, true, &size), nullptr);
    EXPECT_EQ(httpGetLastError(), platform::http::kErrorInternetConnectionAborted);
}

TEST_F(Download, PostDataAndHeadersAreSent)
{
    // Giving post data turns the request into a POST. The server sends the request back, so the
    // body shows what was really sent.
    Record rec(L"http://updates.test/echo", "a=1", L"X-Test: yes\r\nContent-Type: text/plain\r\n");
    char* body = httpGetToMemory(rec.r, true, nullptr);
    ASSERT_NE(body, nullptr);
    std::string s = body;
    std::free(body);
    // Searching backwards from position 0 can only match at the start.
    EXPECT_EQ(s.rfind("POST /echo\n", 0), 0u);
    EXPECT_NE(s.find("User-Agent: Fenwold!\n"), std::string::npos);
    EXPECT_NE(s.find("X-Test: yes\n"), std::string::npos);
    EXPECT_EQ(s.substr(s.size() - 3), "a=1");
}

TEST_F(Download, UntrustedOrMalformedAddressesFail)
{
    // Host and port pairs are routed to local ports. This leads port 443 to the server port with a
    // self-signed certificate, which must be refused.
    platform::http::testing::clearRoutes();
    platform::http::testing::addRoute("updates.test", 443, "127.0.0.1", static_cast<uint16_t>(server_->selfSignedPort()));
    Record self(L"https://updates.test/ok");
    EXPECT_EQ(httpGet(self.r, wide(target_).c_str(), true), platform::http::kErrorInternetInvalidCa);
    // An address with an explicit port is rejected as invalid.
    Record port(L"http://127.0.0.1:8080/ok");
    EXPECT_EQ(httpGet(port.r, wide(target_).c_str(), true), platform::http::kErrorInternetInvalidUrl);
    Record bare(L"http://updates.test");
    // Clearing the routes removed port 80 as well, so it is added back for the plain address.
    platform::http::testing::addRoute("updates.test", 80, "127.0.0.1", static_cast<uint16_t>(server_->httpPort()));
    char* body = httpGetToMemory(bare.r, true, nullptr);
    ASSERT_NE(body, nullptr) << "a URL without a path asks for the root";
    EXPECT_STREQ(body, "unknown");
    std::free(body);
    // Opening a record with an overlong host is allowed; the transfer then reports it.
    Record longHost(L"http://" + std::wstring(300, L'h') + L"/");
    EXPECT_EQ(httpGet(longHost.r, wide(target_).c_str(), true), kBasErrorInvalidParameter);
    EXPECT_EQ(readFile(target_), "old");
}

TEST(DownloadRecord, AccessorsAndHex)
{
    Record rec(L"http://example.org/file");
    // Room for four characters and the terminator, so the address is cut to "http" without an
    // error. A size of 0 is refused.
    wchar_t buf[5];
    EXPECT_EQ(httpGetURL(rec.r, buf, 5), 0u);
    EXPECT_STREQ(buf, L"http");
    EXPECT_EQ(httpGetURL(rec.r, buf, 0), kBasErrorInvalidParameter);
    int32_t v = 0;
    EXPECT_EQ(httpGetDuration(rec.r, &v), 0u);
    EXPECT_EQ(v, 0) << "not started";
    EXPECT_EQ(httpGetTotalSize(nullptr, &v), kBasErrorInvalidParameter);
    EXPECT_EQ(httpGetContentType(nullptr), nullptr);
    EXPECT_EQ(httpCloseURL(nullptr), kBasErrorInvalidParameter);
    const uint8_t bytes[] = {0x00, 0xAB, 0x7F};
    // Two digits for each of three bytes plus the terminator; leading zeros are kept and letters
    // are upper case.
    wchar_t hex[7];
    basBytesToHexW(hex, bytes, 3);
    EXPECT_STREQ(hex, L"00AB7F");
}

// Needs a folder but neither server nor session.
class DownloadScratch : public ScratchDirTest {};

TEST_F(DownloadScratch, FileModeFollowsTheUmaskWithoutDisturbingOtherThreads)
{
    const std::string target = (dir / "setup.bin").string();
    const std::string probe = (dir / "probe").string();
    // A fixed mask makes the expected mode independent of the caller's: 0666 without 022 is 0644.
    mode_t oldMask = ::umask(022);
    // Another thread keeps creating files while scratch files are made; each must get the
    // mode the umask gives, never one made with the umask cleared.
    std::atomic<bool> stop{false};
    std::atomic<int> probes{0}, wrongModes{0};
    std::thread other([&] {
        // Runs until told to stop, but for at least 1000 files, so a quick main loop cannot end
        // the check with too few samples.
        while (!stop.load() || probes.load() < 1000) {
            int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
            if (fd < 0)
                continue;
            struct stat st{};
            ::fstat(fd, &st);
            // The mask strips the file type bits and leaves the permissions.
            if ((st.st_mode & 0777) != 0644)
                ++wrongModes;
            ::close(fd);
            ::unlink(probe.c_str());
            ++probes;
        }
    });
    // These scratch files are never committed, so each must be gone when its scope ends. The many
    // rounds give the two threads a chance to overlap, as the umask belongs to the whole process.
    for (int i = 0; i < 20000; ++i) {
        basic_io::ScratchFile f;
        ASSERT_EQ(f.create(target, ".zrk-"), 0);
    }
    stop = true;
    // After the join the counters are final and the probe file is removed, which the folder count
    // below relies on.
    other.join();
    EXPECT_EQ(wrongModes.load(), 0) << "of " << probes.load() << " files made by another thread";

    ::umask(027);
    {
        // Under mask 027 the committed file gets 0666 without 027, which is 0640. The inner scope
        // ends the scratch file before the folder is counted.
        basic_io::ScratchFile f;
        ASSERT_EQ(f.create(target, ".zrk-"), 0);
        ASSERT_TRUE(f.write("abc", 3));
        ASSERT_EQ(f.commit(target), 0);
    }
    ::umask(oldMask);
    struct stat st{};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(read("setup.bin"), "abc");
    // One entry, the committed setup.bin, may remain.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1)
        << "no scratch file left";
}

} // namespace
