// Where the library puts its files on this system: settings under the configuration home,
// logs and crash reports in the product's data folder, temporary files in the product's
// folder under $TMPDIR; every path joined with "/".
#include "sandbox.h"

#include "../src/internal.h"

#include <qutils/appinfo.h>
#include <qutils/appsettings.h>
#include <qutils/debuglog.h>
#include <qutils/temporaryfiles.h>
#include <qutils/utilities.h>

#include <basic/environment.h>
#include <basic/settings_manager.h>
#include <platform/paths.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace {

QString ownTemp()
{
    return testsupport::tempHome() + QLatin1Char('/') + QString::fromStdString(platform::userTempFolderName("Tessaloc"));
}

} // namespace

TEST(Landing, EachFileInItsFolder)
{
    const QString logs = qutils::CAppInfo::instance()->logsFolder();
    EXPECT_EQ(logs, testsupport::dataHome() + QStringLiteral("/Tessaloc/Logs"));
    EXPECT_EQ(qutils::CAppSettings::instance()->fileName(), testsupport::configHome() + QStringLiteral("/Tessaloc/settings.ini"));
    EXPECT_EQ(QDir(qutils::CTemporaryFileGenerator::defaultFolder()).absolutePath(), ownTemp());

    // The start-up's debug log.
    const QString previous = qutils::CDebugLog::instance()->logFile();
    const QString mainLog = logs + QStringLiteral("/main.log");
    qutils::CDebugLog::instance()->setLogFile(mainLog, false);
    QUTILS_LOG(qutils::LevelError) << "landing check";
    EXPECT_TRUE(testsupport::readAll(mainLog).contains("landing check"));
    qutils::CDebugLog::instance()->setLogFile(previous, true);

    const QFileInfo temporary = qutils::CTemporaryFileGenerator::createFile(QStringLiteral("html"));
    EXPECT_EQ(temporary.absolutePath(), ownTemp());
    for (const QString& path : {logs, mainLog, temporary.absoluteFilePath(), qutils::CAppSettings::instance()->fileName()})
        EXPECT_FALSE(path.contains(QLatin1Char('\\'))) << path.toStdString();
}

TEST(Landing, CrashReportGoesToTheLogsFolder)
{
    const QString logs = qutils::CAppInfo::instance()->logsFolder();
    const QString report = logs + QStringLiteral("/crash_TL_17042_x64.dmp");
    QFile::remove(report);
    EXPECT_EXIT(
        {
            if (!qutils::installCrashHandler(logs, QStringLiteral("TL"), qutils::CAppInfo::instance()->version().revision()))
                std::_Exit(3);
            std::raise(SIGSEGV);
            std::_Exit(4);
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    EXPECT_TRUE(testsupport::readAll(report).startsWith("Signal: 11 (SIGSEGV)"));
    QFile::remove(report);
}

TEST(Landing, StartUpLeavesTheTemporaryFolderOfARunningInstanceAlone)
{
    const QString temp = qutils::toQString(basGetTempPath());
    const QString work = temp + QStringLiteral("/in-use.html");
    QFile(work).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QFile::exists(work));
    // A second instance (a child process) starting while this one runs must not wipe it.
    EXPECT_EXIT(
        {
            bool emptied = true;
            const QString own = QString::fromStdString(
                platform::userTempFolderName(qutils::toQString(basGetFolderName()).toStdString()));
            auto claim = qutils::internal::claimTempFolder(temp, own, &emptied);
            std::_Exit(claim && !emptied && QFile::exists(work) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(QFile::exists(work));
    QFile::remove(work);
}

TEST(Landing, DebugLogSizeLimitFromTheGeneralLibrarysSetting)
{
    CSettingsManager* settings = basGetSettingsManager();
    ASSERT_NE(settings, nullptr);
    struct Case
    {
        uint32_t stored;
        qint64 limit;
    };
    for (const Case& c : {Case{2048, 2048}, Case{0, qutils::CDebugLog::DefaultMaxLogSize}, Case{4194304, 4194304}}) {
        ASSERT_EQ(settings->setUInt32(kSettingMaxLogSize, c.stored), 0);
        EXPECT_EQ(qutils::internal::readMaxLogSize(), c.limit) << c.stored;
    }
    ASSERT_EQ(settings->setUInt32(kSettingMaxLogSize, 10485760), 0);
}
