#pragma once
// Tests a list of photos against one fingerprint on one worker thread per logical processor, as
// many as the picture budget allows for (qutils::CMemoryBudget::decodingThreads).
#include <tessaloc/fingerprint.h>

#include <QFileInfo>
#include <QList>
#include <QMap>
#include <QObject>
#include <QThread>

#include <atomic>
#include <memory>
#include <mutex>

class CMultipleThreadAnalyzer : public QObject
{
    Q_OBJECT
public:
    typedef qutils::CTessalocAPI::SAnalysisResult SAnalysisResult;

    // threadCount 0: qutils::CMemoryBudget::decodingThreads().
    CMultipleThreadAnalyzer(const QList<QFileInfo>& photos, std::shared_ptr<CFingerprint> fingerprint,
                            bool skipOtherCameras, QObject* parent = nullptr, int threadCount = 0);
    // Cancels and waits for every worker: a running worker must never outlive its analyzer.
    ~CMultipleThreadAnalyzer() override;

    bool isCancelled() const { return m_cancelled.load(); }
    int threadCount() const { return m_workers.size(); }
    int resultCount() const;
    // The result of a photo by its path made absolute as written (qutils::absolutePathAsWritten:
    // not cleaned, so that two paths naming different files never share a result); result code 0
    // when there is none.
    SAnalysisResult result(const QString& absolutePath) const;
    // Meant for after finished; logs when called earlier and returns what is stored so far.
    QMap<QString, SAnalysisResult> results() const;

public slots:
    // Starts the workers once; a second call is ignored.
    void start();
    // Workers end after the photo in hand.
    void cancel();

signals:
    void imageStarted(int index);
    void imageFinished(int index);
    // Once, on the analyzer's thread, when the last worker has ended.
    void finished();

private slots:
    void finishThread();

private:
    class CAnalyzerThread : public QThread
    {
    public:
        explicit CAnalyzerThread(CMultipleThreadAnalyzer* analyzer);

    protected:
        void run() override;

    private:
        CMultipleThreadAnalyzer* m_analyzer;
    };

    // Next photo index for a worker; false when the list is exhausted.
    bool takePhoto(int& index, QFileInfo& photo);
    void storeResult(int index, const QFileInfo& photo, const SAnalysisResult& result);

    const QList<QFileInfo> m_photos;
    std::atomic<bool> m_cancelled{false};
    QList<CAnalyzerThread*> m_workers;
    QMap<QString, SAnalysisResult> m_results;
    const std::shared_ptr<CFingerprint> m_fingerprint;
    const bool m_skipOtherCameras;
    // Plain mutexes (not recursive); held only for an index step or a map insertion.
    mutable std::mutex m_resultsMutex;
    int m_endedWorkers = 0;
    int m_nextPhoto = 0;
    std::mutex m_indexMutex;
    bool m_started = false;
    bool m_finishedEmitted = false;
};
