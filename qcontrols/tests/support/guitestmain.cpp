// The main of the widget test programs (see guitest.h).
#include "guitest.h"

#include <qcontrols/qcontrols.h>
#include <qutils/appinfo.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>

#include <cstdlib>
#include <string>

namespace {
std::string g_root;
}

// Qt's offscreen platform and its font caches keep objects until the process ends. Under the
// leak checker that would fail even the listing of the tests at build time, where the project's
// suppressions file is not in effect.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen\nleak:libQt5Core\nleak:libQt5Gui\nleak:libQt5Widgets\n"
           "leak:libfontconfig\nleak:libfreetype\n";
}

namespace guitest {

QString sandboxRoot()
{
    return QString::fromStdString(g_root);
}

qutils::SInitParams initParams()
{
    qutils::SInitParams params;
    params.name = QStringLiteral("Tessaloc");
    params.displayName = QStringLiteral("Tessaloc");
    params.mutexName = QStringLiteral("Global\\TessalocWidgetTests.mtx");
    params.version = qutils::CVersion(2, 0, 0, 17042);
    params.productCode = 'I';
    params.url = QStringLiteral("https://tessaloc.example/whats-new");
    return params;
}

} // namespace guitest

int main(int argc, char** argv)
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/guitests-XXXXXX";
    if (!mkdtemp(pattern.data()))
        return 2;
    g_root = pattern;
    for (const char* name : {"config", "data", "documents", "tmp", "home", "runtime"})
        QDir().mkpath(QString::fromStdString(g_root + "/" + name));
    QFile::setPermissions(QString::fromStdString(g_root + "/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    setenv("XDG_CONFIG_HOME", (g_root + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (g_root + "/data").c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", (g_root + "/documents").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (g_root + "/runtime").c_str(), 1);
    setenv("TMPDIR", (g_root + "/tmp").c_str(), 1);
    setenv("HOME", (g_root + "/home").c_str(), 1);
    // Listing the tests at build time runs this program too, with no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    ::testing::InitGoogleTest(&argc, argv);
    int result = 0;
    {
        QApplication app(argc, argv);
        qutils::init(guitest::initParams());
        qcontrols::init();
        result = RUN_ALL_TESTS();
        qcontrols::deinit();
        qutils::deinit();
    }
    if (!std::getenv("GUITEST_KEEP_SANDBOX"))
        QDir(QString::fromStdString(g_root)).removeRecursively();
    return result;
}
