#include "basic/environment.h"
#include "basic/error_codes.h"
#include "basic/settings_manager.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "settings_sandbox_test.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

class SettingsFixture : public SettingsSandboxTest {
protected:
    void start()
    {
        settings->clearRegistrations();
        ASSERT_EQ(settings->registerFrameworkSettings(), 0);
    }
};

TEST_F(SettingsFixture, FrameworkIdsReadAndWrittenThroughSettingsIni)
{
    writeIni("[morvick]\r\nEnableLogging=1\r\nMaxLogSize=lots\r\nLogLevel= 12 \r\n\r\n[Settings]\r\nUsedLang=1031\r\n");
    start();
    uint32_t v = 0;
    EXPECT_EQ(basGetSettingsManager()->getUInt32(kSettingEnableLogging, &v), 0);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(basGetSettingsManager()->getUInt32(kSettingLogLevel, &v), 0);
    EXPECT_EQ(v, 12u);
    // Text that is no number counts as absent.
    EXPECT_NE(basGetSettingsManager()->getUInt32(kSettingMaxLogSize, &v), 0);
    EXPECT_EQ(basGetSettingsManager()->getUInt32(kSettingUsedLang, &v), 0);
    EXPECT_EQ(v, 1031u);
    EXPECT_EQ(basGetSettingsManager()->getUInt32(kSettingTimeoutFactor, &v), kBasErrorFileNotFound);
    EXPECT_EQ(basGetSettingsManager()->getUInt32(424242, &v), kBasErrorFileNotFound);
    EXPECT_EQ(basGetSettingsManager()->setUInt32(424242, 1), kBasErrorFileNotFound);

    ASSERT_EQ(basGetSettingsManager()->setUInt32(kSettingTimeoutFactor, 7), 0);
    ASSERT_EQ(basGetSettingsManager()->setStringList(kSettingDisabledPhones, {L"a;b", L"c"}), 0);
    ASSERT_EQ(basGetSettingsManager()->setInt64(kSettingMeaFilePath, -5), 0);
    EXPECT_EQ(readIni(), "[morvick]\r\nEnableLogging=1\r\nMaxLogSize=lots\r\nLogLevel=12 \r\nTimeoutFactor=7\r\n"
                         "DisabledPhones=a\\;b;c\r\nMeaFilePath=-5\r\n\r\n[Settings]\r\nUsedLang=1031\r\n");

    // A fresh start reads what was written.
    start();
    std::vector<std::wstring> list;
    ASSERT_EQ(basGetSettingsManager()->getStringList(kSettingDisabledPhones, list), 0);
    EXPECT_EQ(list, (std::vector<std::wstring>{L"a;b", L"c"}));
    int64_t i64 = 0;
    ASSERT_EQ(basGetSettingsManager()->getInt64(kSettingMeaFilePath, &i64), 0);
    EXPECT_EQ(i64, -5);
}

TEST_F(SettingsFixture, MissingSectionAndUnchangedWrites)
{
    writeIni("[Other]\r\nx=1\r\n");
    start();
    uint32_t v = 0;
    EXPECT_EQ(basGetSettingsManager()->getUInt32(kSettingEnableLogging, &v), kBasErrorFileNotFound);
    ASSERT_EQ(basGetSettingsManager()->setUInt32(kSettingMaxLogSize, 100), 0);
    struct stat before {};
    ASSERT_EQ(::stat(iniPath().c_str(), &before), 0);
    // The same value again does not rewrite the file (the atomic save would give a new inode).
    ASSERT_EQ(basGetSettingsManager()->setUInt32(kSettingMaxLogSize, 100), 0);
    struct stat after {};
    ASSERT_EQ(::stat(iniPath().c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    // A second registration of an id is never consulted.
    settings->registerIniValue(kSettingMaxLogSize, "morvick", "Other");
    EXPECT_EQ(basGetSettingsManager()->getUInt32(kSettingMaxLogSize, &v), 0);
    EXPECT_EQ(v, 100u);
}

TEST_F(SettingsFixture, FailedSaveIsReportedBySetters)
{
    start();
    // Settings.ini cannot be replaced when a folder stands in its place.
    fs::create_directories(iniPath() / "blocked");
    EXPECT_NE(basGetSettingsManager()->setUInt32(kSettingTimeoutFactor, 3), 0);
    EXPECT_TRUE(fs::is_directory(iniPath() / "blocked"));
    // The value stays in memory and a later save succeeds once the way is clear.
    uint32_t v = 0;
    EXPECT_EQ(basGetSettingsManager()->getUInt32(kSettingTimeoutFactor, &v), 0);
    EXPECT_EQ(v, 3u);
    fs::remove_all(iniPath());
    EXPECT_EQ(basGetSettingsManager()->save(), 0);
    EXPECT_NE(readIni().find("TimeoutFactor=3"), std::string::npos);

    // A missing folder is a write failure (path not found), not the "file not found" that means
    // an unregistered id or an absent key.
    fs::remove_all(iniPath().parent_path());
    EXPECT_EQ(basGetSettingsManager()->setUInt32(kSettingTimeoutFactor, 4), kBasErrorPathNotFound);
}

TEST_F(SettingsFixture, BinaryAndRectangleForms)
{
    start();
    const uint8_t blob[5] = {1, 2, 3, 0, 255};
    ASSERT_EQ(basGetSettingsManager()->setBinary(kSettingWifiGuid, blob, sizeof blob), 0);
    uint8_t exact[5] = {};
    uint32_t size = sizeof exact;
    ASSERT_EQ(basGetSettingsManager()->getBinary(kSettingWifiGuid, exact, &size), 0);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(std::memcmp(exact, blob, 5), 0);
    uint8_t small[4];
    size = sizeof small;
    EXPECT_EQ(basGetSettingsManager()->getBinary(kSettingWifiGuid, small, &size), kBasErrorInsufficientBuffer);
    EXPECT_EQ(size, 5u);

    ASSERT_EQ(basGetSettingsManager()->setRect(kSettingShowLegacyPorts, -1, 2, 300, 400), 0);
    int32_t l, t, r, b;
    ASSERT_EQ(basGetSettingsManager()->getRect(kSettingShowLegacyPorts, &l, &t, &r, &b), 0);
    EXPECT_EQ(std::vector<int32_t>({l, t, r, b}), std::vector<int32_t>({-1, 2, 300, 400}));
    ASSERT_EQ(basGetSettingsManager()->setString(kSettingShowLegacyPorts, L"1,2,3"), 0);
    EXPECT_EQ(basGetSettingsManager()->getRect(kSettingShowLegacyPorts, &l, &t, &r, &b), kBasErrorInvalidData);
    EXPECT_NE(readIni().find("WifiGUID=AQIDAP8=\r\n"), std::string::npos) << readIni();
}

TEST_F(SettingsFixture, NamedSettingsGetDynamicIdsAndMoveOutOfTheRegistry)
{
    start();
    int id = settings->getIdForName(L"Window\\Pos");
    EXPECT_GE(id, 0x10000000);
    EXPECT_EQ(settings->getIdForName(L"WINDOW\\pos"), id);
    int plain = settings->getIdForName(L"Plain");
    EXPECT_EQ(plain, id + 1);

    // An older value in the registry is still found, and a string stored without terminator
    // keeps its last character.
    const std::wstring key = basGetProductKeyPath() + L"\\Window\\";
    uint32_t fromRegistry = 77;
    ASSERT_EQ(platform::regSetValue(platform::RegRoot::CurrentUser, key, L"Pos", platform::RegDword, &fromRegistry, 4), 0);
    const std::u16string text = u"abc";
    ASSERT_EQ(platform::regSetValue(platform::RegRoot::CurrentUser, basGetProductKeyPath(), L"Plain",
                                    platform::RegString, text.data(), text.size() * 2), 0);
    uint32_t v = 0;
    ASSERT_EQ(settings->getUInt32(id, &v), 0);
    EXPECT_EQ(v, 77u);
    std::wstring s;
    ASSERT_EQ(settings->getString(plain, s), 0);
    EXPECT_EQ(s, L"abc");

    // Writing puts the value into Settings.ini and removes the registry copy.
    int other = settings->getIdForName(L"Window\\Size");
    const uint16_t shortValue = 5;
    ASSERT_EQ(platform::regSetValue(platform::RegRoot::CurrentUser, key, L"Size", platform::RegDword, &shortValue, 2), 0);
    EXPECT_EQ(settings->getUInt32(other, &v), kBasErrorInvalidData); // a 2-byte value is no 32-bit number
    ASSERT_EQ(settings->setUInt32(other, 9), 0);
    std::vector<uint8_t> data;
    EXPECT_EQ(platform::regReadValue(platform::RegRoot::CurrentUser, key, L"Size", nullptr, data), 2);
    EXPECT_NE(readIni().find("[Window]\r\nSize=9\r\n"), std::string::npos) << readIni();
}

TEST_F(SettingsFixture, RegistryFallbackForms)
{
    start();
    const std::wstring key = basGetProductKeyPath() + L"\\Old\\";
    auto put = [&](const wchar_t* name, const void* data, size_t size) {
        ASSERT_EQ(platform::regSetValue(platform::RegRoot::CurrentUser, key, name, platform::RegBinary, data, size), 0);
    };
    const uint8_t six[6] = {1, 2, 3, 4, 5, 6};
    const int32_t rect[4] = {-5, 6, 700, 800};
    put(L"Blob", six, sizeof six);
    put(L"Rect", rect, sizeof rect);
    put(L"ShortRect", rect, 12);

    // A value exactly as large as the buffer is copied; a smaller buffer gets 122 and the size.
    int blob = settings->getIdForName(L"Old\\Blob");
    uint8_t buf[6] = {};
    uint32_t size = 5;
    EXPECT_EQ(settings->getBinary(blob, buf, &size), kBasErrorInsufficientBuffer);
    EXPECT_EQ(size, 6u);
    size = sizeof buf;
    ASSERT_EQ(settings->getBinary(blob, buf, &size), 0);
    EXPECT_EQ(std::memcmp(buf, six, 6), 0);

    int32_t l = 0, t = 0, r = 0, b = 0;
    ASSERT_EQ(settings->getRect(settings->getIdForName(L"Old\\Rect"), &l, &t, &r, &b), 0);
    EXPECT_EQ(std::vector<int32_t>({l, t, r, b}), std::vector<int32_t>(rect, rect + 4));
    EXPECT_EQ(settings->getRect(settings->getIdForName(L"Old\\ShortRect"), &l, &t, &r, &b), kBasErrorBadFormat);

    // Lists are not kept in the registry; its storage cannot be written.
    std::vector<std::wstring> list;
    EXPECT_EQ(settings->getStringList(blob, list), kBasErrorInvalidFunction);
    CSettingsManagerImpl::ValueStorageRegistry storage(*settings, platform::RegRoot::CurrentUser, L"Old", L"Blob");
    EXPECT_EQ(storage.setUInt32(1), kBasErrorInvalidFunction);
    EXPECT_EQ(storage.setString(L"x"), kBasErrorInvalidFunction);
}

TEST_F(SettingsFixture, NamedIdsStillWorkAfterARestart)
{
    start();
    int id = settings->getIdForName(L"Restart\\Count");
    ASSERT_EQ(settings->setUInt32(id, 4), 0);

    // A library stop and start clears the registrations; the name keeps its id and its key.
    start();
    EXPECT_EQ(settings->getIdForName(L"restart\\count"), id);
    uint32_t v = 0;
    ASSERT_EQ(settings->getUInt32(id, &v), 0);
    EXPECT_EQ(v, 4u);
    ASSERT_EQ(settings->setUInt32(id, 5), 0);
    EXPECT_NE(readIni().find("[Restart]\r\nCount=5\r\n"), std::string::npos) << readIni();
}

} // namespace
