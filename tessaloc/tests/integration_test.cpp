#include "enginerecord.h"
#include "enginerecordedit.h"
#include "testpictures.h"
#include "testsupport.h"

#include <tessaloc/integration.h>

#include <qutils/appinfo.h>
#include <qutils/picturedecode.h>

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QJsonObject>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QThread>

#include <platform/termination.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <limits>
#include <locale>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <utility>
#include <vector>

namespace {

using testsupport::analysisResult;
using testsupport::CScriptedFingerprint;

const QByteArray Greeting("thisIsNotLibraryAnswer;success");

std::string run(CFingerprintCache& cache, const std::string& input)
{
    std::istringstream in(input);
    std::ostringstream out;
    EXPECT_EQ(runIntegrationMode(cache, in, out), 0);
    return out.str();
}

// A fingerprint that answers every photo with the same result.
std::shared_ptr<CFingerprint> answering(const CFingerprint::SAnalysisResult& result)
{
    return std::make_shared<CScriptedFingerprint>([result](const QFileInfo&) { return result; });
}

struct SNumberCase
{
    double probability;
    double correlation;
    const char* answer;
};

// Numbers as %g writes them in the C locale, whatever the process's locale says.
TEST(IntegrationLoop, NumbersAreWrittenInTheCLocale)
{
    struct CommaDecimal : std::numpunct<char>
    {
        char do_decimal_point() const override { return ','; }
    };
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    const SNumberCase cases[] = {
        {0.5, 1, ";1;0.5;1;success"},
        {0.999123, 1e-07, ";1;0.999123;1e-07;success"},
        {0.9999995, 1.5e-7, ";1;1;1.5e-07;success"},
        {0.95, 0.0123456789, ";1;0.95;0.0123457;success"},
    };
    for (const SNumberCase& c : cases) {
        CFingerprintCache cache;
        cache.store(QStringLiteral("fp"), answering(analysisResult(true, c.probability, c.correlation, Error::Success)));
        EXPECT_EQ(run(cache, "match;fp;photo\n"), Greeting.toStdString() + "thisIsNotLibraryAnswer" + c.answer);
    }
    std::locale::global(previous);
}

TEST(IntegrationLoop, FailedPhotoReportsItsKey)
{
    CFingerprintCache cache;
    cache.store(QStringLiteral("fp"), answering(analysisResult(false, 0, 0, Error::SmallResolution)));
    EXPECT_EQ(run(cache, "match;fp;photo\n"), Greeting.toStdString() + "thisIsNotLibraryAnswer;0;0;0;smallresolution");
}

// A match that throws is answered as fatal and the loop goes on.
TEST(IntegrationLoop, ThrowingMatchAnswersFatal)
{
    CFingerprintCache cache;
    cache.store(QStringLiteral("fp"), std::make_shared<CScriptedFingerprint>([](const QFileInfo& photo) {
                     if (photo.fileName() == QLatin1String("bad"))
                         throw std::runtime_error("engine failure");
                     return analysisResult(true, 0.99, 0.013, Error::Success);
                 }));
    EXPECT_EQ(run(cache, "match;fp;bad\nmatch;fp;good\n"),
              Greeting.toStdString() + "thisIsNotLibraryAnswer;0;0;0;fatal" + "thisIsNotLibraryAnswer;1;0.99;0.013;success");
}

// The file under a cached path is read again only when it has changed, appeared or gone: a match
// answers from what the file holds now, as a status request does. A file written moments ago is
// read again until its times have settled, since a further write could leave them as they are.
TEST(IntegrationLoop, CachedFingerprintIsReadAgainWhenItsFileChanged)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cached.fnp"));
    const QByteArray record = testsupport::engineRecord(3008, 2000);
    ASSERT_FALSE(record.isEmpty());
    const auto save = [&](const QString& description) {
        return CFingerprint::save(testsupport::d70Properties(0.05, description), QFileInfo(path),
                                  testsupport::descriptorOf(record));
    };
    // An hour back: the file's times have settled.
    const auto age = [&path] {
        const timespec old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
        return utimensat(AT_FDCWD, QFile::encodeName(path).constData(), old, 0) == 0;
    };
    // The same number of bytes written over the file in place, its modification time put back.
    const auto overwrite = [&](const QByteArray& bytes) {
        struct stat before = {};
        QFile file(path);
        if (stat(QFile::encodeName(path).constData(), &before) != 0 || !file.open(QIODevice::ReadWrite)
            || file.write(bytes) != bytes.size())
            return false;
        file.close();
        const timespec times[2] = {before.st_atim, before.st_mtim};
        return utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
    };
    // A whole file of the same size as the one described "other".
    const QString thirdPath = dir.filePath(QStringLiteral("third.fnp"));
    ASSERT_TRUE(CFingerprint::save(testsupport::d70Properties(0.05, QStringLiteral("third")), QFileInfo(thirdPath),
                                   testsupport::descriptorOf(record)));
    const QByteArray third = testsupport::readAll(thirdPath);
    const auto description = [](const std::shared_ptr<CFingerprint>& f) {
        return f ? f->properties().value(InfoType::Description).toString() : QStringLiteral("(none)");
    };

    const struct
    {
        const char* step;
        std::function<bool()> change;
        const char* description; // of what the cache answers
        bool readAgain;          // the file was read for the answer
    } steps[] = {
        {"missing", [] { return true; }, "(none)", true},
        {"still missing", [] { return true; }, "(none)", false},
        {"appeared", [&] { return save(QStringLiteral("first")) && age(); }, "first", true},
        {"unchanged", [] { return true; }, "first", false},
        {"replaced under its name", [&] { return save(QStringLiteral("other")) && age(); }, "other", true},
        {"unchanged again", [] { return true; }, "other", false},
        {"rewritten in place, same size and modification time", [&] { return overwrite(third); }, "third", true},
        {"damaged in place", [&] { return save(QStringLiteral("first")) && overwrite("damaged") && age(); }, "(none)",
         true},
        {"restored", [&] { return save(QStringLiteral("first")) && age(); }, "first", true},
        {"written just now", [&] { return save(QStringLiteral("fresh")); }, "fresh", true},
        {"read again while its times may still hide a write", [] { return true; }, "fresh", true},
        {"removed", [&] { return QFile::remove(path); }, "(none)", true},
    };
    CFingerprintCache cache;
    std::shared_ptr<CFingerprint> previous;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        ASSERT_TRUE(s.change());
        testsupport::LogCapture log;
        const std::shared_ptr<CFingerprint> answer = getCachedFingerprint(cache, path);
        EXPECT_EQ(description(answer), QLatin1String(s.description));
        if (answer && previous) {
            EXPECT_EQ(answer != previous, s.readAgain);
        }
        // A file that does not load says so in the log each time it is read.
        if (!answer) {
            EXPECT_EQ(log.lines().filter(QStringLiteral("cannot be loaded")).size(), s.readAgain ? 1 : 0);
        }
        previous = answer;
    }
}

// A fingerprint whose engine record has `bytes` bytes.
std::shared_ptr<CFingerprint> recordOf(int bytes)
{
    return std::make_shared<CFingerprint>(FingerprintProperties(), QByteArray(bytes, 'r'));
}

// An entry costs its record, its path and a fixed share, and the cache keeps what fits its bound
// by those costs, dropping the least recently used first; a lookup makes an entry the most recent.
TEST(FingerprintCache, KeepsWhatFitsItsBoundByTheEntriesCosts)
{
    // The share of an entry with a one-character path.
    const int entry = CFingerprintCache::EntryOverheadBytes + int(sizeof(QChar));
    const int record = 1000;
    // Room for three entries of a record and a one-character path and one without, not more.
    CFingerprintCache cache;
    cache.setMaxCost(3 * (entry + record) + entry + record / 2);
    const auto path = [](char name) { return QString(QLatin1Char(name)); };
    const std::map<char, std::shared_ptr<CFingerprint>> fingerprints = {
        {'a', recordOf(record)}, {'b', recordOf(record)}, {'c', recordOf(record)}, {'d', recordOf(record)},
        {'e', recordOf(record)}, {'f', recordOf(record)}, {'h', recordOf(10 * record)}};
    const struct
    {
        const char* step; // "+x": store x; "?x": look x up
        const char* held; // in name order
        bool found;       // of a look-up
    } steps[] = {
        {"+a", "a", false},
        {"+b", "ab", false},
        {"+c", "abc", false},
        {"?a", "abc", true},
        {"+d", "acd", false},   // b, the least recently used, goes
        {"?b", "acd", false},
        {"+c", "acd", false},   // stored again in place of itself: nothing else goes
        {"+n", "acdn", false},  // a failed load costs only its share
        {"+e", "cden", false},  // a goes
        {"?c", "cden", true},
        {"+h", "cden", false},  // more than the whole bound: not kept, nothing goes for it
        {"+f", "cefn", false},  // d goes
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        const char name = s.step[1];
        if (s.step[0] == '+') {
            const auto it = fingerprints.find(name);
            cache.store(path(name), SCachedFingerprint(it == fingerprints.end() ? nullptr : it->second));
        } else {
            const SCachedFingerprint* found = cache.object(path(name));
            ASSERT_EQ(found != nullptr, s.found);
            if (found) {
                EXPECT_EQ(found->fingerprint, fingerprints.at(name));
            }
        }
        QString held;
        int bytes = 0;
        for (char n = 'a'; n <= 'z'; ++n) {
            if (!cache.contains(path(n)))
                continue;
            held += QLatin1Char(n);
            const auto it = fingerprints.find(n);
            bytes += entry + (it == fingerprints.end() ? 0 : it->second->binary().size);
        }
        EXPECT_EQ(held, QLatin1String(s.held));
        EXPECT_EQ(cache.size(), held.size());
        EXPECT_EQ(cache.totalCost(), bytes);
        EXPECT_LE(cache.totalCost(), cache.maxCost());
    }
}

// Through many fingerprint files the cache stays within its bound, and a file whose entry was
// dropped is read again when it is asked for next, with the same answer.
TEST(FingerprintCache, ManyFilesStayWithinTheBoundAndAreReadAgainAfterBeingDropped)
{
    QTemporaryDir dir;
    const QByteArray record = testsupport::engineRecord(3008, 2000);
    ASSERT_FALSE(record.isEmpty());
    const QString first = dir.filePath(QStringLiteral("0.fnp"));
    ASSERT_TRUE(CFingerprint::save(testsupport::d70Properties(0.05, QStringLiteral("many")), QFileInfo(first),
                                   testsupport::descriptorOf(record)));
    // Settled: its times lie an hour back, so that an unchanged file is not read again.
    const timespec old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(first).constData(), old, 0), 0);
    const int files = 12;
    for (int i = 1; i < files; ++i) {
        ASSERT_EQ(::link(QFile::encodeName(first).constData(),
                         QFile::encodeName(dir.filePath(QStringLiteral("%1.fnp").arg(i))).constData()),
                  0);
    }
    // The longest path's entry: four fit, five do not.
    const int one = CFingerprintCache::EntryOverheadBytes + record.size()
        + int(sizeof(QChar)) * dir.filePath(QStringLiteral("%1.fnp").arg(files - 1)).size();
    CFingerprintCache cache;
    cache.setMaxCost(4 * one);
    std::vector<std::shared_ptr<CFingerprint>> loaded;
    for (int i = 0; i < files; ++i) {
        loaded.push_back(getCachedFingerprint(cache, dir.filePath(QStringLiteral("%1.fnp").arg(i))));
        ASSERT_TRUE(loaded.back());
        EXPECT_LE(cache.totalCost(), cache.maxCost());
    }
    EXPECT_EQ(cache.size(), 4);
    // The four most recent are answered from the cache; the first was dropped and is read anew.
    EXPECT_EQ(getCachedFingerprint(cache, dir.filePath(QStringLiteral("%1.fnp").arg(files - 1))), loaded.back());
    const std::shared_ptr<CFingerprint> again = getCachedFingerprint(cache, first);
    ASSERT_TRUE(again);
    EXPECT_NE(again, loaded.front());
    EXPECT_EQ(again->properties().value(InfoType::Description), QStringLiteral("many"));
    EXPECT_TRUE(cache.contains(first));
    EXPECT_EQ(cache.size(), 4);
}

struct SLineCase
{
    const char* name;
    std::string line; // sent between two status requests, its line end included
    std::string answer;
};

// A line longer than a request can be is read to its end without being kept and answered with
// its command's error answer; the requests around it are answered as ever.
TEST(IntegrationLoop, OverlongLineGetsItsCommandsErrorAnswer)
{
    const std::string::size_type limit = MaxIntegrationRequestBytes;
    const std::string photo = "match;fp;";
    const std::string matched = "thisIsNotLibraryAnswer;1;0.99;0.013;success";
    const std::string fatalMatch = "thisIsNotLibraryAnswer;0;0;0;fatal";
    const SLineCase cases[] = {
        {"match_at_the_limit", photo + std::string(limit - photo.size(), 'p') + "\n", matched},
        {"match_at_the_limit_crlf", photo + std::string(limit - photo.size(), 'p') + "\r\n", matched},
        {"match_a_byte_over", photo + std::string(limit - photo.size() + 1, 'p') + "\n", fatalMatch},
        {"match_a_byte_over_crlf", photo + std::string(limit - photo.size() + 1, 'p') + "\r\n", fatalMatch},
        {"match_of_a_mebibyte", photo + std::string(1 << 20, 'p') + "\n", fatalMatch},
        {"status_of_a_mebibyte", "fingerprintStatus;" + std::string(1 << 20, 'f') + "\n",
         "thisIsNotLibraryAnswer;fatal"},
        // Any other command gets no answer, long or not; an over-long quit is not carried out.
        {"unknown_command", std::string(1 << 20, 'x') + "\n", ""},
        {"quit", "quitTessaloc;" + std::string(1 << 20, 'q') + "\n", ""},
    };
    const std::string status = "fingerprintStatus;" + std::string("/no/such.fnp") + "\n";
    const std::string missing = "thisIsNotLibraryAnswer;cannotopenfingerprint";
    for (const SLineCase& c : cases) {
        SCOPED_TRACE(c.name);
        CFingerprintCache cache;
        cache.store(QStringLiteral("fp"), answering(analysisResult(true, 0.99, 0.013, Error::Success)));
        EXPECT_EQ(run(cache, status + c.line + status), Greeting.toStdString() + missing + c.answer + missing);
    }
    // At the end of the input, without a line feed.
    CFingerprintCache cache;
    EXPECT_EQ(run(cache, status + photo + std::string(limit, 'p')), Greeting.toStdString() + missing + fatalMatch);
}

// A NUL byte would end the request's text early and so carry out another request: the line gets
// its command's error answer, as an over-long one does, and the next line is served.
TEST(IntegrationLoop, LineHoldingANulByteIsNeverCarriedOut)
{
    const std::string nul(1, '\0');
    const SLineCase cases[] = {
        {"quit", "quitTessaloc" + nul + "x\n", ""},
        {"quit_with_fields", "quitTessaloc;" + nul + "\n", ""},
        {"match_of_a_shorter_photo_path", "match;fp;photo.JPG" + nul + ".png\n", "thisIsNotLibraryAnswer;0;0;0;fatal"},
        {"match_crlf", "match;fp;photo.JPG" + nul + "\r\n", "thisIsNotLibraryAnswer;0;0;0;fatal"},
        {"status_of_a_shorter_path", "fingerprintStatus;fp" + nul + "/none\n", "thisIsNotLibraryAnswer;fatal"},
        {"in_the_command", "match" + nul + ";fp;photo.JPG\n", ""},
        {"alone", nul + "\n", ""},
    };
    for (const SLineCase& c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        CFingerprintCache cache;
        cache.store(QStringLiteral("fp"), std::make_shared<CScriptedFingerprint>([&calls](const QFileInfo&) {
                         ++calls;
                         return analysisResult(true, 0.99, 0.013, Error::Success);
                     }));
        testsupport::LogCapture log;
        // The request after it is served: the loop neither quit nor lost its place.
        EXPECT_EQ(run(cache, c.line + "match;fp;next.JPG\n"),
                  Greeting.toStdString() + c.answer + "thisIsNotLibraryAnswer;1;0.99;0.013;success");
        EXPECT_EQ(calls, 1) << "only the request after the line is matched";
        EXPECT_EQ(log.lines().filter(QStringLiteral("NUL byte skipped")).size(), 1) << log.text().toStdString();
        // A fatal answer says why in the log.
        EXPECT_EQ(log.lines().filter(QStringLiteral("Answered fatal")).size(), c.answer.empty() ? 0 : 1)
            << log.text().toStdString();
    }
}

// A match answer carries only the keys a match can have; a learning-only key can come only out
// of a damaged record, and is answered as a broken fingerprint file. Fatal is logged.
TEST(IntegrationLoop, MatchAnswersOnlyMatchKeys)
{
    const struct
    {
        Error code;
        const char* answer;
        const char* logged;
    } cases[] = {
        {Error::Success, ";1;0.99;0.013;success", nullptr},
        {Error::BrokenImage, ";0;0.99;0.013;brokenimage", nullptr},
        {Error::SmallResolution, ";0;0.99;0.013;smallresolution", nullptr},
        {Error::Fatal, ";0;0.99;0.013;fatal", "Answered fatal: matching p.JPG against fp"},
        {Error::TooMuchConstantColorAreas, ";0;0;0;fingerprintfilebroken", "gave \"toomuchconstantcolorareas\""},
        {Error::NoisyTrainImage, ";0;0;0;fingerprintfilebroken", "gave \"noisytrainimage\""},
        {Error::VariousResolution, ";0;0;0;fingerprintfilebroken", "gave \"variousresolution\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        CFingerprintCache cache;
        cache.store(QStringLiteral("fp"), answering(analysisResult(c.code == Error::Success, 0.99, 0.013, c.code)));
        testsupport::LogCapture log;
        EXPECT_EQ(run(cache, "match;fp;p.JPG\n"), Greeting.toStdString() + "thisIsNotLibraryAnswer" + c.answer);
        const QStringList errors = log.lines().filter(QStringLiteral("ERROR"));
        if (c.logged) {
            ASSERT_EQ(errors.size(), 1) << log.text().toStdString();
            EXPECT_TRUE(errors.at(0).contains(QLatin1String(c.logged))) << errors.at(0).toStdString();
        } else {
            EXPECT_TRUE(errors.isEmpty()) << log.text().toStdString();
        }
    }
}

// A stream buffer whose writes always fail, as a closed pipe does.
class CClosedOutput : public std::streambuf
{
protected:
    int_type overflow(int_type) override { return traits_type::eof(); }
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST(IntegrationLoop, ClosedOutputEndsTheLoop)
{
    CFingerprintCache cache;
    int calls = 0;
    cache.store(QStringLiteral("fp"), std::make_shared<CScriptedFingerprint>([&calls](const QFileInfo&) {
                     ++calls;
                     return analysisResult(false, 0, 0, Error::Success);
                 }));
    std::istringstream in("match;fp;a\nmatch;fp;b\nmatch;fp;c\n");
    CClosedOutput closed;
    std::ostream out(&closed);
    EXPECT_EQ(runIntegrationMode(cache, in, out), 0);
    EXPECT_EQ(calls, 0) << "no request is served once the greeting could not be written";
}

// Lines already read ahead are not served once a request to end has come, and the answer of the
// request being served when it came is not written.
TEST(IntegrationLoop, ARequestToEndDropsTheLinesReadAheadAndTheAnswerNotYetBegun)
{
    platform::TerminationRequests requests;
    CFingerprintCache cache;
    const auto fingerprint = std::make_shared<CScriptedFingerprint>([](const QFileInfo& photo) {
        if (photo.fileName() == QLatin1String("b"))
            ::kill(::getpid(), SIGTERM);
        return analysisResult(true, 0.5, 0.25, Error::Success);
    });
    cache.store(QStringLiteral("fp"), fingerprint);
    EXPECT_EQ(run(cache, "match;fp;a\nmatch;fp;b\nmatch;fp;c\nfingerprintStatus;fp\n"),
              Greeting.toStdString() + "thisIsNotLibraryAnswer;1;0.5;0.25;success");
    EXPECT_EQ(fingerprint->calls(), 2);
    EXPECT_EQ(platform::terminationRequestCount(), 1);
}

// --- The real program --------------------------------------------------------------------

QString program()
{
    return QStringLiteral(TESSALOC_PROGRAM);
}

// Tessaloc /integration with its standard streams in the test's hands.
class CIntegrationProcess
{
public:
    // With a temporary folder of its own when one is given, and its standard output written into
    // outputFile (a FIFO, say) instead of to the test when one is given.
    explicit CIntegrationProcess(const QString& temporaryFolder = QString(), const QString& outputFile = QString(),
                                 const QString& workingFolder = testsupport::sandboxRoot())
    {
        m_process.setProgram(program());
        m_process.setArguments({QStringLiteral("/integration")});
        m_process.setWorkingDirectory(workingFolder);
        if (!temporaryFolder.isEmpty()) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("TMPDIR"), temporaryFolder);
            m_process.setProcessEnvironment(environment);
        }
        if (!outputFile.isEmpty())
            m_process.setStandardOutputFile(outputFile);
        m_process.start();
        m_started = m_process.waitForStarted(30000);
    }
    ~CIntegrationProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(30000);
        }
    }
    bool started() const { return m_started; }
    qint64 pid() const { return m_process.processId(); }
    bool signal(int sig) { return ::kill(pid_t(pid()), sig) == 0; }
    // True once the process is stopped (SIGSTOP).
    bool waitUntilStopped()
    {
        QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired()) {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid()));
            if (!stat.open(QIODevice::ReadOnly))
                return false;
            const QByteArray text = stat.readAll();
            if (text.mid(text.lastIndexOf(')') + 2, 1) == "T")
                return true;
            QThread::msleep(10);
        }
        return false;
    }
    // What it has written and the test has not yet read: everything there is while it is stopped.
    QByteArray takeWritten()
    {
        m_buffer += m_process.readAllStandardOutput();
        while (m_process.waitForReadyRead(300))
            m_buffer += m_process.readAllStandardOutput();
        const QByteArray taken = m_buffer;
        m_buffer.clear();
        return taken;
    }
    // Exit code once it has ended by itself within the time, else -1.
    int waitForExit(int timeoutMs)
    {
        if (!m_process.waitForFinished(timeoutMs) || m_process.exitStatus() != QProcess::NormalExit)
            return -1;
        return m_process.exitCode();
    }

    void send(const QByteArray& bytes)
    {
        m_process.write(bytes);
        m_process.waitForBytesWritten(30000);
    }
    void closeInput() { m_process.closeWriteChannel(); }
    // Hands it more of what was sent, waiting at most the time for it to take some.
    void writeOn(int timeoutMs)
    {
        if (!m_process.waitForBytesWritten(timeoutMs))
            QThread::msleep(50);
    }

    // Waits until exactly the expected bytes have come; returns what came.
    QByteArray read(int size, int timeoutMs = 120000)
    {
        QElapsedTimer timer;
        timer.start();
        while (m_buffer.size() < size && timer.elapsed() < timeoutMs) {
            m_process.waitForReadyRead(200);
            m_buffer += m_process.readAllStandardOutput();
        }
        const QByteArray taken = m_buffer.left(size);
        m_buffer.remove(0, taken.size());
        return taken;
    }
    // One whole answer of a match request.
    QByteArray readMatchAnswer(int timeoutMs = 120000)
    {
        static const QRegularExpression answer(
            QStringLiteral("^thisIsNotLibraryAnswer;[01];[^;]+;[^;]+;[a-z]+$"));
        return readWhole(answer, timeoutMs);
    }
    // One whole answer of a status request.
    QByteArray readStatusAnswer(int timeoutMs = 120000)
    {
        static const QRegularExpression answer(QStringLiteral("^thisIsNotLibraryAnswer;[a-z]+$"));
        return readWhole(answer, timeoutMs);
    }
    // All that came until it reads as one whole answer, or the time ran out.
    QByteArray readWhole(const QRegularExpression& answer, int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        while (!answer.match(QString::fromLatin1(m_buffer)).hasMatch() && timer.elapsed() < timeoutMs) {
            m_process.waitForReadyRead(200);
            m_buffer += m_process.readAllStandardOutput();
        }
        const QByteArray taken = m_buffer;
        m_buffer.clear();
        return taken;
    }
    // What it wrote to its standard error so far.
    QByteArray standardError() { return m_process.readAllStandardError(); }
    // Exit code after the process has ended by itself, -1 when it did not or was killed; the
    // bytes written after the last read.
    int finish(QByteArray& rest)
    {
        const bool ended = m_process.waitForFinished(60000);
        rest = m_buffer + m_process.readAllStandardOutput();
        m_buffer.clear();
        if (!ended || m_process.exitStatus() != QProcess::NormalExit)
            return -1;
        return m_process.exitCode();
    }

private:
    QProcess m_process;
    QByteArray m_buffer;
    bool m_started = false;
};

class IntegrationProgram : public ::testing::Test
{
protected:
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = m_dir.filePath(name);
        EXPECT_TRUE(testsupport::writeFile(path, bytes));
        return path;
    }
    // A fingerprint file without a digest whose stream is intact, by default over a record the
    // engine takes.
    QByteArray fingerprintBytes(qint64 format, const QByteArray& record = testsupport::engineRecord(3008, 2000))
    {
        return testsupport::fingerprintFile(CFingerprint::propertiesToJson(testsupport::d70Properties(0.05, QString())).object(),
                                            record, testsupport::EFileDigest::None, format);
    }
    QTemporaryDir m_dir;
};

TEST_F(IntegrationProgram, EmptyInputGivesTheGreetingOnly)
{
    CIntegrationProcess p;
    ASSERT_TRUE(p.started());
    p.closeInput();
    QByteArray rest;
    EXPECT_EQ(p.finish(rest), 0);
    EXPECT_EQ(rest, Greeting);
    EXPECT_TRUE(QFileInfo::exists(qutils::CAppInfo::instance()->logsFolder() + QStringLiteral("/main_integration.log")));
}

struct SExchange
{
    QByteArray request;   // sent as it stands
    QByteArray answer;    // expected exactly; empty: no answer
};

// Each request is answered (or not) before the next is sent; a request without an answer is
// followed by a status request whose answer must come alone.
TEST_F(IntegrationProgram, ExactAnswers)
{
    const QString valid = write(QStringLiteral("valid.fnp"), fingerprintBytes(2));
    const QString version3 = write(QStringLiteral("v3.fnp"), fingerprintBytes(3));
    const QString truncated = write(QStringLiteral("truncated.fnp"), fingerprintBytes(2).left(30));
    const QString emptyRecord = write(QStringLiteral("empty record.fnp"), fingerprintBytes(2, QByteArray("")));
    const QByteArray opaque = write(QStringLiteral("opaque.fnp"), fingerprintBytes(2, QByteArray("opaque record"))).toUtf8();
    const QByteArray nul(1, '\0');
    const QByteArray missing = m_dir.filePath(QStringLiteral("missing.fnp")).toUtf8();
    const QByteArray v = valid.toUtf8();
    const QByteArray validStatus = "thisIsNotLibraryAnswer;success";

    const std::vector<SExchange> exchanges = {
        {"fingerprintStatus;" + v + "\n", validStatus},
        {"fingerprintStatus;" + v + "\r\n", validStatus},
        {"fingerprintStatus;" + v + ";extra;fields\n", validStatus},
        {"fingerprintStatus;" + missing + "\n", "thisIsNotLibraryAnswer;cannotopenfingerprint"},
        {"match;" + missing + ";/some/photo.jpg\n", "thisIsNotLibraryAnswer;0;0;0;cannotopenfingerprint"},
        {"match;" + missing + ";/some/photo.jpg\r\n", "thisIsNotLibraryAnswer;0;0;0;cannotopenfingerprint"},
        {"fingerprintStatus;" + version3.toUtf8() + "\n", "thisIsNotLibraryAnswer;fingerprintunsupportedversion"},
        {"match;" + version3.toUtf8() + ";/some/photo.jpg\n", "thisIsNotLibraryAnswer;0;0;0;cannotopenfingerprint"},
        {"fingerprintStatus;" + truncated.toUtf8() + "\n", "thisIsNotLibraryAnswer;fingerprintfilebroken"},
        {"fingerprintStatus;" + emptyRecord.toUtf8() + "\n", "thisIsNotLibraryAnswer;fingerprintfilebroken"},
        {"Match;" + v + ";/some/photo.jpg\n", ""},
        {"FINGERPRINTSTATUS;" + v + "\n", ""},
        {"\n", ""},
        {"\r\n", ""},
        {";;;\n", ""},
        {"match\n", "thisIsNotLibraryAnswer;0;0;0;cannotopenfingerprint"},
        {"match;\n", "thisIsNotLibraryAnswer;0;0;0;cannotopenfingerprint"},
        {"fingerprintStatus\n", "thisIsNotLibraryAnswer;cannotopenfingerprint"},
        {"fingerprintStatus\r\n", "thisIsNotLibraryAnswer;cannotopenfingerprint"},
        {"match;" + v + "\n", "thisIsNotLibraryAnswer;0;0;0;brokenimage"},
        // A record the engine cannot decipher: a broken file, never a verdict.
        {"fingerprintStatus;" + opaque + "\n", "thisIsNotLibraryAnswer;fingerprintfilebroken"},
        {"match;" + opaque + ";/some/photo.jpg\n", "thisIsNotLibraryAnswer;0;0;0;cannotopenfingerprint"},
        // A line holding a NUL byte is not carried out, and the next one is served.
        {"quitTessaloc" + nul + "x\n", ""},
        {"fingerprintStatus;" + v + nul + "/none\n", "thisIsNotLibraryAnswer;fatal"},
        {"match;" + v + ";/some/photo.jpg" + nul + ".png\n", "thisIsNotLibraryAnswer;0;0;0;fatal"},
        {"quitTessaloc\n", ""},
    };

    CIntegrationProcess p;
    ASSERT_TRUE(p.started());
    ASSERT_EQ(p.read(Greeting.size()), Greeting);
    for (const SExchange& e : exchanges) {
        p.send(e.request);
        if (e.request == "quitTessaloc\n")
            break;
        if (e.answer.isEmpty()) {
            p.send("fingerprintStatus;" + v + "\n");
            EXPECT_EQ(p.read(validStatus.size()), validStatus) << "after " << e.request.toStdString();
        } else {
            EXPECT_EQ(p.read(e.answer.size()), e.answer) << "for " << e.request.toStdString();
        }
    }
    // Nothing is read after the quit request.
    p.send("fingerprintStatus;" + v + "\n");
    QByteArray rest;
    EXPECT_EQ(p.finish(rest), 0);
    EXPECT_EQ(rest, QByteArray());
}

// A photo the engine's decoders refuse answers "brokenimage", and what they said of it is in the
// log with its path, the refusal included; standard output carries the answers alone, and
// standard error none of the words of the engine's decoders or of libtiff. The TIFF of four
// samples is left to OpenCV, whose libtiff reports through the program's handlers.
TEST_F(IntegrationProgram, RefusedPhotosAreNamedInTheLog)
{
    QImage noise(640, 480, QImage::Format_RGB32);
    QRandomGenerator generator(7);
    for (int y = 0; y < noise.height(); ++y)
        generator.fillRange(reinterpret_cast<quint32*>(noise.scanLine(y)), noise.width());
    const QByteArray jpeg = testsupport::encodedPicture(noise, "jpeg");
    const QByteArray scans = testsupport::encodedPicture(noise, "jpeg", true);
    const QByteArray tiff = testsupport::tiffWithPixels(640, 480, 3);
    const QByteArray tiffAlpha = testsupport::tiffWithPixels(640, 480, 4);
    ASSERT_FALSE(jpeg.isEmpty() || scans.isEmpty() || tiff.isEmpty() || tiffAlpha.isEmpty());
    const struct
    {
        const char* name;
        QByteArray bytes;
        const char* said; // the start of the decoder's words
    } cases[] = {
        {"cut baseline.jpg", jpeg.left(jpeg.size() * 6 / 10), "decode_jpeg_region - damaged data: "},
        {"cut in the last scan.jpg", scans.left(scans.size() * 9 / 10), "decode_jpeg_region - "},
        {"cut strips.tif", tiff.left(tiff.size() / 2), "decode_tiff_region - "},
        {"cut strips of four samples.tif", tiffAlpha.left(tiffAlpha.size() / 2), "libtiff "},
    };
    const QByteArray fingerprint = write(QStringLiteral("valid.fnp"), fingerprintBytes(2)).toUtf8();
    const QByteArray refused = "thisIsNotLibraryAnswer;0;0;0;brokenimage";
    CIntegrationProcess p;
    ASSERT_TRUE(p.started());
    ASSERT_EQ(p.read(Greeting.size()), Greeting);
    for (const auto& c : cases) {
        const QString photo = write(QString::fromUtf8(c.name), c.bytes);
        p.send("match;" + fingerprint + ";" + photo.toUtf8() + "\n");
        EXPECT_EQ(p.read(refused.size()), refused) << c.name;
    }
    p.send("quitTessaloc\n");
    QByteArray rest;
    EXPECT_EQ(p.finish(rest), 0);
    EXPECT_EQ(rest, QByteArray());

    const QByteArray standardError = p.standardError();
    const QStringList log = testsupport::readLines(qutils::CAppInfo::instance()->logsFolder() + QStringLiteral("/main_integration.log"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString photo = m_dir.filePath(QString::fromUtf8(c.name));
        const QString naming = QStringLiteral(": ") + photo;
        const QStringList named = log.filter(naming);
        const auto said = [&](const QString& text) {
            for (const QString& line : named)
                if (line.contains(text) && line.endsWith(naming))
                    return true;
            return false;
        };
        EXPECT_TRUE(said(QStringLiteral("Warning  ") + QLatin1String(c.said)))
            << "what the decoder said\n" << named.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(said(QStringLiteral("ERROR    get_image_fingerprint - QUORVEX_FILE_ERROR")))
            << "the refusal\n" << named.join(QLatin1Char('\n')).toStdString();
        EXPECT_FALSE(standardError.contains(c.name)) << standardError.toStdString();
    }
    // libtiff's words and the engine's; OpenCV's own logger still writes there.
    for (const char* said : {"TIFFFillStrip", "TIFFReadDirectory", "decode_jpeg_region", "decode_tiff_region"})
        EXPECT_FALSE(standardError.contains(said)) << standardError.toStdString();
}

// A relative path of folders exactly `bytes` long, their names of up to 200 bytes.
QString nestedNames(int bytes)
{
    QString path;
    while (path.size() < bytes) {
        if (!path.isEmpty())
            path += QLatin1Char('/');
        // Never a rest of a single byte, which a separator would take whole.
        const int rest = bytes - path.size();
        path += QString(rest <= 200 ? rest : (rest - 200 < 2 ? 198 : 200), QLatin1Char('d'));
    }
    return path;
}

// A folder whose own path is `depth` bytes long, which may be more than one path can name
// (PATH_MAX): it is made in parts of up to 2,000 bytes, each reached through a link in `root`
// that stands for the parts before it. Returns a short path that names the folder.
QString deepFolder(const QString& root, int depth)
{
    QString reach = root;
    QString link;
    QString part;
    const QStringList names = nestedNames(depth - QFile::encodeName(root).size() - 1).split(QLatin1Char('/'));
    for (int i = 0; i < names.size(); ++i) {
        part += (part.isEmpty() ? QString() : QStringLiteral("/")) + names.at(i);
        const bool last = i + 1 == names.size();
        if (!last && part.size() + 1 + names.at(i + 1).size() <= 2000)
            continue;
        if (!QDir(reach).mkpath(part))
            return QString();
        if (last)
            return reach + QLatin1Char('/') + part;
        const QString next = QStringLiteral("link%1-%2").arg(depth).arg(i);
        if (!QFile::link(link.isEmpty() ? part : link + QLatin1Char('/') + part, root + QLatin1Char('/') + next))
            return QString();
        link = next;
        reach = root + QLatin1Char('/') + next;
        part.clear();
    }
    return reach;
}

// A relative path is opened from the working folder as the kernel does, at any depth: never put
// after the working folder's name, which together may pass what one path can hold. Each request
// is answered exactly as the same files named by short absolute paths are.
TEST_F(IntegrationProgram, RelativePathsAreOpenedFromTheWorkingFolderAtAnyDepth)
{
    QImage noise(1024, 768, QImage::Format_RGB888);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> level(64, 191);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < 3 * noise.width(); ++x)
            noise.scanLine(y)[x] = uchar(level(random));
    const QByteArray photo = testsupport::encodedPicture(noise, "jpeg");
    const QByteArray fingerprint = fingerprintBytes(2);
    const QByteArray shortPhoto = write(QStringLiteral("photo.jpg"), photo).toUtf8();
    const QByteArray shortFingerprint = write(QStringLiteral("cam.fnp"), fingerprint).toUtf8();

    // A working folder of 2,229 bytes and a photo 2,222 bytes below it; a working folder of
    // 5,000 bytes with the files in it.
    const QString shallow = deepFolder(m_dir.path(), 2229);
    ASSERT_EQ(QFileInfo(shallow).canonicalFilePath().size(), 2229);
    const QString below = nestedNames(2222 - 10);
    const QByteArray relative = below.toUtf8() + "/photo.jpg";
    ASSERT_TRUE(QDir(shallow).mkpath(below));
    ASSERT_TRUE(testsupport::writeFile(shallow + QLatin1Char('/') + below + QStringLiteral("/photo.jpg"), photo));
    ASSERT_TRUE(testsupport::writeFile(shallow + QStringLiteral("/cam.fnp"), fingerprint));
    const QString deep = deepFolder(m_dir.path(), 5000);
    ASSERT_FALSE(deep.isEmpty());
    ASSERT_TRUE(testsupport::writeFile(deep + QStringLiteral("/photo.jpg"), photo));
    ASSERT_TRUE(testsupport::writeFile(deep + QStringLiteral("/cam.fnp"), fingerprint));

    QByteArray expected;
    {
        CIntegrationProcess p;
        ASSERT_TRUE(p.started());
        ASSERT_EQ(p.read(Greeting.size()), Greeting);
        p.send("match;" + shortFingerprint + ";" + shortPhoto + "\n");
        expected = p.readMatchAnswer();
        ASSERT_TRUE(expected.endsWith(";success")) << expected.toStdString();
    }
    const struct
    {
        const char* name;
        QString folder;
        QByteArray photo;
    } cases[] = {{"2,229 + 2,222 bytes", shallow, relative}, {"5,000 + 9 bytes", deep, "photo.jpg"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CIntegrationProcess p(QString(), QString(), c.folder);
        ASSERT_TRUE(p.started());
        ASSERT_EQ(p.read(Greeting.size()), Greeting);
        p.send("fingerprintStatus;cam.fnp\n");
        EXPECT_EQ(p.readStatusAnswer(), QByteArray("thisIsNotLibraryAnswer;success"));
        p.send("match;cam.fnp;" + c.photo + "\n");
        EXPECT_EQ(p.readMatchAnswer(), expected);
        p.send("match;cam.fnp;./" + c.photo + "\n");
        EXPECT_EQ(p.readMatchAnswer(), expected);
        p.send("quitTessaloc\n");
        QByteArray rest;
        EXPECT_EQ(p.finish(rest), 0);
    }
}

// Peak resident memory (VmHWM) of a process in bytes, or -1.
qint64 peakResidentBytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

// A request line of 64 MiB between two valid requests: answered with the error answer, the next
// request is answered, and the program's memory does not grow with the line.
TEST_F(IntegrationProgram, OverlongLineIsAnsweredAndCostsNoMemory)
{
    const QByteArray valid = write(QStringLiteral("valid.fnp"), fingerprintBytes(2)).toUtf8();
    const QByteArray validStatus = "thisIsNotLibraryAnswer;success";
    const QByteArray fatalMatch = "thisIsNotLibraryAnswer;0;0;0;fatal";
    CIntegrationProcess p;
    ASSERT_TRUE(p.started());
    ASSERT_EQ(p.read(Greeting.size()), Greeting);
    p.send("fingerprintStatus;" + valid + "\n");
    ASSERT_EQ(p.read(validStatus.size()), validStatus);
    const qint64 before = peakResidentBytes(p.pid());
    ASSERT_GT(before, 0);

    // Served, a match with a missing fingerprint would answer with the key of 15.
    const QByteArray missing = m_dir.filePath(QStringLiteral("missing.fnp")).toUtf8();
    const int size = 64 << 20;
    p.send("match;" + missing + ";" + QByteArray(size, 'p') + "\n");
    EXPECT_EQ(p.read(fatalMatch.size()), fatalMatch);
    p.send("fingerprintStatus;" + valid + "\n");
    EXPECT_EQ(p.read(validStatus.size()), validStatus);
    const qint64 growth = peakResidentBytes(p.pid()) - before;
    EXPECT_LT(growth, size / 8) << "resident memory grew by " << growth << " bytes";

    p.send("quitTessaloc\n");
    QByteArray rest;
    EXPECT_EQ(p.finish(rest), 0);
    EXPECT_EQ(rest, QByteArray());
}

// Whoever reads the answers may go away: the program ends normally, not by a signal.
TEST_F(IntegrationProgram, ClosedOutputEndsTheProgramCleanly)
{
    const QByteArray missing = m_dir.filePath(QStringLiteral("missing.fnp")).toUtf8();
    QByteArray requests;
    for (int i = 0; i < 200; ++i)
        requests += "fingerprintStatus;" + missing + "\n";

    // A reader that ends at once leaves a pipe without a reading end.
    QProcess reader;
    QProcess writer;
    writer.setStandardOutputProcess(&reader);
    reader.start(QStringLiteral("true"), QStringList());
    ASSERT_TRUE(reader.waitForFinished(30000));
    writer.start(program(), {QStringLiteral("/integration")});
    ASSERT_TRUE(writer.waitForStarted(30000));
    writer.write(requests);
    writer.closeWriteChannel();
    ASSERT_TRUE(writer.waitForFinished(60000));
    EXPECT_EQ(writer.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(writer.exitCode(), 0);

    // A device that refuses every byte.
    QProcess full;
    full.setStandardOutputFile(QStringLiteral("/dev/full"));
    full.start(program(), {QStringLiteral("/integration")});
    ASSERT_TRUE(full.waitForStarted(30000));
    full.write(requests);
    full.closeWriteChannel();
    ASSERT_TRUE(full.waitForFinished(60000));
    EXPECT_EQ(full.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(full.exitCode(), 0);
}

// Whether the text is nothing but whole answers, each matching `one`.
bool wholeAnswers(const QByteArray& text, const QString& one)
{
    const QRegularExpression answers(QStringLiteral("^(%1)*$").arg(one));
    return answers.match(QString::fromLatin1(text)).hasMatch();
}

QStringList leftIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// A client of the program's own that stops reading: its answers go into a FIFO that the client
// holds open and reads only when told to.
class CStoppedClient
{
public:
    static constexpr int PipeBytes = 8192;

    CStoppedClient()
    {
        const QByteArray fifo = QFile::encodeName(m_pipes.filePath(QStringLiteral("answers")));
        if (!m_temporary.isValid() || !m_pipes.isValid() || ::mkfifo(fifo.constData(), 0600) != 0)
            return;
        m_fd = ::open(fifo.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        // Two pages: a hundred answers fill it.
        if (m_fd >= 0 && ::fcntl(m_fd, F_SETPIPE_SZ, PipeBytes) == PipeBytes)
            program = std::make_unique<CIntegrationProcess>(m_temporary.path(), QFile::decodeName(fifo));
    }
    ~CStoppedClient()
    {
        program.reset();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool started() const { return program && program->started(); }
    QString temporaryFolder() const { return m_temporary.path(); }
    // The bytes waiting in the pipe.
    int held() const
    {
        int bytes = 0;
        return ::ioctl(m_fd, FIONREAD, &bytes) == 0 ? bytes : -1;
    }
    // Reads all that waits.
    QByteArray read()
    {
        QByteArray all;
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(m_fd, buffer, sizeof(buffer))) > 0)
            all.append(buffer, int(n));
        return all;
    }

    std::unique_ptr<CIntegrationProcess> program;

private:
    QTemporaryDir m_temporary;
    QTemporaryDir m_pipes;
    int m_fd = -1;
};

// A client that stopped reading: the answers fill the pipe and the program waits to write the
// next one. A request to end ends it all the same, with status 0 and nothing left in the temporary
// folder. The answer it was writing goes out whole when the client takes the pipe's content in
// time; when it never does, that answer is not written at all: the pipe holds only whole answers.
// The cases run side by side.
TEST_F(IntegrationProgram, ARequestToEndIsObeyedWhenTheClientStoppedReading)
{
    const struct
    {
        const char* what;
        int signal;
        bool clientReadsAgain;
    } cases[] = {
        {"kill, the client never reads", SIGTERM, false},
        {"Ctrl+C, the client never reads", SIGINT, false},
        {"a hang-up, the client never reads", SIGHUP, false},
        {"kill, then the client reads", SIGTERM, true},
    };
    const int count = int(sizeof(cases) / sizeof(cases[0]));
    const QByteArray request = "fingerprintStatus;" + m_dir.filePath(QStringLiteral("missing.fnp")).toUtf8() + "\n";
    const QString answer = QStringLiteral("thisIsNotLibraryAnswer;cannotopenfingerprint");
    std::vector<std::unique_ptr<CStoppedClient>> clients;
    for (int i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<CStoppedClient>());
        ASSERT_TRUE(clients.back()->started()) << cases[i].what;
        clients.back()->program->send(request.repeated(4000));
    }
    // Full: no room for another answer, and nothing more comes.
    std::vector<int> before(count, -1);
    QDeadlineTimer deadline(60000);
    for (bool full = false; !full && !deadline.hasExpired();) {
        full = true;
        for (int i = 0; i < count; ++i) {
            const int held = clients[i]->held();
            full = full && held > CStoppedClient::PipeBytes / 2 && held == before[i];
            before[i] = held;
            clients[i]->program->writeOn(25);
        }
    }

    std::vector<QByteArray> taken(count);
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(cases[i].what);
        CIntegrationProcess& p = *clients[i]->program;
        ASSERT_GT(clients[i]->held(), CStoppedClient::PipeBytes / 2);
        if (cases[i].clientReadsAgain) {
            // Stopped, so that the client's read and the request both come while it waits.
            ASSERT_TRUE(p.signal(SIGSTOP));
            ASSERT_TRUE(p.waitUntilStopped());
            ASSERT_TRUE(p.signal(cases[i].signal));
            taken[i] = clients[i]->read();
            ASSERT_TRUE(p.signal(SIGCONT));
        } else {
            ASSERT_TRUE(p.signal(cases[i].signal));
        }
    }
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(clients[i]->program->waitForExit(10000), 0);
        const QByteArray after = clients[i]->read();
        const QByteArray all = taken[i] + after;
        ASSERT_TRUE(all.startsWith(Greeting));
        EXPECT_TRUE(wholeAnswers(all.mid(Greeting.size()), answer)) << all.right(200).toStdString();
        if (cases[i].clientReadsAgain) {
            EXPECT_EQ(after, answer.toLatin1()) << "the answer being written, whole, and no other";
        }
        EXPECT_EQ(leftIn(clients[i]->temporaryFolder()), QStringList());
    }
}

TEST_F(IntegrationProgram, OnlyTheSingleArgumentServesOtherCommandLinesAreTheWindowsOrRefused)
{
    // The window's start writes its line into main.log; integration mode writes
    // main_integration.log and answers on standard output at once; a refused command line
    // starts neither.
    const QString log = QDir(testsupport::sandboxRoot()).filePath(QStringLiteral("data/Tessaloc/Logs/main.log"));
    const auto starts = [&log] { return QString::fromUtf8(testsupport::readAll(log)).count(QStringLiteral("has started")); };
    const struct
    {
        QStringList arguments;
        bool window;
    } lines[] = {
        {{}, true},
        {{QStringLiteral("/INTEGRATION")}, false},
        {{QStringLiteral("/integration"), QStringLiteral("extra")}, false},
    };
    for (const auto& line : lines) {
        SCOPED_TRACE(line.arguments.join(' ').toStdString());
        const int before = starts();
        QProcess p;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(environment);
        p.start(program(), line.arguments);
        ASSERT_TRUE(p.waitForStarted(30000));
        p.closeWriteChannel();
        QDeadlineTimer deadline(30000);
        while (starts() == before && !deadline.hasExpired() && !p.waitForFinished(50)) {
        }
        EXPECT_EQ(p.readAllStandardOutput(), QByteArray());
        if (line.window) {
            EXPECT_EQ(starts(), before + 1) << p.readAllStandardError().toStdString();
            EXPECT_EQ(p.state(), QProcess::Running) << "the window waits for its user";
            p.kill();
            ASSERT_TRUE(p.waitForFinished(30000));
        } else {
            ASSERT_TRUE(p.state() == QProcess::NotRunning || p.waitForFinished(30000));
            EXPECT_EQ(p.exitCode(), 2);
            EXPECT_EQ(starts(), before);
        }
    }
}

class IntegrationOnPhotos : public IntegrationProgram
{
protected:
    void SetUp() override
    {
        if (!testsupport::havePhotos())
            GTEST_SKIP() << "real photos not found under " TESSALOC_TEST_DATA_DIR "/dresden/ff-jpg";
        m_fingerprint = testsupport::learnedFingerprintFile().toUtf8();
        ASSERT_FALSE(m_fingerprint.isEmpty());
    }
    // Matches a photo of the learned camera, which must match, then ends the input and expects
    // the program to end cleanly without further output.
    void matchOwnPhotoAndFinish(CIntegrationProcess& p, const QString& photo)
    {
        p.send("match;" + m_fingerprint + ";" + photo.toUtf8() + "\n");
        const QList<QByteArray> f = p.readMatchAnswer().split(';');
        ASSERT_EQ(f.size(), 5);
        EXPECT_EQ(f.at(1), QByteArray("1"));
        EXPECT_EQ(f.at(4), QByteArray("success"));
        p.closeInput();
        QByteArray rest;
        EXPECT_EQ(p.finish(rest), 0);
        EXPECT_EQ(rest, QByteArray());
    }
    QByteArray m_fingerprint;
};

TEST_F(IntegrationOnPhotos, MatchesOwnCameraAndRejectsTheOther)
{
    CIntegrationProcess p;
    ASSERT_TRUE(p.started());
    ASSERT_EQ(p.read(Greeting.size()), Greeting);
    p.send("fingerprintStatus;" + m_fingerprint + "\n");
    ASSERT_EQ(p.read(Greeting.size()), QByteArray("thisIsNotLibraryAnswer;success"));

    auto fields = [](const QByteArray& answer) { return answer.split(';'); };
    for (const QFileInfo& photo : testsupport::flatFields(0).mid(5)) {
        p.send("match;" + m_fingerprint + ";" + photo.absoluteFilePath().toUtf8() + "\n");
        const QList<QByteArray> f = fields(p.readMatchAnswer());
        ASSERT_EQ(f.size(), 5);
        EXPECT_EQ(f.at(1), QByteArray("1")) << photo.fileName().toStdString();
        const double correlation = f.at(3).toDouble();
        const QByteArray band = correlation >= 0.016 ? "0.999"
            : correlation >= 0.014                   ? "0.995"
            : correlation >= 0.013                   ? "0.99"
                                                     : "0.95";
        EXPECT_EQ(f.at(2), band);
        EXPECT_EQ(f.at(4), QByteArray("success"));
    }
    for (const QFileInfo& photo : testsupport::flatFields(1)) {
        p.send("match;" + m_fingerprint + ";" + photo.absoluteFilePath().toUtf8() + "\r\n");
        const QList<QByteArray> f = fields(p.readMatchAnswer());
        ASSERT_EQ(f.size(), 5);
        EXPECT_EQ(f.at(1), QByteArray("0")) << photo.fileName().toStdString();
        EXPECT_EQ(f.at(2), QByteArray("0"));
        EXPECT_EQ(f.at(4), QByteArray("success"));
    }
    p.send("quitTessaloc\n");
    QByteArray rest;
    EXPECT_EQ(p.finish(rest), 0);
    EXPECT_EQ(rest, QByteArray());
}

// Match requests queued behind the one being served: a request to end drops them. After it at
// most one answer comes, the one that was being written, and whole; the program ends with status 0
// and leaves nothing in the temporary folder.
TEST_F(IntegrationOnPhotos, ARequestToEndDropsTheQueuedRequests)
{
    const QString oneAnswer = QStringLiteral("thisIsNotLibraryAnswer;[01];[-+.e0-9]+;[-+.e0-9]+;[a-z]+");
    const QFileInfoList photos = testsupport::flatFields(0).mid(5) + testsupport::flatFields(1);
    QByteArray queue;
    for (int i = 0; i < 200; ++i)
        queue += "match;" + m_fingerprint + ";" + photos.at(i % photos.size()).absoluteFilePath().toUtf8() + "\n";
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    CIntegrationProcess p(temporary.path());
    ASSERT_TRUE(p.started());
    ASSERT_EQ(p.read(Greeting.size()), Greeting);
    p.send(queue);
    ASSERT_EQ(p.read(22), QByteArray("thisIsNotLibraryAnswer")) << "serving has begun";

    // Stopped, so that what it wrote before the request is known.
    ASSERT_TRUE(p.signal(SIGSTOP));
    ASSERT_TRUE(p.waitUntilStopped());
    const QByteArray before = "thisIsNotLibraryAnswer" + p.takeWritten();
    ASSERT_TRUE(p.signal(SIGTERM));
    ASSERT_TRUE(p.signal(SIGCONT));
    EXPECT_EQ(p.waitForExit(10000), 0);
    const QByteArray after = p.takeWritten();

    const QByteArray all = before + after;
    EXPECT_TRUE(wholeAnswers(all, oneAnswer)) << all.right(200).toStdString();
    const int answered = all.count("thisIsNotLibraryAnswer");
    EXPECT_LE(answered - before.count("thisIsNotLibraryAnswer"), 1) << after.toStdString();
    EXPECT_LT(answered, 100) << "the queue was served";
    EXPECT_EQ(leftIn(temporary.path()), QStringList());
}

// A file's bytes with one bit flipped.
QByteArray flipped(QByteArray bytes, int offset, int bit = 4)
{
    bytes[offset] = char(bytes.at(offset) ^ (1 << bit));
    return bytes;
}

// Damage to a learned fingerprint file, anywhere, is a broken file: its status says so and a
// match is never answered with a verdict. So is a property block that names another photo size,
// camera make or model than its record, whatever its digest says. A file without the digest, as
// written before, and one whose digest covers its record alone, as written since, still answer
// as the intact one.
TEST_F(IntegrationOnPhotos, DamagedFingerprintFilesAreBrokenNeverAVerdict)
{
    const QByteArray learned = testsupport::readAll(QString::fromUtf8(m_fingerprint));
    const testsupport::SFingerprintFileParts parts = testsupport::fingerprintFileParts(learned);
    ASSERT_TRUE(parts.ok);
    const QByteArray& record = parts.record;
    const int recordStart = learned.size() - record.size();
    QJsonObject properties = QJsonDocument::fromJson(parts.json).object();
    ASSERT_TRUE(properties.contains(QLatin1String(CFingerprint::FileDigestKey)));
    properties.remove(QLatin1String(CFingerprint::FileDigestKey));

    using testsupport::EFileDigest;
    const auto assemble = [](const QJsonObject& object, const QByteArray& bytes, EFileDigest digest) {
        return testsupport::fingerprintFile(object, bytes, digest);
    };
    const auto in = [&learned](const char* text) { return learned.indexOf(text); };
    const auto stated = [&properties](const char* key, const char* value) {
        QJsonObject object = properties;
        object.insert(QLatin1String(key), QLatin1String(value));
        return object;
    };
    QByteArray propertyByte = learned;
    propertyByte[16] = '!';
    const QByteArray keyFlipped = flipped(learned, in("filesha256") + 4, 0);
    const float largest = std::numeric_limits<float>::max();

    const struct
    {
        const char* name;
        QByteArray file;
        bool loads;
    } cases[] = {
        {"record flipped at its first byte", flipped(learned, recordStart), false},
        {"record flipped at a tenth", flipped(learned, recordStart + record.size() / 10), false},
        {"record flipped at a half", flipped(learned, recordStart + record.size() / 2), false},
        {"record flipped in its last block", flipped(learned, learned.size() - 20), false},
        {"record flipped at its last byte", flipped(learned, learned.size() - 1), false},
        {"property block changed", propertyByte, false},
        {"model flipped", flipped(learned, in("NIKON D70\"") + 8, 0), false},
        {"digest's key flipped", keyFlipped, false},
        {"digest's key and the record flipped", flipped(keyFlipped, recordStart + record.size() / 3), false},
        {"width stated otherwise, its digest fitting", assemble(stated("width", "3007"), record, EFileDigest::File), false},
        {"height stated otherwise, its digest fitting", assemble(stated("height", "2008"), record, EFileDigest::File),
         false},
        {"make stated otherwise, its digest fitting",
         assemble(stated("manufacturer", "Canon Inc."), record, EFileDigest::File), false},
        {"model stated otherwise, its digest fitting", assemble(stated("model", "NIKON D80"), record, EFileDigest::File),
         false},
        {"model stated otherwise, no digest", assemble(stated("model", "NIKON D70 "), record, EFileDigest::None), false},
        {"no digest", assemble(properties, record, EFileDigest::None), true},
        {"the record's digest only", assemble(properties, record, EFileDigest::Record), true},
        {"no digest, last byte flipped", assemble(properties, flipped(record, record.size() - 1), EFileDigest::None),
         false},
        {"NaN in the matrix, its digest fitting",
         assemble(properties, testsupport::engineRecordWithValue(record, std::nanf("")), EFileDigest::File), false},
        {"infinity in the matrix, no digest",
         assemble(properties, testsupport::engineRecordWithValue(record, std::numeric_limits<float>::infinity()),
                  EFileDigest::None),
         false},
        // Finite, but nothing can be correlated with it: every match would fail.
        {"largest float in the matrix, no digest",
         assemble(properties, testsupport::engineRecordWithValue(record, largest), EFileDigest::None), false},
    };

    const QByteArray photo = testsupport::flatFields(0).at(9).absoluteFilePath().toUtf8();
    CIntegrationProcess p;
    ASSERT_TRUE(p.started());
    ASSERT_EQ(p.read(Greeting.size()), Greeting);
    p.send("match;" + m_fingerprint + ";" + photo + "\n");
    const QByteArray intact = p.readMatchAnswer();
    ASSERT_TRUE(intact.startsWith("thisIsNotLibraryAnswer;1;")) << intact.toStdString();

    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.file.isEmpty());
        const QByteArray file = write(QStringLiteral("damaged%1.fnp").arg(++n), c.file).toUtf8();
        const QByteArray status = c.loads ? "thisIsNotLibraryAnswer;success" : "thisIsNotLibraryAnswer;fingerprintfilebroken";
        p.send("fingerprintStatus;" + file + "\n");
        EXPECT_EQ(p.read(status.size()), status);
        p.send("match;" + file + ";" + photo + "\n");
        EXPECT_EQ(p.readMatchAnswer(), c.loads ? intact : QByteArray("thisIsNotLibraryAnswer;0;0;0;cannotopenfingerprint"));
    }
    p.send("quitTessaloc\n");
    QByteArray rest;
    EXPECT_EQ(p.finish(rest), 0);
    EXPECT_EQ(rest, QByteArray());
}

// A file written before the digest cannot tell a damaged record by itself: whatever the record
// holds, the status of the file and a match against it agree. Where the status says success the
// match answers with a verdict; where it says broken, the match never does.
TEST_F(IntegrationOnPhotos, StatusAndMatchAgreeOnEveryRecordFlipOfAFileWithoutDigest)
{
    const testsupport::SFingerprintFileParts parts =
        testsupport::fingerprintFileParts(testsupport::readAll(QString::fromUtf8(m_fingerprint)));
    ASSERT_TRUE(parts.ok);
    QJsonObject properties = QJsonDocument::fromJson(parts.json).object();
    properties.remove(QLatin1String(CFingerprint::FileDigestKey));
    const QByteArray old = testsupport::fingerprintFile(properties, parts.record, testsupport::EFileDigest::None);
    const int recordStart = old.size() - parts.record.size();

    const QByteArray photo = testsupport::flatFields(0).at(9).absoluteFilePath().toUtf8();
    CIntegrationProcess p;
    ASSERT_TRUE(p.started());
    ASSERT_EQ(p.read(Greeting.size()), Greeting);
    const int flips = 40;
    int broken = 0;
    for (int i = 0; i < flips; ++i) {
        // Spread over the record, each bit of a byte in turn.
        const int offset = recordStart + int(qint64(parts.record.size() - 1) * i / (flips - 1));
        SCOPED_TRACE(offset);
        const QByteArray file = write(QStringLiteral("old%1.fnp").arg(i), flipped(old, offset, i % 8)).toUtf8();
        p.send("fingerprintStatus;" + file + "\n");
        const QByteArray status = p.readStatusAnswer();
        p.send("match;" + file + ";" + photo + "\n");
        const QList<QByteArray> match = p.readMatchAnswer().split(';');
        ASSERT_EQ(match.size(), 5);
        if (status == "thisIsNotLibraryAnswer;success") {
            EXPECT_EQ(match.at(4), QByteArray("success"));
        } else {
            EXPECT_EQ(status, QByteArray("thisIsNotLibraryAnswer;fingerprintfilebroken"));
            EXPECT_EQ(match.at(4), QByteArray("cannotopenfingerprint"));
            ++broken;
        }
    }
    // Most flips leave values no match can use; the file is then broken to both.
    EXPECT_GT(broken, flips / 2);
    p.send("quitTessaloc\n");
    QByteArray rest;
    EXPECT_EQ(p.finish(rest), 0);
}

// A match request answers from what the file under its path holds now: after the file was
// damaged, replaced or removed, the match and the status say the same.
TEST_F(IntegrationOnPhotos, MatchFollowsTheFileUnderACachedPath)
{
    const QByteArray learned = testsupport::readAll(QString::fromUtf8(m_fingerprint));
    const QString path = m_dir.filePath(QStringLiteral("followed.fnp"));
    const QByteArray damaged = flipped(learned, learned.indexOf("NIKON D70\"") + 8, 0);
    // Written in place, as an editor saving over the file would.
    const auto writeInPlace = [&path](const QByteArray& bytes) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    const auto replace = [&path](const QByteArray& bytes) {
        QSaveFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
    };
    const QByteArray photo = testsupport::flatFields(0).at(9).absoluteFilePath().toUtf8();
    const struct
    {
        const char* step;
        std::function<bool()> change;
        bool loads;
    } steps[] = {
        {"written", [&] { return writeInPlace(learned); }, true},
        {"damaged in place", [&] { return writeInPlace(damaged); }, false},
        {"restored by a rename", [&] { return replace(learned); }, true},
        {"removed", [&] { return QFile::remove(path); }, false},
        {"written again", [&] { return writeInPlace(learned); }, true},
    };
    CIntegrationProcess p;
    ASSERT_TRUE(p.started());
    ASSERT_EQ(p.read(Greeting.size()), Greeting);
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        ASSERT_TRUE(s.change());
        p.send("match;" + path.toUtf8() + ";" + photo + "\n");
        const QList<QByteArray> match = p.readMatchAnswer().split(';');
        ASSERT_EQ(match.size(), 5);
        EXPECT_EQ(match.at(1), QByteArray(s.loads ? "1" : "0"));
        EXPECT_EQ(match.at(4), QByteArray(s.loads ? "success" : "cannotopenfingerprint"));
    }
    p.send("quitTessaloc\n");
    QByteArray rest;
    EXPECT_EQ(p.finish(rest), 0);
}

TEST_F(IntegrationOnPhotos, ZeroBytePhotoAndNonAsciiPath)
{
    const QString zero = write(QStringLiteral("zero.JPG"), QByteArray());
    const QString copy = m_dir.filePath(QStringLiteral("\u0424\u043e\u0442\u043e \u00fc \u6f22.JPG"));
    ASSERT_TRUE(QFile::copy(testsupport::flatFields(0).at(9).absoluteFilePath(), copy));

    CIntegrationProcess p;
    ASSERT_TRUE(p.started());
    ASSERT_EQ(p.read(Greeting.size()), Greeting);
    const QByteArray broken = "thisIsNotLibraryAnswer;0;0;0;brokenimage";
    p.send("match;" + m_fingerprint + ";" + zero.toUtf8() + "\n");
    EXPECT_EQ(p.read(broken.size()), broken);
    p.send("match;" + m_fingerprint + "\n");
    EXPECT_EQ(p.read(broken.size()), broken);
    matchOwnPhotoAndFinish(p, copy);
}

// A photo whose header claims a size beyond the program's memory is answered as too large, one
// whose size no decoder can read as damaged; neither is ever blamed on the fingerprint, and the
// photos after them are tested as usual. Before, an 8-bit RGB TIFF claiming 550,000,000 x
// 550,000,000 pixels (156 bytes) was answered "fingerprintfilebroken". Serving one photo at a
// time, the program reads a photo larger than the window could take even alone: that BMP holds
// no pixels, and is found damaged.
TEST_F(IntegrationOnPhotos, HugeClaimsAreTooLargeNeverABrokenFingerprint)
{
    const struct
    {
        const char* name;
        QByteArray bytes;
        const char* key;
    } claims[] = {
        {"rgb_550M_square.tif", testsupport::tiffHeader(550000000, 550000000, 3), "largeresolution"},
        {"grey_32_bit_550M_square.tif", testsupport::tiffHeader(550000000, 550000000, 1, 32), "largeresolution"},
        {"rgb_16_bit_550M_square.tif", testsupport::tiffHeader(550000000, 550000000, 3, 16), "largeresolution"},
        {"beyond_qt.bmp", testsupport::bmpHeader(QSize(20000, 15000), 24), "largeresolution"},
        {"beyond_the_window.bmp", testsupport::bmpHeader(QSize(16000, 12000), 24), "brokenimage"},
        {"largest.png", testsupport::pngHeader(0x7FFFFFFFu, 0x7FFFFFFFu, 16, 6), "largeresolution"},
        {"largest.jpg", testsupport::jpegClaiming(QSize(65535, 65535), true), "largeresolution"},
        {"no_rows.png", testsupport::pngHeader(3008, 0), "brokenimage"},
        {"no_columns.tif", testsupport::tiffHeader(0, 2000, 3), "brokenimage"},
    };
    CIntegrationProcess p;
    ASSERT_TRUE(p.started());
    ASSERT_EQ(p.read(Greeting.size()), Greeting);
    for (const auto& c : claims) {
        SCOPED_TRACE(c.name);
        const QString photo = write(QString::fromLatin1(c.name), c.bytes);
        if (QByteArray(c.name).startsWith("beyond_the_window")) {
            ASSERT_GT(CFingerprint::matchCost(photo, QSize(3008, 2000)), qutils::CMemoryBudget::pictureDecodes().aloneLimit());
        }
        p.send("match;" + m_fingerprint + ";" + photo.toUtf8() + "\n");
        EXPECT_EQ(p.readMatchAnswer(), "thisIsNotLibraryAnswer;0;0;0;" + QByteArray(c.key));
    }
    matchOwnPhotoAndFinish(p, testsupport::flatFields(0).at(9).absoluteFilePath());
}

// A backslash is an ordinary character of a file name: the photo so named is tested, not one
// that the backslash would seem to put in a folder (decoys stand there, unreadable).
TEST_F(IntegrationOnPhotos, NamesWithBackslashesAreTestedAsNamed)
{
    ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("back")));
    write(QStringLiteral("back/slash.jpg"), QByteArray("decoy"));
    ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("<script>alert(1)<")));
    write(QStringLiteral("<script>alert(1)</script>.jpg"), QByteArray("decoy"));
    ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("a\\b")));
    const struct
    {
        const char* name;
        int device;
        const char* matched;
    } cases[] = {
        {"back\\slash.jpg", 0, "1"},
        {"<script>alert(1)<\\script>.jpg", 1, "0"},
        {"\\lead.JPG", 0, "1"},
        {"trail\\", 0, "1"},
        {"\\\\server\\share.jpg", 0, "1"},
        {"a\\b/c\\d.jpg", 1, "0"},
    };
    CIntegrationProcess p;
    ASSERT_TRUE(p.started());
    ASSERT_EQ(p.read(Greeting.size()), Greeting);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString photo = m_dir.filePath(QString::fromUtf8(c.name));
        ASSERT_TRUE(QFile::copy(testsupport::flatFields(c.device).at(9).absoluteFilePath(), photo));
        p.send("match;" + m_fingerprint + ";" + photo.toUtf8() + "\n");
        const QList<QByteArray> f = p.readMatchAnswer().split(';');
        ASSERT_EQ(f.size(), 5);
        EXPECT_EQ(f.at(1), QByteArray(c.matched));
        EXPECT_EQ(f.at(4), QByteArray("success"));
    }
    p.send("quitTessaloc\n");
    QByteArray rest;
    EXPECT_EQ(p.finish(rest), 0);
}

} // namespace

namespace {

// A request's path names its file by its bytes. A photo or fingerprint file whose name is not
// UTF-8 is answered about itself, never about the look-alike holding U+FFFD (EF BF BD) in its
// place; valid UTF-8 names, composed or not, are taken as they were before.
TEST_F(IntegrationOnPhotos, PathsAreTheBytesThatNameTheFile)
{
    const QByteArray root = QFile::encodeName(m_dir.path()) + '/';
    ASSERT_EQ(::mkdir((root + "sub\xE9").constData(), 0700), 0);
    const QByteArray fingerprint = testsupport::readAll(QString::fromUtf8(m_fingerprint));
    ASSERT_FALSE(fingerprint.isEmpty());
    const auto flatField = [](int device) {
        return testsupport::readAll(testsupport::flatFields(device).at(9).absoluteFilePath());
    };

    // Each photo and its look-alike come from different cameras: the answer tells which was read.
    const struct
    {
        const char* name;
        int device; // -1: no such file
        const char* answer;
    } photos[] = {
        {"caf\xE9.JPG", 1, "0;success"},
        {"caf\xEF\xBF\xBD.JPG", 0, "1;success"},
        {"\xC5lesund \xFC\xDF.JPG", 0, "1;success"},
        {"\xEF\xBF\xBDlesund \xEF\xBF\xBD\xEF\xBF\xBD.JPG", 1, "0;success"},
        {"sub\xE9/x.JPG", 0, "1;success"},
        {"sub\xEF\xBF\xBD/x.JPG", -1, "0;brokenimage"},
        {"gone\xE9.JPG", -1, "0;brokenimage"},
        {"gone\xEF\xBF\xBD.JPG", 0, "1;success"},
        {"caf\xC3\xA9.JPG", 0, "1;success"},
        {"cafe\xCC\x81.JPG", 1, "0;success"},
    };
    for (const auto& photo : photos) {
        if (photo.device >= 0) {
            ASSERT_TRUE(testsupport::writeFileNamed(root + photo.name, flatField(photo.device)));
        }
    }
    // The same for fingerprint files: a missing one beside a usable look-alike, a usable one
    // beside a damaged look-alike.
    ASSERT_TRUE(testsupport::writeFileNamed(root + "fp\xEF\xBF\xBD.fnp", fingerprint));
    ASSERT_TRUE(testsupport::writeFileNamed(root + "fp2\xE9.fnp", fingerprint));
    ASSERT_TRUE(testsupport::writeFileNamed(root + "fp2\xEF\xBF\xBD.fnp", "not a fingerprint"));
    const struct
    {
        const char* name;
        const char* status;
        const char* answer; // of camera 0's photo
    } fingerprints[] = {
        {"fp\xE9.fnp", "cannotopenfingerprint", "thisIsNotLibraryAnswer;0;0;0;cannotopenfingerprint"},
        {"fp2\xE9.fnp", "success", "thisIsNotLibraryAnswer;1;"},
    };

    CIntegrationProcess p;
    ASSERT_TRUE(p.started());
    ASSERT_EQ(p.read(Greeting.size()), Greeting);
    for (const auto& photo : photos) {
        SCOPED_TRACE(QByteArray(photo.name).toHex().toStdString());
        p.send("match;" + m_fingerprint + ";" + root + photo.name + "\n");
        const QList<QByteArray> f = p.readMatchAnswer().split(';');
        ASSERT_EQ(f.size(), 5);
        const QList<QByteArray> want = QByteArray(photo.answer).split(';');
        EXPECT_EQ(f.at(1), want.at(0));
        EXPECT_EQ(f.at(4), want.at(1));
    }
    for (const auto& file : fingerprints) {
        SCOPED_TRACE(QByteArray(file.name).toHex().toStdString());
        const QByteArray status = QByteArray("thisIsNotLibraryAnswer;") + file.status;
        p.send("fingerprintStatus;" + root + file.name + "\n");
        EXPECT_EQ(p.read(status.size()), status);
        p.send("match;" + root + file.name + ";" + root + "caf\xEF\xBF\xBD.JPG\n");
        EXPECT_TRUE(p.readMatchAnswer().startsWith(file.answer));
    }
    p.send("quitTessaloc\n");
    QByteArray rest;
    EXPECT_EQ(p.finish(rest), 0);
    EXPECT_EQ(rest, QByteArray());
}

} // namespace

namespace {

// A path names the file the kernel opens under its bytes: it follows a link before it applies a
// ".." after it, and "file/." or "file/" names nothing. Decoys stand where a path cleaned as
// text would lead: a photo of the other camera, a file that is no fingerprint.
TEST_F(IntegrationOnPhotos, PathsNameWhatTheKernelOpens)
{
    const QByteArray root = QFile::encodeName(m_dir.path());
    const auto at = [&root](const QByteArray& relative) { return root + '/' + relative; };
    ASSERT_EQ(::mkdir(at("real").constData(), 0700), 0);
    ASSERT_EQ(::mkdir(at("real/sub").constData(), 0700), 0);
    ASSERT_EQ(::mkdir(at("other").constData(), 0700), 0);
    ASSERT_EQ(::mkdir(at("other/sub").constData(), 0700), 0);
    ASSERT_EQ(::symlink("real/sub", at("link").constData()), 0);
    const QByteArray fingerprint = testsupport::readAll(QString::fromUtf8(m_fingerprint));
    const auto flatField = [](int device) {
        return testsupport::readAll(testsupport::flatFields(device).at(9).absoluteFilePath());
    };
    const QByteArray notAFingerprint = flatField(1);
    for (const auto& file : {std::make_pair("real/cam.fnp", fingerprint), std::make_pair("cam.fnp", notAFingerprint),
                             std::make_pair(":cam.fnp", fingerprint), std::make_pair("other/cam.fnp", notAFingerprint),
                             std::make_pair("real/photo.jpg", flatField(0)), std::make_pair("photo.jpg", flatField(1)),
                             std::make_pair(":photo.jpg", flatField(0)), std::make_pair("other/photo.jpg", flatField(1))}) {
        ASSERT_TRUE(testsupport::writeFileNamed(at(file.first), file.second)) << file.first;
    }
    const struct
    {
        const char* request; // relative to the program's working folder; "@" stands for it
        const char* answer;  // a status answer whole; of a match, the matched flag and the key
    } cases[] = {
        {"match;real/cam.fnp;link/../photo.jpg", "1;success"},
        {"match;real/cam.fnp;@/link/../photo.jpg", "1;success"},
        {"match;real/cam.fnp;photo.jpg", "0;success"},
        {"match;real/cam.fnp;real/sub/../photo.jpg", "1;success"},
        {"match;real/cam.fnp;real/photo.jpg/.", "0;brokenimage"},
        {"match;real/cam.fnp;real/photo.jpg/", "0;brokenimage"},
        {"match;real/cam.fnp;@/real/photo.jpg/.", "0;brokenimage"},
        {"match;real/cam.fnp;link/..", "0;brokenimage"},
        {"match;real/cam.fnp;:photo.jpg", "1;success"},
        {"fingerprintStatus;link/../cam.fnp", "success"},
        {"fingerprintStatus;@/link/../cam.fnp", "success"},
        {"fingerprintStatus;cam.fnp", "fingerprintunsupportedversion"},
        {"fingerprintStatus;real/cam.fnp/.", "cannotopenfingerprint"},
        {"fingerprintStatus;real/cam.fnp/", "cannotopenfingerprint"},
        {"fingerprintStatus;:cam.fnp", "success"},
        {"match;link/../cam.fnp;real/photo.jpg", "1;success"},
        {"match;real/cam.fnp/.;real/photo.jpg", "0;cannotopenfingerprint"},
        {"match;real/cam.fnp/;real/photo.jpg", "0;cannotopenfingerprint"},
        {"match;:cam.fnp;:photo.jpg", "1;success"},
        // The link now leads elsewhere: the same request text names other files, and the
        // fingerprint cached under it is not the one the kernel opens any more.
        {"relink", ""},
        {"match;real/cam.fnp;link/../photo.jpg", "0;success"},
        {"fingerprintStatus;link/../cam.fnp", "fingerprintunsupportedversion"},
        {"match;link/../cam.fnp;real/photo.jpg", "0;cannotopenfingerprint"},
    };
    CIntegrationProcess p(QString(), QString(), m_dir.path());
    ASSERT_TRUE(p.started());
    ASSERT_EQ(p.read(Greeting.size()), Greeting);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        QByteArray request(c.request);
        if (request == "relink") {
            ASSERT_EQ(::unlink(at("link").constData()), 0);
            ASSERT_EQ(::symlink("other/sub", at("link").constData()), 0);
            continue;
        }
        request.replace('@', root);
        p.send(request + "\n");
        if (request.startsWith("match;")) {
            const QList<QByteArray> f = p.readMatchAnswer().split(';');
            ASSERT_EQ(f.size(), 5);
            EXPECT_EQ(f.at(1) + ';' + f.at(4), QByteArray(c.answer));
        } else {
            EXPECT_EQ(p.readStatusAnswer(), "thisIsNotLibraryAnswer;" + QByteArray(c.answer));
        }
    }
    p.send("quitTessaloc\n");
    QByteArray rest;
    EXPECT_EQ(p.finish(rest), 0);
    EXPECT_EQ(rest, QByteArray());
}

} // namespace
