// Feeds arbitrary bytes to the JPEG EXIF header reader, both as a whole file head and as a bare
// APP1 segment, and checks that the outputs stay well-formed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "exif_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    char make[EXIF_TEXT_SIZE], model[EXIF_TEXT_SIZE], orientation[EXIF_TEXT_SIZE];
    const quorvex_error_code status = read_jpeg_exif_bytes(data, size, "fuzz", make, model, orientation);
    if (status != QUORVEX_OK && status != QUORVEX_FILE_ERROR && status != QUORVEX_JPEG_FORMAT_ERROR
        && status != QUORVEX_MEMORY_ERROR)
        std::abort();
    if (std::strlen(make) > EXIF_MAX_TEXT || std::strlen(model) > EXIF_MAX_TEXT || std::strlen(orientation) > 1)
        std::abort();

    // The same bytes as the body of an APP1 segment, so the directory walk sees every input.
    if (size <= 0xFFFF - 2) {
        std::vector<uint8_t> segment(size + 2);
        segment[0] = uint8_t((size + 2) >> 8);
        segment[1] = uint8_t(size + 2);
        if (size)
            std::memcpy(segment.data() + 2, data, size);
        exif_info_s info;
        exif_read_segment(segment.data(), segment.size(), info);
        if (info.orientation < 0 || info.orientation > 8 || info.make[EXIF_MAX_TEXT] != '\0'
            || info.model[EXIF_MAX_TEXT] != '\0')
            std::abort();
    }
    return 0;
}
