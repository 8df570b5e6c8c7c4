/*
 * Keeps settings by numeric id, each id owning a chain of storages: first an entry in
 * Settings.ini, then, where added, older places such as the registry. Reads walk the chain until
 * one place answers; writes go to the first place, drop the others and save the file. Ids come
 * from the fixed framework table or are given out for names by getIdForName, and an id without a
 * registration reads and writes as kBasErrorFileNotFound. One recursive mutex guards it all,
 * because methods call each other while holding it.
 */
#include "basic/settings_manager.h"

#include "basic/base64.h"
#include "basic/error_codes.h"
#include "basic/environment.h"
#include "basic/strings.h"
#include "fd_io.h"
#include "platform/registry.h"
#include "platform/text.h"

#include <cerrno>
#include <cstring>
#include <cwchar>

namespace {

// Upper limit in bytes, applied after the value has been fetched, for rectangles, strings and
// binary data from the registry.
constexpr uint32_t kRegistryReadLimit = 65536;

// Whole-text decimal numbers only: a value that is no number counts as absent, not as 0.
bool parseUnsigned(const std::wstring& text, uint32_t& out)
{
    std::wstring t = basTrimW(text);
    // The first character must be a digit because wcstoull would also take a sign and turn "-1"
    // into a huge positive number.
    if (t.empty() || !(t[0] >= L'0' && t[0] <= L'9'))
        return false;
    // wcstoull sets errno only on failure, so an old ERANGE would otherwise be mistaken for a new
    // one.
    errno = 0;
    wchar_t* end = nullptr;
    unsigned long long v = std::wcstoull(t.c_str(), &end, 10);
    // Text left after the digits is refused, as in "12abc", and so is a number beyond 32 bits. out
    // stays unchanged then.
    if (errno == ERANGE || *end != 0 || v > 0xFFFFFFFFull)
        return false;
    out = static_cast<uint32_t>(v);
    return true;
}

bool parseSigned(const std::wstring& text, int64_t& out)
{
    std::wstring t = basTrimW(text);
    if (t.empty())
        return false;
    // One sign is allowed but a digit must follow directly, so "-5" passes while "-" and "- 5"
    // fail.
    size_t digit = (t[0] == L'-' || t[0] == L'+') ? 1 : 0;
    if (digit >= t.size() || !(t[digit] >= L'0' && t[digit] <= L'9'))
        return false;
    errno = 0;
    wchar_t* end = nullptr;
    long long v = std::wcstoll(t.c_str(), &end, 10);
    if (errno == ERANGE || *end != 0)
        return false;
    out = v;
    return true;
}

// Converts unit by unit without decoding, which is enough for Base64 text because that is plain
// ASCII.
std::wstring narrowToWide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

std::string wideToNarrowUnits(const std::wstring& s)
{
    std::string out;
    out.reserve(s.size());
    for (wchar_t c : s)
        out += static_cast<char>(c & 0xFF);
    return out;
}

// Settings.ini written, or the failure as a Win32 code: a raw errno would read as one of ours
// (ENOENT as "absent").
int saveIni(CIniFile& ini)
{
    int err = ini.save();
    return err ? static_cast<int>(basic_io::downloadErrorFromErrno(err, kBasErrorWriteFault)) : 0;
}

CSettingsManagerImpl& theManager()
{
    // Created at first use and shared by both accessors below. C++ guarantees that this
    // initialization runs once even when threads race for it.
    static CSettingsManagerImpl manager;
    return manager;
}

} // namespace

CSettingsManager* basGetSettingsManager() { return &theManager(); }
CSettingsManagerImpl* basGetSettingsManagerImpl() { return &theManager(); }

// ---------------------------------------------------------------------------------------------
// Ini storage

int CSettingsManagerImpl::ValueStorageIniFileRO::getString(std::wstring& out)
{
    // A missing entry is reported as an error, which makes read() go on to the next storage.
    return m_ini.getString(out, m_section, m_key) ? 0 : kBasErrorFileNotFound;
}

int CSettingsManagerImpl::ValueStorageIniFileRO::getStringList(std::vector<std::wstring>& out)
{
    return m_ini.getStringList(out, m_section, m_key) ? 0 : kBasErrorFileNotFound;
}

int CSettingsManagerImpl::ValueStorageIniFileRO::getUInt32(uint32_t* out)
{
    std::wstring text;
    if (!m_ini.getString(text, m_section, m_key))
        return kBasErrorFileNotFound;
    uint32_t v = 0;
    // An entry that is present but no number is an error too, so read() also moves on from it.
    // With a null out the value is only checked.
    if (!parseUnsigned(text, v))
        return kBasErrorInvalidData;
    if (out)
        *out = v;
    return 0;
}

int CSettingsManagerImpl::ValueStorageIniFileRO::getInt64(int64_t* out)
{
    std::wstring text;
    if (!m_ini.getString(text, m_section, m_key))
        return kBasErrorFileNotFound;
    int64_t v = 0;
    if (!parseSigned(text, v))
        return kBasErrorInvalidData;
    if (out)
        *out = v;
    return 0;
}

int CSettingsManagerImpl::ValueStorageIniFileRO::getRect(int32_t* rect)
{
    std::wstring text;
    if (!m_ini.getString(text, m_section, m_key))
        return kBasErrorFileNotFound;
    long v[4] = {};
    // All four numbers must be found, as in "0,0,800,600". They are collected in a local array
    // first, so rect is unchanged if one is missing.
    if (std::swscanf(text.c_str(), L"%ld,%ld,%ld,%ld", &v[0], &v[1], &v[2], &v[3]) != 4)
        return kBasErrorInvalidData;
    for (int i = 0; i < 4; ++i)
        rect[i] = static_cast<int32_t>(v[i]);
    return 0;
}

int CSettingsManagerImpl::ValueStorageIniFileRO::getBinary(void* buffer, uint32_t* size)
{
    std::wstring text;
    if (!m_ini.getString(text, m_section, m_key))
        return kBasErrorFileNotFound;
    if (!size)
        return kBasErrorInvalidParameter;
    std::string bytes = wideToNarrowUnits(text);
    basBase64Decode(bytes);
    const auto needed = static_cast<uint32_t>(bytes.size());
    // size carries the buffer's capacity in and the decoded length out. With capacity 4 and 6
    // decoded bytes it becomes 6, nothing is copied and kBasErrorInsufficientBuffer is returned. A
    // null buffer takes the same path, even for an empty value.
    const uint32_t capacity = *size;
    *size = needed;
    if (!buffer || capacity < needed)
        return kBasErrorInsufficientBuffer;
    if (needed)
        std::memcpy(buffer, bytes.data(), needed);
    return 0;
}

int CSettingsManagerImpl::ValueStorageIniFile::setString(const std::wstring& value)
{
    // Changes the ini data only; write() saves the file afterwards. The number, rectangle and
    // binary setters below all end up here as text.
    m_ini.setString(value, m_section, m_key);
    return 0;
}

int CSettingsManagerImpl::ValueStorageIniFile::setStringList(const std::vector<std::wstring>& items)
{
    m_ini.setStringList(items, m_section, m_key);
    return 0;
}

int CSettingsManagerImpl::ValueStorageIniFile::setUInt32(uint32_t value)
{
    return setString(std::to_wstring(value));
}

int CSettingsManagerImpl::ValueStorageIniFile::setInt64(int64_t value)
{
    return setString(std::to_wstring(value));
}

int CSettingsManagerImpl::ValueStorageIniFile::setRect(const int32_t* rect)
{
    std::wstring text;
    // Must stay in step with the format getRect scans.
    basFormatW(text, L"%ld,%ld,%ld,%ld", static_cast<long>(rect[0]), static_cast<long>(rect[1]),
               static_cast<long>(rect[2]), static_cast<long>(rect[3]));
    return setString(text);
}

int CSettingsManagerImpl::ValueStorageIniFile::setBinary(const void* data, uint32_t size)
{
    if (size && !data)
        return kBasErrorInvalidParameter;
    // Base64 keeps arbitrary bytes, including zeros and line breaks, intact in a text file. Null
    // data is accepted when size is 0.
    std::string coded;
    basBase64Encode(coded, data, size);
    return setString(narrowToWide(coded));
}

// ---------------------------------------------------------------------------------------------
// Registry storage

std::wstring CSettingsManagerImpl::ValueStorageRegistry::keyPath() const
{
    // The base path is asked for at each access, so a later setRegistryBasePath also affects
    // storages that already exist. With base "Software\App" and sub key "Ui" the result is
    // "Software\App\Ui\". The owner locks its mutex for this while read() or write() already holds
    // it, which is why that mutex must be recursive.
    std::wstring path = m_owner.registryBasePath();
    if (!m_subKey.empty())
        path += L"\\" + m_subKey;
    return path + L"\\";
}

int CSettingsManagerImpl::ValueStorageRegistry::getUInt32(uint32_t* out)
{
    std::vector<uint8_t> data;
    if (int err = platform::regReadValue(m_root, keyPath(), m_valueName, nullptr, data))
        return err;
    // A fixed-size read needs a value of exactly that size.
    if (data.size() != sizeof(uint32_t))
        return kBasErrorInvalidData;
    if (out)
        std::memcpy(out, data.data(), sizeof(uint32_t));
    return 0;
}

int CSettingsManagerImpl::ValueStorageRegistry::getInt64(int64_t* out)
{
    std::vector<uint8_t> data;
    if (int err = platform::regReadValue(m_root, keyPath(), m_valueName, nullptr, data))
        return err;
    if (data.size() != sizeof(int64_t))
        return kBasErrorInvalidData;
    if (out)
        std::memcpy(out, data.data(), sizeof(int64_t));
    return 0;
}

int CSettingsManagerImpl::ValueStorageRegistry::getRect(int32_t* rect)
{
    std::vector<uint8_t> data;
    if (int err = platform::regReadValue(m_root, keyPath(), m_valueName, nullptr, data))
        return err;
    if (data.size() > kRegistryReadLimit)
        return kBasErrorMoreData;
    // Four 32-bit numbers take 16 bytes. A different size means another format, and rect is then
    // left alone.
    if (data.size() != 16)
        return kBasErrorBadFormat;
    std::memcpy(rect, data.data(), 16);
    return 0;
}

int CSettingsManagerImpl::ValueStorageRegistry::getString(std::wstring& out)
{
    std::vector<uint8_t> data;
    if (int err = platform::regReadValue(m_root, keyPath(), m_valueName, nullptr, data))
        return err;
    if (data.size() > kRegistryReadLimit)
        return kBasErrorMoreData;
    // Works in whole 16-bit units, so an odd last byte is ignored.
    std::u16string units(data.size() / 2, u'\0');
    if (!units.empty())
        std::memcpy(units.data(), data.data(), units.size() * 2);
    // Strings are stored with or without a terminator; only a real terminator is dropped.
    while (!units.empty() && units.back() == u'\0')
        units.pop_back();
    out = platform::fromUtf16(units);
    return 0;
}

int CSettingsManagerImpl::ValueStorageRegistry::getBinary(void* buffer, uint32_t* size)
{
    if (!size)
        return kBasErrorInvalidParameter;
    std::vector<uint8_t> data;
    if (int err = platform::regReadValue(m_root, keyPath(), m_valueName, nullptr, data))
        return err;
    if (data.size() > kRegistryReadLimit)
        return kBasErrorMoreData;
    // Same contract as the ini variant, except that a null size is refused before the value is
    // looked up.
    const uint32_t capacity = *size;
    *size = static_cast<uint32_t>(data.size());
    if (!buffer || capacity < data.size())
        return kBasErrorInsufficientBuffer;
    if (!data.empty())
        std::memcpy(buffer, data.data(), data.size());
    return 0;
}

int CSettingsManagerImpl::ValueStorageRegistry::deleteValue()
{
    // write() calls this to remove the old copy once a setting has moved to the ini file.
    return platform::regDeleteValue(m_root, keyPath(), m_valueName);
}

// ---------------------------------------------------------------------------------------------
// Manager

int CSettingsManager::registerFrameworkSettings()
{
    CSettingsManagerImpl& m = theManager();
    m.loadIni(basJoinPathW(basGetDocumentsPath(), L"Settings.ini"));
    static const struct {
        int id;
        const char* section;
        const char* key;
    } kFramework[] = {
        {kSettingTimeoutFactor, "morvick", "TimeoutFactor"},
        {kSettingEnableLogging, "morvick", "EnableLogging"},
        {kSettingDisabledPhones, "morvick", "DisabledPhones"},
        {kSettingDisabledPorts, "morvick", "DisabledPorts"},
        {kSettingEnabledIp, "morvick", "EnabledIP"},
        {kSettingDisableMer, "morvick", "DisableMER"},
        {kSettingPortDrivers, "morvick", "PortDrivers"},
        {kSettingShowLegacyPorts, "morvick", "ShowLegacyPorts"},
        {kSettingMeaFilePath, "morvick", "MeaFilePath"},
        {kSettingAndroidAdbKeyPair, "morvick", "AndroidAdbKeyPair"},
        {kSettingMaxLogSize, "morvick", "MaxLogSize"},
        {kSettingWifiGuid, "morvick", "WifiGUID"},
        {kSettingLogLevel, "morvick", "LogLevel"},
        {kSettingPortLogLevel, "Settings", "PortLogLevel"},
        {kSettingUsedLang, "Settings", "UsedLang"},
    };
    // These settings live in the ini file alone; no fallback is attached here. Calling this
    // function again would append a second set of registrations.
    for (const auto& s : kFramework)
        registerIniValue(s.id, s.section, s.key);
    return 0;
}

CSettingsManagerImpl::~CSettingsManagerImpl() = default;

void CSettingsManagerImpl::loadIni(const std::wstring& path)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_ini.load(path);
}

int CSettingsManagerImpl::registerIniValue(int id, const std::string& section, const std::string& key)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Duplicate ids are not checked. find() returns the earliest registration, so a later one with
    // the same id would have no effect.
    m_registrations.push_back(Registration{id, std::make_unique<ValueStorageIniFile>(m_ini, section, key)});
    return 0;
}

// The caller must hold m_lock. The pointer goes into the vector, so it is valid only until a
// registration is added or the list is cleared.
CSettingsManagerImpl::Registration* CSettingsManagerImpl::find(int id)
{
    for (auto& r : m_registrations)
        if (r.id == id)
            return &r;
    return nullptr;
}

template <class Fn>
int CSettingsManagerImpl::read(int id, Fn fn)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    Registration* r = find(id);
    if (!r || !r->head)
        return kBasErrorFileNotFound;
    int result = kBasErrorFileNotFound;
    // An error of whatever kind moves on to the next place, not just a missing value. If none
    // answers, the error of the last place tried is returned.
    for (ValueStorage* s = r->head.get(); s; s = s->fallback.get()) {
        result = fn(*s);
        if (result == 0) {
            // Once a place answered, older places are no longer consulted.
            s->fallback.reset();
            return 0;
        }
    }
    return result;
}

template <class Fn>
int CSettingsManagerImpl::write(int id, Fn fn)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    Registration* r = find(id);
    if (!r || !r->head)
        return kBasErrorFileNotFound;
    // Values go to the first place only. The copy in the next place is deleted, with its result
    // ignored, and the rest of the chain is dropped, so later reads see the ini value alone.
    int result = fn(*r->head);
    if (r->head->fallback) {
        r->head->fallback->deleteValue();
        r->head->fallback.reset();
    }
    // The whole ini file is saved at every write. The setter's error takes priority over the save
    // error.
    int saved = saveIni(m_ini);
    return result ? result : saved;
}

int CSettingsManagerImpl::getStringList(int id, std::vector<std::wstring>& out)
{
    return read(id, [&](ValueStorage& s) { return s.getStringList(out); });
}

int CSettingsManagerImpl::getBinary(int id, void* buffer, uint32_t* size)
{
    return read(id, [&](ValueStorage& s) { return s.getBinary(buffer, size); });
}

int CSettingsManagerImpl::getRect(int id, int32_t* left, int32_t* top, int32_t* right, int32_t* bottom)
{
    // Read into a local array first, so the caller's values change only on success. A null pointer
    // skips that side.
    int32_t rect[4] = {};
    int r = read(id, [&](ValueStorage& s) { return s.getRect(rect); });
    if (r == 0) {
        if (left) *left = rect[0];
        if (top) *top = rect[1];
        if (right) *right = rect[2];
        if (bottom) *bottom = rect[3];
    }
    return r;
}

int CSettingsManagerImpl::getString(int id, std::wstring& out)
{
    return read(id, [&](ValueStorage& s) { return s.getString(out); });
}

int CSettingsManagerImpl::getUInt32(int id, uint32_t* out)
{
    return read(id, [&](ValueStorage& s) { return s.getUInt32(out); });
}

int CSettingsManagerImpl::getInt64(int id, int64_t* out)
{
    return read(id, [&](ValueStorage& s) { return s.getInt64(out); });
}

int CSettingsManagerImpl::setStringList(int id, const std::vector<std::wstring>& items)
{
    return write(id, [&](ValueStorage& s) { return s.setStringList(items); });
}

int CSettingsManagerImpl::setBinary(int id, const void* data, uint32_t size)
{
    return write(id, [&](ValueStorage& s) { return s.setBinary(data, size); });
}

int CSettingsManagerImpl::setRect(int id, int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    // The storages rely on this order, left, top, right, bottom; getRect unpacks it the same way.
    const int32_t rect[4] = {left, top, right, bottom};
    return write(id, [&](ValueStorage& s) { return s.setRect(rect); });
}

int CSettingsManagerImpl::setString(int id, const std::wstring& value)
{
    return write(id, [&](ValueStorage& s) { return s.setString(value); });
}

int CSettingsManagerImpl::setUInt32(int id, uint32_t value)
{
    return write(id, [&](ValueStorage& s) { return s.setUInt32(value); });
}

int CSettingsManagerImpl::setInt64(int id, int64_t value)
{
    return write(id, [&](ValueStorage& s) { return s.setInt64(value); });
}

int CSettingsManagerImpl::save()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // The setters have already saved through write(), so after them this call writes the same data
    // once more and reports whether that worked.
    return saveIni(m_ini);
}

void CSettingsManagerImpl::setRegistryBasePath(const std::wstring& path)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Takes effect at the next registry access, since the storages keep no copy of the full path.
    m_registryBasePath = path;
}

std::wstring CSettingsManagerImpl::registryBasePath() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_registryBasePath;
}

int CSettingsManagerImpl::addFallbackStorage(int id, std::unique_ptr<ValueStorage> storage)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    Registration* r = find(id);
    if (!r || !r->head)
        return kBasErrorFileNotFound;
    // New storage goes to the end, so places are asked in the order in which they were added. The
    // manager takes ownership; for an unknown id the storage is destroyed on return.
    ValueStorage* last = r->head.get();
    while (last->fallback)
        last = last->fallback.get();
    last->fallback = std::move(storage);
    return 0;
}

int CSettingsManagerImpl::getIdForName(const std::wstring& name)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    std::wstring lower = name;
    // Only A to Z are folded, so "Ui\Width" and "ui\width" share one id while other letters stay
    // case-sensitive.
    for (auto& c : lower)
        if (c >= L'A' && c <= L'Z')
            c = c - L'A' + L'a';
    auto it = m_names.find(lower);
    if (it != m_names.end()) {
        // A stop clears the registrations but callers keep their ids: bind the id again.
        if (!find(it->second))
            registerNamed(it->second, name);
        return it->second;
    }
    const int id = m_nextDynamicId;
    m_names[lower] = id;
    // Passes the name as spelled by this caller, not the folded one, so the first spelling decides
    // the ini and registry names. registerNamed locks the mutex again on the same thread.
    registerNamed(id, name);
    ++m_nextDynamicId;
    return id;
}

void CSettingsManagerImpl::registerNamed(int id, const std::wstring& name)
{
    // The first backslash splits the name. "Ui\Width" becomes key "Width" in section "Ui", with
    // value "Width" under registry sub key "Ui" as fallback; "a\b\c" becomes section "a" and key
    // "b\c". Without a backslash the section is "main" and the registry value sits directly under
    // the base path.
    auto slash = name.find(L'\\');
    if (slash == std::wstring::npos) {
        // The ini entry must be registered first, because addFallbackStorage can only extend an
        // existing registration.
        registerIniValue(id, "main", basWideToUtf8(name));
        addFallbackStorage(id, std::make_unique<ValueStorageRegistry>(*this, platform::RegRoot::CurrentUser,
                                                                      std::wstring(), name));
    } else {
        std::wstring before = name.substr(0, slash), after = name.substr(slash + 1);
        registerIniValue(id, basWideToUtf8(before), basWideToUtf8(after));
        addFallbackStorage(id, std::make_unique<ValueStorageRegistry>(*this, platform::RegRoot::CurrentUser, before,
                                                                      after));
    }
}

void CSettingsManagerImpl::clearRegistrations()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // The names and the id counter are kept, so ids already given out for names are not reused.
    // They read as missing until getIdForName is called again with the name, whereas framework ids
    // need registerFrameworkSettings.
    m_registrations.clear();
}
