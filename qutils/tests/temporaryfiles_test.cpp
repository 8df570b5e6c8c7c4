#include "sandbox.h"

#include <qutils/appsettings.h>
#include <qutils/exception.h>
#include <qutils/filenames.h>
#include <qutils/temporaryfiles.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

using qutils::CTemporaryFileGenerator;

namespace {

const QString TempFolderKey = QStringLiteral("Options/TempFolder");

// A folder that cannot be created, whoever runs the test: it lies below a plain file.
QString impossibleFolder(const QTemporaryDir& dir)
{
    const QString blocker = dir.filePath(QStringLiteral("plainfile"));
    QFile(blocker).open(QIODevice::WriteOnly);
    return blocker + QStringLiteral("/sub");
}

class TempFolderSetting
{
public:
    explicit TempFolderSetting(const QString& value) { qutils::CAppSettings::setString(TempFolderKey, value); }
    ~TempFolderSetting() { qutils::CAppSettings::remove(TempFolderKey); }
};

} // namespace

TEST(TemporaryFiles, FileNamesAreStemRandomPartAndSuffix)
{
    const QString stem = QCoreApplication::applicationName();
    ASSERT_FALSE(stem.isEmpty());
    EXPECT_EQ(CTemporaryFileGenerator::stem(), stem);
    struct Case
    {
        QString suffix;
        QString pattern;
    };
    const Case cases[] = {
        {QStringLiteral("html"), QStringLiteral("^") + QRegularExpression::escape(stem) + QStringLiteral("[A-Za-z0-9]{6}\\.html$")},
        {QString(), QStringLiteral("^") + QRegularExpression::escape(stem) + QStringLiteral("[A-Za-z0-9]{6}$")},
    };
    for (const Case& c : cases) {
        const QFileInfo file = CTemporaryFileGenerator::createFile(c.suffix);
        EXPECT_TRUE(QRegularExpression(c.pattern).match(file.fileName()).hasMatch()) << file.fileName().toStdString();
        EXPECT_EQ(file.absolutePath(), QDir(CTemporaryFileGenerator::defaultFolder()).absolutePath());
        EXPECT_FALSE(file.absoluteFilePath().contains(QLatin1Char('\\')));
        EXPECT_TRUE(file.exists());
        EXPECT_EQ(file.size(), 0);
        QFile::remove(file.absoluteFilePath());
    }
}

TEST(TemporaryFiles, EveryCallCreatesANewFileOrFolder)
{
    QTemporaryDir dir;
    QSet<QString> names;
    for (int i = 0; i < 200; ++i) {
        names.insert(CTemporaryFileGenerator::createFile(QStringLiteral("tmp"), dir.path()).absoluteFilePath());
        names.insert(CTemporaryFileGenerator::createFolder(dir.path()).absolutePath());
    }
    EXPECT_EQ(names.size(), 400);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 400);
    // A folder path given with a trailing "/" is used as it is.
    const QFileInfo file = CTemporaryFileGenerator::createFile(QString(), dir.path() + QLatin1Char('/'));
    EXPECT_EQ(file.absolutePath(), QDir(dir.path()).absolutePath());
}

TEST(TemporaryFiles, UnwritableFolderThrowsAndIsLogged)
{
    QTemporaryDir dir;
    const QString folder = impossibleFolder(dir);
    struct Case
    {
        std::function<void()> call;
        QString message;
    };
    const Case cases[] = {
        {[&] { CTemporaryFileGenerator::createFile(QStringLiteral("html"), folder); }, QStringLiteral("Cannot create temporary file.")},
        {[&] { CTemporaryFileGenerator::createFolder(folder); }, QStringLiteral("Cannot create temporary folder.")},
    };
    for (const Case& c : cases) {
        testsupport::LogCapture log;
        try {
            c.call();
            ADD_FAILURE() << "no exception for " << c.message.toStdString();
        } catch (const qutils::CException& e) {
            EXPECT_EQ(e.message(), c.message);
            EXPECT_EQ(e.code(), 1287);
        }
        EXPECT_TRUE(log.text().contains(QStringLiteral("ERROR    ")));
        EXPECT_TRUE(log.text().contains(QStringLiteral("[EXC] ") + c.message + QStringLiteral(" (0x00000507)")));
    }
}

TEST(TemporaryFiles, WriteFileReportsThroughOk)
{
    QTemporaryDir dir;
    const QByteArray data("fingerprint bytes\0with a null", 29);
    bool ok = false;
    const QFileInfo written = CTemporaryFileGenerator::writeFile(data.constData(), data.size(), &ok, QStringLiteral("bin"), dir.path());
    EXPECT_TRUE(ok);
    EXPECT_EQ(testsupport::readAll(written.absoluteFilePath()), data);

    ok = true;
    const QFileInfo failed = CTemporaryFileGenerator::writeFile(data.constData(), data.size(), &ok, QString(), impossibleFolder(dir));
    EXPECT_FALSE(ok);
    EXPECT_TRUE(failed.filePath().isEmpty());
}

TEST(TemporaryFiles, RootFolderFromTheSetting)
{
    const QString stem = CTemporaryFileGenerator::stem();
    struct Case
    {
        QString setting;
        QString root;
    };
    const Case cases[] = {
        {QStringLiteral("D:/work"), QStringLiteral("D:/work/") + stem},
        {QStringLiteral("D:\\work\\"), QStringLiteral("D:\\work\\") + stem},
        {QStringLiteral("/srv/scratch/"), QStringLiteral("/srv/scratch/") + stem},
        {QString(), QString()},
    };
    for (const Case& c : cases) {
        TempFolderSetting setting(c.setting);
        EXPECT_EQ(CTemporaryFileGenerator::rootFolder(), c.root) << c.setting.toStdString();
    }
    EXPECT_EQ(CTemporaryFileGenerator::createRootFolder(), CTemporaryFileGenerator::defaultFolder());
}

TEST(TemporaryFiles, CleanUpEmptiesTheRootButNotWhatLinksPointTo)
{
    QTemporaryDir base;
    QTemporaryDir outside;
    const QString keep = outside.filePath(QStringLiteral("keep.txt"));
    QFile(keep).open(QIODevice::WriteOnly);

    TempFolderSetting setting(base.path());
    const QString root = CTemporaryFileGenerator::createRootFolder();
    ASSERT_EQ(root, base.path() + QLatin1Char('/') + CTemporaryFileGenerator::stem());
    ASSERT_TRUE(QFileInfo(root).isDir());
    CTemporaryFileGenerator::createFile(QStringLiteral("html"), root);
    const QDir sub = CTemporaryFileGenerator::createFolder(root);
    CTemporaryFileGenerator::createFile(QString(), sub.path());
    QFile(root + QStringLiteral("/.hidden")).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QFile::link(outside.path(), root + QStringLiteral("/link")));

    CTemporaryFileGenerator::cleanUp();
    EXPECT_TRUE(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_TRUE(QFile::exists(keep));
    EXPECT_TRUE(QFileInfo(root).isDir());
}

// A setting that names the home folder, or a folder that holds it, whatever bytes name it, empties
// nothing.
TEST(TemporaryFiles, CleanUpNeverEmptiesTheUsersFolders)
{
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString setting = base.path() + QLatin1Char('/') + qutils::fileNameFromBytes("t\xE9");
    const QString root = setting + QLatin1Char('/') + CTemporaryFileGenerator::stem();
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/me")));
    ASSERT_TRUE(testsupport::writeFile(root + QStringLiteral("/precious.txt"), "p"));
    TempFolderSetting temp(setting);
    {
        testsupport::ScopedVariable home("HOME");
        for (const QString& user : {root, root + QStringLiteral("/me")}) {
            home.set(qutils::fileNameToBytes(user));
            CTemporaryFileGenerator::cleanUp();
            EXPECT_TRUE(QFile::exists(root + QStringLiteral("/precious.txt"))) << qutils::readableFileName(user).toStdString();
        }
    }
    CTemporaryFileGenerator::cleanUp();
    EXPECT_FALSE(QFile::exists(root + QStringLiteral("/precious.txt"))) << "the program's own root is emptied";
}

namespace {

// A folder with files, a hidden one, a sub-folder and links out of it; `files` more files in all.
QString folderToRemove(const QString& path, const QString& outside, int files = 0)
{
    QDir().mkpath(path + QStringLiteral("/sub/deeper"));
    for (const char* name : {"a.jpg", ".hidden", "sub/b.html", "sub/deeper/c.pdf"})
        testsupport::writeFile(path + QLatin1Char('/') + QLatin1String(name), "x");
    for (int i = 0; i < files; ++i)
        testsupport::writeFile(path + QStringLiteral("/sub/%1.jpg").arg(i), QByteArray(512, 'p'));
    QFile::link(outside, path + QStringLiteral("/to-folder"));
    QFile::link(outside + QStringLiteral("/keep.txt"), path + QStringLiteral("/sub/to-file"));
    return path;
}

// The folders a hand-over left in the temporary folder.
QStringList handedOver()
{
    return QDir(testsupport::tempHome()).entryList({CTemporaryFileGenerator::stem() + QStringLiteral("-removal-*")},
                                                   QDir::AllEntries | QDir::Hidden);
}

} // namespace

TEST(FolderRemovals, RemoveEverythingButWhatLinksPointTo)
{
    QTemporaryDir base;
    QTemporaryDir outside;
    ASSERT_TRUE(testsupport::writeFile(outside.filePath(QStringLiteral("keep.txt")), "keep"));
    qutils::CFolderRemovals removals;
    const QString folder = folderToRemove(base.filePath(QStringLiteral("report")), outside.path());
    removals.remove(QDir(folder));
    removals.wait();
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_EQ(testsupport::readAll(outside.filePath(QStringLiteral("keep.txt"))), QByteArray("keep"));

    // Nothing under way: the end has nothing to hand over.
    removals.finish();
    EXPECT_TRUE(handedOver().isEmpty()) << handedOver().join(QLatin1Char(' ')).toStdString();
}

// A thread that has ended is joined when the next removal starts, instead of waiting for the
// program's end: a long session of reports keeps no threads, whose stacks an unjoined thread
// keeps mapped (8 MiB each).
TEST(FolderRemovals, EndedThreadsAreJoinedAsNewOnesStart)
{
    QTemporaryDir base;
    qutils::CFolderRemovals removals;
    const qint64 before = testsupport::statusBytes("VmSize");
    ASSERT_GT(before, 0);
    for (int i = 0; i < 60; ++i) {
        const QString folder = base.filePath(QStringLiteral("report%1").arg(i));
        ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/pictures")));
        removals.remove(QDir(folder));
        for (int wait = 0; wait < 3000 && QFileInfo::exists(folder); ++wait)
            QThread::msleep(10);
        ASSERT_FALSE(QFileInfo::exists(folder)) << i;
    }
    // 60 unjoined stacks would be 480 MiB; the C library keeps a few joined ones for reuse.
    EXPECT_LT(testsupport::statusBytes("VmSize") - before, qint64(200) << 20);
    removals.wait();
}

// The program's end does not wait for a slow disk: what a removal under way has left is moved out
// of its place, and out of the product's temporary folder, and a process of its own removes it.
TEST(FolderRemovals, TheEndHandsOverWhatIsLeftAndLeavesNothing)
{
    QTemporaryDir base;
    QTemporaryDir outside;
    ASSERT_TRUE(testsupport::writeFile(outside.filePath(QStringLiteral("keep.txt")), "keep"));
    qutils::CFolderRemovals removals;
    QStringList folders;
    for (int i = 0; i < 2; ++i)
        folders << folderToRemove(base.filePath(QStringLiteral("report%1").arg(i)), outside.path(), 10000);
    for (const QString& folder : folders)
        removals.remove(QDir(folder));
    removals.finish();
    for (const QString& folder : folders)
        EXPECT_FALSE(QFileInfo::exists(folder)) << folder.toStdString();
    EXPECT_TRUE(QDir(base.path()).isEmpty());

    // The hand-over ends by itself.
    for (int wait = 0; wait < 6000 && !handedOver().isEmpty(); ++wait)
        QThread::msleep(10);
    EXPECT_TRUE(handedOver().isEmpty()) << handedOver().join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(testsupport::readAll(outside.filePath(QStringLiteral("keep.txt"))), QByteArray("keep"));
}
