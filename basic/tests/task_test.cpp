/*
 * Runs CTask through its life and checks results, events and progress texts. FnTask supplies the
 * work as a lambda and a clock set by hand, and Recorder turns published events into strings whose
 * order can be compared. The path under test is execute, which calls prepare, then run, then
 * finish. A cancel may come before, during or at the same moment as that run, and separate tests
 * cover each timing, with real threads where the work must already be running.
 */
#include "basic/task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using basic::CTask;
using basic::CTaskEventSubscriber;

namespace {

// Passes itself to the lambda, so the work can call notify, runSubTask or isCancelled on its own
// task. Tests set the public fields before the call that reads them.
class FnTask : public CTask {
public:
    explicit FnTask(std::function<int(FnTask*)> fn) : m_fn(std::move(fn)) {}
    int run() override { return m_fn(this); }
    int prepare() override { return prepareResult; }
    int finish(int r) override { return finishAdd + r; }
    void onCancel() override { ++onCancelCalls; }
    // Time moves only when a test assigns now, so limits of a few milliseconds are hit exactly and
    // without sleeping.
    uint32_t tickCount() const override { return now; }

    int prepareResult = 0;
    int finishAdd = 0;
    // Atomic because the work may poll it on a worker thread while another thread cancels the
    // task.
    std::atomic<int> onCancelCalls{0};
    uint32_t now = 10;

private:
    std::function<int(FnTask*)> m_fn;
};

// Flattens events to short strings with their numbers, so one vector comparison checks kind,
// values and order together.
class Recorder : public CTaskEventSubscriber {
public:
    void onTaskStarted(CTask*) override { add("started"); }
    void onTaskFinished(CTask*, int r) override { add("finished " + std::to_string(r)); }
    void onProgressText(CTask*, const std::wstring& t) override
    {
        texts.push_back(t);
        add("text");
    }
    void onTaskNotify(CTask*, int v) override { add("notify " + std::to_string(v)); }
    void onProgressRange(CTask*, int a, int b) override { add("range " + std::to_string(a) + " " + std::to_string(b)); }
    void onProgressPos(CTask*, int p) override { add("pos " + std::to_string(p)); }
    void onTaskCancelled(CTask*) override { add("cancelled"); }

    void add(const std::string& e)
    {
        std::lock_guard<std::mutex> g(lock);
        events.push_back(e);
    }
    std::vector<std::string> snapshot()
    {
        std::lock_guard<std::mutex> g(lock);
        return events;
    }

    std::mutex lock;
    std::vector<std::string> events;
    std::vector<std::wstring> texts;
};

using Events = std::vector<std::string>;

TEST(Task, RunsOnceAndReportsStartAndEnd)
{
    int runs = 0;
    FnTask t([&](FnTask* self) {
        self->notify(7);
        ++runs;
        return 5;
    });
    // The stored result is 5 + 100 = 105: finish has the last word, and the finished event carries
    // its value, not the one from run.
    t.finishAdd = 100;
    Recorder r;
    t.subscribe(&r);
    t.execute();
    t.execute();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(t.getResult(), 105);
    EXPECT_EQ(r.snapshot(), (Events{"started", "notify 7", "finished 105"}));
    EXPECT_EQ(t.wait(0), basic::kWaitObject0);
}

TEST(Task, PrepareFailureSkipsTheWork)
{
    bool ran = false;
    FnTask t([&](FnTask*) {
        ran = true;
        return 0;
    });
    // Here prepare returns 31 instead of 0, so run is skipped and 31 becomes the result.
    t.prepareResult = 31;
    t.execute();
    EXPECT_FALSE(ran);
    EXPECT_EQ(t.getResult(), 31);
}

TEST(Task, CancelBeforeRunEndsAtOnceAndRunPassesThroughFinish)
{
    bool ran = false;
    FnTask t([&](FnTask*) {
        ran = true;
        return 0;
    });
    Recorder r;
    t.subscribe(&r);
    // The wait times out before the cancel and succeeds right after it, although execute has not
    // been called yet.
    EXPECT_EQ(t.wait(0), basic::kWaitTimeout);
    EXPECT_TRUE(t.cancel(11006));
    EXPECT_FALSE(t.cancel(11006));
    EXPECT_EQ(t.wait(0), basic::kWaitObject0);
    EXPECT_TRUE(t.isCancelled());
    // A late execute still publishes started and finished, but with the cancel code as result
    // instead of the work's 0.
    t.execute();
    EXPECT_FALSE(ran);
    EXPECT_EQ(t.getResult(), 11006);
    EXPECT_EQ(r.snapshot(), (Events{"cancelled", "started", "finished 11006"}));
}

TEST(Task, CancelWhileRunningReachesTheWorkOrItsSubTask)
{
    std::atomic<bool> childStarted{false}, release{false};
    // The child spins until it sees a cancel itself, so the test ends only if the parent's cancel
    // is passed down.
    FnTask child([&](FnTask* self) {
        childStarted = true;
        while (!self->isCancelled() && !release)
            std::this_thread::yield();
        return self->isCancelled() ? 1223 : 0;
    });
    FnTask parent([&](FnTask* self) { return self->runSubTask(&child); });
    std::thread worker([&] { parent.execute(); });
    while (!childStarted)
        std::this_thread::yield();
    EXPECT_TRUE(parent.cancel(1223));
    worker.join();
    EXPECT_EQ(parent.getResult(), 1223);
    EXPECT_TRUE(child.isCancelled());
    EXPECT_EQ(parent.onCancelCalls.load(), 0) << "the child was cancelled instead";

    // Without a child, onCancel is what reaches the work.
    std::atomic<bool> started{false};
    FnTask lone([&](FnTask* self) {
        started = true;
        while (self->onCancelCalls.load() == 0)
            std::this_thread::yield();
        // The work had already started, so its own return value stands: the result is 2, not the
        // cancel code 5.
        return 2;
    });
    std::thread w2([&] { lone.execute(); });
    while (!started)
        std::this_thread::yield();
    EXPECT_TRUE(lone.cancel(5));
    w2.join();
    EXPECT_EQ(lone.getResult(), 2);
    EXPECT_EQ(lone.onCancelCalls.load(), 1);
}

TEST(Task, CancelRacingTheStartGivesTheWorkOrTheCancelCode)
{
    // A scheduler worker may start a task while stop cancels it, and a task may be run from two
    // places: either the work ran and its result stands, or it never ran and the code does.
    for (int round = 0; round < 2000; ++round) {
        std::atomic<bool> ran{false};
        FnTask t([&](FnTask*) {
            ran = true;
            return 5;
        });
        std::atomic<int> ready{0};
        // Start line for three threads: each adds itself and spins until ready is 3, so both
        // execute calls and the cancel begin almost together.
        auto together = [&] {
            ++ready;
            while (ready.load() < 3) {
            }
        };
        std::thread a([&] {
            together();
            t.execute();
        });
        std::thread b([&] {
            together();
            t.execute();
        });
        together();
        t.cancel(11006);
        // Both threads hold this round's locals by reference, and the work must be over before ran
        // is compared with the result.
        a.join();
        b.join();
        ASSERT_EQ(t.wait(0), basic::kWaitObject0) << "round " << round;
        ASSERT_EQ(t.getResult(), ran ? 5 : 11006) << "round " << round << (ran ? ", the work ran" : ", the work never ran");
    }
}

TEST(Task, ExceptionInTheWorkStillEndsTheTask)
{
    FnTask t([](FnTask*) -> int { throw std::runtime_error("boom"); });
    Recorder r;
    t.subscribe(&r);
    t.execute();
    EXPECT_EQ(t.getResult(), -1);
    EXPECT_EQ(t.wait(0), basic::kWaitObject0) << "a waiter without a time limit must wake";
    EXPECT_EQ(r.snapshot(), (Events{"started", "finished -1"}));
}

struct TextCase {
    const char* name;
    int minimum, maximum, position;
    uint32_t elapsedMs;
    const wchar_t* text;
    const wchar_t* expected;
};

// The case's name in test listings, instead of its bytes.
void PrintTo(const TextCase& c, std::ostream* out)
{
    *out << c.name;
}

class ProgressText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ProgressText, RendersPlaceholders)
{
    const auto& c = GetParam();
    FnTask t([](FnTask*) { return 0; });
    Recorder r;
    t.subscribe(&r);
    // Elapsed time counts from the moment the range is set, so the clock is later put at 1000 +
    // elapsedMs, not at 2000 + elapsedMs.
    t.now = 1000;
    t.setProgressRange(c.minimum, c.maximum);
    t.now = 2000; // far enough from the range for the position to be taken
    t.setProgressPos(c.position);
    t.now = 1000 + c.elapsedMs;
    t.setProgressText(c.text);
    ASSERT_FALSE(r.texts.empty());
    EXPECT_EQ(r.texts.back(), c.expected);
}

// Time left is elapsed time * remaining / done: 3600 s for 10 of 100 leaves 3600 * 90 / 10 = 32400
// s, or 9:00 hours. Minutes and seconds read one higher: 120 s at the half gives 3 minutes, 40 s
// gives 41 seconds. If no estimate is possible, a time placeholder in parentheses vanishes with
// them, while a bare one shows a question mark.
INSTANTIATE_TEST_SUITE_P(Task, ProgressText, ::testing::Values(
    TextCase{"range", 0, 10, 3, 0, L"Step <RANGE>", L"Step 3/10"},
    TextCase{"range_without_span", 5, 5, 5, 0, L"Step <RANGE>.", L"Step ."},
    TextCase{"percent_truncated", 0, 3, 1, 0, L"<PERCENT> done", L"33 % done"},
    TextCase{"percent_with_offset", 10, 20, 15, 0, L"<PERCENT>", L"50 %"},
    TextCase{"time_too_early_in_parens", 0, 100, 50, 900, L"Copying (<TIME>)", L"Copying "},
    TextCase{"time_too_early_bare", 0, 100, 50, 900, L"<TIME>", L"? minutes left"},
    TextCase{"time_no_progress", 0, 100, 0, 60000, L"(<TIME>)", L""},
    TextCase{"time_minutes", 0, 100, 50, 120000, L"(<TIME>)", L"(3 minutes left)"},
    TextCase{"time_seconds", 0, 100, 50, 40000, L"<TIME>", L"41 seconds left"},
    TextCase{"time_hours", 0, 100, 10, 3600000, L"<TIME>", L"9:00 hours left"},
    TextCase{"all_three", 0, 4, 2, 0, L"<RANGE> <PERCENT> (<TIME>)", L"2/4 50 % "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Task, TemplateIsRenderedAgainUntilATextWithoutPlaceholders)
{
    FnTask t([](FnTask*) { return 0; });
    Recorder r;
    t.subscribe(&r);
    t.setProgressRange(0, 10);
    t.setProgressText(L"<RANGE>");
    t.now += 100;
    t.setProgressPos(4);
    ASSERT_EQ(r.texts.back(), L"4/10");
    // A text without placeholders replaces the stored template, so position 6 below brings no new
    // text.
    t.setProgressText(L"plain");
    size_t texts = r.texts.size();
    t.now += 100;
    t.setProgressPos(6);
    EXPECT_EQ(r.texts.size(), texts) << "the template was cleared";
}

// A position is dropped if it comes soon after the last published one and has moved little.
// Dropped ones do not restart the time: at 71 the gap is 71 - 20 = 51 ms, although 31 was offered
// at 40. A uint32_t millisecond clock wraps after about 49.7 days, hence the last step.
TEST(Task, PositionEventsAreThinnedOut)
{
    FnTask t([](FnTask*) { return 0; });
    Recorder r;
    t.subscribe(&r);
    t.now = 10;
    t.setProgressRange(0, 1000); // last position time 0
    t.setProgressPos(5);         // 10 ms after 0, moved 5 of 1000: dropped
    t.now = 20;
    t.setProgressPos(30);        // moved more than 1000 / 50: published
    t.now = 40;
    t.setProgressPos(31);        // 20 ms, moved 1: dropped
    t.now = 71;
    t.setProgressPos(32);        // 51 ms since the last one: published
    t.now = 5;
    t.setProgressPos(33);        // the clock went back (wrapped): published
    EXPECT_EQ(r.snapshot(), (Events{"range 0 1000", "pos 30", "pos 32", "pos 33"}));
}

class Dropper : public CTaskEventSubscriber {
public:
    void onTaskNotify(CTask* t, int) override
    {
        ++calls;
        if (victim)
            t->unsubscribe(victim);
    }
    CTaskEventSubscriber* victim = nullptr;
    int calls = 0;
};

TEST(Publisher, SubscribersInOrderTwiceAndDroppedDuringAPublication)
{
    FnTask t([](FnTask*) { return 0; });
    Dropper first, second;
    first.victim = &second;
    t.subscribe(&first);
    t.subscribe(&second);
    // Registered twice on purpose: the single unsubscribe made by first removes both entries,
    // which leaves one subscriber.
    t.subscribe(&second);
    t.notify(1);
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 0) << "dropped before its turn came";
    EXPECT_EQ(t.subscriberCount(), 1u);
    Dropper again;
    t.subscribe(&again);
    t.subscribe(&again);
    first.victim = nullptr;
    // Without a victim the list stays as it is, and the double registration brings two calls for
    // one notify.
    t.notify(2);
    EXPECT_EQ(again.calls, 2);
}

} // namespace
