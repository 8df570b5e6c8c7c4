/*
 * Builds one camera fingerprint out of several photos and hands it over enciphered.
 * build_sensor_fingerprint takes each photo's residual, checks the photo against the first one,
 * adds the residual to a running sum and records two convergence figures; after the last photo it
 * averages and then decorrelates. get_sensor_fingerprint runs that on a local record, derives the
 * file name from it and passes it to save_fingerprint_struct. A photo that fails or does not match
 * ends the build at once.
 */
#include "fingerprint_build.h"

#include <cmath>

#include <opencv2/imgproc.hpp>

#include "decorrelation.h"
#include "engine_log.h"
#include "engine_utils.h"
#include "fingerprint_record.h"
#include "json_result.h"
#include "residual.h"

namespace {

void report(quorvex_build_progress progress, int percent, float nmse, float variance)
{
    if (progress != nullptr)
        progress(percent, nmse, variance);
}

void write_status(wchar_t** status_json, int code, const std::wstring& message)
{
    if (status_json != nullptr)
        set_out_text(status_json, building_status_json(code, message));
}

} // namespace

// Appends one figure to each vector, so both stay as long as the photo list, which
// check_fingerprint_record demands on loading.
void update_fingerprint_statistics(const cv::Mat& sum, const cv::Mat& next_sum, int i,
    std::vector<float>* nmse, std::vector<float>* variance)
{
    cv::Mat step;
    // For photo 0 the sum is all zeros, so a residual of 0.4 everywhere gives a step of 0.2 and an
    // nmse of 0.2.
    cv::absdiff(next_sum * (1.0 / (i + 2)), sum * (1.0 / (i + 1)), step);
    const double total = cv::sum(step)[0];
    nmse->push_back(static_cast<float>(total) / static_cast<float>(sum.rows * sum.cols));

    const cv::Mat mean = next_sum / static_cast<float>(i + 1);
    const int channels[] = {0};
    const int bins[] = {200};
    const float range[] = {-5.0f, 5.0f};
    const float* ranges[] = {range};
    cv::Mat histogram;
    // 200 bins over a range of 10 make each bin 0.05 wide, so 0 falls into bin 100; values outside
    // the range are not counted.
    cv::calcHist(&mean, 1, channels, cv::Mat(), histogram, 1, bins, ranges, true, false);
    cv::normalize(histogram, histogram, 0.0, 1.0, cv::NORM_MINMAX);
    cv::Scalar average;
    cv::Scalar deviation;
    cv::meanStdDev(histogram, average, deviation);
    // meanStdDev already gives the standard deviation and the root is taken on top: 0.09 is stored
    // as 0.3.
    variance->push_back(static_cast<float>(std::sqrt(deviation[0])));
}

quorvex_error_code build_sensor_fingerprint(sensor_fingerprint_s* out,
    const std::vector<std::wstring>& paths, const std::wstring& preview_path, bool check_quality,
    wchar_t** status_json, quorvex_build_progress progress)
{
    QUORVEX_LOG(INFO) << "Startig get_sensor_fingerprint()";
    if (paths.empty())
        return QUORVEX_FILE_ERROR;
    // The figures and paths are appended to r, so out must arrive empty. After a later photo fails
    // it holds the partial sum.
    sensor_fingerprint_s& r = *out;
    const size_t n = paths.size();
    for (size_t i = 0; i < n; ++i) {
        sensor_fingerprint_s photo;
        // No picture is asked back, so only the crop is ever turned or converted.
        const quorvex_error_code code = get_image_fingerprint(paths[i].c_str(), &photo, nullptr,
            false, check_quality);
        if (code != QUORVEX_OK) {
            write_status(status_json, code, status_path_message(paths[i]));
            return code;
        }
        if (i == 0) {
            // The first photo sets the size and type of the sum and the identity the later ones
            // must match. Orientation is stored from it but not compared.
            r.fingerprint = cv::Mat::zeros(photo.fingerprint.size(), photo.fingerprint.type());
            r.make = photo.make;
            r.model = photo.model;
            r.width = photo.width;
            r.height = photo.height;
            r.orientation = photo.orientation;
        } else if (photo.width != r.width || photo.height != r.height) {
            QUORVEX_LOG(ERROR) << "get_sensor_fingerprint -  QUORVEX_VARIOUS_RESOLUTIONS_ERROR";
            return QUORVEX_VARIOUS_RESOLUTIONS_ERROR;
        } else if (!same_camera(r, photo)) {
            QUORVEX_LOG(ERROR) << "get_sensor_fingerprint -  QUORVEX_MAKE_MODEL_ERROR";
            return QUORVEX_MAKE_MODEL_ERROR;
        }
        // A new matrix, because the statistics need the sum both before and after this photo.
        const cv::Mat next = r.fingerprint + photo.fingerprint;
        update_fingerprint_statistics(r.fingerprint, next, static_cast<int>(i), &r.nmse, &r.variance);
        r.reference_images.push_back(paths[i]);
        r.fingerprint = next;
        // Drawn from the running sum, and its return code is not looked at, so a failed preview
        // does not stop the build.
        if (!preview_path.empty())
            write_fingerprint_preview(r, preview_path);
        // Four photos report 0, 25, 50 and 75; 100 is kept for the end.
        report(progress, static_cast<int>(100 * (static_cast<float>(i) / static_cast<float>(n))),
            r.nmse.back(), r.variance.back());
        QUORVEX_LOG(INFO) << "  current imageFingerprint: " << trace_samples(photo.fingerprint);
        QUORVEX_LOG(INFO) << "  current camera_fingerprint: " << trace_samples(r.fingerprint);
    }
    QUORVEX_LOG(INFO) << "  camera_fingerprint before averaging: " << trace_samples(r.fingerprint);
    const cv::Mat mean = r.fingerprint / static_cast<float>(n);
    QUORVEX_LOG(INFO) << "  camera_fingerprint after averaging: " << trace_samples(mean);
    r.fingerprint = decorrelate_fingerprint(mean);
    QUORVEX_LOG(INFO) << "decorrelated:   " << trace_samples(r.fingerprint);
    report(progress, 100, 0.0f, 0.0f);
    write_status(status_json, QUORVEX_OK, std::wstring());
    return QUORVEX_OK;
}

quorvex_error_code get_sensor_fingerprint(const wchar_t** photo_paths, int count,
    fingerprint_binary_s* fingerprint, wchar_t** file_name, const wchar_t* preview_path,
    bool check_quality, wchar_t** status_json, quorvex_build_progress progress)
{
    return guarded_export("get_sensor_fingerprint", QUORVEX_GENERAL_ERROR, status_json, [&] {
        sensor_fingerprint_s record;
        const std::vector<std::wstring> paths = to_wstring_vector(photo_paths, count);
        quorvex_error_code code = build_sensor_fingerprint(&record, paths,
            preview_path ? std::wstring(preview_path) : std::wstring(), check_quality, status_json,
            progress);
        if (code != QUORVEX_OK)
            return code;
        // Set before the fingerprint pointer is tested, so a caller that passes null there still
        // gets the name.
        if (file_name != nullptr)
            set_out_text(file_name, make_fingerprint_file_name(record));
        if (fingerprint == nullptr) {
            write_status(status_json, QUORVEX_ENCRYPTION_ERROR, std::wstring());
            return QUORVEX_ENCRYPTION_ERROR;
        }
        code = save_fingerprint_struct(record, fingerprint);
        // The status text was written before enciphering; it must not say 200 for a failure.
        if (code != QUORVEX_OK)
            write_status(status_json, code, std::wstring());
        return code;
    });
}
