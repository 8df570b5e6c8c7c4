#include "basic/log.h"

#include "basic/environment.h"
#include "basic/error_codes.h"
#include "basic/strings.h"
#include "platform/folders.h"
#include "platform/paths.h"
#include "platform/termination.h"
#include "platform/text.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<uint32_t> g_maxLogSize{0x400000};
std::atomic<bool> g_logReady{false};

constexpr size_t kQueueSoftLimit = 10000;

uint64_t currentThreadId() { return static_cast<uint64_t>(::syscall(SYS_gettid)); }

void endLine(std::string& text)
{
    const size_t n = text.size();
    if (n >= 2 && text[n - 2] == '\r' && text[n - 1] == '\n')
        return;
    if (text == "\n")
        return;
    if (n >= 1 && text[n - 1] == '\n') {
        text.insert(n - 1, 1, '\r');
        return;
    }
    text += "\r\n";
}

std::string hexDump(const void* data, size_t length)
{
    const auto* p = static_cast<const unsigned char*>(data);
    std::string out;
    for (size_t offset = 0; offset < length; offset += 16) {
        size_t count = std::min<size_t>(16, length - offset);
        char line[80];
        std::memset(line, ' ', sizeof line);
        char head[16];
        std::snprintf(head, sizeof head, "%04x:", static_cast<unsigned>(offset & 0xFFFF));
        std::memcpy(line + 4, head, std::strlen(head));
        static const char digits[] = "0123456789ABCDEF";
        for (size_t i = 0; i < count; ++i) {
            size_t col = 10 + i * 3 + (i >= 8 ? 1 : 0);
            line[col] = digits[p[offset + i] >> 4];
            line[col + 1] = digits[p[offset + i] & 0xF];
            line[62 + i] = p[offset + i] < 0x20 ? '.' : static_cast<char>(p[offset + i]);
        }
        out.append(line, 62 + count);
        out += "\r\n";
    }
    return out;
}

bool sameMessage(const LogRecord& a, const LogRecord& b)
{
    return a.moduleId == b.moduleId && a.level == b.level && b.data.empty() && a.text == b.text;
}

// Never destroyed: a thread or a static destructor that logs late must still find the locks.
CLogger& theLogger()
{
    static CLogger* logger = new CLogger;
    return *logger;
}

// Makes sure the logger exists before any static object that might log during its own
// construction or destruction.
struct LoggerEarly {
    LoggerEarly() { theLogger(); }
} g_loggerEarly;

} // namespace

// ---------------------------------------------------------------------------------------------
// Clock

int64_t basGetTime100ns()
{
    using namespace std::chrono;
    static const steady_clock::time_point base = steady_clock::now();
    return duration_cast<nanoseconds>(steady_clock::now() - base).count() / 100;
}

uint32_t basGcd(uint32_t a, uint32_t b)
{
    while (b != 0) {
        uint32_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

// ---------------------------------------------------------------------------------------------
// Writers

void CLogWriter::writeLine(const LogRecord& record)
{
    std::string line;
    basFormat(line, "%ld.%04ld [%d:%s:%ld] ", static_cast<long>(record.time / 10000),
              static_cast<long>(record.time % 10000), static_cast<int>(record.level), record.moduleName.c_str(),
              static_cast<long>(record.threadId));
    line += record.text;
    write(line.data(), line.size(), record.data.empty() ? nullptr : record.data.data(), record.data.size());
}

void CLogWriter::writeRecord(const LogRecord& record)
{
    const bool hasData = !record.data.empty();
    if (m_repeat < 2) {
        if (!hasData) {
            if (m_repeat == 1 && sameMessage(m_last, record)) {
                m_repeat = 2;
            } else {
                m_last = record;
                m_repeat = 1;
            }
        }
        writeLine(record);
        return;
    }
    if (!hasData && sameMessage(m_last, record)) {
        ++m_repeat;
        return;
    }
    if (m_repeat > 2) {
        std::string summary;
        basFormat(summary, "                    **** Last message repeated another %d times ****\r\n", m_repeat - 2);
        write(summary.data(), summary.size(), nullptr, 0);
    }
    if (hasData) {
        m_repeat = 0;
        m_last = LogRecord();
    } else {
        m_repeat = 1;
        m_last = record;
    }
    writeLine(record);
}

CFileLogWriter::CFileLogWriter(const std::wstring& fileName)
{
    std::wstring name = fileName;
    for (auto& c : name) {
        switch (c) {
        case L'"': c = L'\''; break;
        case L'*': c = L'^'; break;
        case L'/':
        case L'\\': c = L'-'; break;
        case L':': c = L';'; break;
        case L'<': c = L'{'; break;
        case L'>': c = L'}'; break;
        case L'?': c = L'$'; break;
        case L'|': c = L'!'; break;
        default:
            if (c >= 1 && c <= 31)
                c = L' ';
        }
    }
    m_path = basJoinPathW(basGetLogsPath(), name);
}

CFileLogWriter::~CFileLogWriter()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void CFileLogWriter::open()
{
    m_opened = true;
    m_fd = ::open(platform::nativePath(m_path).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0)
        return;
    off_t end = ::lseek(m_fd, 0, SEEK_END);
    if (end < 0) {
        ::lseek(m_fd, 0, SEEK_SET);
        if (::ftruncate(m_fd, 0) != 0) {
            // Appending at position 0 would overwrite older lines; keep it closed instead.
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        end = 0;
    }
    m_size = static_cast<uint64_t>(end);
}

void CFileLogWriter::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_opened = false;
}

bool CFileLogWriter::rotationCheck()
{
    if (!m_opened)
        open();
    if (m_fd < 0 || m_size < basGetMaxLogSize())
        return false;
    ::close(m_fd);
    m_fd = -1;
    std::string path = platform::nativePath(m_path);
    bool moved = ::rename(path.c_str(), (path + ".backup").c_str()) == 0;
    open();
    return moved;
}

void CFileLogWriter::writeRaw(const char* data, size_t length)
{
    if (m_fd < 0)
        return;
    while (length > 0) {
        ssize_t n = ::write(m_fd, data, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        m_size += static_cast<uint64_t>(n);
        data += n;
        length -= static_cast<size_t>(n);
    }
}

void CFileLogWriter::write(const char* text, size_t length, const void* data, size_t dataLength)
{
    rotationCheck();
    writeRaw(text, length);
    if (data && dataLength) {
        std::string dump = hexDump(data, dataLength);
        writeRaw(dump.data(), dump.size());
    }
}

void CMergingFileLogWriter::writeRecord(const LogRecord& record)
{
    if (record.moduleId != 1) {
        m_lastText.clear();
        m_accumulated.clear();
    }
    CFileLogWriter::writeRecord(record);
}

int64_t CMergingFileLogWriter::now() const
{
    return basGetTime100ns();
}

void CMergingFileLogWriter::write(const char* text, size_t length, const void* data, size_t dataLength)
{
    if (rotationCheck()) {
        m_lastText.clear();
        m_accumulated.clear();
    }
    const bool hasData = data && dataLength;
    const int64_t time = now();
    const int64_t elapsedMs = (time - m_lastTime) / 10000;
    const bool merge = hasData && !m_accumulated.empty() &&
                       elapsedMs < static_cast<int64_t>(m_accumulated.size()) + 4 && length > 10 &&
                       m_lastText.size() >= 10 && std::memcmp(text + length - 10, m_lastText.data() + m_lastText.size() - 10, 10) == 0;
    if (merge && m_fd >= 0 && ::lseek(m_fd, static_cast<off_t>(m_lineStart), SEEK_SET) >= 0 &&
        ::ftruncate(m_fd, static_cast<off_t>(m_lineStart)) == 0) {
        m_accumulated.append(static_cast<const char*>(data), dataLength);
        m_size = m_lineStart;
    } else {
        m_lineStart = m_size;
        m_lastTime = time;
        m_accumulated = hasData ? std::string(static_cast<const char*>(data), dataLength) : std::string();
        m_lastText.assign(text, length);
    }
    writeRaw(text, length);
    if (hasData) {
        std::string dump = hexDump(m_accumulated.data(), m_accumulated.size());
        writeRaw(dump.data(), dump.size());
    }
}

// ---------------------------------------------------------------------------------------------
// Logger

CLogger::CLogger() = default;

CLogger::~CLogger()
{
    shutdown();
    delete m_filter;
}

int CLogger::initialize()
{
    // One step from the check to the running thread, so that two callers never both start one;
    // the table lock comes first, as wherever both are taken.
    std::lock_guard<std::recursive_mutex> table(m_tableLock);
    std::lock_guard<std::mutex> lock(m_queueLock);
    if (m_running)
        return 0;
    m_startTime = basGetTime100ns();
    m_globalLimit = 0;
    if (!basGetLogsPath().empty()) {
        int err = platform::makeFolders(platform::nativePath(basGetLogsPath()));
        if (err)
            return err;
    }
    registerModule("UNKNOWN", 0, LogLevelInformation);
    // Records left behind a stop are discarded; nothing waits for them any more.
    m_queue.clear();
    m_processed = m_posted;
    m_wakeSignalled = false;
    m_threadDone = false;
    try {
        m_thread = std::thread(&CLogger::threadMain, this);
    } catch (const std::system_error& e) {
        return e.code().value() ? e.code().value() : EAGAIN;
    }
    // Above-normal priority needs privileges on Linux; the thread wakes on every record anyway.
    m_running = true;
    return 0;
}

int CLogger::shutdown()
{
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        if (!m_running)
            return 0;
    }
    postControl(kLogControlStop, 0, 0);
    bool ended;
    {
        std::unique_lock<std::mutex> lock(m_queueLock);
        ended = m_done.wait_for(lock, std::chrono::milliseconds(10000), [this] { return m_threadDone; });
        m_running = false;
    }
    if (ended)
        m_thread.join();
    else
        m_thread.detach(); // a writer stuck in I/O is left behind, never killed
    std::lock_guard<std::recursive_mutex> table(m_tableLock);
    for (auto& entry : m_writers)
        entry.second->release();
    m_writers.clear();
    return 0;
}

template <class Make>
uint64_t CLogger::enqueueLocked(std::unique_lock<std::mutex>& lock, bool waitForRoom, Make&& make)
{
    if (waitForRoom && m_queue.size() > kQueueSoftLimit) {
        m_roomSignalled = false;
        m_room.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_roomSignalled; });
    }
    m_queue.push_back(make());
    m_wakeSignalled = true;
    m_wake.notify_one();
    return ++m_posted;
}

// The record is filled in under the queue lock: the start time is guarded by it and records
// keep the order in which they were stamped.
template <class Format>
void CLogger::post(uint64_t writerKey, uint32_t moduleId, int level, const void* data, size_t dataLength,
                   Format&& format)
{
    try {
        std::unique_lock<std::mutex> lock(m_queueLock);
        enqueueLocked(lock, true, [&] {
            LogRecord r;
            r.writerKey = writerKey;
            r.time = static_cast<uint32_t>((basGetTime100ns() - m_startTime) / 1000);
            r.threadId = currentThreadId();
            r.level = level;
            r.moduleId = moduleId;
            if (data && dataLength)
                r.data.assign(static_cast<const char*>(data), dataLength);
            format(r.text);
            endLine(r.text);
            return QueueEntry(std::move(r));
        });
    } catch (...) {
    }
}

void CLogger::log(uint64_t writerKey, uint32_t moduleId, int level, const void* data, size_t dataLength,
                  const char* format, va_list args)
{
    post(writerKey, moduleId, level, data, dataLength, [&](std::string& text) {
        try {
            basAppendFormatV(text, format, args);
        } catch (...) {
            text = std::string("printf failed:'") + (format ? format : "") + "'";
        }
    });
}

void CLogger::logW(uint64_t writerKey, uint32_t moduleId, int level, const void* data, size_t dataLength,
                   const wchar_t* format, va_list args)
{
    post(writerKey, moduleId, level, data, dataLength, [&](std::string& text) {
        try {
            std::wstring wide;
            basAppendFormatVW(wide, format, args);
            text += basWideToUtf8(wide);
        } catch (...) {
            text = "printf failed:'" + (format ? basWideToUtf8(format) : std::string()) + "'";
        }
    });
}

void CLogger::postControl(uint64_t code, int64_t first, uint64_t second)
{
    try {
        std::unique_lock<std::mutex> lock(m_queueLock);
        enqueueLocked(lock, false, [&] { return QueueEntry(LogControl{code, first, second}); });
    } catch (...) {
    }
}

uint32_t CLogger::registerModule(const std::string& name, uint32_t id, int limit)
{
    std::lock_guard<std::recursive_mutex> lock(m_tableLock);
    if (id == uint32_t(-1))
        id = m_nextModuleId++;
    LogModule m;
    m.name = m_star ? "*" + name : name;
    m.limit = limit;
    m.defaultLimit = limit;
    m_modules[id] = m;
    return id;
}

void CLogger::setModuleLimit(uint32_t id, int limit)
{
    std::lock_guard<std::recursive_mutex> lock(m_tableLock);
    for (auto& [key, module] : m_modules) {
        if (id != uint32_t(-1) && key != id)
            continue;
        module.limit = limit == 1000 ? module.defaultLimit : limit;
    }
}

int CLogger::setGlobalLimit(int limit)
{
    int old = m_globalLimit.exchange(limit);
    if (old != limit)
        postControl(kLogControlCloseAll, 0, 0);
    return old;
}

void CLogger::addWriter(uint64_t key, CLogWriter* writer)
{
    if (!writer)
        return;
    std::lock_guard<std::recursive_mutex> lock(m_tableLock);
    writer->addRef();
    m_writers.emplace(key, writer);
}

uint64_t CLogger::addWriter(CLogWriter* writer)
{
    std::lock_guard<std::recursive_mutex> lock(m_tableLock);
    uint64_t key = m_nextWriterKey++;
    addWriter(key, writer);
    return key;
}

void CLogger::removeWriters(uint64_t key)
{
    if (key < 1024)
        return;
    std::lock_guard<std::recursive_mutex> lock(m_tableLock);
    postControl(kLogControlRemoveWriters, static_cast<int64_t>(key), 0);
}

void CLogger::removeWriter(uint64_t key, CLogWriter* writer)
{
    std::lock_guard<std::recursive_mutex> lock(m_tableLock);
    auto range = m_writers.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == writer) {
            it->second->release();
            m_writers.erase(it);
            return;
        }
    }
}

void CLogger::setFilter(CLogFilter* filter)
{
    std::lock_guard<std::recursive_mutex> lock(m_tableLock);
    delete m_filter;
    m_filter = filter;
}

void CLogger::starAllModules()
{
    std::lock_guard<std::recursive_mutex> lock(m_tableLock);
    if (m_star)
        return;
    m_star = true;
    for (auto& entry : m_modules)
        entry.second.name = "*" + entry.second.name;
}

void CLogger::flush()
{
    std::unique_lock<std::mutex> lock(m_queueLock);
    if (!m_running || m_threadDone)
        return;
    const uint64_t target = enqueueLocked(lock, false, [] { return QueueEntry(LogControl{}); });
    m_progress.wait(lock, [&] { return m_processed >= target || m_threadDone; });
}

void CLogger::threadMain()
{
    // A request to end is for the program's own threads to see at once, never the writer's.
    platform::leaveEndRequestsToOtherThreads();
    try {
        std::unique_lock<std::mutex> lock(m_queueLock);
        for (;;) {
            m_wake.wait_for(lock, std::chrono::milliseconds(5000), [this] { return m_wakeSignalled; });
            m_wakeSignalled = false;
            while (!m_queue.empty()) {
                QueueEntry entry = std::move(m_queue.front());
                m_queue.pop_front();
                if (m_queue.size() == kQueueSoftLimit - 1) {
                    m_roomSignalled = true;
                    m_room.notify_all();
                }
                lock.unlock();
                bool goOn = true;
                {
                    std::lock_guard<std::recursive_mutex> table(m_tableLock);
                    if (auto* control = std::get_if<LogControl>(&entry))
                        goOn = perform(*control);
                    else
                        dispatch(std::get<LogRecord>(entry));
                }
                lock.lock();
                if (!goOn) {
                    m_threadDone = true;
                    m_done.notify_all();
                    m_progress.notify_all();
                    return;
                }
                ++m_processed;
                m_progress.notify_all();
            }
        }
    } catch (...) {
        std::lock_guard<std::mutex> lock(m_queueLock);
        m_threadDone = true;
        m_done.notify_all();
        m_progress.notify_all();
    }
}

bool CLogger::perform(const LogControl& control)
{
    switch (control.code) {
    case kLogControlStop:
        return false;
    case kLogControlRemoveWriters: {
        auto range = m_writers.equal_range(static_cast<uint64_t>(control.first));
        for (auto it = range.first; it != range.second; ++it)
            it->second->release();
        m_writers.erase(range.first, range.second);
        break;
    }
    case kLogControlCloseAll:
        for (auto& entry : m_writers)
            entry.second->close();
        break;
    default:
        break;
    }
    return true;
}

void CLogger::dispatch(LogRecord& record)
{
    auto module = m_modules.find(static_cast<uint32_t>(record.moduleId));
    if (module == m_modules.end())
        module = m_modules.find(0);
    int moduleLimit = module != m_modules.end() ? module->second.limit : 0;
    record.moduleName = module != m_modules.end() ? module->second.name : std::string();
    if (m_filter)
        m_filter->filter(record, record.writerKey);
    const uint64_t key = record.writerKey;
    if (key == kLogControlCloseAll) {
        for (auto& entry : m_writers)
            entry.second->close();
        return;
    }
    if (key == kLogControlNothing)
        return;
    if (record.level > m_globalLimit.load() || record.level > moduleLimit)
        return;
    if (key == kLogControlStop) {
        for (auto& entry : m_writers)
            entry.second->writeRecord(record);
        return;
    }
    auto range = m_writers.equal_range(key);
    if (range.first == range.second)
        range = m_writers.equal_range(0);
    for (auto it = range.first; it != range.second; ++it)
        it->second->writeRecord(record);
}

// ---------------------------------------------------------------------------------------------
// C-style API

bool basLogReady() { return g_logReady.load(); }
void basSetLogReady(bool ready) { g_logReady = ready; }

void basLogV(int level, const char* format, va_list args)
{
    if (!g_logReady || !format)
        return;
    theLogger().log(0, kBasLogModuleFramework, level, nullptr, 0, format, args);
}

void basLogVW(int level, const wchar_t* format, va_list args)
{
    if (!g_logReady || !format)
        return;
    theLogger().logW(0, kBasLogModuleFramework, level, nullptr, 0, format, args);
}

void basLog(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    basLogV(level, format, args);
    va_end(args);
}

void basLogW(int level, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    basLogVW(level, format, args);
    va_end(args);
}

#define BAS_FIXED_LEVEL(name, type, fn, level) \
    void name(const type* format, ...)         \
    {                                          \
        va_list args;                          \
        va_start(args, format);                \
        fn(level, format, args);               \
        va_end(args);                          \
    }

BAS_FIXED_LEVEL(basLogError, char, basLogV, LogLevelError)
BAS_FIXED_LEVEL(basLogDebug, char, basLogV, LogLevelDebug)
BAS_FIXED_LEVEL(basLogErrorW, wchar_t, basLogVW, LogLevelError)
BAS_FIXED_LEVEL(basLogInfoW, wchar_t, basLogVW, LogLevelInformation)
BAS_FIXED_LEVEL(basLogDebugW, wchar_t, basLogVW, LogLevelDebug)

void basLogMemoryUsage(const char* label, int number)
{
    if (!g_logReady)
        return;
    unsigned long long bytes = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        unsigned long long size = 0, resident = 0;
        if (std::fscanf(f, "%llu %llu", &size, &resident) == 2)
            bytes = resident * static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE));
        std::fclose(f);
    }
    auto millions = static_cast<unsigned>(bytes / 1000000);
    auto thousands = static_cast<unsigned>(bytes / 1000 % 1000);
    auto units = static_cast<unsigned>(bytes % 1000);
    if (number == -1)
        basLog(LogLevelInformation, "Memory usage %s: %u %03u %03u", label ? label : "", millions, thousands, units);
    else
        basLog(LogLevelInformation, "Memory usage %s (%d): %u %03u %03u", label ? label : "", number, millions,
               thousands, units);
}

void basLogLevelName(int level, std::string& out)
{
    switch (level) {
    case LogLevelNothing: out = "LogLevelNothing"; break;
    case LogLevelCritical: out = "LogLevelCritical"; break;
    case LogLevelError: out = "LogLevelError"; break;
    case LogLevelWarning: out = "LogLevelWarning"; break;
    case LogLevelInformation: out = "LogLevelInformation"; break;
    case LogLevelDebug: out = "LogLevelDebug"; break;
    default: basFormat(out, "%u", static_cast<unsigned>(level));
    }
}

int basGetLogger(CLogger** out)
{
    if (!out)
        return kBasErrorInvalidParameter;
    *out = &theLogger();
    return 0;
}

uint32_t basSetMaxLogSize(uint32_t bytes) { return g_maxLogSize.exchange(bytes); }
uint32_t basGetMaxLogSize() { return g_maxLogSize.load(); }
