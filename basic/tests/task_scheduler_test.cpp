/*
 * Drives the shared task scheduler with small function-backed tasks and checks order, extra
 * workers, cancellation, stopping, events and failures. Most tests first block every permanent
 * worker on a gate, queue their own tasks behind them, then open gates to control what can run.
 * The fixture starts the scheduler before each test and stops it afterwards, comparing the
 * process's thread count to catch workers left behind. Gates and counters live on the test's
 * stack, so a test has to wait for the tasks that use them before it returns. The handle tests use
 * library reference counts to see when a task is destroyed.
 */
#include "basic/task_scheduler.h"

#include "basic/error_codes.h"
#include "basic/system_utils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using basic::CTask;
using basic::CTaskPtr;
using basic::CTaskScheduler;

namespace {

// The function receives the task itself, so a body can poll isCancelled and end early.
class FnTask : public CTask {
public:
    explicit FnTask(std::function<int(FnTask*)> fn) : m_fn(std::move(fn)) {}
    int run() override { return m_fn(this); }

private:
    std::function<int(FnTask*)> m_fn;
};

// A latch the test opens; tasks block on it.
class Gate {
public:
    void open()
    {
        // The flag changes under the lock, so a task between its check and its wait cannot miss
        // the wake-up. The gate stays open, and later calls to pass return at once.
        std::lock_guard<std::mutex> g(m_lock);
        m_open = true;
        m_cond.notify_all();
    }
    void pass()
    {
        std::unique_lock<std::mutex> g(m_lock);
        m_cond.wait(g, [this] { return m_open; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cond;
    bool m_open = false;
};

// Each thread has one numbered entry in this folder; the dot entries are left out. The result is 0
// if the folder cannot be opened.
size_t processThreads()
{
    size_t n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] != '.')
                ++n;
        }
        ::closedir(d);
    }
    return n;
}

// Waits up to 5 s for a condition that other threads make true.
bool eventually(const std::function<bool()>& cond)
{
    for (int i = 0; i < 500; ++i) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One more check, so a change during the last sleep still counts.
    return cond();
}

class Scheduler : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Sanitizer runtimes start a helper thread with the first thread; let that happen first.
        std::thread([] {}).join();
        // The baseline is taken before the scheduler starts, so that its workers show up as extra
        // threads.
        threadsBefore = processThreads();
        s = basic::basGetTaskScheduler();
        ASSERT_EQ(s->start(), 0u);
    }
    void TearDown() override
    {
        // Stopping again is harmless for tests that have already stopped the scheduler themselves.
        EXPECT_EQ(s->stop(), 0u);
        EXPECT_TRUE(eventually([&] { return processThreads() == threadsBefore; }))
            << processThreads() << " threads, " << threadsBefore << " before start";
    }

    // Occupies all permanent workers; each blocks on its own gate.
    std::vector<CTaskPtr> fillWorkers(std::vector<Gate>& gates, std::atomic<int>& busy)
    {
        // Pass exactly kMaxPermanentWorkers gates: with fewer, a free worker could run the test's
        // tasks too early. Both gates and busy are used by reference from the workers and must
        // stay alive until openAll has returned.
        std::vector<CTaskPtr> handles;
        for (auto& g : gates) {
            Gate* gate = &g;
            // The first two flags are passed on to event subscribers, the third makes addTask wait
            // for the task to finish, and the last argument is the priority.
            handles.push_back(s->addTask(new FnTask([gate, &busy](FnTask*) {
                ++busy;
                gate->pass();
                return 0;
            }), false, false, false, 0));
        }
        return handles;
    }

    // Opens every gate and waits until no task is inside one, before the gates go away.
    static void openAll(std::vector<Gate>& gates, const std::vector<CTaskPtr>& blockers)
    {
        // Opening all gates before waiting lets the blockers finish side by side, each with its
        // own limit of five seconds.
        for (auto& g : gates)
            g.open();
        for (auto& b : blockers)
            EXPECT_EQ(b->wait(5000), basic::kWaitObject0);
    }

    CTaskScheduler* s = nullptr;
    size_t threadsBefore = 0;
};

struct OrderCase {
    const char* name;
    std::vector<int> priorities; // task i gets priorities[i]
    std::vector<int> expected;   // indices in the order they run
};

// The case's name in test listings, instead of its bytes.
void PrintTo(const OrderCase& c, std::ostream* out)
{
    *out << c.name;
}

class SchedulerOrder : public Scheduler, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(SchedulerOrder, HigherFirstThenInOrderAdded)
{
    const auto& c = GetParam();
    std::vector<Gate> gates(basic::kMaxPermanentWorkers);
    std::atomic<int> busy{0};
    auto blockers = fillWorkers(gates, busy);
    // Without this wait a worker might not have reached its gate yet and could take one of the
    // ordered tasks.
    ASSERT_TRUE(eventually([&] { return busy == basic::kMaxPermanentWorkers; }));
    EXPECT_EQ(s->threadCount(), size_t(basic::kMaxPermanentWorkers));

    std::mutex lock;
    std::vector<int> order;
    std::vector<CTaskPtr> tasks;
    for (size_t i = 0; i < c.priorities.size(); ++i) {
        // The index is captured by value because it changes with each round. The lock, the vector
        // and the rest are captured by reference, which holds because every task is waited for
        // below.
        tasks.push_back(s->addTask(new FnTask([&, i](FnTask*) {
            std::lock_guard<std::mutex> g(lock);
            order.push_back(static_cast<int>(i));
            return 0;
        }), false, false, false, c.priorities[i]));
    }
    EXPECT_EQ(s->threadCount(), size_t(basic::kMaxPermanentWorkers)) << "priorities up to 0 get no extra worker";
    EXPECT_TRUE(s->hasQueuedTasks());
    gates[0].open(); // one worker drains the queue alone, so the order is the queue's
    for (auto& t : tasks)
        EXPECT_EQ(t->wait(5000), basic::kWaitObject0);
    EXPECT_EQ(order, c.expected);
    openAll(gates, blockers);
}

// In the last row the priorities are -1, 0, -1, 0, -5. Tasks 1 and 3 share the highest and go
// first in the order added, then 0 and 2, and finally 4.
INSTANTIATE_TEST_SUITE_P(Basic, SchedulerOrder, ::testing::Values(
    OrderCase{"same_priority_fifo", {0, 0, 0, 0}, {0, 1, 2, 3}},
    OrderCase{"higher_added_later_first", {-1, -1, 0, -1}, {2, 0, 1, 3}},
    OrderCase{"mixed", {-1, 0, -1, 0, -5}, {1, 3, 0, 2, 4}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Scheduler, PositivePriorityGetsATemporaryWorker)
{
    std::vector<Gate> gates(basic::kMaxPermanentWorkers);
    std::atomic<int> busy{0};
    auto blockers = fillWorkers(gates, busy);
    ASSERT_TRUE(eventually([&] { return busy == basic::kMaxPermanentWorkers; }));
    std::atomic<bool> ran{false};
    // Every permanent worker is blocked at this point, so this task can finish only if a priority
    // above 0 brings in another thread.
    CTaskPtr urgent = s->addTask(new FnTask([&](FnTask*) {
        ran = true;
        return 0;
    }), false, false, false, 1);
    EXPECT_EQ(urgent->wait(5000), basic::kWaitObject0);
    EXPECT_TRUE(ran);
    EXPECT_EQ(s->workerCount(), size_t(basic::kMaxPermanentWorkers));
    // The stop entry queued beside it ends one worker once nothing else is queued.
    EXPECT_TRUE(eventually([&] { return s->threadCount() == size_t(basic::kMaxPermanentWorkers); }));
    openAll(gates, blockers);
}

TEST_F(Scheduler, CancelledTasksReturnAtOnce)
{
    std::vector<Gate> gates(basic::kMaxPermanentWorkers);
    std::atomic<int> busy{0};
    auto blockers = fillWorkers(gates, busy);
    ASSERT_TRUE(eventually([&] { return busy == basic::kMaxPermanentWorkers; }));
    bool ran = false;
    CTaskPtr queued = s->addTask(new FnTask([&](FnTask*) {
        ran = true;
        return 0;
    }), false, false, false, 0);
    // A zero timeout just polls: the task is still queued, so it has not been signalled.
    EXPECT_EQ(queued->wait(0), basic::kWaitTimeout);
    // Cancelling a queued task completes it on the spot with the given code as its result, without
    // waiting for a worker.
    EXPECT_TRUE(queued->cancel(1223));
    EXPECT_EQ(queued->wait(0), basic::kWaitObject0) << "cancelled before it ran";
    EXPECT_EQ(queued->getResult(), 1223);

    CTaskPtr other = s->addTask(new FnTask([](FnTask*) { return 0; }), false, false, false, -1);
    // Queued tasks finish here with the standard cancel code. Running ones are only marked, and
    // these ignore the mark, so their gates still have to be opened.
    s->cancelAll();
    EXPECT_EQ(other->wait(0), basic::kWaitObject0);
    EXPECT_EQ(other->getResult(), kBasErrorCancelled);
    EXPECT_FALSE(s->hasQueuedTasks());
    for (auto& b : blockers)
        EXPECT_TRUE(b->isCancelled()) << "running tasks are cancelled too";
    openAll(gates, blockers);
    EXPECT_FALSE(ran);
}

TEST_F(Scheduler, StopEndsIdleAndBusyWorkers)
{
    Gate gate;
    std::atomic<bool> started{false};
    CTaskPtr busy = s->addTask(new FnTask([&](FnTask* self) {
        started = true;
        while (!self->isCancelled())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // This result is checked after the stop: a running task that notices the cancellation
        // keeps its own return value.
        return 7;
    }), false, false, false, 0);
    CTaskPtr quick = s->addTask(new FnTask([](FnTask*) { return 3; }), false, false, true, 0);
    // The wait flag is set in this call, so the result is ready without a separate wait.
    EXPECT_EQ(quick->getResult(), 3) << "waited for";
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    // The first task never leaves its worker before cancellation, so the quick one needed a second
    // thread.
    EXPECT_GE(processThreads(), threadsBefore + 2);
    EXPECT_EQ(s->start(), 0u) << "a second start keeps the running state";
    EXPECT_EQ(s->threadCount(), 2u);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(s->stop(), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    EXPECT_EQ(busy->getResult(), 7);
    // The count is compared at once, without polling, because stop must have joined both workers
    // before it returned.
    EXPECT_EQ(processThreads(), threadsBefore) << "workers are joined";
    EXPECT_EQ(s->stop(), 0u) << "a second stop does nothing";
}

TEST_F(Scheduler, StuckWorkerIsLeftToEndOnItsOwn)
{
    std::atomic<bool> started{false};
    Gate gate;
    // The body does not look at isCancelled, so stop has to run into its time limit. It still
    // returns 0 and leaves the thread alive.
    CTaskPtr stuck = s->addTask(new FnTask([&](FnTask*) {
        started = true;
        gate.pass(); // ignores cancellation
        return 0;
    }), false, false, false, 0);
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(s->stop(), 0u);
    auto took = std::chrono::steady_clock::now() - t0;
    // The 100 ms allowance keeps small timing differences from failing the test.
    EXPECT_GE(took, std::chrono::milliseconds(basic::kWorkerStopWaitMs - 100));
    EXPECT_EQ(processThreads(), threadsBefore + 1) << "not killed";
    // A new run does not adopt the old worker.
    ASSERT_EQ(s->start(), 0u);
    // The gate is local to this test, so the old worker must be let through and its task waited
    // for before returning.
    gate.open();
    EXPECT_EQ(stuck->wait(5000), basic::kWaitObject0);
    EXPECT_TRUE(eventually([&] { return processThreads() == threadsBefore; }));
    EXPECT_EQ(s->pendingCount(), 0u);
}

class AddedRecorder : public basic::CTaskSchedulerEventSubscriber {
public:
    void onTaskAdded(CTaskScheduler*, CTaskPtr& task, bool first, bool second) override
    {
        // The pointer is recorded for comparison only; it adds no reference to the task.
        std::lock_guard<std::mutex> g(lock);
        seen.push_back({task.get(), first, second});
    }
    struct Seen {
        CTask* task;
        bool first, second;
    };
    std::mutex lock;
    std::vector<Seen> seen;
};

TEST_F(Scheduler, AddAndAnnouncePublishTheirFlags)
{
    AddedRecorder r;
    s->subscribe(&r);
    bool ran = false;
    CTaskPtr announced = s->announceTask(new FnTask([&](FnTask*) {
        ran = true;
        return 0;
    }), true, false);
    CTaskPtr added = s->addTask(new FnTask([](FnTask*) { return 0; }), false, true, true, 0);
    // A null task gives an empty handle and no event, which is why two entries are expected below
    // rather than three.
    CTaskPtr none = s->addTask(nullptr, true, true, false, 0);
    // The recorder lives on the stack and has to be removed before it goes away.
    s->unsubscribe(&r);
    EXPECT_FALSE(none);
    ASSERT_EQ(r.seen.size(), 2u);
    EXPECT_EQ(r.seen[0].task, announced.get());
    EXPECT_TRUE(r.seen[0].first);
    EXPECT_FALSE(r.seen[0].second);
    EXPECT_EQ(r.seen[1].task, added.get());
    EXPECT_TRUE(r.seen[1].second);
    EXPECT_FALSE(ran) << "announced tasks do not run";
    EXPECT_EQ(announced->wait(0), basic::kWaitTimeout);
}

TEST_F(Scheduler, ThrowingTaskDoesNotStopItsWorker)
{
    // An int is thrown on purpose: it does not derive from std::exception, so a handler for that
    // type alone would miss it. The result becomes -1, and later tasks still run.
    CTaskPtr bad = s->addTask(new FnTask([](FnTask*) -> int { throw 42; }), false, false, true, 0);
    EXPECT_EQ(bad->getResult(), -1);
    CTaskPtr good = s->addTask(new FnTask([](FnTask*) { return 9; }), false, false, true, 0);
    EXPECT_EQ(good->getResult(), 9);
}

TEST(TaskHandle, LastHandleReleasesTheTaskModuleOnce)
{
    void* module = basLoadLibrary(L"libz.so.1");
    ASSERT_NE(module, nullptr);
    ASSERT_EQ(basAddRefLibrary(module), 0); // two uses: ours and the task's
    {
        auto* task = new FnTask([](FnTask*) { return 0; });
        // The task takes over one of the two uses counted above and gives it back when its last
        // handle goes.
        task->setModule(module);
        CTaskPtr first(task);
        // The second handle is copied from the first, so both share one count, which reaches zero
        // when the block ends.
        CTaskPtr second(first);
        EXPECT_EQ(first.useCount(), 2);
    }
    // The count runs from 2 to 1 when the task is released and to 0 with this call, so the next
    // call finds nothing left to free.
    EXPECT_EQ(basFreeLibrary(module), 0) << "our use is still counted";
    EXPECT_EQ(basFreeLibrary(module), kBasErrorInvalidHandle) << "the handle released the task's use exactly once";
}

TEST(TaskHandle, HandlesDroppedTogetherReleaseTheModuleOnce)
{
    // A worker and the caller often drop their handles of one task at the same moment.
    void* module = basLoadLibrary(L"libz.so.1");
    ASSERT_NE(module, nullptr);
    constexpr int kRounds = 300;
    for (int i = 0; i < kRounds; ++i) {
        ASSERT_EQ(basAddRefLibrary(module), 0);
        auto* task = new FnTask([](FnTask*) { return 0; });
        task->setModule(module);
        // The handles are on the heap so that each thread can destroy its own at a chosen moment.
        auto* first = new CTaskPtr(task);
        auto* second = new CTaskPtr(*first);
        std::atomic<int> ready{0};
        std::thread other([&] {
            // Each side raises the counter and spins until it reads 2, which brings the two
            // deletes as close together as possible.
            ++ready;
            while (ready.load() < 2) {
            }
            delete second;
        });
        ++ready;
        while (ready.load() < 2) {
        }
        delete first;
        other.join();
    }
    // Each round adds one use and must give back one. A use released twice would make this call
    // fail, and one left over would make the next call succeed.
    EXPECT_EQ(basFreeLibrary(module), 0) << "our own use is still counted";
    EXPECT_EQ(basFreeLibrary(module), kBasErrorInvalidHandle) << "every task's use was released exactly once";
}

TEST(SchedulerNotStarted, RefusesTasks)
{
    // A separate instance that was never started accepts no work: the handle comes back already
    // signalled with a not-ready result, so a waiting caller does not hang.
    CTaskScheduler local;
    CTaskPtr t = local.addTask(new FnTask([](FnTask*) { return 0; }), false, false, false, 0);
    EXPECT_EQ(t->wait(0), basic::kWaitObject0);
    EXPECT_EQ(t->getResult(), kBasErrorNotReady);
    EXPECT_EQ(local.stop(), 0u);
}

} // namespace
