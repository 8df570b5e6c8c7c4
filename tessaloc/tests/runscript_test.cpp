// The start script, run in a copy of the source tree whose build tools, program and virtual
// display are stand-ins that report how they were called.
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

bool writeScript(const QString& path, const QByteArray& text)
{
    return testsupport::writeFile(path, text)
        && QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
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
        ASSERT_TRUE(root.mkpath(QStringLiteral("scripts")));
        ASSERT_TRUE(root.mkpath(QStringLiteral("tools")));
        ASSERT_TRUE(QFile::copy(QStringLiteral(TESSALOC_RUN_SCRIPT), root.filePath(QStringLiteral("scripts/run.sh"))));
        // Chatter on standard output that must not reach the caller's.
        ASSERT_TRUE(writeScript(root.filePath(QStringLiteral("scripts/deps.sh")),
                                "#!/bin/bash\necho 'dependencies checked'\n"));
        ASSERT_TRUE(writeScript(root.filePath(QStringLiteral("tools/cmake")),
                                "#!/bin/bash\n"
                                "echo \"cmake $*\"\n"
                                "[[ $1 == --build ]] || exit 0\n"
                                "[[ $FAKE_BUILD == fails ]] && { echo 'compile error' >&2; exit 2; }\n"
                                "[[ $FAKE_BUILD == program ]] || exit 0\n"
                                "/bin/mkdir -p build/default/bin\n"
                                "printf '#!/bin/bash\\necho \"program $*|display ${DISPLAY:-}\"\\nexit ${FAKE_EXIT:-0}\\n'"
                                " > build/default/bin/Tessaloc\n"
                                "/bin/chmod +x build/default/bin/Tessaloc\n"));
        ASSERT_TRUE(writeScript(root.filePath(QStringLiteral("xvfb-run")), "#!/bin/bash\necho \"xvfb-run $*\"\n"));
        // The few real tools the script needs, and nothing else of the system's path.
        for (const char* tool : {"bash", "dirname"}) {
            const QString real = QStandardPaths::findExecutable(QString::fromLatin1(tool));
            ASSERT_FALSE(real.isEmpty()) << tool;
            ASSERT_TRUE(QFile::link(real, root.filePath(QStringLiteral("tools/") + QLatin1String(tool))));
        }
    }

    void check(const SRunCase& c)
    {
        const QDir root(m_tree.path());
        QFile::remove(root.filePath(QStringLiteral("tools/xvfb-run")));
        if (c.haveXvfb) {
            ASSERT_TRUE(QFile::copy(root.filePath(QStringLiteral("xvfb-run")), root.filePath(QStringLiteral("tools/xvfb-run"))));
        }
        QDir(root.filePath(QStringLiteral("build"))).removeRecursively();

        QProcessEnvironment environment;
        environment.insert(QStringLiteral("PATH"), root.filePath(QStringLiteral("tools")));
        environment.insert(QStringLiteral("HOME"), root.path());
        environment.insert(QStringLiteral("FAKE_BUILD"), QString::fromLatin1(c.build));
        environment.insert(QStringLiteral("FAKE_EXIT"), QString::number(c.exitCode > 0 ? c.exitCode : 0));
        if (c.display)
            environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(c.display));
        if (c.wayland)
            environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QString::fromLatin1(c.wayland));

        QProcess script;
        script.setProcessEnvironment(environment);
        script.setWorkingDirectory(root.path());
        script.start(QStringLiteral("/bin/bash"), QStringList{root.filePath(QStringLiteral("scripts/run.sh"))} + c.arguments);
        ASSERT_TRUE(script.waitForStarted(30000)) << c.what;
        script.closeWriteChannel();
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
    }

    QTemporaryDir m_tree;
};

TEST_F(RunScript, StartsWhatWasBuiltAndFailsClearlyOtherwise)
{
    const QString integration = QStringLiteral("/integration");
    const SRunCase cases[] = {
        {"not built", {}, "nothing", nullptr, nullptr, true, -1, "", "was not built"},
        {"not built, integration", {integration}, "nothing", nullptr, nullptr, true, -1, "", "was not built"},
        {"build fails", {}, "fails", ":1", nullptr, true, -1, "", "compile error"},
        {"window without a display", {QStringLiteral("a b"), QStringLiteral("c")}, "program", nullptr, nullptr, true, 0,
         "xvfb-run -a -s -screen 0 1920x1080x24 build/default/bin/Tessaloc a b c\n", "dependencies checked"},
        {"window on the X display", {}, "program", ":7", nullptr, true, 0, "program |display :7\n", ""},
        {"window on a Wayland display", {}, "program", nullptr, "wayland-0", false, 0, "program |display \n", ""},
        {"integration needs no display", {integration}, "program", nullptr, nullptr, false, 0,
         "program /integration|display \n", ""},
        {"the program's exit code is the script's", {integration}, "program", nullptr, nullptr, false, 3,
         "program /integration|display \n", ""},
        {"integration and more is the window", {integration, QStringLiteral("more")}, "program", nullptr, nullptr, true,
         0, "xvfb-run -a -s -screen 0 1920x1080x24 build/default/bin/Tessaloc /integration more\n", ""},
        {"no display and no virtual one", {}, "program", nullptr, nullptr, false, -1, "", "xvfb-run"},
    };
    for (const SRunCase& c : cases)
        check(c);
}

} // namespace
