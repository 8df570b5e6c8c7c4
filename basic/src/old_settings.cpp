/*
 * Moves settings from an older XML file into the settings manager and then deletes the file. The
 * file is read in 4096-byte blocks, and the parser's callbacks gather its elements into one
 * COldMorvickSettings record. The manager is touched only after the whole document has parsed,
 * through the small setter functions. The file is removed only when these report success, so a
 * failed import can be tried again.
 */
#include "basic/old_settings.h"

#include "basic/environment.h"
#include "basic/error_codes.h"
#include "basic/log.h"
#include "basic/settings_manager.h"
#include "basic/strings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// A backslash with decimal digits stands for the character of that code, and a double backslash
// for one backslash. The character that ends the digits is consumed with them: "\65;B" becomes
// "AB". Code 0 adds nothing, and a surrogate or a value above 0x10FFFF becomes U+FFFD. A backslash
// before something else, or at the end of the text, is kept.
std::wstring COldMorvickSettings::unescape(const std::wstring& text)
{
    std::wstring out;
    out.reserve(text.size());
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        const wchar_t c = text[i];
        if (c != L'\\' || i + 1 >= n) {
            out += c;
            continue;
        }
        const wchar_t next = text[i + 1];
        if (next == L'\\') {
            out += L'\\';
            ++i;
            continue;
        }
        if (next < L'0' || next > L'9') {
            out += c;
            continue;
        }
        uint32_t code = 0;
        size_t j = i + 1;
        // Accumulation stops once the code is past 0x10FFFF, so a long run of digits cannot wrap
        // round to a valid character.
        for (; j < n && text[j] >= L'0' && text[j] <= L'9'; ++j)
            code = code > 0x10FFFF ? code : code * 10 + static_cast<uint32_t>(text[j] - L'0');
        if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            out += L'\xFFFD';
        else if (code != 0)
            out += static_cast<wchar_t>(code);
        i = j < n ? j : n; // the character after the digits is dropped
    }
    return out;
}

void COldMorvickSettings::COldMorvickSettingsParser::onStartElement(const char* name, const char** attributes)
{
    // Text before a nested tag is discarded here, so an element's value is the text since the last
    // tag inside it.
    m_text.clear();
    if (std::strcmp(name, "CommunicationLog") == 0) {
        const char* enable = attributeValue(attributes, "enable");
        const char* maxSize = attributeValue(attributes, "maxsize");
        // The element's presence is enough: without attributes it still imports enable 0 and size
        // 4194304.
        m_record.hasLogSettings = true;
        m_record.logEnable = static_cast<uint32_t>(enable ? std::atoi(enable) : 0);
        m_record.logMaxSize = maxSize ? static_cast<uint32_t>(std::strtoul(maxSize, nullptr, 10)) : 4194304u;
    } else if (std::strcmp(name, "PortDrivers") == 0) {
        const char* all = attributeValue(attributes, "all");
        if (all && std::strcmp(all, "yes") == 0)
            m_record.allPortDrivers = true;
    }
}

void COldMorvickSettings::COldMorvickSettingsParser::onEndElement(const char* name)
{
    const std::wstring text = unescape(basUtf8ToWide(m_text));
    if (std::strcmp(name, "TimeoutFactor") == 0) {
        m_record.hasTimeoutFactor = true;
        m_record.timeoutFactor = static_cast<uint32_t>(std::atoi(m_text.c_str()));
    } else if (std::strcmp(name, "UnselectedPhone") == 0) {
        m_record.unselectedPhones.push_back(text);
    } else if (std::strcmp(name, "PortDriver") == 0) {
        m_record.portDrivers.push_back(text);
    }
    m_text.clear();
}

void COldMorvickSettings::COldMorvickSettingsParser::onCharacterData(const char* data, uint32_t length)
{
    // One element's text can arrive in several calls, so the pieces are joined here and decoded at
    // the end tag.
    m_text.append(data, length);
}

int setOldLogSettings(uint32_t enable, uint32_t size)
{
    CSettingsManager* m = basGetSettingsManager();
    // Both values are written even if the first write fails; the first error is the one returned.
    int r = m->setUInt32(kSettingEnableLogging, enable);
    const int r2 = m->setUInt32(kSettingMaxLogSize, size);
    return r ? r : r2;
}

int setOldPhoneLists(const COldMorvickSettings& record)
{
    CSettingsManager* m = basGetSettingsManager();
    int r = m->setStringList(kSettingDisabledPhones, record.unselectedPhones);
    // With no drivers listed the setting is left alone, so a "*" from setAllPortDrivers survives.
    // The phone list above is written even when empty.
    if (!record.portDrivers.empty()) {
        const int r2 = m->setStringList(kSettingPortDrivers, record.portDrivers);
        r = r ? r : r2;
    }
    const int r3 = m->save();
    return r ? r : r3;
}

int setAllPortDrivers()
{
    return basGetSettingsManager()->setString(kSettingPortDrivers, L"*");
}

int setOldTimeoutFactor(uint32_t value)
{
    return basGetSettingsManager()->setUInt32(kSettingTimeoutFactor, value);
}

int importOldSettingsFrom(const std::wstring& path)
{
    const std::string file = basWideToUtf8(path);
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f)
        return errno == ENOENT ? kBasErrorFileNotFound : kBasErrorAccessDenied;
    COldMorvickSettings record;
    COldMorvickSettings::COldMorvickSettingsParser parser(record);
    int result = 0;
    char buffer[4096];
    while (result == 0) {
        const size_t n = std::fread(buffer, 1, sizeof(buffer), f);
        if (n > 0)
            result = parser.parse(buffer, static_cast<uint32_t>(n), false);
        // A short read means end of file or a read error, and only ferror tells them apart.
        if (n < sizeof(buffer)) {
            if (std::ferror(f))
                result = kBasErrorReadFault;
            break;
        }
    }
    std::fclose(f);
    if (result == 0)
        result = parser.finishParse();
    if (result != 0) {
        // Half a file would replace good settings with partial ones: keep both as they are.
        basLog(2, "Old settings file not imported (%d)", result);
        return result;
    }
    // A step runs only while the earlier ones succeeded. setAllPortDrivers has to precede
    // setOldPhoneLists because both write kSettingPortDrivers: if the file has both, the explicit
    // list is what remains.
    int r = 0;
    if (record.hasLogSettings)
        r = setOldLogSettings(record.logEnable, record.logMaxSize);
    if (record.allPortDrivers && !r)
        r = setAllPortDrivers();
    if (record.hasTimeoutFactor && !r)
        r = setOldTimeoutFactor(record.timeoutFactor);
    if (!r)
        r = setOldPhoneLists(record);
    if (r)
        return r; // not saved: the file stays for another try
    // The settings are already stored here, so after a failed delete a later call imports the same
    // file again.
    if (::unlink(file.c_str()) != 0)
        return kBasErrorAccessDenied;
    return 0;
}

void importOldSettings()
{
    importOldSettingsFrom(basJoinPathW(basGetDocumentsPath(), L"Settings.xml"));
}
