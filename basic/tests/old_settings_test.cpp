#include "basic/environment.h"
#include "basic/old_settings.h"
#include "basic/settings_manager.h"
#include "platform/paths.h"
#include "settings_sandbox_test.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

const char kOldSettings[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<Settings>\r\n"
    "  <CommunicationLog enable=\"1\" maxsize=\"1048576\"/>\r\n"
    "  <TimeoutFactor>3</TimeoutFactor>\r\n"
    "  <UnselectedPhones>\r\n"
    "    <UnselectedPhone>Nokia\\32;6310i</UnselectedPhone>\r\n"
    "    <UnselectedPhone>A\\\\B \\252;rger \xC3\xA9</UnselectedPhone>\r\n"
    "  </UnselectedPhones>\r\n"
    "  <PortDrivers all=\"no\"><PortDriver>usbser</PortDriver><PortDriver>serial</PortDriver></PortDrivers>\r\n"
    "  <SupportedNetworks><Network>ignored</Network></SupportedNetworks>\r\n"
    "</Settings>\r\n";

class OldSettings : public SettingsSandboxTest {
protected:
    void SetUp() override
    {
        SettingsSandboxTest::SetUp();
        writeIni("[morvick]\r\nTimeoutFactor=9\r\n");
        ASSERT_EQ(settings->registerFrameworkSettings(), 0);
    }
    void writeXml(const std::string& text) { std::ofstream(docs / "Settings.xml", std::ios::binary) << text; }
    uint32_t u32(int id)
    {
        uint32_t v = 0xDEAD;
        EXPECT_EQ(basGetSettingsManager()->getUInt32(id, &v), 0) << id;
        return v;
    }
};

TEST_F(OldSettings, ValuesArriveAndTheFileIsRemoved)
{
    writeXml(kOldSettings);
    importOldSettings();
    EXPECT_FALSE(fs::exists(docs / "Settings.xml"));
    EXPECT_EQ(u32(kSettingEnableLogging), 1u);
    EXPECT_EQ(u32(kSettingMaxLogSize), 1048576u);
    EXPECT_EQ(u32(kSettingTimeoutFactor), 3u);
    std::vector<std::wstring> phones, drivers;
    ASSERT_EQ(basGetSettingsManager()->getStringList(kSettingDisabledPhones, phones), 0);
    EXPECT_EQ(phones, (std::vector<std::wstring>{L"Nokia 6310i", L"A\\B \u00FCrger \u00E9"}));
    ASSERT_EQ(basGetSettingsManager()->getStringList(kSettingPortDrivers, drivers), 0);
    EXPECT_EQ(drivers, (std::vector<std::wstring>{L"usbser", L"serial"}));

    // What arrived was saved: a fresh start reads it from Settings.ini.
    settings->clearRegistrations();
    ASSERT_EQ(settings->registerFrameworkSettings(), 0);
    EXPECT_EQ(u32(kSettingTimeoutFactor), 3u);
}

TEST_F(OldSettings, DefaultsAndAllPortDrivers)
{
    writeXml("<Settings><CommunicationLog enable=\"0\"/><PortDrivers all=\"yes\"/>"
             "<UnselectedPhone>one</UnselectedPhone><UnselectedPhone>two</UnselectedPhone></Settings>");
    importOldSettings();
    EXPECT_FALSE(fs::exists(docs / "Settings.xml"));
    EXPECT_EQ(u32(kSettingEnableLogging), 0u);
    EXPECT_EQ(u32(kSettingMaxLogSize), 4194304u);
    std::wstring drivers;
    ASSERT_EQ(basGetSettingsManager()->getString(kSettingPortDrivers, drivers), 0);
    EXPECT_EQ(drivers, L"*");
    std::vector<std::wstring> phones;
    ASSERT_EQ(basGetSettingsManager()->getStringList(kSettingDisabledPhones, phones), 0);
    EXPECT_EQ(phones.size(), 2u);
    EXPECT_EQ(u32(kSettingTimeoutFactor), 9u); // untouched
}

TEST_F(OldSettings, BrokenFileChangesNothing)
{
    const std::string before = readIni();
    const std::string whole = kOldSettings;
    for (const std::string& broken : {whole.substr(0, whole.size() / 2), whole.substr(0, whole.size() - 4),
                                      std::string("<Settings><TimeoutFactor>5</Timeout></Settings>")}) {
        writeXml(broken);
        importOldSettings();
        EXPECT_TRUE(fs::exists(docs / "Settings.xml"));
        EXPECT_EQ(readIni(), before);
        EXPECT_EQ(u32(kSettingTimeoutFactor), 9u);
        std::vector<std::wstring> phones;
        EXPECT_NE(basGetSettingsManager()->getStringList(kSettingDisabledPhones, phones), 0);
    }
    fs::remove(docs / "Settings.xml");
    importOldSettings(); // missing file: nothing happens
    EXPECT_EQ(readIni(), before);
}

TEST(OldSettingsUnescape, Table)
{
    const struct {
        std::wstring in, out;
    } cases[] = {
        {L"plain", L"plain"}, {L"a\\65;b", L"aAb"}, {L"\\\\", L"\\"}, {L"x\\y", L"x\\y"},
        {L"end\\", L"end\\"}, {L"\\66", L"B"},     {L"\\99999999999;z", L"\xFFFDz"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(COldMorvickSettings::unescape(c.in), c.out);
}

} // namespace
