#include <qutils/sysutils.h>

#include <qutils/exception.h>
#include <qutils/filenames.h>

#include <platform/drives.h>
#include <platform/paths.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cerrno>

#include <sys/stat.h>

namespace qutils {

namespace {

// The bytes of a name as text and back (filenames.h).
QString fromBytes(const std::string& bytes)
{
    return fileNameFromBytes(QByteArray::fromStdString(bytes));
}

std::string toBytes(const QString& name)
{
    return fileNameToBytes(name).toStdString();
}

// Root, type and label of every drive of the table.
struct SDriveName
{
    QString root;
    QString label;
    int type;
};

QList<SDriveName> driveNames(const QString& mountTable, const QString& labelFolder)
{
    QList<SDriveName> names;
    for (const platform::MountedDrive& d : platform::mountedDrives(toBytes(mountTable)))
        names.append({fromBytes(d.root), fromBytes(platform::driveLabel(d, toBytes(labelFolder))), platform::driveType(d)});
    return names;
}

} // namespace

QDir CSysUtils::applicationDir() const
{
    return QDir(QCoreApplication::applicationDirPath());
}

QDir CSysUtils::createTemporaryPath(const QString& prefix) const
{
    QString base = QDir::tempPath();
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    QTemporaryDir dir(base + prefix);
    if (!dir.isValid())
        QUTILS_THROW(QStringLiteral("Cannot create temporary path"), CException::GeneralFailure);
    dir.setAutoRemove(false);
    return QDir(dir.path());
}

bool CSysUtils::runElevated(const QFileInfo& program, const QString& parameters) const
{
    const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    // Like the system's own start, a program that is not there is refused here, not by a prompt.
    if (pkexec.isEmpty() || !program.isFile())
        return false;
    // pkexec wants an absolute program path.
    QStringList args{program.absoluteFilePath()};
    args += QProcess::splitCommand(parameters);
    return QProcess::startDetached(pkexec, args);
}

bool CSysUtils::isAppleMobileDeviceSupportInstalled() const
{
    bool enumerated = false, running = false, installed = false;
    queryAppleMobileDeviceService(enumerated, running, installed);
    return enumerated && installed;
}

void CSysUtils::queryAppleMobileDeviceService(bool& enumerated, bool& running, bool& installed) const
{
    // No Windows service manager to ask.
    enumerated = running = installed = false;
}

QList<SDriveInfo> CSysUtils::logicalDrives() const
{
    QList<SDriveInfo> drives;
    for (const SDriveName& n : driveNames(QStringLiteral("/proc/self/mounts"), QStringLiteral("/dev/disk/by-label"))) {
        uint64_t freeBytes = 0, totalBytes = 0;
        platform::driveSpace(toBytes(n.root), freeBytes, totalBytes);
        drives.append(SDriveInfo(n.root, n.label, n.type, freeBytes, totalBytes));
    }
    return drives;
}

int checkPlainFile(const std::wstring& path)
{
    struct stat st {};
    if (::lstat(platform::nativePath(path).c_str(), &st) != 0) {
        switch (errno) {
        case ENOENT: return 2;
        case ENOTDIR: return 3;
        case EACCES: return 5;
        default: return 31; // a device failure in the caller's terms
        }
    }
    if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode))
        return 87;
    return 0;
}

CDriveList::CDriveList(const QString& mountTable, const QString& labelFolder)
    : m_mountTable(mountTable), m_labelFolder(labelFolder)
{
}

bool CDriveList::querySpace(const QString& root, uint64_t& freeBytes, uint64_t& totalBytes)
{
    return platform::driveSpace(toBytes(root), freeBytes, totalBytes);
}

bool CDriveList::scan(QList<SDriveInfo>& drives, const std::function<bool(const SDriveInfo& listed)>& ask)
{
    drives.clear();
    const QList<SDriveName> names = driveNames(m_mountTable, m_labelFolder);
    bufferLength = names.size();
    if (names.isEmpty())
        return false;
    for (const SDriveName& n : names) {
        SDriveInfo drive(n.root, n.label, n.type, 0, 0);
        if (ask(drive))
            querySpace(n.root, drive.freeBytes, drive.totalBytes);
        drives.append(drive);
    }
    cache = drives;
    return true;
}

bool CDriveList::rescan(QList<SDriveInfo>& drives)
{
    // A disc drive may spin up for the query.
    return scan(drives, [](const SDriveInfo& listed) { return listed.type != platform::DriveCdRom; });
}

bool CDriveList::update(QList<SDriveInfo>& drives)
{
    if (needsFullScan) {
        needsFullScan = false;
        return rescan(drives);
    }
    return scan(drives, [this](const SDriveInfo& listed) {
        for (const SDriveInfo& c : cache) {
            if (c.label == listed.label && c.rootPath == listed.rootPath)
                return c.freeBytes != 0;
        }
        return true;
    });
}

} // namespace qutils
