/*
 * Runs one HTTP exchange per call: the verb methods and postForm() all end in perform(), which
 * builds the request, sends it and lets readResponse() collect the answer in memory or in a file.
 * The request lives on perform()'s stack, so m_request and m_active are set only for part of that
 * call and are null again before it returns. abort() is built to be called from another thread,
 * through m_aborted and m_active. Queued headers and form parts survive a call until
 * clearRequest(). The free functions at the end append percent-encoded or decoded text to a
 * string.
 */
#include "basic/http_client.h"

#include "basic/error_codes.h"
#include "basic/log.h"
#include "fd_io.h"
#include "platform/http.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace http = platform::http;

namespace {

// postForm() puts two more dashes before this text on each delimiter line, and another two after
// it on the closing one. The Content-Type header carries it as it stands here.
constexpr const char* kFormBoundary = "--MULTI-PARTS-FORM-DATA-BOUNDARY";

// Building a std::string from a null pointer is undefined, so null becomes empty here. perform()
// then rejects an empty host or verb with an error code.
std::string orEmpty(const char* s) { return s ? s : ""; }

} // namespace

CHttpClient::CHttpClient() = default;
CHttpClient::~CHttpClient() = default;

// Accepts a header with or without its line end and stores it with one. The size test comes first
// because size() - 2 would wrap around for a shorter string.
void CHttpClient::addHeader(const std::string& header)
{
    std::string h = header;
    if (h.size() < 2 || h.compare(h.size() - 2, 2, "\r\n") != 0)
        h += "\r\n";
    requestHeaders.push_back(h);
}

void CHttpClient::addFormField(const std::string& name, const std::string& value)
{
    formFields.emplace_back(name, value);
}

void CHttpClient::addFormFile(const std::string& name, const std::string& fileName, const std::string& data,
                              const std::string& contentType)
{
    fileParts.push_back({name, fileName, data, contentType});
}

void CHttpClient::clearRequest()
{
    fileParts.clear();
    formFields.clear();
    requestHeaders.clear();
}

// Cancels a request whose answer is being read and frees nothing, since perform() owns the
// request. Outside that phase m_request is null and the call does nothing.
bool CHttpClient::closeHandles()
{
    if (m_request)
        m_request->cancel();
    return true;
}

// A return of 0 has two meanings, told apart by ok: true is the end of the body, false is a
// failure with the code in m_lastError. Callers that pass null for ok cannot tell them apart.
size_t CHttpClient::readChunk(void* buffer, size_t size, bool* ok)
{
    if (ok)
        *ok = true;
    if (!m_request) {
        m_lastError = kBasErrorInvalidParameter;
        if (ok)
            *ok = false;
        return 0;
    }
    size_t got = 0;
    if (uint32_t e = m_request->read(buffer, size, got)) {
        m_lastError = e;
        if (ok)
            *ok = false;
        return 0;
    }
    return got;
}

// The null body makes perform() skip setBody() altogether, whereas request() passes a body even
// when it is empty. An empty target keeps the answer in response.
bool CHttpClient::get(const char* host, const char* path, const std::wstring& target, bool secure, int port,
                      const char* agent)
{
    return perform("GET", orEmpty(host), orEmpty(path), secure, port, orEmpty(agent), requestHeaders, nullptr, false,
                   target);
}

bool CHttpClient::getToMemory(const char* host, const char* path, bool secure, int port, const char* agent)
{
    return get(host, path, std::wstring(), secure, port, agent);
}

bool CHttpClient::request(const char* host, const char* path, const char* verb, const std::string& body, bool secure,
                          int port, const char* agent)
{
    return perform(orEmpty(verb), orEmpty(host), orEmpty(path), secure, port, orEmpty(agent), requestHeaders, &body,
                   false, std::wstring());
}

bool CHttpClient::post(const char* host, const char* path, const std::string& body, bool secure, int port,
                       const char* agent)
{
    return request(host, path, "POST", body, secure, port, agent);
}

bool CHttpClient::put(const char* host, const char* path, const std::string& body, bool secure, int port,
                      const char* agent)
{
    return request(host, path, "PUT", body, secure, port, agent);
}

bool CHttpClient::del(const char* host, const char* path, const std::string& body, bool secure, int port,
                      const char* agent)
{
    return request(host, path, "DELETE", body, secure, port, agent);
}

// Builds the whole multipart body in memory, fields first and then files, each group in the order
// it was added. It sends its own two headers, so those queued with addHeader() are not used here.
// It is also the one caller that asks for send progress.
bool CHttpClient::postForm(const wchar_t* host, const wchar_t* path, bool secure, int port, const wchar_t* agent)
{
    const std::string boundary = kFormBoundary;
    std::string body;
    for (const auto& f : formFields) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + f.first
            + "\"\r\nContent-Type: text/plain;charset=utf-8\r\n\r\n" + f.second + "\r\n";
    }
    for (const auto& p : fileParts) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + p.name + "\"; filename=\""
            + p.fileName + "\"\r\nContent-Type: " + p.contentType + "\r\n\r\n" + p.data + "\r\n";
    }
    body += "--" + boundary + "--\r\n";
    // Content-Length is taken from the finished body, so this has to follow the closing delimiter;
    // anything appended later would make the length wrong.
    std::vector<std::string> headers = {
        "Content-Type: multipart/form-data; boundary=" + boundary + "\r\n",
        "Content-Length: " + std::to_string(body.size()) + "\r\n",
    };
    return perform("POST", platform::toUtf8(host ? host : L""), platform::toUtf8(path ? path : L""), secure, port,
                   platform::toUtf8(agent ? agent : L""), headers, &body, true, std::wstring());
}

bool CHttpClient::perform(const std::string& method, const std::string& host, const std::string& path, bool secure,
                          int port, const std::string& agent, const std::vector<std::string>& headers,
                          const std::string* body, bool reportSend, const std::wstring& target)
{
    m_secure = secure;
    // perform() does not clear m_aborted, so an abort() made before the call ends it here, before
    // a session is created.
    if (m_aborted.load()) {
        m_lastError = kBasErrorCancelledByUser;
        return false;
    }
    if (host.empty() || method.empty()) {
        m_lastError = kBasErrorInvalidParameter;
        return false;
    }
    // Ports outside 1 to 65534, and kDefaultPort itself, are passed to buildUrl() as 0. For
    // example 8443 stays 8443, while -1 and 70000 both become 0; the range test also keeps the
    // cast from truncating.
    uint16_t p = (port == kDefaultPort || port == 0xFFFF || port <= 0 || port > 0xFFFF) ? 0 : static_cast<uint16_t>(port);
    http::Session session(agent);
    http::Request req(session, method, http::buildUrl(secure, host, p, path));
    req.setReceiveTimeout(kReceiveTimeoutMs);
    if (m_timeLimitMs != 0)
        req.setTimeLimit(m_timeLimitMs);
    for (const auto& h : headers)
        req.addHeader(h);
    // The body is passed by pointer so that "no body" and "empty body" stay distinct.
    if (body) {
        if (reportSend) {
            onSendProgress(0, body->size());
            req.setBody(*body, kChunkSize, [this](uint64_t sent, uint64_t total) { onSendProgress(sent, total); });
        } else {
            req.setBody(*body);
        }
    }
    // Registered before anything is sent, so that abort() reaches a connection that hangs before
    // its first answer byte; an abort that came first stops it at once.
    struct ActiveRequest {
        CHttpClient* client;
        // Sets m_active and then looks at m_aborted, while abort() sets the flag and then looks at
        // m_active. With both lookups under the same lock, whichever side comes second sees the
        // other, so no abort falls between them.
        ActiveRequest(CHttpClient* c, http::Request* r) : client(c)
        {
            std::lock_guard<std::mutex> lock(client->m_activeLock);
            client->m_active = r;
            if (client->m_aborted.load())
                r->cancel();
        }
        // Being declared after req, this object is destroyed before it on every return path. The
        // pointer is therefore cleared under the lock while the request still exists, and abort()
        // cannot cancel a destroyed one.
        ~ActiveRequest()
        {
            std::lock_guard<std::mutex> lock(client->m_activeLock);
            client->m_active = nullptr;
        }
    } active(this, &req);
    if (uint32_t e = req.send()) {
        // A cancelled request fails with some transport error; the flag tells that the user caused
        // it, so the cancel code is reported instead.
        m_lastError = m_aborted.load() ? kBasErrorCancelledByUser : e;
        return false;
    }
    // Opens the window in which readChunk(), readResponse() and closeHandles() have a request to
    // work on. It must be closed again before req goes out of scope.
    m_request = &req;
    bool ok = readResponse(target);
    m_request = nullptr;
    if (!ok && m_aborted.load())
        m_lastError = kBasErrorCancelledByUser;
    return ok;
}

// The flag is stored before the lock is taken, so that a request registering at that moment sees
// it. The lock is held during cancel() to keep the request alive until it returns.
void CHttpClient::abort()
{
    m_aborted.store(true);
    std::lock_guard<std::mutex> lock(m_activeLock);
    if (m_active)
        m_active->cancel();
}

// Reads the body within the size limits, then takes over headers and status, and commits the file
// last. An early failure leaves status and responseHeaders as they were before the call, so they
// describe this answer only once the body has been read in full.
bool CHttpClient::readResponse(const std::wstring& target)
{
    if (!m_request) {
        m_lastError = kBasErrorInvalidParameter;
        return false;
    }
    std::unique_ptr<basic_io::ScratchFile> file;
    std::string targetPath;
    if (!target.empty()) {
        targetPath = platform::nativePath(target);
        // The body goes to a scratch file first, so that a transfer that breaks off is not
        // committed to the target path.
        file = std::make_unique<basic_io::ScratchFile>();
        if (int e = file->create(targetPath, ".part-")) {
            m_lastError = basic_io::downloadErrorFromErrno(e, kBasErrorOpenFailed);
            return false;
        }
    }
    response.clear();

    int64_t length = m_request->contentLength();
    bool known = length >= 0;
    // The most the body may hold: nothing past it is read, let alone kept.
    int64_t cap = m_maxSize;
    // Negative values mean "no limit" for both sizes, and the smaller of those set wins. With
    // m_maxSize 1000 and m_exactSize 600 the cap is 600.
    if (m_exactSize >= 0 && (cap < 0 || m_exactSize < cap))
        cap = m_exactSize;
    // A declared length that already breaks a limit fails here, before any of the body is read.
    if (known && cap >= 0 && length > cap) {
        m_lastError = kBasErrorFileTooLarge;
        return false;
    }
    if (known && m_exactSize >= 0 && length < m_exactSize) {
        m_lastError = kBasErrorHandleEof;
        return false;
    }
    bool writing = true;
    bool stopped = false; // cancelled, too long or a write failed: never a success
    if (known) {
        // Reset before the first progress call, so that a cancel left from an earlier transfer
        // does not stop this one. The flag is looked at after progress calls, which happen only
        // when the length is known.
        m_cancelled.store(false);
        onReceiveProgress(0, static_cast<uint64_t>(length));
        if (m_cancelled.load()) {
            m_lastError = kBasErrorCancelledByUser;
            return false;
        }
    }
    uint64_t received = 0;
    std::vector<char> buf(kChunkSize);
    for (;;) {
        bool ok = true;
        size_t want = buf.size();
        // Asks for at most one byte beyond the cap, which is enough to notice a body that is too
        // long. With a cap of 10 and 10 bytes received it asks for 1: getting it means too large,
        // getting 0 means the body fitted. As received never exceeds the cap here, the request is
        // at least 1 and cannot be mistaken for the end.
        if (cap >= 0)
            want = static_cast<size_t>(std::min<uint64_t>(want, static_cast<uint64_t>(cap) + 1 - received));
        size_t got = readChunk(buf.data(), want, &ok);
        if (!ok)
            return false;
        if (got == 0)
            break;
        if (cap >= 0 && received + got > static_cast<uint64_t>(cap)) {
            m_lastError = kBasErrorFileTooLarge;
            return false;
        }
        if (!writing) {
            stopped = true;
            break;
        }
        if (file) {
            if (!file->write(buf.data(), got)) {
                m_lastError = basic_io::downloadErrorFromErrno(errno, kBasErrorWriteFault);
                writing = false;
                stopped = true;
            }
        } else {
            response.append(buf.data(), got);
        }
        received += got;
        // More bytes than declared are still stored, but not reported, so progress does not pass
        // its total.
        if (known && received <= static_cast<uint64_t>(length)) {
            onReceiveProgress(received, static_cast<uint64_t>(length));
            if (m_cancelled.load()) {
                m_lastError = kBasErrorCancelledByUser;
                writing = false;
                stopped = true;
                break; // no need to read on: the transfer has failed
            }
        }
        if (stopped)
            break;
    }
    if (stopped)
        return false;
    // Catches a short body when no length was declared or the connection ended early. A longer one
    // has already failed at the cap.
    if (m_exactSize >= 0 && received != static_cast<uint64_t>(m_exactSize)) {
        m_lastError = kBasErrorHandleEof;
        return false;
    }

    const std::string& headers = m_request->rawHeaders();
    if (headers.size() >= kMaxHeaderBlock) {
        m_lastError = kBasErrorInsufficientBuffer;
        return false;
    }
    responseHeaders = headers;
    status = m_request->status();
    if (status == 0) {
        m_lastError = http::kErrorHttpInvalidServerResponse;
        return false;
    }
    // A status of 400 or more returns false without setting m_lastError; response, responseHeaders
    // and status are filled in, so callers should look at status. A file download is then not
    // committed.
    bool success = status < 400;
    if (success && file) {
        if (int e = file->commit(targetPath)) {
            m_lastError = basic_io::downloadErrorFromErrno(e, kBasErrorWriteFault);
            return false;
        }
    }
    return success;
}

void CHttpPostClientEx::onReceiveProgress(uint64_t received, uint64_t total)
{
    publish(&CHttpPostClientEventSubscriber::onReceiveProgress, received, total);
}

void CHttpPostClientEx::onSendProgress(uint64_t sent, uint64_t total)
{
    publish(&CHttpPostClientEventSubscriber::onSendProgress, sent, total);
}

// Appends to out and stops at end or at a NUL, whichever comes first. Letters, digits and "-._~"
// pass unchanged; a space becomes "%20".
void basPercentEncode(std::string& out, const char* begin, const char* end)
{
    static const char hex[] = "0123456789ABCDEF";
    if (!begin)
        return;
    for (const char* p = begin; p != end && *p; ++p) {
        // The unsigned type keeps bytes from 0x80 up from becoming negative table indexes. Byte
        // 0xC3 gives 12 and 3, hence "%C3".
        unsigned char c = static_cast<unsigned char>(*p);
        bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (alnum || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
}

// Appends to out, with the same stopping rule as basPercentEncode(). A "%" without two hex digits
// after it is copied as it stands, and "+" is not turned into a space.
void basPercentDecode(std::string& out, const char* begin, const char* end)
{
    if (!begin)
        return;
    auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    for (const char* p = begin; p != end && *p; ++p) {
        // The order of the tests matters: each following byte is looked at only after it is known
        // to lie before end.
        if (*p == '%' && p + 1 != end && p[1] && p + 2 != end && p[2]) {
            int hi = hexValue(p[1]), lo = hexValue(p[2]);
            if (hi >= 0 && lo >= 0) {
                // "%2F" gives 2 * 16 + 15 = 47, which is "/". Two bytes are skipped here and the
                // loop steps over the third.
                out += static_cast<char>(hi * 16 + lo);
                p += 2;
                continue;
            }
        }
        out += *p;
    }
}
