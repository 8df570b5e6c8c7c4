#include <tessaloc/startup.h>

#include <tessaloc/fingerprint.h>
#include <tessaloc/integration.h>
#include <tessaloc/windowfit.h>

#include <qutils/appsettings.h>
#include <qutils/debuglog.h>
#include <qutils/picturedecode.h>

#include <basic/file_utils.h>

#include <platform/instancelock.h>
#include <platform/termination.h>

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <malloc.h>

namespace startup {

void tuneMemoryForAnalysis()
{
    // Fixed values: glibc's adaptive threshold rises whenever such a block is freed, and the
    // heaps would then keep whole pictures. The blocks of a match are smaller (the engine
    // decodes the crops and the part a resize reads) and are taken again from the thread's heap
    // photo after photo; larger ones (a picture of a format decoded whole) are mapped and given
    // back when freed, so that no heap keeps one outside the picture budget. Such a picture then
    // faults its pages in at every match: with a threshold above it, the heaps of the workers
    // kept up to 250 MB more at the window's peak. The analyzer gives the heaps' free memory
    // back when an analysis ends.
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
}

qutils::SInitParams applicationIdentity(bool integration)
{
    qutils::SInitParams params;
    params.name = QStringLiteral("Tessaloc");
    params.displayName = QStringLiteral("Tessaloc");
    params.mutexName = integration ? QStringLiteral("Global\\HarluneTessalocIntegration.mtx")
                                   : QStringLiteral("Global\\HarluneTessaloc.mtx");
    // The version stamped into this program's file, which its update query sends too.
    const BasVersion stamp = basBuildProductVersion();
    params.version = qutils::CVersion(stamp.ms, stamp.ls);
    params.number = 21996;
    params.productCode = 'I';
    params.url = QStringLiteral("http://www.harlune.example/tessaloc/whats-new");
    return params;
}

bool isIntegrationMode(int argc, char** argv)
{
    return argc == 2 && argv && argv[1] && std::strcmp(argv[1], "/integration") == 0;
}

SCommandLine readCommandLine(int argc, char** argv)
{
    SCommandLine line;
    if (isIntegrationMode(argc, argv)) {
        line.mode = SCommandLine::Integration;
        return line;
    }
    for (int i = 1; i < argc && argv && argv[i]; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            line.mode = SCommandLine::Help;
            line.problem.clear();
            return line;
        }
        if (line.mode == SCommandLine::Invalid || std::strcmp(argv[i], "--updates:local") == 0)
            continue;
        line.mode = SCommandLine::Invalid;
        line.problem = std::strcmp(argv[i], "/integration") == 0
            ? std::string("/integration must be the only argument")
            : "unknown argument \"" + std::string(argv[i]) + '"';
    }
    return line;
}

const char* usageText()
{
    return "Usage: Tessaloc [--updates:local]\n"
           "       Tessaloc /integration\n"
           "       Tessaloc --help\n"
           "\n"
           "Ties photographs to the camera that took them by the sensor's noise pattern.\n"
           "\n"
           "  (no argument)     opens the window\n"
           "  --updates:local   opens the window; updates are looked for on the local channel\n"
           "  /integration      serves match and fingerprint-status requests of another program,\n"
           "                    one per line on standard input, without a window\n"
           "  --help            shows this text\n";
}

bool isUnwatchedDisplay()
{
    return qEnvironmentVariable("TESSALOC_VIRTUAL_DISPLAY") == QLatin1String("1");
}

int runIntegrationProgram()
{
    // A client that goes away must end the loop, not the process: a failed write does that.
    std::signal(SIGPIPE, SIG_IGN);
    // Ctrl+C, kill or a logout end the loop as the end of its input does, so that the teardown
    // below still releases the temporary folder; until then they wait.
    platform::TerminationRequests requests;

    // One photo at a time, and no gallery beside it: the photo may take what the window lets
    // only one piece of picture work take alone.
    qutils::CMemoryBudget::serveOnePhotoAtATime();
    // Beside a graphical instance and other integration instances alike: no instance check.
    const qutils::SInitParams identity = applicationIdentity(true);
    qutils::init(identity);
    const QString logs = qutils::CAppInfo::instance()->logsFolder();
    qutils::CDebugLog::instance()->setLogFile(logs + QStringLiteral("/main_integration.log"), false);
    CFingerprint::routeEngineLog();
    qutils::installCrashHandler(logs, QStringLiteral("TL"), identity.version.revision());

    // Never destroyed while a request is being served: its thread uses the cache.
    auto cache = std::make_unique<CFingerprintCache>();
    bool leftServing = false;
    const int result = runIntegrationMode(*cache, &leftServing);
    if (leftServing) {
        // The engine cannot be stopped midway and nothing it does outlives the process: let the
        // temporary folder go and end now, stopping nothing that the served request uses (the
        // log, the general library).
        qutils::releaseTempFolder();
        std::_Exit(result);
    }
    cache.reset();
    qutils::deinit();
    return result;
}

void writeStartLine()
{
    const qutils::CAppInfo* info = qutils::CAppInfo::instance();
    *qutils::CDebugLog::instance()->logAlways(qutils::LevelInfo, nullptr, 0)
        << "----- Application " << info->name() << " " << info->fullVersionText() << " has started -----";
}

QString instanceLockFileName(const QString& mutexName)
{
    const int separator = std::max(mutexName.lastIndexOf(QLatin1Char('\\')), mutexName.lastIndexOf(QLatin1Char('/')));
    QString name = mutexName.mid(separator + 1);
    if (name.endsWith(QLatin1String(".mtx"), Qt::CaseInsensitive))
        name.chop(4);
    for (QChar& c : name) {
        const ushort u = c.unicode();
        const bool safe = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.'
            || u == '_' || u == '-';
        if (!safe)
            c = QLatin1Char('_');
    }
    if (name.isEmpty())
        name = QStringLiteral("instance");
    return name + QStringLiteral(".lock");
}

namespace {

bool isPositive(double value)
{
    return std::isfinite(value) && value > 0;
}

} // namespace

double uiScale(double scaleFixed, double scaleFactor, double logicalDpi, const QSize& usableScreen)
{
    double scale = 1.0;
    if (isPositive(scaleFixed)) {
        scale = scaleFixed;
    } else {
        const double factor = isPositive(scaleFactor) ? scaleFactor : 1.0;
        const double dpi = isPositive(logicalDpi) ? logicalDpi : 96.0;
        scale = factor * dpi / 96.0;
    }
    if (usableScreen.width() > 0)
        scale = std::min(scale, usableScreen.width() / double(DesignWidth));
    if (usableScreen.height() > 0)
        scale = std::min(scale, usableScreen.height() / double(DesignHeight));
    // An absurd factor overflows; with no screen to cap it there is no size to take instead.
    return std::isfinite(scale) ? scale : 1.0;
}

QSize minimumWindowSize(double scale)
{
    return QSize(int(DesignWidth * scale), int(DesignHeight * scale));
}

double uiScaleForPrimaryScreen()
{
    const double fixed = qutils::CAppSettings::getDouble(QStringLiteral("Options/ScaleFixed"), 0.0);
    const double factor = qutils::CAppSettings::getDouble(QStringLiteral("Options/ScaleFactor"), 1.0);
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return uiScale(fixed, factor, 96.0, QSize());
    // The window's frame is not known before it is shown: a typical one is left room for.
    const double dpi = screen->logicalDotsPerInch();
    return uiScale(fixed, factor, dpi, windowfit::room(screen->availableGeometry().size(), windowfit::typicalFrame(dpi)));
}

} // namespace startup

CSingleInstanceGuard::CSingleInstanceGuard(const qutils::SInitParams& identity)
    : m_displayName(identity.displayName)
{
    // The lock lives beside the user's settings, in the product's own configuration folder: two
    // starts that would share the settings meet there, whatever runtime folder each one sees.
    const std::string folder = platform::instanceLockFolder(QFile::encodeName(identity.name).toStdString());
    const std::string file = QFile::encodeName(startup::instanceLockFileName(identity.mutexName)).toStdString();
    m_lock = std::make_unique<platform::InstanceLock>(folder, file);
}

CSingleInstanceGuard::~CSingleInstanceGuard() = default;

bool CSingleInstanceGuard::isOnlyInstance() const
{
    return m_lock && m_lock->isHeld();
}

QString CSingleInstanceGuard::refusalText() const
{
    return tr("Only one instance of %1 is allowed. Wait until the previous one is stopped.").arg(m_displayName);
}

QString CSingleInstanceGuard::refusalTitle()
{
    return tr("Error!");
}

QString CSingleInstanceGuard::problem() const
{
    if (!m_lock)
        return QString();
    const QString path = lockPath();
    const QString folder = QFileInfo(path).path();
    switch (m_lock->status()) {
    case platform::InstanceLock::Status::Acquired:
    case platform::InstanceLock::Status::HeldElsewhere:
        return QString();
    case platform::InstanceLock::Status::UnsafeFolder:
        return tr("%1 cannot check whether another instance is running: the folder %2, which holds its lock file, "
                  "belongs to another user or other users can write to it.")
            .arg(m_displayName, folder);
    case platform::InstanceLock::Status::ForeignFile:
        return tr("%1 cannot check whether another instance is running: its lock file %2 belongs to another user.")
            .arg(m_displayName, path);
    case platform::InstanceLock::Status::NotAFile:
        return tr("%1 cannot check whether another instance is running: %2, the place of its lock file, holds "
                  "something that is not a file. Remove it and start again.")
            .arg(m_displayName, path);
    case platform::InstanceLock::Status::Failed:
        break;
    }
    return tr("%1 cannot check whether another instance is running: its lock file %2 cannot be created or locked "
              "(%3).")
        .arg(m_displayName, path, QString::fromLocal8Bit(std::strerror(m_lock->error())));
}

QString CSingleInstanceGuard::reason() const
{
    const QString text = problem();
    return text.isEmpty() ? refusalText() : text;
}

QString CSingleInstanceGuard::lockPath() const
{
    return m_lock ? QFile::decodeName(QByteArray::fromStdString(m_lock->path())) : QString();
}
