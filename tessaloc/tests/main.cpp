// Runs the tests inside a sandbox: the user's configuration, data, documents and temporary
// folders point into a fresh folder, so no test touches the real ones.
#include "testsupport.h"

#include <tessaloc/startup.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#ifdef TESSALOC_TESTS_GUI_APPLICATION
#include <QGuiApplication>
#endif

#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace {
std::string g_root;
}

#ifdef TESSALOC_TESTS_GUI_APPLICATION
// Qt's offscreen platform keeps its screen until the process ends. Under the leak checker that
// would fail even the listing of the tests at build time, where the project's suppressions file
// is not in effect.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen\nleak:libQt5Core\nleak:libQt5Gui\nleak:libfontconfig\nleak:libfreetype\n";
}
#endif

namespace testsupport {

QString sandboxRoot()
{
    return QString::fromStdString(g_root);
}

} // namespace testsupport

int main(int argc, char** argv)
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tessaloc-tests-XXXXXX";
    if (!mkdtemp(pattern.data()))
        return 2;
    g_root = pattern;
    for (const char* name : {"config", "data", "documents", "tmp", "home", "runtime"})
        QDir().mkpath(QString::fromStdString(g_root + "/" + name));
    // The runtime folder holds the single-instance lock: one per sandbox, so that tests running
    // side by side (and a real instance of the program) never see each other's.
    chmod((g_root + "/runtime").c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", (g_root + "/runtime").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (g_root + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (g_root + "/data").c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", (g_root + "/documents").c_str(), 1);
    setenv("TMPDIR", (g_root + "/tmp").c_str(), 1);
    setenv("HOME", (g_root + "/home").c_str(), 1);

    ::testing::InitGoogleTest(&argc, argv);
#ifdef TESSALOC_TESTS_GUI_APPLICATION
    // Listing the tests at build time happens without the environment ctest sets.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    qutils::init(startup::applicationIdentity(false));
    const int result = RUN_ALL_TESTS();
    qutils::deinit();
    if (!std::getenv("TESSALOC_KEEP_SANDBOX"))
        QDir(QString::fromStdString(g_root)).removeRecursively();
    return result;
}
