#include <tessaloc/multiplethreadanalyzer.h>

#include <qutils/debuglog.h>
#include <qutils/filenames.h>
#include <qutils/picturedecode.h>

#include <exception>

#include <malloc.h>

namespace {

// QFileInfo copies share one private part whose name cache fills on first use; the caller's
// list must not share it with the workers, which read the names on their own threads.
QList<QFileInfo> unshared(const QList<QFileInfo>& photos)
{
    QList<QFileInfo> copies;
    copies.reserve(photos.size());
    for (const QFileInfo& photo : photos)
        copies.append(QFileInfo(photo.filePath()));
    return copies;
}

} // namespace

CMultipleThreadAnalyzer::CAnalyzerThread::CAnalyzerThread(CMultipleThreadAnalyzer* analyzer)
    : QThread(analyzer), m_analyzer(analyzer)
{
}

void CMultipleThreadAnalyzer::CAnalyzerThread::run()
{
    for (;;) {
        if (m_analyzer->isCancelled())
            return;
        int index = 0;
        QFileInfo photo;
        if (!m_analyzer->takePhoto(index, photo))
            return;
        emit m_analyzer->imageStarted(index);
        SAnalysisResult result;
        // Whatever the fingerprint does, the worker stores a result and goes on.
        try {
            if (m_analyzer->m_fingerprint) {
                result = m_analyzer->m_fingerprint->match(photo, m_analyzer->m_skipOtherCameras, &m_analyzer->m_cancelled);
            } else {
                QUTILS_LOG(qutils::LevelError) << "analysis without a fingerprint";
                result.code = Error::Fatal;
            }
        } catch (const std::exception& e) {
            QUTILS_LOG(qutils::LevelError) << "match of " << qutils::absolutePathAsWritten(photo.filePath())
                                           << " threw: " << e.what();
            result = SAnalysisResult();
            result.code = Error::Fatal;
        } catch (...) {
            QUTILS_LOG(qutils::LevelError) << "match of " << qutils::absolutePathAsWritten(photo.filePath()) << " threw";
            result = SAnalysisResult();
            result.code = Error::Fatal;
        }
        // A photo given up while it waited for memory was never examined: it has no result.
        if (result.code == Error::Invalid && m_analyzer->isCancelled())
            return;
        m_analyzer->storeResult(index, photo, result);
    }
}

CMultipleThreadAnalyzer::CMultipleThreadAnalyzer(const QList<QFileInfo>& photos,
                                                 std::shared_ptr<CFingerprint> fingerprint,
                                                 bool skipOtherCameras, QObject* parent, int threadCount)
    : QObject(parent), m_photos(unshared(photos)), m_fingerprint(std::move(fingerprint)), m_skipOtherCameras(skipOtherCameras)
{
    const int count = threadCount > 0 ? threadCount : qutils::CMemoryBudget::decodingThreads();
    for (int i = 0; i < count; ++i) {
        auto* worker = new CAnalyzerThread(this);
        QUTILS_CHECK(connect(worker, &QThread::finished, this, &CMultipleThreadAnalyzer::finishThread));
        m_workers.append(worker);
    }
}

CMultipleThreadAnalyzer::~CMultipleThreadAnalyzer()
{
    m_cancelled = true;
    for (CAnalyzerThread* worker : qAsConst(m_workers))
        worker->wait();
}

void CMultipleThreadAnalyzer::start()
{
    if (m_started) {
        QUTILS_EMPTY_LINE();
        return;
    }
    m_started = true;
    QUTILS_LOG(qutils::LevelInfo) << "Analysis of " << m_photos.size() << " photos started on " << m_workers.size()
                                  << " threads";
    for (CAnalyzerThread* worker : qAsConst(m_workers))
        worker->start(QThread::InheritPriority);
}

void CMultipleThreadAnalyzer::cancel()
{
    m_cancelled = true;
}

void CMultipleThreadAnalyzer::finishThread()
{
    ++m_endedWorkers;
    if (m_endedWorkers == m_workers.size() && !m_finishedEmitted) {
        m_finishedEmitted = true;
        // The heaps of the ended workers keep what their photos freed, for the next photo; with
        // the analysis done it goes back to the system.
        malloc_trim(0);
        emit finished();
    }
}

bool CMultipleThreadAnalyzer::takePhoto(int& index, QFileInfo& photo)
{
    std::lock_guard<std::mutex> locker(m_indexMutex);
    if (m_nextPhoto >= m_photos.size())
        return false;
    index = m_nextPhoto++;
    photo = m_photos.at(index);
    return true;
}

void CMultipleThreadAnalyzer::storeResult(int index, const QFileInfo& photo, const SAnalysisResult& result)
{
    {
        std::lock_guard<std::mutex> locker(m_resultsMutex);
        m_results.insert(qutils::absolutePathAsWritten(photo.filePath()), result);
    }
    // Emitted after the lock is left: a receiver connected directly runs right here, on the
    // worker's thread, and may read the results.
    emit imageFinished(index);
}

int CMultipleThreadAnalyzer::resultCount() const
{
    std::lock_guard<std::mutex> locker(m_resultsMutex);
    return m_results.size();
}

CMultipleThreadAnalyzer::SAnalysisResult CMultipleThreadAnalyzer::result(const QString& absolutePath) const
{
    std::lock_guard<std::mutex> locker(m_resultsMutex);
    return m_results.value(absolutePath);
}

QMap<QString, CMultipleThreadAnalyzer::SAnalysisResult> CMultipleThreadAnalyzer::results() const
{
    if (m_endedWorkers != m_workers.size())
        QUTILS_LOG(qutils::LevelDebug) << "Cannot be called while analyze still running.";
    std::lock_guard<std::mutex> locker(m_resultsMutex);
    return m_results;
}
