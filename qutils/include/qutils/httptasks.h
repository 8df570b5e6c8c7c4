#pragma once
// One HTTP GET as a task: progress over 0..10000 while a body of declared length arrives,
// cancellation that aborts the transfer, the outcome in caller-owned out-values (which must
// outlive the run). A failed request never throws.
#include <qutils/task.h>

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace qutils {

// What a request takes beyond its URL; the defaults change nothing.
struct SHttpOptions
{
    // Sent as the request's path and query byte for byte, in place of the URL's. A URL cannot
    // carry every text: QUrl turns escaped unreserved characters back ("%5F" into "_").
    QByteArray pathAndQuery;
    // Bounds of the response body (negative: none): a longer body, or one of any length but
    // `exactBodySize`, fails the request; no byte past the bound is read, let alone kept.
    qint64 maxBodySize = -1;
    qint64 exactBodySize = -1;
    // Longest time of the whole request, however steadily bytes arrive (0: none of its own).
    quint32 timeLimitMs = 0;
};

// The URL's scheme chooses HTTPS ("https") or plain HTTP ("http"); `https` decides only for a URL
// without either. The URL's port is used when it has one. Path and query are sent as encoded.
// An empty `targetFile` keeps the response in memory; `body` (may be null) receives it when the
// request succeeded with status 200. `error` (may be null) receives the transfer's error number
// (platform/http.h: 12029 could not connect, 12045 untrusted certificate, ...), 0 when the
// transfer worked, whatever the status.
CTaskPtr makeHttpRequestTask(const QUrl& url, bool https, const QString& targetFile, int* status, bool* success,
                             QByteArray* body, const SHttpOptions& options = SHttpOptions(),
                             quint32* error = nullptr);
CTaskPtr makeHttpGetTask(const QUrl& url, bool https, int* status, bool* success, QByteArray* body,
                         const SHttpOptions& options = SHttpOptions(), quint32* error = nullptr);
// The target is replaced only by a complete response with a status below 400.
CTaskPtr makeHttpDownloadTask(const QUrl& url, bool https, const QString& targetFile, int* status, bool* success,
                              const SHttpOptions& options = SHttpOptions());

} // namespace qutils
