#include "matching.h"

#include <cmath>
#include <cstdlib>
#include <functional>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "engine_log.h"
#include "engine_utils.h"
#include "fingerprint_record.h"
#include "image_input.h"
#include "json_result.h"
#include "resize_part.h"
#include "residual.h"

namespace {

// A photo whose crop is this flat gives no usable residual.
constexpr float MAX_FLAT_SHARE = 0.2f;

void report(quorvex_match_progress progress, int percent)
{
    if (progress != nullptr)
        progress(percent);
}

// Adds the half-turn residual to a photo whose central residual is taken. crop(rect) gives the
// pixels under rect of the landscape picture of this size (empty when they are not at hand).
template <typename Crop>
quorvex_error_code add_turned_residual(const cv::Size& size, Crop&& crop, tested_photo_s* photo)
{
    const cv::Rect mirrored = mirrored_crop_rect(size);
    photo->centred = centre_pattern(photo->record.fingerprint);
    if (mirrored == central_crop_rect(size)) {
        // The same sensor pixels: turning the centred residual is all it takes.
        rotate_180(photo->record.fingerprint, photo->turned);
        rotate_180(photo->centred.centred, photo->centred_turned.centred);
        photo->centred_turned.energy = photo->centred.energy;
        return QUORVEX_OK;
    }
    sensor_fingerprint_s other;
    const quorvex_error_code code = extract_noise_residual_at(crop(mirrored),
        cv::Rect(0, 0, SENSOR_CROP_SIZE, SENSOR_CROP_SIZE), &other, true, false);
    if (code != QUORVEX_OK)
        return code;
    rotate_180(other.fingerprint, photo->turned);
    photo->centred_turned = centre_pattern(photo->turned);
    return QUORVEX_OK;
}

// The pixels of a tested photo resized to another size that its residuals read: the central and
// the mirrored crop of the resized picture, made from only the part of the photo they depend on.
struct resized_crops_s {
    cv::Size size;   // the picture resized
    cv::Rect crops;  // both crops, in the resized picture
    cv::Rect source; // the part of the landscape photo they read
};

resized_crops_s resized_crops(const cv::Size& landscape, const cv::Size& size)
{
    resized_crops_s r;
    r.size = size;
    r.crops = central_crop_rect(size) | mirrored_crop_rect(size);
    r.source = cubic_resize_source(landscape, size, r.crops);
    return r;
}

// The part of the landscape photo under rect: at hand when it was decoded, else decoded now.
// Empty when the file can no longer be read (changed since).
cv::Mat landscape_part(const std::wstring& path, const stored_pixels_s& pixels, const cv::Rect& rect)
{
    cv::Mat part = landscape_region(pixels, rect);
    if (!part.empty())
        return part;
    const cv::Rect stored = stored_rect(pixels.size, rect);
    stored_pixels_s again;
    if (!w_read_image_part(path.c_str(), cv::IMREAD_COLOR, nullptr, nullptr, nullptr,
            [&stored](const cv::Size&) { return stored; }, &again)
        || again.size != pixels.size)
        return cv::Mat();
    return landscape_region(again, rect);
}

// The residuals of the photo resized to another size, taken from the crops of the resized picture.
// False when the part of the photo they depend on can no longer be read; otherwise *code is the
// residuals' status.
bool resized_tested_photo(const std::wstring& path, const stored_pixels_s& pixels, const tested_photo_s& tested,
    const cv::Size& size, tested_photo_s* scaled, quorvex_error_code* code)
{
    const cv::Size landscape = landscape_size(pixels.size);
    const cv::Rect crops = resized_crops(landscape, size).crops;
    const cv::Mat part = resized_landscape_part(landscape, size, crops,
        [&](const cv::Rect& rect) { return landscape_part(path, pixels, rect); });
    if (part.empty())
        return false;
    *code = extract_tested_residuals(size,
        [&](const cv::Rect& rect) { return (rect & crops) == rect ? part(rect - crops.tl()) : cv::Mat(); }, scaled);
    if (*code == QUORVEX_OK) {
        scaled->record.make = tested.record.make;
        scaled->record.model = tested.record.model;
        scaled->record.orientation = tested.record.orientation;
        scaled->record.width = size.width;
        scaled->record.height = size.height;
    }
    return true;
}

json_tree sensor_tree(const std::wstring& name, const sensor_fingerprint_s& f)
{
    json_tree sensor;
    sensor.put(L"path", name);
    sensor.put(L"make", widen_latin1(f.make));
    sensor.put(L"model", widen_latin1(f.model));
    sensor.put(L"width", json_number(static_cast<long long>(f.width)));
    sensor.put(L"height", json_number(static_cast<long long>(f.height)));
    json_tree references;
    for (const std::wstring& path : f.reference_images) {
        json_tree element;
        element.put(L"path", path);
        references.push_back(std::make_pair(std::wstring(), element));
    }
    sensor.add_child(L"reference_images", references);
    return sensor;
}

} // namespace

void ignore_progress(int) {}
void ignore_progress(int, float, float) {}

centred_pattern_s centre_pattern(const cv::Mat& pattern)
{
    centred_pattern_s out;
    if (pattern.empty() || pattern.type() != CV_32FC1)
        return out;
    cv::subtract(pattern, cv::Scalar(cv::mean(pattern)[0]), out.centred);
    const double energy = out.centred.dot(out.centred);
    // A value that is not finite spreads through the mean into the energy.
    if (std::isfinite(energy) && energy > 0.0)
        out.energy = energy;
    return out;
}

bool correlate_centred(const centred_pattern_s& a, const centred_pattern_s& b, double* corr)
{
    if (a.energy <= 0.0 || b.energy <= 0.0 || a.centred.size() != b.centred.size())
        return false;
    *corr = a.centred.dot(b.centred) / std::sqrt(a.energy * b.energy);
    return std::isfinite(*corr);
}

bool normalised_correlation(const cv::Mat& a, const cv::Mat& b, double* corr)
{
    return correlate_centred(centre_pattern(a), centre_pattern(b), corr);
}

void classify_correlation(match_result_s* r)
{
    const double c = r->corr;
    struct Step {
        double at_least;
        float probability;
    };
    static const Step steps[] = {{0.016, 0.999f}, {0.014, 0.995f}, {0.013, 0.99f}, {0.01, 0.95f}};
    r->sensor_matched = 0;
    r->probability = 0.0f;
    for (const Step& s : steps) {
        if (c >= s.at_least) {
            r->sensor_matched = 1;
            r->probability = s.probability;
            break;
        }
    }
}

quorvex_error_code extract_tested_residuals(const cv::Size& size,
    const std::function<cv::Mat(const cv::Rect&)>& crop, tested_photo_s* photo)
{
    const cv::Rect central = central_crop_rect(size);
    if (central.width < SENSOR_CROP_SIZE || central.height < SENSOR_CROP_SIZE)
        return QUORVEX_SMALL_RESOLUTION_ERROR;
    const quorvex_error_code code = extract_noise_residual_at(crop(central),
        cv::Rect(0, 0, SENSOR_CROP_SIZE, SENSOR_CROP_SIZE), &photo->record, true, false);
    if (code != QUORVEX_OK)
        return code;
    return add_turned_residual(size, crop, photo);
}

quorvex_error_code extract_tested_residuals(const cv::Mat& picture, tested_photo_s* photo)
{
    const cv::Rect all(0, 0, picture.cols, picture.rows);
    return extract_tested_residuals(picture.size(),
        [&](const cv::Rect& rect) { return (rect & all) == rect ? picture(rect) : cv::Mat(); }, photo);
}

quorvex_error_code correlate_fingerprints(match_result_s* out, const sensor_fingerprint_s& f,
    const centred_pattern_s& pattern, const tested_photo_s& photo)
{
    *out = match_result_s();
    if (pattern.energy <= 0.0)
        return QUORVEX_CONSTANT_AREAS_ERROR;
    if (!same_camera(f, photo.record))
        out->code = QUORVEX_MAKE_MODEL_ERROR;
    double c1 = 0.0;
    if (photo.record.constant_area_ratio >= MAX_FLAT_SHARE
        || !correlate_centred(pattern, photo.centred, &c1)) {
        // Nothing of the sensor can be seen in this photo: no correlation to speak of.
        out->corr = 0.0f;
        out->code = QUORVEX_CONSTANT_AREAS_ERROR;
        QUORVEX_LOG(INFO) << "  High rate of constant areas of tested image -- interrputing the corraltion test.";
        return QUORVEX_OK;
    }
    out->corr = static_cast<float>(c1);
    QUORVEX_LOG(INFO) << "  Correlation value: " << out->corr;
    double c2 = 0.0;
    if (correlate_centred(pattern, photo.centred_turned, &c2)) {
        QUORVEX_LOG(INFO) << "  Correlation value of rotated test image: " << c2;
        if (static_cast<float>(c2) > out->corr)
            out->corr = static_cast<float>(c2);
    }
    QUORVEX_LOG(INFO) << "  Selected correlation value: " << out->corr;
    return QUORVEX_OK;
}

quorvex_error_code decide_match(const sensor_fingerprint_s& f, const centred_pattern_s& pattern,
    const tested_photo_s& photo, int mode, match_result_s* out)
{
    const cv::Mat& residual = photo.record.fingerprint;
    if (residual.rows < SENSOR_CROP_SIZE || residual.cols < SENSOR_CROP_SIZE)
        return QUORVEX_SMALL_RESOLUTION_ERROR;
    if (mode == 0 && (photo.record.height != f.height || photo.record.width != f.width))
        return QUORVEX_VARIOUS_RESOLUTIONS_ERROR;
    *out = match_result_s();
    match_result_s local;
    const quorvex_error_code code = correlate_fingerprints(&local, f, pattern, photo);
    if (code == QUORVEX_OK && local.corr > out->corr)
        *out = local;
    classify_correlation(out);
    return code;
}

quorvex_error_code match_photos_to_fingerprints(const std::vector<std::wstring>& names,
    const std::vector<sensor_fingerprint_s>& fingerprints, bool from_files,
    const std::vector<std::wstring>& photos, int mode, wchar_t** result_json,
    quorvex_match_progress progress)
{
    report(progress, 0);
    const size_t count = names.size();
    // Fingerprint files are read and deciphered once per call, when first needed.
    std::vector<sensor_fingerprint_s> loaded(from_files ? count : 0);
    std::vector<bool> ready(count, !from_files);
    std::vector<centred_pattern_s> patterns(count);
    if (!from_files)
        for (size_t f = 0; f < count; ++f)
            patterns[f] = centre_pattern(fingerprints[f].fingerprint);
    std::vector<json_tree> sensors;
    std::vector<std::vector<json_tree>> images(count);
    int counter = 0;
    const float pairs = static_cast<float>(photos.size() * count);

    for (const std::wstring& path : photos) {
        tested_photo_s tested;
        // As stored, and from a JPEG only the crops, and for a fingerprint of another size the
        // part of the photo its resized crops read (never the whole picture). Fingerprint files
        // not read yet cannot tell; should one ask for a part not at hand, it is decoded then.
        stored_pixels_s pixels;
        json_tree base;
        base.put(L"code", json_number(static_cast<long long>(QUORVEX_OK)));
        base.put(L"message", std::wstring());
        const auto resized_parts = [&](const cv::Size& landscape) {
            cv::Rect parts;
            if (mode != 2)
                return parts;
            for (size_t f = 0; f < count; ++f) {
                const sensor_fingerprint_s& fp = from_files ? loaded[f] : fingerprints[f];
                const cv::Size size(fp.width, fp.height);
                if (ready[f] && size != landscape && !size.empty()) {
                    const cv::Rect source = resized_crops(landscape, size).source;
                    parts = parts.empty() ? source : parts | source;
                }
            }
            return parts;
        };
        quorvex_error_code st = get_stored_image_fingerprint(path.c_str(), &tested.record, pixels, resized_parts, true, false);
        if (st == QUORVEX_OK)
            st = add_turned_residual(landscape_size(pixels.size),
                [&](const cv::Rect& rect) { return landscape_region(pixels, rect); }, &tested);
        if (st != QUORVEX_OK) {
            base.put(L"code", json_number(static_cast<long long>(st)));
            base.put(L"message", std::wstring(L"Unable to extract sensor fingerprint"));
        }
        base.put(L"result.path", path);
        QUORVEX_LOG(INFO) << "Tested image fingerprint:   " << trace_samples(tested.record.fingerprint);

        for (size_t f = 0; f < count; ++f) {
            if (!ready[f]) {
                const quorvex_error_code read = read_fingerprint_from_file(&loaded[f], names[f]);
                if (read != QUORVEX_OK)
                    return read;
                patterns[f] = centre_pattern(loaded[f].fingerprint);
                ready[f] = true;
            }
            const sensor_fingerprint_s& fp = from_files ? loaded[f] : fingerprints[f];
            QUORVEX_LOG(INFO) << "Camera fingerprint read from disk:   " << trace_samples(fp.fingerprint);
            ++counter;
            report(progress, static_cast<int>(static_cast<float>(counter) / pairs * 100));
            if (sensors.size() < f + 1)
                sensors.push_back(sensor_tree(names[f], fp));

            json_tree entry = base;
            if (st != QUORVEX_OK) {
                images[f].push_back(entry);
                continue;
            }
            QUORVEX_LOG(INFO) << "match_device_origins for: " << to_utf8(path) << " and "
                              << to_utf8(names[f]);
            match_result_s result;
            quorvex_error_code code = QUORVEX_OK;
            tested_photo_s scaled;
            const bool resize = mode == 2 && (tested.record.height != fp.height || tested.record.width != fp.width);
            if (resize) {
                QUORVEX_LOG(INFO) << "Resizing the test image..";
                if (!resized_tested_photo(path, pixels, tested, cv::Size(fp.width, fp.height), &scaled, &code)) {
                    entry.put(L"code", json_number(static_cast<long long>(QUORVEX_FILE_ERROR)));
                    entry.put(L"message", std::wstring(L"Unable to extract sensor fingerprint"));
                    images[f].push_back(entry);
                    continue;
                }
            }
            if (code == QUORVEX_OK)
                code = decide_match(fp, patterns[f], resize ? scaled : tested, mode, &result);
            json_tree& r = entry.get_child(L"result");
            if (code != QUORVEX_OK) {
                entry.put(L"code", json_number(static_cast<long long>(code)));
                r.put(L"remark", json_number(static_cast<long long>(code)));
                entry.put(L"message", L"Unable to match sensor fingerprints: " + names[f]);
            } else {
                r.put(L"sensor_matched", json_number(static_cast<long long>(result.sensor_matched)));
                r.put(L"probability", json_number(result.probability));
                r.put(L"corr", json_number(result.corr));
                r.put(L"remark", json_number(static_cast<long long>(result.code)));
            }
            images[f].push_back(entry);
        }
    }

    json_tree list;
    for (size_t f = 0; f < sensors.size(); ++f) {
        json_tree element;
        element.add_child(L"sensor", sensors[f]);
        json_tree entries;
        for (const json_tree& entry : images[f])
            entries.push_back(std::make_pair(std::wstring(), entry));
        element.add_child(L"images", entries);
        list.push_back(std::make_pair(std::wstring(), element));
    }
    json_tree root;
    root.add_child(L"sensors", list);
    if (result_json != nullptr) {
        wchar_t* text = allocate_out_text(write_json_text(root));
        if (text == nullptr)
            return QUORVEX_MEMORY_ERROR;
        *result_json = text;
    }
    report(progress, 100);
    return QUORVEX_OK;
}

quorvex_error_code match_device_origins(const wchar_t** fingerprint_paths, int fingerprint_count,
    const wchar_t** photo_paths, int photo_count, int mode, wchar_t** result_json,
    quorvex_match_progress progress)
{
    return guarded_export("match_device_origins", QUORVEX_GENERAL_ERROR, nullptr, [&] {
        return match_photos_to_fingerprints(to_wstring_vector(fingerprint_paths, fingerprint_count),
            {}, true, to_wstring_vector(photo_paths, photo_count), mode, result_json, progress);
    });
}

quorvex_error_code match_device_origins(const wchar_t* fingerprint_path, const wchar_t* photo_path,
    int mode, wchar_t** result_json, quorvex_match_progress progress)
{
    const wchar_t* fingerprints[] = {fingerprint_path};
    const wchar_t* photos[] = {photo_path};
    return match_device_origins(fingerprints, 1, photos, 1, mode, result_json, progress);
}

quorvex_error_code match_device_origins(const fingerprint_binary_s* fingerprint,
    const wchar_t* photo_path, int mode, wchar_t** result_json, quorvex_match_progress progress)
{
    return guarded_export("match_device_origins", QUORVEX_GENERAL_ERROR, nullptr, [&] {
        if (fingerprint == nullptr || fingerprint->size < 0
            || (fingerprint->data == nullptr && fingerprint->size != 0))
            return QUORVEX_ENCRYPTION_ERROR;
        std::vector<sensor_fingerprint_s> records(1);
        const quorvex_error_code code = load_fingerprint_record(fingerprint->data,
            static_cast<size_t>(fingerprint->size), &records[0]);
        if (code != QUORVEX_OK)
            return code;
        return match_photos_to_fingerprints({std::wstring()}, records, false,
            to_wstring_vector(&photo_path, 1), mode, result_json, progress);
    });
}

quorvex_error_code match_device_origin(const wchar_t* reference_photo_path, const wchar_t* photo_path,
    int mode, wchar_t** result_json, quorvex_match_progress progress)
{
    return guarded_export("match_device_origin", QUORVEX_GENERAL_ERROR, nullptr, [&] {
        fingerprint_binary_s record;
        wchar_t* file_name = nullptr;
        wchar_t* status = nullptr;
        const wchar_t* references[] = {reference_photo_path};
        quorvex_error_code code = get_sensor_fingerprint(references, 1, &record, &file_name, L"",
            false, &status, ignore_progress);
        std::free(status);
        std::free(file_name);
        if (code != QUORVEX_OK) {
            release_fingerprint(&record);
            return code;
        }
        code = match_device_origins(&record, photo_path, mode, result_json, progress);
        release_fingerprint(&record);
        return code;
    });
}
