// The HTML-to-PDF task against small fake converters (shell scripts) and against the real one.
#include "sandbox.h"

#include <qutils/filenames.h>
#include <qutils/htmltopdftask.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QStandardPaths>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>

#include <chrono>
#include <csignal>
#include <thread>

using namespace qutils;

namespace {

struct Outcome
{
    bool failed = false;
    QString message;
    int code = 0;
    int failedSignals = 0;
    std::vector<qint64> positions;
    std::pair<qint64, qint64> range{-1, -1};
};

class HtmlToPdfTaskTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // A converter script in a folder whose name has a space; the body runs under /bin/sh.
    QString converter(const QString& body)
    {
        const QString path = m_dir.filePath(QStringLiteral("fake converter"));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("#!/bin/sh\n");
        f.write(body.toUtf8());
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    std::shared_ptr<CHtmlToPdfTask> task(const QString& program)
    {
        auto t = CHtmlToPdfTask::create(QFileInfo(m_dir.filePath(QStringLiteral("my report.html"))),
                                        QFileInfo(m_dir.filePath(QStringLiteral("my report.pdf"))));
        t->setConverterPath(program);
        return t;
    }

    static Outcome execute(const std::shared_ptr<CHtmlToPdfTask>& t)
    {
        Outcome o;
        QObject::connect(t.get(), &CTask::progressPos, t.get(), [&](qint64 p) { o.positions.push_back(p); }, Qt::DirectConnection);
        QObject::connect(t.get(), &CTask::progressRange, t.get(), [&](qint64 a, qint64 b) { o.range = {a, b}; }, Qt::DirectConnection);
        QObject::connect(t.get(), &CHtmlToPdfTask::taskFailed, t.get(), [&] { ++o.failedSignals; }, Qt::DirectConnection);
        t->execute();
        o.failed = t->hasFailed();
        o.message = t->exception().message();
        o.code = t->exception().code();
        return o;
    }

    QString path(const char* name) const { return m_dir.filePath(QLatin1String(name)); }

    static bool processAlive(qint64 pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0; }

    QTemporaryDir m_dir;
};

struct ExitCase
{
    const char* name;
    const char* script;
    const char* message;
    int code;
};

// The case's name in test listings, instead of its bytes.
void PrintTo(const ExitCase& c, std::ostream* out)
{
    *out << c.name;
}

class HtmlToPdfTaskExit : public HtmlToPdfTaskTest, public ::testing::WithParamInterface<ExitCase>
{
};

TEST_P(HtmlToPdfTaskExit, ExitIsMappedToTheReportsCodes)
{
    const Outcome o = execute(task(converter(QString::fromLatin1(GetParam().script))));
    EXPECT_TRUE(o.failed);
    EXPECT_EQ(o.message, QString::fromLatin1(GetParam().message));
    EXPECT_EQ(o.code, GetParam().code);
    EXPECT_EQ(o.failedSignals, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Converter, HtmlToPdfTaskExit,
    ::testing::Values(
        ExitCase{"NormalExitOne", "echo %100\nexit 1\n", "Unknown converting error, exit code: 1, exit status 0", 1287},
        ExitCase{"CannotStore", "exit 2\n", "Cannot store pdf", 112},
        // Killed by signal 2: its "code" is the signal, which must not read as "cannot store".
        ExitCase{"InterruptedBySignal", "kill -INT $$\nsleep 5\n", "Unknown converting error, exit code: 2, exit status 1", 1287},
        ExitCase{"KilledBySignal", "kill -KILL $$\n", "Unknown converting error, exit code: 9, exit status 1", 1287}),
    [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

TEST_F(HtmlToPdfTaskTest, SuccessPassesProgressAndLogsOtherLines)
{
    testsupport::LogCapture log;
    const QString args = path("args.txt");
    auto t = task(converter(QStringLiteral("for a in \"$@\"; do echo \"$a\" >> '%1'; done\n"
                                           "echo '%250'\necho '%%12'\necho '%abc'\necho 'Loading page'\nprintf '%%499'\n")
                                .arg(args)));
    t->setFooterText(1, QStringLiteral("Case 17 – page"));
    t->setFooterText(3, QStringLiteral("ignored"));
    const Outcome o = execute(t);
    ASSERT_FALSE(o.failed) << o.message.toStdString();
    EXPECT_EQ(o.failedSignals, 0);
    EXPECT_EQ(o.range, std::make_pair(qint64(0), qint64(500)));
    EXPECT_EQ(o.positions, (std::vector<qint64>{250, 12, 0, 499}));
    EXPECT_TRUE(log.text().contains(QStringLiteral("Loading page")));

    const QString dir = QString::fromLatin1(QUrl::fromLocalFile(m_dir.path()).toEncoded(QUrl::FullyEncoded));
    const QStringList expected{QStringLiteral("--footer-text-center"), QStringLiteral("Case 17 – page"),
                               QStringLiteral("--javascript-delay"), QStringLiteral("0"), QStringLiteral("-o"),
                               dir + QStringLiteral("/my%20report.pdf"), dir + QStringLiteral("/my%20report.html")};
    EXPECT_EQ(testsupport::readLines(args), expected);
}

TEST_F(HtmlToPdfTaskTest, CoverPageWidensTheRangeAndIsPassed)
{
    const QString args = path("args.txt");
    auto t = task(converter(QStringLiteral("for a in \"$@\"; do echo \"$a\" >> '%1'; done\n").arg(args)));
    t->setCoverPage(path("cover.html"));
    const Outcome o = execute(t);
    ASSERT_FALSE(o.failed) << o.message.toStdString();
    EXPECT_EQ(o.range, std::make_pair(qint64(0), qint64(600)));
    const QStringList seen = testsupport::readLines(args);
    const int at = seen.indexOf(QStringLiteral("--cover-url"));
    ASSERT_GE(at, 0);
    EXPECT_EQ(seen.value(at + 1), QUrl::fromLocalFile(path("cover.html")).toString());
}

// The converter is handed the files the kernel opens under the paths given: through a link,
// "link/../x" is the x beside the link's target, and a path cleaned as text would name the x
// beside the link instead.
TEST_F(HtmlToPdfTaskTest, FilesAreNamedAsTheKernelResolvesTheirPaths)
{
    ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("real/sub")));
    ASSERT_TRUE(QFile::link(path("real/sub"), path("link")));
    for (const char* name : {"my report.html", "cover.html"}) {
        ASSERT_TRUE(testsupport::writeFile(m_dir.filePath(QStringLiteral("real/") + QLatin1String(name)), "opened"));
        ASSERT_TRUE(testsupport::writeFile(path(name), "decoy"));
    }
    auto t = CHtmlToPdfTask::create(QFileInfo(path("link/../my report.html")), QFileInfo(path("link/../my report.pdf")));
    t->setCoverPage(path("link/../cover.html"));
    const QStringList args = t->converterArguments(QString(), QString(), QString());
    // The local file of each address, as the converter reads it.
    const auto named = [&args](const QString& option) {
        const int at = option.isEmpty() ? args.size() - 1 : args.indexOf(option) + 1;
        return qutils::localFileOf(QUrl::fromEncoded(args.value(at).toUtf8(), QUrl::TolerantMode));
    };
    EXPECT_EQ(named(QString()), path("link/../my report.html"));
    EXPECT_EQ(testsupport::readAll(named(QString())), QByteArray("opened"));
    EXPECT_EQ(testsupport::readAll(named(QStringLiteral("--cover-url"))), QByteArray("opened"));
    EXPECT_EQ(named(QStringLiteral("-o")), path("link/../my report.pdf"));
}

TEST_F(HtmlToPdfTaskTest, MissingConverterAsksForReinstall)
{
    const Outcome o = execute(task(path("no such converter")));
    EXPECT_TRUE(o.failed);
    EXPECT_EQ(o.message, QStringLiteral("Missing application files"));
    EXPECT_EQ(o.code, 573);
    EXPECT_EQ(o.failedSignals, 1);
}

TEST_F(HtmlToPdfTaskTest, CancelWhileSilentKillsTheConverter)
{
    const QString pidFile = path("pid");
    auto t = task(converter(QStringLiteral("echo $$ > '%1'\nexec sleep 1000\n").arg(pidFile)));
    std::thread canceller([&] {
        for (int i = 0; i < 200 && testsupport::readAll(pidFile).isEmpty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        t->cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    const Outcome o = execute(t);
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(o.failed);
    EXPECT_EQ(o.message, QStringLiteral("User abort"));
    EXPECT_EQ(o.code, 1223);
    const qint64 pid = testsupport::readAll(pidFile).trimmed().toLongLong();
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(processAlive(pid));
}

TEST_F(HtmlToPdfTaskTest, CancelBeforeTheRunStartsNothing)
{
    const QString marker = path("started");
    auto t = task(converter(QStringLiteral("touch '%1'\n").arg(marker)));
    t->cancel();
    const Outcome o = execute(t);
    EXPECT_TRUE(o.failed);
    EXPECT_EQ(o.code, 1223);
    EXPECT_FALSE(QFile::exists(marker));
}

TEST_F(HtmlToPdfTaskTest, IdleConverterIsStoppedAfterTheLimit)
{
    const QString pidFile = path("pid");
    auto t = task(converter(QStringLiteral("echo $$ > '%1'\nexec sleep 1000\n").arg(pidFile)));
    t->setIdleLimitSeconds(1);
    const Outcome o = execute(t);
    EXPECT_TRUE(o.failed);
    EXPECT_EQ(o.message, QStringLiteral("Pdf converter stopped working"));
    EXPECT_EQ(o.code, 1287);
    EXPECT_FALSE(processAlive(testsupport::readAll(pidFile).trimmed().toLongLong()));
}

TEST_F(HtmlToPdfTaskTest, BusyConverterIsNotTakenForIdle)
{
    // Computes for about three seconds without output, past an idle limit of one second.
    auto t = task(converter(QStringLiteral("end=$(( $(date +%s) + 3 ))\nwhile [ $(date +%s) -lt $end ]; do :; done\nexit 0\n")));
    t->setIdleLimitSeconds(1);
    const Outcome o = execute(t);
    EXPECT_FALSE(o.failed) << o.message.toStdString();
}

TEST(ProcessMonitor, ReadsTimesAndMemoryOfThisProcess)
{
    CProcessMonitor monitor(QCoreApplication::applicationPid());
    volatile double sink = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until)
        sink = sink + 1.0;
    const double share = monitor.cpuUsage();
    EXPECT_GT(share, 0.0);
    EXPECT_LE(share, 1.0);
    uint64_t rss = 0, peak = 0;
    EXPECT_TRUE(monitor.memoryUsage(rss, peak));
    EXPECT_GT(rss, 0u);
    EXPECT_GE(peak, rss);

    CProcessMonitor gone(0x7ffffff0);
    EXPECT_FALSE(gone.memoryUsage(rss, peak));
    EXPECT_EQ(rss, 0u);
    EXPECT_EQ(gone.cpuUsage(), 0.0);
}

// --- The real converter ---

QString realConverter()
{
    const QString path = QStringLiteral(TESSALOC_BINARY_DIR "/bin/HtmlToPdf");
    return QFileInfo(path).isExecutable() ? path : QString();
}

QString run(const QString& program, const QStringList& args, int* exitCode = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    p.waitForFinished(120000);
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAll());
}

// A 120 x 90 PNG of a colour ramp, written by Qt.
void writePicture(const QString& path)
{
    QImage image(120, 90, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 2, y * 2, 128));
    ASSERT_TRUE(image.save(path, "PNG"));
}

class RealConverter : public HtmlToPdfTaskTest
{
protected:
    void SetUp() override
    {
        HtmlToPdfTaskTest::SetUp();
        m_program = realConverter();
        if (m_program.isEmpty())
            GTEST_SKIP() << "HtmlToPdf was not built";
        if (QStandardPaths::findExecutable(QStringLiteral("pdfinfo")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
            GTEST_SKIP() << "pdfinfo/pdftotext not installed";
        writePicture(path("ramp.png"));
        ASSERT_TRUE(m_listener.listen(QHostAddress::LocalHost));
        QString body = QStringLiteral("<html><body><h1>Examination</h1>");
        for (int i = 0; i < 40; ++i)
            body += QStringLiteral("<p>Photo %1 matched Quartzite</p><img src=\"ramp.png\">").arg(i);
        body += QStringLiteral("<img src=\"http://127.0.0.1:%1/leak.png\">").arg(m_listener.serverPort());
        body += QStringLiteral("<script>document.write('ScriptWasRun')</script></body></html>");
        QFile f(path("my report.html"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(body.toUtf8());
    }

    static QString url(const QString& file)
    {
        return QString::fromLatin1(QUrl::fromLocalFile(file).toEncoded(QUrl::FullyEncoded));
    }

    QString m_program;
    QTcpServer m_listener;
};

TEST_F(RealConverter, WritesEveryPageWithItsFooterWithoutScriptsOrNetwork)
{
    int code = -1;
    const QString out = run(m_program, {QStringLiteral("--footer-text-center"), QStringLiteral("Footer Marker"),
                                        QStringLiteral("--javascript-delay"), QStringLiteral("0"), QStringLiteral("-o"),
                                        url(path("my report.pdf")), url(path("my report.html"))},
                            &code);
    ASSERT_EQ(code, 0) << out.toStdString();

    int last = -1;
    const QRegularExpression progressLine(QStringLiteral("^%[0-9]+$"));
    for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (!line.startsWith(QLatin1Char('%')))
            continue;
        EXPECT_TRUE(progressLine.match(line).hasMatch()) << line.toStdString();
        const int value = line.mid(1).toInt();
        EXPECT_GE(value, last);
        last = value;
    }
    EXPECT_EQ(last, 500);

    const QString info = run(QStringLiteral("pdfinfo"), {path("my report.pdf")});
    const QRegularExpressionMatch pages = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info);
    ASSERT_TRUE(pages.hasMatch()) << info.toStdString();
    const int count = pages.captured(1).toInt();
    EXPECT_GE(count, 2);
    QString all;
    for (int i = 1; i <= count; ++i) {
        const QString page = run(QStringLiteral("pdftotext"), {QStringLiteral("-f"), QString::number(i), QStringLiteral("-l"),
                                                               QString::number(i), path("my report.pdf"), QStringLiteral("-")});
        EXPECT_TRUE(page.contains(QStringLiteral("Footer Marker"))) << "page " << i;
        all += page;
    }
    // Every line of the body once: a page break through a line would print it on both pages.
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(all.count(QStringLiteral("Photo %1 matched Quartzite").arg(i)), 1) << "line " << i;
    EXPECT_FALSE(all.contains(QStringLiteral("ScriptWasRun")));
    EXPECT_FALSE(m_listener.waitForNewConnection(0)) << "the converter reached the network";
}

TEST_F(RealConverter, UnwritableTargetExitsWithTwo)
{
    int code = -1;
    run(m_program, {QStringLiteral("-o"), url(path("missing folder/out.pdf")), url(path("my report.html"))}, &code);
    EXPECT_EQ(code, 2);
    EXPECT_FALSE(QFile::exists(path("missing folder/out.pdf")));
}

TEST_F(RealConverter, TaskProducesThePdf)
{
    auto t = task(m_program);
    t->setFooterText(1, QStringLiteral("Footer Marker"));
    const Outcome o = execute(t);
    ASSERT_FALSE(o.failed) << o.message.toStdString();
    ASSERT_FALSE(o.positions.empty());
    EXPECT_EQ(o.positions.back(), 500);
    EXPECT_GT(QFileInfo(path("my report.pdf")).size(), 0);
}

// The converter, the report, its pictures, the PDF and the temporary folder in folders whose
// names hold bytes that are not UTF-8: every one is found by its bytes.
TEST_F(RealConverter, EveryFolderNamedInAnyBytes)
{
    if (QStandardPaths::findExecutable(QStringLiteral("pdfimages")).isEmpty())
        GTEST_SKIP() << "pdfimages not installed";
    const QString base = m_dir.path() + QLatin1Char('/');
    const QString program = base + fileNameFromBytes("bin\xE9") + QStringLiteral("/HtmlToPdf");
    const QString report = base + fileNameFromBytes("rep\xE9");
    const QString temp = base + fileNameFromBytes("tmp\xE9");
    for (const QString& folder : {QFileInfo(program).path(), report, temp})
        ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::copy(m_program, program));
    writePicture(report + QStringLiteral("/ramp.png"));
    writePicture(report + QLatin1Char('/') + fileNameFromBytes("caf\xE9.png"));
    QFile page(report + QStringLiteral("/report.html"));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write("<html><body><h1>Examination</h1><img src=\"ramp.png\"><img src=\""
               + fileUrl(report + QLatin1Char('/') + fileNameFromBytes("caf\xE9.png")).toEncoded() + "\"></body></html>");
    page.close();

    Outcome o;
    {
        testsupport::ScopedVariable tmpdir("TMPDIR");
        tmpdir.set(fileNameToBytes(temp));
        auto t = CHtmlToPdfTask::create(QFileInfo(report + QStringLiteral("/report.html")),
                                        QFileInfo(report + QStringLiteral("/report.pdf")));
        t->setConverterPath(program);
        t->setHeaderHtml(QStringLiteral("<p>Header Marker</p>"));
        o = execute(t);
    }
    ASSERT_FALSE(o.failed) << o.message.toStdString();

    const QString pdf = report + QStringLiteral("/report.pdf");
    const QString text = run(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    EXPECT_TRUE(text.contains(QStringLiteral("Examination"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Header Marker"))) << "the header from the temporary folder";
    // "pdfimages -list": two heading lines, then one line per picture.
    const QStringList pictures =
        run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf}).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(pictures.size() - 2, 2) << pictures.join(QLatin1Char('\n')).toStdString();
}

} // namespace
