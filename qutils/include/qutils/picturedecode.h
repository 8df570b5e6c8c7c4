#pragma once
// Reading pictures of any size without running out of memory. What a decode costs is judged from
// the file's header before it starts: a JPEG is decoded straight at a reduced size (1/8 to 8/8)
// and an 8-bit RGB(A) PNG row by row into the smaller size, but other formats and kinds (BMP,
// TIFF, 16-bit or palette PNG, ...) are decoded whole and then scaled, and a progressive JPEG
// holds the coefficients of the whole picture until its last scan. The picture decodes of the process (gallery
// thumbnails, previews, report pictures, and the engine's decodes of analysed photos) share one
// budget of bytes, so that any number of them at once stays within it.
#include <QImage>
#include <QImageReader>
#include <QSize>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace qutils {

// The bytes a read through `reader` at `scaledSize` (invalid: full size) holds at its peak;
// -1 when the picture's header cannot be read; the largest qint64 when the header claims more than
// a qint64 can count. The reader must read a file.
qint64 pictureDecodeCost(QImageReader& reader, const QSize& scaledSize);

// Bytes that may be held at once; a taker waits until its share fits.
class CMemoryBudget
{
public:
    explicit CMemoryBudget(qint64 capacity);
    CMemoryBudget(const CMemoryBudget&) = delete;
    CMemoryBudget& operator=(const CMemoryBudget&) = delete;

    // The picture decodes of this process, the engine's among them: 640 MiB.
    static CMemoryBudget& pictureDecodes();

    qint64 capacity() const { return m_capacity; }
    qint64 inUse() const;

    // Waits until `bytes` fit beside what others hold and takes them. False at once when they
    // exceed the whole capacity, and false when `abort` (if given) is set while it waits.
    bool acquire(qint64 bytes, const std::atomic<bool>* abort = nullptr);
    void release(qint64 bytes);

private:
    const qint64 m_capacity;
    mutable std::mutex m_lock;
    std::condition_variable m_freed;
    qint64 m_inUse = 0;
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
// bytes (a warning in the debug log says so), or when `abort` is set before it could start.
QImage readPictureWithinBudget(QImageReader& reader, const QSize& scaledSize, qint64 maximum,
                               const std::atomic<bool>* abort = nullptr);

// The picture turned (and mirrored) upright by the orientation its file records, as a reader
// with automatic transformation does: QImageReader::transformation() tells it for a JPEG's EXIF
// and a TIFF's orientation tag alike.
QImage uprightAsRecorded(const QImage& image, QImageIOHandler::Transformations recorded);

} // namespace qutils
