#pragma once
// Files and the debug log as the Qt test programs look at them.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace testsupport {

inline QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes the file, replacing what it held; false when it cannot be written whole.
inline bool writeFile(const QString& path, const QByteArray& bytes = QByteArray())
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Writes the file named by these very bytes, whether or not they are UTF-8 and whatever Qt's
// locale codec would make of them; false when it cannot be written whole.
inline bool writeFileNamed(const QByteArray& path, const QByteArray& bytes)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    return ::close(fd) == 0 && written;
}

inline QStringList readLines(const QString& path)
{
    return QString::fromUtf8(readAll(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A field of /proc/self/status in bytes ("VmSize", "VmRSS", "VmHWM"); -1 when absent.
inline qint64 statusBytes(const char* field)
{
    for (const QString& line : readLines(QStringLiteral("/proc/self/status"))) {
        if (line.startsWith(QLatin1String(field) + QLatin1Char(':')))
            return line.section(QLatin1Char(':'), 1).trimmed().section(QLatin1Char(' '), 0, 0).toLongLong() * 1024;
    }
    return -1;
}

// While it lives, no file of this process can grow beyond `bytes`: a write past it fails as on a
// full disk (the signal such a write raises is ignored meanwhile).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_previous);
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = m_previous;
        limited.rlim_cur = bytes;
        m_active = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool active() const { return m_active; }

private:
    rlimit m_previous{};
    void (*m_previousHandler)(int) = SIG_DFL;
    bool m_active = false;
};

// An environment variable as the test sets it while this lives; then as it was, set or not.
class ScopedVariable
{
public:
    explicit ScopedVariable(const char* name)
        : m_name(name), m_wasSet(qEnvironmentVariableIsSet(name)), m_previous(qgetenv(name))
    {
    }
    ~ScopedVariable()
    {
        if (m_wasSet)
            qputenv(m_name, m_previous);
        else
            qunsetenv(m_name);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

    void set(const QByteArray& value) { qputenv(m_name, value); }

private:
    const char* m_name;
    bool m_wasSet;
    QByteArray m_previous;
};

// While it lives, what this process writes to its standard error goes into a file instead.
class StandardErrorCapture
{
public:
    StandardErrorCapture() : m_saved(::dup(STDERR_FILENO))
    {
        m_file = m_dir.filePath(QStringLiteral("stderr.txt"));
        const int fd = ::open(QFile::encodeName(m_file).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        m_active = m_saved >= 0 && fd >= 0 && ::dup2(fd, STDERR_FILENO) >= 0;
        if (fd >= 0)
            ::close(fd);
    }
    ~StandardErrorCapture() { restore(); }
    StandardErrorCapture(const StandardErrorCapture&) = delete;
    StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

    bool active() const { return m_active; }
    // Ends the capture and gives what was written.
    QByteArray take()
    {
        restore();
        return readAll(m_file);
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        ::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }

    QTemporaryDir m_dir;
    QString m_file;
    int m_saved;
    bool m_active = false;
};

// Sends the debug log to a fresh file at the debug level while it lives.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QString text() const { return QString::fromUtf8(readAll(m_file)); }
    QStringList lines() const { return readLines(m_file); }
    // Lines at the debug level whose source location lies in a file whose path ends with `file`.
    int debugLinesFrom(const QString& file) const;

private:
    QTemporaryDir m_dir;
    QString m_file;
    QString m_previousFile;
    int m_previousLevel;
};

} // namespace testsupport
