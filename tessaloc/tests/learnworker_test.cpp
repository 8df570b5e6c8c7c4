// The learn worker on its own thread against the real engine: which photo it reports started and
// finished at each of the engine's progress calls, what it reports at the end, and waiting for
// it from another thread.
#include "testsupport.h"

#include <tessaloc/learnworker.h>

#include <qutils/resultcodes.h>

#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>
#include <QThread>

#include <mutex>
#include <thread>
#include <vector>

namespace {

using testsupport::flatFields;

// One recorded signal of the worker. Only Processed carries a real nmse, and only Finished a real
// success and message; the other kinds fill these with 0, false and an empty string, so that
// events of the same kind and index compare equal.
struct SEvent
{
    enum Kind { Started, Processed, Finished } kind;
    int index;
    float nmse;
    bool success;
    QString message;
};

// The nmse is left out on purpose of the comparison: expected lists are built with 0 there, and a
// test that cares about the value compares it separately.
bool operator==(const SEvent& a, const SEvent& b)
{
    return a.kind == b.kind && a.index == b.index && a.success == b.success && a.message == b.message;
}

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of SEvent; a failed
// comparison then prints "processed(2)" instead of raw bytes.
void PrintTo(const SEvent& e, std::ostream* out)
{
    // Indexed by the kind, so the order must follow the enum.
    static const char* const kinds[] = {"started", "processed", "finished"};
    *out << kinds[e.kind] << "(" << e.index;
    if (e.kind == SEvent::Finished)
        *out << ", " << (e.success ? "success" : "failure") << ", \"" << e.message.toStdString() << "\"";
    *out << ")";
}

// Runs a worker on a thread of its own, the way the learn page does, and records its signals in
// the order it sends them.
class WorkerRun
{
public:
    // The direct connections run the lambdas on the thread that emits, before the emit returns. An
    // event is therefore recorded by the time the worker goes on to its next step, and add() needs
    // the lock because the test reads from other threads.
    WorkerRun(const QFileInfoList& photos, const QString& destination) : m_worker(photos, QFileInfo(destination))
    {
        m_worker.moveToThread(&m_thread);
        QObject::connect(&m_worker, &CLearnWorker::imageProcessingStarted, &m_worker,
                         [this](int index) { add({SEvent::Started, index, 0, false, QString()}); }, Qt::DirectConnection);
        QObject::connect(&m_worker, &CLearnWorker::imageProcessed, &m_worker,
                         [this](int index, float nmse) { add({SEvent::Processed, index, nmse, false, QString()}); },
                         Qt::DirectConnection);
        QObject::connect(&m_worker, &CLearnWorker::finished, &m_worker,
                         [this](int index, bool success, const QString& message) {
                             add({SEvent::Finished, index, 0, success, message});
                         },
                         Qt::DirectConnection);
    }
    // quit() only ends the event loop, so wait() blocks until a running onWork has returned. Both
    // must happen here, before the members go: the worker is destroyed ahead of its thread object
    // and must not be in use by then.
    ~WorkerRun()
    {
        m_thread.quit();
        m_thread.wait();
    }

    void start()
    {
        m_thread.start();
        // Queued, so the call is posted to the worker's thread and runs once its event loop is up;
        // a direct call would learn on the caller's thread and block the test. The slot is looked
        // up by name at run time, so renaming it breaks this without a compile error.
        QMetaObject::invokeMethod(&m_worker, "onWork", Qt::QueuedConnection);
    }
    CLearnWorker& worker() { return m_worker; }
    // Returns a copy taken under the lock, so the caller can go through it while the worker still
    // adds events.
    std::vector<SEvent> events()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_events;
    }

private:
    void add(const SEvent& e)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_events.push_back(e);
    }

    QThread m_thread;
    CLearnWorker m_worker;
    std::mutex m_lock;
    std::vector<SEvent> m_events;
};

// These three build expected events with the same filler values that the recording lambdas use.
SEvent started(int index)
{
    return {SEvent::Started, index, 0, false, QString()};
}
SEvent processed(int index)
{
    return {SEvent::Processed, index, 0, false, QString()};
}
SEvent finished(int index, bool success, const QString& message = QString())
{
    return {SEvent::Finished, index, 0, success, message};
}

// Skips its tests when the real photos are absent. The folder belongs to the fixture and so
// outlives a WorkerRun local to a test, whose thread has stopped before the folder is removed.
class LearnWorker : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!testsupport::havePhotos())
            GTEST_SKIP() << "real photos not found under " TESSALOC_TEST_DATA_DIR "/dresden/ff-jpg";
        ASSERT_TRUE(m_dir.isValid());
    }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(LearnWorker, EveryPhotoIsStartedThenFinishedWithTheEnginesValueAndSuccessComesAfterTheLast)
{
    const QFileInfoList photos = flatFields(0).mid(0, 5);
    // The engine's own sequence for these photos: 0 before the first photo, one call per photo,
    // and the closing call.
    const std::vector<testsupport::SProgressCall> calls =
        testsupport::engineProgress(photos, m_dir.filePath("direct.fnp"));
    ASSERT_EQ(calls.size(), 7u);
    // The call after photo i reports i * 20 percent, so the opening call and the one after the
    // first photo both say 0 and the percentage alone cannot tell them apart.
    const int percents[] = {0, 0, 20, 40, 60, 80, 100};
    for (size_t i = 0; i < calls.size(); ++i)
        EXPECT_EQ(calls[i].percent, percents[i]) << i;
    EXPECT_EQ(calls.front().nmse, 0.0f);
    EXPECT_EQ(calls.back().nmse, 0.0f);
    EXPECT_EQ(calls.back().variance, 0.0f);

    const QString destination = m_dir.filePath("learned.fnp");
    WorkerRun run(photos, destination);
    EXPECT_FALSE(run.worker().isFinished());
    run.start();
    ASSERT_TRUE(run.worker().waitUntilFinished(120000));
    EXPECT_TRUE(run.worker().isFinished());

    // On success the closing index is the number of photos, 5, one past the last photo.
    const std::vector<SEvent> expected = {started(0),   processed(0), started(1),   processed(1),
                                          started(2),   processed(2), started(3),   processed(3),
                                          started(4),   processed(4), finished(5, true)};
    const std::vector<SEvent> events = run.events();
    // Has to be an ASSERT, since the indexing below relies on the length. Photo 3, for example,
    // has its processed event at events[7] and its engine value at calls[4], after the opening
    // call.
    ASSERT_EQ(events, expected);
    // Each photo is finished with the NMSE the engine gave after that photo.
    for (int photo = 0; photo < 5; ++photo)
        EXPECT_EQ(events[2 * photo + 1].nmse, calls[photo + 1].nmse) << photo;

    Error code;
    const CFingerprintPtr learned = CFingerprint::load(QFileInfo(destination), code);
    ASSERT_EQ(code, Error::Success);
    EXPECT_EQ(learned->properties().value(InfoType::TrainingImagesCount).toInt(), 5);
    // events[9] is the last photo's processed event: the stored NMSE is the one reached after all
    // five photos. The tolerance allows for the conversion on the way through the file.
    EXPECT_NEAR(learned->properties().value(InfoType::NMSE).toDouble(), events[9].nmse, 1e-6);
}

// The fourth photo, halved in width and height, gets a started event but no processed one, and the
// closing event carries its index, 3, rather than the number of photos.
TEST_F(LearnWorker, APhotoOfAnotherSizeFailsAtThatPhotoAndLeavesAnExistingFileAlone)
{
    QFileInfoList photos = flatFields(0).mid(0, 3);
    const QImage fourth(flatFields(0).at(3).absoluteFilePath());
    ASSERT_FALSE(fourth.isNull());
    const QString half = m_dir.filePath("half.jpg");
    ASSERT_TRUE(fourth.scaled(fourth.size() / 2).save(half, "JPG", 95));
    photos << QFileInfo(half);

    const QString destination = m_dir.filePath("kept.fnp");
    ASSERT_TRUE(testsupport::writeFile(destination, "the user's earlier file"));
    WorkerRun run(photos, destination);
    run.start();
    ASSERT_TRUE(run.worker().waitUntilFinished(120000));

    const QString text = qutils::CErrorTable::instance()->text(Error::VariousResolution);
    EXPECT_EQ(text, QStringLiteral("Photos have different size"));
    const std::vector<SEvent> expected = {started(0), processed(0), started(1), processed(1),
                                          started(2), processed(2), started(3), finished(3, false, text)};
    EXPECT_EQ(run.events(), expected);
    EXPECT_EQ(testsupport::readAll(destination), QByteArray("the user's earlier file"));
}

// A reference photo that opens but cannot be decoded is named as damaged to the user and in the
// learning log; before, both said "File cannot be opened", which sends the user after a
// permission problem. A photo that is not there still cannot be opened.
TEST_F(LearnWorker, APhotoThatOpensButCannotBeDecodedIsNamedAsDamaged)
{
    const QByteArray whole = testsupport::readAll(flatFields(0).at(3).absoluteFilePath());
    ASSERT_FALSE(whole.isEmpty());
    // The markup characters in the name check that the message carries it literally, unescaped.
    const QString cut = m_dir.filePath(QStringLiteral("cut <in half> & co.JPG"));
    ASSERT_TRUE(testsupport::writeFile(cut, whole.left(whole.size() / 2)));
    const QString missing = m_dir.filePath(QStringLiteral("missing.JPG"));
    const QString cannotOpen = qutils::CErrorTable::instance()->text(Error::BrokenImage);
    // Both cases end with the same engine status, so only the message and the log text tell them
    // apart. The user's message holds the bare file name, the log line the full path.
    const struct
    {
        QString photo;
        QString message;
        QString logged;
    } cases[] = {
        {cut, QStringLiteral("Photo is damaged: cut <in half> & co.JPG"),
         QStringLiteral("failed: the photo %1 is damaged (engine status 410)").arg(cut)},
        {missing, cannotOpen, QStringLiteral("failed: %1 (engine status 410)").arg(cannotOpen)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.photo.toStdString());
        // A fresh capture for each case, so that the count of one line below covers this run
        // alone.
        testsupport::LogCapture log;
        QFileInfoList photos = flatFields(0).mid(0, 3);
        photos << QFileInfo(c.photo);
        WorkerRun run(photos, m_dir.filePath(QStringLiteral("never.fnp")));
        run.start();
        ASSERT_TRUE(run.worker().waitUntilFinished(120000));
        const std::vector<SEvent> events = run.events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), finished(3, false, c.message));
        const QStringList lines = log.lines().filter(QStringLiteral("Learning a fingerprint"));
        ASSERT_EQ(lines.size(), 1) << log.text().toStdString();
        EXPECT_TRUE(lines.at(0).contains(c.logged)) << lines.at(0).toStdString();
    }
}

TEST_F(LearnWorker, WaitingFromAnotherThreadEndsWhenTheWorkEndsOrTheTimeRunsOut)
{
    WorkerRun run(flatFields(1).mid(0, 3), m_dir.filePath("waited.fnp"));
    // Nothing runs yet: a short wait runs out.
    EXPECT_FALSE(run.worker().waitUntilFinished(50));
    // Plain bools suffice: the waiter writes them and the test reads them only after join(), which
    // orders the two.
    bool waited = false;
    bool finishedSeen = false;
    // The waiter is launched before the work, so its wait may begin before or after the worker
    // starts; the result has to be the same either way.
    std::thread waiter([&] {
        waited = run.worker().waitUntilFinished(-1);
        // The end has been sent before the wait ends.
        const std::vector<SEvent> events = run.events();
        finishedSeen = !events.empty() && events.back().kind == SEvent::Finished;
    });
    run.start();
    waiter.join();
    EXPECT_TRUE(waited);
    EXPECT_TRUE(finishedSeen);
    EXPECT_TRUE(run.worker().isFinished());
    // With the work over, even a wait of no length reports success.
    EXPECT_TRUE(run.worker().waitUntilFinished(0));
}

// Uses no fixture, so it runs without the photos too. The callback is static and is called here
// with no worker in existence.
TEST(LearnWorkerProgress, ACallWhileNoWorkerLearnsOnlyWritesADebugLine)
{
    testsupport::LogCapture log;
    CLearnWorker::onEngineProgress(40, 0.1f, 0.2f);
    EXPECT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.text().contains(QStringLiteral("learnworker.cpp"))) << log.text().toStdString();
}
