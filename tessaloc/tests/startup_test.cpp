#include "testsupport.h"

#include <tessaloc/startup.h>

#include <qutils/debuglog.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <limits>
#include <string>
#include <vector>

namespace {

struct SCommandLine
{
    std::vector<const char*> arguments;
    bool integration;
};

TEST(Startup, OnlyTheSingleArgumentSelectsIntegrationMode)
{
    const SCommandLine lines[] = {
        {{"Tessaloc", "/integration"}, true},
        {{"Tessaloc"}, false},
        {{"Tessaloc", "/INTEGRATION"}, false},
        {{"Tessaloc", "/integration", "extra"}, false},
        {{"Tessaloc", "integration"}, false},
        {{"Tessaloc", "/integration "}, false},
    };
    for (const SCommandLine& line : lines) {
        std::vector<char*> argv;
        for (const char* a : line.arguments)
            argv.push_back(const_cast<char*>(a));
        argv.push_back(nullptr);
        EXPECT_EQ(startup::isIntegrationMode(int(line.arguments.size()), argv.data()), line.integration)
            << line.arguments.size() << " arguments";
    }
}

TEST(Startup, BothModesShareTheIdentityButTheMutexName)
{
    const qutils::SInitParams graphical = startup::applicationIdentity(false);
    const qutils::SInitParams integration = startup::applicationIdentity(true);
    EXPECT_EQ(graphical.name, QStringLiteral("Tessaloc"));
    EXPECT_EQ(graphical.displayName, QStringLiteral("Tessaloc"));
    EXPECT_EQ(graphical.version.text(), QStringLiteral("2.0.0.17042"));
    EXPECT_EQ(graphical.number, 21996);
    EXPECT_EQ(graphical.productCode, 'I');
    EXPECT_TRUE(graphical.url.startsWith(QStringLiteral("http://")));
    EXPECT_TRUE(graphical.url.endsWith(QStringLiteral("/tessaloc/whats-new")));
    EXPECT_TRUE(integration.mutexName.endsWith(QStringLiteral("Integration.mtx")));
    EXPECT_FALSE(graphical.mutexName.endsWith(QStringLiteral("Integration.mtx")));
    EXPECT_EQ(integration.name, graphical.name);
    EXPECT_EQ(integration.url, graphical.url);
    EXPECT_EQ(integration.version, graphical.version);
}

} // namespace

namespace {

TEST(Startup, TheLockFileIsNamedAfterTheMutex)
{
    const struct
    {
        const char* mutex;
        const char* file;
    } cases[] = {
        {"Global\\HarluneTessaloc.mtx", "HarluneTessaloc.lock"},
        {"Global\\HarluneTessalocIntegration.mtx", "HarluneTessalocIntegration.lock"},
        {"Local\\a b/c.MTX", "c.lock"},
        {"Global\\..", "...lock"},
        {"Global\\name:with*odd?chars", "name_with_odd_chars.lock"},
        {"Global\\Pr\u00fcfer.mtx", "Pr_fer.lock"},
        {"Global\\", "instance.lock"},
        {"", "instance.lock"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(startup::instanceLockFileName(QString::fromUtf8(c.mutex)), QString::fromUtf8(c.file)) << c.mutex;
    EXPECT_NE(startup::instanceLockFileName(startup::applicationIdentity(false).mutexName),
              startup::instanceLockFileName(startup::applicationIdentity(true).mutexName));
}

class SingleInstance : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        ASSERT_FALSE(m_runtime.isEmpty()) << "the test main gives every sandbox its runtime folder";
    }
    void TearDown() override
    {
        qputenv("XDG_RUNTIME_DIR", m_runtime.toLocal8Bit());
        for (const QString& folder : m_opened)
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // A folder of the sandbox with the given permissions, restored after the test.
    QString folderWith(const QString& name, QFile::Permissions permissions)
    {
        const QString path = testsupport::sandboxRoot() + QLatin1Char('/') + name;
        EXPECT_TRUE(QDir().mkpath(path));
        EXPECT_TRUE(QFile::setPermissions(path, permissions));
        m_opened << path;
        return path;
    }

    QString m_runtime;
    QStringList m_opened;
};

TEST_F(SingleInstance, ASecondGraphicalStartIsRefusedWhileTheFirstRuns)
{
    const qutils::SInitParams identity = startup::applicationIdentity(false);
    {
        CSingleInstanceGuard first(identity);
        ASSERT_TRUE(first.isOnlyInstance()) << first.problem().toStdString();
        EXPECT_TRUE(first.problem().isEmpty());
        EXPECT_EQ(first.lockPath(), m_runtime + QStringLiteral("/HarluneTessaloc.lock"));

        // Each guard opens the file anew, so a second one meets the first one's lock exactly as
        // a second process would.
        CSingleInstanceGuard second(identity);
        EXPECT_FALSE(second.isOnlyInstance());
        EXPECT_TRUE(second.problem().isEmpty()) << "another instance is not a problem of the lock";
        EXPECT_EQ(second.refusalText(),
                  QStringLiteral("Only one instance of Tessaloc is allowed. Wait until the previous one is stopped."));
        EXPECT_EQ(CSingleInstanceGuard::refusalTitle(), QStringLiteral("Error!"));

        // Integration mode takes no lock and answers beside the graphical instance.
        QProcess integration;
        integration.start(QStringLiteral(TESSALOC_PROGRAM), {QStringLiteral("/integration")});
        ASSERT_TRUE(integration.waitForStarted(30000));
        integration.closeWriteChannel();
        ASSERT_TRUE(integration.waitForFinished(60000));
        EXPECT_EQ(integration.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(integration.exitCode(), 0);
        EXPECT_EQ(integration.readAllStandardOutput(), QByteArray("thisIsNotLibraryAnswer;success"));
    }
    CSingleInstanceGuard afterwards(identity);
    EXPECT_TRUE(afterwards.isOnlyInstance());
}

TEST_F(SingleInstance, ASharedRuntimeFolderIsPassedOverAndAnUnsafeLockFolderRefusesTheStart)
{
    const qutils::SInitParams identity = startup::applicationIdentity(false);
    const QString shared = folderWith(QStringLiteral("shared-runtime"), QFile::Permissions(0x7777));
    qputenv("XDG_RUNTIME_DIR", shared.toLocal8Bit());
    const QString productConfig = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Tessaloc");
    {
        CSingleInstanceGuard guard(identity);
        EXPECT_TRUE(guard.isOnlyInstance()) << guard.problem().toStdString();
        EXPECT_EQ(guard.lockPath(), productConfig + QStringLiteral("/HarluneTessaloc.lock"));
        EXPECT_FALSE(QFileInfo::exists(shared + QStringLiteral("/HarluneTessaloc.lock")));
    }

    // With nothing private left, starting unchecked would be worse than not starting.
    QFile::Permissions everyone = QFile::Permissions(0x7777);
    ASSERT_TRUE(QFile::setPermissions(productConfig, everyone));
    m_opened << productConfig;
    CSingleInstanceGuard guard(identity);
    EXPECT_FALSE(guard.isOnlyInstance());
    EXPECT_TRUE(guard.problem().contains(productConfig + QStringLiteral("/HarluneTessaloc.lock")))
        << guard.problem().toStdString();
}

struct SScaleCase
{
    double fixed;
    double factor;
    double dpi;
    QSize screen;
    double scale;
    QSize minimum; // invalid: not checked exactly
};

TEST(Startup, UiScaleFollowsSettingsAndScreenAndFitsTheDesign)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const SScaleCase cases[] = {
        // Derived from the screen, capped by its usable width.
        {0, 1, 96, QSize(960, 1000), 0.8, QSize(960, 592)},
        // A fixed scale is capped as well.
        {2, 1, 96, QSize(1800, 1110), 1.5, QSize(1800, 1110)},
        {0, 1, 96, QSize(1920, 1080), 1.0, QSize(1200, 740)},
        {0, 1.5, 96, QSize(3840, 2160), 1.5, QSize(1800, 1110)},
        {0, 1, 144, QSize(3840, 2160), 1.5, QSize(1800, 1110)},
        {0, 2, 72, QSize(3840, 2160), 1.5, QSize(1800, 1110)},
        {0.5, 1, 96, QSize(1920, 1080), 0.5, QSize(600, 370)},
        // Capped by the usable height.
        {0, 1, 192, QSize(2400, 1110), 1.5, QSize(1800, 1110)},
        {0, 1, 192, QSize(1920, 1080), 1080 / 740.0, QSize()},
        // Values that would make the interface vanish count as unset.
        {-1, 1, 96, QSize(1920, 1080), 1.0, QSize(1200, 740)},
        {-2, 1, 96, QSize(960, 1000), 0.8, QSize(960, 592)},
        {0, 0, 96, QSize(1920, 1080), 1.0, QSize(1200, 740)},
        {0, -1.5, 96, QSize(1920, 1080), 1.0, QSize(1200, 740)},
        {-1, -1, 144, QSize(3840, 2160), 1.5, QSize(1800, 1110)},
        {nan, nan, 96, QSize(1920, 1080), 1.0, QSize(1200, 740)},
        {0, 1e308, 96, QSize(1920, 1080), 1080 / 740.0, QSize()},
        {0, 1, 0, QSize(1920, 1080), 1.0, QSize(1200, 740)},
        // Without a screen size there is nothing to cap by.
        {3, 1, 96, QSize(), 3.0, QSize(3600, 2220)},
        {0, 1, 96, QSize(0, 0), 1.0, QSize(1200, 740)},
    };
    for (const SScaleCase& c : cases) {
        const double scale = startup::uiScale(c.fixed, c.factor, c.dpi, c.screen);
        const std::string label = "fixed " + std::to_string(c.fixed) + ", factor " + std::to_string(c.factor)
            + ", dpi " + std::to_string(c.dpi) + ", screen " + std::to_string(c.screen.width()) + "x"
            + std::to_string(c.screen.height());
        EXPECT_DOUBLE_EQ(scale, c.scale) << label;
        const QSize minimum = startup::minimumWindowSize(scale);
        if (c.minimum.isValid()) {
            EXPECT_EQ(minimum, c.minimum) << label;
        }
        if (c.screen.width() > 0 && c.screen.height() > 0) {
            EXPECT_LE(minimum.width(), c.screen.width()) << label;
            EXPECT_LE(minimum.height(), c.screen.height()) << label;
        }
    }
}

} // namespace

namespace {

TEST(Startup, StartLineIsWrittenAtEveryLevelButZeroWhichThenStillHolds)
{
    const struct
    {
        int level;
        bool written;
    } cases[] = {{0, false}, {1, true}, {2, true}, {3, true}, {4, true}, {5, true}};
    qutils::CDebugLog* log = qutils::CDebugLog::instance();
    const QString previousFile = log->logFile();
    const int previousLevel = log->level();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString file = dir.filePath(QStringLiteral("main.log"));
        log->setLogFile(file, true);
        log->setLevel(c.level);
        startup::writeStartLine();
        EXPECT_EQ(log->level(), c.level) << "the configured level holds again";
        QUTILS_LOG(qutils::LevelInfo) << "after the start";
        log->setLogFile(previousFile, true);

        const QStringList lines = QString::fromUtf8(testsupport::readAll(file)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const QStringList started = lines.filter(QStringLiteral("----- Application Tessaloc 2.0.0.17042 (x64) has started -----"));
        EXPECT_EQ(started.size(), c.written ? 1 : 0);
        if (c.written) {
            EXPECT_TRUE(started.first().contains(QStringLiteral("Info"))) << started.first().toStdString();
            EXPECT_FALSE(started.first().contains(QStringLiteral(".cpp"))) << "no source location";
        }
        EXPECT_EQ(lines.filter(QStringLiteral("after the start")).size(), c.level >= qutils::LevelInfo ? 1 : 0);
    }
    log->setLevel(previousLevel);
}

} // namespace
