#pragma once
// A temporary folder per test, and the engine pointed at a stand-in installation folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "../src/config.h"
#include "../src/json_result.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace install_fixture {

namespace fs = std::filesystem;

inline fs::path make_temp_folder(const char* prefix)
{
    std::string pattern = platform::joinPath(platform::tempDir(), std::string(prefix) + "_XXXXXX");
    if (!::mkdtemp(pattern.data()))
        return {};
    return pattern;
}

inline bool write_file(const fs::path& path, const std::string& bytes, bool executable = false)
{
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
        if (!out.good())
            return false;
    }
    return !executable || ::chmod(path.c_str(), 0755) == 0;
}

inline std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::wstring wide(const fs::path& path)
{
    return platform::fromUtf8(path.string());
}

// One tested photo as the matching result carries it.
struct photo_result {
    std::wstring path;
    bool compared = true; // false: the photo failed before the comparison
};

// A matching result in the engine's own form: one sensor, the photos in order.
inline std::wstring matching_result_json(const std::vector<photo_result>& photos)
{
    json_tree root;
    json_tree sensors;
    json_tree sensor_entry;
    json_tree& sensor = sensor_entry.put_child(L"sensor", json_tree());
    sensor.put(L"path", L"C:\\fingerprints\\camera.fp");
    sensor.put(L"make", L"NIKON CORPORATION");
    sensor.put(L"model", L"NIKON D70");
    sensor.put(L"width", L"3008");
    sensor.put(L"height", L"2000");
    json_tree refs;
    json_tree ref;
    ref.put(L"path", L"/reference/Nikon_D70_0_19929.JPG");
    refs.push_back({L"", ref});
    sensor.put_child(L"reference_images", refs);
    json_tree images;
    for (const photo_result& p : photos) {
        json_tree image;
        image.put(L"code", p.compared ? L"200" : L"410");
        image.put(L"message", p.compared ? L"" : L"Unable to extract sensor fingerprint");
        json_tree result;
        result.put(L"path", p.path);
        if (p.compared) {
            result.put(L"sensor_matched", L"1");
            result.put(L"probability", L"0.999000013");
            result.put(L"corr", L"0.0421337485");
            result.put(L"remark", L"200");
        } else {
            result.put(L"remark", L"410");
        }
        image.put_child(L"result", result);
        images.push_back({L"", image});
    }
    sensor_entry.put_child(L"images", images);
    sensors.push_back({L"", sensor_entry});
    root.put_child(L"sensors", sensors);
    return write_json_text(root);
}

// Owns a temporary folder for the test and points the engine's installation folder at
// <temp>/install; restores the host program's folder afterwards.
class InstallFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = make_temp_folder("quorvex_install");
        ASSERT_FALSE(root_.empty());
        install_ = root_ / "install";
        fs::create_directories(install_);
        set_engine_install_folder_for_tests(wide(install_));
        // The programs the engine starts are Qt programs: without a runtime folder, Qt makes
        // one in the temporary folder and leaves it there.
        if (!std::getenv("XDG_RUNTIME_DIR")) {
            const fs::path runtime = root_ / "runtime";
            ::mkdir(runtime.c_str(), 0700);
            ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            own_runtime_ = true;
        }
    }
    void TearDown() override
    {
        set_engine_install_folder_for_tests(L"");
        if (own_runtime_)
            ::unsetenv("XDG_RUNTIME_DIR");
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    fs::path root_;
    fs::path install_;
    bool own_runtime_ = false;
};

} // namespace install_fixture
