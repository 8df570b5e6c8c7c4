#include <qutils/task.h>

#include <qutils/debuglog.h>

#include "handoff.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include <atomic>
#include <cstdlib>
#include <limits>

namespace qutils {

namespace {

// Long enough for any queued slot to end; a stuck one must not hold the process's exit forever.
constexpr unsigned long StopWaitMs = 10000;

class CThreadForAllTasks : public QThread
{
};

std::atomic<QThread*> g_threadForAllTasks{nullptr};

// Every progress report of source reaches the two members of receiver at once, on the reporting
// thread.
template <class Receiver, class OnRange, class OnPos>
void forwardProgress(CTask* source, Receiver* receiver, OnRange onRange, OnPos onPos)
{
    QUTILS_CHECK(QObject::connect(source, &CTask::progressRange, receiver, onRange, Qt::DirectConnection));
    QUTILS_CHECK(QObject::connect(source, &CTask::progressPos, receiver, onPos, Qt::DirectConnection));
}

// Released tasks are deleted on the task thread. It must finish them before the application
// object and the process go away, not while they do: a finishing QThread delivers its pending
// deferred deletions.
void stopThreadForAllTasks()
{
    QThread* thread = g_threadForAllTasks.load();
    if (thread && thread->isRunning()) {
        thread->quit();
        thread->wait(StopWaitMs);
    }
}

} // namespace

QThread* threadForAllTasks()
{
    static QThread* thread = [] {
        auto* t = new CThreadForAllTasks;
        t->start(QThread::InheritPriority);
        g_threadForAllTasks.store(t);
        qAddPostRoutine(stopThreadForAllTasks);
        std::atexit(stopThreadForAllTasks);
        return t;
    }();
    return thread;
}

// ---------------------------------------------------------------------------------------------

CTask::CTask()
{
    moveToThread(threadForAllTasks());
}

CTask::~CTask() = default;

bool CTask::event(QEvent* event)
{
    // Pairs with handOverForDeletion: the deletion sees the task as its releaser left it.
    if (event->type() == QEvent::DeferredDelete)
        m_handedOver.load(std::memory_order_acquire);
    return QObject::event(event);
}

void CTask::execute()
{
    try {
        run();
    } catch (const CException& e) {
        m_failed = true;
        m_exception = e;
    } catch (...) {
        m_failed = true;
        m_exception = CException(QStringLiteral("Internal error"), CException::InternalError);
    }
}

void CTask::setProgressRange(qint64 min, qint64 max)
{
    emit progressRange(min, max);
}

void CTask::setProgressPos(qint64 pos)
{
    emit progressPos(pos);
}

void CTask::setProgressText(QString text)
{
    emit progressText(text);
}

void CTask::cancel()
{
    m_cancelled.store(true, std::memory_order_release);
    onCancel();
    // Connections to cancelled() made on the task's thread are published by Qt's own lock.
    detail::handoffAcquire(this);
    emit cancelled();
    std::vector<CTaskPtr> children;
    {
        std::lock_guard<std::mutex> locker(m_childrenMutex);
        children = m_children;
    }
    for (const CTaskPtr& child : children)
        child->cancel();
}

void CTask::runChild(const CTaskPtr& child)
{
    {
        std::lock_guard<std::mutex> locker(m_childrenMutex);
        m_children.push_back(child);
    }
    struct Unregister
    {
        CTask* parent;
        const CTaskPtr& child;
        ~Unregister()
        {
            std::lock_guard<std::mutex> locker(parent->m_childrenMutex);
            for (auto it = parent->m_children.begin(); it != parent->m_children.end(); ++it) {
                if (*it == child) {
                    parent->m_children.erase(it);
                    break;
                }
            }
        }
    } unregister{this, child};
    child->run();
}

void CTask::runReportingProgress(const CTaskPtr& child)
{
    forwardProgress(child.get(), this, &CTask::setProgressRange, &CTask::setProgressPos);
    runChild(child);
}

void CTask::runSubTask(CTaskPtr child)
{
    if (!QUTILS_CHECK(child))
        return;
    runReportingProgress(child);
}

void CTask::runSubTaskInRange(CTaskPtr child, qint64 min, qint64 max)
{
    if (!QUTILS_CHECK(child))
        return;
    runReportingProgress(CTaskPtr(new CTaskRangeAdapter(std::move(child), min, max), CLaterDeleter<CTask>()));
}

void CTask::runSubTaskWithOffset(CTaskPtr child, qint64 offset)
{
    if (!QUTILS_CHECK(child))
        return;
    runReportingProgress(CTaskPtr(new CTaskOffsetAdapter(std::move(child), offset), CLaterDeleter<CTask>()));
}

void CTask::runSubTaskSilently(CTaskPtr child)
{
    if (!QUTILS_CHECK(child))
        return;
    runChild(child);
}

// ---------------------------------------------------------------------------------------------

CFunctionTask::CFunctionTask(Function function) : m_function(std::move(function)) {}

CFunctionTask::~CFunctionTask() = default;

void CFunctionTask::run()
{
    if (!QUTILS_CHECK(m_function))
        return;
    m_function(this);
}

CTaskPtr makeFunctionTask(CFunctionTask::Function function)
{
    return CTaskPtr(new CFunctionTask(std::move(function)), CLaterDeleter<CTask>());
}

// ---------------------------------------------------------------------------------------------

CTaskRangeAdapter::CTaskRangeAdapter(CTaskPtr child, qint64 min, qint64 max)
    : m_child(std::move(child)), m_parentMin(min), m_parentMax(max)
{
}

void CTaskRangeAdapter::onProgressRange(qint64 min, qint64 max)
{
    m_childMin = min;
    m_childSpan = max > min ? static_cast<qint64>(static_cast<__int128>(max) - min) : 0;
    if (max > min && static_cast<__int128>(max) - min > std::numeric_limits<qint64>::max())
        m_childSpan = std::numeric_limits<qint64>::max();
}

qint64 CTaskRangeAdapter::mapPosition(qint64 pos) const
{
    if (m_childSpan <= 0)
        return m_parentMin;
    const __int128 parentSpan = static_cast<__int128>(m_parentMax) - m_parentMin;
    const __int128 offset = static_cast<__int128>(pos) - m_childMin;
    constexpr __int128 Safe = static_cast<__int128>(1) << 62;
    __int128 mapped;
    if (offset > -Safe && offset < Safe && parentSpan > -Safe && parentSpan < Safe) {
        mapped = static_cast<__int128>(m_parentMin) + offset * parentSpan / m_childSpan;
    } else {
        // Only for positions and ranges near the ends of the 64-bit range.
        const long double scaled = static_cast<long double>(offset) * static_cast<long double>(parentSpan)
            / static_cast<long double>(m_childSpan) + static_cast<long double>(m_parentMin);
        if (scaled >= 9.2233720368547758e18L)
            return std::numeric_limits<qint64>::max();
        if (scaled <= -9.2233720368547758e18L)
            return std::numeric_limits<qint64>::min();
        mapped = static_cast<__int128>(scaled);
    }
    if (mapped > std::numeric_limits<qint64>::max())
        return std::numeric_limits<qint64>::max();
    if (mapped < std::numeric_limits<qint64>::min())
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(mapped);
}

void CTaskRangeAdapter::onProgressPos(qint64 pos)
{
    emit progressPos(mapPosition(pos));
}

void CTaskRangeAdapter::run()
{
    forwardProgress(m_child.get(), this, &CTaskRangeAdapter::onProgressRange, &CTaskRangeAdapter::onProgressPos);
    runChild(m_child);
    emit progressPos(m_parentMax);
}

// ---------------------------------------------------------------------------------------------

CTaskOffsetAdapter::CTaskOffsetAdapter(CTaskPtr child, qint64 offset)
    : m_child(std::move(child)), m_offset(offset)
{
}

void CTaskOffsetAdapter::run()
{
    forwardProgress(m_child.get(), this, &CTask::progressRange, &CTask::progressPos);
    runChild(m_child);
}

} // namespace qutils
