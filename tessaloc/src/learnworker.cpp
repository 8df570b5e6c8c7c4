#include <tessaloc/learnworker.h>

#include <qutils/debuglog.h>
#include <qutils/filenames.h>
#include <qutils/resultcodes.h>

#include <QFile>

#include <chrono>

namespace {

// The worker whose creation runs; written and read only on that worker's thread.
std::atomic<CLearnWorker*> g_running{nullptr};

} // namespace

CLearnWorker::CLearnWorker(const QFileInfoList& photos, const QFileInfo& destination, QObject* parent)
    : QObject(parent), m_photos(photos), m_destination(destination)
{
}

CLearnWorker::~CLearnWorker()
{
    // A worker released while registered would leave the callback a dangling pointer.
    CLearnWorker* self = this;
    g_running.compare_exchange_strong(self, nullptr);
}

bool CLearnWorker::waitUntilFinished(int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_finishedLock);
    const auto done = [this] { return m_finished.load(); };
    if (timeoutMs < 0) {
        m_finishedChanged.wait(lock, done);
        return true;
    }
    return m_finishedChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
}

void CLearnWorker::onEngineProgress(int percent, float nmse, float variance)
{
    CLearnWorker* worker = g_running.load();
    if (!worker) {
        QUTILS_EMPTY_LINE();
        return;
    }
    worker->progress(percent, nmse, variance);
}

void CLearnWorker::progress(int percent, float nmse, float variance)
{
    // The engine's closing call after the last photo.
    if (percent == 100 && nmse == 0.0f && variance == 0.0f)
        return;
    if (m_current != -1)
        emit imageProcessed(m_current, nmse);
    ++m_current;
    if (m_current != m_photos.size())
        emit imageProcessingStarted(m_current);
}

void CLearnWorker::onWork()
{
    if (m_started) {
        QUTILS_EMPTY_LINE();
        return;
    }
    m_started = true;
    QUTILS_LOG(qutils::LevelInfo) << "Learning from " << m_photos.size() << " photos started into " << m_destination.filePath();
    g_running.store(this);
    const Error code = CFingerprint::create(m_photos, m_destination, &CLearnWorker::onEngineProgress);
    g_running.store(nullptr);
    if (code == Error::Success)
        emit finished(m_current, true, QString());
    else
        emit finished(m_current, false, failureText(code));
    setFinished();
}

QString CLearnWorker::failureText(Error code) const
{
    // The photo started last is the one the engine could not use. "File cannot be opened" would
    // send the user looking for a permission problem when the file opens and its content is bad.
    if (code == Error::BrokenImage && m_current >= 0 && m_current < m_photos.size()) {
        const QFileInfo& photo = m_photos.at(m_current);
        QFile file(qutils::absolutePathAsWritten(photo.filePath()));
        if (file.open(QIODevice::ReadOnly))
            return tr("Photo is damaged: %1").arg(qutils::readableFileName(photo.fileName()));
    }
    return qutils::CErrorTable::instance()->text(code);
}

void CLearnWorker::setFinished()
{
    {
        std::lock_guard<std::mutex> lock(m_finishedLock);
        m_finished.store(true);
    }
    m_finishedChanged.notify_all();
}
