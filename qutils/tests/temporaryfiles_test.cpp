#include "sandbox.h"

#include <qutils/appsettings.h>
#include <qutils/exception.h>
#include <qutils/temporaryfiles.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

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
