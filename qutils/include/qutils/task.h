#pragma once
// Background tasks: QObjects whose run() does the work synchronously on the calling thread,
// report 64-bit progress, can be cancelled from another thread and run child tasks.
#include <qutils/exception.h>

#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <type_traits>
#include <mutex>
#include <vector>

class QThread;

namespace qutils {

// Deleter for std::shared_ptr that releases a QObject through deleteLater, so that it goes on
// the thread it belongs to.
class CTask;
using CTaskPtr = std::shared_ptr<CTask>;

template <class T>
struct CLaterDeleter
{
    void operator()(T* object) const
    {
        if (!object)
            return;
        if constexpr (std::is_base_of<CTask, T>::value)
            object->handOverForDeletion();
        object->deleteLater();
    }
};

class CTask : public QObject
{
    Q_OBJECT
public:
    // Moves the new task to the thread shared by all tasks, where its queued slots and its
    // deletion run.
    CTask();
    ~CTask() override;

    // Runs run() and keeps what it throws: a CException as it is, anything else as
    // "Internal error" (1359). Never throws.
    void execute();

    bool isCancelled() const { return m_cancelled.load(std::memory_order_acquire); }
    // Publishes what was done to the task to the thread that will delete it. Qt's event queue
    // orders the deletion after it too, but through locks that a thread checker cannot see.
    void handOverForDeletion() { m_handedOver.store(true, std::memory_order_release); }
    bool hasFailed() const { return m_failed; }
    CException exception() const { return m_exception; }

    virtual void setProgressRange(qint64 min, qint64 max);
    virtual void setProgressPos(qint64 pos);
    virtual void setProgressText(QString text);

    // Sub-task runs, called from inside run(): each runs the child's run() on the calling
    // thread, lets its exceptions through, and forwards a cancel of this task to the child while
    // the child runs.
    // The child's range and positions mapped into min..max of this task; max is reported when the
    // child returns normally.
    virtual void runSubTaskInRange(CTaskPtr child, qint64 min, qint64 max);
    // The child's range and positions passed on unchanged.
    virtual void runSubTask(CTaskPtr child);
    virtual void runSubTaskWithOffset(CTaskPtr child, qint64 offset);
    // No progress reaches this task.
    virtual void runSubTaskSilently(CTaskPtr child);

public slots:
    // Sets the cancel flag, calls onCancel, emits cancelled and cancels the running children,
    // all on the calling thread.
    void cancel();

signals:
    void cancelled();
    void progressRange(qint64 min, qint64 max);
    void progressPos(qint64 pos);
    void progressText(QString text);

protected:
    bool event(QEvent* event) override;
    virtual void run() = 0;
    // Called by cancel() on the cancelling thread, possibly while run() is active.
    virtual void onCancel() {}

    // Runs child->run() with the child registered for cancellation; friend access for adapters.
    void runChild(const CTaskPtr& child);

private:
    // runChild with the child's range and positions reported as this task's own.
    void runReportingProgress(const CTaskPtr& child);

    friend class CTaskRangeAdapter;
    friend class CTaskOffsetAdapter;
    friend class CTaskRunner;

    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_handedOver{false};
    bool m_failed = false;
    CException m_exception{QString()};
    // Children whose run is in progress. cancel() takes copies of these owners, so a child that
    // ends meanwhile cannot be deleted under the cancelling thread.
    std::mutex m_childrenMutex;
    std::vector<CTaskPtr> m_children;
};

class CFunctionTask : public CTask
{
    Q_OBJECT
public:
    using Function = std::function<void(CTask*)>;
    explicit CFunctionTask(Function function);
    ~CFunctionTask() override;

protected:
    void run() override;

private:
    Function m_function;
};

// Runs a function as a task; the function gets the task to report progress and poll
// isCancelled().
CTaskPtr makeFunctionTask(CFunctionTask::Function function);

// Maps a child's progress into min..max of its parent. Computed exactly in 64-bit integers:
// parentMin + (pos - childMin) * (max - min) / (childMax - childMin), truncated toward zero.
class CTaskRangeAdapter : public CTask
{
    Q_OBJECT
public:
    CTaskRangeAdapter(CTaskPtr child, qint64 min, qint64 max);

    // The parent position for a child position under the last range the child reported.
    qint64 mapPosition(qint64 pos) const;

protected:
    void run() override;

private slots:
    void onProgressRange(qint64 min, qint64 max);
    void onProgressPos(qint64 pos);

private:
    CTaskPtr m_child;
    qint64 m_parentMin;
    qint64 m_parentMax;
    qint64 m_childMin = 0;
    qint64 m_childSpan = 0; // 0: every position maps to the parent's minimum
};

// Passes a child's range and positions on unchanged and forwards cancellation.
class CTaskOffsetAdapter : public CTask
{
    Q_OBJECT
public:
    CTaskOffsetAdapter(CTaskPtr child, qint64 offset);

protected:
    void run() override;

private:
    CTaskPtr m_child;
    // Kept, not applied: positions pass on unchanged, as with runSubTask, and nothing runs a
    // sub-task with an offset that would say which meaning it wants.
    qint64 m_offset;
};

// The one thread that owns every task object; created and started on first use, stopped (after
// the deletions queued on it) when the application object goes or the process exits.
QThread* threadForAllTasks();

} // namespace qutils
