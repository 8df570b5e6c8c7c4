#pragma once
// The library's C-style download API: one process-wide session, opened by the library start and
// closed by its stop, and download records that other threads can watch (sizes, duration,
// status) and stop (httpTerminateGet) while httpGet runs.
//
// httpGet succeeds only when the whole body arrived (a declared length met, a clean end of the
// stream). The target is replaced in one step, and only for a status below 400; on any failure
// the old target stays as it was. Certificates, host names and dates are always verified.
#include "basic/error_codes.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace platform::http {
class Request;
}

struct HttpDownload {
    wchar_t* url = nullptr;
    wchar_t* headers = nullptr;   // additional request headers, lines separated by CR LF, or null
    wchar_t* location = nullptr;  // the Location of a 3xx answer, or null
    char* postData = nullptr;     // makes the request a POST
    std::atomic<bool> terminated{false};
    std::atomic<int32_t> totalSize{0};
    std::atomic<int32_t> downloaded{0};
    std::atomic<uint32_t> status{0};
    std::atomic<int64_t> startTime{0}; // seconds since 1970, 0 until the transfer begins
    char* contentType = nullptr;

    // The transfer httpTerminateGet interrupts.
    std::mutex activeLock;
    platform::http::Request* active = nullptr;
};

// The error of the last failed httpOpenURL, httpGetToMemory or httpGetLocation on this thread.
uint32_t httpGetLastError();

// 0; 1247 when the session is open already.
uint32_t httpOpenSession();
uint32_t httpCloseSession();
bool httpSessionOpen();

// A new record (copies of the strings); null on failure (see httpGetLastError).
HttpDownload* httpOpenURL(const wchar_t* url, const wchar_t* headers, const char* postData, int32_t expectedSize);
uint32_t httpCloseURL(HttpDownload* record);

// Downloads the record's URL ("https://" secure on port 443, "http://" or no scheme on port 80)
// to `target`. 0 or an error: 87 bad arguments, 11002 no session, 11006 terminated, an
// Internet error of the transfer, or a file error.
uint32_t httpGet(HttpDownload* record, const wchar_t* target, bool followRedirects);
// httpGet following redirects, the status then mapped: 200 0, 401 11022, 404 20008, 405 11024,
// 406 11023, 407 11021, 409 20009, 412 11025, any other 635.
uint32_t httpGetResult(HttpDownload* record, const wchar_t* target);
// The whole body (any status) in a malloc'ed buffer with a terminating zero, freed with free();
// null on failure (see httpGetLastError).
char* httpGetToMemory(HttpDownload* record, bool followRedirects, uint32_t* size);
uint32_t httpTerminateGet(HttpDownload* record);

uint32_t httpGetTotalSize(HttpDownload* record, int32_t* value);
uint32_t httpGetDownloaded(HttpDownload* record, int32_t* value);
uint32_t httpGetDuration(HttpDownload* record, int32_t* value);
// Copies the URL cut to length - 1 characters.
uint32_t httpGetURL(HttpDownload* record, wchar_t* buffer, size_t length);
uint32_t httpGetStatus(HttpDownload* record, uint32_t* value);
const char* httpGetContentType(HttpDownload* record);
// A malloc'ed copy of the redirect location, or null.
wchar_t* httpGetLocation(HttpDownload* record);

// Two upper-case hex digits per byte and a terminating zero; `out` holds 2 * count + 1.
void basBytesToHexW(wchar_t* out, const uint8_t* bytes, size_t count);
