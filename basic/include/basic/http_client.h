#pragma once
// HTTP and HTTPS requests, one at a time per client: a GET into memory or into a file, a
// request with any verb and a body, and a multipart form upload, with transfer progress through
// two virtual hooks. CHttpPostClientEx publishes those hooks to subscribers, whose callback can
// cancel a running download. Certificates and host names are always verified.
//
// A download into a file replaces the target only when the whole body arrived (a declared
// length met, a clean end) and the status is below 400; otherwise the old file stays as it was.
#include "basic/publisher.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace platform::http {
class Request;
}

struct CHttpFilePart {
    std::string name;
    std::string fileName;
    std::string data;
    std::string contentType;
};

class CHttpClient {
public:
    // -1 (or 0xFFFF) as a port means 443 for a secure request and 80 otherwise.
    static constexpr int kDefaultPort = -1;
    static constexpr size_t kChunkSize = 10240;
    static constexpr size_t kMaxHeaderBlock = 10240;
    static constexpr uint32_t kReceiveTimeoutMs = 300000;

    CHttpClient();
    virtual ~CHttpClient();
    CHttpClient(const CHttpClient&) = delete;
    CHttpClient& operator=(const CHttpClient&) = delete;

    // Called while the body is read, only when the server declared its length.
    virtual void onReceiveProgress(uint64_t received, uint64_t total) {}
    // Called while a form upload is sent.
    virtual void onSendProgress(uint64_t sent, uint64_t total) {}

    // GET; the body goes to `target` or, when it is empty, to `response`. True exactly when the
    // transfer completed and the status is below 400.
    bool get(const char* host, const char* path, const std::wstring& target, bool secure, int port,
             const char* agent);
    bool getToMemory(const char* host, const char* path, bool secure, int port, const char* agent);
    // Any verb with the request headers and a body; the response goes to memory.
    bool request(const char* host, const char* path, const char* verb, const std::string& body, bool secure,
                 int port, const char* agent);
    bool post(const char* host, const char* path, const std::string& body, bool secure, int port, const char* agent);
    bool put(const char* host, const char* path, const std::string& body, bool secure, int port, const char* agent);
    bool del(const char* host, const char* path, const std::string& body, bool secure, int port, const char* agent);
    // A multipart POST of the form fields and file parts (the request headers are not sent).
    bool postForm(const wchar_t* host, const wchar_t* path, bool secure, int port, const wchar_t* agent);

    // Bounds of the response bodies of later requests (negative: none). A body longer than
    // `maxSize`, or of any length but `exactSize`, fails its request: a declared length that
    // breaks the bound fails it before the body is read, reading stops at the first byte past
    // it (223), and a body that ends short of `exactSize` fails at its end (38).
    void setResponseSizeLimit(int64_t maxSize) { m_maxSize = maxSize; }
    void setExpectedResponseSize(int64_t exactSize) { m_exactSize = exactSize; }
    // Longest time of each later request, from connecting to its last byte, however steadily
    // bytes arrive (0: none beyond the connect and idle time-outs). Running into it fails the
    // request with 12002.
    void setTimeLimit(uint32_t ms) { m_timeLimitMs = ms; }

    // Appends CR LF unless the text ends with it.
    void addHeader(const std::string& header);
    void addFormField(const std::string& name, const std::string& value);
    void addFormFile(const std::string& name, const std::string& fileName, const std::string& data,
                     const std::string& contentType);
    // Empties the file parts, form fields and request headers.
    void clearRequest();

    // Reads up to `size` bytes of the response being read; only meaningful inside a request
    // (from a progress hook). Without one: last error 87, 0, *ok false.
    size_t readChunk(void* buffer, size_t size, bool* ok);

    uint32_t lastError() const { return m_lastError; }
    bool isCancelled() const { return m_cancelled.load(); }
    // Asks the running download to stop: the call fails with last error 1223.
    void cancel() { m_cancelled.store(true); }
    // Safe from any thread: stops the request in progress at once, in whatever phase it is
    // (connecting, waiting for the answer, reading the body), and fails every later request of
    // this client; such calls fail with last error 1223.
    void abort();
    bool isAborted() const { return m_aborted.load(); }
    bool closeHandles();

    // The last response; public as callers read them directly.
    std::string response;
    std::string responseHeaders;
    uint32_t status = 0;

    std::vector<CHttpFilePart> fileParts;
    std::vector<std::pair<std::string, std::string>> formFields;
    std::vector<std::string> requestHeaders;

private:
    bool perform(const std::string& method, const std::string& host, const std::string& path, bool secure, int port,
                 const std::string& agent, const std::vector<std::string>& headers, const std::string* body,
                 bool reportSend, const std::wstring& target);
    bool readResponse(const std::wstring& target);

    platform::http::Request* m_request = nullptr;
    uint32_t m_lastError = 0;
    bool m_secure = false;
    int64_t m_maxSize = -1;
    int64_t m_exactSize = -1;
    uint32_t m_timeLimitMs = 0;
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_aborted{false};
    // The request that abort() stops; it exists from before the connection until the response
    // has been read.
    std::mutex m_activeLock;
    platform::http::Request* m_active = nullptr;
};

class CHttpPostClientEventSubscriber {
public:
    virtual void onReceiveProgress(CHttpClient* client, uint64_t received, uint64_t total) {}
    virtual void onSendProgress(CHttpClient* client, uint64_t sent, uint64_t total) {}
    virtual ~CHttpPostClientEventSubscriber() = default;
};

class CHttpPostClientEx : public CHttpClient, public basic::CPublisher<CHttpPostClientEventSubscriber> {
public:
    CHttpPostClientEx() = default;
    ~CHttpPostClientEx() override = default;

    void onReceiveProgress(uint64_t received, uint64_t total) override;
    void onSendProgress(uint64_t sent, uint64_t total) override;
};

// Appends the bytes of [begin, end) (stopping at a zero byte) percent-encoded: A-Z, a-z, 0-9
// and "-._~" are copied, every other byte becomes "%XX" in upper-case hex. A null begin appends
// nothing.
void basPercentEncode(std::string& out, const char* begin, const char* end);
// The reverse: "%XX" with two hex digits (either case) becomes one byte; anything else,
// "+" and a "%" without two hex digits after it included, is copied.
void basPercentDecode(std::string& out, const char* begin, const char* end);
