// System services: temporary folders, elevated starts, plain-file checks and the drive list.
#include "sandbox.h"

#include <qutils/exception.h>
#include <qutils/filenames.h>
#include <qutils/sysutils.h>

#include <platform/drives.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <cstdlib>

using namespace qutils;

namespace {

TEST(SysUtils, TemporaryPathIsNewEmptyAndKept)
{
    const QDir a = CSysUtils::instance()->createTemporaryPath(QStringLiteral("scan"));
    const QDir b = CSysUtils::instance()->createTemporaryPath(QStringLiteral("scan"));
    EXPECT_NE(a.path(), b.path());
    for (const QDir& d : {a, b}) {
        EXPECT_TRUE(d.exists());
        EXPECT_TRUE(d.isEmpty());
        EXPECT_EQ(QFileInfo(d.path()).absolutePath(), QDir(QDir::tempPath()).absolutePath());
        EXPECT_TRUE(d.dirName().startsWith(QStringLiteral("scan")));
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^scan[.-]?[A-Za-z0-9]{6}$")).match(d.dirName()).hasMatch()) << d.dirName().toStdString();
        QDir(d).removeRecursively();
    }
}

TEST(SysUtils, TemporaryPathInAMissingFolderThrows)
{
    try {
        CSysUtils::instance()->createTemporaryPath(QStringLiteral("no/such/folder/scan"));
        FAIL() << "no exception";
    } catch (const CException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Cannot create temporary path"));
        EXPECT_EQ(e.code(), 1287);
    }
}

class PathOverride
{
public:
    explicit PathOverride(const QString& path) : m_old(qgetenv("PATH")) { qputenv("PATH", path.toLocal8Bit()); }
    ~PathOverride() { qputenv("PATH", m_old); }

private:
    QByteArray m_old;
};

TEST(SysUtils, ElevatedStartGoesThroughPkexecWithoutAShell)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString program = dir.filePath(QStringLiteral("installer"));
    ASSERT_TRUE(testsupport::writeFile(program));
    {
        PathOverride path(dir.path());
        EXPECT_FALSE(CSysUtils::instance()->runElevated(QFileInfo(program), QStringLiteral("/S")));
    }
    const QString log = dir.filePath(QStringLiteral("args"));
    QFile fake(dir.filePath(QStringLiteral("pkexec")));
    ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
    fake.write(QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> '%1.tmp'; done\nmv '%1.tmp' '%1'\n").arg(log).toUtf8());
    fake.close();
    fake.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    {
        PathOverride path(dir.path() + QStringLiteral(":/usr/bin:/bin"));
        // A program that is not there is refused before any prompt.
        EXPECT_FALSE(CSysUtils::instance()->runElevated(QFileInfo(dir.filePath(QStringLiteral("absent"))), QStringLiteral("/S")));
        ASSERT_TRUE(CSysUtils::instance()->runElevated(QFileInfo(program), QStringLiteral("/S \"two words\" $(touch x)")));
    }
    for (int i = 0; i < 200 && !QFile::exists(log); ++i)
        QThread::msleep(25);
    EXPECT_EQ(testsupport::readLines(log),
              (QStringList{program, QStringLiteral("/S"), QStringLiteral("two words"), QStringLiteral("$(touch"), QStringLiteral("x)")}));
}

TEST(SysUtils, MobileDeviceSupportIsNeverFound)
{
    bool enumerated = true, running = true, installed = true;
    CSysUtils::instance()->queryAppleMobileDeviceService(enumerated, running, installed);
    EXPECT_FALSE(enumerated || running || installed);
    EXPECT_FALSE(CSysUtils::instance()->isAppleMobileDeviceSupportInstalled());
}

TEST(SysUtils, LogicalDrivesHoldTheTemporaryFolder)
{
    const QList<SDriveInfo> drives = CSysUtils::instance()->logicalDrives();
    ASSERT_FALSE(drives.isEmpty());
    // The deepest root above the temporary folder is a listed drive with sizes.
    const QString temp = QDir(QDir::tempPath()).canonicalPath() + QLatin1Char('/');
    const SDriveInfo* best = nullptr;
    for (const SDriveInfo& d : drives) {
        const QString root = d.getRootPath().endsWith(QLatin1Char('/')) ? d.getRootPath() : d.getRootPath() + QLatin1Char('/');
        if (temp.startsWith(root) && (!best || root.size() > best->rootPath.size()))
            best = &d;
    }
    ASSERT_NE(best, nullptr);
    EXPECT_GT(best->totalBytes, 0u);
}

TEST(SysUtils, PlainFileCheck)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("photo.jpg"));
    ASSERT_TRUE(testsupport::writeFile(file));
    ASSERT_TRUE(QFile::link(file, dir.filePath(QStringLiteral("link"))));
    const struct
    {
        QString path;
        int expected;
    } cases[] = {
        {file, 0},
        {dir.path(), 87},
        {dir.filePath(QStringLiteral("link")), 87},
        {dir.filePath(QStringLiteral("absent")), 2},
        {file + QStringLiteral("/child"), 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(checkPlainFile(c.path.toStdWString()), c.expected) << c.path.toStdString();
}

// Counts the size queries and answers them from a table.
class CountingDriveList : public CDriveList
{
public:
    using CDriveList::CDriveList;
    QMap<QString, uint64_t> freeOf;
    QStringList queried;

protected:
    bool querySpace(const QString& root, uint64_t& freeBytes, uint64_t& totalBytes) override
    {
        queried << root;
        freeBytes = freeOf.value(root);
        totalBytes = 1000;
        return true;
    }
};

TEST(DriveList, FullDrivesAreNotQueriedAgainUntilTheirLabelChanges)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString table = dir.filePath(QStringLiteral("mounts"));
    const QString labels = dir.filePath(QStringLiteral("by-label"));
    const QString device = dir.filePath(QStringLiteral("sdz1"));
    ASSERT_TRUE(QDir().mkpath(labels));
    QFile(device).open(QIODevice::WriteOnly);
    QFile t(table);
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    t.write(QStringLiteral("%1 /media/full ext4 rw 0 0\n/dev/sdq2 /media/data ext4 rw 0 0\n/dev/sr0 /media/cd iso9660 ro 0 0\n")
                .arg(device).toUtf8());
    t.close();
    ASSERT_TRUE(QFile::link(device, labels + QStringLiteral("/Evidence")));

    CountingDriveList list(table, labels);
    list.freeOf = {{QStringLiteral("/media/full"), 0}, {QStringLiteral("/media/data"), 500}};
    QList<SDriveInfo> drives;
    ASSERT_TRUE(list.update(drives)); // the first update is a full scan
    ASSERT_EQ(drives.size(), 3);
    EXPECT_EQ(drives[0].getLabel(), QStringLiteral("Evidence"));
    EXPECT_EQ(drives[2].type, 5);
    EXPECT_EQ(drives[2].totalBytes, 0u); // a disc is not asked during a full scan
    EXPECT_EQ(list.queried, (QStringList{QStringLiteral("/media/full"), QStringLiteral("/media/data")}));

    list.queried.clear();
    ASSERT_TRUE(list.update(drives));
    EXPECT_EQ(list.queried, (QStringList{QStringLiteral("/media/data")}));
    EXPECT_EQ(drives[0].totalBytes, 0u);

    // Another volume in the same place: asked again.
    ASSERT_TRUE(QFile::remove(labels + QStringLiteral("/Evidence")));
    ASSERT_TRUE(QFile::link(device, labels + QStringLiteral("/Evidence 2")));
    list.queried.clear();
    ASSERT_TRUE(list.update(drives));
    EXPECT_EQ(list.queried, (QStringList{QStringLiteral("/media/full"), QStringLiteral("/media/data")}));
    EXPECT_EQ(drives[0].getLabel(), QStringLiteral("Evidence 2"));

    CountingDriveList none(dir.filePath(QStringLiteral("absent")), labels);
    EXPECT_FALSE(none.rescan(drives));
    EXPECT_TRUE(drives.isEmpty());
}

// A mount point, the mount table and the label folder named in bytes that are not UTF-8: each is
// read, and the drive's space asked, by those bytes.
TEST(DriveList, NamesInAnyBytes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray base = QFile::encodeName(dir.path()) + "/t\xE9";
    for (const char* folder : {"/m\xE9", "/by-label"})
        ASSERT_TRUE(QDir().mkpath(fileNameFromBytes(base + folder)));
    ASSERT_TRUE(testsupport::writeFileNamed(base + "/sdz1", ""));
    ASSERT_TRUE(QFile::link(fileNameFromBytes(base + "/sdz1"), fileNameFromBytes(base + "/by-label/Caf\xE9")));
    ASSERT_TRUE(testsupport::writeFileNamed(base + "/mounts", base + "/sdz1 " + base + "/m\xE9 ext4 rw 0 0\n"));

    CDriveList list(fileNameFromBytes(base + "/mounts"), fileNameFromBytes(base + "/by-label"));
    QList<SDriveInfo> drives;
    ASSERT_TRUE(list.update(drives));
    ASSERT_EQ(drives.size(), 1);
    EXPECT_EQ(drives[0].getRootPath(), fileNameFromBytes(base + "/m\xE9"));
    EXPECT_EQ(drives[0].getLabel(), fileNameFromBytes("Caf\xE9"));
    EXPECT_GT(drives[0].totalBytes, 0u) << "the space of the folder the bytes name";
}

} // namespace
