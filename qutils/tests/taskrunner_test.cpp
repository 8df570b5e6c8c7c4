#include <qutils/task.h>
#include <qutils/taskrunner.h>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

using qutils::CGenericWaiter;
using qutils::CTaskRunner;

namespace {

// Runs the runner and waits, with the event loop going, for its finished signal.
bool runAndWait(CTaskRunner& runner, int timeoutMs = 10000)
{
    CGenericWaiter waiter(timeoutMs);
    QObject::connect(&runner, &CTaskRunner::finished, &waiter, &CGenericWaiter::stopWaiting);
    return waiter.wait([&] { EXPECT_TRUE(runner.runTaskAsync()); });
}

} // namespace

TEST(TaskRunner, FinishedComesOnTheRunnersThreadAfterTheFunction)
{
    std::atomic<int> runs{0};
    Qt::HANDLE workerThread = nullptr;
    CTaskRunner runner([&] {
        ++runs;
        workerThread = QThread::currentThreadId();
    });
    Qt::HANDLE finishedThread = nullptr;
    QObject::connect(&runner, &CTaskRunner::finished, [&] { finishedThread = QThread::currentThreadId(); });
    ASSERT_TRUE(runAndWait(runner));
    EXPECT_EQ(runs.load(), 1);
    EXPECT_NE(workerThread, QThread::currentThreadId());
    EXPECT_EQ(finishedThread, QThread::currentThreadId());
    std::exception_ptr error;
    EXPECT_TRUE(runner.taskResult(error));
    EXPECT_FALSE(error);

    // A runner runs its function once.
    EXPECT_FALSE(runner.runTaskAsync());
    runner.waitForTask();
    EXPECT_EQ(runs.load(), 1);
}

TEST(TaskRunner, ThrowingOrEmptyFunctionStillFinishesAndHandsTheExceptionBack)
{
    {
        CTaskRunner runner([] { throw std::runtime_error("worker failed"); });
        ASSERT_TRUE(runAndWait(runner));
        std::exception_ptr error;
        EXPECT_FALSE(runner.taskResult(error));
        ASSERT_TRUE(error);
        try {
            std::rethrow_exception(error);
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "worker failed");
        } catch (...) {
            ADD_FAILURE() << "wrong exception type";
        }
    }
    {
        CTaskRunner runner(std::function<void()>{});
        ASSERT_TRUE(runAndWait(runner));
        std::exception_ptr error;
        EXPECT_FALSE(runner.taskResult(error));
        EXPECT_THROW(std::rethrow_exception(error), std::bad_function_call);
    }
}

TEST(TaskRunner, RunsATaskAndTheTaskKeepsItsFailure)
{
    qutils::CTaskPtr task = qutils::makeFunctionTask([](qutils::CTask*) {
        throw qutils::CException(QStringLiteral("Cannot store pdf"), 112);
    });
    CTaskRunner runner([task] { task->execute(); });
    ASSERT_TRUE(runAndWait(runner));
    std::exception_ptr error;
    EXPECT_TRUE(runner.taskResult(error)); // execute() never throws
    EXPECT_TRUE(task->hasFailed());
    EXPECT_EQ(task->exception().code(), 112);

    // The task-taking runner calls run(), so its exception comes back through the runner.
    CTaskRunner direct(qutils::makeFunctionTask([](qutils::CTask*) { throw qutils::CException(QStringLiteral("x"), 573); }));
    ASSERT_TRUE(runAndWait(direct));
    EXPECT_FALSE(direct.taskResult(error));
    try {
        std::rethrow_exception(error);
    } catch (const qutils::CException& e) {
        EXPECT_EQ(e.code(), 573);
    }
}

TEST(TaskRunner, DestructorWaitsForARunningFunction)
{
    std::atomic<bool> started{false};
    std::atomic<bool> returned{false};
    {
        CTaskRunner runner([&] {
            started = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            returned = true;
        });
        ASSERT_TRUE(runner.runTaskAsync());
        while (!started)
            std::this_thread::yield();
    }
    EXPECT_TRUE(returned.load());

    // A runner that never started goes at once.
    QElapsedTimer timer;
    timer.start();
    {
        CTaskRunner idle([] {});
    }
    EXPECT_LT(timer.elapsed(), 5000);
}

TEST(GenericWaiter, ReturnsItsTimeOutCode)
{
    CGenericWaiter waiter(100);
    bool called = false;
    EXPECT_FALSE(waiter.wait([&] { called = true; }));
    EXPECT_TRUE(called);
    EXPECT_EQ(waiter.lastExitCode(), CGenericWaiter::TimeoutCode);
    EXPECT_EQ(CGenericWaiter::TimeoutCode, 1460);
}

TEST(GenericWaiter, StopEndsTheWaitAndAnEarlyStopSkipsIt)
{
    for (int timeout : {-1, 0, 60000}) {
        CGenericWaiter waiter(timeout);
        QTimer::singleShot(20, &waiter, &CGenericWaiter::stopWaiting);
        EXPECT_TRUE(waiter.wait(nullptr)) << timeout;
        EXPECT_EQ(waiter.lastExitCode(), 0);
        bool called = false;
        EXPECT_TRUE(waiter.wait([&] { called = true; }));
        EXPECT_FALSE(called);
    }
    // A stop from inside the function itself is not lost.
    CGenericWaiter waiter(-1);
    EXPECT_TRUE(waiter.wait([&] { waiter.stopWaiting(); }));
}
