#include "platform/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

namespace platform::http {

namespace {

// OpenSSL certificate check results that get their own error number.
constexpr long kX509Unspecified = 1;
constexpr long kX509NotYetValid = 9;
constexpr long kX509Expired = 10;
constexpr long kX509HostnameMismatch = 62;
constexpr long kX509IpMismatch = 64;

// Longest connect wait when the caller sets none.
constexpr long kDefaultConnectMs = 300000;
// How long one wait for socket activity lasts before cancel and time-outs are checked again.
constexpr int kPollSliceMs = 100;

struct TestHooks {
    std::mutex lock;
    std::string caFile;
    std::vector<std::string> routes;
};

TestHooks& hooks()
{
    static TestHooks h;
    return h;
}

void globalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool iequals(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::string trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n'))
        --e;
    return s.substr(b, e - b);
}

// libcurl follows every 3xx answer that carries a Location, not only the common codes.
bool isRedirect(long status)
{
    return status >= 300 && status < 400;
}

} // namespace

uint32_t errorFromCurl(int curlCode, long verifyResult)
{
    switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_OK:
        return 0;
    case CURLE_OUT_OF_MEMORY:
        return kErrorNotEnoughMemory;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return kErrorInternetUnrecognizedScheme;
    case CURLE_URL_MALFORMAT:
        return kErrorInternetInvalidUrl;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return kErrorInternetNameNotResolved;
    case CURLE_COULDNT_CONNECT:
        return kErrorInternetCannotConnect;
    case CURLE_OPERATION_TIMEDOUT:
        return kErrorInternetTimeout;
    case CURLE_ABORTED_BY_CALLBACK:
        return kErrorInternetOperationCancelled;
    case CURLE_TOO_MANY_REDIRECTS:
        return kErrorHttpRedirectFailed;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING:
    case CURLE_BAD_CONTENT_ENCODING:
        return kErrorHttpInvalidServerResponse;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return kErrorInternetConnectionAborted;
    case CURLE_SEND_ERROR:
        return kErrorInternetConnectionReset;
    case CURLE_PEER_FAILED_VERIFICATION:
        if (verifyResult == kX509NotYetValid || verifyResult == kX509Expired)
            return kErrorInternetCertDateInvalid;
        // A chain that verified but a name that did not match is reported as 0 or "unspecified".
        if (verifyResult == 0 || verifyResult == kX509Unspecified || verifyResult == kX509HostnameMismatch || verifyResult == kX509IpMismatch)
            return kErrorInternetCertNameInvalid;
        return kErrorInternetInvalidCa;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
        return kErrorInternetSecurityChannel;
    default:
        return kErrorInternetInternal;
    }
}

std::string buildUrl(bool secure, const std::string& host, uint16_t port, const std::string& path)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string url = secure ? "https://" : "http://";
    // A bare IPv6 address needs brackets.
    if (host.find(':') != std::string::npos && (host.empty() || host.front() != '['))
        url += "[" + host + "]";
    else
        url += host;
    if (port != 0)
        url += ":" + std::to_string(port);
    if (path.empty() || path.front() != '/')
        url += '/';
    for (size_t i = 0; i < path.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(path[i]);
        bool keep = c > 0x20 && c < 0x7F && !std::strchr("\"<>\\^`{|}#", c);
        if (c == '%') {
            // Keep an existing escape; a lone percent sign is escaped itself.
            keep = i + 2 < path.size() && std::isxdigit(static_cast<unsigned char>(path[i + 1]))
                && std::isxdigit(static_cast<unsigned char>(path[i + 2]));
        }
        if (keep) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

// ---------------------------------------------------------------------------------------------
// Session

struct Session::Impl {
    std::string agent;
    CURLSH* share = nullptr;
    std::mutex dnsLock;
};

namespace {

void shareLock(CURL*, curl_lock_data, curl_lock_access, void* user)
{
    static_cast<Session::Impl*>(user)->dnsLock.lock();
}

void shareUnlock(CURL*, curl_lock_data, void* user)
{
    static_cast<Session::Impl*>(user)->dnsLock.unlock();
}

} // namespace

Session::Session(std::string agent) : d_(std::make_unique<Impl>())
{
    globalInit();
    d_->agent = std::move(agent);
    d_->share = curl_share_init();
    if (d_->share) {
        curl_share_setopt(d_->share, CURLSHOPT_LOCKFUNC, shareLock);
        curl_share_setopt(d_->share, CURLSHOPT_UNLOCKFUNC, shareUnlock);
        curl_share_setopt(d_->share, CURLSHOPT_USERDATA, d_.get());
        curl_share_setopt(d_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
}

Session::~Session()
{
    if (d_->share)
        curl_share_cleanup(d_->share);
}

const std::string& Session::agent() const { return d_->agent; }

// ---------------------------------------------------------------------------------------------
// Request

struct Request::Impl {
    const Session& session;
    std::string method;
    std::string url;
    curl_slist* headers = nullptr;
    bool hasBody = false;
    std::string body;
    size_t bodyPos = 0;
    size_t chunkSize = 0;
    std::function<void(uint64_t, uint64_t)> onChunk;
    bool follow = true;
    uint32_t connectMs = kNoTimeout;
    uint32_t receiveMs = kNoTimeout;
    uint32_t limitMs = kNoTimeout;

    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    bool added = false;
    std::atomic<bool> cancelled{false};

    // Response state.
    std::string rawHeaders;    // block being collected or the final one
    long blockStatus = 0;
    bool blockHasLocation = false;
    bool headersDone = false;
    std::string pending;       // received body bytes not yet read
    size_t pendingPos = 0;
    bool done = false;
    uint32_t result = 0;       // error of the finished transfer
    std::chrono::steady_clock::time_point lastActivity;

    explicit Impl(const Session& s) : session(s) {}

    size_t buffered() const { return pending.size() - pendingPos; }

    void touch() { lastActivity = std::chrono::steady_clock::now(); }

    void finish(uint32_t error)
    {
        done = true;
        result = error;
        if (added) {
            curl_multi_remove_handle(multi, easy);
            added = false;
        }
    }

    static size_t onHeader(char* data, size_t size, size_t count, void* user)
    {
        auto* d = static_cast<Impl*>(user);
        size_t n = size * count;
        d->touch();
        if (d->headersDone)
            return n; // trailers of a chunked body are not part of the header block
        std::string line(data, n);
        if (line.compare(0, 5, "HTTP/") == 0) {
            d->rawHeaders.clear();
            d->blockHasLocation = false;
            d->blockStatus = 0;
            size_t sp = line.find(' ');
            if (sp != std::string::npos)
                d->blockStatus = std::strtol(line.c_str() + sp + 1, nullptr, 10);
        } else {
            size_t colon = line.find(':');
            if (colon != std::string::npos && iequals(trim(line.substr(0, colon)), "location"))
                d->blockHasLocation = true;
        }
        d->rawHeaders += line;
        if (line == "\r\n" || line == "\n") {
            bool interim = d->blockStatus >= 100 && d->blockStatus < 200;
            bool followed = d->follow && isRedirect(d->blockStatus) && d->blockHasLocation;
            if (!interim && !followed)
                d->headersDone = true;
        }
        return n;
    }

    static size_t onWrite(char* data, size_t size, size_t count, void* user)
    {
        auto* d = static_cast<Impl*>(user);
        size_t n = size * count;
        d->touch();
        d->headersDone = true;
        if (d->pendingPos > 0 && d->pendingPos == d->pending.size()) {
            d->pending.clear();
            d->pendingPos = 0;
        }
        try {
            d->pending.append(data, n);
        } catch (...) {
            return 0; // out of memory: the transfer fails with a write error
        }
        return n;
    }

    static size_t onRead(char* buffer, size_t size, size_t count, void* user)
    {
        auto* d = static_cast<Impl*>(user);
        size_t room = size * count;
        if (d->chunkSize > 0)
            room = std::min(room, d->chunkSize);
        size_t n = std::min(room, d->body.size() - d->bodyPos);
        std::memcpy(buffer, d->body.data() + d->bodyPos, n);
        d->bodyPos += n;
        d->touch();
        if (n > 0 && d->onChunk)
            d->onChunk(d->bodyPos, d->body.size());
        return n;
    }

    static int onSeek(void* user, curl_off_t offset, int origin)
    {
        auto* d = static_cast<Impl*>(user);
        if (origin != SEEK_SET || offset < 0 || static_cast<size_t>(offset) > d->body.size())
            return CURL_SEEKFUNC_CANTSEEK;
        d->bodyPos = static_cast<size_t>(offset);
        return CURL_SEEKFUNC_OK;
    }

    static int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        return static_cast<Impl*>(user)->cancelled.load() ? 1 : 0;
    }

    uint32_t setUp()
    {
        easy = curl_easy_init();
        if (!easy || !multi)
            return kErrorNotEnoughMemory;
        bool secure = url.size() >= 8 && iequals(url.substr(0, 8), "https://");

        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        // A cancelled request's cleanup does not wait for a name lookup that hangs (a DNS server
        // that does not answer holds it for some ten seconds): the lookup's thread is let go,
        // so that a request to end the program is not held up by it.
        curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        // Never fall back from HTTPS to plain HTTP on a redirect.
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 20L);
        curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
        curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        if (session.impl()->share)
            curl_easy_setopt(easy, CURLOPT_SHARE, session.impl()->share);
        if (!session.agent().empty())
            curl_easy_setopt(easy, CURLOPT_USERAGENT, session.agent().c_str());
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                         connectMs == kNoTimeout || connectMs == 0 ? kDefaultConnectMs : static_cast<long>(connectMs));
        if (limitMs != kNoTimeout)
            curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<uint32_t>(limitMs, 1)));

        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::onWrite);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Impl::onProgress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);

        {
            std::lock_guard<std::mutex> g(hooks().lock);
            if (!hooks().caFile.empty()) {
                curl_easy_setopt(easy, CURLOPT_CAINFO, hooks().caFile.c_str());
                curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
            }
            curl_slist* connectTo = nullptr;
            for (const auto& r : hooks().routes)
                connectTo = curl_slist_append(connectTo, r.c_str());
            routes = connectTo;
            if (routes)
                curl_easy_setopt(easy, CURLOPT_CONNECT_TO, routes);
        }

        if (method == "GET" && !hasBody) {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        } else if (method == "HEAD" && !hasBody) {
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        } else {
            if (hasBody) {
                curl_easy_setopt(easy, CURLOPT_POST, 1L);
                curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
                curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Impl::onRead);
                curl_easy_setopt(easy, CURLOPT_READDATA, this);
                curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &Impl::onSeek);
                curl_easy_setopt(easy, CURLOPT_SEEKDATA, this);
                // The body goes as given: no default form type, no 100-continue round trip.
                headers = curl_slist_append(headers, "Expect:");
                if (!hasHeader("content-type"))
                    headers = curl_slist_append(headers, "Content-Type:");
            }
            if (method != "POST")
                curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
        }
        if (headers)
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        return 0;
    }

    bool hasHeader(const char* name) const
    {
        for (const curl_slist* h = headers; h; h = h->next) {
            std::string line(h->data);
            size_t colon = line.find(':');
            if (colon != std::string::npos && iequals(trim(line.substr(0, colon)), name))
                return true;
        }
        return false;
    }

    bool connected() const
    {
        curl_off_t t = 0;
        return curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &t) == CURLE_OK && t > 0;
    }

    // Drives the transfer until `ready()` holds or it ends.
    template <typename Ready>
    void pump(Ready ready)
    {
        while (!done && !ready()) {
            if (cancelled.load()) {
                finish(kErrorInternetOperationCancelled);
                return;
            }
            int running = 0;
            CURLMcode mc = curl_multi_perform(multi, &running);
            if (mc != CURLM_OK) {
                finish(mc == CURLM_OUT_OF_MEMORY ? kErrorNotEnoughMemory : kErrorInternetInternal);
                return;
            }
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
                if (msg->msg == CURLMSG_DONE) {
                    long verify = 0;
                    curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verify);
                    CURLcode code = msg->data.result;
                    finish(cancelled.load() ? kErrorInternetOperationCancelled : errorFromCurl(code, verify));
                }
            }
            if (done || ready())
                return;
            if (receiveMs != kNoTimeout && connected()) {
                auto idle = std::chrono::steady_clock::now() - lastActivity;
                if (idle > std::chrono::milliseconds(receiveMs)) {
                    finish(kErrorInternetTimeout);
                    return;
                }
            }
            int slice = kPollSliceMs;
            if (receiveMs != kNoTimeout)
                slice = static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(slice), receiveMs + 1));
            curl_multi_poll(multi, nullptr, 0, slice, nullptr);
        }
    }

    curl_slist* routes = nullptr;
};

Request::Request(const Session& session, std::string method, std::string url)
    : d_(std::make_unique<Impl>(session))
{
    d_->method = std::move(method);
    d_->url = std::move(url);
    // Made here, not in send(): cancel() may reach it from another thread at any time.
    d_->multi = curl_multi_init();
}

Request::~Request()
{
    if (d_->added)
        curl_multi_remove_handle(d_->multi, d_->easy);
    if (d_->easy)
        curl_easy_cleanup(d_->easy);
    if (d_->multi)
        curl_multi_cleanup(d_->multi);
    curl_slist_free_all(d_->headers);
    curl_slist_free_all(d_->routes);
}

void Request::addHeader(const std::string& line)
{
    std::string h = line;
    while (!h.empty() && (h.back() == '\n' || h.back() == '\r'))
        h.pop_back();
    if (!h.empty())
        d_->headers = curl_slist_append(d_->headers, h.c_str());
}

void Request::setBody(std::string body, size_t chunkSize, std::function<void(uint64_t, uint64_t)> onChunk)
{
    d_->hasBody = true;
    d_->body = std::move(body);
    d_->bodyPos = 0;
    d_->chunkSize = chunkSize;
    d_->onChunk = std::move(onChunk);
}

void Request::setFollowRedirects(bool follow) { d_->follow = follow; }
void Request::setConnectTimeout(uint32_t ms) { d_->connectMs = ms; }
void Request::setReceiveTimeout(uint32_t ms) { d_->receiveMs = ms; }
void Request::setTimeLimit(uint32_t ms) { d_->limitMs = ms; }

uint32_t Request::send()
{
    if (d_->easy || d_->added)
        return kErrorInvalidParameter; // a request is sent once
    if (uint32_t e = d_->setUp())
        return e;
    if (curl_multi_add_handle(d_->multi, d_->easy) != CURLM_OK)
        return kErrorInternetInternal;
    d_->added = true;
    d_->touch();
    d_->pump([this] { return d_->headersDone; });
    if (!d_->headersDone)
        return d_->done && d_->result ? d_->result : kErrorHttpInvalidServerResponse;
    return 0;
}

uint32_t Request::dataAvailable(size_t& bytes)
{
    bytes = 0;
    if (!d_->easy)
        return kErrorInvalidParameter;
    d_->pump([this] { return d_->buffered() > 0; });
    bytes = d_->buffered();
    if (bytes == 0 && d_->done)
        return d_->result;
    return 0;
}

uint32_t Request::read(void* buffer, size_t size, size_t& got)
{
    got = 0;
    if (!buffer && size > 0)
        return kErrorInvalidParameter;
    size_t avail = 0;
    uint32_t e = dataAvailable(avail);
    if (e)
        return e;
    got = std::min(avail, size);
    if (got) {
        std::memcpy(buffer, d_->pending.data() + d_->pendingPos, got);
        d_->pendingPos += got;
    }
    return 0;
}

void Request::cancel()
{
    d_->cancelled.store(true);
    if (d_->multi)
        curl_multi_wakeup(d_->multi);
}

uint32_t Request::status() const
{
    long code = 0;
    if (d_->easy)
        curl_easy_getinfo(d_->easy, CURLINFO_RESPONSE_CODE, &code);
    return static_cast<uint32_t>(code);
}

const std::string& Request::rawHeaders() const { return d_->rawHeaders; }

std::string Request::header(const std::string& name) const
{
    const std::string& block = d_->rawHeaders;
    size_t pos = block.find('\n'); // skip the status line
    while (pos != std::string::npos && pos + 1 < block.size()) {
        size_t end = block.find('\n', pos + 1);
        std::string line = block.substr(pos + 1, end == std::string::npos ? std::string::npos : end - pos - 1);
        size_t colon = line.find(':');
        if (colon != std::string::npos && iequals(trim(line.substr(0, colon)), name))
            return trim(line.substr(colon + 1));
        pos = end;
    }
    return {};
}

int64_t Request::contentLength() const
{
    std::string v = header("content-length");
    if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos || v.size() > 18)
        return -1;
    return std::stoll(v);
}

namespace testing {

void setTrustedCaFile(const std::string& pemPath)
{
    std::lock_guard<std::mutex> g(hooks().lock);
    hooks().caFile = pemPath;
}

void addRoute(const std::string& host, uint16_t port, const std::string& toHost, uint16_t toPort)
{
    std::lock_guard<std::mutex> g(hooks().lock);
    hooks().routes.push_back(host + ":" + std::to_string(port) + ":" + toHost + ":" + std::to_string(toPort));
}

void clearRoutes()
{
    std::lock_guard<std::mutex> g(hooks().lock);
    hooks().routes.clear();
}

} // namespace testing

} // namespace platform::http
