/*
 * Makes tasks that each send one HTTP request, with the answer going to memory or to a file. The
 * factories at the end wrap performRequest() in a function task and hand it the caller's result
 * pointers, which must stay valid until the task has run. Progress is reported on a fixed scale of
 * 0 to 10000. A cancel takes two routes: the progress calls poll the flag, and an abort link
 * reaches the client from the cancelling thread.
 */
#include <qutils/httptasks.h>

#include "handoff.h"

#include <basic/http_client.h>

#include <memory>
#include <mutex>
#include <string>

namespace qutils {

namespace {

const char kUserAgent[] = "FENWOLD(7.0/;p)";
constexpr uint64_t kProgressMax = 10000;

class CProgressSubscriber : public CHttpPostClientEventSubscriber
{
public:
    explicit CProgressSubscriber(CTask* task) : m_task(task) {}
    ~CProgressSubscriber() override = default;

    void onReceiveProgress(CHttpClient* client, uint64_t done, uint64_t total) override { onProgress(client, done, total); }
    void onSendProgress(CHttpClient* client, uint64_t done, uint64_t total) override { onProgress(client, done, total); }

    void onProgress(CHttpClient* client, uint64_t done, uint64_t total)
    {
        if (!m_rangeSet) {
            m_task->setProgressRange(0, static_cast<qint64>(kProgressMax));
            m_rangeSet = true;
        }
        uint64_t pos = 0;
        // An unknown total (0) keeps the position at 0, and counts at or past the total are held
        // at the maximum. 1500 of 6000 bytes give 1500 x 10000 / 6000 = 2500.
        if (total != 0)
            pos = done >= total ? kProgressMax : done * kProgressMax / total;
        m_task->setProgressPos(static_cast<qint64>(pos));
        if (m_task->isCancelled())
            client->cancel();
    }

private:
    bool m_rangeSet = false;
    CTask* m_task;
};

// Lets the task's cancel reach the client from the cancelling thread, also while the client
// connects or waits for the answer, when no progress call could notice it. Outlives the client:
// the cancel signal may still be delivered after the request has ended.
struct SAbortLink
{
    std::mutex lock;
    // Set only while a request may be aborted; read and written under the lock.
    CHttpClient* client = nullptr;
};

void performRequest(CTask* task, const QUrl& url, bool https, const QString& targetFile, int* status, bool* success,
                    QByteArray* body, const SHttpOptions& options, quint32* error)
{
    CHttpPostClientEx client;
    client.setResponseSizeLimit(options.maxBodySize);
    client.setExpectedResponseSize(options.exactBodySize);
    client.setTimeLimit(options.timeLimitMs);
    CProgressSubscriber subscriber(task);
    client.subscribe(&subscriber);

    auto link = std::make_shared<SAbortLink>();
    // With no receiver object given, Qt runs the lambda directly in the thread that emits the
    // signal.
    const QMetaObject::Connection onCancel = QObject::connect(task, &CTask::cancelled, [link] {
        std::lock_guard<std::mutex> locker(link->lock);
        if (link->client)
            link->client->abort();
    });
    detail::handoffRelease(task);
    {
        // The link is filled before the flag is tested, so a cancel is caught by the lambda or by
        // the test; in the other order one falling in between would be lost.
        std::lock_guard<std::mutex> locker(link->lock);
        link->client = &client;
    }
    // A cancel that came before the link stood.
    if (task->isCancelled())
        client.abort();

    const QString scheme = url.scheme().toLower();
    // A scheme of http or https in the URL decides; the https argument counts only for another or
    // missing scheme.
    const bool secure = scheme == QLatin1String("https") || (scheme != QLatin1String("http") && https);
    const QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
    // Sent as encoded: a decoded "%20", "%3F" or "%23" would change what the server is asked for.
    QByteArray path = options.pathAndQuery;
    if (path.isEmpty()) {
        path = url.path(QUrl::FullyEncoded).toUtf8();
        if (path.isEmpty())
            path = "/";
        const QString query = url.query(QUrl::FullyEncoded);
        if (!query.isEmpty())
            path += '?' + query.toUtf8();
    }
    const int port = url.port(CHttpClient::kDefaultPort);

    bool ok = false;
    if (targetFile.isEmpty())
        ok = client.getToMemory(host.constData(), path.constData(), secure, port, kUserAgent);
    else
        ok = client.get(host.constData(), path.constData(), targetFile.toStdWString(), secure, port, kUserAgent);

    if (success)
        *success = ok;
    if (status)
        *status = static_cast<int>(client.status);
    if (error)
        *error = client.lastError();
    // For another status, a failure or a download the caller's array stays as it was.
    if (ok && client.status == 200 && body && targetFile.isEmpty())
        *body = QByteArray(client.response.data(), static_cast<int>(client.response.size()));
    QObject::disconnect(onCancel);
    {
        // Waiting for the lock lets an abort in progress on another thread finish before the
        // client goes out of scope, and a late signal finds a null pointer.
        std::lock_guard<std::mutex> locker(link->lock);
        link->client = nullptr;
    }
    // Locals are destroyed in reverse order, so the subscriber goes before the client, which must
    // no longer know it.
    client.unsubscribe(&subscriber);
}

} // namespace

CTaskPtr makeHttpRequestTask(const QUrl& url, bool https, const QString& targetFile, int* status, bool* success,
                             QByteArray* body, const SHttpOptions& options, quint32* error)
{
    return makeFunctionTask([url, https, targetFile, status, success, body, options, error](CTask* task) {
        performRequest(task, url, https, targetFile, status, success, body, options, error);
    });
}

CTaskPtr makeHttpGetTask(const QUrl& url, bool https, int* status, bool* success, QByteArray* body,
                         const SHttpOptions& options, quint32* error)
{
    // An empty file name selects the request into memory.
    return makeHttpRequestTask(url, https, QString(), status, success, body, options, error);
}

CTaskPtr makeHttpDownloadTask(const QUrl& url, bool https, const QString& targetFile, int* status, bool* success,
                              const SHttpOptions& options)
{
    return makeHttpRequestTask(url, https, targetFile, status, success, nullptr, options);
}

} // namespace qutils
