// Runs the engine's tests inside a sandbox: the user's configuration, data and temporary folders
// point into a fresh folder, and the utility layer is started as the program starts it.
#include "support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>

#include <cstdlib>
#include <string>

namespace {
std::string g_root;
}

namespace testsupport {

QString sandboxRoot()
{
    return QString::fromStdString(g_root);
}

qutils::CVersion runningVersion()
{
    return qutils::CVersion(2, 0, 0, 17042);
}

} // namespace testsupport

int main(int argc, char** argv)
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qupdates-tests-XXXXXX";
    if (!mkdtemp(pattern.data()))
        return 2;
    g_root = pattern;
    for (const char* name : {"config", "data", "documents", "tmp", "home"})
        QDir().mkpath(QString::fromStdString(g_root + "/" + name));
    setenv("XDG_CONFIG_HOME", (g_root + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (g_root + "/data").c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", (g_root + "/documents").c_str(), 1);
    setenv("TMPDIR", (g_root + "/tmp").c_str(), 1);
    setenv("HOME", (g_root + "/home").c_str(), 1);

    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    qutils::SInitParams params;
    params.name = QStringLiteral("Tessaloc");
    params.displayName = QStringLiteral("Tessaloc");
    params.mutexName = QStringLiteral("Global\\HarluneTessaloc.mtx");
    params.version = testsupport::runningVersion();
    params.productCode = 'I';
    params.url = QStringLiteral("https://www.harlune.example/tessaloc/whats-new");
    qutils::init(params);
    const int result = RUN_ALL_TESTS();
    qutils::deinit();
    QDir(QString::fromStdString(g_root)).removeRecursively();
    return result;
}
