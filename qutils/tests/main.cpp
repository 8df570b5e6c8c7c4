// Runs the library's tests inside a sandbox: the user's configuration, data, documents and
// temporary folders point into a fresh folder, so no test touches the real ones. The library is
// started as the program starts it.
#include "sandbox.h"

#include <qutils/appinfo.h>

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

QString configHome()
{
    return sandboxRoot() + QStringLiteral("/config");
}

QString dataHome()
{
    return sandboxRoot() + QStringLiteral("/data");
}

QString tempHome()
{
    return sandboxRoot() + QStringLiteral("/tmp");
}

qutils::SInitParams testParams()
{
    qutils::SInitParams params;
    params.name = QStringLiteral("Tessaloc");
    params.displayName = QStringLiteral("Tessaloc");
    params.mutexName = QStringLiteral("Global\\HarluneTessaloc.mtx");
    params.version = qutils::CVersion(2, 0, 0, 17042);
    params.productCode = 'I';
    params.url = QStringLiteral("https://tessaloc.example/tessaloc/whats-new");
    return params;
}

} // namespace testsupport

int main(int argc, char** argv)
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qutils-tests-XXXXXX";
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
    qutils::init(testsupport::testParams());
    const int result = RUN_ALL_TESTS();
    qutils::deinit();
    if (!std::getenv("QUTILS_KEEP_SANDBOX"))
        QDir(QString::fromStdString(g_root)).removeRecursively();
    return result;
}
