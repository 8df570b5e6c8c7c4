// The update engine against a local HTTPS update server: the check, the installer's download and
// its elevated start.
#include "fake_pkexec.h"
#include "support.h"

#include <qupdates/applicationupdate.h>
#include <qupdates/elevatedstart.h>
#include <qupdates/privatefolder.h>

#include <qutils/appsettings.h>
#include <qutils/debuglog.h>

#include <basic/environment.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QThread>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include <sys/stat.h>

using namespace qupdates;
using testsupport::CFakePkexec;
using testsupport::CUpdateServer;
using testsupport::CUpdateServerTest;
using testsupport::waitUntil;

namespace {

QByteArray installerBytes(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 31 + 7) % 253);
    return bytes;
}

QStringList folderEntries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

class UpdateEngine : public CUpdateServerTest<>
{
protected:
    void TearDown() override
    {
        stopEngine();
        CUpdateServer::unroute();
    }

    // Makes the engine and counts its signal from the first moment on.
    CApplicationUpdate* startEngine()
    {
        m_engine = qupdates::init();
        m_signals = std::make_shared<std::atomic<int>>(0);
        auto counter = m_signals;
        QObject::connect(m_engine, &CApplicationUpdate::updatesAvailabilityChanged, [counter] { ++*counter; });
        return m_engine;
    }
    bool waitForCheck()
    {
        auto counter = m_signals;
        return waitUntil([counter] { return counter->load() > 0; });
    }
    // Released as the program releases it at exit.
    void stopEngine()
    {
        if (!m_engine)
            return;
        qupdates::deinit();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_engine = nullptr;
    }
    int signalCount() const { return m_signals ? m_signals->load() : 0; }

    // An engine whose check found `version` with an installer of `size` bytes.
    CApplicationUpdate* engineThatFound(const char* version, int size)
    {
        s_server->serveDocument(testsupport::updateDocument(version, QByteArray::number(size).constData(),
                                                            testsupport::serverUrl(QStringLiteral("/files/x"))));
        CApplicationUpdate* engine = startEngine();
        EXPECT_TRUE(waitForCheck());
        return engine;
    }

    CApplicationUpdate* m_engine = nullptr;
    std::shared_ptr<std::atomic<int>> m_signals;
};

TEST_F(UpdateEngine, CheckOutcomeAndExactlyOneSignal)
{
    using A = CApplicationUpdate;
    ASSERT_EQ(testsupport::runningVersion().text(), QStringLiteral("2.0.0.17042"));
    const QString url = testsupport::serverUrl(QStringLiteral("/files/UpdateTessaloc.run"));
    const struct
    {
        const char* name;
        CUpdateServer::Route route;
        QByteArray document; // empty: the server has none (404)
        A::UpdatesAvailability availability;
        const char* latest;  // the version the engine reports
        int size;
        const char* logged;  // the end of the failed check's line in the log; null: none
    } cases[] = {
        {"the running version", CUpdateServer::TrustedServer, testsupport::updateDocument("2.0.0.17042", "1000", url),
         A::UpToDate, "2.0.0.17042", 1000, nullptr},
        {"a higher build alone", CUpdateServer::TrustedServer, testsupport::updateDocument("2.0.1.0", "2000", url),
         A::UpdateAvailable, "2.0.1.0", 2000, nullptr},
        {"a higher revision", CUpdateServer::TrustedServer, testsupport::updateDocument("2.0.0.17043", "3", url),
         A::UpdateAvailable, "2.0.0.17043", 3, nullptr},
        {"a lower version", CUpdateServer::TrustedServer, testsupport::updateDocument("1.65535.0.0", "4000", url),
         A::UpToDate, "1.65535.0.0", 4000, nullptr},
        {"no server", CUpdateServer::NoServer, testsupport::updateDocument("3.0.0.0", "1", url),
         A::AvailabilityUnknown, "-1.-1.-1.-1", -1, "could not be asked (error 12029)"},
        {"a certificate of another authority", CUpdateServer::OtherAuthority,
         testsupport::updateDocument("3.0.0.0", "1", url), A::AvailabilityUnknown, "-1.-1.-1.-1", -1,
         "could not be asked (error 12045)"},
        {"no document", CUpdateServer::TrustedServer, QByteArray(), A::AvailabilityUnknown, "-1.-1.-1.-1", -1,
         "answered with status 404"},
        {"a refused document", CUpdateServer::TrustedServer, testsupport::updateDocument("3.0.0.0", "0", url),
         A::AvailabilityUnknown, "-1.-1.-1.-1", -1, "Update check failed: the server's update document was refused"},
        {"a size that is no number", CUpdateServer::TrustedServer, testsupport::updateDocument("3.0.0.0", "abc", url),
         A::AvailabilityUnknown, "-1.-1.-1.-1", -1, "Update check failed: the server's update document was refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s_server->reset();
        s_server->route(c.route);
        if (!c.document.isEmpty())
            s_server->serveDocument(c.document);
        testsupport::LogCapture log;
        qutils::CDebugLog::instance()->setLevel(qutils::LevelInfo);
        CApplicationUpdate* engine = startEngine();
        EXPECT_EQ(engine->updatesAvailability(), A::AvailabilityUnknown) << "before the check ends";
        ASSERT_TRUE(waitForCheck());
        EXPECT_EQ(engine->updatesAvailability(), c.availability);
        qutils::CVersion latest;
        EXPECT_EQ(engine->latestVersion(latest), c.availability);
        EXPECT_EQ(latest.text(), QLatin1String(c.latest));
        EXPECT_EQ(engine->updateSize(), c.size);
        // A failed check is one line of the log saying why.
        const QStringList failed = log.lines().filter(QStringLiteral("Update check failed"));
        if (!c.logged) {
            EXPECT_TRUE(failed.isEmpty()) << log.text().toStdString();
        } else {
            ASSERT_EQ(failed.size(), 1) << log.text().toStdString();
            EXPECT_TRUE(failed.at(0).endsWith(QLatin1String(c.logged))) << failed.at(0).toStdString();
        }
        stopEngine();
        EXPECT_EQ(signalCount(), 1);
        const int served = c.route == CUpdateServer::TrustedServer ? 1 : 0;
        EXPECT_EQ(s_server->requests().size(), served) << "one request per run";
    }
}

TEST_F(UpdateEngine, RequestReachesTheServerWithItsQueryInOrder)
{
    testsupport::CEnvironment locale("LC_ALL", "fr_CH.UTF-8");
    testsupport::CEnvironment zone("TZ", "CET-1");
    startEngine();
    ASSERT_TRUE(waitForCheck());
    const QStringList requests = s_server->requests();
    ASSERT_EQ(requests.size(), 1);
    const QString prefix = QStringLiteral("https /asp/update7.asp?");
    ASSERT_TRUE(requests[0].startsWith(prefix)) << requests[0].toStdString();
    QStringList keys;
    QString tz;
    for (const QString& pair : requests[0].mid(prefix.size()).split(QLatin1Char('&'))) {
        keys << pair.section(QLatin1Char('='), 0, 0);
        if (keys.last() == QLatin1String("tz"))
            tz = pair.section(QLatin1Char('='), 1);
    }
    EXPECT_EQ(keys, (QStringList{QStringLiteral("os"), QStringLiteral("cc"), QStringLiteral("lc"), QStringLiteral("tz"),
                                 QStringLiteral("Product"), QStringLiteral("build"), QStringLiteral("lang")}));
    EXPECT_EQ(tz, QStringLiteral("60"));
    EXPECT_TRUE(requests[0].contains(QStringLiteral("&cc=CH&lc=fr&")));
    EXPECT_TRUE(requests[0].contains(QStringLiteral("&Product=I&build=")));
}

TEST_F(UpdateEngine, RequestLineCarriesTheQueryAsBuiltWithTheProgramsVersion)
{
    startEngine();
    ASSERT_TRUE(waitForCheck());
    const QStringList requests = s_server->requests();
    ASSERT_EQ(requests.size(), 1);
    // Byte for byte: the encoder's "%2E", "%5F" and "%2D" stay as they are on the wire.
    EXPECT_EQ(requests[0], QStringLiteral("https ") + QString::fromStdWString(buildUpdateRequestPath(false)));
    // The version the program runs as (and shows and compares with the server's), not just
    // whatever the query's own source says.
    const QString version = testsupport::runningVersion().text();
    ASSERT_EQ(version, QStringLiteral("2.0.0.17042"));
    EXPECT_TRUE(requests[0].contains(QStringLiteral("&build=2%2E0%2E0%2E17042&"))) << requests[0].toStdString();
}

// The client stops reading there, but the sockets between hold a few megabytes more.
constexpr qint64 kFarBelowWhatWasOffered = 64 * 1024 * 1024;

TEST_F(UpdateEngine, CheckReadsAtMostTheDocumentLimit)
{
    // A document padded to a size, with the newer version.
    const auto paddedDocument = [](int size) {
        QByteArray xml = testsupport::updateDocument("3.0.0.0", "1000", testsupport::serverUrl(QStringLiteral("/x")));
        const QByteArray open = "<!--", close = "-->";
        xml += open + QByteArray(size - xml.size() - open.size() - close.size(), ' ') + close;
        return xml;
    };
    const struct
    {
        const char* name;
        QByteArray document;
        const char* mode; // how the server sends it; null: as it is
        CApplicationUpdate::UpdatesAvailability availability;
    } cases[] = {
        {"exactly the limit", paddedDocument(kMaxUpdateDocumentSize), nullptr, CApplicationUpdate::UpdateAvailable},
        {"one byte more", paddedDocument(kMaxUpdateDocumentSize + 1), nullptr, CApplicationUpdate::AvailabilityUnknown},
        {"a declared 512 MiB", paddedDocument(1000), "huge", CApplicationUpdate::AvailabilityUnknown},
        {"512 MiB up to the connection's end", paddedDocument(1000), "huge-unsized",
         CApplicationUpdate::AvailabilityUnknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s_server->reset();
        s_server->serveDocument(c.document);
        if (c.mode)
            s_server->serveDocumentAs(c.mode);
        CApplicationUpdate* engine = startEngine();
        ASSERT_TRUE(waitForCheck());
        EXPECT_EQ(engine->updatesAvailability(), c.availability);
        if (c.mode) {
            ASSERT_TRUE(waitUntil([] { return s_server->bytesSent(QStringLiteral("/asp/update7.asp")) >= 0; }));
            EXPECT_LT(s_server->bytesSent(QStringLiteral("/asp/update7.asp")), kFarBelowWhatWasOffered);
        }
        stopEngine();
    }
}

// Restores the program's time limits after a test that shortened them.
struct STimeLimitsRestorer
{
    ~STimeLimitsRestorer() { qupdates::testing::setTransferTimeLimits(STransferTimeLimits()); }
};

TEST_F(UpdateEngine, TricklingServerEndsTheCheckAtItsTimeLimit)
{
    STimeLimitsRestorer restorer;
    STransferTimeLimits limits;
    limits.documentMs = 1500;
    qupdates::testing::setTransferTimeLimits(limits);
    s_server->serveDocument(testsupport::updateDocument("3.0.0.0", "1000", testsupport::serverUrl(QStringLiteral("/x"))));
    s_server->serveDocumentAs("trickle"); // some 30 s for the whole document
    QElapsedTimer timer;
    timer.start();
    CApplicationUpdate* engine = startEngine();
    ASSERT_TRUE(waitForCheck());
    EXPECT_GE(timer.elapsed(), 1000);
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_EQ(engine->updatesAvailability(), CApplicationUpdate::AvailabilityUnknown);
}

TEST(TransferTimeLimits, InstallerGetsItsSizeAtASlowButRealRate)
{
    // A minute, and a second per 16 KiB.
    const STransferTimeLimits limits;
    EXPECT_EQ(limits.installerMs(0), 60000u);
    EXPECT_EQ(limits.installerMs(1572864), 156000u);
    // The largest size a document can announce still gives a limit, of some 36 hours.
    EXPECT_EQ(limits.installerMs(INT32_MAX), 60000u + 131071999u);
}

TEST_F(UpdateEngine, ClosingWhileTheServerStallsEndsTheCheckAtOnce)
{
    s_server->stallDocument();
    startEngine();
    ASSERT_TRUE(waitUntil([] { return s_server->requests().size() == 1; }));
    QElapsedTimer timer;
    timer.start();
    stopEngine();
    EXPECT_LT(timer.elapsed(), 1000);
    // The check's thread has ended: it reported before deinit returned, and nothing is left.
    EXPECT_EQ(signalCount(), 1);
    EXPECT_FALSE(CApplicationUpdate::exists());
}

TEST_F(UpdateEngine, ReleaseBeforeTheEventLoopRanStartsNoCheck)
{
    s_server->serveDocument(testsupport::updateDocument("3.0.0.0", "10", testsupport::serverUrl(QStringLiteral("/x"))));
    qupdates::init();
    qupdates::deinit();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    EXPECT_FALSE(CApplicationUpdate::exists());
    EXPECT_TRUE(s_server->requests().isEmpty());
}

TEST_F(UpdateEngine, OutcomeCanArriveThroughAQueuedCallByName)
{
    s_server->route(CUpdateServer::NoServer);
    CApplicationUpdate* engine = startEngine();
    ASSERT_TRUE(waitForCheck());
    ASSERT_EQ(engine->updatesAvailability(), CApplicationUpdate::AvailabilityUnknown);
    CUpdateInfo info;
    ASSERT_TRUE(info.fromXml(testsupport::updateDocument("2.1.0.0", "1572864", QStringLiteral("https://x/"))));
    // Queued calls need both types under the names the signatures use.
    ASSERT_TRUE(QMetaObject::invokeMethod(
        engine, "setUpdatesAvailability", Qt::QueuedConnection,
        Q_ARG(qupdates::CApplicationUpdate::UpdatesAvailability, CApplicationUpdate::UpdateAvailable),
        Q_ARG(qupdates::CUpdateInfo, info)));
    ASSERT_TRUE(waitUntil([this] { return signalCount() == 2; }));
    qutils::CVersion latest;
    EXPECT_EQ(engine->latestVersion(latest), CApplicationUpdate::UpdateAvailable);
    EXPECT_EQ(latest.text(), QStringLiteral("2.1.0.0"));
    EXPECT_EQ(engine->updateSize(), 1572864);
}

TEST_F(UpdateEngine, GoodDownloadIsCompleteAndStartsTheInstallerOnceWithItsWords)
{
    const QByteArray installer = installerBytes(300000);
    s_server->serveFile(QStringLiteral("UpdateTessaloc.run"), installer);
    CApplicationUpdate* engine = engineThatFound("3.0.0.0", installer.size());
    ASSERT_EQ(engine->updatesAvailability(), CApplicationUpdate::UpdateAvailable);
    EXPECT_EQ(engine->installerFileName(), QStringLiteral("UpdateTessaloc.run"));
    s_server->serveDocument(testsupport::updateDocument(
        "3.0.0.0", QByteArray::number(installer.size()).constData(),
        testsupport::serverUrl(QStringLiteral("/files/UpdateTessaloc.run"))));

    const std::unique_ptr<CDownloadFolder> download = CDownloadFolder::create();
    ASSERT_NE(download, nullptr);
    const QString folder = download->path();
    // Not where the program's exit removes everything: the installer may not have been read yet.
    EXPECT_TRUE(folder.startsWith(CApplicationUpdate::downloadsFolder() + QLatin1Char('/')));
    EXPECT_FALSE(folder.startsWith(QString::fromStdWString(basGetTempPath())));
    EXPECT_TRUE(isPrivateFolder(folder));

    int result = CApplicationUpdate::DownloadFailed;
    qutils::CTaskPtr task = engine->makeDownloadTask(QDir(folder), &result);
    std::vector<std::pair<qint64, qint64>> ranges;
    std::vector<qint64> positions;
    QObject::connect(task.get(), &qutils::CTask::progressRange, [&](qint64 a, qint64 b) { ranges.emplace_back(a, b); });
    QObject::connect(task.get(), &qutils::CTask::progressPos, [&](qint64 p) { positions.push_back(p); });
    task->execute();
    EXPECT_EQ(result, CApplicationUpdate::DownloadSucceeded);
    EXPECT_FALSE(task->hasFailed());

    const QString path = QDir(folder).filePath(QStringLiteral("UpdateTessaloc.run"));
    EXPECT_TRUE(testsupport::readAll(path) == installer);
    EXPECT_EQ(folderEntries(folder), QStringList{QStringLiteral("UpdateTessaloc.run")});
    EXPECT_TRUE(QFileInfo(path).permissions() & QFile::ExeOwner);

    const qint64 total = installer.size();
    ASSERT_FALSE(ranges.empty());
    EXPECT_EQ(ranges.front(), std::make_pair(qint64(0), total));
    ASSERT_FALSE(positions.empty());
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_GE(positions.front(), 0);
    EXPECT_EQ(positions.back(), total);

    const QStringList requests = s_server->requests();
    ASSERT_EQ(requests.size(), 3) << "the check, the document again, the installer";
    EXPECT_TRUE(requests[1].startsWith(QStringLiteral("https /asp/update7.asp?")));
    EXPECT_EQ(requests[2], QStringLiteral("https /files/UpdateTessaloc.run"));

    CFakePkexec pkexec;
    qutils::CAppSettings::setString(QStringLiteral("Options/UpdateParameters"),
                                    QStringLiteral("/silent --dir \"two words\" 'it''s' $(touch x) ;"));
    EXPECT_TRUE(engine->startInstaller(*download));
    EXPECT_FALSE(download->isHeld()) << "the keeper has it now";
    ASSERT_TRUE(pkexec.waitForCalls(1, true));
    const QList<QStringList> calls = pkexec.calls();
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0], (QStringList{path, QStringLiteral("/silent"), QStringLiteral("--dir"), QStringLiteral("two words"),
                                     QStringLiteral("its"), QStringLiteral("$(touch"), QStringLiteral("x)"),
                                     QStringLiteral(";")}));
    // The download folder went with pkexec's keeper, which removes it once pkexec has ended.
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(folder); }, 10000));
}

// A download folder nothing holds is a leftover of a run that was killed, and goes at the next
// start; one still held (a download under way, or an installer's keeper waiting for pkexec)
// stays, as does anything that is not a download folder.
TEST_F(UpdateEngine, LeftoverDownloadsGoAtStartAndHeldOnesStay)
{
    const QString root = CApplicationUpdate::downloadsFolder();
    std::unique_ptr<CDownloadFolder> download = CDownloadFolder::create();
    ASSERT_NE(download, nullptr);
    const QString held = download->path();
    ASSERT_TRUE(held.startsWith(root + QLatin1Char('/')));
    const QString left = createPrivateFolder(root, QStringLiteral("update-"));
    ASSERT_FALSE(left.isEmpty());
    ASSERT_TRUE(testsupport::writeFile(QDir(left).filePath(QStringLiteral("UpdateTessaloc.run")), "x"));
    const QString other = QDir(root).filePath(QStringLiteral("notes"));
    ASSERT_TRUE(QDir().mkpath(other));
    // In the shared temporary folder: one of ours left behind, and one that is not private.
    const QString temporary = QFileInfo(QDir::tempPath()).canonicalFilePath();
    const QString leftInTemporary = createPrivateFolder(temporary, QStringLiteral("Tessaloc-update-"));
    ASSERT_FALSE(leftInTemporary.isEmpty());
    const QString notPrivate = temporary + QStringLiteral("/Tessaloc-update-open");
    ASSERT_TRUE(QDir().mkpath(notPrivate));
    ASSERT_TRUE(QFile::setPermissions(notPrivate, QFileDevice::Permissions(0x7755)));

    CApplicationUpdate::removeLeftoverDownloads();
    EXPECT_FALSE(QFileInfo::exists(left));
    EXPECT_FALSE(QFileInfo::exists(leftInTemporary));
    EXPECT_TRUE(QFileInfo(notPrivate).isDir()) << "not ours to judge";
    EXPECT_TRUE(QFileInfo(held).isDir());
    EXPECT_TRUE(QFileInfo(other).isDir());
    QDir(notPrivate).removeRecursively();

    download.reset();
    EXPECT_FALSE(QFileInfo::exists(held));
    QDir(other).removeRecursively();
}

enum class ECancel
{
    Never,
    DuringDocument, // while the document is fetched again
    AfterDocument,  // once the document is read, before the installer is asked for
    DuringBody,     // after the first bytes of the installer, while the server is silent
    AfterBody,      // once the whole installer has arrived
};

TEST_F(UpdateEngine, FailedOrCancelledDownloadLeavesNoInstallerAndStartsNothing)
{
    const QByteArray installer = installerBytes(200000);
    const QByteArray size = QByteArray::number(installer.size());
    const struct
    {
        const char* name;
        QString url;
        QByteArray size;
        ECancel cancel;
        const char* fileRequest; // the installer request the server must (or must not, when null) see
    } cases[] = {
        {"an http address", testsupport::serverUrl(QStringLiteral("/files/UpdateTessaloc.run"), false), size,
         ECancel::Never, nullptr},
        {"an ftp address", QStringLiteral("ftp://updates.harlune.example/UpdateTessaloc.run"), size, ECancel::Never,
         nullptr},
        {"a size mismatch", testsupport::serverUrl(QStringLiteral("/files/UpdateTessaloc.run")),
         QByteArray::number(installer.size() + 1), ECancel::Never, "https /files/UpdateTessaloc.run"},
        {"a smaller document size", testsupport::serverUrl(QStringLiteral("/files/UpdateTessaloc.run")),
         QByteArray::number(installer.size() - 1), ECancel::Never, "https /files/UpdateTessaloc.run"},
        {"a server that stops mid-body", testsupport::serverUrl(QStringLiteral("/cut/UpdateTessaloc.run")), size,
         ECancel::Never, "https /cut/UpdateTessaloc.run"},
        {"a missing installer", testsupport::serverUrl(QStringLiteral("/files/absent.run")), size, ECancel::Never,
         "https /files/absent.run"},
        {"a cancel during the document", testsupport::serverUrl(QStringLiteral("/files/UpdateTessaloc.run")), size,
         ECancel::DuringDocument, nullptr},
        {"a cancel during the body", testsupport::serverUrl(QStringLiteral("/slow/UpdateTessaloc.run")), size,
         ECancel::DuringBody, "https /slow/UpdateTessaloc.run"},
        {"a cancel after the document", testsupport::serverUrl(QStringLiteral("/files/UpdateTessaloc.run")), size,
         ECancel::AfterDocument, nullptr},
        {"a cancel after the body", testsupport::serverUrl(QStringLiteral("/files/UpdateTessaloc.run")), size,
         ECancel::AfterBody, "https /files/UpdateTessaloc.run"},
        {"a declared 512 MiB", testsupport::serverUrl(QStringLiteral("/huge/UpdateTessaloc.run")), size,
         ECancel::Never, "https /huge/UpdateTessaloc.run"},
        {"512 MiB up to the connection's end", testsupport::serverUrl(QStringLiteral("/huge-unsized/UpdateTessaloc.run")),
         size, ECancel::Never, "https /huge-unsized/UpdateTessaloc.run"},
        {"a server that sends five bytes a second", testsupport::serverUrl(QStringLiteral("/trickle/UpdateTessaloc.run")),
         size, ECancel::Never, "https /trickle/UpdateTessaloc.run"},
    };
    // The trickle would take 11 hours; its limit is made short here.
    STimeLimitsRestorer restorer;
    STransferTimeLimits limits;
    limits.installerBaseMs = 3000;
    limits.installerBytesPerSecond = 100 * 1024 * 1024;
    qupdates::testing::setTransferTimeLimits(limits);
    s_server->serveFile(QStringLiteral("UpdateTessaloc.run"), installer);
    CApplicationUpdate* engine = engineThatFound("3.0.0.0", installer.size());
    ASSERT_EQ(engine->updatesAvailability(), CApplicationUpdate::UpdateAvailable);
    CFakePkexec pkexec;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s_server->reset();
        s_server->serveFile(QStringLiteral("UpdateTessaloc.run"), installer);
        s_server->serveDocument(testsupport::updateDocument("3.0.0.0", c.size.constData(), c.url));
        if (c.cancel == ECancel::DuringDocument)
            s_server->stallDocument();
        const std::unique_ptr<CDownloadFolder> download = CDownloadFolder::create();
        ASSERT_NE(download, nullptr);
        const QString folder = download->path();

        int result = CApplicationUpdate::DownloadFailed;
        qutils::CTaskPtr task = engine->makeDownloadTask(QDir(folder), &result);
        std::atomic<qint64> lastPos{-1};
        // The document's part of the progress ends at 2, the installer's at its size - 2; each
        // end is reported again when its step has returned.
        const qint64 documentEnd = 2;
        const qint64 bodyEnd = installer.size() - 2;
        int bodyEnds = 0;
        qutils::CTask* t = task.get();
        QObject::connect(t, &qutils::CTask::progressPos, [&, t](qint64 p) {
            lastPos = p;
            const bool afterDocument = c.cancel == ECancel::AfterDocument && p == documentEnd;
            const bool afterBody = c.cancel == ECancel::AfterBody && p == bodyEnd && ++bodyEnds == 2;
            if ((afterDocument || afterBody) && !t->isCancelled())
                t->cancel();
        });
        // Run as the progress page runs it: on a thread of its own, cancelled from this one.
        QElapsedTimer timer;
        timer.start();
        std::thread runner([task] { task->execute(); });
        if (c.cancel == ECancel::DuringDocument) {
            EXPECT_TRUE(waitUntil([] { return s_server->requests().size() == 1; }));
            task->cancel();
        } else if (c.cancel == ECancel::DuringBody) {
            EXPECT_TRUE(waitUntil([&] { return lastPos.load() > 2; }));
            task->cancel();
        }
        runner.join();
        if (c.cancel == ECancel::DuringDocument || c.cancel == ECancel::DuringBody) {
            EXPECT_LT(timer.elapsed(), 5000) << "the server would have been silent for 30 s";
        }
        if (c.url.contains(QLatin1String("/huge")) || c.url.contains(QLatin1String("/trickle"))) {
            EXPECT_LT(timer.elapsed(), 10000);
            const QString path = QUrl(c.url).path();
            EXPECT_TRUE(waitUntil([&] { return s_server->bytesSent(path) >= 0; }));
            EXPECT_LT(s_server->bytesSent(path), kFarBelowWhatWasOffered);
        }

        EXPECT_EQ(result, CApplicationUpdate::DownloadFailed);
        EXPECT_EQ(folderEntries(folder), QStringList()) << "no installer and no part of one";
        EXPECT_FALSE(engine->startInstaller(*download));
        EXPECT_TRUE(pkexec.calls().isEmpty());

        QStringList fileRequests;
        for (const QString& request : s_server->requests()) {
            if (!request.contains(QLatin1String("/asp/update7.asp")))
                fileRequests << request;
        }
        if (c.fileRequest) {
            EXPECT_EQ(fileRequests, QStringList{QLatin1String(c.fileRequest)});
        } else {
            EXPECT_EQ(fileRequests, QStringList()) << "nothing was fetched from that address";
        }
    }
}

TEST_F(UpdateEngine, DownloadIntoAFolderOthersCanReachIsRefused)
{
    const QByteArray installer = installerBytes(1000);
    s_server->serveFile(QStringLiteral("UpdateTessaloc.run"), installer);
    CApplicationUpdate* engine = engineThatFound("3.0.0.0", installer.size());
    s_server->serveDocument(testsupport::updateDocument("3.0.0.0", "1000",
                                                        testsupport::serverUrl(QStringLiteral("/files/UpdateTessaloc.run"))));
    QTemporaryDir shared;
    ASSERT_TRUE(shared.isValid());
    QFile::setPermissions(shared.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                             | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
    int result = CApplicationUpdate::DownloadFailed;
    engine->makeDownloadTask(QDir(shared.path()), &result)->execute();
    EXPECT_EQ(result, CApplicationUpdate::DownloadFailed);
    EXPECT_EQ(folderEntries(shared.path()), QStringList());
    EXPECT_EQ(s_server->requests().size(), 1) << "only the check asked the server";

    // A download folder opened to others after the download is not started from either.
    const std::unique_ptr<CDownloadFolder> opened = CDownloadFolder::create();
    ASSERT_NE(opened, nullptr);
    ASSERT_TRUE(testsupport::writeFile(opened->dir().filePath(engine->installerFileName()), installer));
    ASSERT_EQ(::chmod(QFile::encodeName(opened->path()).constData(), 0755), 0);
    CFakePkexec pkexec;
    UpdateFailure failure = UpdateFailure::None;
    EXPECT_FALSE(engine->startInstaller(*opened, nullptr, &failure));
    EXPECT_EQ(failure, UpdateFailure::FolderNotPrivate);
    EXPECT_TRUE(opened->isHeld());
    EXPECT_TRUE(pkexec.calls().isEmpty());
}

TEST_F(UpdateEngine, InstallerStartReportsWhetherPkexecStartedAndDoesNotWaitForIt)
{
    CApplicationUpdate* engine = startEngine();
    ASSERT_TRUE(waitForCheck());
    CFakePkexec pkexec;
    // A download folder holding an installer.
    const auto downloaded = [engine] {
        std::unique_ptr<CDownloadFolder> folder = CDownloadFolder::create();
        if (folder && !testsupport::writeFile(folder->dir().filePath(engine->installerFileName()), "#!/bin/sh\n"))
            folder.reset();
        return folder;
    };
    // What pkexec and the installer make of it later is theirs to show: a refused
    // authentication (126) or a failed installer counts as started.
    const struct
    {
        const char* parameters;
        QByteArray exitCode;
        bool started;
    } cases[] = {
        {"", "0", true},
        {"/S", "1", true},
        {"/S", "126", true},
        {"/S", "127", true},
        {"/S", "crash", true},
        {"/S \"open", "0", false}, // parameters that cannot be split start nothing
    };
    int calls = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exitCode.constData());
        qutils::CAppSettings::setString(QStringLiteral("Options/UpdateParameters"), QLatin1String(c.parameters));
        pkexec.setExitCode(c.exitCode);
        pkexec.hold();
        const std::unique_ptr<CDownloadFolder> folder = downloaded();
        ASSERT_NE(folder, nullptr);
        QElapsedTimer timer;
        timer.start();
        EXPECT_EQ(engine->startInstaller(*folder), c.started);
        EXPECT_LT(timer.elapsed(), 5000);
        EXPECT_EQ(folder->isHeld(), !c.started) << "a started installer's folder is the keeper's";
        calls += c.started ? 1 : 0;
        EXPECT_TRUE(pkexec.waitForCalls(calls));
        EXPECT_EQ(pkexec.ended(), calls - (c.started ? 1 : 0)) << "pkexec still runs when the start returns";
        pkexec.release();
        EXPECT_TRUE(pkexec.waitForCalls(calls, true));
    }
    qutils::CAppSettings::setString(QStringLiteral("Options/UpdateParameters"), QString());
    const std::unique_ptr<CDownloadFolder> folder = downloaded();
    ASSERT_NE(folder, nullptr);
    {
        testsupport::CNoPkexec none;
        EXPECT_FALSE(engine->startInstaller(*folder));
    }
    const QString installer = folder->dir().filePath(engine->installerFileName());
    QFile::remove(installer);
    EXPECT_FALSE(engine->startInstaller(*folder)) << "no installer";
    ASSERT_TRUE(testsupport::writeFile(installer, "#!/bin/sh\n"));
    pkexec.makeUnrunnable();
    EXPECT_FALSE(engine->startInstaller(*folder)) << "pkexec cannot be run";
    EXPECT_TRUE(folder->isHeld());
    QThread::msleep(200);
    EXPECT_EQ(pkexec.calls().size(), calls);
}

// Where the cache cannot hold a private folder, the download goes to a fresh folder in the
// system's temporary folder, and the log says so: never a fixed name there, which another user
// could have taken with a link, never through a link or a folder of another user's, and never
// in a temporary folder that is not there (which is not made either).
TEST(DownloadFolder, TemporaryFallbackTrustsNoFolderItDidNotMake)
{
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString root = base.path();
    ASSERT_EQ(::chmod(QFile::encodeName(root).constData(), 0755), 0);
    // A cache folder others can write: not where a program run as root may lie.
    const QString openCache = root + QStringLiteral("/open-cache");
    ASSERT_TRUE(QDir().mkpath(openCache));
    ASSERT_EQ(::chmod(QFile::encodeName(openCache).constData(), 0777), 0);
    testsupport::CEnvironment cache("XDG_CACHE_HOME", QFile::encodeName(openCache).constData());

    // A shared temporary folder, with a link planted where a fixed name would be.
    const QString shared = root + QStringLiteral("/tmp");
    ASSERT_TRUE(QDir().mkpath(shared + QStringLiteral("/elsewhere")));
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    ASSERT_TRUE(QFile::link(shared + QStringLiteral("/elsewhere"),
                            shared + QStringLiteral("/Tessaloc-updates-%1").arg(::geteuid())));
    const struct
    {
        const char* name;
        QString temporary;
        bool made;
        bool needsRoot;
        QString logged; // how the log line ends after the refused cache folder
    } cases[] = {
        {"a sticky shared folder", shared, true, false,
         QStringLiteral("; it goes to the temporary folder %1 instead").arg(shared)},
        {"a link to it", root + QStringLiteral("/tmp-link"), true, false,
         QStringLiteral("; it goes to the temporary folder %1 instead").arg(shared)},
        {"a folder of another user's that everyone can write", root + QStringLiteral("/foreign"), false, true,
         QStringLiteral("; nor can it go to the temporary folder %1/foreign (Operation not permitted)").arg(root)},
        {"a folder that is not there", root + QStringLiteral("/missing/tmp"), false, false,
         QStringLiteral("; nor can it go to the temporary folder %1/missing/tmp (No such file or directory)").arg(root)},
    };
    ASSERT_TRUE(QFile::link(shared, root + QStringLiteral("/tmp-link")));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/foreign")));
    ASSERT_EQ(::chmod(QFile::encodeName(root + QStringLiteral("/foreign")).constData(), 0777), 0);
    const bool asRoot = ::geteuid() == 0;
    if (asRoot) {
        ASSERT_EQ(::chown(QFile::encodeName(root + QStringLiteral("/foreign")).constData(), 65534, 65534), 0);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !asRoot)
            continue; // another user's folder needs root to make
        testsupport::CEnvironment temporary("TMPDIR", QFile::encodeName(c.temporary).constData());
        testsupport::LogCapture log;
        const std::unique_ptr<CDownloadFolder> first = CDownloadFolder::create();
        ASSERT_EQ(first != nullptr, c.made);
        const QStringList lines = log.lines().filter(QStringLiteral("Update: "));
        ASSERT_EQ(lines.size(), 1) << log.text().toStdString();
        EXPECT_TRUE(lines.at(0).endsWith(
            QStringLiteral("Update: the download cannot go to the cache folder %1/Tessaloc/updates (Operation not "
                           "permitted)")
                .arg(openCache)
            + c.logged))
            << lines.at(0).toStdString();
        if (!first)
            continue;
        const std::unique_ptr<CDownloadFolder> second = CDownloadFolder::create();
        ASSERT_NE(second, nullptr);
        EXPECT_NE(first->path(), second->path()) << "a fresh folder each time";
        EXPECT_TRUE(first->path().startsWith(shared + QStringLiteral("/Tessaloc-update-"))) << first->path().toStdString();
        EXPECT_TRUE(isPrivateFolder(first->path()));
        EXPECT_EQ(QDir(shared + QStringLiteral("/elsewhere")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                  QStringList());
    }
    EXPECT_EQ(QDir(shared).entryList({QStringLiteral("Tessaloc-update-*")}, QDir::Dirs), QStringList())
        << "each folder goes with its object";
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/missing")));
}

// A cache folder given with a trailing "/" is the same folder: the installer's start takes the
// download folder with its lock, and the folder goes once pkexec has ended.
TEST_F(UpdateEngine, DownloadFolderGoesWithTheInstallerWhateverTheCachePathLooksLike)
{
    CApplicationUpdate* engine = startEngine();
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(base.path()).constData(), 0700), 0);
    testsupport::CEnvironment cache("XDG_CACHE_HOME", QFile::encodeName(base.path() + QStringLiteral("//")).constData());
    std::unique_ptr<CDownloadFolder> folder = CDownloadFolder::create();
    ASSERT_NE(folder, nullptr);
    EXPECT_TRUE(folder->path().startsWith(base.path() + QStringLiteral("/Tessaloc/updates/update-")))
        << folder->path().toStdString();
    const QString path = folder->path();
    const QString installer = folder->dir().filePath(QStringLiteral("UpdateTessaloc.run"));
    ASSERT_TRUE(testsupport::writeFile(installer, "#!/bin/sh\n"));

    // An installer others could have written is not started.
    ASSERT_EQ(::chmod(QFile::encodeName(installer).constData(), 0722), 0);
    CFakePkexec pkexec;
    UpdateFailure failure = UpdateFailure::None;
    EXPECT_FALSE(engine->startInstaller(*folder, nullptr, &failure));
    EXPECT_EQ(failure, UpdateFailure::InstallerChanged);
    EXPECT_TRUE(folder->isHeld());

    ASSERT_EQ(::chmod(QFile::encodeName(installer).constData(), 0700), 0);
    EXPECT_TRUE(engine->startInstaller(*folder, nullptr, &failure));
    EXPECT_EQ(failure, UpdateFailure::None);
    EXPECT_FALSE(folder->isHeld());
    folder.reset();
    EXPECT_TRUE(pkexec.waitForCalls(1, true));
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(path); }, 10000)) << "removed by the keeper";
    EXPECT_EQ(pkexec.calls().value(0).value(0), installer) << "the canonical path";
}

} // namespace
