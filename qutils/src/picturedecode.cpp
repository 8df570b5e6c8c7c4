#include <qutils/picturedecode.h>

#include <qutils/debuglog.h>

#include <QFile>
#include <QFileInfo>
#include <QTransform>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace qutils {

namespace {

// With the rest of the program (about 200 MB with a full gallery) the process stays below 1 GB.
constexpr qint64 kPictureDecodeBudget = qint64(640) << 20;
constexpr int kAbortPollMs = 50;

// Costs are counted without overflow: a header may claim up to 2^31 x 2^31 pixels, and a wrapped
// product could pass for a small cost. A count beyond qint64 stays at kUncountable, which no budget
// admits. Every operand is at least 0.
constexpr qint64 kUncountable = std::numeric_limits<qint64>::max();

qint64 product(qint64 a, qint64 b)
{
    qint64 result = 0;
    return __builtin_mul_overflow(a, b, &result) ? kUncountable : result;
}

qint64 sum(qint64 a, qint64 b)
{
    qint64 result = 0;
    return __builtin_add_overflow(a, b, &result) ? kUncountable : result;
}

// What the JPEG decoder needs to know of a file: its frame header.
struct SJpegFrame
{
    int width = 0;
    int height = 0;
    int components = 0;
    int horizontal[4] = {1, 1, 1, 1};   // sampling factors
    int vertical[4] = {1, 1, 1, 1};
    bool progressive = false;
    int firstScanComponents = 0;
};

int readByte(QFile& file)
{
    char c;
    return file.getChar(&c) ? int(uchar(c)) : -1;
}

int readWord(QFile& file)
{
    const int high = readByte(file);
    const int low = readByte(file);
    return high < 0 || low < 0 ? -1 : (high << 8) | low;
}

bool isFrameMarker(int marker)
{
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Reads the markers up to the first scan; false when the file is no JPEG with a frame.
bool readJpegFrame(QFile& file, SJpegFrame& frame)
{
    if (readByte(file) != 0xFF || readByte(file) != 0xD8)
        return false;
    bool haveFrame = false;
    for (;;) {
        if (readByte(file) != 0xFF)
            return false;
        int marker = readByte(file);
        while (marker == 0xFF)
            marker = readByte(file);
        if (marker < 0 || marker == 0xD9)
            return false;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8))
            continue;
        const int length = readWord(file);
        if (length < 2)
            return false;
        const qint64 next = file.pos() + length - 2;
        if (isFrameMarker(marker)) {
            readByte(file);   // sample precision
            frame.height = readWord(file);
            frame.width = readWord(file);
            frame.components = readByte(file);
            if (frame.width <= 0 || frame.height <= 0 || frame.components < 1 || frame.components > 4)
                return false;
            for (int c = 0; c < frame.components; ++c) {
                readByte(file);
                const int sampling = readByte(file);
                readByte(file);
                frame.horizontal[c] = std::clamp(sampling >> 4, 1, 4);
                frame.vertical[c] = std::clamp(sampling & 15, 1, 4);
            }
            frame.progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
            haveFrame = true;
        } else if (marker == 0xDA) {
            frame.firstScanComponents = readByte(file);
            return haveFrame;
        }
        if (!file.seek(next))
            return false;
    }
}

qint64 pixels(const QSize& size)
{
    return size.isValid() ? product(size.width(), size.height()) : 0;
}

qint64 roundUp(qint64 value, qint64 step)
{
    if (value == kUncountable)
        return value;
    return value / step + (value % step != 0 ? 1 : 0);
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

qint64 jpegCost(const QString& path, const QSize& full, const QSize& scaled)
{
    QFile file(path);
    SJpegFrame frame;
    if (!file.open(QIODevice::ReadOnly) || !readJpegFrame(file, frame))
        return -1;
    // The decoder scales by M/8, M from 1 to 8, to the smallest size not below the one asked for.
    int eighths = 8;
    if (scaled.isValid() && !scaled.isEmpty()) {
        const double factor = std::min(double(full.width()) / scaled.width(), double(full.height()) / scaled.height());
        eighths = std::clamp(int(std::ceil(8 / factor)), 1, 8);
    }
    const qint64 width = roundUp(qint64(frame.width) * eighths, 8);
    const qint64 height = roundUp(qint64(frame.height) * eighths, 8);
    const bool gray = frame.components == 1;
    qint64 cost = width * height * (gray ? 1 : 4);
    // Rows of the decoder at full width: a few lines of every component.
    cost += qint64(frame.width) * frame.components * 64;
    if (scaled.isValid()) {
        cost = sum(cost, product(pixels(scaled), 4));
        if (gray)
            cost += width * height * 4;
    }
    // A picture in several scans (progressive, or a first scan without every component) keeps
    // every component's coefficients, 2 bytes each, until its last scan is read.
    int maxH = 1;
    int maxV = 1;
    for (int c = 0; c < frame.components; ++c) {
        maxH = std::max(maxH, frame.horizontal[c]);
        maxV = std::max(maxV, frame.vertical[c]);
    }
    qint64 coefficients = 0;
    for (int c = 0; c < frame.components; ++c) {
        const qint64 blocksWide = roundUp(roundUp(qint64(frame.width) * frame.horizontal[c], maxH), 8) + maxH;
        const qint64 blocksHigh = roundUp(roundUp(qint64(frame.height) * frame.vertical[c], maxV), 8) + maxV;
        coefficients += blocksWide * blocksHigh * 64 * 2;
    }
    if (frame.progressive || frame.firstScanComponents < frame.components)
        cost += coefficients;
    return cost;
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

qint64 pictureDecodeCost(QImageReader& reader, const QSize& scaledSize)
{
    const QSize full = reader.size();
    if (full.isEmpty())
        return -1;
    if (reader.format() == "jpeg") {
        const QString path = reader.fileName();
        if (!QFileInfo(path).isFile())
            return -1;
        return jpegCost(path, full, scaledSize);
    }
    const QImage::Format format = reader.imageFormat();
    const bool scaling = scaledSize.isValid() && scaledSize != full;
    if (scaling && reader.format() == "png" && pngReadsRowByRow(reader.fileName(), format)) {
        // Two rows and the sums of a row, and the smaller picture.
        return sum(product(full.width(), 4 * 6), product(pixels(scaledSize), 4));
    }
    const int bits = format == QImage::Format_Invalid ? 32 : QImage::toPixelFormat(format).bitsPerPixel();
    qint64 cost = roundUp(product(pixels(full), std::max(bits, 1)), 8);
    if (scaling) {
        if (!scalesWithoutCopy(format))
            cost = sum(cost, product(pixels(full), bits > 32 ? 8 : 4));
        cost = sum(cost, product(pixels(scaledSize), 8));
    }
    return cost;
}

CMemoryBudget::CMemoryBudget(qint64 capacity) : m_capacity(capacity)
{
}

CMemoryBudget& CMemoryBudget::pictureDecodes()
{
    static CMemoryBudget budget(kPictureDecodeBudget);
    return budget;
}

qint64 CMemoryBudget::inUse() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_inUse;
}

bool CMemoryBudget::acquire(qint64 bytes, const std::atomic<bool>* abort)
{
    if (bytes < 0 || bytes > m_capacity)
        return false;
    std::unique_lock<std::mutex> lock(m_lock);
    while (m_inUse + bytes > m_capacity) {
        if (abort && abort->load())
            return false;
        m_freed.wait_for(lock, std::chrono::milliseconds(kAbortPollMs));
    }
    if (abort && abort->load())
        return false;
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

QImage readPictureWithinBudget(QImageReader& reader, const QSize& scaledSize, qint64 maximum, const std::atomic<bool>* abort)
{
    const qint64 cost = pictureDecodeCost(reader, scaledSize);
    if (cost < 0)
        return QImage();
    CMemoryBudget& budget = CMemoryBudget::pictureDecodes();
    if (cost > std::min(maximum, budget.capacity())) {
        QUTILS_LOG(LevelWarning) << "Not decoded, it would take " << (cost >> 20) << " MB of memory: " << reader.fileName();
        return QImage();
    }
    if (!budget.acquire(cost, abort))
        return QImage();
    const CBudgetShare held(budget, cost);
    if (scaledSize.isValid())
        reader.setScaledSize(scaledSize);
    QImage image;
    if (!reader.read(&image))
        return QImage();
    return image;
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
