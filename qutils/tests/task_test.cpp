#include "testnames.h"
#include <qutils/task.h>
#include <qutils/taskrunner.h>

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include <QMutex>
#include <QStringList>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

using qutils::CTask;
using qutils::CTaskPtr;

namespace {

// A task built from a function, with a name recorded when it is cancelled.
class RecordingTask : public CTask
{
public:
    RecordingTask(QString name, std::function<void(RecordingTask*)> work, QStringList* log, QMutex* mutex)
        : m_name(std::move(name)), m_work(std::move(work)), m_log(log), m_mutex(mutex)
    {
    }

    using CTask::runSubTask;

protected:
    void run() override
    {
        if (m_work)
            m_work(this);
    }
    void onCancel() override
    {
        QMutexLocker locker(m_mutex);
        m_log->append(m_name);
    }

private:
    QString m_name;
    std::function<void(RecordingTask*)> m_work;
    QStringList* m_log;
    QMutex* m_mutex;
};

template <class T, class... Args>
std::shared_ptr<T> makeTask(Args&&... args)
{
    return std::shared_ptr<T>(new T(std::forward<Args>(args)...), qutils::CLaterDeleter<CTask>());
}

void waitUntil(const std::function<bool()>& condition)
{
    for (int i = 0; i < 5000 && !condition(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

struct RangeCase
{
    qint64 parentMin, parentMax;
    qint64 childMin, childMax;
    std::vector<qint64> childPositions;
    std::vector<qint64> parentPositions; // including the final one when the child returns
};

using testnames::readableName;

// The case's name in test listings, instead of its bytes.
void PrintTo(const RangeCase& c, std::ostream* out)
{
    *out << readableName(std::to_string(c.parentMin) + " " + std::to_string(c.parentMax) + " from " + std::to_string(c.childMin) + " " + std::to_string(c.childMax));
}

class RangeMapping : public ::testing::TestWithParam<RangeCase>
{
};

} // namespace

TEST_P(RangeMapping, ChildPositionsLandInTheParentsRange)
{
    const RangeCase& c = GetParam();
    std::vector<qint64> seen;
    int rangesSeen = 0;
    CTaskPtr child = qutils::makeFunctionTask([&](CTask* self) {
        self->setProgressRange(c.childMin, c.childMax);
        for (qint64 p : c.childPositions)
            self->setProgressPos(p);
    });
    CTaskPtr parent = qutils::makeFunctionTask([&](CTask* self) { self->runSubTaskInRange(child, c.parentMin, c.parentMax); });
    QObject::connect(parent.get(), &CTask::progressPos, parent.get(), [&](qint64 p) { seen.push_back(p); }, Qt::DirectConnection);
    QObject::connect(parent.get(), &CTask::progressRange, parent.get(), [&](qint64, qint64) { ++rangesSeen; }, Qt::DirectConnection);
    parent->execute();
    EXPECT_FALSE(parent->hasFailed());
    EXPECT_EQ(seen, c.parentPositions);
    EXPECT_EQ(rangesSeen, 0); // the parent keeps its own range
}

INSTANTIATE_TEST_SUITE_P(
    Table, RangeMapping,
    ::testing::Values(
        RangeCase{0, 100, 0, 3, {0, 1, 2, 3}, {0, 33, 66, 100, 100}},
        RangeCase{0, 100, 0, 0, {0, 5}, {0, 0, 100}},              // empty child range: scale 0
        RangeCase{10, 20, 7, 3, {5}, {10, 20}},                    // inverted child range: scale 0
        RangeCase{100, 200, 50, 150, {50, 100, 150}, {100, 150, 200, 200}},
        RangeCase{0, 100, 0, 10, {20, -5}, {200, -50, 100}},       // outside: not clamped
        RangeCase{-100, 100, 0, 4, {1, 3}, {-50, 50, 100}},
        RangeCase{0, 100, 0, 0, {}, {100}},                        // no progress at all
        // Large 64-bit values map exactly where doubles would lose digits.
        RangeCase{0, 4000000000000000000LL, 0, 3000000000000000000LL, {1500000000000000001LL},
                  {2000000000000000001LL, 4000000000000000000LL}},
        RangeCase{0, 9007199254740993LL, 0, 9007199254740993LL, {9007199254740991LL},
                  {9007199254740991LL, 9007199254740993LL}}),
                         [](const ::testing::TestParamInfo<RangeCase>& info) {
                             return std::to_string(info.index) + "_" + ::testing::PrintToString(info.param);
                         });

TEST(Task, SubTaskRunPassesRangeAndPositionsUnchanged)
{
    std::vector<std::pair<qint64, qint64>> ranges;
    std::vector<qint64> positions;
    const auto makeChild = [] {
        return qutils::makeFunctionTask([](CTask* self) {
            self->setProgressRange(0, 10);
            self->setProgressPos(4);
            self->setProgressText(QStringLiteral("not forwarded"));
        });
    };
    CTaskPtr parent = qutils::makeFunctionTask([&](CTask* self) {
        self->runSubTask(makeChild());
        self->runSubTaskWithOffset(makeChild(), 7);
        self->runSubTaskSilently(makeChild());
    });
    int texts = 0;
    QObject::connect(parent.get(), &CTask::progressRange, parent.get(), [&](qint64 a, qint64 b) { ranges.emplace_back(a, b); }, Qt::DirectConnection);
    QObject::connect(parent.get(), &CTask::progressPos, parent.get(), [&](qint64 p) { positions.push_back(p); }, Qt::DirectConnection);
    QObject::connect(parent.get(), &CTask::progressText, parent.get(), [&](const QString&) { ++texts; }, Qt::DirectConnection);
    parent->execute();
    // Twice (plain run and offset adapter), and nothing from the silent run.
    EXPECT_EQ(ranges, (std::vector<std::pair<qint64, qint64>>{{0, 10}, {0, 10}}));
    EXPECT_EQ(positions, (std::vector<qint64>{4, 4}));
    EXPECT_EQ(texts, 0);
}

TEST(Task, ExecuteKeepsWhatRunThrows)
{
    struct Case
    {
        std::function<void()> thrower;
        QString message;
        int code;
    };
    const std::vector<Case> cases = {
        {[] { throw std::runtime_error("boom"); }, QStringLiteral("Internal error"), 1359},
        {[] { throw 7; }, QStringLiteral("Internal error"), 1359},
        {[] { throw qutils::CException(QStringLiteral("Cannot store pdf"), 112); }, QStringLiteral("Cannot store pdf"), 112},
    };
    for (const Case& c : cases) {
        bool reachedMax = false;
        CTaskPtr child = qutils::makeFunctionTask([&](CTask* self) {
            self->setProgressRange(0, 10);
            c.thrower();
        });
        CTaskPtr parent = qutils::makeFunctionTask([&](CTask* self) { self->runSubTaskInRange(child, 0, 100); });
        QObject::connect(parent.get(), &CTask::progressPos, parent.get(), [&](qint64 p) { reachedMax = reachedMax || p == 100; }, Qt::DirectConnection);
        EXPECT_NO_THROW(parent->execute());
        EXPECT_TRUE(parent->hasFailed());
        EXPECT_EQ(parent->exception().message(), c.message);
        EXPECT_EQ(parent->exception().code(), c.code);
        EXPECT_FALSE(reachedMax); // a child that throws does not move the parent to its maximum
    }
}

TEST(Task, EmptyFunctionEndsNormally)
{
    CTaskPtr task = qutils::makeFunctionTask(nullptr);
    task->execute();
    EXPECT_FALSE(task->hasFailed());
}

TEST(Task, CancelReachesNestedSubTasksInOrder)
{
    QStringList log;
    QMutex mutex;
    std::atomic<bool> grandchildRunning{false};
    std::atomic<bool> grandchildSawCancel{false};
    auto grandchild = makeTask<RecordingTask>(QStringLiteral("grandchild"), [&](RecordingTask* self) {
        grandchildRunning = true;
        waitUntil([&] { return self->isCancelled(); });
        grandchildSawCancel = self->isCancelled();
    }, &log, &mutex);
    auto child = makeTask<RecordingTask>(QStringLiteral("child"), [&](RecordingTask* self) { self->runSubTask(grandchild); }, &log, &mutex);
    auto parent = makeTask<RecordingTask>(QStringLiteral("parent"), [&](RecordingTask* self) { self->runSubTaskInRange(child, 0, 100); }, &log, &mutex);

    std::thread runner([&] { parent->execute(); });
    waitUntil([&] { return grandchildRunning.load(); });
    ASSERT_TRUE(grandchildRunning);
    QObject::connect(child.get(), &CTask::cancelled, child.get(), [&] {
        QMutexLocker locker(&mutex);
        log.append(QStringLiteral("child signalled"));
    }, Qt::DirectConnection);
    parent->cancel();
    runner.join();
    EXPECT_TRUE(grandchildSawCancel);
    EXPECT_TRUE(child->isCancelled());
    EXPECT_EQ(log, (QStringList{QStringLiteral("parent"), QStringLiteral("child"), QStringLiteral("child signalled"),
                                QStringLiteral("grandchild")}));
}

TEST(Task, CancelBeforeTheSubTaskStartsDoesNotReachIt)
{
    std::atomic<bool> childCancelled{true};
    CTaskPtr child = qutils::makeFunctionTask([&](CTask* self) { childCancelled = self->isCancelled(); });
    CTaskPtr parent = qutils::makeFunctionTask([&](CTask* self) { self->runSubTask(child); });
    parent->cancel();
    parent->execute();
    EXPECT_TRUE(parent->isCancelled());
    EXPECT_FALSE(childCancelled);
}

TEST(Task, CancelRacingWithSubTaskEndsTouchesNoDeletedTask)
{
    // Sub-tasks start and end as fast as they can while another thread keeps cancelling; each
    // ended sub-task is handed to the task thread for deletion at once.
    std::atomic<bool> done{false};
    CTaskPtr parent = qutils::makeFunctionTask([&](CTask* self) {
        for (int i = 0; i < 3000; ++i) {
            self->runSubTaskInRange(qutils::makeFunctionTask([](CTask* child) { child->setProgressPos(1); }), 0, 10);
            self->runSubTask(qutils::makeFunctionTask([](CTask*) {}));
        }
        done = true;
    });
    std::thread worker([&] { parent->execute(); });
    int cancels = 0;
    while (!done) {
        parent->cancel();
        ++cancels;
    }
    worker.join();
    EXPECT_FALSE(parent->hasFailed());
    EXPECT_GT(cancels, 0);
}

TEST(Task, TasksLiveOnTheSharedTaskThread)
{
    CTaskPtr a = qutils::makeFunctionTask([](CTask*) {});
    CTaskPtr b = qutils::makeFunctionTask([](CTask*) {});
    EXPECT_EQ(a->thread(), qutils::threadForAllTasks());
    EXPECT_EQ(b->thread(), a->thread());
    EXPECT_TRUE(qutils::threadForAllTasks()->isRunning());
}
