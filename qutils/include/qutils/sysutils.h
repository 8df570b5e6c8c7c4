#pragma once
// Small system services: the program's folder, fresh temporary folders, elevated starts and the
// drive list.
#include <qutils/singleton.h>

#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>

namespace qutils {

struct SDriveInfo
{
    SDriveInfo() = default;
    SDriveInfo(const QString& rootPath, const QString& label, int type, uint64_t freeBytes, uint64_t totalBytes)
        : rootPath(rootPath), label(label), type(type), freeBytes(freeBytes), totalBytes(totalBytes)
    {
    }
    QString getRootPath() const { return rootPath; }
    QString getLabel() const { return label; }

    QString rootPath;
    QString label;
    int type = 0;            // platform::DriveType
    uint64_t freeBytes = 0;  // 0 with totalBytes when the query failed or was skipped
    uint64_t totalBytes = 0;
};

class CSysUtils : public CSingleton<CSysUtils>
{
public:
    QDir applicationDir() const;
    // A new empty folder "<prefix>XXXXXX" in the temporary folder, left in place; throws
    // "Cannot create temporary path" (1287).
    QDir createTemporaryPath(const QString& prefix) const;
    // Starts the program with administrator rights through pkexec, without a shell; the
    // parameters are split like a command line. False when pkexec or the program is missing or
    // pkexec did not start.
    bool runElevated(const QFileInfo& program, const QString& parameters) const;
    // Apple's mobile-device support is a Windows component: never present here.
    bool isAppleMobileDeviceSupportInstalled() const;
    void queryAppleMobileDeviceService(bool& enumerated, bool& running, bool& installed) const;
    // Every mounted volume, with sizes.
    QList<SDriveInfo> logicalDrives() const;

private:
    friend class CSingleton<CSysUtils>;
    CSysUtils() = default;
};

// 0 when the path names a plain file; 2 when it does not exist, 3 when a folder on the way is
// missing, 5 when access is denied, 87 for a folder or a symbolic link.
int checkPlainFile(const std::wstring& path);

// The drive list of the last scan; refreshes skip the size query of drives whose cached free
// space is 0 while their root and label stay the same.
class CDriveList
{
public:
    explicit CDriveList(const QString& mountTable = QStringLiteral("/proc/self/mounts"),
                        const QString& labelFolder = QStringLiteral("/dev/disk/by-label"));
    virtual ~CDriveList() = default;

    bool update(QList<SDriveInfo>& drives);
    // Full scan; CD-ROM drives report no sizes.
    bool rescan(QList<SDriveInfo>& drives);

    bool needsFullScan = true;
    int bufferLength = 0;  // drives seen by the last scan
    QList<SDriveInfo> cache;

protected:
    virtual bool querySpace(const QString& root, uint64_t& freeBytes, uint64_t& totalBytes);

private:
    // Lists the mounted drives into drives and the cache, asking the sizes of those `ask` picks;
    // false when there are none.
    bool scan(QList<SDriveInfo>& drives, const std::function<bool(const SDriveInfo& listed)>& ask);

    QString m_mountTable;
    QString m_labelFolder;
};

} // namespace qutils
