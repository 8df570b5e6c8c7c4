#include <qutils/debuglog.h>

#include <qutils/appsettings.h>
#include <qutils/exception.h>
#include <qutils/filenames.h>

#include "internal.h"

#include <platform/crashreport.h>
#include <platform/paths.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include <tiffio.h>

namespace qutils {

namespace {

// Everything up to "qutils/src/debuglog.cpp" in this file's own path is the source-tree root;
// locations below it are written relative to it.
QString sourceRoot()
{
    static const QString root = [] {
        QString self = QString::fromUtf8(__FILE__);
        const QString tail = QStringLiteral("qutils/src/debuglog.cpp");
        return self.endsWith(tail) ? self.left(self.size() - tail.size()) : QString();
    }();
    return root;
}

QString levelWord(int level)
{
    switch (level) {
    case LevelFatal: return QStringLiteral("FATAL    ");
    case LevelError: return QStringLiteral("ERROR    ");
    case LevelWarning: return QStringLiteral("Warning  ");
    case LevelInfo: return QStringLiteral("Info     ");
    case LevelDebug: return QStringLiteral("Debug    ");
    default: return QString();
    }
}

QString threadTag()
{
    // The kernel's thread id always fits eight hex digits, unlike Qt's 64-bit handle.
    thread_local const QString tag = internal::threadTagText(static_cast<quint32>(gettid()));
    return tag;
}

// Local date and time to the second; formatting local time is slow, so each thread keeps the
// text of the current second.
QString timeStamp()
{
    thread_local qint64 cachedSecond = -1;
    thread_local QString cachedText;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 second = now / 1000;
    if (second != cachedSecond) {
        QString stamp = QDateTime::fromMSecsSinceEpoch(second * 1000).toString(Qt::ISODate);
        if (stamp.size() >= 19 && stamp.at(10) == QLatin1Char('T'))
            stamp[10] = QLatin1Char(' ');
        cachedText = stamp;
        cachedSecond = second;
    }
    return cachedText;
}

// Set while this thread is inside the log's own work (opening, rotating, writing, reporting a
// failure): a line that comes up meanwhile, from the log itself or from a Qt warning raised on
// the way, is discarded instead of re-entering the log.
thread_local bool t_busy = false;

struct BusyScope
{
    bool previous = t_busy;
    BusyScope() { t_busy = true; }
    ~BusyScope() { t_busy = previous; }
};

// Last written line and how often it has been repeated since; shared by every line object and
// touched only under the log's lock.
QString& lastLine()
{
    static QString* s = new QString;
    return *s;
}
int& repeatCount()
{
    static int count = 0;
    return count;
}

// The log's level, for the messages held back on any thread without taking the log's lock.
std::atomic<int> g_level{LevelWarning};

// libtiff's own handlers print to standard error, without the file's name: its messages join
// the Qt messages instead. The handlers with client data are set, and the plain ones cleared:
// OpenCV sets the plain ones to its own (silent) when it first reads a TIFF, never these.
// libtiff's messages are short; a longer one is cut.
void tiffMessage(const char* kind, const char* module, const char* format, va_list arguments)
{
    char text[512] = {};
    std::vsnprintf(text, sizeof text, format, arguments);
    QString line = QStringLiteral("libtiff %1: ").arg(QLatin1String(kind));
    if (module && *module)
        line += QString::fromLocal8Bit(module) + QStringLiteral(": ");
    logDecoderMessage(LevelWarning, line + QString::fromLocal8Bit(text));
}

void tiffWarning(thandle_t, const char* module, const char* format, va_list arguments)
{
    tiffMessage("warning", module, format, arguments);
}

void tiffError(thandle_t, const char* module, const char* format, va_list arguments)
{
    tiffMessage("error", module, format, arguments);
}

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    int level = LevelError;
    switch (type) {
    case QtDebugMsg: level = LevelDebug; break;
    case QtWarningMsg: level = LevelWarning; break;
    case QtCriticalMsg: level = LevelError; break;
    case QtFatalMsg: level = message.startsWith(QLatin1String("ASSERT")) ? LevelDebug : LevelFatal; break;
    case QtInfoMsg: level = LevelInfo; break;
    }
    // A fatal message ends the process: it is written at once.
    if (type != QtFatalMsg && CHeldQtMessages::hold(level, context.file, context.file ? context.line : 0, message))
        return;
    *logLine(level, context.file, context.file ? context.line : 0) << message;
}

QString defaultLogFile()
{
    return fileNameFromBytes(
        QByteArray::fromStdString(platform::joinPath(platform::joinPath(platform::dataHome(), "Tessaloc"), "default.log")));
}

} // namespace

QString internal::threadTagText(quint32 id)
{
    char buffer[20];
    std::snprintf(buffer, sizeof(buffer), "(0x%08X) ", static_cast<unsigned>(id));
    if (std::strncmp(buffer, "(0x0000", 7) == 0)
        return QStringLiteral("(0x") + QString::fromLatin1(buffer + 7, 4) + QStringLiteral(") ");
    return QString::fromLatin1(buffer);
}

// ---------------------------------------------------------------------------------------------

CEmptyDevice::CEmptyDevice(QObject* parent) : QIODevice(parent) {}
CEmptyDevice::~CEmptyDevice() = default;

qint64 CEmptyDevice::readData(char*, qint64)
{
    return 0;
}

qint64 CEmptyDevice::writeData(const char*, qint64 size)
{
    return size;
}

// ---------------------------------------------------------------------------------------------

CTextStream::CTextStream(CCriticalSection* lock, QIODevice* device, int level, const char* file, int line)
    : m_lock(lock), m_device(device)
{
    m_prefix = timeStamp() + QStringLiteral("  ") + threadTag() + levelWord(level);
    if (file && *file) {
        QString path = QString::fromUtf8(file);
        const QString root = sourceRoot();
        if (!root.isEmpty() && path.startsWith(root))
            path = path.mid(root.size());
        m_prefix += path + QLatin1Char('(') + QString::number(line) + QStringLiteral("): ");
    }
    setString(&m_text, QIODevice::WriteOnly);
}

CTextStream::~CTextStream()
{
    flush();
    if (m_device) {
        BusyScope busy;
        // A name's bytes that are not UTF-8 would reach the file as U+FFFD, the same for all.
        const QString line = readableFileName(m_prefix + m_text);
        QString& last = lastLine();
        int& count = repeatCount();
        if (!m_text.isEmpty() && !last.isEmpty() && line == last) {
            count += 1 + m_repeats;
        } else {
            QTextStream out(m_device);
            out.setCodec("UTF-8");
            if (count == 1)
                out << last << '\n';
            else if (count > 1)
                out << QStringLiteral("        **** Previous message repeated additional %1 times ****").arg(count) << '\n';
            count = 0;
            out << line << '\n';
            out.flush();
            last = line;
            count = m_text.isEmpty() ? 0 : m_repeats;
        }
    }
    if (m_lock)
        m_lock->unlock();
}

void CTextStream::addRepeats(int count)
{
    m_repeats += std::max(count, 0);
}

// ---------------------------------------------------------------------------------------------

CDebugLog::CDebugLog()
    : m_empty(new CEmptyDevice), m_fileName(defaultLogFile()), m_level(LevelWarning)
{
    qInstallMessageHandler(messageHandler);
    const int configured = CAppSettings::getInt(QStringLiteral("Logging/MainAppLogLevel"), LevelWarning);
    if (configured >= 0 && configured <= LevelDebug)
        m_level = configured;
    g_level.store(m_level);
    m_empty->open(QIODevice::WriteOnly);
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandlerExt(tiffWarning);
    TIFFSetErrorHandlerExt(tiffError);
}

CDebugLog::~CDebugLog()
{
    CCriticalSectionLocker locker(&m_lock);
    closeFile();
    delete m_empty;
    qInstallMessageHandler(nullptr);
    TIFFSetWarningHandlerExt(nullptr);
    TIFFSetErrorHandlerExt(nullptr);
}

std::unique_ptr<CTextStream> CDebugLog::discarded(int level, const char* file, int line)
{
    return std::make_unique<CTextStream>(&m_lock, m_empty, level, file, line);
}

std::unique_ptr<CTextStream> CDebugLog::log(int level, const char* file, int line)
{
    return makeLine(level, file, line, false);
}

std::unique_ptr<CTextStream> CDebugLog::logAlways(int level, const char* file, int line)
{
    return makeLine(level, file, line, true);
}

std::unique_ptr<CTextStream> CDebugLog::makeLine(int level, const char* file, int line, bool always)
{
    m_lock.lock(); // left by the line object
    if ((always ? m_level == 0 : level > m_level) || t_busy)
        return discarded(level, file, line);
    BusyScope busy;
    try {
        openFile();
        rotateIfNeeded();
    } catch (...) {
        // Discarded by the guard: the note about the failure must not fail again here.
        QUTILS_EMPTY_LINE();
        return discarded(level, file, line);
    }
    return std::make_unique<CTextStream>(&m_lock, m_file, level, file, line);
}

void CDebugLog::openFile()
{
    if (m_file)
        return;
    QDir().mkpath(QFileInfo(m_fileName).absolutePath());
    auto* file = new QFile(m_fileName);
    if (!file->open(QIODevice::Append | QIODevice::Text)) {
        delete file;
        throw CException(QStringLiteral("Could not open logging file"));
    }
    m_file = file;
}

void CDebugLog::closeFile()
{
    if (!m_file)
        return;
    if (!m_file->flush()) {
        BusyScope busy;
        QUTILS_EMPTY_LINE();
    }
    m_file->close();
    delete m_file;
    m_file = nullptr;
}

void CDebugLog::rotateIfNeeded()
{
    if (m_file->size() <= internal::debugLogSizeLimit())
        return;
    closeFile();
    const QString old = m_fileName + QStringLiteral(".old");
    if (QFile::exists(old) && !QFile::remove(old))
        throw CException(QStringLiteral("Could not remove destination log file"));
    if (QFile::exists(m_fileName) && !QFile::rename(m_fileName, old))
        throw CException(QStringLiteral("Could not rename log file"));
    openFile();
}

void CDebugLog::setLogFile(const QString& fileName, bool keepCurrentFile)
{
    CCriticalSectionLocker locker(&m_lock);
    try {
        closeFile();
        const bool sameFile = QFileInfo(fileName).absoluteFilePath() == QFileInfo(m_fileName).absoluteFilePath();
        if (!keepCurrentFile && !sameFile && QFile::exists(m_fileName)) {
            // Carry the lines written so far over to the end of the new file, so that what the
            // new file already holds (an earlier run's log) survives.
            QDir().mkpath(QFileInfo(fileName).absolutePath());
            QFile source(m_fileName);
            QFile target(fileName);
            if (!source.open(QIODevice::ReadOnly) || !target.open(QIODevice::Append))
                throw CException(QStringLiteral("Could not rename log file"));
            const QByteArray content = source.readAll();
            if (target.write(content) != content.size() || !target.flush())
                throw CException(QStringLiteral("Could not rename log file"));
            target.close();
            source.close();
            if (!QFile::remove(m_fileName))
                throw CException(QStringLiteral("Could not remove destination log file"));
        }
        m_fileName = fileName;
        openFile();
    } catch (...) {
        QUTILS_LOG_CAUGHT();
    }
}

QString CDebugLog::logFile() const
{
    CCriticalSectionLocker locker(&m_lock);
    return m_fileName;
}

int CDebugLog::level() const
{
    CCriticalSectionLocker locker(&m_lock);
    return m_level;
}

void CDebugLog::setLevel(int level)
{
    CCriticalSectionLocker locker(&m_lock);
    m_level = level;
    g_level.store(level);
}

std::unique_ptr<CTextStream> logLine(int level, const char* file, int line)
{
    if (CDebugLog* log = CDebugLog::instance())
        return log->log(level, file, line);
    return std::make_unique<CTextStream>(nullptr, nullptr, level, file, line);
}

std::unique_ptr<CTextStream> logLineAlways(int level, const char* file, int line)
{
    if (CDebugLog* log = CDebugLog::instance())
        return log->logAlways(level, file, line);
    return std::make_unique<CTextStream>(nullptr, nullptr, level, file, line);
}

// ---------------------------------------------------------------------------------------------

namespace {
thread_local CHeldQtMessages* t_heldMessages = nullptr;
}

CHeldQtMessages::CHeldQtMessages() : m_outer(t_heldMessages)
{
    t_heldMessages = this;
}

CHeldQtMessages::~CHeldQtMessages()
{
    t_heldMessages = m_outer;
    write(QString());
}

void CHeldQtMessages::keep(const QString& subject)
{
    write(subject);
}

void CHeldQtMessages::drop()
{
    m_messages.clear();
    m_bytes = 0;
    m_leftOut = 0;
    m_leftOutLevel = LevelDebug;
}

bool CHeldQtMessages::hold(int level, const char* file, int line, const QString& text, bool named)
{
    CHeldQtMessages* held = t_heldMessages;
    if (!held || t_busy)
        return false;
    // The log would not write it: nothing to keep.
    if (level > g_level.load(std::memory_order_relaxed))
        return true;
    held->add({level, QByteArray(file ? file : ""), line, text, named, 0});
    return true;
}

void CHeldQtMessages::add(SMessage&& message)
{
    if (!m_messages.empty()) {
        SMessage& last = m_messages.back();
        if (last.level == message.level && last.line == message.line && last.named == message.named
            && last.text == message.text && last.file == message.file) {
            last.repeats += 1 + message.repeats;
            return;
        }
    }
    const qint64 bytes = qint64(message.text.size()) * qint64(sizeof(QChar)) + message.file.size();
    if (int(m_messages.size()) >= MaxMessages || m_bytes + bytes > MaxBytes) {
        m_leftOut += 1 + message.repeats;
        m_leftOutLevel = std::min(m_leftOutLevel, message.level);
        return;
    }
    m_bytes += bytes;
    m_messages.push_back(std::move(message));
}

void CHeldQtMessages::write(const QString& subject)
{
    std::vector<SMessage> messages;
    messages.swap(m_messages);
    const int leftOut = m_leftOut;
    const int leftOutLevel = m_leftOutLevel;
    drop();
    const QString naming = subject.isEmpty() ? QString() : QStringLiteral(": ") + subject;
    for (SMessage& message : messages) {
        if (!message.named && !naming.isEmpty()) {
            message.text += naming;
            message.named = true;
        }
        // An enclosing scope decides for the whole; this one only named the file.
        if (m_outer) {
            m_outer->add(std::move(message));
            continue;
        }
        const auto line = logLine(message.level, message.file.isEmpty() ? nullptr : message.file.constData(), message.line);
        *line << message.text;
        line->addRepeats(message.repeats);
    }
    if (leftOut == 0)
        return;
    if (m_outer) {
        m_outer->m_leftOut += leftOut;
        m_outer->m_leftOutLevel = std::min(m_outer->m_leftOutLevel, leftOutLevel);
        return;
    }
    *logLine(leftOutLevel, nullptr, 0) << QStringLiteral("%1 more messages were left out").arg(leftOut) << naming;
}

void logDecoderMessage(int level, const QString& text, bool named)
{
    if (!CHeldQtMessages::hold(level, nullptr, 0, text, named))
        *logLine(level, nullptr, 0) << text;
}

bool installCrashHandler(const QString& folder, const QString& prefix, int number)
{
    QString dir = folder;
    while (dir.endsWith(QLatin1Char('/')) && dir.size() > 1)
        dir.chop(1);
    // No logs folder: no report, rather than one in the current or the root folder.
    if (dir.isEmpty())
        return false;
    const QString path = QStringLiteral("%1/crash_%2_%3_%4.dmp").arg(dir, prefix, QString::number(number), QStringLiteral("x64"));
    return platform::installCrashReport(fileNameToBytes(path).toStdString());
}

} // namespace qutils
