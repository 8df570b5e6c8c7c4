#pragma once
// Reader of the EXIF Make, Model and Orientation of a JPEG photo. It reads only the marker
// segments at the head of the file, up to the first APP1 or the start of scan, and walks the
// image file directories of that APP1. All its state lives in the call, so any number of
// threads may read at once.
#include <cstddef>
#include <cstdint>

#include "quorvex/quorvex.h"

// Size the callers give each output buffer; make and model take at most 254 bytes and a NUL.
constexpr size_t EXIF_TEXT_SIZE = 512;
constexpr size_t EXIF_MAX_TEXT = 254;

struct exif_info_s {
    char make[EXIF_MAX_TEXT + 1] = {};
    char model[EXIF_MAX_TEXT + 1] = {};
    int32_t orientation = 0; // 0 until an Orientation entry is read; any int, truncated as stored
    bool big_endian = false; // "MM" in the TIFF header, else "II"
    int orientation_count = 0;
};

// Reads the file's head. make, model and orientation (each EXIF_TEXT_SIZE bytes, any may be
// null) are set empty first; on 200 they hold the Make and Model bytes as stored and the
// orientation number as decimal text ("0" when the first APP1 holds no usable EXIF).
// Statuses: 200 (the head was read to the first APP1 or the start of scan; EXIF data need not
// have been found), 410 (the file cannot be opened, or ends before a marker), 490 (no JPEG
// start, or the file ends inside a segment), 870 (a segment length below 2, or no memory).
quorvex_error_code read_jpeg_exif(const wchar_t* path, char* make, char* model, char* orientation);

// The same over bytes in memory; label names the input in log lines.
quorvex_error_code read_jpeg_exif_bytes(const uint8_t* data, size_t size, const char* label,
    char* make, char* model, char* orientation);

// Fills info from an APP1 segment (its two length bytes first) of length bytes.
void exif_read_segment(const uint8_t* segment, size_t length, exif_info_s& info);

// A value of the given TIFF type, in the segment's byte order; 0 for types without a number and
// for values shorter than one component (available counts the bytes that may be read).
double exif_value_as_number(const uint8_t* value, size_t available, int type, bool big_endian);

uint16_t exif_get_u16(const uint8_t* p, bool big_endian);
uint32_t exif_get_u32(const uint8_t* p, bool big_endian);
int32_t exif_get_s32(const uint8_t* p, bool big_endian);
