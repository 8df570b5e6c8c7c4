#include <qutils/taskrunner.h>

#include <qutils/debuglog.h>
#include <qutils/task.h>

#include <QTimerEvent>

namespace qutils {

CWorker::CWorker(std::function<void()> function) : m_function(std::move(function)) {}

CWorker::~CWorker() = default;

void CWorker::onWork()
{
    {
        QMutexLocker locker(&m_resultMutex);
        try {
            if (!m_function)
                throw std::bad_function_call();
            m_function();
            m_success = true;
        } catch (...) {
            m_error = std::current_exception();
            m_success = false;
        }
    }
    m_done.release();
    emit finished();
}

bool CWorker::result(std::exception_ptr& error)
{
    QMutexLocker locker(&m_resultMutex);
    error = m_error;
    return m_success;
}

void CWorker::waitDone()
{
    m_done.acquire();
    m_done.release();
}

// ---------------------------------------------------------------------------------------------

CTaskRunner::CTaskRunner(std::function<void()> function) : m_function(std::move(function))
{
    setUp();
}

CTaskRunner::CTaskRunner(std::shared_ptr<CTask> task)
{
    m_function = [task] {
        if (task)
            task->run();
    };
    setUp();
}

void CTaskRunner::setUp()
{
    m_thread = std::shared_ptr<QThread>(new QThread, CThreadLaterDeleter<QThread>());
    m_worker = new CWorker(m_function);
    QUTILS_CHECK(connect(m_thread.get(), &QThread::started, m_worker, &CWorker::onWork));
    QUTILS_CHECK(connect(m_worker, &CWorker::finished, this, &CTaskRunner::onWorkerFinished));
    m_worker->moveToThread(m_thread.get());
}

CTaskRunner::~CTaskRunner()
{
    m_thread->quit();
    m_thread->wait();
    delete m_worker;
    m_thread.reset();
}

bool CTaskRunner::runTaskAsync()
{
    // isFinished: the thread ran once and was quit; the function is not run a second time.
    if (m_thread->isRunning() || m_thread->isFinished()) {
        QUTILS_EMPTY_LINE();
        return false;
    }
    m_thread->start(QThread::InheritPriority);
    return true;
}

void CTaskRunner::onWorkerFinished()
{
    emit finished();
}

bool CTaskRunner::taskResult(std::exception_ptr& error)
{
    return m_worker->result(error);
}

void CTaskRunner::waitForTask()
{
    m_worker->waitDone();
}

void CTaskRunner::quit()
{
    m_thread->quit();
}

// ---------------------------------------------------------------------------------------------

CGenericWaiter::CGenericWaiter(int timeoutMs) : m_timeout(timeoutMs) {}

CGenericWaiter::~CGenericWaiter() = default;

bool CGenericWaiter::wait(const std::function<void()>& f)
{
    QUTILS_CHECK(thread() == QThread::currentThread());
    if (!m_waiting)
        return true;
    if (f)
        f();
    // f may have stopped the wait itself; an exit requested before exec() would be lost.
    if (!m_waiting) {
        m_exitCode = 0;
        return true;
    }
    const int timer = m_timeout > 0 ? startTimer(m_timeout, Qt::CoarseTimer) : 0;
    m_exitCode = m_loop.exec(QEventLoop::AllEvents);
    // A timer left running would end a later wait early.
    if (timer != 0)
        killTimer(timer);
    return m_exitCode == 0;
}

void CGenericWaiter::stopWaiting()
{
    QUTILS_CHECK(thread() == QThread::currentThread());
    m_waiting = false;
    m_loop.exit(0);
}

void CGenericWaiter::timerEvent(QTimerEvent*)
{
    m_loop.exit(TimeoutCode);
}

} // namespace qutils
