#pragma once
// An ini file kept whole in memory: every line (comments and unknown lines too) stays in its
// place, lookups ignore letter case, wide values are stored as UTF-8 of their UTF-16 units with
// backslash escapes, and the file is written back whole, atomically, when something changed.
#include <string>
#include <vector>

struct IniEntry {
    std::string key; // empty for a line that is not a key line; value holds the whole line
    std::string value;
};

struct IniSection {
    std::string name; // empty for the lines before the first section line
    std::vector<IniEntry> entries;
};

class CIniFile {
public:
    // Stores the name and reads the file; a file that cannot be opened leaves an empty model.
    void load(const std::wstring& fileName);
    // Writes the model when it was modified: a temporary file beside it, flushed, then renamed
    // over it. 0 on success or when nothing changed, else an errno code (the file is untouched
    // and the model stays modified).
    int save();

    bool getString(std::wstring& out, const std::string& section, const std::string& key) const;
    bool getStringList(std::vector<std::wstring>& out, const std::string& section, const std::string& key) const;
    void setString(const std::wstring& value, const std::string& section, const std::string& key);
    void setStringList(const std::vector<std::wstring>& items, const std::string& section, const std::string& key);

    void clear();
    bool isModified() const { return m_modified; }
    const std::wstring& fileName() const { return m_fileName; }
    const std::vector<IniSection>& sections() const { return m_sections; }

    // Value encoding and decoding, exposed for the settings storage and tests.
    static std::string encodeValue(const std::wstring& value, bool escapeSemicolon, bool escapeLeadingSpace);
    // Decodes from `pos`; in list mode an unescaped ";" ends the item and `pos` moves past it.
    static std::wstring decodeValue(const std::string& bytes, size_t& pos, bool listMode);

private:
    void feed(const char* data, size_t size);
    void finish();
    void parseLine(const std::string& line);
    const IniEntry* find(const std::string& section, const std::string& key) const;
    void setEncoded(const std::string& encoded, const std::string& section, const std::string& key);
    std::string buildText() const;

    std::wstring m_fileName;
    std::vector<IniSection> m_sections;
    long m_current = -1; // index of the section parsed lines go to
    std::string m_pending;
    bool m_inLineEnds = false; // the last chunk ended inside a run of CR/LF
    bool m_modified = false;
};
