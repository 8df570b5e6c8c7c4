#pragma once
// The process-wide debug log of the Qt side, and the crash-report handler.
#include <qutils/criticalsection.h>
#include <qutils/singleton.h>

#include <QIODevice>
#include <QString>
#include <QTextStream>

#include <memory>
#include <vector>

class QFile;

namespace qutils {

enum DebugLevel : int {
    LevelFatal = 1,
    LevelError = 2,
    LevelWarning = 3,
    LevelInfo = 4,
    LevelDebug = 5
};

// A device that swallows whatever is written to it.
class CEmptyDevice : public QIODevice
{
    Q_OBJECT
public:
    explicit CEmptyDevice(QObject* parent = nullptr);
    ~CEmptyDevice() override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;
};

// Collects one line; its destructor writes the line and leaves the log's lock, which the log
// entered for it. Destroy it on the thread that obtained it.
class CTextStream : public QTextStream
{
public:
    CTextStream(CCriticalSection* lock, QIODevice* device, int level, const char* file, int line);
    ~CTextStream() override;
    CTextStream(const CTextStream&) = delete;
    CTextStream& operator=(const CTextStream&) = delete;

    // The line stands for this many more of itself, counted as repeats as if they had followed.
    void addRepeats(int count);

private:
    CCriticalSection* m_lock;
    QIODevice* m_device;
    QString m_text;
    QString m_prefix;
    int m_repeats = 0;
};

class CDebugLog : public CSingleton<CDebugLog>
{
public:
    static constexpr qint64 DefaultMaxLogSize = 10485760; // 0xA00000

    // A new line object at this level and source location (file may be null or empty). The
    // log's lock is held until the line object is destroyed.
    std::unique_ptr<CTextStream> log(int level, const char* file, int line);
    // The same, written at any configured level but 0 (logging off): for the few lines every log
    // keeps, such as the start line and an update's outcome. The level check and the line are one
    // step under the lock, so no other thread's line slips past a raised level meanwhile.
    std::unique_ptr<CTextStream> logAlways(int level, const char* file, int line);

    // Switches to another file. Unless keepCurrentFile is set, lines already written to the
    // current file are carried over into the new one, after what the new file already holds.
    void setLogFile(const QString& fileName, bool keepCurrentFile);
    QString logFile() const;

    int level() const;
    void setLevel(int level);

private:
    friend class CSingleton<CDebugLog>;
    CDebugLog();
    ~CDebugLog();

    void openFile();          // throws CException
    void closeFile();
    void rotateIfNeeded();    // throws CException
    std::unique_ptr<CTextStream> discarded(int level, const char* file, int line);
    std::unique_ptr<CTextStream> makeLine(int level, const char* file, int line, bool always);

    CEmptyDevice* m_empty;
    QFile* m_file = nullptr;
    QString m_fileName;
    mutable CCriticalSection m_lock;
    int m_level;
};

// A line object from the log, or a discarding one while the log cannot be reached (during its
// own construction, for example).
std::unique_ptr<CTextStream> logLine(int level, const char* file, int line);
// The same for a line written whatever the level (CDebugLog::logAlways).
std::unique_ptr<CTextStream> logLineAlways(int level, const char* file, int line);

// While it lives, the Qt messages raised on this thread, and what the decoders below Qt and the
// engine say through the log on it, are held back instead of written: the warnings a decoder
// gives about the file it reads tell nothing without the file's name, and nothing at all when
// the read was given up half way. keep() writes them, each naming `subject` (into an enclosing
// scope on the same thread, if there is one); drop() forgets them. Whatever is still held at the
// end is written as it stands.
//
// What is held is bounded, whatever a file makes its decoder say: a message the log's level
// would not write is not held, a repeat of the last one is counted as the log counts repeats,
// and beyond MaxMessages different messages or MaxBytes of their texts the rest are only counted
// and written as one line that says how many were left out.
class CHeldQtMessages
{
public:
    static constexpr int MaxMessages = 32;
    static constexpr int MaxBytes = 16 * 1024;

    CHeldQtMessages();
    ~CHeldQtMessages();
    CHeldQtMessages(const CHeldQtMessages&) = delete;
    CHeldQtMessages& operator=(const CHeldQtMessages&) = delete;

    void keep(const QString& subject);
    void drop();

    // True when the message was held (or, being above the log's level, dropped at once). A
    // `named` message names its file already and is written as it stands.
    static bool hold(int level, const char* file, int line, const QString& text, bool named = false);

private:
    struct SMessage
    {
        int level;
        QByteArray file;
        int line;
        QString text;
        bool named;
        int repeats; // identical messages that followed it
    };

    void add(SMessage&& message);
    void write(const QString& subject);

    CHeldQtMessages* m_outer;
    std::vector<SMessage> m_messages;
    qint64 m_bytes = 0;
    int m_leftOut = 0;
    int m_leftOutLevel = LevelDebug; // the most severe of those left out
};

// A message of a decoder that reports through its own handler rather than Qt's (the engine's,
// libtiff's): held by an enclosing CHeldQtMessages on this thread, else written at once.
void logDecoderMessage(int level, const QString& text, bool named = false);

// Installs handlers for fatal signals that write a crash report
// "<folder>/crash_<prefix>_<number>_x64.dmp" (a text report) and then let the signal end the process.
bool installCrashHandler(const QString& folder, const QString& prefix, int number);

} // namespace qutils

// QUTILS_LOG(qutils::LevelWarning) << "text";
#define QUTILS_LOG(level) (*::qutils::logLine((level), __FILE__, __LINE__))
// QUTILS_LOG_ALWAYS(qutils::LevelInfo) << "text"; written unless logging is off.
#define QUTILS_LOG_ALWAYS(level) (*::qutils::logLineAlways((level), __FILE__, __LINE__))
// A debug-level line that carries only its source location.
#define QUTILS_EMPTY_LINE() ((void)::qutils::logLine(::qutils::LevelDebug, __FILE__, __LINE__))
// Evaluates a condition; a false one writes an empty debug line. Yields the condition.
#define QUTILS_CHECK(cond) \
    ((cond) ? true : (::qutils::logLine(::qutils::LevelDebug, __FILE__, __LINE__), false))
