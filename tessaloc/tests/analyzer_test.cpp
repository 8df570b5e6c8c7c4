#include "testsupport.h"

#include <tessaloc/multiplethreadanalyzer.h>

#include <qutils/debuglog.h>
#include <qutils/filenames.h>
#include <qutils/picturedecode.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QEventLoop>
#include <QTimer>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using testsupport::analysisResult;
using testsupport::CScriptedFingerprint;

// Counts the analyzer's signals on the test's thread, as the analyze page receives them.
struct SSignalCounts
{
    explicit SSignalCounts(CMultipleThreadAnalyzer& analyzer, int photos)
        : started(photos, 0), finished(photos, 0)
    {
        QObject::connect(&analyzer, &CMultipleThreadAnalyzer::imageStarted, &context, [this](int i) { ++started.at(i); });
        QObject::connect(&analyzer, &CMultipleThreadAnalyzer::imageFinished, &context, [this](int i) { ++finished.at(i); });
        QObject::connect(&analyzer, &CMultipleThreadAnalyzer::finished, &context, [this] {
            ++ends;
            if (waiting)
                waiting->quit();
        });
    }
    // Processes events until finished came, then a little longer to see whether it comes again.
    bool waitForEnd(int timeoutMs = 600000)
    {
        if (ends == 0) {
            QEventLoop loop;
            QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
            waiting = &loop;
            loop.exec();
            waiting = nullptr;
        }
        // A little longer, to see whether finished comes again.
        QEventLoop settle;
        QTimer::singleShot(100, &settle, &QEventLoop::quit);
        settle.exec();
        return ends > 0;
    }
    int total(const std::vector<int>& v) const
    {
        int n = 0;
        for (int x : v)
            n += x;
        return n;
    }

    QObject context;
    std::vector<int> started;
    std::vector<int> finished;
    int ends = 0;
    QEventLoop* waiting = nullptr;
};

QList<QFileInfo> fakePhotos(int count)
{
    QList<QFileInfo> photos;
    for (int i = 0; i < count; ++i)
        photos.append(QFileInfo(QStringLiteral("/photos/p%1.jpg").arg(i)));
    return photos;
}

// A result that tells which photo it belongs to.
CFingerprint::SAnalysisResult resultOf(const QFileInfo& photo)
{
    const int n = photo.completeBaseName().mid(1).toInt();
    return analysisResult(n % 2 == 0, n / 1000.0, n / 10000.0, n % 3 == 0 ? Error::BrokenImage : Error::Success);
}

TEST(Analyzer, EmptyListFinishesOnce)
{
    const auto fingerprint = std::make_shared<CScriptedFingerprint>(resultOf);
    CMultipleThreadAnalyzer analyzer({}, fingerprint, false);
    SSignalCounts counts(analyzer, 0);
    analyzer.start();
    ASSERT_TRUE(counts.waitForEnd(30000));
    EXPECT_EQ(counts.ends, 1);
    EXPECT_EQ(fingerprint->calls(), 0);
    EXPECT_EQ(analyzer.resultCount(), 0);
    // One worker a logical processor, but never more than the picture budget allows for: each
    // worker's heap keeps what its last match left there.
    EXPECT_EQ(analyzer.threadCount(), std::min(std::max(QThread::idealThreadCount(), 1), 8));
}

struct SThreadCase
{
    int threads;
    int photos;
};

// The case's name in test listings, instead of its bytes.
void PrintTo(const SThreadCase& c, std::ostream* out)
{
    *out << c.threads << " threads, " << c.photos << " photos";
}

class AnalyzerRun : public ::testing::TestWithParam<SThreadCase>
{
};

// Every photo is handed out once, its result lands under its path, finished comes once.
TEST_P(AnalyzerRun, EveryPhotoOnceAndFinishedOnce)
{
    const SThreadCase c = GetParam();
    const QList<QFileInfo> photos = fakePhotos(c.photos);
    const auto fingerprint = std::make_shared<CScriptedFingerprint>(resultOf);
    CMultipleThreadAnalyzer analyzer(photos, fingerprint, false, nullptr, c.threads);
    SSignalCounts counts(analyzer, c.photos);
    analyzer.start();
    analyzer.start();   // a second start is ignored
    ASSERT_TRUE(counts.waitForEnd());
    EXPECT_EQ(counts.ends, 1);
    EXPECT_EQ(counts.started, std::vector<int>(c.photos, 1));
    EXPECT_EQ(counts.finished, std::vector<int>(c.photos, 1));
    EXPECT_EQ(fingerprint->calls(), c.photos);
    const auto results = analyzer.results();
    ASSERT_EQ(results.size(), c.photos);
    for (const QFileInfo& photo : photos) {
        const auto expected = resultOf(photo);
        const auto got = analyzer.result(photo.absoluteFilePath());
        EXPECT_EQ(got.matched, expected.matched);
        EXPECT_EQ(got.probability, expected.probability);
        EXPECT_EQ(got.correlation, expected.correlation);
        EXPECT_EQ(int(got.code), int(expected.code));
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, AnalyzerRun,
                         ::testing::Values(SThreadCase{1, 7}, SThreadCase{4, 2}, SThreadCase{4, 101},
                                           SThreadCase{0, 64}),
                         [](const ::testing::TestParamInfo<SThreadCase>& info) {
                             return "Threads" + std::to_string(info.param.threads) + "Photos" +
                                    std::to_string(info.param.photos);
                         });

// A match that throws ends neither the worker nor the run: the photo gets a fatal result.
TEST(Analyzer, ThrowingMatchGivesFatalResult)
{
    const QList<QFileInfo> photos = fakePhotos(20);
    const auto fingerprint = std::make_shared<CScriptedFingerprint>([](const QFileInfo& photo) {
        if (photo.fileName() == QLatin1String("p3.jpg"))
            throw std::runtime_error("engine failure");
        if (photo.fileName() == QLatin1String("p4.jpg"))
            throw 42;
        return resultOf(photo);
    });
    CMultipleThreadAnalyzer analyzer(photos, fingerprint, false, nullptr, 2);
    SSignalCounts counts(analyzer, photos.size());
    analyzer.start();
    ASSERT_TRUE(counts.waitForEnd());
    EXPECT_EQ(analyzer.resultCount(), 20);
    EXPECT_EQ(int(analyzer.result(QStringLiteral("/photos/p3.jpg")).code), int(Error::Fatal));
    EXPECT_EQ(int(analyzer.result(QStringLiteral("/photos/p4.jpg")).code), int(Error::Fatal));
    EXPECT_EQ(int(analyzer.result(QStringLiteral("/photos/p5.jpg")).code), int(Error::Success));
    EXPECT_EQ(int(analyzer.result(QStringLiteral("/no/such.jpg")).code), int(Error::Invalid));
}

TEST(Analyzer, SamePathTwiceKeepsOneEntry)
{
    QList<QFileInfo> photos = fakePhotos(3);
    photos.append(photos.first());
    const auto fingerprint = std::make_shared<CScriptedFingerprint>(resultOf);
    CMultipleThreadAnalyzer analyzer(photos, fingerprint, false, nullptr, 2);
    SSignalCounts counts(analyzer, photos.size());
    analyzer.start();
    ASSERT_TRUE(counts.waitForEnd());
    EXPECT_EQ(fingerprint->calls(), 4);
    EXPECT_EQ(analyzer.resultCount(), 3);
}

// Cancelled at the first result: each worker finishes at most the photo in hand.
TEST(Analyzer, CancelStopsAfterThePhotoInHand)
{
    const int threads = 4;
    const QList<QFileInfo> photos = fakePhotos(200);
    const auto fingerprint = std::make_shared<CScriptedFingerprint>([](const QFileInfo& photo) {
        QThread::msleep(20);
        return resultOf(photo);
    });
    CMultipleThreadAnalyzer analyzer(photos, fingerprint, false, nullptr, threads);
    SSignalCounts counts(analyzer, photos.size());
    // Set on the worker's thread at the moment of the first result, whatever the machine's load.
    QObject::connect(&analyzer, &CMultipleThreadAnalyzer::imageFinished, &analyzer,
                     [&analyzer] { analyzer.cancel(); }, Qt::DirectConnection);
    analyzer.start();
    ASSERT_TRUE(counts.waitForEnd());
    EXPECT_TRUE(analyzer.isCancelled());
    EXPECT_EQ(counts.ends, 1);
    const int done = counts.total(counts.finished);
    EXPECT_GE(done, 1);
    EXPECT_LE(done, threads);
    EXPECT_EQ(counts.total(counts.started), done);
    EXPECT_EQ(fingerprint->calls(), done);
    EXPECT_EQ(analyzer.resultCount(), done);
    // Photos are handed out in list order.
    for (int i = 0; i < done; ++i)
        EXPECT_EQ(counts.started.at(i), 1) << i;
}

// A cancel reaches workers that wait for memory for the engine's decode: they give up, and the
// photos they held get no result, since they were never examined.
TEST(Analyzer, CancelReachesWorkersWaitingForMemory)
{
    QTemporaryDir dir;
    QList<QFileInfo> photos;
    for (int i = 0; i < 3; ++i) {
        const QString path = dir.filePath(QStringLiteral("p%1.bmp").arg(i));
        QImage image(320, 240, QImage::Format_RGB32);
        image.fill(Qt::gray);
        ASSERT_TRUE(image.save(path, "BMP"));
        photos.append(QFileInfo(path));
    }
    qutils::CMemoryBudget& budget = qutils::CMemoryBudget::pictureDecodes();
    ASSERT_TRUE(budget.acquire(budget.capacity()));
    const auto fingerprint = std::make_shared<CFingerprint>(FingerprintProperties(), QByteArray("record"));
    {
        CMultipleThreadAnalyzer analyzer(photos, fingerprint, false, nullptr, 2);
        SSignalCounts counts(analyzer, photos.size());
        std::atomic<int> started{0};
        QObject::connect(&analyzer, &CMultipleThreadAnalyzer::imageStarted, &analyzer, [&] { ++started; },
                         Qt::DirectConnection);
        analyzer.start();
        QElapsedTimer clock;
        clock.start();
        while (started < 2 && clock.elapsed() < 30000)
            QThread::msleep(10);
        ASSERT_EQ(started.load(), 2);
        analyzer.cancel();
        const bool ended = counts.waitForEnd(30000);
        budget.release(budget.capacity());
        ASSERT_TRUE(ended) << "the waiting workers did not give up";
        EXPECT_EQ(analyzer.resultCount(), 0);
        EXPECT_EQ(counts.total(counts.finished), 0);
    }
    EXPECT_EQ(budget.inUse(), 0);
}

// Destroying a running analyzer waits for its workers instead of tearing running threads down.
TEST(Analyzer, DestructionWaitsForRunningWorkers)
{
    std::atomic<int> completed{0};
    const auto fingerprint = std::make_shared<CScriptedFingerprint>([&completed](const QFileInfo& photo) {
        QThread::msleep(100);
        ++completed;
        return resultOf(photo);
    });
    {
        CMultipleThreadAnalyzer analyzer(fakePhotos(100), fingerprint, false, nullptr, 3);
        analyzer.start();
        QThread::msleep(20);
    }
    const int calls = fingerprint->calls();
    EXPECT_EQ(completed.load(), calls) << "a match was still running when the analyzer was gone";
    EXPECT_LT(calls, 100);
    QThread::msleep(150);
    EXPECT_EQ(fingerprint->calls(), calls) << "a worker went on after its analyzer was gone";
}

// A receiver connected directly runs on the worker's thread; reading the results there must find
// the photo's result already stored, and must not wait on the analyzer's own lock.
TEST(Analyzer, DirectlyConnectedReceiverReadsTheResult)
{
    const QList<QFileInfo> photos = fakePhotos(40);
    const auto fingerprint = std::make_shared<CScriptedFingerprint>(resultOf);
    auto analyzer = std::make_unique<CMultipleThreadAnalyzer>(photos, fingerprint, false, nullptr, 4);
    std::atomic<int> seen{0};
    std::atomic<int> wrong{0};
    QObject::connect(analyzer.get(), &CMultipleThreadAnalyzer::imageFinished, analyzer.get(),
                     [&, a = analyzer.get()](int index) {
                         const QFileInfo& photo = photos.at(index);
                         const auto got = a->result(photo.absoluteFilePath());
                         if (int(got.code) != int(resultOf(photo).code) || got.probability != resultOf(photo).probability
                             || a->resultCount() < 1)
                             ++wrong;
                         ++seen;
                     },
                     Qt::DirectConnection);
    SSignalCounts counts(*analyzer, photos.size());
    analyzer->start();
    if (!counts.waitForEnd(30000)) {
        // Workers stuck on the analyzer's lock would keep its destructor waiting for ever.
        analyzer.release();
        FAIL() << "the run did not end: a receiver that reads a result deadlocks its worker";
    }
    EXPECT_EQ(seen.load(), photos.size());
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(analyzer->resultCount(), photos.size());
}

TEST(Analyzer, ResultsBeforeTheEndAreLogged)
{
    testsupport::LogCapture log;
    const auto fingerprint = std::make_shared<CScriptedFingerprint>([](const QFileInfo& photo) {
        QThread::msleep(30);
        return resultOf(photo);
    });
    CMultipleThreadAnalyzer analyzer(fakePhotos(4), fingerprint, false, nullptr, 1);
    SSignalCounts counts(analyzer, 4);
    analyzer.start();
    analyzer.results();
    ASSERT_TRUE(counts.waitForEnd());
    EXPECT_EQ(analyzer.results().size(), 4);
    EXPECT_EQ(log.text().count(QStringLiteral("Cannot be called while analyze still running.")), 1);
}

// On the real engine, several threads give exactly what one-by-one matching gives.
TEST(AnalyzerOnPhotos, SameResultsAsSequentialMatching)
{
    if (!testsupport::havePhotos())
        GTEST_SKIP() << "real photos not found under " TESSALOC_TEST_DATA_DIR "/dresden/ff-jpg";
    const QString file = testsupport::learnedFingerprintFile();
    ASSERT_FALSE(file.isEmpty());
    Error code;
    const std::shared_ptr<CFingerprint> fingerprint = CFingerprint::load(QFileInfo(file), code);
    ASSERT_TRUE(fingerprint);
    const QList<QFileInfo> photos = testsupport::flatFields(0) + testsupport::flatFields(1);
    ASSERT_EQ(photos.size(), 20);

    QMap<QString, CFingerprint::SAnalysisResult> sequential;
    for (const QFileInfo& photo : photos)
        sequential.insert(qutils::absolutePathAsWritten(photo.filePath()), fingerprint->match(photo, true));
    int matched = 0;
    for (const auto& r : sequential)
        matched += r.matched ? 1 : 0;
    EXPECT_EQ(matched, 10);

    for (int round = 0; round < 5; ++round) {
        CMultipleThreadAnalyzer analyzer(photos, fingerprint, true);
        SSignalCounts counts(analyzer, photos.size());
        analyzer.start();
        ASSERT_TRUE(counts.waitForEnd());
        EXPECT_EQ(counts.ends, 1);
        EXPECT_EQ(counts.started, std::vector<int>(photos.size(), 1));
        EXPECT_EQ(counts.finished, std::vector<int>(photos.size(), 1));
        const auto results = analyzer.results();
        ASSERT_EQ(results.size(), sequential.size());
        for (auto it = sequential.cbegin(); it != sequential.cend(); ++it) {
            const auto got = results.value(it.key());
            EXPECT_EQ(got.matched, it->matched) << it.key().toStdString();
            EXPECT_EQ(got.probability, it->probability) << it.key().toStdString();
            EXPECT_EQ(got.correlation, it->correlation) << it.key().toStdString();
            EXPECT_EQ(int(got.code), int(it->code)) << it.key().toStdString();
        }
    }
}

} // namespace
