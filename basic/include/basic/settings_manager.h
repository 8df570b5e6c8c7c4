#pragma once
// The library's settings by numeric id. Each registered id is bound to a chain of storages: the
// head is where the value lives now, the others are older places it can still be read from.
// In this program every id lives in "Settings.ini" in the documents folder. Results are
// Win32-style codes: 0 success, 1 not supported, 2 absent, 11 bad format, 13 invalid data,
// 122 buffer too small.
#include "basic/error_codes.h"
#include "basic/ini_file.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {
enum class RegRoot;
}

// Framework setting ids.
enum : int {
    kSettingLogLevelOld = 1009,
    kSettingDebugLevel = 1010,
    kSettingDisabledPhones = 1100,
    kSettingPortDrivers = 1101,
    kSettingMaxLogSize = 1102,
    kSettingEnableLogging = 1103,
    kSettingTimeoutFactor = 1104,
    kSettingShowLegacyPorts = 1105,
    kSettingMeaFilePath = 1106,
    kSettingAndroidAdbKeyPair = 1107,
    kSettingWifiGuid = 1108,
    kSettingLogLevel = 1109,
    kSettingEnabledIp = 1110,
    kSettingDisabledPorts = 1111,
    kSettingDisableMer = 1112,
    kSettingPortLogLevel = 2930,
    kSettingUsedLang = 2014,
};

class CSettingsManager {
public:
    virtual int initialize() { return 0; }
    // Loads Settings.ini from the documents folder and registers the framework ids.
    virtual int registerFrameworkSettings();
    virtual int registerIniValue(int id, const std::string& section, const std::string& key) = 0;
    virtual int registerIniValueEx(int id, const std::string& section, const std::string& key, int ignored) = 0;
    virtual int getStringList(int id, std::vector<std::wstring>& out) = 0;
    virtual int getBinary(int id, void* buffer, uint32_t* size) = 0;
    virtual int getRect(int id, int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) = 0;
    virtual int getString(int id, std::wstring& out) = 0;
    virtual int getUInt32(int id, uint32_t* out) = 0;
    virtual int setStringList(int id, const std::vector<std::wstring>& items) = 0;
    virtual int setBinary(int id, const void* data, uint32_t size) = 0;
    virtual int setRect(int id, int32_t left, int32_t top, int32_t right, int32_t bottom) = 0;
    virtual int setString(int id, const std::wstring& value) = 0;
    virtual int setUInt32(int id, uint32_t value) = 0;
    virtual int getInt64(int id, int64_t* out) = 0;
    virtual int setInt64(int id, int64_t value) = 0;
    // Writes Settings.ini when it changed; 0, or a Win32 code such as 3 (folder missing),
    // 5 (access denied) or 112 (disk full).
    virtual int save() = 0;

protected:
    ~CSettingsManager() = default;
};

class CSettingsManagerImpl : public CSettingsManager {
public:
    class ValueStorage {
    public:
        virtual ~ValueStorage() = default;
        virtual int getStringList(std::vector<std::wstring>& out) = 0;
        virtual int getRect(int32_t* rect) = 0;
        virtual int getBinary(void* buffer, uint32_t* size) = 0;
        virtual int getString(std::wstring& out) = 0;
        virtual int getInt64(int64_t* out) = 0;
        virtual int getUInt32(uint32_t* out) = 0;
        virtual int setStringList(const std::vector<std::wstring>& items) = 0;
        virtual int setRect(const int32_t* rect) = 0;
        virtual int setBinary(const void* data, uint32_t size) = 0;
        virtual int setString(const std::wstring& value) = 0;
        virtual int setInt64(int64_t value) = 0;
        virtual int setUInt32(uint32_t value) = 0;
        virtual int deleteValue() = 0;

        std::unique_ptr<ValueStorage> fallback;
    };

    class ValueStorageRO : public ValueStorage {
    public:
        int setStringList(const std::vector<std::wstring>&) override { return kBasErrorInvalidFunction; }
        int setRect(const int32_t*) override { return kBasErrorInvalidFunction; }
        int setBinary(const void*, uint32_t) override { return kBasErrorInvalidFunction; }
        int setString(const std::wstring&) override { return kBasErrorInvalidFunction; }
        int setInt64(int64_t) override { return kBasErrorInvalidFunction; }
        int setUInt32(uint32_t) override { return kBasErrorInvalidFunction; }
        int deleteValue() override { return kBasErrorInvalidFunction; }
    };

    class ValueStorageIniFileRO : public ValueStorageRO {
    public:
        ValueStorageIniFileRO(CIniFile& ini, std::string section, std::string key)
            : m_ini(ini), m_section(std::move(section)), m_key(std::move(key)) {}
        int getStringList(std::vector<std::wstring>& out) override;
        int getRect(int32_t* rect) override;
        int getBinary(void* buffer, uint32_t* size) override;
        int getString(std::wstring& out) override;
        int getInt64(int64_t* out) override;
        int getUInt32(uint32_t* out) override;

    protected:
        CIniFile& m_ini;
        std::string m_section;
        std::string m_key;
    };

    class ValueStorageIniFile : public ValueStorageIniFileRO {
    public:
        using ValueStorageIniFileRO::ValueStorageIniFileRO;
        int setStringList(const std::vector<std::wstring>& items) override;
        int setRect(const int32_t* rect) override;
        int setBinary(const void* data, uint32_t size) override;
        int setString(const std::wstring& value) override;
        int setInt64(int64_t value) override;
        int setUInt32(uint32_t value) override;
    };

    class ValueStorageRegistry : public ValueStorageRO {
    public:
        ValueStorageRegistry(CSettingsManagerImpl& owner, platform::RegRoot root, std::wstring subKey,
                             std::wstring valueName)
            : m_owner(owner), m_root(root), m_subKey(std::move(subKey)), m_valueName(std::move(valueName)) {}
        int getStringList(std::vector<std::wstring>& out) override { return kBasErrorInvalidFunction; }
        int getRect(int32_t* rect) override;
        int getBinary(void* buffer, uint32_t* size) override;
        int getString(std::wstring& out) override;
        int getInt64(int64_t* out) override;
        int getUInt32(uint32_t* out) override;
        int deleteValue() override;

    private:
        std::wstring keyPath() const;
        CSettingsManagerImpl& m_owner;
        platform::RegRoot m_root;
        std::wstring m_subKey;
        std::wstring m_valueName;
    };

    CSettingsManagerImpl() = default;
    ~CSettingsManagerImpl();

    int registerIniValue(int id, const std::string& section, const std::string& key) override;
    int registerIniValueEx(int id, const std::string& section, const std::string& key, int) override
    {
        return registerIniValue(id, section, key);
    }
    int getStringList(int id, std::vector<std::wstring>& out) override;
    int getBinary(int id, void* buffer, uint32_t* size) override;
    int getRect(int id, int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) override;
    int getString(int id, std::wstring& out) override;
    int getUInt32(int id, uint32_t* out) override;
    int setStringList(int id, const std::vector<std::wstring>& items) override;
    int setBinary(int id, const void* data, uint32_t size) override;
    int setRect(int id, int32_t left, int32_t top, int32_t right, int32_t bottom) override;
    int setString(int id, const std::wstring& value) override;
    int setUInt32(int id, uint32_t value) override;
    int getInt64(int id, int64_t* out) override;
    int setInt64(int id, int64_t value) override;
    int save() override;

    void setRegistryBasePath(const std::wstring& path);
    std::wstring registryBasePath() const;
    // Appends a storage to the chain of id; 2 (and the storage destroyed) when id is unknown.
    int addFallbackStorage(int id, std::unique_ptr<ValueStorage> storage);
    // The id bound to a name (letter case ignored), handed out from 0x10000000 on first use.
    int getIdForName(const std::wstring& name);
    void clearRegistrations();
    // Loads the ini model from a file (the framework registration does this for Settings.ini).
    void loadIni(const std::wstring& path);

private:
    struct Registration {
        int id;
        std::unique_ptr<ValueStorage> head;
    };
    Registration* find(int id);
    // Binds a named id to its ini key, with the registry value as fallback.
    void registerNamed(int id, const std::wstring& name);
    template <class Fn>
    int read(int id, Fn fn);
    template <class Fn>
    int write(int id, Fn fn);

    CIniFile m_ini;
    std::vector<Registration> m_registrations;
    std::map<std::wstring, int> m_names;
    std::wstring m_registryBasePath;
    mutable std::recursive_mutex m_lock;
    int m_nextDynamicId = 0x10000000;
};

CSettingsManager* basGetSettingsManager();
// The implementation behind basGetSettingsManager, for the library start.
CSettingsManagerImpl* basGetSettingsManagerImpl();
