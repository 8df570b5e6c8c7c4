#pragma once
// A regular file opened for reading by the very bytes of its path, as the kernel resolves them:
// a link is followed before a ".." after it is applied, and "file/." or "file/" names nothing.
// Nothing is cleaned as text, and a leading ":" is a name like any other (Qt's QFile would read
// one of its resources). A folder, a named pipe or a device is never opened, so nothing waits
// on a pipe's writer or touches a device.
#include <QIODevice>
#include <QString>

class QFile;

#include <sys/stat.h>

#include <atomic>
#include <memory>

namespace qutils {

class CInputFile
{
public:
    enum EState
    {
        Open,
        Missing,    // nothing under the path (also when a part before its end is no folder)
        Folder,
        NotRegular, // a named pipe, a device or a socket
        Unreadable, // there, but refused (no permission, for one)
    };

    explicit CInputFile(const QString& path);
    ~CInputFile();
    CInputFile(const CInputFile&) = delete;
    CInputFile& operator=(const CInputFile&) = delete;

    EState state() const { return m_state; }
    bool isOpen() const { return m_state == Open; }
    // The open descriptor, -1 unless open; it stays owned by this object unless taken.
    int descriptor() const { return m_fd; }
    // Hands the descriptor over: this object no longer closes it.
    int take();
    // Opens `file` for reading over the descriptor, which stays this object's: the QFile must
    // not outlive it. False when this is not open or Qt refuses the descriptor.
    bool readThrough(QFile& file) const;
    // The open file's status (fstat); for a path that was not opened, what it named (all zero
    // when it named nothing).
    const struct stat& status() const { return m_status; }
    // Why the file is not open: the system's error number (ENOTDIR, EACCES, ...), 0 for a file
    // that is there but not regular; in words ("Not a directory", "it is a folder"), empty when
    // open.
    int error() const { return m_error; }
    QString errorString() const;

private:
    int m_fd = -1;
    EState m_state = Missing;
    int m_error = 0;
    struct stat m_status = {};
};

// A picture file for Qt's image decoders, read by plain reads at the position asked and never
// mapped. Qt's TIFF reader maps every QFile it is given, and every page of the mapping it reads
// stays in the process's resident memory until the picture is done: all of a large uncompressed
// TIFF, hundreds of megabytes beside the pixels. Read so, the file's pages stay in the page cache
// only. Opened as CInputFile opens a file, by the bytes of its path, and only read-only. Reads
// fail once `abort` (when given) is set, so that a decoder gives up at its next read instead of
// finishing a picture nobody waits for.
//
// It is no QFile: a QImageReader over it has no file name, and tells the format by the content.
class CUnmappedFile : public QIODevice
{
public:
    explicit CUnmappedFile(const QString& path, const std::atomic<bool>* abort = nullptr);
    ~CUnmappedFile() override;

    QString fileName() const { return m_path; }
    // The open descriptor, as QFileDevice::handle gives it; -1 unless open.
    int handle() const;
    // ReadOnly only; false when the path names no regular file that can be read.
    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override { return false; }
    qint64 size() const override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    const QString m_path;
    const std::atomic<bool>* const m_abort;
    std::unique_ptr<CInputFile> m_file;
};

// The path of the file a reader's device reads: a QFile's or a CUnmappedFile's; empty for any
// other device.
QString readerFileName(const QIODevice* device);

} // namespace qutils
