#pragma once
// The library's process-wide task scheduler: tasks wait in a priority queue (higher first, equal
// priorities in the order added) and run on worker threads started on demand, up to 30 permanent
// workers; a task with a priority above 0 may get a temporary worker beyond that, which ends
// again as soon as nothing else is queued.
#include "basic/error_codes.h"
#include "basic/publisher.h"
#include "basic/task.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace basic {

constexpr int kMaxPermanentWorkers = 30;
// How long stop waits for each worker before it leaves it running on its own.
constexpr uint32_t kWorkerStopWaitMs = 5000;

// A shared handle of a task; the last handle destroys the task and then releases the task's
// module. A handle without a task is a stop entry of the queue.
class CTaskPtr {
public:
    CTaskPtr() = default;
    explicit CTaskPtr(CTask* task);
    CTaskPtr(const CTaskPtr& other);
    CTaskPtr& operator=(const CTaskPtr& other);
    ~CTaskPtr();

    CTask* get() const;
    CTask* operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }
    long useCount() const;

private:
    mutable std::mutex m_lock;
    std::shared_ptr<CTask> m_task;
};

class CTaskScheduler;

class CTaskSchedulerEventSubscriber {
public:
    virtual ~CTaskSchedulerEventSubscriber() = default;
    // The two flags are the caller's; the scheduler only carries them.
    virtual void onTaskAdded(CTaskScheduler* scheduler, CTaskPtr& task, bool first, bool second) = 0;
};

class CTaskScheduler : public CPublisher<CTaskSchedulerEventSubscriber> {
public:
    CTaskScheduler();
    ~CTaskScheduler() override;

    // 0, also when already started.
    uint32_t start();
    // Cancels everything, wakes idle workers so they end and joins them; a worker that does
    // not end within kWorkerStopWaitMs is left to end on its own (logged), never killed.
    uint32_t stop();
    // Takes ownership of the task and queues it. With `wait` the call returns when the task
    // has ended. A null task gives an empty handle.
    CTaskPtr addTask(CTask* task, bool first, bool second, bool wait, int priority);
    // Takes ownership and tells the subscribers, without queuing.
    CTaskPtr announceTask(CTask* task, bool first, bool second);
    // Cancels every queued and every running task with kBasErrorCancelled.
    void cancelAll();
    bool hasQueuedTasks() const;

    // For tests and diagnostics.
    size_t workerCount() const;
    size_t threadCount() const;
    size_t pendingCount() const;

private:
    struct Worker;
    void workerLoop(std::shared_ptr<Worker> self);
    CTaskPtr takeNext();
    bool acquire(bool block, uint64_t generation);
    void release(int count);
    void cancelAllLocked();

    mutable std::recursive_mutex m_lock;
    std::condition_variable_any m_workCond;
    long m_workCount = 0; // queue entries no worker has taken yet
    std::vector<std::shared_ptr<Worker>> m_workers;
    size_t m_workerCount = 0; // permanent workers
    size_t m_pending = 0;
    std::map<int, std::deque<CTaskPtr>, std::greater<int>> m_queue;
    std::map<CTask*, CTaskPtr> m_running;
    bool m_started = false;
    uint64_t m_generation = 0;
};

CTaskScheduler* basGetTaskScheduler();

} // namespace basic
