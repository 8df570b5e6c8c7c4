#include "html_visualisation.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <boost/property_tree/json_parser.hpp>
#include <opencv2/imgcodecs.hpp>

#include "config.h"
#include "engine_log.h"
#include "engine_utils.h"
#include "image_input.h"
#include "json_result.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "quorvex/quorvex.h"

namespace fs = std::filesystem;

namespace {

constexpr int kThumbnailLimit = 800;
const wchar_t kThumbnailFolder[] = L"data/thumbnails";

bool write_all(FILE* file, const std::string& bytes)
{
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
        return false;
    return std::fflush(file) == 0 && !std::ferror(file);
}

// Copies everything inside the resource folder into the output folder, replacing older copies.
// A missing or partly copied viewer does not stop the data from being written; it is logged.
void copy_resources(const std::wstring& resources, const std::wstring& output)
{
    std::error_code ec;
    const fs::path from(platform::nativePath(resources));
    const fs::path to(platform::nativePath(output));
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    if (ec) {
        QUORVEX_LOG(WARNING) << "get_html_visualization: resources " << from.string()
                             << " not copied: " << ec.message();
    }
}

// The image arrays the mode names: sensors[].images for sensor results, the root's "images"
// members otherwise. Missing members throw the property tree's path error.
std::vector<json_tree*> image_arrays(json_tree& root, int mode)
{
    std::vector<json_tree*> arrays;
    if (mode == 0) {
        for (auto& sensor : root.get_child(L"sensors"))
            arrays.push_back(&sensor.second.get_child(L"images"));
    } else {
        for (auto& member : root) {
            if (member.first == L"images")
                arrays.push_back(&member.second);
        }
    }
    return arrays;
}

quorvex_error_code visualise(const wchar_t* json, const wchar_t* output_folder, int mode)
{
    if (!json || !output_folder || !*output_folder)
        return QUORVEX_FILE_ERROR;
    const std::wstring output = output_folder;

    const std::wstring resources = engine_install_folder()
        + (mode == 0 ? L"/misc/svg_sensor_resources" : L"/misc/svg_claims_resources");
    copy_resources(resources, output);

    // The thumbnails' folder does not rely on the resources having brought "data" along.
    ensure_folder(output);
    ensure_folder(output + L"/data");
    ensure_folder(output + L"/data/thumbnails");

    json_tree root;
    std::wistringstream in{std::wstring(json)};
    boost::property_tree::read_json(in, root);

    for (json_tree* images : image_arrays(root, mode)) {
        for (auto& image : *images) {
            const std::wstring path = image.second.get<std::wstring>(L"result.path");
            const std::wstring name = last_path_components(path, 0);
            cv::Mat picture;
            read_image_for_view(picture, path.c_str(), cv::IMREAD_COLOR, true);
            if (picture.empty()) {
                QUORVEX_LOG(ERROR) << "get_html_visualization: cannot read " << to_utf8(path);
                return QUORVEX_FILE_ERROR;
            }
            const std::wstring relative = std::wstring(kThumbnailFolder) + L"/" + name;
            const quorvex_error_code written =
                w_write_image((output + L"/" + relative).c_str(), picture, kThumbnailLimit);
            if (written != QUORVEX_OK) {
                QUORVEX_LOG(ERROR) << "get_html_visualization: cannot write thumbnail "
                                   << to_utf8(output + L"/" + relative);
                return written;
            }
            image.second.put(L"result.thumbnail", relative);
        }
    }

    const std::string text = platform::toUtf8(L"var JSON = " + write_json_text(root));
    if (!write_whole_file(output + L"/data/data.txt", text, true)) {
        QUORVEX_LOG(ERROR) << "get_html_visualization: cannot write "
                           << to_utf8(output + L"/data/data.txt");
        return QUORVEX_FILE_WRITE_ERROR;
    }
    return QUORVEX_OK;
}

} // namespace

bool write_whole_file(const std::wstring& path, const std::string& bytes, bool replace)
{
    const std::string target = platform::nativePath(path);
    static std::atomic<unsigned> serial{0};
    const std::string written = replace
        ? target + ".tmp" + std::to_string(static_cast<long>(::getpid())) + "_"
            + std::to_string(serial.fetch_add(1))
        : target;
    FILE* file = std::fopen(written.c_str(), "wbe");
    if (!file)
        return false;
    // Only a plain file that this call wrote is removed after a failure, never a device or pipe.
    struct stat info {};
    const bool regular = ::fstat(::fileno(file), &info) == 0 && S_ISREG(info.st_mode);
    bool ok = write_all(file, bytes);
    if (ok && replace)
        ok = ::fsync(::fileno(file)) == 0;
    ok = (std::fclose(file) == 0) && ok;
    if (ok && replace)
        ok = std::rename(written.c_str(), target.c_str()) == 0;
    if (!ok && regular)
        std::remove(written.c_str());
    return ok;
}

QUORVEX_API quorvex_error_code get_html_visualization(const wchar_t* json,
    const wchar_t* output_folder, int mode)
{
    // Unparseable text and missing members end the call as a file error, never as an exception
    // in the host.
    return guarded_export("get_html_visualization", QUORVEX_FILE_ERROR, nullptr,
        [&] { return visualise(json, output_folder, mode); });
}
