#include "basic/environment.h"
#include "basic/log.h"
#include "basic/settings_manager.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

class LogStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = platform::joinPath(platform::tempDir(), "b1lsXXXXXX");
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        home = tmpl;
        const char* h = std::getenv("HOME");
        oldHome = h ? h : "";
        setenv("HOME", home.c_str(), 1);
        unsetenv("XDG_DOCUMENTS_DIR");
        unsetenv("XDG_DATA_HOME");
        basEnvironment().folders = basFormFolders(L"/opt/tl/", L"Tessaloc");
        fs::create_directories(platform::nativePath(basGetDocumentsPath()));
        oldMax = basGetMaxLogSize();
    }
    void TearDown() override
    {
        basLogStop();
        basGetSettingsManagerImpl()->clearRegistrations();
        basGetSettingsManagerImpl()->loadIni(L"");
        basSetMaxLogSize(oldMax);
        setenv("HOME", oldHome.c_str(), 1);
        std::error_code ec;
        fs::remove_all(home, ec);
    }
    void start(const std::string& settingsIni)
    {
        std::ofstream(fs::path(platform::nativePath(basGetDocumentsPath())) / "Settings.ini") << settingsIni;
        basGetSettingsManagerImpl()->clearRegistrations();
        ASSERT_EQ(basGetSettingsManager()->registerFrameworkSettings(), 0);
        ASSERT_EQ(basLogStart(), 0);
    }
    fs::path logsDir() const { return platform::nativePath(basGetLogsPath()); }
    fs::path logFile() const
    {
        std::string exe = platform::executablePath();
        return logsDir() / (exe.substr(exe.rfind('/') + 1) + ".log");
    }
    static std::string read(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static void flush()
    {
        CLogger* logger = nullptr;
        basGetLogger(&logger);
        logger->flush();
    }

    fs::path home;
    std::string oldHome;
    uint32_t oldMax = 0;
};

TEST_F(LogStart, EnabledWithTinyLimitCollapsesRepeatsAndRotates)
{
    start("[morvick]\r\nEnableLogging=1\r\nMaxLogSize=400\r\n");
    EXPECT_EQ(basGetMaxLogSize(), 400u);
    for (int i = 0; i < 5; ++i)
        basLog(LogLevelWarning, "same text");
    basLog(LogLevelWarning, "different");
    basLogDebug("debug stays out");
    flush();
    std::string text = read(logFile());
    if (fs::exists(logFile().string() + ".backup"))
        text = read(logFile().string() + ".backup") + text;
    EXPECT_NE(text.find("OS: "), std::string::npos) << text;
    EXPECT_NE(text.find("**** Last message repeated another 3 times ****"), std::string::npos) << text;
    EXPECT_EQ(text.find("debug stays out"), std::string::npos);

    for (int i = 0; i < 30; ++i)
        basLog(LogLevelError, "filler line %d", i);
    flush();
    ASSERT_TRUE(fs::exists(logFile().string() + ".backup"));
    EXPECT_LT(fs::file_size(logFile()), 400u + 100u);
    EXPECT_NE(read(logFile()).find("filler line 29"), std::string::npos);
}

TEST_F(LogStart, NonNumericMaxLogSizeCountsAsAbsent)
{
    start("[morvick]\r\nEnableLogging=1\r\nMaxLogSize=big\r\n");
    EXPECT_EQ(basGetMaxLogSize(), 4194304u);
    EXPECT_EQ(basReadMaxLogSizeSetting(), 4194304u);
}

TEST_F(LogStart, DisabledLoggingCreatesNoFile)
{
    for (const char* ini : {"[morvick]\r\nEnableLogging=0\r\n", "[Other]\r\nx=1\r\n"}) {
        start(ini);
        basLog(LogLevelCritical, "must not appear");
        flush();
        basLogStop();
        EXPECT_TRUE(fs::is_directory(logsDir()));
        EXPECT_TRUE(fs::is_empty(logsDir())) << ini;
    }
}

} // namespace
