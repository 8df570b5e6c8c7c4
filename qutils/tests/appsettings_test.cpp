/*
 * Exercises CAppSettings against a real settings file inside the test sandbox, through both its
 * static accessors and the shared instance. Values are written with the typed setters, then read
 * back with getters, with contains() or from the file's own bytes. The store outlives a single
 * test, so tests that write in this process remove their keys at the end. The write that has to
 * fail runs in a child process, which keeps the changed environment away from the other tests.
 */
#include "sandbox.h"

#include <qutils/appsettings.h>

#include <gtest/gtest.h>

#include <cstdlib>

using qutils::CAppSettings;

TEST(AppSettings, FileLivesInTheProductFolderUnderTheConfigurationHome)
{
    const QString expected = testsupport::configHome() + QStringLiteral("/Tessaloc/settings.ini");
    EXPECT_EQ(CAppSettings::instance()->fileName(), expected);
    EXPECT_EQ(CAppSettings::settingsFilePath(), expected);
    // The file is read straight after this call, so setInt must have put the value on disk before
    // it returns.
    ASSERT_TRUE(CAppSettings::setInt(QStringLiteral("Test/Landing"), 5));
    EXPECT_TRUE(testsupport::readAll(expected).contains("Landing=5"));
    CAppSettings::remove(QStringLiteral("Test"));
}

TEST(AppSettings, ReadsTypedValuesWithDefaultsOnlyForMissingKeys)
{
    struct Case
    {
        const char* stored; // null: key absent
        int defaultValue;
        int expectedInt;
        double expectedDouble;
    };
    // The default counts only when the key is absent. A stored "yes" gives 0, not 7, and "1.5"
    // gives 0 as an int because it is not cut down to 1, while the double read gives 1.5.
    const Case cases[] = {
        {nullptr, 7, 7, 7.0}, {"1", 7, 1, 1.0}, {"yes", 7, 0, 0.0}, {"1.5", 7, 0, 1.5}, {"-3", 7, -3, -3.0}, {"", 7, 0, 0.0},
    };
    const QString key = QStringLiteral("Options/FullScreenMode");
    for (const Case& c : cases) {
        CAppSettings::remove(key);
        if (c.stored) {
            ASSERT_TRUE(CAppSettings::setString(key, QString::fromLatin1(c.stored)));
        }
        EXPECT_EQ(CAppSettings::getInt(key, c.defaultValue), c.expectedInt) << (c.stored ? c.stored : "(absent)");
        EXPECT_DOUBLE_EQ(CAppSettings::getDouble(key, c.defaultValue), c.expectedDouble) << (c.stored ? c.stored : "(absent)");
    }
    CAppSettings::remove(key);
    EXPECT_EQ(CAppSettings::getString(QStringLiteral("Options/TempFolder"), QString()), QString());
    EXPECT_EQ(CAppSettings::getString(QStringLiteral("Options"), QStringLiteral("Missing"), QStringLiteral("fallback")), QStringLiteral("fallback"));
}

TEST(AppSettings, WritesAreVisibleAtOnceAndRemovalTakesSubKeys)
{
    ASSERT_TRUE(CAppSettings::setInt(QStringLiteral("Options"), QStringLiteral("ScaleFixed"), 3));
    EXPECT_EQ(CAppSettings::getInt(QStringLiteral("Options/ScaleFixed"), 0), 3);
    ASSERT_TRUE(CAppSettings::setString(QStringLiteral("Group/Sub/Name"), QStringLiteral("value")));
    EXPECT_TRUE(CAppSettings::instance()->contains(QStringLiteral("Group/Sub/Name")));
    CAppSettings::remove(QStringLiteral("Group"));
    EXPECT_FALSE(CAppSettings::instance()->contains(QStringLiteral("Group/Sub/Name")));
    CAppSettings::remove(QStringLiteral("Options/ScaleFixed"));

    EXPECT_TRUE(CAppSettings::resetLogLevel());
    // The default of 0 differs from the expected 3, so the 3 can only come from what resetLogLevel
    // stored.
    EXPECT_EQ(CAppSettings::getInt(QStringLiteral("Logging/MainAppLogLevel"), 0), 3);
    CAppSettings::remove(QStringLiteral("Logging"));
}

TEST(AppSettings, ComposeKey)
{
    EXPECT_EQ(CAppSettings::composeKey(QString(), QStringLiteral("lastReport")), QStringLiteral("lastReport"));
    EXPECT_EQ(CAppSettings::composeKey(QStringLiteral("Options"), QStringLiteral("ScaleFactor")), QStringLiteral("Options/ScaleFactor"));
    // Capturing starts after the two normal calls, so the single line counted below belongs to the
    // call with the empty entry name.
    testsupport::LogCapture log;
    EXPECT_EQ(CAppSettings::composeKey(QStringLiteral("Options"), QString()), QStringLiteral("Options/"));
    EXPECT_EQ(log.lines().size(), 1);
}

// release() has to follow setenv, so that the next call builds the settings from the new
// environment. The child exits with 0 when setInt returned false.
TEST(AppSettings, FailedWriteIsReported)
{
    // In a child process: point the configuration home below a plain file, where no settings
    // file can ever be written, and build the settings again.
    EXPECT_EXIT(
        {
            const QString blocker = testsupport::sandboxRoot() + QStringLiteral("/config-blocker");
            QFile(blocker).open(QIODevice::WriteOnly);
            setenv("XDG_CONFIG_HOME", (blocker + QStringLiteral("/config")).toUtf8().constData(), 1);
            CAppSettings::release();
            const bool stored = CAppSettings::setInt(QStringLiteral("Options/FullScreenMode"), 1);
            std::_Exit(stored ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}
