// Fuzz entry for the picture header reader that judges what a decode would cost: whatever the
// bytes, a claim is either unknown or has sides and samples, and the costs judged from it are
// byte counts, never negative.
#include <qutils/picturedecode.h>

#include <QBuffer>
#include <QByteArray>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 24))
        return 0;
    QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        std::abort();
    const qutils::SPictureClaim claim = qutils::readPictureClaim(buffer);
    if (!claim.isKnown())
        return 0;
    if (claim.width <= 0 || claim.height <= 0 || claim.bitsPerPixel <= 0 || claim.coefficients.bytes() < 0)
        std::abort();
    const qint64 whole = qutils::CDecodeCost::pixels(claim.width, claim.height, claim.bitsPerPixel).bytes();
    if (whole < 0)
        std::abort();
    if (claim.format == qutils::SPictureClaim::Jpeg) {
        for (const QSize& scaled : {QSize(), QSize(1, 1), QSize(175, 195)}) {
            if (qutils::jpegDecodeCost(claim, scaled).bytes() < 0)
                std::abort();
        }
    }
    return 0;
}
