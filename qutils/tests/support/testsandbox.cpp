#include "testsandbox.h"

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <string>

namespace {
std::string g_root;
}

namespace testsandbox {

bool enter(const char* prefix, bool ownRuntimeFolder)
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    if (!mkdtemp(pattern.data()))
        return false;
    g_root = pattern;
    for (const char* name : {"config", "data", "cache", "documents", "tmp", "home"})
        QDir().mkpath(QString::fromStdString(g_root + "/" + name));
    if (ownRuntimeFolder) {
        const QString runtime = QString::fromStdString(g_root + "/runtime");
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        setenv("XDG_RUNTIME_DIR", (g_root + "/runtime").c_str(), 1);
    }
    setenv("XDG_CONFIG_HOME", (g_root + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (g_root + "/data").c_str(), 1);
    // Downloads wait in the cache folder; test processes running side by side keep theirs apart.
    setenv("XDG_CACHE_HOME", (g_root + "/cache").c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", (g_root + "/documents").c_str(), 1);
    setenv("TMPDIR", (g_root + "/tmp").c_str(), 1);
    setenv("HOME", (g_root + "/home").c_str(), 1);
    return true;
}

QString root()
{
    return QString::fromStdString(g_root);
}

void leave(const char* keepVariable)
{
    if (!keepVariable || !std::getenv(keepVariable))
        QDir(root()).removeRecursively();
}

qutils::SInitParams programIdentity(const QString& mutexName, const QString& url)
{
    qutils::SInitParams params;
    params.name = QStringLiteral("Tessaloc");
    params.displayName = QStringLiteral("Tessaloc");
    params.mutexName = mutexName;
    params.version = qutils::CVersion(2, 0, 0, 17042);
    params.productCode = 'I';
    params.url = url;
    return params;
}

} // namespace testsandbox
