#pragma once
// Learns a fingerprint on a thread of its own and tells, photo by photo, how far it is. It lives
// on the learn page's worker thread; its signals reach the page through the page's event queue.
//
// The engine's progress callback carries no context, so it finds the running worker through a
// process-wide pointer that is set only while onWork runs. The engine's sequence, as the
// fingerprint object passes it on, is: (0, 0, 0) before the first photo, one call per photo
// with that photo's NMSE, then (100, 0, 0) at the end of a successful build. So the first call
// starts photo 0, each later one finishes the current photo and starts the next, and the
// closing call changes nothing.
#include <tessaloc/fingerprint.h>

#include <QFileInfo>
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>

class CLearnWorker : public QObject
{
    Q_OBJECT
public:
    CLearnWorker(const QFileInfoList& photos, const QFileInfo& destination, QObject* parent = nullptr);
    ~CLearnWorker() override;

    // False until the creation has returned and finished has been sent. Any thread.
    bool isFinished() const { return m_finished.load(); }
    // Blocks the calling thread until the creation has returned, at most timeoutMs (below 0:
    // without limit); whether it has. Any thread but the worker's own.
    bool waitUntilFinished(int timeoutMs) const;

    // The engine's progress callback; finds the running worker through the process-wide pointer.
    static void onEngineProgress(int percent, float nmse, float variance);
    // What one progress call means for this worker. Worker thread.
    void progress(int percent, float nmse, float variance);

public slots:
    // Creates the fingerprint file. Worker thread; runs once.
    void onWork();

signals:
    void imageProcessed(int index, float nmse);
    void imageProcessingStarted(int index);
    // index: the photo started last, -1 when none was; errorMessage: the result code's text, or
    // which photo is damaged.
    void finished(int index, bool success, const QString& errorMessage);

private:
    void setFinished();
    // What the user is told of a failed creation: the code's text, or for a reference photo
    // that opens but cannot be decoded, that it is damaged and which it is. Worker thread.
    QString failureText(Error code) const;

    const QFileInfoList m_photos;
    const QFileInfo m_destination;
    int m_current = -1;     // worker thread only
    bool m_started = false; // worker thread only
    std::atomic<bool> m_finished{false};
    mutable std::mutex m_finishedLock;
    mutable std::condition_variable m_finishedChanged;
};
