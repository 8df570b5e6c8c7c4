#include "basic/environment.h"

#include "platform/paths.h"
#include "platform/text.h"

#include <cerrno>
#include <cstdlib>
#include <cwchar>
#include <mutex>

namespace {

std::mutex& lazyLock()
{
    static std::mutex m;
    return m;
}

bool usableFolderName(const std::wstring& name)
{
    return !name.empty() && name != L"." && name != L".." && name.find(L'/') == std::wstring::npos &&
           name.find(L'\\') == std::wstring::npos;
}

} // namespace

BasicEnvironment& basEnvironment()
{
    static BasicEnvironment env;
    return env;
}

std::wstring basFormProductKeyPath(const std::wstring& productName)
{
    return L"Software\\Harlune\\" + productName;
}

BasicFolders basFormFolders(const std::wstring& programPath, const std::wstring& folderName)
{
    BasicFolders f;
    f.ProgramPath = programPath;
    if (!f.ProgramPath.empty() && f.ProgramPath.back() != L'/')
        f.ProgramPath += L'/';
    f.SkinPath = basJoinPathW(f.ProgramPath, L"Skins");
    f.DriverPath = basJoinPathW(f.ProgramPath, L"Mobile Drivers");
    f.PluginPath = basJoinPathW(f.ProgramPath, L"Mobile Applications");
    f.DatSrcPath = basJoinPathW(f.ProgramPath, L"Data Sources");
    f.SetupPath = basJoinPathW(f.ProgramPath, L"Setup");
    f.IniPath = basJoinPathW(f.ProgramPath, L"oem.ini");
    if (usableFolderName(folderName)) {
        f.DocumentsPath = basJoinPathW(platform::fromFileNameBytes(platform::documentsDir()), folderName);
        f.CommonDocumentsPath = basJoinPathW(platform::fromFileNameBytes(platform::dataHome()), folderName);
        const std::string tempFolder = platform::userTempFolderName(platform::toFileNameBytes(folderName));
        f.TempPath = basJoinPathW(platform::fromFileNameBytes(platform::tempDir()), platform::fromFileNameBytes(tempFolder));
    } else {
        std::wstring fallback = basJoinPathW(f.ProgramPath, L"Data Files");
        f.DocumentsPath = fallback;
        f.CommonDocumentsPath = fallback;
        f.TempPath = basJoinPathW(fallback, L"Temp");
    }
    f.LogsPath = basJoinPathW(f.CommonDocumentsPath, L"Logs");
    return f;
}

const std::wstring& basGetSkinPath() { return basEnvironment().folders.SkinPath; }
const std::wstring& basGetDocumentsPath() { return basEnvironment().folders.DocumentsPath; }
const std::wstring& basGetLogsPath() { return basEnvironment().folders.LogsPath; }
const std::wstring& basGetDriverPath() { return basEnvironment().folders.DriverPath; }
const std::wstring& basGetPluginPath() { return basEnvironment().folders.PluginPath; }
const std::wstring& basGetDataSourcesPath() { return basEnvironment().folders.DatSrcPath; }
const std::wstring& basGetTempPath() { return basEnvironment().folders.TempPath; }
const std::wstring& basGetSetupPath() { return basEnvironment().folders.SetupPath; }
const std::wstring& basGetIniPath() { return basEnvironment().folders.IniPath; }
const std::wstring& basGetLanguagePath() { return basEnvironment().folders.LanguagePath; }
const std::wstring& basGetProgramPath() { return basEnvironment().folders.ProgramPath; }
const std::wstring& basGetExtraPath() { return basEnvironment().folders.ExtraPath; }
const std::wstring& basGetProductName() { return basEnvironment().productName; }
const std::wstring& basGetFolderName() { return basEnvironment().folderName; }
const std::wstring& basGetProductKeyPath() { return basEnvironment().productKeyPath; }
uint16_t basGetLanguage() { return basEnvironment().language; }
bool basGetStartFlag() { return basEnvironment().startFlag; }
void* basGetResourceModule() { return basEnvironment().resourceModule; }
void basSetResourceModule(void* module) { basEnvironment().resourceModule = module; }

const std::wstring& basGetCommonDocumentsPath()
{
    std::lock_guard<std::mutex> lock(lazyLock());
    auto& f = basEnvironment().folders;
    if (f.CommonDocumentsPath.empty()) {
        std::string data = platform::dataHome();
        if (!data.empty())
            f.CommonDocumentsPath = basJoinPathW(platform::fromFileNameBytes(data), L"Fenwold!");
        else
            f.CommonDocumentsPath = basJoinPathW(f.ProgramPath, L"Data Files");
    }
    return f.CommonDocumentsPath;
}

const std::wstring& basGetCommonExtraPath()
{
    static std::wstring path;
    static bool formed = false;
    const std::wstring& common = basGetCommonDocumentsPath();
    std::lock_guard<std::mutex> lock(lazyLock());
    if (!formed) {
        path = common + L"/" + basEnvironment().folders.ExtraPath;
        formed = true;
    }
    return path;
}

std::wstring basJoinPathW(const std::wstring& folder, const std::wstring& name)
{
    if (folder.empty() || folder.back() == L'/')
        return folder + name;
    return folder + L"/" + name;
}

wchar_t* basJoinPath(const wchar_t* folder, const wchar_t* name)
{
    std::wstring joined = basJoinPathW(folder ? folder : L"", name ? name : L"");
    auto* out = static_cast<wchar_t*>(std::malloc((joined.size() + 1) * sizeof(wchar_t)));
    if (!out) {
        errno = ENOMEM;
        return nullptr;
    }
    std::wmemcpy(out, joined.c_str(), joined.size() + 1);
    return out;
}

const wchar_t* basMakeProgramPath(std::wstring& target, const std::wstring& name)
{
    target = basJoinPathW(basGetProgramPath(), name);
    return target.c_str();
}

const wchar_t* basMakeTempPath(std::wstring& target, const std::wstring& name)
{
    target = basJoinPathW(basGetTempPath(), name);
    return target.c_str();
}

const wchar_t* basMakeLanguagePath(std::wstring& target, const std::wstring& name)
{
    target = basJoinPathW(basGetLanguagePath(), name);
    return target.c_str();
}
