#pragma once
// A unit of the library's background work. It runs once, reports start, progress, cancellation
// and end to its subscribers, carries a Win32-style result, can be cancelled before or while it
// runs, can run another task as a sub-task and can be waited for. Its progress text is a
// template with the placeholders <RANGE>, <PERCENT> and <TIME> (or "(<TIME>)"), rendered again
// whenever the progress moves.
#include "basic/publisher.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace basic {

class CTask;

class CTaskEventSubscriber {
public:
    virtual ~CTaskEventSubscriber() = default;
    virtual void onTaskStarted(CTask* task) {}
    virtual void onTaskFinished(CTask* task, int result) {}
    virtual void onProgressText(CTask* task, const std::wstring& text) {}
    virtual void onTaskNotify(CTask* task, int value) {}
    virtual void onProgressRange(CTask* task, int minimum, int maximum) {}
    virtual void onProgressPos(CTask* task, int position) {}
    virtual void onTaskCancelled(CTask* task) {}
};

// Results of the waits, as the library's callers compare them.
constexpr uint32_t kWaitObject0 = 0;
constexpr uint32_t kWaitTimeout = 258;
constexpr uint32_t kWaitInfinite = 0xFFFFFFFF;

// Resource ids of the remaining-time texts; each takes the number text as its one argument.
constexpr int kResMinutesLeft = 965;
constexpr int kResHoursLeft = 966;
constexpr int kResSecondsLeft = 967;

class CTask : public CPublisher<CTaskEventSubscriber> {
public:
    enum State : int { Idle = 0, Running = 1, Cancelled = 2 };

    explicit CTask(bool flag = false, void* context = nullptr);
    ~CTask() override;

    // Runs the task once on the calling thread; a second call, or a call after the task was run,
    // returns at once. A task cancelled before it ran still reports start and end.
    virtual void execute();
    // Called before the work; a non-zero result skips it and becomes the task's result.
    virtual int prepare() { return 0; }
    virtual int run() = 0;
    // Maps the result before it is stored.
    virtual int finish(int result) { return result; }
    // Reaches the running work when the task is cancelled and runs no sub-task.
    virtual void onCancel() {}
    virtual void setProgressText(const std::wstring& text);
    virtual void notify(int value);
    virtual void setProgressRange(int minimum, int maximum);
    virtual void setProgressPos(int position);

    // Cancels with `code` as the result if the task has not run yet; true unless it was
    // cancelled already.
    bool cancel(unsigned code);
    // kWaitObject0 once the task has completed (or was cancelled before it ran), else
    // kWaitTimeout after `ms` (kWaitInfinite waits without limit).
    uint32_t wait(uint32_t ms);
    // The same; there is no window-message queue to keep flowing on this system.
    uint32_t waitWithMessages(uint32_t ms);

    int getResult() const { return m_result.load(); }
    void* getModule() const { return m_module; }
    void setModule(void* module) { m_module = module; }
    void* getContext() const { return m_context; }
    bool getFlag() const { return m_flag; }
    bool isCancelled() const { return m_cancelled.load(); }
    int getState() const { return m_state.load(); }

    // Runs `child` on the calling thread as this task's sub-task (a cancel of this task reaches
    // it) and returns its result.
    int runSubTask(CTask* child);

    // The completion guard: a canceller holds it while it cancels this task as a child, and
    // the completing thread takes it for good before it signals the end.
    bool lockCompletion();
    void unlockCompletion();

protected:
    // Milliseconds of a monotonic clock, wrapping at 32 bits.
    virtual uint32_t tickCount() const;
    // The text of a remaining-time resource (the resource module would hold them; this build
    // carries them itself).
    virtual std::wstring loadResourceString(int id) const;

private:
    void complete(int result);
    void signalDone();

    void* m_context;
    CTask* m_child = nullptr;
    mutable std::mutex m_childLock;
    uint32_t m_lastPosTime = 0;
    uint32_t m_startTime = 0;
    int m_position = 0;
    int m_span = 0;
    int m_minimum = 0;

    std::mutex m_doneLock;
    std::condition_variable m_doneCond;
    bool m_done = false;
    bool m_completionHeld = false; // held by a canceller
    bool m_completed = false;      // taken for good by the completing thread

    bool m_flag;
    std::atomic<int> m_result{0};
    std::atomic<bool> m_cancelled{false};
    std::wstring m_template;
    std::mutex m_progressLock;
    void* m_module = nullptr;
    std::atomic<int> m_state{Idle};
    std::atomic<bool> m_entered{false};
};

} // namespace basic
