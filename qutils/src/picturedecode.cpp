#include <qutils/picturedecode.h>

#include <qutils/debuglog.h>
#include <qutils/filenames.h>
#include <qutils/inputfile.h>

#include "jpegdc.h"
#include "jpegmarkers.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTransform>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

namespace qutils {

namespace {

// Beside it the program with a full gallery (about 200 MB), its thumbnail cache (64 MiB) and
// what the heaps of at most eight decoding threads keep (about 15 MB each): the process stays
// below 1 GB.
constexpr qint64 kPictureDecodeBudget = qint64(480) << 20;
// Alone, with the other picture work waiting, a piece of work may take what the same 1 GB leaves
// beside the gallery, the thumbnails and the heaps: 1000 MB - 200 MB - 64 MiB - 8 x 15 MB.
constexpr qint64 kAlonePictureDecode = qint64(560) << 20;
// A process that serves one photo at a time keeps no gallery and no thumbnails: under 100 MB of
// its own beside the photo.
constexpr qint64 kOnePhotoAtATime = qint64(800) << 20;
constexpr int kMaxDecodingThreads = 8;
constexpr int kAbortPollMs = 50;
// Entries of a TIFF directory beyond these are not looked at: libtiff reads no more either.
constexpr qint64 kMaxTiffEntries = 4096;

// Big- and little-endian reads from a device; every one fails once the bytes run out.
class CHeaderBytes
{
public:
    explicit CHeaderBytes(QIODevice& device) : m_device(device) {}

    bool ok() const { return m_ok; }
    qint64 pos() const { return m_device.pos() - m_start; }
    bool seek(qint64 offset)
    {
        m_ok = m_ok && offset >= 0 && offset <= std::numeric_limits<qint64>::max() - m_start
            && m_device.seek(m_start + offset);
        return m_ok;
    }
    QByteArray take(int n)
    {
        const QByteArray bytes = m_ok ? m_device.read(n) : QByteArray();
        m_ok = m_ok && bytes.size() == n;
        return bytes;
    }
    int byte()
    {
        char c = 0;
        m_ok = m_ok && m_device.getChar(&c);
        return m_ok ? int(uchar(c)) : -1;
    }
    quint64 number(int size, bool bigEndian)
    {
        quint64 value = 0;
        for (int i = 0; i < size; ++i) {
            const quint64 b = quint64(quint8(byte()));
            value |= bigEndian ? b << (8 * (size - 1 - i)) : b << (8 * i);
        }
        return m_ok ? value : 0;
    }

private:
    QIODevice& m_device;
    const qint64 m_start = m_device.pos();
    bool m_ok = true;
};

qint64 roundUp(qint64 value, qint64 step)
{
    return value / step + (value % step != 0 ? 1 : 0);
}

bool isFrameMarker(int marker)
{
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// The markers up to the first scan, with bytes between segments skipped as libjpeg skips them.
bool readJpeg(CHeaderBytes& in, SPictureClaim& claim)
{
    using namespace internal;
    if (in.byte() != 0xFF || in.byte() != kJpegStartOfImage)
        return false;
    int horizontal[4] = {1, 1, 1, 1};
    int vertical[4] = {1, 1, 1, 1};
    bool haveFrame = false;
    bool progressive = false;
    for (;;) {
        const int marker = nextJpegMarker([&] { return in.byte(); });
        if (marker < 0 || marker == kJpegEndOfImage)
            return false;
        if (isStandaloneJpegMarker(marker))
            continue;
        const int length = int(in.number(2, true));
        if (!in.ok() || length < 2)
            return false;
        const qint64 next = in.pos() + length - 2;
        if (isFrameMarker(marker)) {
            in.byte();   // sample precision
            claim.height = qint64(in.number(2, true));
            claim.width = qint64(in.number(2, true));
            claim.components = in.byte();
            if (!in.ok() || claim.width == 0 || claim.height == 0 || claim.components < 1 || claim.components > 4)
                return false;
            for (int c = 0; c < claim.components; ++c) {
                in.byte();
                const int sampling = in.byte();
                in.byte();
                horizontal[c] = std::clamp(sampling >> 4, 1, 4);
                vertical[c] = std::clamp(sampling & 15, 1, 4);
            }
            progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
            claim.arithmetic = marker >= 0xC9;
            haveFrame = in.ok();
        } else if (marker == kJpegStartOfScan) {
            const int scanComponents = in.byte();
            if (!haveFrame || !in.ok())
                return false;
            claim.bitsPerPixel = 8 * claim.components;
            claim.multiScan = progressive || scanComponents < claim.components;
            // Every component's blocks, 64 coefficients of 2 bytes each.
            const int maxH = *std::max_element(horizontal, horizontal + claim.components);
            const int maxV = *std::max_element(vertical, vertical + claim.components);
            for (int c = 0; c < claim.components; ++c) {
                const qint64 blocksWide = roundUp(roundUp(claim.width * horizontal[c], maxH), 8) + maxH;
                const qint64 blocksHigh = roundUp(roundUp(claim.height * vertical[c], maxV), 8) + maxV;
                claim.coefficients += CDecodeCost::pixels(blocksWide, blocksHigh, 64 * 16);
            }
            return true;
        }
        if (!in.seek(next))
            return false;
    }
}

bool readPng(CHeaderBytes& in, SPictureClaim& claim)
{
    if (in.take(8) != QByteArray("\x89PNG\r\n\x1a\n", 8) || in.number(4, true) != 13 || in.take(4) != "IHDR")
        return false;
    claim.width = qint64(in.number(4, true));
    claim.height = qint64(in.number(4, true));
    const int depth = in.byte();
    const int colourType = in.byte();
    int channels = 0;
    switch (colourType) {
    case 0: channels = 1; break;   // grey
    case 2: channels = 3; break;   // RGB
    case 3: channels = 1; break;   // palette index
    case 4: channels = 2; break;   // grey and alpha
    case 6: channels = 4; break;   // RGBA
    default: return false;
    }
    claim.bitsPerPixel = qint64(depth) * channels;
    return in.ok() && depth > 0;
}

bool readBmp(CHeaderBytes& in, SPictureClaim& claim)
{
    if (in.take(2) != "BM" || !in.seek(14))
        return false;
    const quint64 headerSize = in.number(4, false);
    if (headerSize == 12) {
        // The OS/2 header: unsigned 16-bit sides.
        claim.width = qint64(in.number(2, false));
        claim.height = qint64(in.number(2, false));
        in.number(2, false);   // planes
        claim.bitsPerPixel = qint64(in.number(2, false));
    } else if (headerSize >= 16) {
        // Signed 32-bit sides; a negative height stores the rows top down.
        claim.width = qint32(quint32(in.number(4, false)));
        claim.height = std::abs(qint64(qint32(quint32(in.number(4, false)))));
        in.number(2, false);
        claim.bitsPerPixel = qint64(in.number(2, false));
    } else {
        return false;
    }
    return in.ok() && claim.width > 0 && claim.bitsPerPixel > 0;
}

// The first directory of a TIFF or BigTIFF: its sides, and its samples per pixel and bits per
// sample (the first, where they differ).
bool readTiff(CHeaderBytes& in, SPictureClaim& claim)
{
    const QByteArray order = in.take(2);
    if (order != "II" && order != "MM")
        return false;
    const bool bigEndian = order == "MM";
    const quint64 magic = in.number(2, bigEndian);
    const bool big = magic == 43;
    if (magic != 42 && !big)
        return false;
    if (big && (in.number(2, bigEndian) != 8 || in.number(2, bigEndian) != 0))
        return false;
    const int offsetSize = big ? 8 : 4;
    const quint64 directory = in.number(offsetSize, bigEndian);
    if (!in.ok() || directory > quint64(std::numeric_limits<qint64>::max()) || !in.seek(qint64(directory)))
        return false;
    const qint64 entries = qint64(std::min<quint64>(in.number(big ? 8 : 2, bigEndian), kMaxTiffEntries));
    const int entrySize = big ? 20 : 12;
    const qint64 first = in.pos();
    qint64 bitsPerSample = 1;
    qint64 samples = 1;
    qint64 compression = 1;
    qint64 photometric = -1;
    qint64 orientation = 1;
    qint64 planar = 1;
    qint64 sampleFormat = 1;
    bool tiled = false;
    bool extraSamples = false;
    for (qint64 i = 0; i < entries && in.ok(); ++i) {
        if (!in.seek(first + i * entrySize))
            return false;
        const quint64 tag = in.number(2, bigEndian);
        const quint64 type = in.number(2, bigEndian);
        const quint64 count = in.number(offsetSize, bigEndian);
        const int valueSize = type == 3 ? 2 : type == 4 ? 4 : type == 16 ? 8 : 0;
        if (valueSize == 0 || valueSize > offsetSize || count == 0 || !in.ok())
            continue;
        // A value is held in the entry when all of them fit there, else at the offset it holds.
        if (count > quint64(offsetSize / valueSize)) {
            const quint64 at = in.number(offsetSize, bigEndian);
            if (at > quint64(std::numeric_limits<qint64>::max()) || !in.seek(qint64(at)))
                return false;
        }
        const qint64 value = qint64(std::min<quint64>(in.number(valueSize, bigEndian), quint64(std::numeric_limits<qint64>::max())));
        switch (tag) {
        case 256: claim.width = value; break;
        case 257: claim.height = value; break;
        case 258: bitsPerSample = value; break;
        case 259: compression = value; break;
        case 262: photometric = value; break;
        case 274: orientation = value; break;
        case 277: samples = value; break;
        case 284: planar = value; break;
        case 322: tiled = true; break;
        case 338: extraSamples = true; break;
        case 339: sampleFormat = value; break;
        default: break;
        }
    }
    claim.bitsPerPixel = (CDecodeCost(bitsPerSample) * samples).bytes();
    // JPEG inside a TIFF (6 and 7) is read whole.
    const bool rgb = photometric == 2 && samples == 3 && planar == 1;
    const bool grey = (photometric == 0 || photometric == 1) && samples == 1;
    claim.rowByRow = (rgb || grey) && bitsPerSample == 8 && sampleFormat == 1 && orientation == 1 && !tiled
        && !extraSamples && compression != 6 && compression != 7;
    return in.ok() && claim.width > 0 && claim.bitsPerPixel > 0;
}

// Smooth scaling works on these formats in place; any other is first converted to a 32-bit
// (64-bit for deep ones) copy of the whole picture.
bool scalesWithoutCopy(QImage::Format format)
{
    switch (format) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888_Premultiplied:
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64_Premultiplied:
        return true;
    default:
        return false;
    }
}

// Qt reads an 8-bit RGB or RGBA PNG that is not interlaced row by row into the smaller size;
// any other PNG it reads whole.
bool pngReadsRowByRow(const QString& path, QImage::Format format)
{
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray header = file.read(29);
    return header.size() == 29 && header.mid(12, 4) == "IHDR" && header.at(28) == 0;
}

} // namespace

CDecodeCost CDecodeCost::pixels(qint64 width, qint64 height, qint64 bitsPerPixel)
{
    if (width < 0 || height < 0 || bitsPerPixel < 0)
        return CDecodeCost(Uncountable);
    qint64 area = 0;
    qint64 bits = 0;
    if (__builtin_mul_overflow(width, height, &area) || __builtin_mul_overflow(area, bitsPerPixel, &bits))
        return CDecodeCost(Uncountable);
    return CDecodeCost(roundUp(bits, 8));
}

CDecodeCost CDecodeCost::operator+(const CDecodeCost& other) const
{
    qint64 result = 0;
    return CDecodeCost(__builtin_add_overflow(m_bytes, other.m_bytes, &result) ? Uncountable : result);
}

CDecodeCost CDecodeCost::operator*(qint64 factor) const
{
    qint64 result = 0;
    return CDecodeCost(factor < 0 || __builtin_mul_overflow(m_bytes, factor, &result) ? Uncountable : result);
}

SPictureClaim readPictureClaim(QIODevice& device)
{
    using Reader = bool (*)(CHeaderBytes&, SPictureClaim&);
    const std::pair<SPictureClaim::Format, Reader> readers[] = {
        {SPictureClaim::Jpeg, readJpeg}, {SPictureClaim::Png, readPng}, {SPictureClaim::Bmp, readBmp},
        {SPictureClaim::Tiff, readTiff}};
    const qint64 start = device.pos();
    for (const auto& reader : readers) {
        if (!device.seek(start))
            break;
        CHeaderBytes in(device);
        SPictureClaim claim;
        if (reader.second(in, claim) && claim.width > 0 && claim.height > 0) {
            claim.format = reader.first;
            return claim;
        }
    }
    return SPictureClaim();
}

SPictureClaim readPictureClaim(const QString& path)
{
    // The file the kernel opens under those bytes; the descriptor outlives the QFile over it.
    const CInputFile input(path);
    QFile file;
    if (!input.readThrough(file))
        return SPictureClaim();
    return readPictureClaim(file);
}

CDecodeCost jpegDecodeCost(const SPictureClaim& jpeg, const QSize& scaled)
{
    // The decoder scales by M/8, M from 1 to 8, to the smallest size not below the one asked for.
    int eighths = 8;
    if (scaled.isValid() && !scaled.isEmpty()) {
        const double factor = std::min(double(jpeg.width) / scaled.width(), double(jpeg.height) / scaled.height());
        eighths = std::clamp(int(std::ceil(8 / factor)), 1, 8);
    }
    const qint64 width = roundUp(jpeg.width * eighths, 8);
    const qint64 height = roundUp(jpeg.height * eighths, 8);
    const bool gray = jpeg.components == 1;
    CDecodeCost cost = CDecodeCost::pixels(width, height, gray ? 8 : 32);
    // Rows of the decoder at full width: a few lines of every component.
    cost += CDecodeCost::pixels(jpeg.width, jpeg.components, 8 * 64);
    if (scaled.isValid()) {
        cost += CDecodeCost::pixels(scaled.width(), scaled.height(), 32);
        if (gray)
            cost += CDecodeCost::pixels(width, height, 32);
    }
    if (jpeg.multiScan)
        cost += jpeg.coefficients;
    return cost;
}

qint64 pictureDecodeCost(QImageReader& reader, const QSize& scaledSize)
{
    const QSize full = reader.size();
    if (full.isEmpty())
        return -1;
    if (reader.format() == "jpeg") {
        const SPictureClaim claim = readPictureClaim(readerFileName(reader.device()));
        if (claim.format != SPictureClaim::Jpeg)
            return -1;
        return jpegDecodeCost(claim, scaledSize).bytes();
    }
    const QImage::Format format = reader.imageFormat();
    const bool scaling = scaledSize.isValid() && scaledSize != full;
    if (scaling && reader.format() == "png" && pngReadsRowByRow(readerFileName(reader.device()), format)) {
        // Two rows and the sums of a row, and the smaller picture.
        return (CDecodeCost::pixels(full.width(), 6, 32) + CDecodeCost::pixels(scaledSize.width(), scaledSize.height(), 32))
            .bytes();
    }
    const int bits = format == QImage::Format_Invalid ? 32 : std::max<int>(QImage::toPixelFormat(format).bitsPerPixel(), 1);
    CDecodeCost cost = CDecodeCost::pixels(full.width(), full.height(), bits);
    if (scaling) {
        if (!scalesWithoutCopy(format))
            cost += CDecodeCost::pixels(full.width(), full.height(), bits > 32 ? 64 : 32);
        cost += CDecodeCost::pixels(scaledSize.width(), scaledSize.height(), 64);
    }
    return cost.bytes();
}

CMemoryBudget::CMemoryBudget(qint64 capacity, qint64 aloneLimit)
    : m_capacity(capacity), m_aloneLimit(std::max(capacity, aloneLimit))
{
}

CMemoryBudget& CMemoryBudget::pictureDecodes()
{
    static CMemoryBudget budget(kPictureDecodeBudget, kAlonePictureDecode);
    return budget;
}

void CMemoryBudget::serveOnePhotoAtATime()
{
    pictureDecodes().setLimits(kOnePhotoAtATime, kOnePhotoAtATime);
}

int CMemoryBudget::decodingThreads()
{
    return std::clamp(QThread::idealThreadCount(), 1, kMaxDecodingThreads);
}

qint64 CMemoryBudget::inUse() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_inUse;
}

void CMemoryBudget::setLimits(qint64 capacity, qint64 aloneLimit)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_capacity = capacity;
        m_aloneLimit = std::max(capacity, aloneLimit);
    }
    m_freed.notify_all();
}

bool CMemoryBudget::acquire(qint64 bytes, const std::atomic<bool>* abort)
{
    if (bytes < 0 || bytes > m_aloneLimit.load())
        return false;
    std::unique_lock<std::mutex> lock(m_lock);
    const bool alone = bytes > m_capacity.load();
    if (alone)
        ++m_waitingAlone;
    // One that runs alone waits until nothing is held; the others wait while one waits to.
    const auto fits = [&] {
        return alone ? m_inUse == 0 : m_inUse + bytes <= m_capacity.load() && m_waitingAlone == 0;
    };
    while (!fits() && !(abort && abort->load()))
        m_freed.wait_for(lock, std::chrono::milliseconds(kAbortPollMs));
    if (alone)
        --m_waitingAlone;
    if (abort && abort->load()) {
        lock.unlock();
        // Others held back while it waited may go on.
        m_freed.notify_all();
        return false;
    }
    m_inUse += bytes;
    return true;
}

void CMemoryBudget::release(qint64 bytes)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_inUse -= bytes;
    }
    m_freed.notify_all();
}

namespace {

// A progressive JPEG asked for at an eighth of its size or less, made from its first scans (see
// jpegdc.h) within a small share of the budget; null when it cannot be made that way.
QImage readReducedProgressiveJpeg(QImageReader& reader, const QSize& scaledSize, qint64 maximum,
                                  const std::atomic<bool>* abort)
{
    if (!scaledSize.isValid() || scaledSize.isEmpty() || reader.format() != "jpeg")
        return QImage();
    // The file the kernel opens under the reader's name; its header and its scans are read from
    // that one opening.
    const CInputFile input(readerFileName(reader.device()));
    QFile file;
    if (!input.readThrough(file))
        return QImage();
    const SPictureClaim claim = readPictureClaim(file);
    if (claim.format != SPictureClaim::Jpeg || !claim.multiScan || scaledSize.width() > roundUp(claim.width, 8)
        || scaledSize.height() > roundUp(claim.height, 8) || !file.seek(0))
        return QImage();
    CMemoryBudget& budget = CMemoryBudget::pictureDecodes();
    const qint64 cost = (internal::jpegDcDecodeCost(claim) + CDecodeCost::pixels(scaledSize.width(), scaledSize.height(), 64)).bytes();
    if (cost > std::min(maximum, budget.capacity()) || !budget.acquire(cost, abort))
        return QImage();
    const CBudgetShare held(budget, cost);
    QImage image = internal::readJpegDc(file, abort);
    if (image.isNull())
        return QImage();
    if (image.size() != scaledSize)
        image = image.scaled(scaledSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return reader.autoTransform() ? uprightAsRecorded(image, reader.transformation()) : image;
}

} // namespace

QImage readPictureWithinBudget(QImageReader& reader, const QSize& scaledSize, qint64 maximum, const std::atomic<bool>* abort,
                               bool* tooLarge)
{
    if (tooLarge)
        *tooLarge = false;
    // What the decoder says about the file is written naming it, and not at all when the read
    // was given up.
    CHeldQtMessages messages;
    const auto finish = [&](const QImage& image) {
        if (abort && abort->load())
            messages.drop();
        else
            messages.keep(readerFileName(reader.device()));
        return image;
    };
    const QImage reduced = readReducedProgressiveJpeg(reader, scaledSize, maximum, abort);
    if (!reduced.isNull() || (abort && abort->load()))
        return finish(reduced);
    const qint64 cost = pictureDecodeCost(reader, scaledSize);
    if (cost < 0)
        return finish(QImage());
    CMemoryBudget& budget = CMemoryBudget::pictureDecodes();
    if (cost > std::min(maximum, budget.capacity())) {
        QUTILS_LOG(LevelWarning) << "Not decoded, it would take " << (cost >> 20)
                                 << " MB of memory: " << readerFileName(reader.device());
        if (tooLarge)
            *tooLarge = true;
        return finish(QImage());
    }
    if (!budget.acquire(cost, abort))
        return finish(QImage());
    const CBudgetShare held(budget, cost);
    if (scaledSize.isValid())
        reader.setScaledSize(scaledSize);
    QImage image;
    if (!reader.read(&image))
        return finish(QImage());
    return finish(image);
}

QImage uprightAsRecorded(const QImage& image, QImageIOHandler::Transformations recorded)
{
    if (image.isNull() || recorded == QImageIOHandler::TransformationNone)
        return image;
    // Every orientation is a mirroring followed by an optional quarter turn clockwise.
    QImage upright = image.mirrored(recorded.testFlag(QImageIOHandler::TransformationMirror),
                                    recorded.testFlag(QImageIOHandler::TransformationFlip));
    if (recorded.testFlag(QImageIOHandler::TransformationRotate90))
        upright = upright.transformed(QTransform().rotate(90), Qt::FastTransformation);
    return upright;
}

} // namespace qutils
