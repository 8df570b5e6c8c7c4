#pragma once
// A progressive JPEG at an eighth of its size, made from the DC coefficients of its first scans
// alone. libjpeg holds every coefficient of the whole picture until a progressive file's last
// scan, whatever scale it decodes at: hundreds of megabytes for a photo of 100 million pixels,
// only to show a thumbnail. The DC coefficient of an 8 x 8 block is the block's mean, so one
// sample per block is what libjpeg's 1/8 scale makes of it too; the file's first scans code the
// DC of every block, and the rest of the file is not read.
//
// Only what the usual progressive encoders write is taken: Huffman-coded 8-bit samples, one
// (grey) or three (YCbCr or RGB) components. Anything else, and data that is damaged before the
// DC of every block has been read, gives a null image, and the caller decodes the file the
// ordinary way.
#include <qutils/picturedecode.h>

#include <QIODevice>
#include <QImage>

#include <atomic>

namespace qutils::internal {

// The bytes the reduced decode of the claimed JPEG holds: a sample per block of every component
// and the picture at an eighth of the size.
CDecodeCost jpegDcDecodeCost(const SPictureClaim& jpeg);

// The picture at ceil(width / 8) x ceil(height / 8), as stored (not turned by an orientation);
// a null image when it cannot be made this way or `abort` (if given) is set meanwhile.
QImage readJpegDc(QIODevice& device, const std::atomic<bool>* abort = nullptr);

} // namespace qutils::internal
