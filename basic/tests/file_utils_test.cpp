/*
 * Exercises the basic library's file helpers against real files: parsing and looking up four-part
 * versions, deleting trees, reading whole files, clearing the read-only flag and creating
 * temporary files. The expected version is read from the project's CMakeLists.txt, so a new
 * version number needs no change here. The file tests share a fixture that makes a fresh folder
 * under /tmp before each test and removes it afterwards. Several version tests use the running
 * test program itself as the stamped file, so they depend on the build putting the project version
 * into it.
 */
#include "basic/file_utils.h"

#include "basic/environment.h"
#include "basic/error_codes.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::wstring W(const std::string& s) { return platform::fromUtf8(s); }

bool exists(const std::string& p)
{
    // lstat looks at the name itself, so a link counts as existing even when its target is gone.
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

// The version the project declares, read from its top-level build file.
BasVersion projectVersion()
{
    std::ifstream f(std::string(TESSALOC_SOURCE_DIR) + "/CMakeLists.txt");
    std::stringstream ss;
    ss << f.rdbuf();
    std::string text = ss.str();
    BasVersion v;
    size_t at = text.find("project(");
    // Without a "project(" the position stays npos and the parsing below is skipped, so v goes
    // back as it was constructed. OwnBinaryCarriesTheProjectVersion takes all zeros to mean that
    // nothing was found.
    at = at == std::string::npos ? at : text.find("VERSION", at);
    if (at != std::string::npos) {
        at = text.find_first_of("0123456789", at);
        std::string s = text.substr(at, text.find_first_not_of("0123456789.", at) - at);
        int parts = 1;
        for (char c : s)
            parts += c == '.';
        for (; parts < 4; ++parts)
            s += ".0";
        basParseVersion(&v, W(s).c_str());
    }
    return v;
}

class FileUtils : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so the template has to be a writable array.
        char tmpl[] = "/tmp/file_utils_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    // A test may leave folders without write permission behind, and rm cannot remove entries from
    // those as an ordinary user, so the permissions are given back first.
    void TearDown() override { std::system(("chmod -R u+rwx '" + dir + "' 2>/dev/null; rm -rf '" + dir + "'").c_str()); }
    // The temporary stream is closed at the end of the statement, so the file is complete when
    // write returns.
    void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
    std::string dir;
};

struct ParseCase {
    const wchar_t* text;
    bool ok;
    uint32_t ms, ls;
};

TEST(Version, ParseTable)
{
    // The result is fixed for failures too. A pair whose first part was read keeps it above a zero
    // low half, and a pair whose first part was not read is all ones: "1..2.3" stops after the 1
    // and gives 0x00010000 and 0xFFFFFFFF.
    const ParseCase cases[] = {
        {L"7.0.0.12", true, 0x00070000, 0x0000000C},
        {L"65535.65535.65535.65535", true, 0xFFFFFFFF, 0xFFFFFFFF},
        {L"1.2.3.4.5", true, 0x00010002, 0x00030004},
        {L"7.0", false, 0x00070000, 0xFFFFFFFF},
        {L"1.2.3.x", false, 0x00010002, 0x00030000},
        {L"1..2.3", false, 0x00010000, 0xFFFFFFFF},
        {L"65536.0.0.0", false, 0xFFFFFFFF, 0xFFFFFFFF},
        {L"99999999999.0.0.0", false, 0xFFFFFFFF, 0xFFFFFFFF},
        {L".1.2.3", false, 0xFFFFFFFF, 0xFFFFFFFF},
        {L"1.2.3.", false, 0x00010002, 0x00030000},
        {L"", false, 0xFFFFFFFF, 0xFFFFFFFF},
    };
    for (const auto& c : cases) {
        // Starts from values that no row expects, so a parse that leaves v untouched is noticed.
        BasVersion v{1, 2};
        EXPECT_EQ(basParseVersion(&v, c.text), c.ok) << platform::toUtf8(c.text);
        EXPECT_EQ(v.ms, c.ms) << platform::toUtf8(c.text);
        EXPECT_EQ(v.ls, c.ls) << platform::toUtf8(c.text);
    }
}

TEST_F(FileUtils, OwnBinaryCarriesTheProjectVersion)
{
    BasVersion expected = projectVersion();
    // Stops here if the build file could not be read, since comparing against zeros would prove
    // nothing.
    ASSERT_NE(expected.ms | expected.ls, 0u) << "project version not found";
    BasVersion v, product;
    ASSERT_EQ(basGetFileVersion(W(platform::executablePath()).c_str(), &v, &product), 0u);
    EXPECT_EQ(v.ms, expected.ms);
    EXPECT_EQ(v.ls, expected.ls);
    EXPECT_EQ(product.ms, expected.ms);
    EXPECT_EQ(product.ls, expected.ls);
    EXPECT_EQ(basBuildProductVersion().ms, expected.ms);

    BasVersion pv;
    EXPECT_EQ(basGetProductVersion(&pv), 0u) << "the running program's own file";
    EXPECT_EQ(pv.ms, expected.ms);
    EXPECT_EQ(pv.ls, expected.ls);
}

TEST_F(FileUtils, BuiltProgramCarriesTheProjectVersion)
{
    const std::string folder = std::string(TESSALOC_BINARY_DIR) + "/bin";
    const std::string program = folder + "/Tessaloc";
    if (::access(program.c_str(), X_OK) != 0)
        GTEST_SKIP() << "Tessaloc was not built in " << folder;
    // The look-ups basGetProductVersion makes when it runs inside that program.
    BasVersion v;
    ASSERT_EQ(basGetProductVersionFrom(W(folder + "/"), W(program), &v), 0u);
    const BasVersion expected = projectVersion();
    EXPECT_EQ(v.ms, expected.ms);
    EXPECT_EQ(v.ls, expected.ls);
}

TEST_F(FileUtils, ProductVersionLookUpOrder)
{
    const std::wstring self = W(platform::executablePath());
    const std::string unstamped = dir + "/plain";
    write(unstamped, "not an executable");
    BasVersion v;
    EXPECT_EQ(basGetFileVersion(W(unstamped).c_str(), &v), kBasErrorNothingFound);
    EXPECT_EQ(basGetFileVersion(L"/bin/sh", &v), kBasErrorNothingFound) << "an executable that is not ours";
    EXPECT_EQ(basGetFileVersion(W(dir + "/missing").c_str(), &v), kBasErrorFileNotFound);

    // The framework file beside the program wins.
    ASSERT_EQ(::symlink(platform::executablePath().c_str(), (dir + "/FenwoldFramework.exe").c_str()), 0);
    // The link leads to the stamped test program while the program argument has no stamp, so this
    // version can only come from the framework file.
    EXPECT_EQ(basGetProductVersionFrom(W(dir + "/"), W(unstamped), &v), 0u);
    EXPECT_EQ(v.ms, projectVersion().ms);
    // Neither carries a stamp: 777 and 0.0.0.0.
    EXPECT_EQ(basGetProductVersionFrom(W(dir + "/nowhere/"), W(unstamped), &v), kBasErrorNoVersion);
    // A failed look-up still writes its result and clears what the successful one above left in v.
    EXPECT_EQ(v.ms, 0u);
    EXPECT_EQ(v.ls, 0u);
    // An unstamped framework file falls back to the program.
    ::unlink((dir + "/FenwoldFramework.exe").c_str());
    // The link had to be removed first: writing through it would open the test program itself
    // instead of creating a new file.
    write(dir + "/FenwoldFramework.exe", "MZ");
    EXPECT_EQ(basGetProductVersionFrom(W(dir), self, &v), 0u);
    EXPECT_EQ(v.ls, projectVersion().ls);
}

TEST_F(FileUtils, HandMadeAndDamagedStampFiles)
{
    // A minimal ELF file with the version note, made without our compiler (the fuzz seed).
    const std::string seed = std::string(TESSALOC_SOURCE_DIR) + "/fuzz/basic_version/seeds/stamped.elf";
    std::ifstream in(seed, std::ios::binary);
    std::string elf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The header of a 64-bit ELF file takes 64 bytes, so the bytes changed below, the last at
    // 0x3E, lie inside the string.
    ASSERT_GT(elf.size(), 64u);
    // Each variant overwrites the same file. The version is compared only where success is
    // expected, and there it must be 1.0.0.1.
    auto check = [&](const std::string& bytes, uint32_t expected, const char* what) {
        write(dir + "/f", bytes);
        BasVersion v;
        EXPECT_EQ(basGetFileVersion(W(dir + "/f").c_str(), &v), expected) << what;
        if (expected == 0) {
            EXPECT_EQ(v.ms, 0x00010000u);
            EXPECT_EQ(v.ls, 0x00000001u);
        }
    };
    check(elf, 0, "intact");
    // Every damaged copy starts from the intact bytes, so each check meets a single defect.
    std::string bad = elf;
    bad[0x28] = '\x7f'; // section header offset far beyond the end
    check(bad, kBasErrorNothingFound, "section headers outside the file");
    bad = elf;
    bad[0x3E] = 9; // string table index beyond the section count
    check(bad, kBasErrorNothingFound, "string table index");
    // 70 bytes keep the whole header and six bytes after it, so the header can still be read.
    check(elf.substr(0, 70), kBasErrorNothingFound, "cut short");
    bad = elf;
    bad[5] = 2; // big-endian: not of this machine
    check(bad, kBasErrorNothingFound, "byte order");
}

TEST_F(FileUtils, DeleteDirectoryRemovesTreeButNeverFollowsLinks)
{
    const std::string outside = dir + "/outside";
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    write(outside + "/keep.txt", "precious");

    const std::string tree = dir + "/tree";
    ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((tree + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((tree + "/sub/deeper").c_str(), 0755), 0);
    write(tree + "/readonly.txt", "r");
    ::chmod((tree + "/readonly.txt").c_str(), 0444);
    write(tree + "/sub/deeper/file", "x");
    ASSERT_EQ(::mkdir((tree + "/locked").c_str(), 0755), 0);
    // The file goes in before the chmod below takes write permission from the folder. To remove
    // it, an ordinary user's deletion has to give that permission back first.
    write(tree + "/locked/inside", "y");
    ::chmod((tree + "/locked").c_str(), 0555);
    ASSERT_EQ(::symlink(outside.c_str(), (tree + "/sub/link-to-dir").c_str()), 0);
    ASSERT_EQ(::symlink((outside + "/keep.txt").c_str(), (tree + "/link-to-file").c_str()), 0);

    EXPECT_EQ(basDeleteDirectory(W(tree + "/").c_str()), 0u);
    EXPECT_FALSE(exists(tree));
    EXPECT_TRUE(exists(outside + "/keep.txt")) << "a link out of the tree was followed";

    // A path that is itself a link is refused and its target left alone.
    ASSERT_EQ(::symlink(outside.c_str(), (dir + "/alias").c_str()), 0);
    EXPECT_EQ(basDeleteDirectory(W(dir + "/alias").c_str()), kBasErrorDirectory);
    EXPECT_TRUE(exists(outside + "/keep.txt"));
    EXPECT_EQ(basDeleteDirectory(W(dir + "/missing").c_str()), kBasErrorFileNotFound);
    // The root folder and an empty path are refused as bad arguments, unlike a missing folder,
    // which is reported as not found.
    EXPECT_EQ(basDeleteDirectory(L"/"), kBasErrorInvalidParameter);
    EXPECT_EQ(basDeleteDirectory(L""), kBasErrorInvalidParameter);
}

TEST_F(FileUtils, ReadWholeFileAndClearReadOnly)
{
    write(dir + "/data", "abc");
    write(dir + "/empty", "");
    size_t size = 0;
    uint32_t error = 0;
    // The caller owns the block and releases it with free; its length comes back through size.
    void* block = basReadFileToGlobal(W(dir + "/data").c_str(), &size, &error);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(static_cast<char*>(block), size), "abc");
    std::free(block);
    // An empty file gives no block either, so a caller has to look at error to tell it from a
    // missing one.
    EXPECT_EQ(basReadFileToGlobal(W(dir + "/empty").c_str(), &size, &error), nullptr);
    EXPECT_EQ(error, kBasErrorNothingFound);
    EXPECT_EQ(basReadFileToGlobal(W(dir + "/missing").c_str(), &size, &error), nullptr);
    EXPECT_EQ(error, kBasErrorFileNotFound);

    ::chmod((dir + "/data").c_str(), 0444);
    EXPECT_EQ(basClearFileAttributes(W(dir + "/data").c_str(), kBasFileAttributeReadOnly), 0u);
    struct stat st;
    ASSERT_EQ(::stat((dir + "/data").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IWUSR);
    EXPECT_EQ(basClearFileAttributes(W(dir + "/missing").c_str(), kBasFileAttributeReadOnly), kBasErrorFileNotFound);
}

TEST_F(FileUtils, TempFileLandsInTheLibraryTempFolder)
{
    // The environment is shared by the whole process, so the old folder is put back before the
    // first assertion, which would leave the test on failure.
    std::wstring saved = basEnvironment().folders.TempPath;
    basEnvironment().folders.TempPath = W(dir);
    std::wstring name;
    int fd = basCreateTempFile(name);
    basEnvironment().folders.TempPath = saved;
    ASSERT_GE(fd, 0);
    ::close(fd);
    std::string n = platform::toUtf8(name);
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(n.rfind(dir + "/zrk", 0), 0u) << n;
    EXPECT_TRUE(exists(n));
}

} // namespace
