// Answer check support: writes variants of photos, the kinds a match meets besides the camera's
// own files.
//   tessaloc_photo_variants <folder> <kind>[,<kind>...] <photo> [<photo> ...]
// Kinds: WxH (resized, JPEG), progressive (the photo's own coefficients and EXIF, in progressive
// scans), progressive_444, progressive_422, progressive_420 (coded anew), portrait (the stored
// pixels a quarter turned), tiff (8-bit RGB), png, cut (the file's first 60 %).
// Each variant is named <photo's base name>_<kind>.<suffix>; prints one line per file written.
#include "../../../quorvex/tests/jpeg_encoder.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool writeJpeg(const std::string& path, const cv::Mat& picture, std::vector<int> parameters = {})
{
    parameters.insert(parameters.begin(), {cv::IMWRITE_JPEG_QUALITY, 92});
    return cv::imwrite(path, picture, parameters);
}

std::vector<uint8_t> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

bool writeBytes(const std::string& path, const std::vector<uint8_t>& bytes, size_t count)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(std::min(count, bytes.size())));
    return !bytes.empty() && static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fputs("usage: tessaloc_photo_variants <folder> <kind>[,<kind>...] <photo> [<photo> ...]\n", stderr);
        return 2;
    }
    const std::string folder = argv[1];
    std::vector<std::string> kinds;
    std::stringstream list(argv[2]);
    for (std::string kind; std::getline(list, kind, ',');)
        kinds.push_back(kind);
    int failures = 0;
    for (int i = 3; i < argc; ++i) {
        const std::string source = argv[i];
        const cv::Mat picture = cv::imread(source, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
        std::string stem = source.substr(source.find_last_of('/') + 1);
        stem = stem.substr(0, stem.find_last_of('.'));
        for (const std::string& kind : kinds) {
            const std::string base = folder + "/" + stem + "_" + kind;
            std::string path = base + ".jpg";
            bool written = false;
            int width = 0;
            int height = 0;
            char x = 0;
            std::istringstream size(kind);
            if (picture.empty()) {
                written = false;
            } else if (size >> width >> x >> height && x == 'x' && width > 0 && height > 0) {
                cv::Mat resized;
                cv::resize(picture, resized, cv::Size(width, height), 0, 0,
                    width < picture.cols ? cv::INTER_AREA : cv::INTER_CUBIC);
                written = writeJpeg(path, resized);
            } else if (kind == "progressive") {
                const std::vector<uint8_t> bytes = jpeg_encoder::transcode(readBytes(source), true, false);
                written = writeBytes(path, bytes, bytes.size());
            } else if (kind.rfind("progressive_", 0) == 0) {
                jpeg_encoder::options o;
                o.progressive = true;
                o.quality = 92;
                o.luma_h = kind == "progressive_444" ? 1 : 2;
                o.luma_v = kind == "progressive_420" ? 2 : 1;
                const std::vector<uint8_t> bytes = jpeg_encoder::encode(picture, o);
                written = writeBytes(path, bytes, bytes.size());
            } else if (kind == "portrait") {
                cv::Mat turned;
                cv::rotate(picture, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
                written = writeJpeg(path, turned);
            } else if (kind == "tiff") {
                path = base + ".tif";
                written = cv::imwrite(path, picture);
            } else if (kind == "png") {
                path = base + ".png";
                written = cv::imwrite(path, picture);
            } else if (kind == "cut") {
                const std::vector<uint8_t> bytes = readBytes(source);
                written = writeBytes(path, bytes, bytes.size() * 6 / 10);
            }
            if (written) {
                std::printf("%s\n", path.c_str());
            } else {
                std::fprintf(stderr, "tessaloc_photo_variants: %s of %s not written\n", kind.c_str(), source.c_str());
                ++failures;
            }
        }
    }
    return failures == 0 ? 0 : 1;
}
