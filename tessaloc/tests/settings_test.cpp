#include "testsupport.h"

#include <tessaloc/settings.h>

#include <qutils/appsettings.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>

namespace {

class LastUsedPaths : public ::testing::Test
{
protected:
    QString file() const { return m_dir.filePath(QStringLiteral("settings.ini")); }
    QTemporaryDir m_dir;
};

TEST_F(LastUsedPaths, DefaultsWithoutAFile)
{
    CSettings settings(file());
    EXPECT_EQ(settings.lastAnalyzePath().absolutePath(), QDir::homePath());
    EXPECT_EQ(settings.lastTeachingPath().absolutePath(), QDir::homePath());
    EXPECT_FALSE(settings.analyzeSubdirs());
    EXPECT_EQ(settings.lastRecognizer().absoluteFilePath(), QDir::homePath());
    EXPECT_EQ(settings.lastReport().absoluteFilePath(), settings.lastRecognizer().absoluteFilePath());
    EXPECT_EQ(settings.newFingerprintPath(), QString());

    // The report defaults to the fingerprint as it is stored now.
    settings.setLastRecognizer(QFileInfo(m_dir.filePath(QStringLiteral("a.fnp"))));
    EXPECT_EQ(settings.lastReport().absoluteFilePath(), m_dir.filePath(QStringLiteral("a.fnp")));
}

TEST_F(LastUsedPaths, RoundTripThroughTheFile)
{
    const QString photos = m_dir.filePath(QStringLiteral("photos \u00fc"));
    {
        CSettings settings(file());
        settings.setLastAnalyzePath(QDir(photos));
        settings.setLastTeachingPath(QDir(m_dir.filePath(QStringLiteral("reference"))));
        settings.setAnalyzeSubdirs(true);
        settings.setLastRecognizer(QFileInfo(m_dir.filePath(QStringLiteral("camera.fnp"))));
        settings.setLastReport(QFileInfo(m_dir.filePath(QStringLiteral("report.pdf"))));
        settings.setNewFingerprintPath(QStringLiteral("/tmp/new.fnp"));
        EXPECT_EQ(settings.newFingerprintPath(), QStringLiteral("/tmp/new.fnp"));
        settings.sync();
    }
    CSettings again(file());
    EXPECT_EQ(again.lastAnalyzePath().absolutePath(), photos);
    EXPECT_EQ(again.lastTeachingPath().absolutePath(), m_dir.filePath(QStringLiteral("reference")));
    EXPECT_TRUE(again.analyzeSubdirs());
    EXPECT_EQ(again.lastRecognizer().absoluteFilePath(), m_dir.filePath(QStringLiteral("camera.fnp")));
    EXPECT_EQ(again.lastReport().absoluteFilePath(), m_dir.filePath(QStringLiteral("report.pdf")));
    // Only for the run that learned it.
    EXPECT_EQ(again.newFingerprintPath(), QString());

    // Keys at the top level of the file.
    QSettings raw(file(), QSettings::IniFormat);
    EXPECT_EQ(raw.value(QStringLiteral("lastRecognizer")).toString(), m_dir.filePath(QStringLiteral("camera.fnp")));
    EXPECT_EQ(raw.childGroups(), QStringList());
}

TEST_F(LastUsedPaths, RelativeFolderIsStoredAbsoluteWithForwardSlashes)
{
    CSettings settings(file());
    settings.setLastAnalyzePath(QDir(QStringLiteral("some/relative/../folder")));
    settings.sync();
    QSettings raw(file(), QSettings::IniFormat);
    const QString stored = raw.value(QStringLiteral("lastAnalyzePath")).toString();
    EXPECT_EQ(stored, QDir::current().absoluteFilePath(QStringLiteral("some/folder")));
    EXPECT_FALSE(stored.contains(QLatin1Char('\\')));
}

// The program's store sits in the program's own configuration folder, beside its options.
TEST_F(LastUsedPaths, ProgramStoreLivesInTheProgramFolder)
{
    const QString expected = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + QStringLiteral("/Tessaloc/settings.ini");
    ASSERT_TRUE(expected.startsWith(testsupport::sandboxRoot()));
    CSettings* settings = CSettings::instance();
    EXPECT_EQ(settings, CSettings::instance());
    EXPECT_EQ(settings->fileName(), expected);
    EXPECT_EQ(settings->fileName(), qutils::CAppSettings::settingsFilePath());
    settings->setAnalyzeSubdirs(true);
    settings->sync();
    EXPECT_TRUE(QSettings(expected, QSettings::IniFormat).value(QStringLiteral("analyzeSubdirs")).toBool());
    settings->setAnalyzeSubdirs(false);
    settings->sync();
}

// A write from another thread is carried out on the application's thread.
TEST_F(LastUsedPaths, WritesFromOtherThreadsHappenOnTheApplicationThread)
{
    CSettings settings(file());
    QThread* worker = QThread::create([&settings] { settings.setAnalyzeSubdirs(true); });
    worker->start();
    ASSERT_TRUE(worker->wait(30000));
    delete worker;
    EXPECT_FALSE(settings.analyzeSubdirs());
    QCoreApplication::processEvents();
    EXPECT_TRUE(settings.analyzeSubdirs());
}

} // namespace
