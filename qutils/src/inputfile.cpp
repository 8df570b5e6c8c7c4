/*
 * Opens an input path for reading when it leads to a regular file, and otherwise records why not.
 * CInputFile tests the type on the path and again on the opened descriptor, which it owns until
 * take(). CUnmappedFile offers such a file as an unbuffered, read-only QIODevice whose reads go
 * through pread() and can be abandoned by a flag.
 */
#include <qutils/inputfile.h>

#include <qutils/filenames.h>

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace qutils {

namespace {

CInputFile::EState stateOfFailure(int error)
{
    // ENOTDIR arises when a file stands where the path needs a folder, as in "a.txt/b" with a.txt
    // a file.
    return error == ENOENT || error == ENOTDIR ? CInputFile::Missing : CInputFile::Unreadable;
}

CInputFile::EState stateOfType(mode_t mode)
{
    if (S_ISREG(mode))
        return CInputFile::Open;
    return S_ISDIR(mode) ? CInputFile::Folder : CInputFile::NotRegular;
}

} // namespace

CInputFile::CInputFile(const QString& path)
{
    const QByteArray bytes = fileNameToBytes(path);
    // The kernel would read up to a NUL byte, that is another name.
    if (bytes.isEmpty() || bytes.contains('\0')) {
        m_error = ENOENT;
        return;
    }
    // Looked at before opening: opening a device can act on it.
    struct stat named = {};
    if (::stat(bytes.constData(), &named) != 0) {
        m_error = errno;
        m_state = stateOfFailure(m_error);
        return;
    }
    m_status = named;
    m_state = stateOfType(named.st_mode);
    if (m_state != Open)
        return;
    // Not blocking, and never taken as the controlling terminal: what is opened may not be
    // what was looked at.
    m_fd = ::open(bytes.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (m_fd < 0) {
        m_error = errno;
        m_state = stateOfFailure(m_error);
        return;
    }
    struct stat opened = {};
    // O_NONBLOCK was wanted for the open alone, where a FIFO without a writer could hang; it is
    // removed again for the later reads.
    const int flags = ::fcntl(m_fd, F_GETFL);
    if (::fstat(m_fd, &opened) != 0 || flags < 0 || ::fcntl(m_fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        m_error = errno;
        m_state = Unreadable;
    } else {
        // From here the status describes the opened file, not what the path named earlier.
        m_status = opened;
        m_state = stateOfType(opened.st_mode);
    }
    if (m_state != Open) {
        ::close(m_fd);
        m_fd = -1;
    }
}

CInputFile::~CInputFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Ownership passes to the caller, who must close the descriptor; the destructor then finds -1.
int CInputFile::take()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

// The QFile borrows the descriptor and must not be used after this object is destroyed.
bool CInputFile::readThrough(QFile& file) const
{
    return isOpen() && file.open(m_fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle);
}

QString CInputFile::errorString() const
{
    switch (m_state) {
    case Open:
        return QString();
    case Folder:
        return QStringLiteral("it is a folder");
    case NotRegular:
        return QStringLiteral("it is not a regular file");
    case Missing:
    case Unreadable:
        break;
    }
    return QString::fromLocal8Bit(std::strerror(m_error != 0 ? m_error : EIO));
}

CUnmappedFile::CUnmappedFile(const QString& path, const std::atomic<bool>* abort) : m_path(path), m_abort(abort)
{
}

CUnmappedFile::~CUnmappedFile()
{
    close();
}

bool CUnmappedFile::open(OpenMode mode)
{
    // Refuses a second open and a mode with anything beyond ReadOnly and Unbuffered, such as
    // writing or Text.
    if (isOpen() || (mode & ~(QIODevice::ReadOnly | QIODevice::Unbuffered)) != QIODevice::NotOpen
        || !(mode & QIODevice::ReadOnly))
        return false;
    auto file = std::make_unique<CInputFile>(m_path);
    if (!file->isOpen()) {
        setErrorString(file->errorString());
        return false;
    }
    m_file = std::move(file);
    // Qt's own buffer would read ahead of what the decoder asks.
    return QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

void CUnmappedFile::close()
{
    if (isOpen())
        QIODevice::close();
    m_file.reset();
}

int CUnmappedFile::handle() const
{
    return m_file ? m_file->descriptor() : -1;
}

qint64 CUnmappedFile::size() const
{
    // The size at opening; later growth is not seen.
    return m_file ? qint64(m_file->status().st_size) : 0;
}

qint64 CUnmappedFile::readData(char* data, qint64 maxSize)
{
    if (!m_file || (m_abort && m_abort->load(std::memory_order_relaxed))) {
        setErrorString(QStringLiteral("Reading abandoned"));
        return -1;
    }
    for (;;) {
        // Reads at the device's own position without moving the descriptor's offset. Zero means
        // the end of the file; a call interrupted by a signal is repeated.
        const ssize_t read = ::pread(m_file->descriptor(), data, size_t(maxSize), off_t(pos()));
        if (read >= 0)
            return qint64(read);
        if (errno != EINTR) {
            setErrorString(QString::fromLocal8Bit(std::strerror(errno)));
            return -1;
        }
    }
}

qint64 CUnmappedFile::writeData(const char*, qint64)
{
    return -1;
}

// A null device gives an empty name too, since both casts then yield null.
QString readerFileName(const QIODevice* device)
{
    if (const auto* unmapped = dynamic_cast<const CUnmappedFile*>(device))
        return unmapped->fileName();
    if (const auto* file = qobject_cast<const QFile*>(device))
        return file->fileName();
    return QString();
}

} // namespace qutils
