/*
 * Downloads web content over one shared HTTP session, into a file or into memory, while other
 * threads may watch the progress or stop it. A session must be open before a get; httpOpenURL()
 * makes the record that the get fills in, and httpCloseURL() frees it. Both kinds of download run
 * through transfer() and differ in the sink that receives the body. Progress, status and the stop
 * flag are read and set without a lock, but the pointer to the running request is guarded by the
 * record's activeLock.
 */
#include "basic/download.h"

#include "basic/error_codes.h"
#include "basic/log.h"
#include "fd_io.h"
#include "platform/http.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <new>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace http = platform::http;

namespace {

// Also the step of the progress counters, which are updated after each piece.
constexpr size_t kPieceSize = 1024;
// The limit is exclusive: a host may have at most 263 characters.
constexpr size_t kMaxHost = 264;
constexpr size_t kContentTypeBuffer = 255;
constexpr uint32_t kReceiveTimeoutMs = 300000;

// Kept per thread and not cleared by a successful call, so it means something only right after a
// failure.
thread_local uint32_t t_lastError = 0;

std::mutex g_sessionLock;
// Shared with the transfers under way, so that closing the session never pulls it from under
// a download that a stuck worker still runs.
std::shared_ptr<http::Session> g_session;

// The copy comes from malloc and must be released with free(); null means out of memory.
wchar_t* dupWide(const wchar_t* s)
{
    size_t n = std::wcslen(s) + 1;
    auto* p = static_cast<wchar_t*>(std::malloc(n * sizeof(wchar_t)));
    if (p)
        std::wmemcpy(p, s, n);
    return p;
}

void freeStrings(HttpDownload* r)
{
    std::free(r->url);
    std::free(r->headers);
    std::free(r->location);
    std::free(r->postData);
    std::free(r->contentType);
    // Clearing the pointers lets a second call on the same record do no harm, since free() ignores
    // null.
    r->url = r->headers = r->location = nullptr;
    r->postData = r->contentType = nullptr;
}

bool startsWithNoCase(const std::wstring& s, const wchar_t* prefix)
{
    size_t n = std::wcslen(prefix);
    if (s.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        if (std::towlower(static_cast<wint_t>(s[i])) != std::towlower(static_cast<wint_t>(prefix[i])))
            return false;
    }
    return true;
}

// Runs the transfer of the record, handing the body to `sink` piece by piece. 0 or an error.
uint32_t transfer(HttpDownload* r, bool followRedirects, const std::function<bool(const char*, size_t)>& sink,
                  const std::string& scratchName)
{
    std::wstring url = r->url;
    bool secure = false;
    // Only these two schemes are cut off. A URL without either is fetched over plain HTTP, its
    // text up to the first slash being the host.
    if (startsWithNoCase(url, L"https://")) {
        basLogDebug("HTTPS detected, using modified HTTP flags");
        secure = true;
        url.erase(0, 8);
    } else if (startsWithNoCase(url, L"http://")) {
        url.erase(0, 7);
    }
    // From "host/a/b" the host is "host" and the object "/a/b"; without a slash the whole text is
    // the host and the object is empty.
    size_t slash = url.find(L'/');
    std::wstring host = url.substr(0, slash);
    std::wstring object = slash == std::wstring::npos ? std::wstring() : url.substr(slash);
    if (host.empty() || host.size() >= kMaxHost) {
        basLogDebug("Invalid arguments passed to httpGet()");
        return kBasErrorInvalidParameter;
    }
    // The port comes from the scheme; a host with its own port (or any other stray character)
    // is not a host name.
    bool bracketed = host.front() == L'[' && host.back() == L']';
    // The bracketed form is an IPv6 literal, whose colons belong to the address.
    if (!bracketed && host.find_first_of(L":@ \t") != std::wstring::npos) {
        basLogDebugW(L"Invalid host name \"%ls\"", host.c_str());
        return http::kErrorInternetInvalidUrl;
    }
    std::string host8 = platform::toUtf8(host);
    std::string object8 = platform::toUtf8(object);
    basLogDebug("Server to contact: %s", host8.c_str());
    basLogDebug("Object: %s", object8.c_str());

    std::shared_ptr<http::Session> session; // outlives the request
    std::unique_ptr<http::Request> req;
    {
        // The lock covers only taking the session and building the request, not the transfer, so a
        // long download does not hold up opening or closing the session.
        std::lock_guard<std::mutex> g(g_sessionLock);
        if (!g_session) {
            basLogDebug("Basic installation module not initialized");
            return kBasErrorNotInitialized;
        }
        session = g_session;
        req = std::make_unique<http::Request>(*session, r->postData ? "POST" : "GET",
                                              http::buildUrl(secure, host8, 0, object8));
    }
    req->setFollowRedirects(followRedirects);
    req->setReceiveTimeout(kReceiveTimeoutMs);
    req->addHeader("Accept: */*");
    if (r->headers) {
        // The caller's headers are one text with a line for each header; the last line needs no
        // line feed.
        std::string all = platform::toUtf8(r->headers);
        size_t pos = 0;
        while (pos < all.size()) {
            size_t end = all.find('\n', pos);
            std::string line = all.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
            req->addHeader(line);
            if (end == std::string::npos)
                break;
            pos = end + 1;
        }
    }
    if (r->postData)
        req->setBody(r->postData);

    {
        // From here on httpTerminateGet() can reach the request from another thread.
        std::lock_guard<std::mutex> g(r->activeLock);
        r->active = req.get();
    }
    // Takes the request back out of the record on every way out of this function. Locals are
    // destroyed in reverse order, so this runs before req is freed and active does not dangle.
    struct Detach {
        HttpDownload* r;
        ~Detach()
        {
            std::lock_guard<std::mutex> g(r->activeLock);
            r->active = nullptr;
        }
    } detach{r};
    // The flag is tested after the request was published, while httpTerminateGet() sets the flag
    // before it looks for a request. Whichever thread comes first, the stop is seen by one of
    // them; swapping either order would open a gap.
    if (r->terminated.load())
        req->cancel(); // terminated before the start: the request is still sent, then stopped

    uint32_t e = req->send();
    if (e) {
        // A cancelled request also fails with an error; the flag tells a wanted stop from a
        // network failure.
        if (r->terminated.load())
            return kBasErrorCancelled;
        basLogDebug("HttpSendRequest() failed with 0x%08X error", e);
        return e;
    }
    uint32_t status = req->status();
    r->status.store(status);
    if (status >= 300 && status < 400) {
        std::string loc = req->header("location");
        // The record may hold the value of an earlier get, which is freed before it is replaced.
        std::free(r->location);
        r->location = loc.empty() ? nullptr : dupWide(platform::fromUtf8(loc).c_str());
    }
    int64_t length = req->contentLength();
    // A negative length means that the size is not known. The total then starts at 0 and grows
    // with the bytes received. A known length replaces the expected size given to httpOpenURL().
    if (length < 0) {
        basLogDebug("Content length getting failed: %d", 12150);
        r->totalSize.store(0);
    } else {
        r->totalSize.store(length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length));
    }
    std::string type = req->header("content-type");
    std::free(r->contentType);
    r->contentType = nullptr;
    if (type.empty()) {
        basLogDebug("Content type getting failed: %d", 12150);
    } else if ((r->contentType = static_cast<char*>(std::malloc(kContentTypeBuffer))) != nullptr) {
        // strncpy writes no terminator when the source fills the space, so it is set by hand;
        // longer types are cut to 254 characters.
        std::strncpy(r->contentType, type.c_str(), kContentTypeBuffer - 1);
        r->contentType[kContentTypeBuffer - 1] = '\0';
    }

    // The clock starts when the response headers are in, so the duration leaves out connecting and
    // waiting for the server.
    r->startTime.store(static_cast<int64_t>(std::time(nullptr)));
    std::string url8 = platform::toUtf8(r->url);
    std::vector<char> piece(kPieceSize);
    int64_t downloaded = 0;
    // Each round asks how much of the body is ready and then drains that amount in pieces. The
    // stop flag is looked at between rounds, and also when the query fails, as cancelling can
    // cause that.
    for (;;) {
        if (r->terminated.load()) {
            basLogDebug("File download has been canceled");
            return kBasErrorCancelled;
        }
        size_t available = 0;
        e = req->dataAvailable(available);
        if (e) {
            if (r->terminated.load()) {
                basLogDebug("File download has been canceled");
                return kBasErrorCancelled;
            }
            basLogDebug("Cannot query available data from \"%s\" URL, error 0x%08X", url8.c_str(), e);
            return e;
        }
        if (available == 0)
            return 0; // the body is complete
        while (available > 0) {
            size_t got = 0;
            e = req->read(piece.data(), std::min(available, piece.size()), got);
            if (e) {
                basLogDebug("Cannot read data from \"%s\" URL, error 0x%08X", url8.c_str(), e);
                return e;
            }
            if (!sink(piece.data(), got)) {
                // errno comes from the failed sink and must be read before the log call, which may
                // change it. A sink that returns false therefore has to set errno.
                uint32_t we = basic_io::downloadErrorFromErrno(errno, kBasErrorWriteFault);
                basLogDebug("Cannot write data from \"%s\" URL to \"%s\" file, error 0x%08X...\n", url8.c_str(),
                            scratchName.c_str(), we);
                return we;
            }
            available -= got;
            downloaded += static_cast<int64_t>(got);
            int32_t d = downloaded > INT32_MAX ? INT32_MAX : static_cast<int32_t>(downloaded);
            r->downloaded.store(d);
            // Raises the total whenever more arrives than was announced, so progress does not
            // exceed 100 percent. With an unknown size, a first piece of 1024 bytes sets both
            // counters to 1024.
            if (d > r->totalSize.load())
                r->totalSize.store(d);
        }
    }
}

} // namespace

uint32_t httpGetLastError() { return t_lastError; }

uint32_t httpOpenSession()
{
    std::lock_guard<std::mutex> g(g_sessionLock);
    // An open session is reported, not replaced, so transfers and callers go on sharing the one in
    // place.
    if (g_session)
        return kBasErrorAlreadyInitialized;
    try {
        g_session = std::make_shared<http::Session>("Fenwold!");
    } catch (...) {
        basLogDebug("InternetOpen() failed with 0x%08X error", kBasErrorNotEnoughMemory);
        return kBasErrorNotEnoughMemory;
    }
    return 0;
}

// Drops only this reference: a transfer under way holds its own and runs on, while later gets are
// refused. Closing without an open session also returns 0.
uint32_t httpCloseSession()
{
    std::lock_guard<std::mutex> g(g_sessionLock);
    g_session.reset();
    return 0;
}

bool httpSessionOpen()
{
    std::lock_guard<std::mutex> g(g_sessionLock);
    return g_session != nullptr;
}

// Makes the record without touching the network. The strings are copied, so the caller may free
// its own at once; headers and postData may be null, and postData turns the request into a POST.
// expectedSize serves as the total until the server has answered. On failure the result is null
// and the reason is in httpGetLastError().
HttpDownload* httpOpenURL(const wchar_t* url, const wchar_t* headers, const char* postData, int32_t expectedSize)
{
    if (!url) {
        t_lastError = kBasErrorInvalidParameter;
        return nullptr;
    }
    auto* r = new (std::nothrow) HttpDownload;
    if (!r) {
        basLogDebug("Unable to allocate buffer for URL structure");
        t_lastError = kBasErrorNotEnoughMemory;
        return nullptr;
    }
    r->totalSize.store(expectedSize);
    const char* failure = nullptr;
    if (!(r->url = dupWide(url)))
        failure = "Unable to duplicate string URL";
    else if (headers && !(r->headers = dupWide(headers)))
        failure = "Unable to duplicate additional headers";
    else if (postData && !(r->postData = ::strdup(postData)))
        failure = "Unable to duplicate post data";
    if (failure) {
        basLogDebug("%s", failure);
        freeStrings(r);
        delete r;
        t_lastError = kBasErrorNotEnoughMemory;
        return nullptr;
    }
    return r;
}

// No transfer may still be running on the record and no other thread may be using it, because
// nothing here waits for them.
uint32_t httpCloseURL(HttpDownload* record)
{
    if (!record) {
        basLogDebug("Invalid parameter passed to httpCloseURL()");
        return kBasErrorInvalidParameter;
    }
    freeStrings(record);
    delete record;
    return 0;
}

// Returns 0 when the exchange itself worked, even if the server answered with an error status. In
// that case the target is left as it was, so callers must look at the status too or use
// httpGetResult().
uint32_t httpGet(HttpDownload* record, const wchar_t* target, bool followRedirects)
{
    if (!record || !target || !*target || !record->url) {
        basLogDebug("Invalid arguments passed to httpGet()");
        return kBasErrorInvalidParameter;
    }
    // Checked early so that no scratch file is made in vain; transfer() checks again under the
    // lock, as the session may be closed in between.
    if (!httpSessionOpen()) {
        basLogDebug("Basic installation module not initialized");
        return kBasErrorNotInitialized;
    }
    // The scratch file lies beside the target so that the final rename replaces it in one step.
    std::string targetPath = platform::nativePath(target);
    basic_io::ScratchFile file;
    if (int err = file.create(targetPath, ".zrk-")) {
        uint32_t e = basic_io::downloadErrorFromErrno(err, kBasErrorOpenFailed);
        basLogDebug("Unable to create temporary file, error 0x%08X has occured", e);
        return e;
    }
    uint32_t e = transfer(record, followRedirects, [&file](const char* d, size_t n) { return file.write(d, n); },
                          file.path());
    // The body takes the target's place for any status below 400, including a redirect that was
    // not followed.
    if (!e && record->status.load() < 400) {
        if (int err = file.commit(targetPath)) {
            e = basic_io::downloadErrorFromErrno(err, kBasErrorWriteFault);
            basLogDebug("Unable to move downloaded file into new location, error 0x%08X", e);
        }
    }
    return e;
}

uint32_t httpGetResult(HttpDownload* record, const wchar_t* target)
{
    uint32_t e = httpGet(record, target, true);
    if (e)
        return e;
    // Only 200 counts as success. A status without its own case, such as 204 or 500, gives
    // kBasErrorNothingFound.
    switch (record->status.load()) {
    case 200: return 0;
    case 401: return kBasErrorHttpUnauthorized;
    case 404: return kBasErrorHttpNotFound;
    case 405: return kBasErrorHttpMethodNotAllowed;
    case 406: return kBasErrorHttpNotAcceptable;
    case 407: return kBasErrorHttpProxyAuthentication;
    case 409: return kBasErrorHttpConflict;
    case 412: return kBasErrorHttpPreconditionFailed;
    default: return kBasErrorNothingFound;
    }
}

// Returns the body in memory that the caller releases with free(). The status is not examined, so
// the text of an error page comes back as content too. A zero byte follows the body and is not
// counted in size; size may be null.
char* httpGetToMemory(HttpDownload* record, bool followRedirects, uint32_t* size)
{
    if (!record || !record->url) {
        t_lastError = kBasErrorInvalidParameter;
        return nullptr;
    }
    if (!httpSessionOpen()) {
        basLogDebug("Basic installation module not initialized");
        t_lastError = kBasErrorNotInitialized;
        return nullptr;
    }
    std::string body;
    bool allocFailed = false;
    uint32_t e = transfer(record, followRedirects,
                          [&](const char* d, size_t n) {
                              // An exception is turned into the false and errno that transfer()
                              // expects from a sink.
                              try {
                                  body.append(d, n);
                                  return true;
                              } catch (...) {
                                  allocFailed = true;
                                  errno = ENOMEM;
                                  return false;
                              }
                          },
                          "memory");
    // Overrides whatever error transfer() derived from errno.
    if (allocFailed)
        e = kBasErrorNotEnoughMemory;
    if (e) {
        basLogDebug("Unable to GET URL content, error 0x%08X", e);
        t_lastError = e;
        return nullptr;
    }
    auto* out = static_cast<char*>(std::malloc(body.size() + 1));
    if (!out) {
        basLogDebug("Unable to allocate buffer for URL content");
        t_lastError = kBasErrorNotEnoughMemory;
        return nullptr;
    }
    std::memcpy(out, body.data(), body.size());
    out[body.size()] = '\0';
    if (size)
        *size = static_cast<uint32_t>(body.size());
    return out;
}

// Stops a running download from another thread, or one that has yet to start. Nothing clears the
// flag again, so a later get on the same record ends as cancelled too.
uint32_t httpTerminateGet(HttpDownload* record)
{
    if (!record) {
        basLogDebug("Invalid parameter passed to httpTerminateGet()");
        return kBasErrorInvalidParameter;
    }
    record->terminated.store(true);
    // The lock keeps the request alive during cancel(), because the transfer must take it to
    // withdraw the pointer before freeing the request.
    std::lock_guard<std::mutex> g(record->activeLock);
    if (record->active)
        record->active->cancel();
    return 0;
}

// Gives the expected size before a transfer, then the announced length or the bytes received if
// those are more; 0 stands for a size not yet known.
uint32_t httpGetTotalSize(HttpDownload* record, int32_t* value)
{
    if (!record || !value) {
        basLogDebug("Invalid arguments passed to httpGetTotalSize()");
        return kBasErrorInvalidParameter;
    }
    *value = record->totalSize.load();
    return 0;
}

uint32_t httpGetDownloaded(HttpDownload* record, int32_t* value)
{
    if (!record || !value) {
        basLogDebug("Invalid arguments passed to httpGetDownloaded()");
        return kBasErrorInvalidParameter;
    }
    *value = record->downloaded.load();
    return 0;
}

// Gives whole seconds since the response headers came, or 0 before that. No end time is kept, so
// the value goes on growing after the download is over.
uint32_t httpGetDuration(HttpDownload* record, int32_t* value)
{
    if (!record || !value) {
        basLogDebug("Invalid arguments passed to httpGetDuration()");
        return kBasErrorInvalidParameter;
    }
    int64_t start = record->startTime.load();
    *value = start == 0 ? 0 : static_cast<int32_t>(static_cast<int64_t>(std::time(nullptr)) - start);
    return 0;
}

// length counts characters including the terminator, and a longer URL is cut without an error:
// with length 8, at most 7 characters are copied.
uint32_t httpGetURL(HttpDownload* record, wchar_t* buffer, size_t length)
{
    if (!record || !buffer || length == 0 || !record->url) {
        basLogDebug("Invalid arguments passed to httpGetURL()");
        return kBasErrorInvalidParameter;
    }
    size_t n = std::min(std::wcslen(record->url), length - 1);
    std::wmemcpy(buffer, record->url, n);
    buffer[n] = L'\0';
    return 0;
}

uint32_t httpGetStatus(HttpDownload* record, uint32_t* value)
{
    if (!record || !value)
        return kBasErrorInvalidParameter;
    *value = record->status.load();
    return 0;
}

// The pointer belongs to the record and is valid only until the next get or httpCloseURL().
const char* httpGetContentType(HttpDownload* record) { return record ? record->contentType : nullptr; }

// Returns a copy that the caller releases with free(). Null means either that no redirect target
// was recorded or that memory ran out; only the latter sets the last error.
wchar_t* httpGetLocation(HttpDownload* record)
{
    if (!record || !record->location)
        return nullptr;
    wchar_t* copy = dupWide(record->location);
    if (!copy)
        t_lastError = kBasErrorNotEnoughMemory;
    return copy;
}

// out must have room for 2 * count + 1 characters. The high half of each byte comes first, so 0x3F
// becomes "3F"; count 0 writes just the terminator.
void basBytesToHexW(wchar_t* out, const uint8_t* bytes, size_t count)
{
    static const wchar_t hex[] = L"0123456789ABCDEF";
    if (!out)
        return;
    for (size_t i = 0; i < count; ++i) {
        out[2 * i] = hex[bytes[i] >> 4];
        out[2 * i + 1] = hex[bytes[i] & 15];
    }
    out[2 * count] = L'\0';
}
