#include <tessaloc/scratchfolders.h>

#include <qutils/exception.h>

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

namespace scratch {

namespace {

const char* const Prefix = "Tessaloc-record-";

// The process ids of one machine are one namespace; a folder made in another (a container
// sharing the temporary folder) could name a live process as ended: such setups share no
// temporary folder with this program.
bool processEnded(qint64 pid)
{
    return pid > 0 && pid <= 0x7FFFFFFF && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

} // namespace

QDir createRecordFolder(const QString& parent)
{
    QTemporaryDir dir(parent + QLatin1Char('/') + QLatin1String(Prefix)
                      + QString::number(QCoreApplication::applicationPid()) + QStringLiteral("-XXXXXX"));
    dir.setAutoRemove(false);
    QUTILS_TRY {
        if (!dir.isValid())
            throw qutils::CException(qutils::CException::tr("Cannot create temporary folder."),
                                     qutils::CException::GeneralFailure);
    }
    QUTILS_LOG_AND_RETHROW
    return QDir(dir.path());
}

int removeAbandonedRecordFolders(const QString& parent)
{
    static const QRegularExpression name(QStringLiteral("^%1(\\d{1,10})-[A-Za-z0-9]{6}$").arg(QLatin1String(Prefix)));
    int removed = 0;
    const QStringList entries = QDir(parent).entryList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        const QRegularExpressionMatch match = name.match(entry);
        if (!match.hasMatch())
            continue;
        const QString path = parent + QLatin1Char('/') + entry;
        struct stat info = {};
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode)
            || info.st_uid != ::getuid())
            continue;
        if (processEnded(match.captured(1).toLongLong()) && QDir(path).removeRecursively())
            ++removed;
    }
    return removed;
}

} // namespace scratch
