#pragma once
// The general library's own log: producers on any thread queue printf-style messages, one writer
// thread formats them into lines and hands them to the registered writers. The file writer
// appends to "<program>.log" in the Logs folder and rotates it to ".backup" at a size limit.
#include "basic/referenced_object.h"

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <variant>

enum BasLogLevel : int {
    LogLevelNothing = 0,
    LogLevelCritical = 1,
    LogLevelError = 2,
    LogLevelWarning = 3,
    LogLevelInformation = 4,
    LogLevelDebug = 6,
};

// Module every message of the library API is logged under.
constexpr uint32_t kBasLogModuleFramework = 9;

// Requests to the writer thread, queued in order with the messages. A filter that sets one of
// these as a message's writer key sends the message to every writer (stop), closes every writer
// (close all) or drops it (nothing).
constexpr uint64_t kLogControlStop = uint64_t(-1);
constexpr uint64_t kLogControlCloseAll = uint64_t(-2);
constexpr uint64_t kLogControlRemoveWriters = uint64_t(-3);
constexpr uint64_t kLogControlNothing = uint64_t(-4);

struct LogControl {
    uint64_t code = kLogControlNothing;
    int64_t first = 0;   // remove writers: their key
    uint64_t second = 0;
};

struct LogRecord {
    int64_t level = 0;
    uint64_t threadId = 0;
    uint64_t time = 0; // 100-microsecond units since the logger started, 32 bits used
    uint64_t moduleId = 0;
    uint64_t writerKey = 0;
    std::string moduleName;
    std::string text; // ends with CR LF
    std::string data; // attached binary data
};

struct LogModule {
    std::string name;
    int limit = 0;
    int defaultLimit = 0;
};

class CLogWriter : public CReferencedObject {
public:
    CLogWriter() = default;
    ~CLogWriter() override = default;
    virtual void write(const char* text, size_t length, const void* data, size_t dataLength) = 0;
    // Formats one record into a line, collapsing runs of equal messages.
    virtual void writeRecord(const LogRecord& record);
    virtual void close() {}

protected:
    void writeLine(const LogRecord& record);

    LogRecord m_last;
    int m_repeat = 0;
};

class CFileLogWriter : public CLogWriter {
public:
    // The name is made safe for a file name and placed in the Logs folder; nothing is opened yet.
    explicit CFileLogWriter(const std::wstring& fileName);
    ~CFileLogWriter() override;
    void write(const char* text, size_t length, const void* data, size_t dataLength) override;
    void close() override;
    std::wstring getFileName() const { return m_path; }

protected:
    void open();
    // Opens the file when closed; moves a full file to ".backup" and starts a new one.
    // Returns true when it rotated.
    bool rotationCheck();
    void writeRaw(const char* data, size_t length);

    int m_fd = -1;
    bool m_opened = false; // an attempt was made; a failed one stays failed until close()
    uint64_t m_size = 0;
    std::wstring m_path;
};

// Merges consecutive dumps of one transfer into one line with a growing dump.
class CMergingFileLogWriter : public CFileLogWriter {
public:
    using CFileLogWriter::CFileLogWriter;
    void writeRecord(const LogRecord& record) override;
    void write(const char* text, size_t length, const void* data, size_t dataLength) override;

protected:
    // The 100-ns clock that decides whether two dumps are one transfer.
    virtual int64_t now() const;

private:
    uint64_t m_lineStart = 0;
    std::string m_lastText;
    std::string m_accumulated;
    int64_t m_lastTime = 0;
};

// Sees every record before dispatch and may change it, its writer key included.
class CLogFilter {
public:
    virtual ~CLogFilter() = default;
    virtual void filter(LogRecord& record, uint64_t writerKey) = 0;
};

class CLogger {
public:
    CLogger();
    ~CLogger();
    CLogger(const CLogger&) = delete;
    CLogger& operator=(const CLogger&) = delete;

    // Starts the writer thread; 0 or an errno-style code. Creates the Logs folder.
    int initialize();
    // Stops the writer thread (waiting at most 10 s) and releases every writer.
    int shutdown();

    void log(uint64_t writerKey, uint32_t moduleId, int level, const void* data, size_t dataLength,
             const char* format, va_list args);
    void logW(uint64_t writerKey, uint32_t moduleId, int level, const void* data, size_t dataLength,
              const wchar_t* format, va_list args);
    void postControl(uint64_t code, int64_t first, uint64_t second);

    uint32_t registerModule(const std::string& name, uint32_t id, int limit);
    void setModuleLimit(uint32_t id, int limit);
    int setGlobalLimit(int limit);
    int getGlobalLimit() const { return m_globalLimit.load(); }
    void addWriter(uint64_t key, CLogWriter* writer);
    uint64_t addWriter(CLogWriter* writer);
    void removeWriters(uint64_t key);
    void removeWriter(uint64_t key, CLogWriter* writer);
    void closeAllWriters() { postControl(kLogControlCloseAll, 0, 0); }
    void setFilter(CLogFilter* filter);
    void starAllModules();

    // Blocks until every record queued so far has been processed (for orderly tests and stop).
    void flush();

private:
    void threadMain();
    using QueueEntry = std::variant<LogRecord, LogControl>;

    void dispatch(LogRecord& record);
    bool perform(const LogControl& control); // false at the stop control
    // The one way into the queue: under the queue lock, waits for room when asked, appends what
    // `make` builds and wakes the writer thread. Returns the entry's sequence number.
    template <class Make>
    uint64_t enqueueLocked(std::unique_lock<std::mutex>& lock, bool waitForRoom, Make&& make);
    template <class Format>
    void post(uint64_t writerKey, uint32_t moduleId, int level, const void* data, size_t dataLength,
              Format&& format);

    int64_t m_startTime = 0;
    std::mutex m_queueLock;
    std::recursive_mutex m_tableLock;
    bool m_star = false;
    std::condition_variable m_room;
    bool m_roomSignalled = false;
    std::map<uint32_t, LogModule> m_modules;
    uint32_t m_nextModuleId = 1024;
    uint64_t m_nextWriterKey = 1024;
    std::multimap<uint64_t, CLogWriter*> m_writers;
    CLogFilter* m_filter = nullptr;
    std::condition_variable m_wake;
    bool m_wakeSignalled = false;
    std::thread m_thread;
    bool m_running = false;
    bool m_threadDone = false;
    std::condition_variable m_done;
    std::deque<QueueEntry> m_queue;
    uint64_t m_posted = 0;
    uint64_t m_processed = 0;
    std::condition_variable m_progress;
    std::atomic<int> m_globalLimit{1000};
};

// The library's clock in units of 100 ns; only differences are meaningful.
int64_t basGetTime100ns();
uint32_t basGcd(uint32_t a, uint32_t b);

void basLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void basLogV(int level, const char* format, va_list args);
void basLogW(int level, const wchar_t* format, ...);
void basLogVW(int level, const wchar_t* format, va_list args);
void basLogError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void basLogDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));
void basLogErrorW(const wchar_t* format, ...);
void basLogInfoW(const wchar_t* format, ...);
void basLogDebugW(const wchar_t* format, ...);
void basLogMemoryUsage(const char* label, int number);
void basLogLevelName(int level, std::string& out);
int basGetLogger(CLogger** out);
uint32_t basSetMaxLogSize(uint32_t bytes);
uint32_t basGetMaxLogSize();

// Log set-up and tear-down for the library start and stop: read MaxLogSize (1102),
// EnableLogging (1103) and LogLevel (1109) from the settings, start the logger, install the file
// writer named after the program and mark the log ready. With logging disabled the file is never
// created. basLogStop closes the writers, stops the thread and clears the ready flag.
int basLogStart();
void basLogStop();
// Setting 1102, or 4194304 when it cannot be read.
uint32_t basReadMaxLogSizeSetting();

// Whether the library API currently writes (the file writer is installed).
bool basLogReady();
void basSetLogReady(bool ready);
