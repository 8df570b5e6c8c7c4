#pragma once
// Carries settings over from the older XML settings file "Settings.xml" in the documents folder
// into the settings manager, then deletes that file. The whole file is parsed before anything is
// written: a file that does not parse changes no setting and is kept.
#include "basic/xml_tree.h"

#include <cstdint>
#include <string>
#include <vector>

class COldMorvickSettings {
public:
    std::vector<std::wstring> unselectedPhones;
    std::vector<std::wstring> portDrivers;

    // What the file said beyond the two lists; applied only after a complete parse.
    bool hasLogSettings = false;
    uint32_t logEnable = 0;
    uint32_t logMaxSize = 4194304;
    bool allPortDrivers = false;
    bool hasTimeoutFactor = false;
    uint32_t timeoutFactor = 0;

    class COldMorvickSettingsParser : public CBasicXmlParser {
    public:
        explicit COldMorvickSettingsParser(COldMorvickSettings& record) : m_record(record) {}

    protected:
        void onStartElement(const char* name, const char** attributes) override;
        void onEndElement(const char* name) override;
        void onCharacterData(const char* data, uint32_t length) override;

    private:
        COldMorvickSettings& m_record;
        std::string m_text;
    };

    // "\65;" stands for 'A' (decimal code, one following character dropped); "\\" for one backslash.
    static std::wstring unescape(const std::wstring& text);
};

// Imports DocumentsPath/Settings.xml when it exists.
void importOldSettings();
// The same for a given file; 0, 2 when it is missing, 11030 when it does not parse, or the error
// of a failed read, save or delete.
int importOldSettingsFrom(const std::wstring& path);

// Setters over the settings manager; each returns the manager's result.
int setOldLogSettings(uint32_t enable, uint32_t size);
int setOldPhoneLists(const COldMorvickSettings& record);
int setAllPortDrivers();
int setOldTimeoutFactor(uint32_t value);
