/*
 * Checks the string and folder helpers of engine_utils.h against tables of inputs and against real
 * folders on disk. Paths built as fs::path pass through wide() first, because the helpers take
 * wide strings. The folder test works inside a TempDir, so what it creates goes away with the
 * test, and its steps depend on order: the folder must be absent, then made, then asked for again.
 */
#include "engine_utils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "exif_fixture.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace {

std::wstring wide(const fs::path& p)
{
    return platform::fromUtf8(p.string());
}

TEST(EngineUtils, EndsWithIgnoreCase)
{
    struct Case {
        const wchar_t* text;
        const wchar_t* suffix;
        bool expected;
    };
    const Case cases[] = {
        {L"C:\\a\\PHOTO.JPG", L".jpg", true},
        {L"x.JPEG", L".jpeg", true},
        {L".jpg", L".jpg", false}, // the suffix must be strictly shorter
        {L"jpg", L".jpg", false},
        {L"photo.jpg.png", L".jpg", false},
        {L"", L"", false},
        {L"a", L"", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ends_with_ignore_case(c.text, c.suffix), c.expected) << std::string(platform::toUtf8(c.text));
}

TEST(EngineUtils, LastPathComponents)
{
    // n counts the folders kept in front of the name: 1 turns /photos/2016/img_01.jpg into
    // 2016/img_01.jpg. An n beyond the depth gives the path back whole, leading slash included.
    struct Case {
        const wchar_t* path;
        int n;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {L"/photos/2016/img_01.jpg", 0, L"img_01.jpg"},
        {L"/photos/2016/img_01.jpg", 1, L"2016/img_01.jpg"},
        {L"/photos/2016/img_01.jpg", 2, L"photos/2016/img_01.jpg"},
        {L"/photos/2016/img_01.jpg", 9, L"/photos/2016/img_01.jpg"},
        // A backslash belongs to the name.
        {L"/photos/back\\slash.jpg", 0, L"back\\slash.jpg"},
        {L"/photos/a\\b/<script>\\x.jpg", 1, L"a\\b/<script>\\x.jpg"},
        {L"img_01.jpg", 0, L"img_01.jpg"},
        {L"/a/", 0, L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(last_path_components(c.path, c.n), c.expected) << c.n;
    // The name is cut at 255 characters: 300 letters go in and the first 255 come out.
    EXPECT_EQ(last_path_components(L"/x/" + std::wstring(300, L'n'), 0), std::wstring(255, L'n'));
}

TEST(EngineUtils, ToWstringVector)
{
    // A null item becomes an empty string and keeps its place, so later items keep their index.
    const wchar_t* items[] = {L"a", nullptr, L"\u00E9"};
    EXPECT_EQ(to_wstring_vector(items, 3), (std::vector<std::wstring> {L"a", L"", L"\u00E9"}));
    EXPECT_TRUE(to_wstring_vector(items, 0).empty());
    EXPECT_TRUE(to_wstring_vector(items, -1).empty());
    EXPECT_TRUE(to_wstring_vector(nullptr, 2).empty());
}

TEST(EngineUtils, ToUtf8)
{
    EXPECT_EQ(to_utf8(L"caf\u00E9 \U0001F600"), "caf\xC3\xA9 \xF0\x9F\x98\x80");
}

TEST(EngineUtils, Folders)
{
    exif_fixture::TempDir dir;
    const fs::path made = dir / "\u00E9t\u00E9";
    EXPECT_FALSE(folder_exists(wide(made)));
    EXPECT_EQ(ensure_folder(wide(made)), QUORVEX_OK);
    EXPECT_TRUE(fs::is_directory(made));
    // Asking for a folder that already exists counts as success.
    EXPECT_EQ(ensure_folder(wide(made)), QUORVEX_OK);

    // One level only: a missing parent is not created, and nothing is.
    const fs::path deep = dir / "missing" / "child";
    EXPECT_EQ(ensure_folder(wide(deep)), QUORVEX_CREATE_FOLDER_ERROR);
    EXPECT_FALSE(fs::exists(dir / "missing"));

    // A file is not a folder, and a folder cannot be made where a file stands.
    const fs::path file = dir / "file";
    std::ofstream(file) << "x";
    EXPECT_FALSE(folder_exists(wide(file)));
    EXPECT_EQ(ensure_folder(wide(file)), QUORVEX_CREATE_FOLDER_ERROR);
    EXPECT_FALSE(folder_exists(L""));
}

TEST(EngineUtils, HostProgramFolderIsTheExecutablesFolder)
{
    // On Linux this link names the running binary, which gives an expected value independent of
    // the helper.
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(host_program_folder(), wide(exe.parent_path()));
}

} // namespace
