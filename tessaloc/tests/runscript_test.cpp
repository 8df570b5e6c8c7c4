// The start script, run in a copy of the source tree whose build tools, program, virtual display,
// window manager and VNC server are stand-ins that report how they were called; and the test
// script's closing count, over stand-in test runs.
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool writeScript(const QString& path, const QByteArray& text)
{
    return testsupport::writeFile(path, text)
        && QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The program the stand-in build makes: it says how it was started and in which temporary
// folder, and with FAKE_STAY set it runs until asked to end, as the real one does on SIGTERM.
// With FAKE_BUSY set it is busy as the real one is with a learning run: the first request only
// starts its end, the second ends it. With FAKE_DEAF set it heeds no request.
const char FakeProgram[] = "#!/bin/bash\n"
                           "asked=0\n"
                           "on_term() {\n"
                           "  if [[ -n $FAKE_DEAF ]]; then echo not heeded >>\"$FAKE_LOG/calls\"; return; fi\n"
                           "  if [[ -n $FAKE_BUSY ]] && ((asked++ == 0)); then echo asked to end >>\"$FAKE_LOG/calls\"; return; fi\n"
                           "  if [[ -n $FAKE_BUSY ]]; then echo ended at once >>\"$FAKE_LOG/calls\"; exit 143; fi\n"
                           "  echo ended politely >>\"$FAKE_LOG/calls\"; exit 0\n"
                           "}\n"
                           "trap on_term TERM\n"
                           "echo \"temporary folder $(stat -c %a \"${TMPDIR:-/tmp}\" 2>&1)\" >>\"$FAKE_LOG/calls\"\n"
                           "echo \"program $*|display ${DISPLAY:-}|virtual ${TESSALOC_VIRTUAL_DISPLAY:-}\"\n"
                           "[[ -n $FAKE_STAY ]] || exit ${FAKE_EXIT:-0}\n"
                           "while :; do /bin/sleep 0.05; done\n";

// Helpers that record their arguments and process id, then run until they are ended; with
// FAKE_SLOW_END set they take a second to end.
QByteArray fakeHelper(const char* name, const char* ready)
{
    return QByteArray("#!/bin/bash\n"
                      "echo \"") + name + " $* XAUTHORITY=$XAUTHORITY\" >>\"$FAKE_LOG/calls\"\n"
                      "echo $$ >>\"$FAKE_LOG/pids\"\n" + ready + "\n"
                      "[[ -n $FAKE_SLOW_END ]] || exec /bin/sleep 600\n"
                      "trap 'kill $idle; /bin/sleep 1; exit 0' TERM\n"
                      "/bin/sleep 600 & idle=$!\n"
                      "wait $idle\n";
}

struct SRunCase
{
    const char* what;
    QStringList arguments;
    const char* build;        // "program": the build makes the program; "nothing": it does not; "fails"
    const char* display;      // DISPLAY, or null for none
    const char* wayland;      // WAYLAND_DISPLAY, or null for none
    bool haveXvfb;
    int exitCode;             // 0 or the code the script must end with; -1: any failure
    const char* output;       // standard output exactly
    const char* errorPart;    // a part of standard error; empty: not checked
};

class RunScript : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tree.isValid());
        const QDir root(m_tree.path());
        for (const char* folder : {"scripts", "tools", "log", "tmp"})
            ASSERT_TRUE(root.mkpath(QString::fromLatin1(folder)));
        ASSERT_TRUE(QFile::copy(QStringLiteral(TESSALOC_RUN_SCRIPT), root.filePath(QStringLiteral("scripts/run.sh"))));
        // Chatter on standard output that must not reach the caller's.
        ASSERT_TRUE(writeScript(root.filePath(QStringLiteral("scripts/deps.sh")),
                                "#!/bin/bash\necho 'dependencies checked'\n"));
        ASSERT_TRUE(writeScript(root.filePath(QStringLiteral("fake-program")), FakeProgram));
        ASSERT_TRUE(writeScript(root.filePath(QStringLiteral("tools/cmake")),
                                "#!/bin/bash\n"
                                "echo \"cmake $*\"\n"
                                "echo \"cmake $*\" >>\"$FAKE_LOG/calls\"\n"
                                "[[ $1 == --build ]] || exit 0\n"
                                "[[ $FAKE_BUILD == fails ]] && { echo 'compile error' >&2; exit 2; }\n"
                                "[[ $FAKE_BUILD == program ]] || exit 0\n"
                                "/bin/mkdir -p build/default/bin\n"
                                "/bin/cp fake-program build/default/bin/Tessaloc\n"));
        ASSERT_TRUE(writeScript(root.filePath(QStringLiteral("Xvfb")),
                                fakeHelper("Xvfb", "[[ $* == *'-displayfd 3'* ]] && echo 42 >&3")));
        ASSERT_TRUE(writeScript(root.filePath(QStringLiteral("tools/openbox")), fakeHelper("openbox", "")));
        ASSERT_TRUE(writeScript(
            root.filePath(QStringLiteral("tools/x11vnc")),
            fakeHelper("x11vnc", "while (($#)); do [[ $1 == -flag ]] && echo PORT=5907 >\"$2\"; shift; done")));
        // Every display answers but :55, where nothing listens.
        ASSERT_TRUE(writeScript(root.filePath(QStringLiteral("tools/xdpyinfo")),
                                "#!/bin/bash\necho \"xdpyinfo $DISPLAY\" >>\"$FAKE_LOG/calls\"\n[[ $DISPLAY != :55 ]]\n"));
        ASSERT_TRUE(writeScript(root.filePath(QStringLiteral("tools/xauth")),
                                "#!/bin/bash\necho \"xauth $* XAUTHORITY=$XAUTHORITY\" >>\"$FAKE_LOG/calls\"\n"));
        // The real tools the script needs, and nothing else of the system's path.
        for (const char* tool : {"bash", "dirname", "mktemp", "rm", "tr", "od", "sed", "touch", "cat", "sleep", "setsid",
                                 "flock", "stat", "mkdir", "rmdir", "timeout", "mkfifo"}) {
            const QString real = QStandardPaths::findExecutable(QString::fromLatin1(tool));
            ASSERT_FALSE(real.isEmpty()) << tool;
            ASSERT_TRUE(QFile::link(real, root.filePath(QStringLiteral("tools/") + QLatin1String(tool))));
        }
    }

    void TearDown() override
    {
        // Whatever the script left running is ended here, so that a failure leaves nothing behind.
        for (const qint64 pid : helperPids())
            ::kill(pid_t(pid), SIGKILL);
    }

    QProcessEnvironment environment(const SRunCase& c) const
    {
        const QDir root(m_tree.path());
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("PATH"), root.filePath(QStringLiteral("tools")));
        environment.insert(QStringLiteral("HOME"), root.path());
        environment.insert(QStringLiteral("TMPDIR"), root.filePath(QStringLiteral("tmp")));
        environment.insert(QStringLiteral("FAKE_LOG"), root.filePath(QStringLiteral("log")));
        environment.insert(QStringLiteral("FAKE_BUILD"), QString::fromLatin1(c.build));
        environment.insert(QStringLiteral("FAKE_EXIT"), QString::number(c.exitCode > 0 ? c.exitCode : 0));
        if (c.display)
            environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(c.display));
        if (c.wayland)
            environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QString::fromLatin1(c.wayland));
        return environment;
    }

    // `built`: the build folder is configured and the program is there from an earlier build when
    // the script starts.
    // What the script printed up to the fake program's line (at most 30 s).
    static QByteArray outputUntilTheProgramRuns(QProcess& script)
    {
        QDeadlineTimer deadline(30000);
        QByteArray output;
        while (!output.contains("program") && !deadline.hasExpired()) {
            script.waitForReadyRead(100);
            output += script.readAllStandardOutput();
        }
        return output;
    }

    void start(QProcess& script, const SRunCase& c, const QProcessEnvironment& environment, bool built = false)
    {
        const QDir root(m_tree.path());
        QFile::remove(root.filePath(QStringLiteral("tools/Xvfb")));
        if (c.haveXvfb) {
            ASSERT_TRUE(QFile::copy(root.filePath(QStringLiteral("Xvfb")), root.filePath(QStringLiteral("tools/Xvfb"))));
        }
        QDir(root.filePath(QStringLiteral("build"))).removeRecursively();
        if (built) {
            ASSERT_TRUE(root.mkpath(QStringLiteral("build/default/bin")));
            ASSERT_TRUE(QFile::copy(root.filePath(QStringLiteral("fake-program")),
                                    root.filePath(QStringLiteral("build/default/bin/Tessaloc"))));
            for (const char* file : {"build/default/build.ninja", "build/default/CMakeCache.txt"})
                ASSERT_TRUE(testsupport::writeFile(root.filePath(QString::fromLatin1(file)), ""));
        }
        for (const char* log : {"log/calls", "log/pids"})
            QFile::remove(root.filePath(QString::fromLatin1(log)));

        script.setProcessEnvironment(environment);
        script.setWorkingDirectory(root.path());
        script.start(QStringLiteral("/bin/bash"), QStringList{root.filePath(QStringLiteral("scripts/run.sh"))} + c.arguments);
        ASSERT_TRUE(script.waitForStarted(30000)) << c.what;
        script.closeWriteChannel();
    }

    // Starts the script where there is no display, with a program that runs until asked to end
    // and the stand-ins' switches given (FAKE_BUSY, FAKE_DEAF, FAKE_SLOW_END); returns once the
    // program runs.
    void startUntilTheProgramRuns(QProcess& script, const SRunCase& c, const QStringList& switches)
    {
        QProcessEnvironment env = environment(c);
        for (const QString& name : QStringList{QStringLiteral("FAKE_STAY")} + switches)
            env.insert(name, QStringLiteral("1"));
        start(script, c, env);
        const QByteArray output = outputUntilTheProgramRuns(script);
        ASSERT_TRUE(output.contains("program |display :42|virtual 1")) << output.toStdString();
    }

    // Ctrl+C every `everyMs` until the script has ended (at most 30 s); how many were sent.
    static int pressUntilTheEnd(QProcess& script, int everyMs)
    {
        int presses = 0;
        QDeadlineTimer deadline(30000);
        while (script.state() != QProcess::NotRunning && !deadline.hasExpired()) {
            presses += ::kill(pid_t(script.processId()), SIGINT) == 0;
            script.waitForFinished(everyMs);
        }
        return presses;
    }

    void check(const SRunCase& c)
    {
        QProcess script;
        start(script, c, environment(c));
        ASSERT_TRUE(script.waitForFinished(30000)) << c.what;
        const QByteArray output = script.readAllStandardOutput();
        const QByteArray errors = script.readAllStandardError();
        ASSERT_EQ(script.exitStatus(), QProcess::NormalExit) << c.what;
        if (c.exitCode < 0) {
            EXPECT_NE(script.exitCode(), 0) << c.what;
        } else {
            EXPECT_EQ(script.exitCode(), c.exitCode) << c.what << "\n" << errors.toStdString();
        }
        EXPECT_EQ(output, QByteArray(c.output)) << c.what;
        EXPECT_TRUE(errors.contains(c.errorPart)) << c.what << ": " << errors.toStdString();
        expectNothingLeft(c.what);
    }

    QString calls() const { return QString::fromUtf8(testsupport::readAll(QDir(m_tree.path()).filePath(QStringLiteral("log/calls")))); }

    QList<qint64> helperPids() const
    {
        QList<qint64> pids;
        for (const QString& line : testsupport::readLines(QDir(m_tree.path()).filePath(QStringLiteral("log/pids"))))
            pids << line.trimmed().toLongLong();
        return pids;
    }

    // No helper runs any more and the script's session folder is gone from the temporary folder.
    void expectNothingLeft(const char* what) const
    {
        for (const qint64 pid : helperPids()) {
            errno = 0;
            EXPECT_TRUE(::kill(pid_t(pid), 0) != 0 && errno == ESRCH) << what << ": helper " << pid << " still runs";
        }
        const QStringList left = QDir(QDir(m_tree.path()).filePath(QStringLiteral("tmp")))
                                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        EXPECT_TRUE(left.isEmpty()) << what << ": " << left.join(QLatin1Char(' ')).toStdString();
    }

    QTemporaryDir m_tree;
};

TEST_F(RunScript, BuildsOnlyTheProgramAndStartsItWhereItCanBeSeen)
{
    const QString integration = QStringLiteral("/integration");
    const QString local = QStringLiteral("--updates:local");
    const SRunCase cases[] = {
        {"not built", {}, "nothing", nullptr, nullptr, true, -1, "", "was not built"},
        {"not built, integration", {integration}, "nothing", nullptr, nullptr, true, -1, "", "was not built"},
        {"build fails", {}, "fails", ":1", nullptr, true, -1, "", "compile error"},
        {"only the program and its converter are built", {}, "program", ":7", nullptr, true, 0,
         "program |display :7|virtual \n", "cmake --build --preset default --target Tessaloc HtmlToPdf\n"},
        {"window on the X display", {local}, "program", ":7", nullptr, true, 0,
         "program --updates:local|display :7|virtual \n", "dependencies checked"},
        {"window on a Wayland display", {}, "program", nullptr, "wayland-0", false, 0,
         "program |display |virtual \n", ""},
        {"window without a display", {}, "program", nullptr, nullptr, true, 0, "program |display :42|virtual 1\n",
         "localhost::5907"},
        {"window where the display named does not answer", {}, "program", ":55", nullptr, true, 0,
         "program |display :42|virtual 1\n", "run.sh: nothing answers on the display :55; the window goes on a virtual display instead\n"},
        {"integration where the display named does not answer", {integration}, "program", ":55", nullptr, false, 0,
         "program /integration|display :55|virtual \n", ""},
        {"window without a display, local updates", {local, local}, "program", nullptr, nullptr, true, 0,
         "program --updates:local --updates:local|display :42|virtual 1\n", "localhost::5907"},
        {"the program's exit code is the script's", {}, "program", nullptr, nullptr, true, 1,
         "program |display :42|virtual 1\n", "Ctrl+C"},
        {"integration needs no display", {integration}, "program", nullptr, nullptr, false, 0,
         "program /integration|display |virtual \n", ""},
        {"the program's exit code is the script's, integration", {integration}, "program", nullptr, nullptr, false, 3,
         "program /integration|display |virtual \n", ""},
        // The program answers these itself, without a display.
        {"help", {QStringLiteral("--help")}, "program", nullptr, nullptr, false, 0, "program --help|display |virtual \n",
         ""},
        {"integration and more", {integration, QStringLiteral("more")}, "program", nullptr, nullptr, false, 0,
         "program /integration more|display |virtual \n", ""},
        {"an unknown argument", {QStringLiteral("--integration")}, "program", nullptr, nullptr, false, 2,
         "program --integration|display |virtual \n", ""},
        {"no display and no virtual one", {}, "program", nullptr, nullptr, false, -1, "", "Xvfb is missing"},
    };
    for (const SRunCase& c : cases)
        check(c);
}

// A configured build folder configures itself when the build's files change: the script runs
// CMake's configure step only for a new folder or new presets. Each step that can take a while
// is announced on standard error before it starts.
TEST_F(RunScript, ConfiguresOnlyANewBuildFolderAndSaysWhatItDoes)
{
    const QString presets = QDir(m_tree.path()).filePath(QStringLiteral("CMakePresets.json"));
    const struct
    {
        const char* what;
        bool built;
        bool newPresets;
        bool configures;
    } cases[] = {
        {"a new build folder", false, false, true},
        {"a configured one", true, false, false},
        {"a configured one, with new presets", true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(presets);
        const SRunCase run = {c.what, {}, "program", ":7", nullptr, false, 0, "program |display :7|virtual \n", ""};
        QProcess script;
        start(script, run, environment(run), c.built);
        if (c.newPresets) {
            ASSERT_TRUE(testsupport::writeFile(presets, "{}"));
            QFile file(presets);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
        }
        ASSERT_TRUE(script.waitForFinished(30000));
        EXPECT_EQ(script.exitCode(), 0);
        EXPECT_EQ(script.readAllStandardOutput(), QByteArray(run.output));
        EXPECT_EQ(calls().contains(QStringLiteral("cmake --preset default\n")), c.configures) << calls().toStdString();
        const QString errors = QString::fromLocal8Bit(script.readAllStandardError());
        QStringList said = errors.split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^run.sh: ")));
        QStringList expected = {QStringLiteral("run.sh: checking the packages it needs"),
                                QStringLiteral("run.sh: building what changed")};
        if (c.configures)
            expected.insert(1, QStringLiteral("run.sh: configuring the build"));
        EXPECT_EQ(said, expected) << errors.toStdString();
    }
}

TEST_F(RunScript, TheVirtualDisplayIsPrivateAndServedOnTheLoopbackAddressOnly)
{
    const SRunCase c = {"window without a display", {}, "program", nullptr, nullptr, true, 0, "", ""};
    QProcess script;
    // One stream, so that the order of what the script and the program write shows.
    script.setProcessChannelMode(QProcess::MergedChannels);
    start(script, c, environment(c));
    ASSERT_TRUE(script.waitForFinished(30000));
    const QString errors = QString::fromLocal8Bit(script.readAllStandardOutput());
    const QString log = calls();

    // One random key, given to the server before it starts and to its clients under its number.
    const QRegularExpression key(QStringLiteral("xauth -q add :0 \\. ([0-9a-f]{32}) XAUTHORITY=(\\S+)"));
    const QRegularExpressionMatch match = key.match(log);
    ASSERT_TRUE(match.hasMatch()) << log.toStdString();
    const QString authority = match.captured(2);
    EXPECT_TRUE(log.contains(QStringLiteral("xauth -q add :42 . ") + match.captured(1))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("-nolisten tcp -auth ") + authority)) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("x11vnc -display :42 -localhost"))) << log.toStdString();

    // Where to connect, with the run's own password of the 8 characters VNC reads, and how to get
    // there from elsewhere.
    const QRegularExpressionMatch password =
        QRegularExpression(QStringLiteral("password ([A-HJ-NP-Za-km-z2-9+\\-=@%/:]{8})\n")).match(errors);
    EXPECT_TRUE(password.hasMatch()) << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("ssh -L 5907:localhost:5907"))) << errors.toStdString();
    // Wherever a viewer is told where to connect, the port has the form a viewer's syntax has for
    // a port, localhost::5907; only ssh's own argument names the address with one colon.
    EXPECT_FALSE(errors.contains(QRegularExpression(QStringLiteral("(?<![0-9]:)localhost:[0-9]"))))
        << errors.toStdString();
    EXPECT_EQ(errors.count(QStringLiteral("localhost::5907")), 3) << errors.toStdString();
    // Told before the program starts, and the seconds the servers take to start are announced.
    const int told = errors.indexOf(QStringLiteral("connect a VNC viewer to port 5907 of localhost"));
    EXPECT_GE(told, 0) << errors.toStdString();
    const int starting = errors.indexOf(QStringLiteral("run.sh: starting a virtual display and a VNC server"));
    EXPECT_GE(starting, 0) << errors.toStdString();
    EXPECT_LT(starting, told) << errors.toStdString();
    EXPECT_LT(told, errors.indexOf(QStringLiteral("program |display :42|virtual 1"))) << errors.toStdString();
    expectNothingLeft(c.what);
}

TEST_F(RunScript, CtrlCEndsTheProgramPolitelyThenTheServerAndTheDisplay)
{
    const SRunCase c = {"Ctrl+C", {}, "program", nullptr, nullptr, true, 0, "", ""};
    QProcess script;
    ASSERT_NO_FATAL_FAILURE(startUntilTheProgramRuns(script, c, {}));
    EXPECT_EQ(helperPids().size(), 3);

    ASSERT_EQ(::kill(pid_t(script.processId()), SIGINT), 0);
    ASSERT_TRUE(script.waitForFinished(30000));
    EXPECT_EQ(script.exitCode(), 0) << "the program ended by itself";
    EXPECT_TRUE(calls().contains(QStringLiteral("ended politely"))) << calls().toStdString();
    EXPECT_TRUE(script.readAllStandardError().contains("ending Tessaloc"));
    expectNothingLeft(c.what);
}

// A second Ctrl+C asks again, which ends a busy program at once (and so leaves it the chance to
// leave nothing behind); it is not killed.
TEST_F(RunScript, ASecondCtrlCAsksTheBusyProgramAgain)
{
    const SRunCase c = {"Ctrl+C twice", {}, "program", nullptr, nullptr, true, 0, "", ""};
    QProcess script;
    ASSERT_NO_FATAL_FAILURE(startUntilTheProgramRuns(script, c, {QStringLiteral("FAKE_BUSY")}));

    ASSERT_EQ(::kill(pid_t(script.processId()), SIGINT), 0);
    QDeadlineTimer deadline(30000);
    while (!calls().contains(QStringLiteral("asked to end")) && !deadline.hasExpired())
        QThread::msleep(50);
    ASSERT_TRUE(calls().contains(QStringLiteral("asked to end"))) << calls().toStdString();
    EXPECT_FALSE(script.waitForFinished(300)) << "the busy program goes on after the first Ctrl+C";
    ASSERT_EQ(::kill(pid_t(script.processId()), SIGINT), 0);
    ASSERT_TRUE(script.waitForFinished(30000));
    EXPECT_TRUE(calls().contains(QStringLiteral("ended at once"))) << calls().toStdString();
    // As Ctrl+C ends a program: a shell reports 130.
    EXPECT_EQ(script.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(script.exitCode(), SIGINT);
    const QByteArray errors = script.readAllStandardError();
    EXPECT_TRUE(errors.contains("run.sh: ending Tessaloc at once.")) << errors.toStdString();
    expectNothingLeft(c.what);
}

// Presses that come once the program has ended, while the script ends the VNC server and the
// display (here each takes a second), cannot cut that short: nothing is left, and the script ends
// as the program's end decided.
TEST_F(RunScript, CtrlCWhileTheScriptTidiesUpLeavesNothing)
{
    const SRunCase c = {"Ctrl+C in the tidy-up", {}, "program", nullptr, nullptr, true, 0, "", ""};
    const struct
    {
        const char* what;
        bool busy;
        const char* ended;
        QProcess::ExitStatus status;
        int code;
    } cases[] = {
        {"after a polite end", false, "ended politely", QProcess::NormalExit, 0},
        {"after an end at once", true, "ended at once", QProcess::CrashExit, SIGINT},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        QStringList switches = {QStringLiteral("FAKE_SLOW_END")};
        if (each.busy)
            switches << QStringLiteral("FAKE_BUSY");
        QProcess script;
        ASSERT_NO_FATAL_FAILURE(startUntilTheProgramRuns(script, c, switches));

        // One Ctrl+C for each step of the program's end, seen before the next; then one every
        // 50 ms until the script has ended.
        QStringList steps = {QString::fromLatin1(each.ended)};
        if (each.busy)
            steps.prepend(QStringLiteral("asked to end"));
        for (const QString& step : steps) {
            ASSERT_EQ(::kill(pid_t(script.processId()), SIGINT), 0);
            QDeadlineTimer deadline(30000);
            while (!calls().contains(step) && !deadline.hasExpired())
                QThread::msleep(20);
            ASSERT_TRUE(calls().contains(step)) << calls().toStdString();
        }
        const int afterTheEnd = pressUntilTheEnd(script, 50);
        ASSERT_EQ(script.state(), QProcess::NotRunning);
        EXPECT_GE(afterTheEnd, 5) << "presses during the tidy-up";
        EXPECT_EQ(script.exitStatus(), each.status);
        EXPECT_EQ(script.exitCode(), each.code);
        expectNothingLeft(each.what);
    }
}

// A program that heeds no request is killed by a Ctrl+C after the second, but only once it has
// had 3 seconds to end at once: one that is still ending would leave its files.
TEST_F(RunScript, OnlyAProgramThatHadTimeToEndIsKilled)
{
    const SRunCase c = {"a deaf program", {}, "program", nullptr, nullptr, true, 0, "", ""};
    QProcess script;
    ASSERT_NO_FATAL_FAILURE(startUntilTheProgramRuns(script, c, {QStringLiteral("FAKE_DEAF")}));

    const auto press = [&](int heeded) {
        ASSERT_EQ(::kill(pid_t(script.processId()), SIGINT), 0);
        QDeadlineTimer deadline(30000);
        while (calls().count(QStringLiteral("not heeded")) < heeded && !deadline.hasExpired())
            QThread::msleep(20);
        ASSERT_EQ(calls().count(QStringLiteral("not heeded")), heeded) << calls().toStdString();
    };
    press(1);
    QDeadlineTimer grace(3000);
    press(2);
    QByteArray errors;
    ASSERT_EQ(::kill(pid_t(script.processId()), SIGINT), 0);
    QDeadlineTimer told(30000);
    while (!errors.contains("still ending") && !told.hasExpired() && script.state() == QProcess::Running) {
        script.waitForReadyRead(100);
        errors += script.readAllStandardError();
    }
    EXPECT_TRUE(errors.contains("run.sh: Tessaloc is still ending; Ctrl+C kills it once it has had 3 seconds to end."))
        << errors.toStdString();
    EXPECT_FALSE(script.waitForFinished(int(std::max<qint64>(grace.remainingTime(), 0)))) << "killed while it ended";

    // The script counts its 3 seconds from a moment a little later than the test's.
    pressUntilTheEnd(script, 200);
    ASSERT_EQ(script.state(), QProcess::NotRunning);
    EXPECT_EQ(script.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(script.exitCode(), SIGINT);
    expectNothingLeft(c.what);
}

TEST_F(RunScript, TheVncPasswordDiffersFromRunToRunAndUsesAWideAlphabet)
{
    const SRunCase c = {"window without a display", {}, "program", nullptr, nullptr, true, 0, "", ""};
    QSet<QChar> characters;
    QSet<QString> passwords;
    for (int run = 0; run < 8; ++run) {
        QProcess script;
        start(script, c, environment(c));
        ASSERT_TRUE(script.waitForFinished(30000));
        const QString errors = QString::fromLocal8Bit(script.readAllStandardError());
        const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("password (\\S{8})\n")).match(errors);
        ASSERT_TRUE(match.hasMatch()) << errors.toStdString();
        passwords << match.captured(1);
        for (const QChar ch : match.captured(1))
            characters << ch;
    }
    EXPECT_EQ(passwords.size(), 8);
    // 64 characters could be drawn; 64 draws from hex digits give at most 16 different ones.
    EXPECT_GT(characters.size(), 16);
}

// With this user's window already running and no display, the script leaves the refusal to the
// program at once: no package check, no build, no virtual display. The program's lock is beside
// its settings, whatever runtime folder there is.
TEST_F(RunScript, ASecondWindowWithoutADisplayStartsNoDisplay)
{
    const QDir root(m_tree.path());
    const QString runtime = root.filePath(QStringLiteral("runtime"));
    const QString configured = root.filePath(QStringLiteral(".config/Tessaloc"));
    const QString elsewhere = root.filePath(QStringLiteral("elsewhere"));
    for (const char* folder : {"runtime", ".config/Tessaloc", "elsewhere/Tessaloc"})
        ASSERT_TRUE(root.mkpath(QString::fromLatin1(folder)));
    ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);
    const struct
    {
        const char* what;
        bool runtimeFolder;   // XDG_RUNTIME_DIR names a private folder; else it is unset
        QString configHome;   // XDG_CONFIG_HOME; empty: unset
        QString lockFolder;   // where the lock file is
        bool held;
        const char* display;
        bool refusedAtOnce;
    } cases[] = {
        {"held beside the settings, no runtime folder", false, QString(), configured, true, nullptr, true},
        {"held beside the settings, a runtime folder", true, QString(), configured, true, nullptr, true},
        {"held beside settings elsewhere", true, elsewhere, elsewhere + QStringLiteral("/Tessaloc"), true, nullptr, true},
        {"held, and the display named does not answer", false, QString(), configured, true, ":55", true},
        {"the runtime folder is not where the program looks", true, QString(), runtime, true, nullptr, false},
        {"a lock file nobody holds", true, QString(), configured, false, nullptr, false},
        {"held, but there is a display", true, QString(), configured, true, ":7", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const SRunCase run = {c.what, {}, "program", c.display, nullptr, true, 1, "", ""};
        QProcessEnvironment environment = this->environment(run);
        if (c.runtimeFolder)
            environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        if (!c.configHome.isEmpty())
            environment.insert(QStringLiteral("XDG_CONFIG_HOME"), c.configHome);
        const QString lock = QDir(c.lockFolder).filePath(QStringLiteral("HarluneTessaloc.lock"));
        const int fd = ::open(QFile::encodeName(lock).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        if (c.held) {
            ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        }

        QProcess script;
        start(script, run, environment, true);
        ASSERT_TRUE(script.waitForFinished(30000));
        ::close(fd);
        QFile::remove(lock);
        const QByteArray output = script.readAllStandardOutput();
        const QByteArray errors = script.readAllStandardError();
        if (c.refusedAtOnce) {
            EXPECT_EQ(script.exitCode(), 1);
            // Not sent to a display that does not answer, where it would fail a second time.
            EXPECT_EQ(output, QByteArray("program |display |virtual \n")) << errors.toStdString();
            EXPECT_FALSE(errors.contains("dependencies checked")) << errors.toStdString();
            EXPECT_FALSE(calls().contains(QStringLiteral("cmake"))) << calls().toStdString();
            EXPECT_FALSE(calls().contains(QStringLiteral("Xvfb"))) << calls().toStdString();
        } else {
            EXPECT_TRUE(errors.contains("dependencies checked")) << errors.toStdString();
            EXPECT_TRUE(output.contains(c.display ? "|virtual \n" : "|virtual 1\n")) << output.toStdString();
        }
        expectNothingLeft(c.what);
    }
}

// A $TMPDIR that is not there is made for the run, private, and goes again with all it was made
// with; one that cannot be made ends the script before anything starts.
TEST_F(RunScript, AMissingTemporaryFolderIsMadeForTheRunAndGoesAgain)
{
    const QDir root(m_tree.path());
    ASSERT_TRUE(testsupport::writeFile(root.filePath(QStringLiteral("a-file")), ""));
    const struct
    {
        const char* what;
        const char* tmpdir; // in the tree
        int exitCode;
        const char* errorPart;
    } cases[] = {
        {"missing", "tmp/missing", 0, "localhost::5907"},
        {"missing with its parents", "tmp/missing/deeper/still", 0, "localhost::5907"},
        {"under a file", "a-file/below", 1, "run.sh: the temporary folder "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const SRunCase run = {c.what, {}, "program", nullptr, nullptr, true, c.exitCode, "", ""};
        QProcessEnvironment environment = this->environment(run);
        environment.insert(QStringLiteral("TMPDIR"), root.filePath(QString::fromLatin1(c.tmpdir)));
        QProcess script;
        start(script, run, environment);
        ASSERT_TRUE(script.waitForFinished(30000));
        const QByteArray errors = script.readAllStandardError();
        EXPECT_EQ(script.exitCode(), c.exitCode) << errors.toStdString();
        EXPECT_TRUE(errors.contains(c.errorPart)) << errors.toStdString();
        if (c.exitCode == 0) {
            EXPECT_EQ(script.readAllStandardOutput(), QByteArray("program |display :42|virtual 1\n"));
            EXPECT_TRUE(calls().contains(QStringLiteral("temporary folder 700\n"))) << calls().toStdString();
        } else {
            EXPECT_FALSE(calls().contains(QStringLiteral("Xvfb"))) << calls().toStdString();
            EXPECT_FALSE(calls().contains(QStringLiteral("temporary folder"))) << calls().toStdString();
            EXPECT_TRUE(QFileInfo(root.filePath(QStringLiteral("a-file"))).isFile());
        }
        expectNothingLeft(c.what);
    }
}

struct SJUnitCase
{
    const char* name;
    const char* outcome; // "run", "fail", or ctest's message of a test that did not run
    const char* output = ""; // the test's output, as the report escapes it
};

// ctest's JUnit report of a run: outcomes as ctest writes them.
QByteArray junitReport(const QList<SJUnitCase>& cases)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuite name=\"(empty)\"\n\ttests=\"0\"\n\t>\n";
    for (const auto& c : cases) {
        const QByteArray outcome(c.outcome);
        const QByteArray status = outcome == "run" ? "run" : outcome == "fail" ? "fail" : "notrun";
        xml += QByteArray("\t<testcase name=\"") + c.name + "\" classname=\"" + c.name + "\" time=\"0.1\" status=\""
            + status + "\">\n";
        if (status == "fail")
            xml += "\t\t<failure message=\"\"/>\n";
        else if (status == "notrun")
            xml += "\t\t<skipped message=\"" + outcome + "\"/>\n";
        if (*c.output)
            xml += QByteArray("\t\t<system-out>") + c.output + "</system-out>\n";
        xml += "\t</testcase>\n";
    }
    return xml + "</testsuite>";
}

TEST(TestScript, EndsWithOneLineCountingTheTestsOfBothPresets)
{
    QTemporaryDir tree;
    ASSERT_TRUE(tree.isValid());
    const QDir root(tree.path());
    ASSERT_TRUE(root.mkpath(QStringLiteral("scripts")) && root.mkpath(QStringLiteral("tools")));
    ASSERT_TRUE(QFile::copy(QStringLiteral(TESSALOC_RUN_SCRIPT).replace(QStringLiteral("run.sh"), QStringLiteral("test.sh")),
                            root.filePath(QStringLiteral("scripts/test.sh"))));
    ASSERT_TRUE(writeScript(root.filePath(QStringLiteral("scripts/deps.sh")), "#!/bin/bash\n"));
    ASSERT_TRUE(writeScript(root.filePath(QStringLiteral("tools/cmake")), "#!/bin/bash\nexit 0\n"));
    // A run of the default preset with a failure, a test that skipped itself, one whose program is
    // missing and one that timed out; the asan run passes everything it runs.
    ASSERT_TRUE(testsupport::writeFile(
        root.filePath(QStringLiteral("default.xml")),
        junitReport({{"A.passes", "run"},
                     {"A.fails", "fail"},
                     {"A.skips", "SKIP_REGULAR_EXPRESSION_MATCHED",
                      "[ RUN      ] A.skips\n../../a_test.cpp:12: Skipped\nxdotool &amp; &quot;Xvfb&quot; are &lt;missing&gt;\n"
                      "[  SKIPPED ] A.skips (0 ms)\n"},
                     {"A.missing", "Unable to find executable"},
                     {"A.skipsSilently", "SKIP_REGULAR_EXPRESSION_MATCHED",
                      "[ RUN      ] A.skipsSilently\n../../a_test.cpp:20: Skipped\n\n[  SKIPPED ] A.skipsSilently (0 ms)\n"},
                     {"A.alsoPasses", "run"}})));
    ASSERT_TRUE(testsupport::writeFile(root.filePath(QStringLiteral("asan.xml")),
                                       junitReport({{"A.passes", "run"}, {"A.skips", "SKIP_RETURN_CODE=77"}})));
    ASSERT_TRUE(writeScript(root.filePath(QStringLiteral("tools/ctest")),
                            "#!/bin/bash\n"
                            "while (($#)); do\n"
                            "  [[ $1 == --preset ]] && preset=$2\n"
                            "  [[ $1 == --output-junit ]] && /bin/cp \"$preset.xml\" \"$2\"\n"
                            "  shift\n"
                            "done\n"
                            "[[ $preset == asan ]]\n"));
    for (const char* tool : {"bash", "dirname", "rm", "awk"}) {
        const QString real = QStandardPaths::findExecutable(QString::fromLatin1(tool));
        ASSERT_FALSE(real.isEmpty()) << tool;
        ASSERT_TRUE(QFile::link(real, root.filePath(QStringLiteral("tools/") + QLatin1String(tool))));
    }
    for (const char* folder : {"build/default", "build/asan"})
        ASSERT_TRUE(root.mkpath(QString::fromLatin1(folder)));

    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), root.filePath(QStringLiteral("tools")));
    QProcess script;
    script.setProcessEnvironment(environment);
    script.setWorkingDirectory(root.path());
    script.start(QStringLiteral("/bin/bash"), {root.filePath(QStringLiteral("scripts/test.sh"))});
    ASSERT_TRUE(script.waitForFinished(60000));
    const QList<QByteArray> lines = script.readAllStandardOutput().trimmed().split('\n');
    EXPECT_EQ(lines.last(), QByteArray("tests: 3 passed, 2 failed, 3 skipped"));
    // ctest's own log says only that they skipped; the run says why, just above the counts.
    ASSERT_GE(lines.size(), 5);
    EXPECT_EQ(lines.mid(lines.size() - 5, 4), QList<QByteArray>({"=== skipped tests and why",
                                                                 "  default: A.skips: xdotool & \"Xvfb\" are <missing>",
                                                                 "  default: A.skipsSilently: no reason given",
                                                                 "  asan: A.skips: no reason given"}));
    EXPECT_EQ(script.exitCode(), 1) << "a failed test fails the run";
}

} // namespace
