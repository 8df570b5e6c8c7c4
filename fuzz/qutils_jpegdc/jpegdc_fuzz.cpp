// Fuzz entry for the picture at an eighth of its size made from the DC of a progressive JPEG's
// first scans: whatever the bytes, it gives no picture, or one sample per 8 x 8 block of the size
// that the picture's claim and libjpeg's header reader both read from the same header.
#include "jpegdc.h"

#include <qutils/picturedecode.h>

#include <QBuffer>
#include <QByteArray>
#include <QSize>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace {

struct SLibjpegError
{
    jpeg_error_mgr pub;
    jmp_buf env;
};

// The size libjpeg's header reader finds; an empty size when it refuses the header.
QSize libjpegSize(const uint8_t* data, size_t size)
{
    jpeg_decompress_struct cinfo;
    SLibjpegError error;
    cinfo.err = jpeg_std_error(&error.pub);
    error.pub.error_exit = [](j_common_ptr common) { longjmp(reinterpret_cast<SLibjpegError*>(common->err)->env, 1); };
    error.pub.output_message = [](j_common_ptr) {};
    volatile int width = 0;
    volatile int height = 0;
    jpeg_create_decompress(&cinfo);
    if (setjmp(error.env) == 0) {
        jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
        if (jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK) {
            width = int(cinfo.image_width);
            height = int(cinfo.image_height);
        }
    }
    jpeg_destroy_decompress(&cinfo);
    return QSize(width, height);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    // Read where libFuzzer holds them, uncopied.
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        std::abort();
    const qutils::SPictureClaim claim = qutils::readPictureClaim(buffer);
    if (!buffer.seek(0))
        std::abort();
    const QImage image = qutils::internal::readJpegDc(buffer);
    if (image.isNull())
        return 0;
    const QSize eighth(int((claim.width + 7) / 8), int((claim.height + 7) / 8));
    if (claim.format != qutils::SPictureClaim::Jpeg || image.size() != eighth
        || libjpegSize(data, size) != QSize(int(claim.width), int(claim.height)))
        std::abort();
    return 0;
}
