#pragma once
// Synthetic cameras for tests that need no real photos. Each camera has a fixed multiplicative
// sensor pattern K: a photo is scene * (1 + K) plus fresh random noise, in stored-pixel
// orientation, so that photos of one camera share K and photos of two cameras share nothing.
// Scenes are smooth textures (sinusoids and soft blobs) that differ from photo to photo.
// Photos can be saved as JPEG, optionally with an EXIF segment holding make, model and
// orientation.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "platform/text.h"

namespace synthetic {

// A smooth, textured colour scene (CV_32FC3, values about 30..225): no flat tiles, few strong
// edges, so it passes the quality check.
inline cv::Mat textured_scene(cv::Size size, uint64_t seed)
{
    cv::RNG rng(seed * 2654435761u + 17);
    cv::Mat scene(size, CV_32FC3, cv::Scalar(128, 128, 128));
    std::vector<cv::Mat> planes;
    cv::split(scene, planes);
    for (int wave = 0; wave < 6; ++wave) {
        const double fx = rng.uniform(0.004, 0.05);
        const double fy = rng.uniform(0.004, 0.05);
        const double px = rng.uniform(0.0, CV_2PI);
        const double py = rng.uniform(0.0, CV_2PI);
        cv::Mat row(1, size.width, CV_32F);
        cv::Mat col(size.height, 1, CV_32F);
        for (int x = 0; x < size.width; ++x)
            row.at<float>(0, x) = static_cast<float>(std::sin(fx * x + px));
        for (int y = 0; y < size.height; ++y)
            col.at<float>(y, 0) = static_cast<float>(std::cos(fy * y + py));
        const cv::Mat product = col * row;
        for (cv::Mat& plane : planes)
            plane += product * rng.uniform(-22.0, 22.0);
    }
    cv::merge(planes, scene);
    return cv::min(cv::max(scene, 30.0), 225.0);
}

class Camera {
public:
    // strength is the standard deviation of K.
    explicit Camera(uint64_t seed, cv::Size size = cv::Size(1024, 768), float strength = 0.03f)
        : seed_(seed), pattern_(size, CV_32F)
    {
        cv::RNG(seed * 7919 + 1).fill(pattern_, cv::RNG::NORMAL, 0.0, strength);
    }

    cv::Size size() const { return pattern_.size(); }
    const cv::Mat& pattern() const { return pattern_; }

    // 8-bit BGR photo of scene number `scene`.
    cv::Mat photo(uint64_t scene) const
    {
        const cv::Mat lit = textured_scene(size(), scene * 1000003 + 11);
        cv::Mat gain;
        cv::Mat ones(size(), CV_32F, cv::Scalar(1.0f));
        cv::merge(std::vector<cv::Mat>(3, ones + pattern_), gain);
        cv::Mat noise(size(), CV_32FC3);
        cv::RNG(seed_ * 1315423911u + scene * 2654435761u + 5).fill(noise, cv::RNG::NORMAL, 0.0, 1.5);
        cv::Mat photo;
        cv::Mat(lit.mul(gain) + noise).convertTo(photo, CV_8UC3);
        return photo;
    }

private:
    uint64_t seed_;
    cv::Mat pattern_;
};

// APP1 EXIF segment (marker included) with Make and Model (left out when empty) and
// Orientation (left out when 0), little-endian.
inline std::vector<uint8_t> exif_segment(const std::string& make, const std::string& model,
    int orientation)
{
    struct Entry {
        uint16_t tag;
        uint16_t type;
        std::string text;
        uint16_t value;
    };
    std::vector<Entry> entries;
    if (!make.empty())
        entries.push_back({0x010F, 2, make, 0});
    if (!model.empty())
        entries.push_back({0x0110, 2, model, 0});
    if (orientation != 0)
        entries.push_back({0x0112, 3, "", static_cast<uint16_t>(orientation)});

    std::vector<uint8_t> tiff = {'I', 'I', 0x2A, 0, 8, 0, 0, 0};
    auto put16 = [&tiff](uint32_t v) {
        tiff.push_back(v & 0xFF);
        tiff.push_back((v >> 8) & 0xFF);
    };
    auto put32 = [&](uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    put16(static_cast<uint32_t>(entries.size()));
    uint32_t data_offset = 8 + 2 + 12 * static_cast<uint32_t>(entries.size()) + 4;
    std::vector<uint8_t> data;
    for (const Entry& e : entries) {
        put16(e.tag);
        put16(e.type);
        if (e.type == 2) {
            const uint32_t count = static_cast<uint32_t>(e.text.size() + 1);
            put32(count);
            if (count <= 4) {
                std::string padded = e.text;
                padded.resize(4, '\0');
                tiff.insert(tiff.end(), padded.begin(), padded.end());
            } else {
                put32(data_offset + static_cast<uint32_t>(data.size()));
                data.insert(data.end(), e.text.begin(), e.text.end());
                data.push_back(0);
            }
        } else {
            put32(1);
            put16(e.value);
            put16(0);
        }
    }
    put32(0);
    tiff.insert(tiff.end(), data.begin(), data.end());

    const size_t length = 2 + 6 + tiff.size();
    std::vector<uint8_t> segment = {0xFF, 0xE1, static_cast<uint8_t>(length >> 8),
        static_cast<uint8_t>(length & 0xFF), 'E', 'x', 'i', 'f', 0, 0};
    segment.insert(segment.end(), tiff.begin(), tiff.end());
    return segment;
}

// JPEG bytes of the photo; with an EXIF segment right after the start-of-image marker when any
// of make, model or orientation is given.
inline std::vector<uint8_t> encode_jpeg(const cv::Mat& photo, int quality = 92,
    const std::string& make = "", const std::string& model = "", int orientation = 0)
{
    std::vector<uint8_t> bytes;
    cv::imencode(".jpg", photo, bytes, {cv::IMWRITE_JPEG_QUALITY, quality});
    if (make.empty() && model.empty() && orientation == 0)
        return bytes;
    const std::vector<uint8_t> segment = exif_segment(make, model, orientation);
    bytes.insert(bytes.begin() + 2, segment.begin(), segment.end());
    return bytes;
}

inline bool write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// A fresh folder under the temporary folder, removed with everything in it at the end.
class TempFolder {
public:
    explicit TempFolder(const std::string& label)
    {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path()
            / (label + "_" + std::to_string(random()) + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path file(const std::string& name) const { return path_ / name; }
    std::wstring wide(const std::string& name) const { return platform::fromUtf8(file(name).string()); }

private:
    std::filesystem::path path_;
};

// Saves photos first..first+count-1 of the camera as JPEG files named prefix_<n>.jpg and
// returns their paths as wide strings.
inline std::vector<std::wstring> save_photos(const Camera& camera, const TempFolder& folder,
    const std::string& prefix, int first, int count, int quality = 92,
    const std::string& make = "", const std::string& model = "", int orientation = 0)
{
    std::vector<std::wstring> paths;
    for (int n = first; n < first + count; ++n) {
        const std::filesystem::path path = folder.file(prefix + "_" + std::to_string(n) + ".jpg");
        write_bytes(path, encode_jpeg(camera.photo(n), quality, make, model, orientation));
        paths.push_back(platform::fromUtf8(path.string()));
    }
    return paths;
}

} // namespace synthetic
