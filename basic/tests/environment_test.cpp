/*
 * Checks how folder and file names are joined into paths and how the program's folder set follows
 * from the program path, a product folder name and environment variables. Tests that set variables
 * hold an EnvGuard, which copies the old values first and puts them back when the test ends. The
 * last two tests go through basEnvironment(), whose folders outlive a single test, so each sets or
 * clears the fields it depends on before calling.
 */
#include "basic/environment.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

// Restores the variables a test changes, so later tests in the same process see the real ones.
class EnvGuard {
public:
    EnvGuard()
    {
        for (const char* n : {"HOME", "XDG_DOCUMENTS_DIR", "XDG_DATA_HOME", "TMPDIR"}) {
            const char* v = std::getenv(n);
            // The value is copied because a later setenv may invalidate the pointer from getenv.
            // nullopt keeps "not set" apart from "set to empty", so the destructor can unset the
            // variable again.
            saved.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
        }
    }
    ~EnvGuard()
    {
        for (const auto& [n, v] : saved) {
            if (v)
                setenv(n.c_str(), v->c_str(), 1);
            else
                unsetenv(n.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST(Environment, JoinPathTable)
{
    // A slash is added only when the folder lacks one, an empty folder adds none, and an empty
    // name still leaves the folder ending in a slash.
    const struct {
        const wchar_t *folder, *name, *joined;
    } cases[] = {
        {L"/a", L"b", L"/a/b"},
        {L"/a/", L"b", L"/a/b"},
        {L"", L"b", L"b"},
        {L"/a", L"", L"/a/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(basJoinPathW(c.folder, c.name), c.joined);
        wchar_t* p = basJoinPath(c.folder, c.name);
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p, c.joined);
        // basJoinPath hands over a buffer the caller must release with free.
        std::free(p);
    }
}

TEST(Environment, FoldersFollowTheUserFolders)
{
    EnvGuard guard;
    setenv("HOME", "/home/tester", 1);
    unsetenv("XDG_DOCUMENTS_DIR");
    unsetenv("XDG_DATA_HOME");
    setenv("TMPDIR", "/scratch", 1);
    BasicFolders f = basFormFolders(L"/opt/tl/bin", L"Tessaloc");
    EXPECT_EQ(f.ProgramPath, L"/opt/tl/bin/");
    EXPECT_EQ(f.DocumentsPath, L"/home/tester/Documents/Tessaloc");
    EXPECT_EQ(f.CommonDocumentsPath, L"/home/tester/.local/share/Tessaloc");
    EXPECT_EQ(f.LogsPath, L"/home/tester/.local/share/Tessaloc/Logs");
    // One folder per user: users sharing /tmp never share or take over each other's.
    EXPECT_EQ(f.TempPath, L"/scratch/Tessaloc-" + std::to_wstring(::geteuid()));
    EXPECT_EQ(f.IniPath, L"/opt/tl/bin/oem.ini");
    EXPECT_EQ(f.DatSrcPath, L"/opt/tl/bin/Data Sources");
    EXPECT_TRUE(f.LanguagePath.empty());

    setenv("XDG_DOCUMENTS_DIR", "/docs", 1);
    // The trailing slash must not be doubled: "/data/" still gives "/data/Tessaloc/Logs".
    setenv("XDG_DATA_HOME", "/data/", 1);
    f = basFormFolders(L"/opt/tl/bin/", L"Tessaloc");
    EXPECT_EQ(f.DocumentsPath, L"/docs/Tessaloc");
    EXPECT_EQ(f.LogsPath, L"/data/Tessaloc/Logs");

    // No path of ours may contain a backslash.
    for (const auto* p : {&f.SkinPath, &f.DocumentsPath, &f.LogsPath, &f.TempPath, &f.SetupPath})
        EXPECT_EQ(p->find(L'\\'), std::wstring::npos) << *p;
}

TEST(Environment, FolderNameThatLeavesItsParentFallsBack)
{
    for (const wchar_t* bad : {L"", L".", L"..", L"../x", L"a/b"}) {
        BasicFolders f = basFormFolders(L"/opt/tl/", bad);
        EXPECT_EQ(f.DocumentsPath, L"/opt/tl/Data Files") << bad;
        EXPECT_EQ(f.TempPath, L"/opt/tl/Data Files/Temp") << bad;
    }
}

TEST(Environment, PathMakers)
{
    auto& f = basEnvironment().folders;
    f.ProgramPath = L"/opt/tl/";
    f.TempPath = L"/tmp/Tessaloc";
    // An empty folder makes the path maker return the bare name, "de.qm", not "/de.qm".
    f.LanguagePath = L"";
    std::wstring out;
    EXPECT_STREQ(basMakeProgramPath(out, L"oem.ini"), L"/opt/tl/oem.ini");
    EXPECT_STREQ(basMakeTempPath(out, L"x.tmp"), L"/tmp/Tessaloc/x.tmp");
    EXPECT_STREQ(basMakeLanguagePath(out, L"de.qm"), L"de.qm");
}

TEST(Environment, CommonDocumentsBeforeStart)
{
    EnvGuard guard;
    setenv("XDG_DATA_HOME", "/data", 1);
    // With the stored path empty, the getter has to work the folder out from XDG_DATA_HOME.
    basEnvironment().folders.CommonDocumentsPath.clear();
    EXPECT_EQ(basGetCommonDocumentsPath(), L"/data/Fenwold!");
    EXPECT_EQ(basGetLanguage(), 1033);
    EXPECT_EQ(basFormProductKeyPath(L"Tessaloc"), L"Software\\Harlune\\Tessaloc");
}

} // namespace
