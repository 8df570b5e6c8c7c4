// The real program on a virtual display: its window shows the intro page, the debug log gets
// the start line, a second start is refused with a message and exit code 1, integration mode
// answers beside it, and closing the window ends the program with 0. Pictures of the screen go
// to $TESSALOC_SHOTS_DIR (else <build>/test-shots).
#include "testsupport.h"
#include "support/drivenwindow.h"

#include <qutils/filenames.h>

#include <gtest/gtest.h>

#include <QColor>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMargins>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QRegularExpression>
#include <QSize>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>

#include <functional>
#include <memory>

namespace {

QString shotsFolder()
{
    const QString folder = qEnvironmentVariableIsEmpty("TESSALOC_SHOTS_DIR")
        ? QStringLiteral(TESSALOC_BINARY_DIR "/test-shots")
        : qEnvironmentVariable("TESSALOC_SHOTS_DIR");
    QDir().mkpath(folder);
    return folder;
}

// 0 (black) to 255 (white), over the whole picture.
double meanLightness(const QImage& image)
{
    double sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            sum += QColor(image.pixel(x, y)).lightness();
    return image.isNull() ? 0 : sum / (double(image.width()) * image.height());
}

class GraphicalStart : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!m_display.start(screenSize()))
            GTEST_SKIP() << "Xvfb (package xvfb) is needed to show the program's window";
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("DISPLAY"), m_display.display());
        m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // The X keyboard library reads its keymap names with strndup past their end, which the
        // address checker's strict string checks count as an overflow before any of our code runs.
        QString asan = m_environment.value(QStringLiteral("ASAN_OPTIONS"));
        if (!asan.isEmpty()) {
            asan.replace(QStringLiteral("strict_string_checks=1"), QStringLiteral("strict_string_checks=0"));
            m_environment.insert(QStringLiteral("ASAN_OPTIONS"), asan);
        }
    }

    virtual QSize screenSize() const { return QSize(1920, 1080); }

    void startProgram(QProcess& process, const QStringList& arguments = {})
    {
        process.setProcessEnvironment(m_environment);
        process.start(QStringLiteral(TESSALOC_PROGRAM), arguments);
        ASSERT_TRUE(process.waitForStarted(30000));
    }

    // Runs the display helper; its exit code, or -1 when it did not end in time.
    int xclient(const QStringList& arguments, QByteArray* output = nullptr, int timeoutMs = 60000)
    {
        QProcess helper;
        helper.setProcessEnvironment(m_environment);
        helper.start(QStringLiteral(TESSALOC_XCLIENT_PROGRAM), arguments);
        if (!helper.waitForFinished(timeoutMs))
            return -1;
        if (output)
            *output = helper.readAllStandardOutput();
        return helper.exitStatus() == QProcess::NormalExit ? helper.exitCode() : -1;
    }
    bool waitForWindow(const QString& title) { return xclient({QStringLiteral("wait"), title, QStringLiteral("45000")}) == 0; }
    void grab(const QString& name)
    {
        EXPECT_EQ(xclient({QStringLiteral("grab"), shotsFolder() + QLatin1Char('/') + name}), 0) << name.toStdString();
    }
    // Asks the window to close, as a window manager's close button would, until the process
    // ends: a request that comes while the window is still being set up can go unheard.
    bool closeUntilEnded(const QString& title, QProcess& process)
    {
        QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired()) {
            xclient({QStringLiteral("close"), title});
            if (process.waitForFinished(500))
                return true;
        }
        return false;
    }

    drivenwindow::CVirtualDisplay m_display;
    QProcessEnvironment m_environment;
};

} // namespace

TEST_F(GraphicalStart, OneWindowPerUserBesideIntegrationModeAndACleanClose)
{
    QProcess first;
    startProgram(first);
    ASSERT_TRUE(waitForWindow(QStringLiteral("Tessaloc"))) << first.readAllStandardError().toStdString();
    QThread::msleep(1500); // the intro page paints
    grab(QStringLiteral("program-intro.png"));

    const QString log = QDir(testsupport::sandboxRoot()).filePath(QStringLiteral("data/Tessaloc/Logs/main.log"));
    const QString text = QString::fromUtf8(testsupport::readAll(log));
    EXPECT_EQ(text.count(QStringLiteral("----- Application Tessaloc 2.0.0.17042 (x64) has started -----")), 1)
        << log.toStdString() << ":\n" << text.toStdString();

    // A second start tells the user in the program's own dark box and ends with 1, touching no
    // log.
    QProcess second;
    startProgram(second);
    ASSERT_TRUE(waitForWindow(QStringLiteral("Error!")));
    QThread::msleep(500); // the box paints
    grab(QStringLiteral("program-second-start.png"));
    const QString boxShot = shotsFolder() + QStringLiteral("/program-second-start-box.png");
    ASSERT_EQ(xclient({QStringLiteral("grab"), boxShot, QStringLiteral("Error!")}), 0);
    const QImage box(boxShot);
    ASSERT_FALSE(box.isNull());
    EXPECT_LT(meanLightness(box), 80) << "styled like the rest of the program, not a light system box";
    ASSERT_TRUE(closeUntilEnded(QStringLiteral("Error!"), second));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_TRUE(QString::fromLocal8Bit(second.readAllStandardError())
                    .contains(QStringLiteral("Only one instance of Tessaloc is allowed. Wait until the previous one is stopped.")));
    EXPECT_EQ(QString::fromUtf8(testsupport::readAll(log)).count(QStringLiteral("has started")), 1);

    // Integration mode takes no lock: it answers while the window is open.
    QProcess integration;
    startProgram(integration, {QStringLiteral("/integration")});
    integration.write("quitTessaloc\n");
    integration.closeWriteChannel();
    ASSERT_TRUE(integration.waitForFinished(60000));
    EXPECT_EQ(integration.exitCode(), 0);
    EXPECT_TRUE(integration.readAllStandardOutput().startsWith("thisIsNotLibraryAnswer;success"));
    EXPECT_EQ(first.state(), QProcess::Running);

    // Nothing runs: the window closes without a question and the program ends with 0.
    ASSERT_TRUE(closeUntilEnded(QStringLiteral("Tessaloc"), first));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();

    // The lock went with it: the next start is the only instance again.
    QProcess third;
    startProgram(third);
    ASSERT_TRUE(waitForWindow(QStringLiteral("Tessaloc")));
    EXPECT_EQ(third.state(), QProcess::Running);
    ASSERT_TRUE(closeUntilEnded(QStringLiteral("Tessaloc"), third));
    EXPECT_EQ(third.exitCode(), 0);
}

// One window per user whatever runtime folder a start sees: a desktop session has one, an ssh
// shell often none, and both would write the same settings and log.
TEST_F(GraphicalStart, OneWindowWithOrWithoutARuntimeFolder)
{
    ASSERT_FALSE(m_environment.value(QStringLiteral("XDG_RUNTIME_DIR")).isEmpty());
    QProcessEnvironment without = m_environment;
    without.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    for (const bool firstHasOne : {true, false}) {
        SCOPED_TRACE(firstHasOne ? "the window runs with a runtime folder" : "the window runs without one");
        QProcess first;
        first.setProcessEnvironment(firstHasOne ? m_environment : without);
        first.start(QStringLiteral(TESSALOC_PROGRAM), QStringList());
        ASSERT_TRUE(first.waitForStarted(30000));
        ASSERT_TRUE(waitForWindow(QStringLiteral("Tessaloc"))) << first.readAllStandardError().toStdString();

        // Told on standard error alone, so that no box waits for an answer.
        QProcessEnvironment environment = firstHasOne ? without : m_environment;
        environment.insert(QStringLiteral("TESSALOC_VIRTUAL_DISPLAY"), QStringLiteral("1"));
        QProcess second;
        second.setProcessEnvironment(environment);
        second.start(QStringLiteral(TESSALOC_PROGRAM), QStringList());
        ASSERT_TRUE(second.waitForFinished(60000));
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 1);
        EXPECT_EQ(QString::fromLocal8Bit(second.readAllStandardError()),
                  QStringLiteral("Only one instance of Tessaloc is allowed. Wait until the previous one is stopped.\n"));
        EXPECT_EQ(first.state(), QProcess::Running);

        first.terminate();
        ASSERT_TRUE(first.waitForFinished(30000));
        EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
    }
}

namespace {

// Copies a folder with what it holds.
bool copyFolder(const QString& from, const QString& to)
{
    if (!QDir().mkpath(to))
        return false;
    for (const QFileInfo& entry : QDir(from).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        const QString target = to + QLatin1Char('/') + entry.fileName();
        if (entry.isDir() ? !copyFolder(entry.filePath(), target) : !QFile::copy(entry.filePath(), target))
            return false;
    }
    return true;
}

// The share of pixels that differ between two pictures of the same size, from 0 to 1.
double changedShare(const QImage& a, const QImage& b)
{
    if (a.isNull() || a.size() != b.size())
        return 1;
    qint64 changed = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            changed += a.pixel(x, y) != b.pixel(x, y);
    return double(changed) / (double(a.width()) * a.height());
}

} // namespace

// Installed in a folder whose name holds a byte that is not UTF-8 (a Latin-1 "é"), with the user's
// folders named so too, the program finds the help beside it. Without the help, the same press
// tells so in the log of that data folder, which shows the press reaches the page.
TEST_F(GraphicalStart, InstalledInAFolderNamedInAnyBytesItFindsItsHelp)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "xdotool (package xdotool) is needed to press Help";
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    const QString root = temporary.path() + QLatin1Char('/') + qutils::fileNameFromBytes("inst\xE9");
    const QString bin = root + QStringLiteral("/bin");
    ASSERT_TRUE(QDir().mkpath(bin));
    ASSERT_TRUE(QFile::copy(QStringLiteral(TESSALOC_PROGRAM), bin + QStringLiteral("/Tessaloc")));
    ASSERT_TRUE(copyFolder(QFileInfo(QStringLiteral(TESSALOC_PROGRAM)).path() + QStringLiteral("/Help"),
                           bin + QStringLiteral("/Help")));
    QProcessEnvironment environment = m_environment;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "TMPDIR", "XDG_RUNTIME_DIR"}) {
        const QString folder = root + QLatin1Char('/') + QLatin1String(name);
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        environment.insert(QLatin1String(name), folder);
    }
    const QString log = root + QStringLiteral("/XDG_DATA_HOME/Tessaloc/Logs/main.log");
    const QString warning
        = QStringLiteral("Help file cannot be loaded: ") + qutils::readableFileName(bin + QStringLiteral("/Help/index.html"));
    const auto warned = [&] { return QString::fromUtf8(testsupport::readAll(log)).count(warning); };
    const auto screen = [&](const QString& name) {
        const QString file = temporary.filePath(name);
        return xclient({QStringLiteral("grab"), file}) == 0 ? QImage(file) : QImage();
    };

    for (const bool installed : {false, true}) {
        SCOPED_TRACE(installed ? "with its help" : "without its help");
        if (!installed)
            ASSERT_TRUE(QDir().rename(bin + QStringLiteral("/Help"), bin + QStringLiteral("/Gone")));
        else
            ASSERT_TRUE(QDir().rename(bin + QStringLiteral("/Gone"), bin + QStringLiteral("/Help")));
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(bin + QStringLiteral("/Tessaloc"), QStringList());
        ASSERT_TRUE(program.waitForStarted(30000));
        ASSERT_TRUE(waitForWindow(QStringLiteral("Tessaloc"))) << program.readAllStandardError().toStdString();
        QThread::msleep(1500); // the intro page paints
        const QImage intro = screen(QStringLiteral("intro.png"));
        // Help sits at this place on this screen; pressed until the page changes, as a press on a
        // busy machine may come before the button takes it.
        bool changed = false;
        for (int press = 0; press < 30 && !changed; ++press) {
            QProcess click;
            click.setProcessEnvironment(environment);
            click.start(QStringLiteral("xdotool"),
                        QStringLiteral("mousemove 1035 516 click 1 mousemove 5 1075").split(QLatin1Char(' ')));
            click.waitForFinished(10000);
            QThread::msleep(500);
            changed = changedShare(intro, screen(QStringLiteral("after.png"))) > 0.05;
        }
        EXPECT_TRUE(changed) << "Help was not pressed";
        QThread::msleep(500); // an error is told once the page is on screen
        grab(installed ? QStringLiteral("program-help-named-in-any-bytes.png") : QStringLiteral("program-help-missing.png"));
        program.terminate();
        EXPECT_TRUE(program.waitForFinished(30000));
        EXPECT_EQ(program.exitCode(), 0);
        // The log is kept from one start to the next: the start with its help adds no warning.
        EXPECT_EQ(warned(), 1) << QString::fromUtf8(testsupport::readAll(log)).toStdString();
    }
}

// A screen size in test listings, instead of its bytes; beside QSize, where lookup finds it.
static void PrintTo(const QSize& size, std::ostream* out)
{
    *out << size.width() << "x" << size.height();
}

namespace {

// The program on short screens under a window manager that frames its windows (Debian's openbox),
// as a new user starts it: the whole window, title bar and all, on the screen.
class ShortScreen : public GraphicalStart, public ::testing::WithParamInterface<QSize>
{
protected:
    QSize screenSize() const override { return GetParam(); }

    void TearDown() override
    {
        m_windowManager.terminate();
        m_windowManager.waitForFinished(5000);
    }

    bool startWindowManager()
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        if (program.isEmpty())
            return false;
        m_windowManager.setProcessEnvironment(m_environment);
        m_windowManager.start(program, QStringList());
        return m_windowManager.waitForStarted(10000);
    }

    // The window's client area and frame: x y width height left right top bottom, then the
    // screen's size; empty when the window is not there.
    QList<int> frame(const QString& title)
    {
        QByteArray output;
        if (xclient({QStringLiteral("frame"), title}, &output) != 0)
            return {};
        QList<int> numbers;
        for (const QByteArray& part : output.simplified().split(' '))
            numbers << part.toInt();
        return numbers.size() == 10 ? numbers : QList<int>();
    }

    static QRect frameRect(const QList<int>& f)
    {
        return QRect(f[0], f[1], f[2], f[3]).marginsAdded(QMargins(f[4], f[6], f[5], f[7]));
    }

    QProcess m_windowManager;
};

} // namespace

TEST_P(ShortScreen, TheWholeWindowIsOnTheScreen)
{
    if (!startWindowManager())
        GTEST_SKIP() << "openbox (package openbox) is needed to frame the program's window";
    QProcess program;
    startProgram(program);
    const QString title = QStringLiteral("Tessaloc");
    ASSERT_TRUE(waitForWindow(title)) << program.readAllStandardError().toStdString();
    const QRect screen(QPoint(0, 0), GetParam());
    // The window manager frames the window after it shows; the window then fits itself.
    QList<int> f;
    QDeadlineTimer deadline(20000);
    do {
        QThread::msleep(200);
        f = frame(title);
    } while (!deadline.hasExpired() && (f.isEmpty() || f[6] == 0 || !screen.contains(frameRect(f))));
    ASSERT_FALSE(f.isEmpty());
    EXPECT_GT(f[6], 0) << "the window manager gave the window no title bar";
    EXPECT_TRUE(screen.contains(frameRect(f))) << "client " << f[0] << "," << f[1] << " " << f[2] << " x " << f[3]
                                               << ", frame " << f[4] << " " << f[5] << " " << f[6] << " " << f[7];
    QThread::msleep(1000); // the intro page paints
    grab(QStringLiteral("program-intro-framed-%1x%2.png").arg(GetParam().width()).arg(GetParam().height()));
    ASSERT_TRUE(closeUntilEnded(title, program));
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Screens, ShortScreen, ::testing::Values(QSize(1024, 600), QSize(1366, 768)),
                         [](const ::testing::TestParamInfo<QSize>& info) {
                             return std::to_string(info.param.width()) + "x" + std::to_string(info.param.height());
                         });

// A request to end (Ctrl+C, the start script's end) closes the window in order: the program ends
// with 0 and leaves nothing in the temporary folder, also the runtime folder Qt makes there for
// itself where XDG_RUNTIME_DIR is not set.
TEST_F(GraphicalStart, ARequestToEndClosesTheWindowAndLeavesNoTemporaryFiles)
{
    for (const bool runtimeFolder : {true, false}) {
        SCOPED_TRACE(runtimeFolder ? "with a runtime folder" : "without XDG_RUNTIME_DIR");
        QTemporaryDir temp;
        ASSERT_TRUE(temp.isValid());
        QProcessEnvironment environment = m_environment;
        environment.insert(QStringLiteral("TMPDIR"), temp.path());
        if (!runtimeFolder)
            environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(TESSALOC_PROGRAM), QStringList());
        ASSERT_TRUE(program.waitForStarted(30000));
        ASSERT_TRUE(waitForWindow(QStringLiteral("Tessaloc"))) << program.readAllStandardError().toStdString();
        EXPECT_FALSE(QDir(temp.path()).isEmpty()) << "the program has a temporary folder while it runs";
        testsupport::expectPoliteEnd(program, SIGTERM, temp.path());
    }
}

namespace {

// The environment of a start without any display: no X, no Wayland, no platform chosen.
QProcessEnvironment withoutDisplay(QProcessEnvironment environment)
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XAUTHORITY"})
        environment.remove(QString::fromLatin1(name));
    return environment;
}

// Whether the process ignores the signal, as the kernel tells.
bool ignoresSignal(qint64 pid, int signal)
{
    for (const QString& line : testsupport::readLines(QStringLiteral("/proc/%1/status").arg(pid))) {
        if (line.startsWith(QLatin1String("SigIgn:")))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    }
    return false;
}

} // namespace

// Started straight from a shell where the window cannot be shown, the program says why in one
// line, instead of Qt's abort and its advice to reinstall: where a display is missing, where a
// display comes from; where Qt's platform plugin is, which one and why. Qt's own runtime folder,
// made for it without XDG_RUNTIME_DIR, goes with it.
TEST(DirectStart, WhereTheWindowCannotBeShownItSaysWhyInOneLine)
{
    const struct
    {
        const char* what;
        const char* display;  // null: none
        const char* platform; // QT_QPA_PLATFORM; null: none
        const char* named;    // a part of the line
        bool toTheScript;     // the line sends the user to scripts/run.sh
    } cases[] = {
        {"no display at all", nullptr, nullptr, "there is no display", true},
        {"a display that is not there", ":4093", nullptr,
         "Tessaloc: the window cannot be shown: could not connect to display :4093; scripts/run.sh starts it on a "
         "virtual display of its own.\n",
         true},
        {"a platform plugin that is not there", ":4093", "nosuchplugin",
         "Qt has no platform plugin \"nosuchplugin\" (the installed ones: ", false},
        {"a platform plugin missing a library", ":4093", "tessaloc-broken",
         "Qt's platform plugin \"tessaloc-broken\" cannot be loaded: libtessaloc_gone.so: cannot open shared object "
         "file",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir temp;
        ASSERT_TRUE(temp.isValid());
        QProcessEnvironment environment = withoutDisplay(QProcessEnvironment::systemEnvironment());
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        environment.insert(QStringLiteral("TMPDIR"), temp.path());
        environment.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(TESSALOC_BROKEN_PLUGINS_DIR));
        if (c.display)
            environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(c.display));
        if (c.platform)
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QString::fromLatin1(c.platform));
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(TESSALOC_PROGRAM), QStringList());
        ASSERT_TRUE(program.waitForFinished(60000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 1);
        const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
        EXPECT_EQ(errors.count(QLatin1Char('\n')), 1) << errors.toStdString();
        EXPECT_TRUE(errors.startsWith(QLatin1String("Tessaloc: "))) << errors.toStdString();
        EXPECT_TRUE(errors.contains(QString::fromUtf8(c.named))) << errors.toStdString();
        EXPECT_EQ(errors.contains(QLatin1String("scripts/run.sh")), c.toTheScript) << errors.toStdString();
        EXPECT_FALSE(errors.contains(QLatin1String("Reinstalling"))) << errors.toStdString();
        EXPECT_TRUE(program.readAllStandardOutput().isEmpty());
        const QStringList left = QDir(temp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
    }
}

// A second window started by the start script where there is no display is refused by the
// program at once: no virtual display, VNC server or build is started for a window that never
// comes.
TEST_F(GraphicalStart, ASecondStartByTheScriptWithoutADisplayIsRefusedAlone)
{
    QProcess first;
    startProgram(first);
    ASSERT_TRUE(waitForWindow(QStringLiteral("Tessaloc"))) << first.readAllStandardError().toStdString();

    // The real script beside the real program; the package check marks that it ran.
    QTemporaryDir tree;
    ASSERT_TRUE(tree.isValid());
    const QDir root(tree.path());
    ASSERT_TRUE(root.mkpath(QStringLiteral("scripts")) && root.mkpath(QStringLiteral("build/default/bin")));
    ASSERT_TRUE(QFile::copy(QStringLiteral(TESSALOC_RUN_SCRIPT), root.filePath(QStringLiteral("scripts/run.sh"))));
    ASSERT_TRUE(testsupport::writeFile(root.filePath(QStringLiteral("scripts/deps.sh")),
                                       "touch \"$(dirname \"$0\")/deps-ran\"; exit 1\n"));
    ASSERT_TRUE(QFile::link(QStringLiteral(TESSALOC_PROGRAM), root.filePath(QStringLiteral("build/default/bin/Tessaloc"))));

    QProcess script;
    script.setProcessEnvironment(withoutDisplay(m_environment));
    script.start(QStringLiteral("/bin/bash"), {root.filePath(QStringLiteral("scripts/run.sh"))});
    ASSERT_TRUE(script.waitForFinished(60000));
    EXPECT_EQ(script.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(script.exitCode(), 1);
    EXPECT_EQ(QString::fromLocal8Bit(script.readAllStandardError()),
              QStringLiteral("Only one instance of Tessaloc is allowed. Wait until the previous one is stopped.\n"));
    EXPECT_TRUE(script.readAllStandardOutput().isEmpty());
    EXPECT_FALSE(QFile::exists(root.filePath(QStringLiteral("scripts/deps-ran")))) << "the script went on to build";
    EXPECT_EQ(first.state(), QProcess::Running);
    ASSERT_TRUE(closeUntilEnded(QStringLiteral("Tessaloc"), first));
    EXPECT_EQ(first.exitCode(), 0);
}

// Started with the hang-up signal ignored (nohup), the program keeps it ignored: a hang-up of its
// terminal leaves the window open, while a request to end still closes it.
TEST_F(GraphicalStart, StartedWithHangUpIgnoredItSurvivesAHangUp)
{
    QProcess program;
    program.setProcessEnvironment(m_environment);
    // The shell's empty trap ignores the signal, and exec passes that on.
    program.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("trap '' HUP; exec \"$0\""),
                                              QStringLiteral(TESSALOC_PROGRAM)});
    ASSERT_TRUE(program.waitForStarted(30000));
    ASSERT_TRUE(waitForWindow(QStringLiteral("Tessaloc"))) << program.readAllStandardError().toStdString();
    EXPECT_TRUE(ignoresSignal(program.processId(), SIGHUP));
    EXPECT_FALSE(ignoresSignal(program.processId(), SIGTERM));

    ASSERT_EQ(::kill(pid_t(program.processId()), SIGHUP), 0);
    EXPECT_FALSE(program.waitForFinished(2000)) << program.readAllStandardError().toStdString();
    EXPECT_EQ(program.state(), QProcess::Running);
    EXPECT_EQ(xclient({QStringLiteral("wait"), QStringLiteral("Tessaloc"), QStringLiteral("10000")}), 0);

    ASSERT_EQ(::kill(pid_t(program.processId()), SIGTERM), 0);
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
}

// A request to end while a second start's refusal is in its box ends that start as the box's
// OK does: status 1, and nothing of it left in the temporary folder (Qt's runtime folder there
// included).
TEST_F(GraphicalStart, ARequestToEndClosesTheRefusalAsItsOkDoes)
{
    // Both starts look for the lock beside the settings.
    QProcessEnvironment environment = m_environment;
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    QTemporaryDir firstTemp;
    ASSERT_TRUE(firstTemp.isValid());
    environment.insert(QStringLiteral("TMPDIR"), firstTemp.path());
    QProcess first;
    first.setProcessEnvironment(environment);
    first.start(QStringLiteral(TESSALOC_PROGRAM), QStringList());
    ASSERT_TRUE(first.waitForStarted(30000));
    ASSERT_TRUE(waitForWindow(QStringLiteral("Tessaloc"))) << first.readAllStandardError().toStdString();

    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    environment.insert(QStringLiteral("TMPDIR"), temp.path());
    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(QStringLiteral(TESSALOC_PROGRAM), QStringList());
    ASSERT_TRUE(second.waitForStarted(30000));
    ASSERT_TRUE(waitForWindow(QStringLiteral("Error!")));
    EXPECT_FALSE(QDir(temp.path()).isEmpty()) << "Qt's runtime folder is there while the box is";
    ASSERT_EQ(::kill(pid_t(second.processId()), SIGTERM), 0);
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 1);
    const QStringList left = QDir(temp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(' ')).toStdString();

    testsupport::expectPoliteEnd(first, SIGTERM, firstTemp.path());
}

namespace {

// The real program driven as a person with a mouse would (drivenwindow::CWindowDriver). Its
// settings name the folders and the fingerprint the pages offer, and it has temporary,
// configuration and data folders of its own, with no runtime folder, so that what it leaves in the
// temporary folder, Qt's own runtime folder there included, is seen.
class DrivenWindow : public GraphicalStart
{
protected:
    void SetUp() override
    {
        GraphicalStart::SetUp();
        if (IsSkipped())
            return;
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            GTEST_SKIP() << "xdotool (package xdotool) is needed to drive the program's window";
        if (!testsupport::havePhotos())
            GTEST_SKIP() << "the shared photos are not under " TESSALOC_TEST_DATA_DIR;
        ASSERT_TRUE(m_home.isValid() && m_temp.isValid());
        m_environment.insert(QStringLiteral("TMPDIR"), m_temp.path());
        m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        m_environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        m_environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        m_driver = std::make_unique<drivenwindow::CWindowDriver>(
            m_program, m_environment, m_home.filePath(QStringLiteral("data/Tessaloc/Logs/main.log")));
    }

    void TearDown() override
    {
        if (m_program.state() != QProcess::NotRunning) {
            m_program.kill();
            m_program.waitForFinished(10000);
        }
    }

    // A folder of `rounds` links to each of the photos.
    QString linkedFolder(const QString& name, const QFileInfoList& photos, int rounds)
    {
        const QDir dir(m_home.filePath(name));
        QDir().mkpath(dir.path());
        for (int round = 0; round < rounds; ++round)
            for (const QFileInfo& photo : photos)
                if (!QFile::link(photo.absoluteFilePath(), dir.filePath(QStringLiteral("%1_%2").arg(round).arg(photo.fileName()))))
                    return QString();
        return dir.path();
    }

    void start(const QString& analyzeFolder, const QString& fingerprint, const QString& learnFolder)
    {
        // Debug lines in the log tell the test which page shows and when the work has started.
        const QString settings = QStringLiteral("[General]\nlastAnalyzePath=%1\nlastRecognizer=%2\nlastTeachingPath=%3\n\n"
                                                "[Options]\nScaleFixed=1\n\n[Logging]\nMainAppLogLevel=5\n")
                                     .arg(analyzeFolder, fingerprint, learnFolder);
        ASSERT_TRUE(QDir().mkpath(m_home.filePath(QStringLiteral("config/Tessaloc"))));
        ASSERT_TRUE(testsupport::writeFile(m_home.filePath(QStringLiteral("config/Tessaloc/settings.ini")), settings.toUtf8()));
        m_program.setProcessEnvironment(m_environment);
        m_program.start(QStringLiteral(TESSALOC_PROGRAM), QStringList());
        ASSERT_TRUE(m_program.waitForStarted(30000));
        ASSERT_TRUE(waitForWindow(QStringLiteral("Tessaloc"))) << m_program.readAllStandardError().toStdString();
        QThread::msleep(1500); // the intro page paints
    }

    // Asks the window to close until the question over it shows.
    bool closeUntilAsked()
    {
        QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired() && m_program.state() == QProcess::Running) {
            xclient({QStringLiteral("close"), QStringLiteral("Tessaloc")});
            if (m_driver->waitForWindows([](int n) { return n >= 2; }, 1000))
                return true;
        }
        return false;
    }

    QStringList leftInTemporaryFolder() const
    {
        return QDir(m_temp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QTemporaryDir m_home;
    QTemporaryDir m_temp;
    QProcess m_program;
    std::unique_ptr<drivenwindow::CWindowDriver> m_driver;
};

} // namespace

// Closing the window while photos are analysed asks whether to quit; a request to end (the start
// script's SIGTERM, Ctrl+C in a terminal) while that question is open ends the program as Yes
// would, within seconds: the analysis is stopped, the program ends with 0 and leaves nothing in
// the temporary folder.
TEST_F(DrivenWindow, ARequestToEndWhileTheQuitQuestionIsOpenEndsTheProgramAsYesWould)
{
    const QString fingerprint = testsupport::learnedFingerprintFile();
    ASSERT_FALSE(fingerprint.isEmpty());
    // Far more photos than can be analysed in the seconds the test takes.
    const QString photos = linkedFolder(QStringLiteral("photos"), testsupport::flatFields(0) + testsupport::flatFields(1), 60);
    ASSERT_FALSE(photos.isEmpty());
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
        start(photos, fingerprint, QString());
        const QString failure = m_driver->startAnalysis();
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
        ASSERT_TRUE(closeUntilAsked()) << "no question: the analysis did not run";
        grab(QStringLiteral("program-quit-question.png"));
        QElapsedTimer elapsed;
        elapsed.start();
        ASSERT_EQ(::kill(pid_t(m_program.processId()), signal), 0);
        ASSERT_TRUE(m_program.waitForFinished(15000)) << "still running 15 s after the request\n"
                                                      << m_driver->log().toStdString();
        EXPECT_LT(elapsed.elapsed(), 15000);
        EXPECT_EQ(m_program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(m_program.exitCode(), 0) << m_program.readAllStandardError().toStdString();
        EXPECT_TRUE(leftInTemporaryFolder().isEmpty()) << leftInTemporaryFolder().join(QLatin1Char(' ')).toStdString();
    }
}

// A learning run is left to finish by a request to end; a second request ends the program at
// once, as the signal would, without the fingerprint and with nothing left in the temporary
// folder.
TEST_F(DrivenWindow, ASecondRequestEndsAtOnceAndLeavesNothing)
{
    const QString reference = linkedFolder(QStringLiteral("reference"), testsupport::flatFields(0), 20);
    ASSERT_FALSE(reference.isEmpty());
    const QString destination = m_home.filePath(QStringLiteral("learned.fnp"));
    start(m_home.path(), m_home.path(), reference);
    m_driver->click(drivenwindow::CWindowDriver::Learn);
    ASSERT_TRUE(m_driver->nextToTheFileDialog(QStringLiteral("Select destination for fingerprint")))
        << m_program.readAllStandardError().toStdString();
    m_driver->xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")});
    m_driver->xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("10"), destination});
    m_driver->xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    ASSERT_TRUE(m_driver->waitForWindows([](int n) { return n == 1; }, 30000));
    ASSERT_TRUE(m_driver->waitForLog(QStringLiteral("Learning from "), 60000)) << "the learning did not start\n"
                                                                               << m_driver->log().toStdString();

    ASSERT_EQ(::kill(pid_t(m_program.processId()), SIGTERM), 0);
    EXPECT_FALSE(m_program.waitForFinished(500)) << "the learning run is left to finish";
    ASSERT_FALSE(QFileInfo::exists(destination)) << "the learning ended before the second request";
    QElapsedTimer elapsed;
    elapsed.start();
    ASSERT_EQ(::kill(pid_t(m_program.processId()), SIGINT), 0);
    ASSERT_TRUE(m_program.waitForFinished(5000));
    EXPECT_LT(elapsed.elapsed(), 5000);
    EXPECT_EQ(m_program.exitStatus(), QProcess::CrashExit) << "it ends as the signal ends a program";
    EXPECT_FALSE(QFileInfo::exists(destination));
    EXPECT_TRUE(leftInTemporaryFolder().isEmpty()) << leftInTemporaryFolder().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(m_driver->log().contains(QStringLiteral("asked to end again: ending at once")))
        << m_driver->log().toStdString();
}
