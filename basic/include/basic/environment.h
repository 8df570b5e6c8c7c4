#pragma once
// The library's process-wide environment: who it runs for, where its files live and which
// language it speaks. The library start fills it once; everything else reads it through the
// getters, which take no lock because nothing changes it after the start.
#include <cstdint>
#include <string>

struct BasicFolders {
    std::wstring SkinPath;
    std::wstring CommonDocumentsPath;
    std::wstring DocumentsPath;
    std::wstring LogsPath;
    std::wstring DriverPath;
    std::wstring PluginPath;
    std::wstring DatSrcPath;
    std::wstring TempPath;
    std::wstring SetupPath;
    std::wstring IniPath;
    std::wstring LanguagePath;
    std::wstring ExtraPath;
    std::wstring ProgramPath; // with its trailing separator
};

struct BasicEnvironment {
    std::wstring productName;
    std::wstring folderName;
    bool startFlag = false;
    std::wstring productKeyPath;
    uint16_t language = 1033;
    void* resourceModule = nullptr;
    BasicFolders folders;
};

// The one record, for the library start (which fills it) and tests (which point it at
// temporary folders). Other code uses the getters.
BasicEnvironment& basEnvironment();

// The product's registry key below a root: "Software\Harlune\" and the product name.
std::wstring basFormProductKeyPath(const std::wstring& productName);

// Forms every folder entry for this system, without creating anything:
//   DocumentsPath        documents folder ($XDG_DOCUMENTS_DIR or ~/Documents) / folder name
//   CommonDocumentsPath  user data folder ($XDG_DATA_HOME or ~/.local/share) / folder name
//   LogsPath             user data folder / folder name / "Logs"
//   TempPath             $TMPDIR (or /tmp) / folder name
//   Skin, Driver, Plugin, DatSrc, Setup, Ini paths beside the program as the library names them.
// A folder name that is empty or would leave its parent ("." / ".." / holding "/") falls back to
// "Data Files" beside the program, so no entry ever points at the bare user folder.
BasicFolders basFormFolders(const std::wstring& programPath, const std::wstring& folderName);

const std::wstring& basGetSkinPath();
const std::wstring& basGetCommonDocumentsPath();
const std::wstring& basGetDocumentsPath();
const std::wstring& basGetLogsPath();
const std::wstring& basGetDriverPath();
const std::wstring& basGetPluginPath();
const std::wstring& basGetDataSourcesPath();
const std::wstring& basGetTempPath();
const std::wstring& basGetSetupPath();
const std::wstring& basGetIniPath();
const std::wstring& basGetLanguagePath();
const std::wstring& basGetProgramPath();
const std::wstring& basGetExtraPath();
const std::wstring& basGetCommonExtraPath();
const std::wstring& basGetProductName();
const std::wstring& basGetFolderName();
const std::wstring& basGetProductKeyPath();
uint16_t basGetLanguage();
bool basGetStartFlag();
void* basGetResourceModule();
void basSetResourceModule(void* module);

// Folder joined with name: one "/" between them unless the folder is empty or ends in one.
std::wstring basJoinPathW(const std::wstring& folder, const std::wstring& name);
// The same as a malloc'ed string the caller frees with free(); null (errno ENOMEM) on failure.
wchar_t* basJoinPath(const wchar_t* folder, const wchar_t* name);

// Fill `target` and return its text.
const wchar_t* basMakeProgramPath(std::wstring& target, const std::wstring& name);
const wchar_t* basMakeTempPath(std::wstring& target, const std::wstring& name);
const wchar_t* basMakeLanguagePath(std::wstring& target, const std::wstring& name);
