#pragma once
// A fingerprint as it leaves the engine: the plain byte record of a sensor_fingerprint_s, its
// enciphered form, record files, and the small helpers around a record (suggested file name,
// same-camera test, preview of a fingerprint under construction).
//
// Plain record, little-endian, no padding, no magic number:
//   u64 make length, make bytes; u64 model length, model bytes; i32 width; i32 height;
//   u64 orientation length, orientation bytes; u64 path count, then per path u64 UTF-16 unit
//   count and 2 bytes per unit; u64 nmse count, f32 values; u64 variance count, f32 values;
//   i64 rows; i64 cols; i64 channels; rows * cols * channels f32 values, row by row.
// The enciphered record is AES-128-CBC with PKCS#7 padding of the whole plain record; key and
// IV come from EVP_BytesToKey(SHA-256, no salt, 5 rounds) over a fixed pass phrase.
#include <cstddef>
#include <string>
#include <vector>

#include "quorvex/quorvex.h"
#include "sensor_fingerprint.h"

// Record files larger than this are refused before they are read: a real record holds one
// 448 x 448 matrix (about 800 KB) and a list of paths.
constexpr size_t MAX_RECORD_FILE_BYTES = size_t(QUORVEX_MAX_RECORD_BYTES);

// Bounds a record's photo size must lie in before matching trusts it (matching may resize a
// photo to it).
constexpr int MAX_RECORD_SIDE = 65535;
constexpr long long MAX_RECORD_PIXELS = 1LL << 28;

// Size of the plain record of this record; 0 when it cannot be stored (larger than an int32
// byte count, or a matrix that is not a continuous float matrix).
size_t fingerprint_plain_size(const sensor_fingerprint_s& record);

// Writes the plain record; false when fingerprint_plain_size is 0.
bool serialize_fingerprint(const sensor_fingerprint_s& record, std::vector<unsigned char>* plain);

// Resets *out and fills it from plain bytes. Every length and count is checked against the
// bytes that remain before it is used; bytes after the matrix are ignored. 200, or
// QUORVEX_ENCRYPTION_ERROR for a structurally bad record (*out is then empty).
quorvex_error_code deserialize_fingerprint(sensor_fingerprint_s* out, const unsigned char* data,
    size_t size);

// What a fingerprint must look like before it is matched or described: a 448 x 448 one-channel
// float matrix, a photo size within the bounds above, one nmse and one variance per reference
// photo, and only finite values. 200 or QUORVEX_ENCRYPTION_ERROR.
quorvex_error_code check_fingerprint_record(const sensor_fingerprint_s& record);

// 0 with *out holding the result, -1 on any failure (*out is then empty).
int encrypt_record(const unsigned char* in, size_t length, std::vector<unsigned char>* out);
int decrypt_record(const unsigned char* in, size_t length, std::vector<unsigned char>* out);

// Enciphered bytes to a checked record: 550 when they cannot be deciphered, the parser's or the
// check's status when the plain bytes are not a usable fingerprint.
quorvex_error_code load_fingerprint_record(const unsigned char* data, size_t size,
    sensor_fingerprint_s* out);

// Serialises and enciphers into out (data from malloc). 200, or 550 with out untouched.
quorvex_error_code save_fingerprint_struct(const sensor_fingerprint_s& record,
    fingerprint_binary_s* out);

// Whole regular file of 1 to MAX_RECORD_FILE_BYTES bytes; 200 or 430.
quorvex_error_code read_whole_file(const std::wstring& path, std::vector<unsigned char>* out);
// Replaces the file atomically (a temporary file beside it, then a rename); 200 or 430.
quorvex_error_code write_whole_file(const std::wstring& path, const unsigned char* data,
    size_t size);

// Reads, deciphers, parses and checks a record file: 200, 430, 550.
quorvex_error_code read_fingerprint_from_file(sensor_fingerprint_s* out, const std::wstring& path);

// A byte string as wide text, each byte taken as a Latin-1 character.
std::wstring widen_latin1(const std::string& bytes);

// "<make>_<model>_<width>_<height>.cfp"; characters that cannot stand in a file name (path
// separators, control characters, the ones Windows refuses) become "_".
std::wstring make_fingerprint_file_name(const sensor_fingerprint_s& record);

// Same make and same model, byte for byte.
bool same_camera(const sensor_fingerprint_s& a, const sensor_fingerprint_s& b);

// A colour for a value in [lo, hi]: three bytes (c1, c2, c3) from a generator seeded by the
// value's position in the range. The same value always gives the same colour.
void value_to_colour(float value, float lo, float hi, unsigned char colour[3]);

// Colours the central 448 x 448 of the record's matrix and writes it to path (longer side at
// most 800). 200 or the image writer's status.
quorvex_error_code write_fingerprint_preview(const sensor_fingerprint_s& record,
    const std::wstring& path);

// The metadata document of a record (make, model, width, height, orientation,
// reference_images, nmse, variance), every value a string.
std::wstring fingerprint_metadata_json(const sensor_fingerprint_s& record);
