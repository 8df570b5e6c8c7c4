#pragma once
// The exported interface of the image-forensics engine.
//
// Texts going in are null-terminated wide strings. Texts coming out are allocated by the engine
// with calloc((length + 1) * sizeof(wchar_t)) and released by the caller with free(). A
// fingerprint_binary_s that the engine filled is released with release_fingerprint().
// Callers set every out-pointer to null before a call and free what is non-null afterwards.
#include <cstdint>
#include <map>
#include <string>

#include "quorvex/export.h"

enum quorvex_error_code {
    QUORVEX_OK = 200,
    QUORVEX_FILE_ERROR = 410,
    QUORVEX_FILE_WRITE_ERROR = 430,
    QUORVEX_CREATE_FOLDER_ERROR = 440,
    QUORVEX_JPEG_FORMAT_ERROR = 490,
    QUORVEX_ENCRYPTION_ERROR = 550,
    QUORVEX_PROCESS_START_ERROR = 570,
    QUORVEX_PROCESS_EXIT_ERROR = 571,
    QUORVEX_VARIOUS_RESOLUTIONS_ERROR = 701,
    QUORVEX_MAKE_MODEL_ERROR = 705,
    QUORVEX_SMALL_RESOLUTION_ERROR = 715,
    QUORVEX_NOISY_IMAGE_ERROR = 735,
    QUORVEX_CONSTANT_AREAS_ERROR = 740,
    QUORVEX_MEMORY_ERROR = 870,
    QUORVEX_GENERAL_ERROR = 999,
};

// The largest enciphered record, in bytes, that the engine reads; a larger one is refused unread.
constexpr int32_t QUORVEX_MAX_RECORD_BYTES = int32_t(64) << 20;

// The enciphered fingerprint record as it crosses the library boundary.
struct fingerprint_binary_s {
    unsigned char* data = nullptr; // allocated by the engine with malloc
    int32_t size = 0;
};

using quorvex_build_progress = void (*)(int percent, float nmse, float variance);
using quorvex_match_progress = void (*)(int percent);

QUORVEX_API quorvex_error_code get_sensor_fingerprint(const wchar_t** photo_paths, int count,
    fingerprint_binary_s* fingerprint, wchar_t** file_name, const wchar_t* preview_path,
    bool check_quality, wchar_t** status_json, quorvex_build_progress progress);

QUORVEX_API quorvex_error_code match_device_origins(const wchar_t** fingerprint_paths,
    int fingerprint_count, const wchar_t** photo_paths, int photo_count, int mode,
    wchar_t** result_json, quorvex_match_progress progress);
QUORVEX_API quorvex_error_code match_device_origins(const wchar_t* fingerprint_path,
    const wchar_t* photo_path, int mode, wchar_t** result_json, quorvex_match_progress progress);
QUORVEX_API quorvex_error_code match_device_origins(const fingerprint_binary_s* fingerprint,
    const wchar_t* photo_path, int mode, wchar_t** result_json, quorvex_match_progress progress);
QUORVEX_API quorvex_error_code match_device_origin(const wchar_t* reference_photo_path,
    const wchar_t* photo_path, int mode, wchar_t** result_json, quorvex_match_progress progress);

// What a photo's header claims, as a caller reads it before the engine reads the photo: the
// sizes as stored (before any turn), whatever the file holds.
enum quorvex_photo_format { QUORVEX_PHOTO_OTHER, QUORVEX_PHOTO_JPEG, QUORVEX_PHOTO_PNG, QUORVEX_PHOTO_BMP, QUORVEX_PHOTO_TIFF };
struct quorvex_photo_claim_s {
    quorvex_photo_format format = QUORVEX_PHOTO_OTHER;
    int64_t width = 0;
    int64_t height = 0;
    int64_t bits_per_pixel = 0; // every sample of a stored pixel
    int components = 0;         // of a JPEG
    bool multi_scan = false;    // a JPEG coded in several scans (progressive, or a component a scan)
    bool arithmetic = false;    // a JPEG arithmetic-coded rather than Huffman-coded
    int64_t coefficient_bytes = 0; // ... which holds every component's coefficients until its last scan
    bool row_by_row = false;    // a TIFF of 8-bit RGB or grey in strips, top row first, without extra samples
    int64_t file_bytes = 0;
};

// The bytes one match of such a photo against a fingerprint of this landscape size holds at its
// peak (a size of 0: the photo's own, as when learning from it), as top counts them: the pages of
// the file it keeps mapped, the pixels it decodes and its working memory. Of a JPEG (but one of
// four components) and of a TIFF read row by row it decodes only the parts the crops need, and of
// a Huffman-coded JPEG and such a TIFF it keeps only a few megabytes of the file mapped at once;
// any other picture is decoded whole, with all of its file. INT64_MAX when the claim is beyond
// counting. Reads nothing.
QUORVEX_API int64_t quorvex_match_memory(const quorvex_photo_claim_s* claim, int fingerprint_width,
    int fingerprint_height) noexcept;

QUORVEX_API quorvex_error_code save_fingerprint_to_disk(const fingerprint_binary_s* fingerprint,
    const wchar_t* path);
QUORVEX_API quorvex_error_code release_fingerprint(fingerprint_binary_s* fingerprint);
QUORVEX_API quorvex_error_code get_metadata_sensor_fingerprint(const wchar_t* fingerprint_path,
    wchar_t** result_json);
// The same for a record held in memory: deciphered, parsed and checked as matching would. Both
// refuse a record whose matrix matching cannot correlate with, against which every match would
// report 740.
QUORVEX_API quorvex_error_code get_metadata_sensor_fingerprint(const fingerprint_binary_s* fingerprint,
    wchar_t** result_json);

QUORVEX_API quorvex_error_code get_html_visualization(const wchar_t* json, const wchar_t* output_folder,
    int mode);
QUORVEX_API quorvex_error_code get_pdf_visualization(const wchar_t* json, const wchar_t* output_folder);

QUORVEX_API void quorvex_init_config();
QUORVEX_API std::map<std::string, float> quorvex_get_options();
QUORVEX_API std::map<std::string, std::wstring> quorvex_get_wstr_options();

QUORVEX_API quorvex_error_code quorvex_init_logger(const wchar_t* folder, bool overwrite);
QUORVEX_API quorvex_error_code quorvex_init_pm_logger(const wchar_t* folder, bool overwrite);
// A host's receiver of the engine's log lines: the line's level (0 ERROR, 1 WARNING, 2 INFO,
// 3 DEBUG to 7 DEBUG4), its message in UTF-8 without time stamp, level word and line end, and the
// file the engine was reading on that thread (null when none), which the host names as it sees
// fit. Called on the thread that wrote the line, any thread that called the engine; it must not
// throw.
using quorvex_log_sink = void (*)(void* user, int level, const char* message, const wchar_t* subject);
// Hands every line of the engine log to `sink` as well, or to none when it is null, and sets the
// reporting level as the logger set-up does (0 to 7; any other value INFO): a host with a log of
// its own gets the engine's messages there, without the engine writing a file. Not to be called
// while other engine calls are in progress. 200.
QUORVEX_API quorvex_error_code quorvex_set_log_sink(quorvex_log_sink sink, void* user, int level);
