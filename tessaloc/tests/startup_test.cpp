/*
 * Checks how the program starts: what its command line selects, how it ends on help, refusals and
 * signals, which lock keeps a second instance out, how large the interface is drawn and what line
 * opens the log. Some tests call the startup functions and the instance guard directly, others run
 * the built program as a child process and judge it by exit status, output and the files it
 * leaves. Both kinds are steered by environment variables. The lock tests change those of the test
 * process itself, so their fixture saves them beforehand and puts them back afterwards.
 */
#include "testsupport.h"

#include <tessaloc/startup.h>

#include <qutils/debuglog.h>
#include <qutils/filenames.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <csignal>
#include <unistd.h>
#include <limits>
#include <string>
#include <vector>

namespace {

// The first line of a starting integration program (at most 30 s for each step); empty when it
// did not start.
QByteArray greetingOf(QProcess& program)
{
    // The full greeting "thisIsNotLibraryAnswer;success" is 30 bytes long, and output may arrive
    // in pieces, so the loop reads on until that many bytes are there. When nothing arrives for 30
    // s the partial text is returned, and the caller's comparison then fails. The whole buffer is
    // returned as well, so surplus output makes the comparison fail too.
    if (!program.waitForStarted(30000))
        return QByteArray();
    QByteArray greeting;
    while (greeting.size() < 30 && program.waitForReadyRead(30000))
        greeting += program.readAllStandardOutput();
    return greeting;
}

// One row of the test below: the complete argument list, with the program name first as in main,
// and whether it selects integration mode.
struct SCommandLine
{
    std::vector<const char*> arguments;
    bool integration;
};

TEST(Startup, OnlyTheSingleArgumentSelectsIntegrationMode)
{
    // The match is exact: other case, a missing slash, a trailing blank or one more argument each
    // give false.
    const SCommandLine lines[] = {
        {{"Tessaloc", "/integration"}, true},
        {{"Tessaloc"}, false},
        {{"Tessaloc", "/INTEGRATION"}, false},
        {{"Tessaloc", "/integration", "extra"}, false},
        {{"Tessaloc", "integration"}, false},
        {{"Tessaloc", "/integration "}, false},
    };
    for (const SCommandLine& line : lines) {
        // The function takes main's argc and argv, hence pointers to non-const char and a closing
        // null that the count leaves out: {"Tessaloc", "/integration"} is passed as 2 with three
        // pointers. The const_cast holds only as long as the callee does not write, since the
        // strings are literals.
        std::vector<char*> argv;
        for (const char* a : line.arguments)
            argv.push_back(const_cast<char*>(a));
        argv.push_back(nullptr);
        EXPECT_EQ(startup::isIntegrationMode(int(line.arguments.size()), argv.data()), line.integration)
            << line.arguments.size() << " arguments";
    }
}

TEST(Startup, TheCommandLineIsReadBeforeAnythingStarts)
{
    using Mode = startup::SCommandLine::Mode;
    // The rows fix the precedence. --help wins even after an unknown argument or /integration;
    // without it the first offending argument is the one reported, so "extra /integration" names
    // "extra" while "/integration extra" complains about the company /integration keeps. Repeating
    // --updates:local is allowed, and -h is no short form of --help.
    const struct
    {
        std::vector<const char*> arguments;
        Mode mode;
        const char* problem;
    } lines[] = {
        {{"Tessaloc"}, Mode::Window, ""},
        {{"Tessaloc", "--updates:local"}, Mode::Window, ""},
        {{"Tessaloc", "--updates:local", "--updates:local"}, Mode::Window, ""},
        {{"Tessaloc", "/integration"}, Mode::Integration, ""},
        {{"Tessaloc", "--help"}, Mode::Help, ""},
        {{"Tessaloc", "--updates:local", "--help"}, Mode::Help, ""},
        {{"Tessaloc", "--bogus", "--help"}, Mode::Help, ""},
        {{"Tessaloc", "/integration", "--help"}, Mode::Help, ""},
        {{"Tessaloc", "/integration", "extra"}, Mode::Invalid, "/integration must be the only argument"},
        {{"Tessaloc", "extra", "/integration"}, Mode::Invalid, "unknown argument \"extra\""},
        {{"Tessaloc", "/integration", "/integration"}, Mode::Invalid, "/integration must be the only argument"},
        {{"Tessaloc", "--integration"}, Mode::Invalid, "unknown argument \"--integration\""},
        {{"Tessaloc", "/INTEGRATION"}, Mode::Invalid, "unknown argument \"/INTEGRATION\""},
        {{"Tessaloc", "--updates:local", "-h"}, Mode::Invalid, "unknown argument \"-h\""},
        {{"Tessaloc", "--updates:local2"}, Mode::Invalid, "unknown argument \"--updates:local2\""},
        {{"Tessaloc", ""}, Mode::Invalid, "unknown argument \"\""},
        {{"Tessaloc", "a b", "c"}, Mode::Invalid, "unknown argument \"a b\""},
    };
    for (const auto& line : lines) {
        std::vector<char*> argv;
        for (const char* a : line.arguments)
            argv.push_back(const_cast<char*>(a));
        // The terminating null is again outside the count that is passed.
        argv.push_back(nullptr);
        const startup::SCommandLine read = startup::readCommandLine(int(line.arguments.size()), argv.data());
        // Only the first argument labels a failure, and the row without arguments needs its own
        // text because index 1 does not exist there.
        const std::string label = line.arguments.size() > 1 ? line.arguments[1] : "(none)";
        EXPECT_EQ(read.mode, line.mode) << label;
        EXPECT_EQ(read.problem, line.problem) << label;
    }
}

// The real program without any display: help and refusals need none and open no window.
TEST(Startup, HelpAndUnknownArgumentsEndTheProgramWithoutADisplay)
{
    // Refusals end with status 2 and write only to standard error; help ends with 0 and writes
    // only to standard output. Scripts can therefore tell the two apart by status or by stream.
    const struct
    {
        QStringList arguments;
        int exitCode;
        const char* errorStart; // null: standard error stays empty and the usage goes to standard output
    } cases[] = {
        {{QStringLiteral("--help")}, 0, nullptr},
        {{QStringLiteral("/integration"), QStringLiteral("extra")}, 2, "Tessaloc: /integration must be the only argument\n"},
        {{QStringLiteral("--integration")}, 2, "Tessaloc: unknown argument \"--integration\"\n"},
        {{QStringLiteral("--updates:local"), QStringLiteral("x")}, 2, "Tessaloc: unknown argument \"x\"\n"},
    };
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Both display variables are removed and the xcb platform is forced. A Qt GUI application
    // created in this environment would abort for want of an X server, so a normal exit shows that
    // the arguments were dealt with before that point.
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    const QByteArray usage(startup::usageText());
    // The usage text is the expected value for each case below, so an empty one must not slip
    // through as a match for empty output.
    ASSERT_TRUE(usage.startsWith("Usage: Tessaloc"));
    for (const auto& c : cases) {
        const std::string label = c.arguments.join(QLatin1Char(' ')).toStdString();
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(TESSALOC_PROGRAM), c.arguments);
        ASSERT_TRUE(program.waitForStarted(30000)) << label;
        ASSERT_TRUE(program.waitForFinished(60000)) << label;
        // A crash also yields an exit code, which is why the kind of exit is checked apart from
        // the number.
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << label;
        EXPECT_EQ(program.exitCode(), c.exitCode) << label;
        const QByteArray output = program.readAllStandardOutput();
        const QByteArray errors = program.readAllStandardError();
        if (c.errorStart) {
            EXPECT_TRUE(output.isEmpty()) << label;
            // The expected start already ends with a line break, so the added one makes a blank
            // line between the reason and the usage.
            EXPECT_EQ(errors, QByteArray(c.errorStart) + '\n' + usage) << label;
        } else {
            EXPECT_EQ(output, usage) << label;
            EXPECT_TRUE(errors.isEmpty()) << label << ": " << errors.toStdString();
        }
    }
}

// Integration mode ended by a request to end (Ctrl+C, kill, a logout) ends as at the end of its
// input: status 0, and its temporary folder goes with it. A signal ignored when it was started
// (nohup) stays ignored.
TEST(Startup, IntegrationModeEndedByASignalLeavesNothingInTheTemporaryFolder)
{
    // The fourth row repeats the hang-up with the signal ignored from the start, where the program
    // must keep that setting and not install its own handling over it.
    const struct
    {
        const char* what;
        int signal;
        bool ignoredAtStart;
    } cases[] = {
        {"Ctrl+C", SIGINT, false},
        {"kill", SIGTERM, false},
        {"a hang-up", SIGHUP, false},
        {"a hang-up under nohup", SIGHUP, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir temp;
        ASSERT_TRUE(temp.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Each case gets a fresh TMPDIR, so whatever is found there was put there by this one run.
        environment.insert(QStringLiteral("TMPDIR"), temp.path());
        QProcess program;
        program.setProcessEnvironment(environment);
        // The program path is handed to the shell as $0 and not pasted into the script, so blanks
        // or quotes in it need no escaping. An ignored signal stays ignored across exec, whereas a
        // handler would be reset.
        if (c.ignoredAtStart) {
            // The shell's empty trap ignores the signal, and exec passes that on.
            program.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("trap '' HUP; exec \"$0\" /integration"),
                                                      QStringLiteral(TESSALOC_PROGRAM)});
        } else {
            program.start(QStringLiteral(TESSALOC_PROGRAM), {QStringLiteral("/integration")});
        }
        // The signal may be sent only after the greeting: earlier it could meet a process that is
        // still starting, and the default action would end it without any tidying.
        ASSERT_EQ(greetingOf(program), QByteArray("thisIsNotLibraryAnswer;success"));
        // Without this check the later look for leftovers would also pass for a program that never
        // created anything.
        EXPECT_FALSE(QDir(temp.path()).isEmpty()) << "it has a temporary folder while it runs";

        if (c.ignoredAtStart) {
            // Because the shell was replaced by exec, the process id is that of the program itself
            // and the hang-up does not go to a shell in between.
            ASSERT_EQ(::kill(pid_t(program.processId()), c.signal), 0);
            // Here running into the time limit is the success: waitForFinished returns false when
            // the program is still alive after 1.5 s. The run then has to be ended by SIGTERM,
            // which was not ignored.
            EXPECT_FALSE(program.waitForFinished(1500)) << "an ignored hang-up ended it";
            testsupport::expectPoliteEnd(program, SIGTERM, temp.path());
        } else {
            testsupport::expectPoliteEnd(program, c.signal, temp.path());
        }
    }
}

// The temporary folder in a folder whose name holds a byte that is not UTF-8 is the program's own:
// emptied at the start and gone at the end. A home folder that is that folder, or lies inside it,
// is the user's: nothing of it goes.
TEST(Startup, TheTemporaryFolderIsFoundByItsBytesAndNeverTheUsersOwn)
{
    // Null and the empty string differ here: null puts the home folder outside the temporary one,
    // while "" is appended to the program's folder and so makes both the same folder.
    const struct
    {
        const char* what;
        const char* home; // below the temporary folder, or beside the system's when empty
    } cases[] = {
        {"the home folder elsewhere", nullptr},
        {"the home folder is the temporary folder", ""},
        {"the home folder inside it", "/me"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        // A lone byte E9 is not valid UTF-8, so a path that went through an ordinary text
        // conversion would name another folder. TMPDIR is set to this name further down, and the
        // program has to arrive at the same bytes.
        const QString system = dir.path() + QLatin1Char('/') + qutils::fileNameFromBytes("t\xE9");
        // The program's folder carries the effective user id: for user 1000 it is Tessaloc-1000
        // below TMPDIR.
        const QString own = system + QStringLiteral("/Tessaloc-") + QString::number(::geteuid());
        const QString home
            = c.home ? own + QLatin1String(c.home) : dir.path() + QLatin1Char('/') + qutils::fileNameFromBytes("h\xE9");
        // The folders exist before the program starts, so it meets leftovers as if from an earlier
        // run, one of them in a subfolder.
        for (const QString& folder : {own + QStringLiteral("/sub"), home})
            ASSERT_TRUE(QDir().mkpath(folder));
        for (const QString& file :
             {own + QStringLiteral("/old.html"), own + QStringLiteral("/sub/old.jpg"), home + QStringLiteral("/precious.txt")})
            ASSERT_TRUE(testsupport::writeFile(file, "x"));

        // HOME alone would not do: XDG variables inherited from the test process would take
        // precedence and lead the program's settings and logs away from this home folder.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), system);
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(TESSALOC_PROGRAM), {QStringLiteral("/integration")});
        ASSERT_EQ(greetingOf(program), QByteArray("thisIsNotLibraryAnswer;success"));
        // The expectation turns with the case: old.html must be gone once the greeting is there if
        // the home folder lies elsewhere, and must survive if the home folder is the temporary
        // folder or within it.
        EXPECT_EQ(QFile::exists(own + QStringLiteral("/old.html")), c.home != nullptr) << "emptied at the start";
        // The lock file is the opposite sign: it appears only in a folder the program has claimed,
        // so exactly one of old.html and .instances.lock exists in each case.
        EXPECT_EQ(QFile::exists(own + QStringLiteral("/.instances.lock")), c.home == nullptr)
            << "claimed as the program's own";
        // This run ends by its own command on standard input, unlike the signal test, so the
        // tidying at the regular end is covered too.
        program.write("quitTessaloc\n");
        ASSERT_TRUE(program.waitForFinished(30000));
        EXPECT_EQ(program.exitCode(), 0);

        EXPECT_TRUE(QFile::exists(home + QStringLiteral("/precious.txt")));
        // The log must land in the home folder even when that lies within the temporary one, which
        // shows that the run really used this home and spared it.
        EXPECT_TRUE(QFile::exists(home + QStringLiteral("/.local/share/Tessaloc/Logs/main_integration.log")));
        // Checked again after the end, because the clean-up on leaving could still remove what the
        // start had spared.
        if (c.home) {
            EXPECT_TRUE(QFile::exists(own + QStringLiteral("/old.html")));
            EXPECT_TRUE(QFile::exists(own + QStringLiteral("/sub/old.jpg")));
        } else {
            EXPECT_FALSE(QFileInfo::exists(own)) << "gone at the end";
        }
    }
}

TEST(Startup, BothModesShareTheIdentityButTheMutexName)
{
    // The argument selects integration mode. Name, address and version must agree between the two,
    // while the mutex name must differ because the lock file's name is derived from it.
    const qutils::SInitParams graphical = startup::applicationIdentity(false);
    const qutils::SInitParams integration = startup::applicationIdentity(true);
    EXPECT_EQ(graphical.name, QStringLiteral("Tessaloc"));
    EXPECT_EQ(graphical.displayName, QStringLiteral("Tessaloc"));
    EXPECT_EQ(graphical.version.text(), QStringLiteral("2.0.0.17042"));
    EXPECT_EQ(graphical.number, 21996);
    EXPECT_EQ(graphical.productCode, 'I');
    EXPECT_TRUE(graphical.url.startsWith(QStringLiteral("http://")));
    EXPECT_TRUE(graphical.url.endsWith(QStringLiteral("/tessaloc/whats-new")));
    EXPECT_TRUE(integration.mutexName.endsWith(QStringLiteral("Integration.mtx")));
    EXPECT_FALSE(graphical.mutexName.endsWith(QStringLiteral("Integration.mtx")));
    EXPECT_EQ(integration.name, graphical.name);
    EXPECT_EQ(integration.url, graphical.url);
    EXPECT_EQ(integration.version, graphical.version);
}

} // namespace

namespace {

TEST(Startup, TheLockFileIsNamedAfterTheMutex)
{
    // The rows spell out the derivation: all up to the last slash or backslash goes, a final .mtx
    // goes in either case, remaining characters unfit for a plain name become underscores, and
    // .lock is added. "Local\a b/c.MTX" thus gives c.lock, and ".." gives "...lock", a plain file
    // name and no longer the parent folder. If nothing remains, the name is "instance". The ü
    // counts as one character, not as its two UTF-8 bytes, and gives one underscore.
    const struct
    {
        const char* mutex;
        const char* file;
    } cases[] = {
        {"Global\\HarluneTessaloc.mtx", "HarluneTessaloc.lock"},
        {"Global\\HarluneTessalocIntegration.mtx", "HarluneTessalocIntegration.lock"},
        {"Local\\a b/c.MTX", "c.lock"},
        {"Global\\..", "...lock"},
        {"Global\\name:with*odd?chars", "name_with_odd_chars.lock"},
        {"Global\\Pr\u00fcfer.mtx", "Pr_fer.lock"},
        {"Global\\", "instance.lock"},
        {"", "instance.lock"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(startup::instanceLockFileName(QString::fromUtf8(c.mutex)), QString::fromUtf8(c.file)) << c.mutex;
    // Should both modes map to one file name, they could no longer be told apart by their locks.
    EXPECT_NE(startup::instanceLockFileName(startup::applicationIdentity(false).mutexName),
              startup::instanceLockFileName(startup::applicationIdentity(true).mutexName));
}

// Fixture for tests that redirect the guard through XDG_RUNTIME_DIR and XDG_CONFIG_HOME. Both are
// process-wide and inherited by started programs, so a value left behind would reach later tests;
// SetUp keeps the originals and TearDown restores them along with the folder permissions.
class SingleInstance : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        m_config = qgetenv("XDG_CONFIG_HOME");
        ASSERT_FALSE(m_runtime.isEmpty()) << "the test main gives every sandbox its runtime folder";
        ASSERT_FALSE(m_config.isEmpty()) << "the test main gives every sandbox its configuration folder";
    }
    void TearDown() override
    {
        // Restored without a condition, since a test may have changed or even unset them, or
        // stopped early at a failed assertion.
        qputenv("XDG_RUNTIME_DIR", m_runtime.toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", m_config);
        // The configuration folder may be used again by the next test in this process. Left
        // writable for everyone, it would make that test's guard refuse the start.
        for (const QString& folder : m_opened)
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // A folder of the sandbox with the given permissions, restored after the test.
    QString folderWith(const QString& name, QFile::Permissions permissions)
    {
        const QString path = testsupport::sandboxRoot() + QLatin1Char('/') + name;
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function
        // returning void.
        EXPECT_TRUE(QDir().mkpath(path));
        EXPECT_TRUE(QFile::setPermissions(path, permissions));
        // Recorded so that TearDown resets the folder to access for its owner only, whatever was
        // asked for here.
        m_opened << path;
        return path;
    }

    // Owner-only access (0700), which the guard requires of a folder that holds its lock.
    QString privateFolder(const QString& name)
    {
        return folderWith(name, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QString m_runtime;
    // Kept as raw bytes, so that the path is put back exactly as it was found.
    QByteArray m_config;
    // Folders whose permissions TearDown resets; a test that changes permissions by itself must
    // add its folder here.
    QStringList m_opened;
};

TEST_F(SingleInstance, ASecondGraphicalStartIsRefusedWhileTheFirstRuns)
{
    const qutils::SInitParams identity = startup::applicationIdentity(false);
    {
        // The inner block sets the guard's lifetime: the lock is held until the closing brace, and
        // the guard after the block checks that it is free again.
        CSingleInstanceGuard first(identity);
        ASSERT_TRUE(first.isOnlyInstance()) << first.problem().toStdString();
        EXPECT_TRUE(first.problem().isEmpty());
        // The lock lies with the settings and not in the runtime folder, which is what lets
        // sessions with different runtime folders exclude each other.
        EXPECT_EQ(first.lockPath(), QFile::decodeName(m_config) + QStringLiteral("/Tessaloc/HarluneTessaloc.lock"));

        // Each guard opens the file anew, so a second one meets the first one's lock exactly as
        // a second process would; whatever runtime folder it sees (an ssh shell has none, another
        // session another one), it shares the settings and so the lock.
        const QString otherRuntime = privateFolder(QStringLiteral("runtime-of-another-session"));
        for (const QString& runtime : {m_runtime, QString(), otherRuntime}) {
            SCOPED_TRACE(runtime.isEmpty() ? std::string("XDG_RUNTIME_DIR unset") : runtime.toStdString());
            // An empty QString stands for a variable that is not set at all, which is a different
            // state from one set to an empty value.
            if (runtime.isEmpty())
                qunsetenv("XDG_RUNTIME_DIR");
            else
                qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
            // Lives for one round only. Being refused must not disturb the first guard's lock, or
            // the next round would find it free.
            CSingleInstanceGuard second(identity);
            EXPECT_FALSE(second.isOnlyInstance());
            EXPECT_EQ(second.lockPath(), first.lockPath());
            EXPECT_TRUE(second.problem().isEmpty()) << "another instance is not a problem of the lock";
            // The text names the running instance, while problem() stays empty; callers can tell
            // "already running" from "could not check" by that.
            EXPECT_EQ(second.refusalText(),
                      QStringLiteral("Only one instance of Tessaloc is allowed. Wait until the previous one is stopped."));
        }
        EXPECT_EQ(CSingleInstanceGuard::refusalTitle(), QStringLiteral("Error!"));

        // Integration mode takes no lock and answers beside the graphical instance.
        QProcess integration;
        integration.start(QStringLiteral(TESSALOC_PROGRAM), {QStringLiteral("/integration")});
        ASSERT_TRUE(integration.waitForStarted(30000));
        // Closing its standard input is the end of input for integration mode, so it finishes
        // without a quit command. The output must then be the greeting and nothing more.
        integration.closeWriteChannel();
        ASSERT_TRUE(integration.waitForFinished(60000));
        EXPECT_EQ(integration.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(integration.exitCode(), 0);
        EXPECT_EQ(integration.readAllStandardOutput(), QByteArray("thisIsNotLibraryAnswer;success"));
    }
    CSingleInstanceGuard afterwards(identity);
    EXPECT_TRUE(afterwards.isOnlyInstance());
}

TEST_F(SingleInstance, NoRuntimeFolderHoldsTheLockAndAnUnsafeLockFolderRefusesTheStart)
{
    const qutils::SInitParams identity = startup::applicationIdentity(false);
    // Qt writes permissions as hexadecimal digits for owner, user, group and others, so 0x7777
    // grants reading, writing and entering to everyone.
    const QString shared = folderWith(QStringLiteral("shared-runtime"), QFile::Permissions(0x7777));
    qputenv("XDG_RUNTIME_DIR", shared.toLocal8Bit());
    const QString productConfig = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Tessaloc");
    {
        // This first guard must succeed and be gone before the next step: its lock file proves
        // that the product folder exists, and its permissions can then be changed.
        CSingleInstanceGuard guard(identity);
        EXPECT_TRUE(guard.isOnlyInstance()) << guard.problem().toStdString();
        EXPECT_EQ(guard.lockPath(), productConfig + QStringLiteral("/HarluneTessaloc.lock"));
        EXPECT_FALSE(QFileInfo::exists(shared + QStringLiteral("/HarluneTessaloc.lock")));
    }

    // With nothing private left, starting unchecked would be worse than not starting.
    QFile::Permissions everyone = QFile::Permissions(0x7777);
    ASSERT_TRUE(QFile::setPermissions(productConfig, everyone));
    // The folder was not made by folderWith, so it has to be recorded by hand for TearDown.
    m_opened << productConfig;
    CSingleInstanceGuard guard(identity);
    // The same identity was accepted a moment ago, so the permissions of the folder alone make the
    // difference.
    EXPECT_FALSE(guard.isOnlyInstance());
    EXPECT_EQ(guard.problem(), QStringLiteral("Tessaloc cannot check whether another instance is running: the folder "
                                              "%1, which holds its lock file, belongs to another user or other users "
                                              "can write to it.")
                                   .arg(productConfig));
    EXPECT_EQ(guard.reason(), guard.problem());
}

// A lock that cannot be taken for another reason than a running instance says that reason.
TEST_F(SingleInstance, ALockThatCannotBeTakenSaysWhy)
{
    const QString withAFolder = privateFolder(QStringLiteral("config-with-a-folder"));
    const QString withAFile = privateFolder(QStringLiteral("config-with-a-file"));
    const QString lock = withAFolder + QStringLiteral("/Tessaloc/HarluneTessaloc.lock");
    // mkpath creates a folder at the very path where the lock file belongs, so opening it as a
    // file must fail.
    ASSERT_TRUE(QDir().mkpath(lock));
    // Here the parent is the obstacle: Tessaloc is a file, so no path below it can be opened and
    // the system reports "Not a directory".
    ASSERT_TRUE(testsupport::writeFile(withAFile + QStringLiteral("/Tessaloc"), "not a folder"));
    const struct
    {
        const char* what;
        QString config; // XDG_CONFIG_HOME
        QString reason;
    } cases[] = {
        {"a folder in the lock file's place", withAFolder,
         QStringLiteral("Tessaloc cannot check whether another instance is running: %1, the place of its lock file, "
                        "holds something that is not a file. Remove it and start again.")
             .arg(lock)},
        {"a file in the lock folder's place", withAFile,
         QStringLiteral("Tessaloc cannot check whether another instance is running: its lock file "
                        "%1/Tessaloc/HarluneTessaloc.lock cannot be created or locked (Not a directory).")
             .arg(withAFile)},
    };
    for (const auto& c : cases) {
        // Set anew for each case, before the guard is built, because the guard derives its lock
        // path from it.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(c.config));
        CSingleInstanceGuard guard(startup::applicationIdentity(false));
        EXPECT_FALSE(guard.isOnlyInstance()) << c.what;
        EXPECT_EQ(guard.reason(), c.reason) << c.what;
    }
}

// The real program, refused on a display that nobody watches (the start script's virtual one):
// it says why on standard error and ends at once, with no box waiting for an answer.
TEST_F(SingleInstance, ARefusedStartOnAnUnwatchedDisplayEndsWithItsReason)
{
    const QString own = privateFolder(QStringLiteral("config-of-the-program"));
    const QString blocked = privateFolder(QStringLiteral("config-blocked"));
    ASSERT_TRUE(QDir().mkpath(blocked + QStringLiteral("/Tessaloc/HarluneTessaloc.lock")));
    // Must come before the guard below: its lock has to lie in the folder that the first case
    // hands to the program.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(own));
    // Held by the test process through both cases, so the program started with the same
    // configuration folder meets a lock of another process.
    CSingleInstanceGuard running(startup::applicationIdentity(false));
    ASSERT_TRUE(running.isOnlyInstance()) << running.problem().toStdString();

    // Two refusals with different causes: a held lock in the first folder and a folder in the lock
    // file's place in the second.
    const struct
    {
        QString config;
        QString reason;
    } cases[] = {
        {own, QStringLiteral("Only one instance of Tessaloc is allowed. Wait until the previous one is stopped.")},
        {blocked, QStringLiteral("holds something that is not a file")},
    };
    for (const auto& c : cases) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), c.config);
        // The offscreen platform lets Qt start without any display server, and
        // TESSALOC_VIRTUAL_DISPLAY marks the display as one without a viewer.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("TESSALOC_VIRTUAL_DISPLAY"), QStringLiteral("1"));
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(TESSALOC_PROGRAM), QStringList());
        ASSERT_TRUE(program.waitForStarted(30000));
        // A message box would wait for a click that cannot come, and this wait would run into its
        // limit of 60 s.
        ASSERT_TRUE(program.waitForFinished(60000)) << "a refused start waits for nobody";
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        // Status 1 is a refused start, as distinct from the 2 for a command line that is not
        // understood.
        EXPECT_EQ(program.exitCode(), 1);
        const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
        EXPECT_TRUE(errors.contains(c.reason)) << errors.toStdString();
        // The condition matters only for the blocked folder: its message must not also claim a
        // running instance. In the first case that text is expected.
        EXPECT_FALSE(errors.contains(QStringLiteral("Only one instance")) && c.config == blocked) << errors.toStdString();
    }
}

// One row for the scale test: the inputs of uiScale, the scale it must return and the smallest
// window size that follows from it.
struct SScaleCase
{
    double fixed;
    double factor;
    double dpi;
    QSize screen;
    double scale;
    QSize minimum; // invalid: not checked exactly
};

TEST(Startup, UiScaleFollowsSettingsAndScreenAndFitsTheDesign)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A positive fixed scale is taken as it is; otherwise factor times dpi / 96 applies. Either is
    // capped by width / 1200 and height / 740, the design size. Factor 2 at 72 dpi gives 2 * 0.75
    // = 1.5, and a screen of 960 x 1000 caps 1.0 at 960 / 1200 = 0.8, hence 960 x 592.
    const SScaleCase cases[] = {
        // Derived from the screen, capped by its usable width.
        {0, 1, 96, QSize(960, 1000), 0.8, QSize(960, 592)},
        // A fixed scale is capped as well.
        {2, 1, 96, QSize(1800, 1110), 1.5, QSize(1800, 1110)},
        {0, 1, 96, QSize(1920, 1080), 1.0, QSize(1200, 740)},
        {0, 1.5, 96, QSize(3840, 2160), 1.5, QSize(1800, 1110)},
        {0, 1, 144, QSize(3840, 2160), 1.5, QSize(1800, 1110)},
        {0, 2, 72, QSize(3840, 2160), 1.5, QSize(1800, 1110)},
        {0.5, 1, 96, QSize(1920, 1080), 0.5, QSize(600, 370)},
        // Capped by the usable height.
        {0, 1, 192, QSize(2400, 1110), 1.5, QSize(1800, 1110)},
        {0, 1, 192, QSize(1920, 1080), 1080 / 740.0, QSize()},
        // Values that would make the interface vanish count as unset.
        {-1, 1, 96, QSize(1920, 1080), 1.0, QSize(1200, 740)},
        {-2, 1, 96, QSize(960, 1000), 0.8, QSize(960, 592)},
        {0, 0, 96, QSize(1920, 1080), 1.0, QSize(1200, 740)},
        {0, -1.5, 96, QSize(1920, 1080), 1.0, QSize(1200, 740)},
        {-1, -1, 144, QSize(3840, 2160), 1.5, QSize(1800, 1110)},
        {nan, nan, 96, QSize(1920, 1080), 1.0, QSize(1200, 740)},
        {0, 1e308, 96, QSize(1920, 1080), 1080 / 740.0, QSize()},
        {0, 1, 0, QSize(1920, 1080), 1.0, QSize(1200, 740)},
        // Without a screen size there is nothing to cap by.
        {3, 1, 96, QSize(), 3.0, QSize(3600, 2220)},
        {0, 1, 96, QSize(0, 0), 1.0, QSize(1200, 740)},
    };
    for (const SScaleCase& c : cases) {
        const double scale = startup::uiScale(c.fixed, c.factor, c.dpi, c.screen);
        const std::string label = "fixed " + std::to_string(c.fixed) + ", factor " + std::to_string(c.factor)
            + ", dpi " + std::to_string(c.dpi) + ", screen " + std::to_string(c.screen.width()) + "x"
            + std::to_string(c.screen.height());
        EXPECT_DOUBLE_EQ(scale, c.scale) << label;
        const QSize minimum = startup::minimumWindowSize(scale);
        // For the scale 1080 / 740 the width comes to 1751.35, so those rows leave the exact size
        // open and rely on the bounds below.
        if (c.minimum.isValid()) {
            EXPECT_EQ(minimum, c.minimum) << label;
        }
        // Whatever the settings ask for, the smallest window has to fit the screen, or it could
        // not be shown whole. The rows without a usable screen size have no such bound.
        if (c.screen.width() > 0 && c.screen.height() > 0) {
            EXPECT_LE(minimum.width(), c.screen.width()) << label;
            EXPECT_LE(minimum.height(), c.screen.height()) << label;
        }
    }
}

} // namespace

namespace {

// The start line appears even at levels that hide ordinary Info entries, and writing it must not
// change the configured level for what follows. Level 0 silences it as well.
TEST(Startup, StartLineIsWrittenAtEveryLevelButZeroWhichThenStillHolds)
{
    const struct
    {
        int level;
        bool written;
    } cases[] = {{0, false}, {1, true}, {2, true}, {3, true}, {4, true}, {5, true}};
    // The log is one object for the whole process, so its file and level are remembered here and
    // restored for the tests that follow.
    qutils::CDebugLog* log = qutils::CDebugLog::instance();
    const QString previousFile = log->logFile();
    const int previousLevel = log->level();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString file = dir.filePath(QStringLiteral("main.log"));
        // File first, then level, then the start line: each round writes to a file of its own, so
        // lines of different levels cannot mix.
        log->setLogFile(file, true);
        log->setLevel(c.level);
        startup::writeStartLine();
        EXPECT_EQ(log->level(), c.level) << "the configured level holds again";
        QUTILS_LOG(qutils::LevelInfo) << "after the start";
        // Turned back before the file is read and before the temporary folder disappears at the
        // end of the round, so the log does not keep pointing into it.
        log->setLogFile(previousFile, true);

        const QStringList lines = QString::fromUtf8(testsupport::readAll(file)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const QStringList started = lines.filter(QStringLiteral("----- Application Tessaloc 2.0.0.17042 (x64) has started -----"));
        EXPECT_EQ(started.size(), c.written ? 1 : 0);
        if (c.written) {
            EXPECT_TRUE(started.first().contains(QStringLiteral("Info"))) << started.first().toStdString();
            EXPECT_FALSE(started.first().contains(QStringLiteral(".cpp"))) << "no source location";
        }
        // This ordinary Info entry is the counter-test: it shows only from LevelInfo upwards, so
        // at a lower level other than 0 the file holds the start line alone.
        EXPECT_EQ(lines.filter(QStringLiteral("after the start")).size(), c.level >= qutils::LevelInfo ? 1 : 0);
    }
    log->setLevel(previousLevel);
}

} // namespace
