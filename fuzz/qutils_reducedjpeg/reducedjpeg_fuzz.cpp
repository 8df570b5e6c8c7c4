// Fuzz entry for the reduced decode of progressive JPEGs from their first scans: whatever the
// bytes, it gives no picture or one sample per 8 x 8 block of the size the frame claims.
#include "jpegdc.h"

#include <qutils/picturedecode.h>

#include <QBuffer>
#include <QByteArray>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        std::abort();
    const qutils::SPictureClaim claim = qutils::readPictureClaim(buffer);
    if (!buffer.seek(0))
        std::abort();
    const QImage image = qutils::internal::readJpegDc(buffer);
    if (image.isNull())
        return 0;
    if (claim.format != qutils::SPictureClaim::Jpeg || image.width() != (claim.width + 7) / 8
        || image.height() != (claim.height + 7) / 8)
        std::abort();
    return 0;
}
