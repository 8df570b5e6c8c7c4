/*
 * Runs tasks on worker threads by priority and hands out shared handles that own them. addTask
 * queues a handle, may start a worker, and raises a work count; workerLoop takes from that count,
 * runs the task and then settles the bookkeeping. The queue, the running map and the counters
 * share one recursive lock, and one condition variable serves both new work and ended workers.
 * Stopping a started scheduler raises m_generation, which tells workers of the earlier run to
 * leave and to keep off the counters of a later one. start must come before addTask, which
 * otherwise cancels the task.
 */
#include "basic/task_scheduler.h"

#include "basic/error_codes.h"
#include "basic/log.h"
#include "basic/system_utils.h"

#include <chrono>
#include <climits>
#include <system_error>

namespace basic {

// ---------------------------------------------------------------------------------------------
// CTaskPtr


CTaskPtr::CTaskPtr(CTask* task)
{
    // The module that holds the task's code is released only after the task's destructor ran,
    // by whichever handle happens to be the last, however many are dropped at the same moment.
    if (task) {
        // Takes ownership: wrapping the same raw pointer in a second, separate CTaskPtr would
        // delete the task twice, so further handles must be copies.
        m_task.reset(task, [](CTask* t) {
            void* module = t->getModule();
            delete t;
            if (module)
                basFreeLibrary(module);
        });
    }
}

CTaskPtr::CTaskPtr(const CTaskPtr& other)
{
    std::lock_guard<std::mutex> g(other.m_lock);
    m_task = other.m_task;
}

CTaskPtr& CTaskPtr::operator=(const CTaskPtr& other)
{
    if (this == &other)
        return *this;
    // The two locks are taken one after the other, not together, so a = b and b = a on two threads
    // cannot deadlock.
    std::shared_ptr<CTask> copy;
    {
        std::lock_guard<std::mutex> g(other.m_lock);
        copy = other.m_task;
    }
    CTaskPtr old; // releases the previous task (and its module) the same way as a destructor
    {
        std::lock_guard<std::mutex> g(m_lock);
        old.m_task.swap(m_task);
        m_task = std::move(copy);
    }
    return *this;
}

CTaskPtr::~CTaskPtr()
{
    std::shared_ptr<CTask> last;
    {
        std::lock_guard<std::mutex> g(m_lock);
        last.swap(m_task);
    }
}

CTask* CTaskPtr::get() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_task.get();
}

long CTaskPtr::useCount() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_task.use_count();
}

// ---------------------------------------------------------------------------------------------
// CTaskScheduler

struct CTaskScheduler::Worker {
    std::thread thread;
    // The scheduler's m_generation when the worker was made; a mismatch means that its run is
    // over.
    uint64_t generation = 0;
    bool ended = false;
};

CTaskScheduler::CTaskScheduler() = default;

CTaskScheduler::~CTaskScheduler()
{
    // At process end: let idle workers go; never block long or kill.
    std::vector<std::shared_ptr<Worker>> workers;
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        ++m_generation;
        m_started = false;
        workers.swap(m_workers);
        m_workCond.notify_all();
    }
    for (auto& w : workers) {
        std::unique_lock<std::recursive_mutex> g(m_lock);
        bool ended = m_workCond.wait_for(g, std::chrono::milliseconds(1000), [&] { return w->ended; });
        g.unlock();
        if (ended && w->thread.joinable())
            w->thread.join();
        else if (w->thread.joinable())
            w->thread.detach();
    }
}

CTaskScheduler* basGetTaskScheduler()
{
    static CTaskScheduler scheduler;
    return &scheduler;
}

uint32_t CTaskScheduler::start()
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // A second start changes nothing. m_generation is not reset, because workers left from an
    // earlier run still compare themselves against it.
    if (!m_started) {
        m_workCount = 0;
        m_queue.clear();
        m_running.clear();
        m_workers.clear();
        m_pending = 0;
        m_workerCount = 0;
        m_started = true;
    }
    return 0;
}

void CTaskScheduler::release(int count)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_workCount += count;
    // All are woken because stop waits on the same condition variable for ended workers; a single
    // wakeup could go to the wrong waiter.
    m_workCond.notify_all();
}

// Takes the oldest entry of the front bucket and notes it in m_running. A stop entry is an empty
// handle, so to the caller it looks just like an empty queue, and it leaves a null key for the
// caller to erase.
CTaskPtr CTaskScheduler::takeNext()
{
    while (!m_queue.empty() && m_queue.begin()->second.empty())
        m_queue.erase(m_queue.begin());
    if (m_queue.empty())
        return CTaskPtr();
    auto first = m_queue.begin();
    CTaskPtr entry = first->second.front();
    first->second.pop_front();
    if (first->second.empty())
        m_queue.erase(first);
    m_running.emplace(entry.get(), entry);
    return entry;
}

CTaskPtr CTaskScheduler::addTask(CTask* task, bool first, bool second, bool wait, int priority)
{
    CTaskPtr handle(task);
    if (!task)
        return handle;
    int releaseCount = 1;
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        if (!m_started) {
            basLogDebug("Task scheduler is not started");
            task->cancel(kBasErrorNotReady);
            return handle;
        }
        // A worker is added when the tasks, this one included, would outnumber the workers: with 3
        // pending and 4 workers none is needed, with 4 pending one is. From kMaxPermanentWorkers
        // on, it takes a positive priority to get one.
        if (m_pending + 1 > m_workerCount && (priority > 0 || m_workerCount < size_t(kMaxPermanentWorkers))) {
            auto worker = std::make_shared<Worker>();
            worker->generation = m_generation;
            try {
                // The worker takes the lock before it looks at its record, so the record is
                // complete by then.
                worker->thread = std::thread([this, worker] { workerLoop(worker); });
            } catch (const std::system_error& e) {
                int code = e.code().value() ? e.code().value() : int(kBasErrorNotEnoughMemory);
                task->cancel(static_cast<unsigned>(code));
                basLogDebug("Unable to create worker thread");
                return handle;
            }
            m_workers.push_back(worker);
            ++m_workerCount;
            if (priority > 0 && m_workerCount > size_t(kMaxPermanentWorkers)) {
                // A temporary worker: a stop entry behind everything else ends one worker again.
                m_queue[INT_MIN].push_back(CTaskPtr());
                // The count drops now and not when the stop entry is taken, so the worker that
                // ends does not lower it again.
                --m_workerCount;
                releaseCount = 2;
            }
        }
        ++m_pending;
        m_queue[priority].push_back(handle);
    }
    CTaskPtr copy(handle);
    publish(&CTaskSchedulerEventSubscriber::onTaskAdded, copy, first, second);
    release(releaseCount);
    if (wait)
        task->waitWithMessages(kWaitInfinite);
    return handle;
}

CTaskPtr CTaskScheduler::announceTask(CTask* task, bool first, bool second)
{
    CTaskPtr handle(task);
    CTaskPtr copy(handle);
    publish(&CTaskSchedulerEventSubscriber::onTaskAdded, copy, first, second);
    return handle;
}

void CTaskScheduler::workerLoop(std::shared_ptr<Worker> self)
{
    for (;;) {
        CTaskPtr entry;
        {
            std::unique_lock<std::recursive_mutex> g(m_lock);
            m_workCond.wait(g, [&] { return m_workCount > 0 || m_generation != self->generation; });
            if (m_generation != self->generation)
                break;
            --m_workCount;
            entry = takeNext();
            if (!entry) {
                m_running.erase(nullptr);
                break;
            }
        }
        try {
            entry->execute();
        } catch (...) {
            // execute catches the work's exceptions; nothing may end this thread.
        }
        // entry was declared before this guard and is destroyed after it, so a last handle deletes
        // its task once the guard has let go of m_lock.
        std::lock_guard<std::recursive_mutex> g(m_lock);
        if (m_generation != self->generation)
            break; // the scheduler was stopped (and maybe started again) meanwhile
        m_running.erase(entry.get());
        --m_pending;
    }
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (m_generation == self->generation) {
        // Ended by a stop entry while the scheduler runs: nobody will join this thread.
        for (auto it = m_workers.begin(); it != m_workers.end(); ++it) {
            if (*it == self) {
                m_workers.erase(it);
                break;
            }
        }
        self->thread.detach();
    }
    self->ended = true;
    m_workCond.notify_all();
}

void CTaskScheduler::cancelAllLocked()
{
    // A queued task that has not run gets its result and wakes its waiters in cancel, without
    // execute. Tasks that are running stay in m_running and m_pending until their worker is done
    // with them.
    while (m_workCount > 0) {
        --m_workCount;
        CTaskPtr entry = takeNext();
        if (entry)
            entry->cancel(kBasErrorCancelled);
        m_running.erase(entry.get());
        if (entry)
            --m_pending;
    }
    for (auto& kv : m_running) {
        if (kv.second)
            kv.second->cancel(kBasErrorCancelled);
    }
}

void CTaskScheduler::cancelAll()
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    cancelAllLocked();
}

uint32_t CTaskScheduler::stop()
{
    std::vector<std::shared_ptr<Worker>> workers;
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        if (!m_started)
            return 0;
        // Cleared before cancelling, because cancel publishes events while the recursive lock is
        // held, and a subscriber that calls addTask must be refused by then.
        m_started = false;
        cancelAllLocked();
        // Idle workers see the new generation and end; busy ones end after their task.
        ++m_generation;
        workers.swap(m_workers);
        m_workerCount = 0;
        m_workCond.notify_all();
    }
    for (auto& w : workers) {
        std::unique_lock<std::recursive_mutex> g(m_lock);
        // The wait gives up one level of the recursive lock, so the caller must not hold m_lock
        // itself. The limit applies per worker: three stuck workers take three times
        // kWorkerStopWaitMs.
        bool ended = m_workCond.wait_for(g, std::chrono::milliseconds(kWorkerStopWaitMs), [&] { return w->ended; });
        g.unlock();
        // A worker that calls stop cannot join itself; the wait for its own record times out and
        // its thread is detached.
        if (ended && w->thread.get_id() != std::this_thread::get_id()) {
            w->thread.join();
        } else {
            if (!ended)
                basLogDebug("Task scheduler worker did not end within %u ms; it is left to end on its own",
                            kWorkerStopWaitMs);
            w->thread.detach();
        }
    }
    return 0;
}

bool CTaskScheduler::hasQueuedTasks() const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // A waiting stop entry counts too.
    return !m_queue.empty();
}

size_t CTaskScheduler::workerCount() const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // Leaves out temporary workers, which threadCount includes until they end.
    return m_workerCount;
}

size_t CTaskScheduler::threadCount() const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_workers.size();
}

size_t CTaskScheduler::pendingCount() const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // Counts queued and running tasks, but not stop entries.
    return m_pending;
}

} // namespace basic
