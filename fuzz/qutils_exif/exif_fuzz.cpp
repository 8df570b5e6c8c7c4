// Fuzz entry for the photo-metadata EXIF parser: the input as a whole JPEG image and as the body
// of an APP1 segment.
#include <qutils/exifinfo.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0xFFFFFFFFu)
        return 0;
    // An exact-size copy, so that a read one byte past the end is seen by the sanitizer.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
    if (size)
        std::memcpy(copy.get(), data, size);
    EXIFInfo whole;
    const int rc = whole.readJpeg(copy.get(), unsigned(size));
    if (rc != 0 && (rc < 1982 || rc > 1985))
        std::abort();
    EXIFInfo segment;
    const int rc2 = segment.readExifSegment(copy.get(), unsigned(size));
    if (rc2 != 0 && (rc2 < 1982 || rc2 > 1985))
        std::abort();
    return 0;
}
