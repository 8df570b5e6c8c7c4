#include <tessaloc/startup.h>

#include <tessaloc/integration.h>

#include <qutils/debuglog.h>

#include <csignal>
#include <cstring>

#include <malloc.h>

namespace startup {

void tuneMemoryForAnalysis()
{
    // Fixed values: glibc's adaptive threshold falls back whenever such a block is unmapped.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
}

qutils::SInitParams applicationIdentity(bool integration)
{
    qutils::SInitParams params;
    params.name = QStringLiteral("Tessaloc");
    params.displayName = QStringLiteral("Tessaloc");
    params.mutexName = integration ? QStringLiteral("Global\\HarluneTessalocIntegration.mtx")
                                   : QStringLiteral("Global\\HarluneTessaloc.mtx");
    params.version = qutils::CVersion(2, 0, 0, 17042);
    params.number = 21996;
    params.productCode = 'I';
    params.url = QStringLiteral("http://www.harlune.example/tessaloc/whats-new");
    return params;
}

bool isIntegrationMode(int argc, char** argv)
{
    return argc == 2 && argv && argv[1] && std::strcmp(argv[1], "/integration") == 0;
}

int runIntegrationProgram()
{
    // A client that goes away must end the loop, not the process: a failed write does that.
    std::signal(SIGPIPE, SIG_IGN);

    // Beside a graphical instance and other integration instances alike: no instance check.
    const qutils::SInitParams identity = applicationIdentity(true);
    qutils::init(identity);
    const QString logs = qutils::CAppInfo::instance()->logsFolder();
    qutils::CDebugLog::instance()->setLogFile(logs + QStringLiteral("/main_integration.log"), false);
    qutils::installCrashHandler(logs, QStringLiteral("TL"), identity.version.revision());

    int result = 0;
    {
        CFingerprintCache cache;
        result = runIntegrationMode(cache);
    }
    qutils::deinit();
    return result;
}

} // namespace startup
