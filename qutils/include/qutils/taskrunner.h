#pragma once
// Runs one function on a thread of its own and reports its end through a queued signal; and a
// waiter that keeps the GUI thread's events flowing while it waits.
#include <QEventLoop>
#include <QMutex>
#include <QObject>
#include <QSemaphore>
#include <QThread>

#include <exception>
#include <functional>
#include <memory>

namespace qutils {

class CTask;

// Deleter for std::shared_ptr of a thread: waits for the thread to end, then deleteLater.
template <class T>
struct CThreadLaterDeleter
{
    void operator()(T* thread) const
    {
        if (!thread)
            return;
        thread->wait();
        thread->deleteLater();
    }
};

class CWorker : public QObject
{
    Q_OBJECT
public:
    explicit CWorker(std::function<void()> function);
    ~CWorker() override;

    // Fills `error` with what the function threw (null when nothing); true when it returned.
    // Blocks while the function runs.
    bool result(std::exception_ptr& error);
    // Blocks until the function has completed once; later calls pass at once.
    void waitDone();

public slots:
    void onWork();

signals:
    void finished();

private:
    QSemaphore m_done{0};
    std::function<void()> m_function;
    bool m_success = false;
    QMutex m_resultMutex;
    std::exception_ptr m_error;
};

class CTaskRunner : public QObject
{
    Q_OBJECT
public:
    explicit CTaskRunner(std::function<void()> function);
    // Runs the task's run(); its exceptions are kept like any function's.
    explicit CTaskRunner(std::shared_ptr<CTask> task);
    // Quits the thread and waits for it: blocks while the function still runs.
    ~CTaskRunner() override;

    bool taskResult(std::exception_ptr& error);
    void waitForTask();
    void quit();

public slots:
    // Starts the thread; false (and nothing started) when it already runs: a runner runs its
    // function once.
    bool runTaskAsync();

signals:
    // Emitted on the runner's own thread once the function has returned or thrown.
    void finished();

private slots:
    void onWorkerFinished();

private:
    void setUp();

    std::shared_ptr<QThread> m_thread;
    CWorker* m_worker;
    std::function<void()> m_function;
};

class CGenericWaiter : public QObject
{
    Q_OBJECT
public:
    static constexpr int TimeoutCode = 1460;

    // timeoutMs of 0 or less: no time limit.
    explicit CGenericWaiter(int timeoutMs);
    ~CGenericWaiter() override;

    // Calls f, then runs a local event loop until stopWaiting() or the time-out. True when
    // stopped; false after a time-out (the loop's exit code is then TimeoutCode). Returns true at
    // once, without calling f, when stopWaiting() came first.
    bool wait(const std::function<void()>& f);
    int lastExitCode() const { return m_exitCode; }

public slots:
    void stopWaiting();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    QEventLoop m_loop;
    int m_timeout;
    bool m_waiting = true;
    int m_exitCode = 0;
};

} // namespace qutils
