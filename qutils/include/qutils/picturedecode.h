#pragma once
// Reading pictures of any size without running out of memory. What a decode costs is judged from
// the file's header before it starts: a JPEG is decoded straight at a reduced size (1/8 to 8/8)
// and an 8-bit RGB(A) PNG row by row into the smaller size, but other formats and kinds (BMP,
// TIFF, 16-bit or palette PNG, ...) are decoded whole and then scaled, and a progressive JPEG
// holds the coefficients of the whole picture until its last scan. The picture work of the
// process (gallery thumbnails, previews, report pictures, and the engine's matches of analysed
// photos) shares one budget of bytes, so that any number of them at once stays within it.
#include <QIODevice>
#include <QImage>
#include <QImageReader>
#include <QSize>

#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>

namespace qutils {

// A count of bytes judged from a header, which may claim anything (2^31 x 2^31 pixels of 64 bits
// and more): sums and products saturate at Uncountable, which no budget admits, where plain
// 64-bit arithmetic would wrap to a small or negative count that passes for a cheap decode.
class CDecodeCost
{
public:
    static constexpr qint64 Uncountable = std::numeric_limits<qint64>::max();

    constexpr CDecodeCost() = default;
    // A negative count is taken as uncountable.
    constexpr explicit CDecodeCost(qint64 bytes) : m_bytes(bytes < 0 ? Uncountable : bytes) {}
    // width x height pixels of bitsPerPixel bits, rounded up to whole bytes; negative operands
    // are uncountable.
    static CDecodeCost pixels(qint64 width, qint64 height, qint64 bitsPerPixel);

    constexpr qint64 bytes() const { return m_bytes; }
    constexpr bool isUncountable() const { return m_bytes == Uncountable; }

    CDecodeCost operator+(const CDecodeCost& other) const;
    CDecodeCost& operator+=(const CDecodeCost& other) { return *this = *this + other; }
    CDecodeCost operator*(qint64 factor) const;

private:
    qint64 m_bytes = 0;
};

// What a picture file's header claims, read from its bytes as a decoder that tells the format by
// content reads it. Nothing is decoded and nothing is believed beyond the header: the sizes are
// those it claims, as stored (before any turn by an orientation tag), whatever the file holds.
struct SPictureClaim
{
    enum Format { Unknown, Jpeg, Png, Bmp, Tiff };

    Format format = Unknown;
    qint64 width = 0;
    qint64 height = 0;
    // Every sample of one stored pixel (a palette index for a palette PNG or BMP; for a JPEG, the
    // components at 8 bits).
    qint64 bitsPerPixel = 0;
    // A JPEG coded in several scans (progressive, or a first scan without every component) holds
    // every component's coefficients, `coefficients` bytes, until its last scan is read.
    int components = 0;
    bool multiScan = false;
    bool arithmetic = false;   // arithmetic-coded rather than Huffman-coded
    CDecodeCost coefficients;
    // A TIFF of 8-bit RGB or grey samples in strips, stored top row first, without extra samples:
    // a reader can take it one row at a time.
    bool rowByRow = false;

    bool isKnown() const { return format != Unknown; }
};

// The claim of the JPEG, PNG, BMP or TIFF (also BigTIFF; its first page) whose bytes start at the
// device's current position; Unknown for any other bytes, and for a header that is cut short or
// claims a side of no pixels.
SPictureClaim readPictureClaim(QIODevice& device);
// The same of a file; Unknown when it cannot be opened.
SPictureClaim readPictureClaim(const QString& path);

// The bytes libjpeg holds while it decodes the claimed JPEG into 4-byte pixels at the smallest
// of its scales (1/8 to 8/8) that is not below `scaledSize` (invalid: whole), including a
// smoothly scaled copy at `scaledSize` when one is asked for.
CDecodeCost jpegDecodeCost(const SPictureClaim& jpeg, const QSize& scaledSize);

// The bytes a read through `reader` at `scaledSize` (invalid: full size) holds at its peak;
// -1 when the picture's header cannot be read; CDecodeCost::Uncountable when the header claims
// more than a qint64 can count. The reader must read a file: a QFile, or a CUnmappedFile
// (inputfile.h), which keeps none of the file's pages resident.
qint64 pictureDecodeCost(QImageReader& reader, const QSize& scaledSize);

// Bytes that may be held at once; a taker waits until its share fits. A share beyond the
// capacity, up to the alone limit, waits until nothing else is held and is then taken alone:
// meanwhile newcomers wait too, so that it does not wait for ever.
class CMemoryBudget
{
public:
    // An alone limit below the capacity is the capacity.
    explicit CMemoryBudget(qint64 capacity, qint64 aloneLimit = 0);
    CMemoryBudget(const CMemoryBudget&) = delete;
    CMemoryBudget& operator=(const CMemoryBudget&) = delete;

    // The picture work of this process, the engine's matches among them: 480 MiB at once, and a
    // piece of work of up to 560 MiB alone. With a full gallery, its thumbnail cache and the
    // heaps of the decoding threads beside it, the window stays below 1 GB either way.
    static CMemoryBudget& pictureDecodes();
    // For a process that serves one photo at a time and shows nothing (integration mode): the
    // picture work may take 800 MiB, at once or alone alike. Call before any picture work.
    static void serveOnePhotoAtATime();
    // Threads that one piece of work (the analysis, the report's pictures) lets decode pictures
    // at once: one per logical processor, at most eight.
    static int decodingThreads();

    qint64 capacity() const { return m_capacity.load(); }
    qint64 aloneLimit() const { return m_aloneLimit.load(); }
    qint64 inUse() const;
    // Both limits at once; for a budget that nothing holds yet.
    void setLimits(qint64 capacity, qint64 aloneLimit);

    // Waits until `bytes` fit beside what others hold (or, beyond the capacity, until nothing
    // else is held) and takes them. False at once when they exceed the alone limit, and false
    // when `abort` (if given) is set while it waits.
    bool acquire(qint64 bytes, const std::atomic<bool>* abort = nullptr);
    void release(qint64 bytes);

private:
    std::atomic<qint64> m_capacity;
    std::atomic<qint64> m_aloneLimit;
    mutable std::mutex m_lock;
    std::condition_variable m_freed;
    qint64 m_inUse = 0;
    int m_waitingAlone = 0;
};

// A share taken from a budget with a successful acquire, given back when it goes out of scope.
class CBudgetShare
{
public:
    CBudgetShare(CMemoryBudget& budget, qint64 bytes) : m_budget(budget), m_bytes(bytes) {}
    ~CBudgetShare() { m_budget.release(m_bytes); }
    CBudgetShare(const CBudgetShare&) = delete;
    CBudgetShare& operator=(const CBudgetShare&) = delete;

private:
    CMemoryBudget& m_budget;
    const qint64 m_bytes;
};

// Reads the picture at `scaledSize` (invalid: full size) once its cost fits the process's
// budget. A null image when it cannot be read, when its decode would cost more than `maximum`
// bytes or than the whole budget (a warning in the debug log says so, and *tooLarge when asked),
// or when `abort` is set before it could start.
QImage readPictureWithinBudget(QImageReader& reader, const QSize& scaledSize, qint64 maximum,
                               const std::atomic<bool>* abort = nullptr, bool* tooLarge = nullptr);

// The picture turned (and mirrored) upright by the orientation its file records, as a reader
// with automatic transformation does: QImageReader::transformation() tells it for a JPEG's EXIF
// and a TIFF's orientation tag alike.
QImage uprightAsRecorded(const QImage& image, QImageIOHandler::Transformations recorded);

} // namespace qutils
