// HTTP request tasks against a local test server.
#include "sandbox.h"
#include "../../platform/tests/http_test_server.h"
#include "testnames.h"

#include <qutils/httptasks.h>

#include <platform/http.h>

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTemporaryDir>

#include <chrono>
#include <thread>

using namespace qutils;

namespace {

// The server's "/big" body.
QByteArray bigBody()
{
    // The bytes have to equal what the server sends for "/big". They repeat every 251 bytes (i = 0
    // gives 3, i = 1 gives 10, i = 36 wraps to 4), a length that no power-of-two block size is a
    // multiple of, so a block lost or moved shows up in a comparison.
    QByteArray b(1024 * 1024, '\0');
    for (int i = 0; i < b.size(); ++i)
        b[i] = static_cast<char>((i * 7 + 3) % 251);
    return b;
}

// What one run left behind. The starting status of -1 and body of "untouched" let a test tell a
// value the task wrote from one it never touched.
struct SRun
{
    bool success = false;
    int status = -1;
    QByteArray body = "untouched";
    std::vector<std::pair<qint64, qint64>> ranges;
    std::vector<qint64> positions;
};

class HttpTasks : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The folder comes first because the server is started on its path. A failed start leaves
        // s_server null, which SetUp turns into a skip. HttpTaskPaths inherits this pair of
        // functions and runs them again for its own suite, so the teardown has to leave both
        // pointers null.
        s_dir = new QTemporaryDir;
        s_server = new testhttp::Server;
        if (!s_dir->isValid() || !s_server->start(s_dir->path().toStdString())) {
            delete s_server;
            s_server = nullptr;
        }
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override
    {
        if (!s_server)
            GTEST_SKIP() << "python3 or openssl not available for the test server";
        ASSERT_TRUE(m_dir.isValid());
        // Lets a URL with the certificate's host name and the default port 443 reach the local
        // server. Routes and CA file are set outside the fixture object, so TearDown has to undo
        // them for the next test.
        platform::http::testing::addRoute(testhttp::certHost(), 443, "127.0.0.1", static_cast<uint16_t>(s_server->httpsPort()));
        platform::http::testing::setTrustedCaFile(s_server->caFile());
    }
    void TearDown() override
    {
        platform::http::testing::clearRoutes();
        platform::http::testing::setTrustedCaFile("");
    }

    static QUrl local(const QString& pathAndQuery)
    {
        // The path goes in last: escapes in it such as "%20" look like place markers to a later
        // arg() call. StrictMode makes a malformed path an invalid URL instead of letting QUrl
        // repair it.
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(s_server->httpPort()).arg(pathAndQuery), QUrl::StrictMode);
    }

    // Runs the task; `cancelAtPos` cancels it from the first position above that value.
    static SRun run(const QUrl& url, bool https, const QString& target = QString(), qint64 cancelAtPos = -1)
    {
        SRun r;
        CTaskPtr task = target.isEmpty() ? makeHttpGetTask(url, https, &r.status, &r.success, &r.body)
                                         : makeHttpDownloadTask(url, https, target, &r.status, &r.success);
        CTask* t = task.get();
        // Direct connections call the lambdas inside the emit, with no event loop needed. They
        // hold references to locals of this function, which is sound because execute() returns
        // before those go.
        QObject::connect(t, &CTask::progressRange, t, [&](qint64 a, qint64 b) { r.ranges.emplace_back(a, b); }, Qt::DirectConnection);
        // The default of -1 turns cancelling off; 0 lets a position of 0 pass and cancels at the
        // first one above it. The isCancelled() test keeps later positions from cancelling again.
        QObject::connect(t, &CTask::progressPos, t, [&, t](qint64 p) {
            r.positions.push_back(p);
            if (cancelAtPos >= 0 && p > cancelAtPos && !t->isCancelled())
                t->cancel();
        }, Qt::DirectConnection);
        task->execute();
        // A 404 or a cancel is reported through the success flag, not as a failed task, so this
        // holds for every run.
        EXPECT_FALSE(task->hasFailed());
        return r;
    }

    QString path(const char* name) const { return m_dir.filePath(QLatin1String(name)); }

    static testhttp::Server* s_server;
    static QTemporaryDir* s_dir;
    QTemporaryDir m_dir;
};

testhttp::Server* HttpTasks::s_server = nullptr;
QTemporaryDir* HttpTasks::s_dir = nullptr;

TEST_F(HttpTasks, DeclaredLengthBodyArrivesWholeWithRisingProgress)
{
    const SRun r = run(local(QStringLiteral("/big")), false);
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.status, 200);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two bodies of a megabyte each.
    EXPECT_TRUE(r.body == bigBody());
    ASSERT_EQ(r.ranges.size(), 1u);
    // Positions are shares of 10000, not bytes: the body has 1048576 of them, yet the last
    // position is 10000.
    EXPECT_EQ(r.ranges[0], std::make_pair(qint64(0), qint64(10000)));
    ASSERT_GE(r.positions.size(), 2u);
    EXPECT_TRUE(std::is_sorted(r.positions.begin(), r.positions.end()));
    EXPECT_EQ(r.positions.back(), 10000);
}

TEST_F(HttpTasks, DownloadWritesTheFileAndNoBody)
{
    const SRun r = run(local(QStringLiteral("/big")), false, path("installer.bin"));
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, QByteArray("untouched"));
    EXPECT_TRUE(testsupport::readAll(path("installer.bin")) == bigBody());
}

TEST_F(HttpTasks, NotFoundIsAFailureWithItsStatus)
{
    const SRun r = run(local(QStringLiteral("/missing")), false);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, QByteArray("untouched"));
}

TEST_F(HttpTasks, CancelMidDownloadFailsAndKeepsTheOldFile)
{
    QFile old(path("installer.bin"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old installer");
    old.close();
    const SRun r = run(local(QStringLiteral("/big")), false, path("installer.bin"), 0);
    EXPECT_FALSE(r.success);
    // A position shows that the transfer had begun, and a last one below 10000 that the cancel
    // came before its end.
    ASSERT_FALSE(r.positions.empty());
    EXPECT_LT(r.positions.back(), 10000);
    EXPECT_EQ(testsupport::readAll(path("installer.bin")), QByteArray("old installer"));
}

TEST_F(HttpTasks, CancelFromAnotherThreadStopsARequestThatGetsNoAnswer)
{
    // Takes the connection and never answers: no progress call could notice the cancel.
    QTcpServer silent;
    // With no port given the system picks a free one. The kernel completes the connection from the
    // listen queue, so no event loop has to run here.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    int status = -1;
    // Starts as true, so that false at the end can only come from the task.
    bool success = true;
    QByteArray body = "untouched";
    CTaskPtr task = makeHttpGetTask(QUrl(QStringLiteral("http://127.0.0.1:%1/never").arg(silent.serverPort())), false,
                                    &status, &success, &body);
    // The 300 ms let the request get as far as waiting for its answer; the limit of 1500 ms below
    // then leaves about 1200 ms for the cancel to take effect.
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        task->cancel();
    });
    QElapsedTimer timer;
    timer.start();
    task->execute();
    const qint64 elapsed = timer.elapsed();
    // Joined before the checks, since destroying a joinable std::thread ends the process, and the
    // thread still uses the task.
    canceller.join();
    EXPECT_LT(elapsed, 1500);
    EXPECT_FALSE(success);
    EXPECT_EQ(body, QByteArray("untouched"));
}

TEST_F(HttpTasks, TaskCancelledBeforeItRunsSendsNothing)
{
    int status = -1;
    bool success = true;
    CTaskPtr task = makeHttpGetTask(local(QStringLiteral("/ok")), false, &status, &success, nullptr);
    task->cancel();
    task->execute();
    EXPECT_FALSE(success);
    EXPECT_EQ(status, 0) << "no answer was asked for";
}

struct PathCase
{
    const char* sent;
};

using testnames::readableName;

// The case's name in test listings, instead of its bytes.
void PrintTo(const PathCase& c, std::ostream* out)
{
    *out << readableName(c.sent);
}

class HttpTaskPaths : public HttpTasks, public ::testing::WithParamInterface<PathCase>
{
};

TEST_P(HttpTaskPaths, PathAndQueryReachTheServerAsSent)
{
    const QString sent = QString::fromLatin1(GetParam().sent);
    const SRun r = run(local(sent), false);
    ASSERT_TRUE(r.success);
    // The echoed request line is matched up to its line break, so anything added after the path
    // and query fails too.
    EXPECT_TRUE(r.body.startsWith("GET " + sent.toLatin1() + "\n")) << r.body.constData();
    EXPECT_TRUE(r.body.contains("User-Agent: FENWOLD(7.0/;p)\n"));
}

// Decoding an escape would change the request: "%3F" would start a query, and "%26" would split
// one parameter in two.
INSTANTIATE_TEST_SUITE_P(Encoding, HttpTaskPaths,
                         ::testing::Values(PathCase{"/echo/my%20file.exe"}, PathCase{"/echo/a%3Fb"},
                                           PathCase{"/echo/x?name=a%26b&v=1%202"}, PathCase{"/echo/caf%C3%A9"}),
                         [](const ::testing::TestParamInfo<PathCase>& info) {
                             // The index keeps the names unique even if two readable forms are
                             // equal.
                             return std::to_string(info.index) + "_" + ::testing::PrintToString(info.param);
                         });

TEST_F(HttpTasks, GivenPathAndQueryAreSentByteForByte)
{
    // A URL cannot carry them: QUrl turns "%5F", "%2E" and "%2D" back into "_", "." and "-".
    const QByteArray sent = "/echo/update?oem=YP%5FWXLQJWNI&build=2%2E0%2E0%2E17042&os=6%2E1%2D18";
    SHttpOptions options;
    options.pathAndQuery = sent;
    int status = -1;
    bool success = false;
    QByteArray body;
    // The URL supplies host and port only; its path differs from the one in the options, so a
    // match proves that the options win.
    makeHttpGetTask(local(QStringLiteral("/elsewhere?x=1")), false, &status, &success, &body, options)->execute();
    ASSERT_TRUE(success);
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(body.startsWith("GET " + sent + "\n")) << body.constData();
}

TEST_F(HttpTasks, BoundsOfTheOptionsFailTheRequestWithoutABody)
{
    const auto withOptions = [](qint64 maxSize, qint64 exactSize, quint32 timeLimitMs) {
        SHttpOptions options;
        options.maxBodySize = maxSize;
        options.exactBodySize = exactSize;
        options.timeLimitMs = timeLimitMs;
        return options;
    };
    // "/big" has 1048576 bytes: a maximum of exactly that passes, one byte less fails, and so does
    // an exact size of 1000.
    const struct
    {
        const char* path;
        SHttpOptions options;
        bool success;
    } cases[] = {
        {"/big", withOptions(1024 * 1024, 1024 * 1024, 30000), true},
        {"/big", withOptions(1024 * 1024 - 1, -1, 0), false},
        {"/big", withOptions(-1, 1000, 0), false},
        {"/trickle", withOptions(-1, -1, 500), false}, // 100 bytes in 5 s
    };
    for (const auto& c : cases) {
        int status = -1;
        // Starts as the opposite of the expected result, so a task that never writes it fails the
        // check.
        bool success = !c.success;
        QByteArray body = "untouched";
        QElapsedTimer timer;
        timer.start();
        makeHttpGetTask(local(QLatin1String(c.path)), false, &status, &success, &body, c.options)->execute();
        EXPECT_EQ(success, c.success) << c.path;
        // Less than the 5 s "/trickle" needs, so waiting for its whole body would fail here.
        EXPECT_LT(timer.elapsed(), 3000) << c.path;
        if (c.success) {
            EXPECT_TRUE(body == bigBody());
        } else {
            EXPECT_EQ(body, QByteArray("untouched")) << c.path;
        }
    }
}

// The URL names no port, so 443 applies, which the route from SetUp leads to the test server.
TEST_F(HttpTasks, SchemeOfTheUrlChoosesHttps)
{
    // Given "not secure", an https address still goes over TLS to its default port.
    const SRun r = run(QUrl(QStringLiteral("https://%1/ok").arg(QLatin1String(testhttp::certHost()))), false);
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.body, QByteArray("hello world"));
}

} // namespace
