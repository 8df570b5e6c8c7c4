/*
 * Pulls the camera make, model and orientation out of the head of a JPEG. Both entry points empty
 * the outputs, test the first three bytes, go back to offset 1 and run the same segment loop, over
 * a file or over memory. At the first APP1 that loop hands an Exif segment to exif_read_segment,
 * which checks the TIFF header, sets the byte order in exif_info_s and starts a recursive walk
 * over the directories. The walk fills the same exif_info_s, and the entry point turns it into
 * text once the loop has succeeded at an APP1.
 */
#include "exif_header.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine_log.h"
#include "engine_utils.h"
#include "platform/paths.h"

namespace {

// Levels 0 to 4 are walked. Sub-directory links and next-directory links both add a level, so a
// plain chain of directories also ends after five.
constexpr int kMaxNesting = 5;
// A directory entry is 12 bytes, so a 64 KB segment holds fewer than 5,500 distinct entries.
// Overlapping directories could make the walk read far more; past this budget it stops.
constexpr size_t kEntryBudget = 1 << 16;

// Bytes per component, indexed by TIFF type code 0 to 12; a code must be range-checked before it
// is used as an index.
const size_t kTypeSize[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

enum : uint16_t {
    kTagMake = 271,
    kTagModel = 272,
    kTagOrientation = 274,
    kTagExifIfd = 34665,
    kTagInteropIfd = 40965,
};

// The walk's per-call state: the EXIF data (from the TIFF header on), its length, which
// directory starts were already walked, and how many entries may still be read.
struct Walk {
    const uint8_t* base;
    size_t length;
    // The results go straight into the caller's struct; its big_endian must be set before the walk
    // starts.
    exif_info_s& info;
    // One flag for each offset from 0 to length inclusive, since a start equal to length passes
    // the range test and is then looked up here.
    std::vector<bool> visited;
    size_t budget = kEntryBudget;
};

// dst needs EXIF_MAX_TEXT + 1 bytes. A 300-byte value is cut to 254 bytes with the NUL at index
// 254; an empty value gives an empty string.
void copyText(char* dst, const uint8_t* src, size_t size)
{
    const size_t n = size < EXIF_MAX_TEXT ? size : EXIF_MAX_TEXT;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

void walkDirectory(Walk& w, uint64_t start, int level)
{
    if (level >= kMaxNesting) {
        QUORVEX_LOG(INFO) << "Maximum Exif directory nesting exceeded (corrupt Exif header)";
        return;
    }
    if (start > w.length)
        return;
    // Each directory start is walked at most once per call: self-links and cycles end here.
    if (w.visited[start])
        return;
    w.visited[start] = true;

    const bool be = w.info.big_endian;
    if (start + 2 > w.length) {
        QUORVEX_LOG(INFO) << "An Illegally sized Exif subdirectory (" << 0 << " entries) identified";
        return;
    }
    const unsigned count = exif_get_u16(w.base + start, be);
    // Offset just past the last entry, where the link to the next directory sits: start 8 with 10
    // entries gives 8 + 2 + 120 = 130.
    const uint64_t end = start + 2 + 12ull * count;
    // With end at 130, a length of 130, 132 or at least 134 is accepted and 131 or 133 is refused.
    // In each accepted case all entries lie inside the data, so the loop reads them without
    // further checks.
    if (end + 4 > w.length && end != w.length && end + 2 != w.length) {
        QUORVEX_LOG(INFO) << "An Illegally sized Exif subdirectory (" << count << " entries) identified";
        return;
    }

    for (unsigned i = 0; i < count; ++i) {
        if (w.budget == 0)
            return;
        --w.budget;
        const uint8_t* entry = w.base + start + 2 + 12ull * i;
        const unsigned tag = exif_get_u16(entry, be);
        const unsigned type = exif_get_u16(entry + 2, be);
        const uint32_t components = exif_get_u32(entry + 4, be);
        if (type > 12) {
            QUORVEX_LOG(INFO) << "Illegal number format " << static_cast<int>(type) << " for tag "
                              << static_cast<int>(tag) << " in Exif";
            continue;
        }
        if (components > 0x10000) {
            QUORVEX_LOG(INFO) << "Too many components " << static_cast<int32_t>(components) << " for tag "
                              << static_cast<int>(tag) << " in Exif";
            continue;
        }
        const uint64_t size = uint64_t(components) * kTypeSize[type];
        // A value of up to 4 bytes sits in the entry itself; a longer one is replaced there by its
        // offset from the TIFF header. One SHORT (2 bytes) is read in place, six ASCII bytes
        // through the offset.
        const uint8_t* value = entry + 8;
        size_t available = 4;
        if (size > 4) {
            const uint64_t offset = exif_get_u32(entry + 8, be);
            // Both terms are 64-bit, so an offset near 4 GB cannot wrap round and pass.
            if (offset + size > w.length) {
                QUORVEX_LOG(INFO) << "Illegal value pointer for tag " << static_cast<int>(tag) << " in Exif";
                continue;
            }
            value = w.base + offset;
            available = static_cast<size_t>(size);
        } else {
            available = static_cast<size_t>(size);
        }

        switch (tag) {
        case kTagMake:
            copyText(w.info.make, value, static_cast<size_t>(size));
            break;
        case kTagModel:
            copyText(w.info.model, value, static_cast<size_t>(size));
            break;
        case kTagOrientation:
            // The first two valid orientation values are taken, the second replacing the first;
            // later entries are only logged.
            if (w.info.orientation_count < 2) {
                const double v = exif_value_as_number(value, available, static_cast<int>(type), be);
                // Kept truncated as the file says, 0 and 9 included (only 3, 6 and 8 turn a
                // picture); a value without an int's truncation (NaN, infinite, beyond an int)
                // is not an orientation at all.
                if (v > -2147483649.0 && v < 2147483648.0) {
                    w.info.orientation = static_cast<int32_t>(v);
                    ++w.info.orientation_count;
                } else {
                    QUORVEX_LOG(INFO) << "Invalid orientation value in Exif";
                }
            } else {
                QUORVEX_LOG(INFO) << "More than two orientation in Exif";
            }
            break;
        case kTagExifIfd:
        case kTagInteropIfd: {
            const uint64_t target = exif_get_u32(entry + 8, be);
            if (target <= w.length)
                walkDirectory(w, target, level + 1);
            else
                QUORVEX_LOG(INFO) << "Illegal Exif or interop ofset directory link";
            break;
        }
        default:
            break;
        }
    }

    if (end + 4 <= w.length) {
        const uint64_t link = exif_get_u32(w.base + end, be);
        if (link == 0)
            return;
        // A link up to 19 bytes past the end is dropped without a log line; one further out is
        // logged. Neither is followed.
        if (link <= w.length)
            walkDirectory(w, link, level + 1);
        else if (link >= w.length + 20)
            QUORVEX_LOG(INFO) << "An Illegal subdirectory link in Exif header identified";
    }
}

// Where the reader takes its bytes from: an open file or a block of memory.
class FileSource {
public:
    explicit FileSource(FILE* f) : f_(f) {}
    int get() { return std::getc(f_); }
    size_t read(uint8_t* dst, size_t n) { return std::fread(dst, 1, n, f_); }

private:
    FILE* f_;
};

// Offers the same get and read as FileSource, so readHead and hasJpegStart compile for both. The
// bytes are not copied and must outlive the object. pos_ never passes size_, so size_ - pos_
// cannot wrap.
class MemorySource {
public:
    MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    int get() { return pos_ < size_ ? data_[pos_++] : EOF; }
    size_t read(uint8_t* dst, size_t n)
    {
        const size_t k = n < size_ - pos_ ? n : size_ - pos_;
        // memcpy must not get a null pointer even for 0 bytes, and data_ is null for a null input.
        if (k)
            std::memcpy(dst, data_ + pos_, k);
        pos_ += k;
        return k;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

void inconsistency(const char* label)
{
    QUORVEX_LOG(ERROR) << "Error for " << label
                       << ". It seems that there is an inconsistency in segment's data length.";
}

// The segment loop; the first byte (FF of the start-of-image marker) is already consumed.
// reachedApp1 tells whether the loop ended at an APP1 (whose findings the caller writes out).
template <typename Source>
quorvex_error_code readHead(Source& src, const char* label, exif_info_s& info, bool& reachedApp1)
{
    reachedApp1 = false;
    std::vector<uint8_t> segment;
    for (;;) {
        int marker = 0;
        // On the first pass the next byte is the D8 of the start-of-image marker; as its FF was
        // already consumed, it does not count as a marker here.
        int previous = -1;
        for (;;) {
            const int c = src.get();
            if (c == EOF)
                return QUORVEX_FILE_ERROR;
            // FF FF E1 still gives E1, because a repeated FF becomes the new previous byte; FF 00
            // is passed over.
            if (previous == 0xFF && c >= 1 && c <= 254) {
                marker = c;
                break;
            }
            previous = c;
        }
        if (marker >= 0xD0 && marker <= 0xD7)
            continue;

        const int high = src.get();
        const int low = high == EOF ? EOF : src.get();
        if (low == EOF) {
            inconsistency(label);
            return QUORVEX_MEMORY_ERROR;
        }
        // Segment lengths are high byte first whatever the Exif byte order, and count their own
        // two bytes: 00 10 is 16, so 14 more bytes follow.
        const size_t length = (static_cast<size_t>(high) << 8) | static_cast<size_t>(low);
        if (length < 2) {
            inconsistency(label);
            return QUORVEX_MEMORY_ERROR;
        }
        try {
            segment.assign(length, 0);
        } catch (const std::bad_alloc&) {
            QUORVEX_LOG(ERROR) << "Error for " << label << ". Could not allocate memory.";
            return QUORVEX_MEMORY_ERROR;
        }
        // exif_read_segment expects the two length bytes in front and takes its offsets from them.
        segment[0] = static_cast<uint8_t>(high);
        segment[1] = static_cast<uint8_t>(low);
        if (src.read(segment.data() + 2, length - 2) != length - 2) {
            inconsistency(label);
            return QUORVEX_JPEG_FORMAT_ERROR;
        }
        // Start of scan: image data follows, so the head is over. reachedApp1 stays false and the
        // outputs stay empty.
        if (marker == 0xDA)
            return QUORVEX_OK;
        if (marker == 0xE1) {
            reachedApp1 = true;
            // The first APP1 ends the loop even if it holds something other than Exif; info then
            // keeps its defaults. The length test covers the four bytes compared.
            if (length >= 6 && std::memcmp(segment.data() + 2, "Exif", 4) == 0)
                exif_read_segment(segment.data(), length, info);
            return QUORVEX_OK;
        }
    }
}

// Consumes three bytes, so both callers reposition the source to offset 1 before readHead.
template <typename Source>
bool hasJpegStart(Source& src)
{
    uint8_t start[3] = {};
    return src.read(start, 3) == 3 && start[0] == 0xFF && start[1] == 0xD8 && start[2] == 0xFF;
}

void clearOutputs(char* make, char* model, char* orientation)
{
    if (make)
        make[0] = '\0';
    if (model)
        model[0] = '\0';
    if (orientation)
        orientation[0] = '\0';
}

void writeOutputs(const exif_info_s& info, char* make, char* model, char* orientation)
{
    if (make)
        std::snprintf(make, EXIF_TEXT_SIZE, "%s", info.make);
    if (model)
        std::snprintf(model, EXIF_TEXT_SIZE, "%s", info.model);
    if (orientation)
        std::snprintf(orientation, EXIF_TEXT_SIZE, "%d", static_cast<int>(info.orientation));
}

// Closes the file on each return path of read_jpeg_exif; a null handle is left alone because
// fclose does not accept one.
struct FileCloser {
    FILE* f;
    ~FileCloser()
    {
        if (f)
            std::fclose(f);
    }
};

} // namespace

uint16_t exif_get_u16(const uint8_t* p, bool big_endian)
{
    return big_endian ? static_cast<uint16_t>((p[0] << 8) | p[1]) : static_cast<uint16_t>((p[1] << 8) | p[0]);
}

// The casts come before the shifts: a byte of 128 or more shifted by 24 would overflow an int.
uint32_t exif_get_u32(const uint8_t* p, bool big_endian)
{
    if (big_endian)
        return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
    return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | uint32_t(p[0]);
}

int32_t exif_get_s32(const uint8_t* p, bool big_endian)
{
    return static_cast<int32_t>(exif_get_u32(p, big_endian));
}

double exif_value_as_number(const uint8_t* value, size_t available, int type, bool big_endian)
{
    // The range test stands first because the later ones index kTypeSize with type.
    if (type < 0 || type > 12 || available < kTypeSize[type] || kTypeSize[type] == 0
        || type == 2 || type == 7) {
        if (type == 0 || type == 2 || type == 7)
            QUORVEX_LOG(INFO) << "Illegal format code " << type << " in Exif header";
        return 0;
    }
    switch (type) {
    case 1: return value[0];
    case 3: return exif_get_u16(value, big_endian);
    case 4: return exif_get_u32(value, big_endian);
    case 5:
    case 10: {
        const int32_t num = exif_get_s32(value, big_endian);
        const int32_t den = exif_get_s32(value + 4, big_endian);
        return den == 0 ? 0.0 : static_cast<double>(num) / static_cast<double>(den);
    }
    case 6: return static_cast<int8_t>(value[0]);
    case 8: return static_cast<int16_t>(exif_get_u16(value, big_endian));
    case 9: return exif_get_s32(value, big_endian);
    case 11: {
        // Stored in the segment's byte order like every other value.
        const uint32_t bits = exif_get_u32(value, big_endian);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    case 12: {
        const uint64_t a = exif_get_u32(value, big_endian);
        const uint64_t b = exif_get_u32(value + 4, big_endian);
        const uint64_t bits = big_endian ? (a << 32) | b : (b << 32) | a;
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    default: return 0;
    }
}

void exif_read_segment(const uint8_t* segment, size_t length, exif_info_s& info)
{
    // Only the count is reset; the other result fields keep what info held, so callers pass a
    // fresh struct.
    info.orientation_count = 0;
    // Length bytes, "Exif\0\0", byte order, 42 and the first offset: 16 bytes before anything.
    if (length < 16 || std::memcmp(segment + 2, "Exif\0\0", 6) != 0) {
        QUORVEX_LOG(INFO) << "Incorrect Exif header";
        return;
    }
    if (segment[8] == 'I' && segment[9] == 'I') {
        info.big_endian = false;
    } else if (segment[8] == 'M' && segment[9] == 'M') {
        info.big_endian = true;
    } else {
        QUORVEX_LOG(INFO) << "Invalid Exif alignment marker.";
        return;
    }
    // Read in the order just set, so a marker that contradicts the data fails here: 2A 00 under MM
    // gives 10752.
    if (exif_get_u16(segment + 10, info.big_endian) != 42) {
        QUORVEX_LOG(INFO) << "Invalid Exif start (1)";
        return;
    }
    const uint64_t first = exif_get_u32(segment + 12, info.big_endian);
    // Offsets 8 to 16 pass at once. With a length of 100, 20 is logged and still walked, while 90
    // exceeds 84 and is refused, as is anything below 8. length - 16 cannot wrap after the check
    // above.
    if (first < 8 || first > 16) {
        if (first < 16 || first > length - 16) {
            QUORVEX_LOG(INFO) << "invalid offset for first Exif IFD value";
            return;
        }
        QUORVEX_LOG(INFO) << "Suspicious offset of first Exif IFD value";
    }
    // Skips the two length bytes and the six of the Exif signature, because directory offsets
    // count from the TIFF header.
    Walk walk {segment + 8, length - 8, info, std::vector<bool>(length - 8 + 1, false)};
    walkDirectory(walk, first, 0);
}

quorvex_error_code read_jpeg_exif_bytes(const uint8_t* data, size_t size, const char* label,
    char* make, char* model, char* orientation)
{
    clearOutputs(make, model, orientation);
    if (!data)
        size = 0;
    MemorySource src(data, size);
    const char* name = label ? label : "";
    if (!hasJpegStart(src))
        return QUORVEX_JPEG_FORMAT_ERROR;
    // Starts over and drops the first FF, which readHead expects to be gone.
    src = MemorySource(data, size);
    src.get();
    exif_info_s info;
    bool reachedApp1 = false;
    const quorvex_error_code status = readHead(src, name, info, reachedApp1);
    if (status == QUORVEX_OK && reachedApp1)
        writeOutputs(info, make, model, orientation);
    return status;
}

quorvex_error_code read_jpeg_exif(const wchar_t* path, char* make, char* model, char* orientation)
{
    clearOutputs(make, model, orientation);
    const std::string native = path ? platform::nativePath(path) : std::string();
    FileCloser file {path ? open_regular_file(path) : nullptr};
    if (!file.f) {
        QUORVEX_LOG(ERROR) << "Error. Cannot open the file";
        return QUORVEX_FILE_ERROR;
    }
    FileSource src(file.f);
    if (!hasJpegStart(src))
        return QUORVEX_JPEG_FORMAT_ERROR;
    if (std::fseek(file.f, 1, SEEK_SET) != 0)
        return QUORVEX_FILE_ERROR;
    exif_info_s info;
    bool reachedApp1 = false;
    const quorvex_error_code status = readHead(src, native.c_str(), info, reachedApp1);
    if (status == QUORVEX_OK && reachedApp1)
        writeOutputs(info, make, model, orientation);
    return status;
}
