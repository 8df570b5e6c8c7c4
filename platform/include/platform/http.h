#pragma once
// HTTP and HTTPS transfers over libcurl, shaped the way the libraries above use them: a session
// that carries the user agent, and requests opened with a verb, headers and a body whose
// response is pulled in chunks, with status and header queries and cancellation from any thread.
// Errors are the numbers of the Windows Internet API (12xxx) or Win32 codes, 0 for success.
//
// Certificates, host names and validity dates are always verified; nothing here can turn that
// off. Tests may trust their own certificate authority and route a host to a loopback port
// through the hooks in `platform::http::testing`.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform::http {

// Error numbers the callers know.
enum : uint32_t {
    kErrorNotEnoughMemory = 8,
    kErrorInvalidParameter = 87,
    kErrorCancelled = 1223,
    kErrorInternetTimeout = 12002,
    kErrorInternetInternal = 12004,
    kErrorInternetInvalidUrl = 12005,
    kErrorInternetUnrecognizedScheme = 12006,
    kErrorInternetNameNotResolved = 12007,
    kErrorInternetOperationCancelled = 12017,
    kErrorInternetCannotConnect = 12029,
    kErrorInternetConnectionAborted = 12030,
    kErrorInternetConnectionReset = 12031,
    kErrorInternetCertDateInvalid = 12037,
    kErrorInternetCertNameInvalid = 12038,
    kErrorInternetInvalidCa = 12045,
    kErrorHttpInvalidServerResponse = 12152,
    kErrorHttpRedirectFailed = 12156,
    kErrorInternetSecurityChannel = 12157,
};

// A time-out of this value means "no limit of the caller's own"; the transfer layer then keeps
// its own bound (300 s to connect) so that a dead peer never hangs a thread for ever.
constexpr uint32_t kNoTimeout = 0xFFFFFFFF;

// Maps a libcurl result (CURLcode) to the error numbers above. `verifyResult` is the
// certificate check's result (an OpenSSL X509_V_* value) for a failed peer verification.
uint32_t errorFromCurl(int curlCode, long verifyResult = 0);

// Builds "http[s]://host[:port]/path" from the pieces a caller holds. Bytes a URL cannot carry
// (controls, space, non-ASCII, quotes, angle brackets, '#' and the like) are percent-encoded;
// an existing "%XX" is kept. A path without a leading "/" gets one. Port 0 means the default.
std::string buildUrl(bool secure, const std::string& host, uint16_t port, const std::string& path);

// The connection-wide part: the user agent and a shared name cache. Thread-safe.
class Session {
public:
    explicit Session(std::string agent);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const std::string& agent() const;

    struct Impl;
    Impl* impl() const { return d_.get(); }

private:
    std::unique_ptr<Impl> d_;
};

// One request. Not thread-safe except `cancel`. The response is read with `dataAvailable`
// and `read` after `send`; the body counts as complete only when `read` reports 0 bytes with
// result 0 (a declared Content-Length that was not met is an error, not an end).
class Request {
public:
    Request(const Session& session, std::string method, std::string url);
    ~Request();
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    // One header line, "Name: value", with or without its CR LF.
    void addHeader(const std::string& line);
    // The request body. When `onChunk` is given, the body goes out in pieces of at most
    // `chunkSize` bytes and `onChunk` is told the bytes handed over so far after each piece.
    void setBody(std::string body, size_t chunkSize = 0,
                 std::function<void(uint64_t sent, uint64_t total)> onChunk = {});
    void setFollowRedirects(bool follow);
    void setConnectTimeout(uint32_t ms);
    // Longest wait for the next received byte once the connection stands.
    void setReceiveTimeout(uint32_t ms);
    // Longest time for the whole request, from connecting to the last byte of the body, however
    // steadily bytes arrive; the call that runs into it fails with kErrorInternetTimeout.
    // kNoTimeout (the default) sets none.
    void setTimeLimit(uint32_t ms);

    // Connects, sends the request and waits for the response headers (of the last response,
    // when redirects are followed). 0 or an error.
    uint32_t send();
    // Waits until response bytes are at hand; `bytes` = 0 with result 0 is the clean end.
    uint32_t dataAvailable(size_t& bytes);
    // Reads up to `size` bytes; `got` = 0 with result 0 is the clean end.
    uint32_t read(void* buffer, size_t size, size_t& got);
    // Stops the transfer at its next check; the pending or next call fails with
    // kErrorInternetOperationCancelled. Safe from any thread.
    void cancel();

    // The last response; valid after `send` returned 0.
    uint32_t status() const;
    // The header block of the last response: status line and headers, each ending in CR LF,
    // then an empty line.
    const std::string& rawHeaders() const;
    // The first value of a header of the last response (case-insensitive name), or empty.
    std::string header(const std::string& name) const;
    // The declared body length, -1 when none was sent.
    int64_t contentLength() const;

    struct Impl;

private:
    std::unique_ptr<Impl> d_;
};

namespace testing {
// Trust only the certificate authorities in this PEM file instead of the system's; an empty
// path goes back to the system's store.
void setTrustedCaFile(const std::string& pemPath);
// Connections to host:port go to toHost:toPort instead; the certificate is still checked
// against `host`.
void addRoute(const std::string& host, uint16_t port, const std::string& toHost, uint16_t toPort);
void clearRoutes();
} // namespace testing

} // namespace platform::http
