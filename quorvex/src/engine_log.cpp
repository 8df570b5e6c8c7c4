/*
 * Builds log lines and delivers them to one file stream per level and to an optional sink supplied
 * by the host. A Log object stands for a single line: Get or WGet writes the prefix, the caller
 * streams the message after it, and the destructor sends the full line to Output and the bare
 * message to Forward. The subject passed along with a message is kept per thread by nested
 * log_subject scopes. The set-up functions at the end change the streams, the sink and the
 * reporting level for the whole process. Streams and level are plain statics, so set-up belongs
 * before threads start logging.
 */
#include "engine_log.h"

#include <chrono>
#include <ctime>
#include <locale>

#include "engine_utils.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace {

// Indexed by level and searched by FromString, so the order must follow the numeric values of
// TLogLevel.
const char* const kLevelNames[QUORVEX_LOG_LEVELS] = {"ERROR", "WARNING", "INFO", "DEBUG", "DEBUG1",
    "DEBUG2", "DEBUG3", "DEBUG4"};

bool validLevel(int level)
{
    return level >= 0 && level < QUORVEX_LOG_LEVELS;
}

// The first tick is taken on first use; a function-local static makes that safe from many threads.
long ticksSinceFirst(const std::chrono::steady_clock::time_point& first)
{
    using namespace std::chrono;
    // These are elapsed milliseconds, not the fraction of the wall-clock second: 12345 ms after
    // the first tick gives 345, whatever the clock shows.
    return static_cast<long>(duration_cast<milliseconds>(steady_clock::now() - first).count() % 1000);
}

// localtime_r fills a buffer of the caller's, so threads do not overwrite each other's result.
// False means that the time could not be converted or did not fit.
bool clockText(char* out, size_t size)
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    if (!::localtime_r(&now, &local))
        return false;
    return std::strftime(out, size, "%H:%M:%S", &local) != 0;
}

// Holds the caller's pointer, not a copy of the text. Being per thread, a scope opened on one
// thread does not label lines written by another.
thread_local const wchar_t* t_subject = nullptr;

} // namespace

log_subject::log_subject(const wchar_t* path) : previous(t_subject)
{
    t_subject = path != nullptr && *path != L'\0' ? path : nullptr;
}

log_subject::~log_subject()
{
    // Puts back what the constructor saved, so scopes have to end in reverse order and on the
    // thread that opened them.
    t_subject = previous;
}

std::string now_time()
{
    static const auto first = std::chrono::steady_clock::now();
    char clock[64];
    if (!clockText(clock, sizeof clock))
        return "Error in NowTime()";
    char text[96];
    std::snprintf(text, sizeof text, "%s.%03ld", clock, ticksSinceFirst(first));
    return text;
}

std::wstring wnow_time()
{
    static const auto first = std::chrono::steady_clock::now();
    char clock[64];
    if (!clockText(clock, sizeof clock))
        return L"Error in WNowTime()";
    char text[96];
    std::snprintf(text, sizeof text, "%s.%03ld", clock, ticksSinceFirst(first));
    return platform::fromUtf8(text);
}

// ---- Output2FILE ----

FILE* Output2FILE::streams[QUORVEX_LOG_LEVELS] = {};
std::atomic<quorvex_log_sink> Output2FILE::sink {nullptr};
std::atomic<void*> Output2FILE::sinkUser {nullptr};

FILE*& Output2FILE::Stream(TLogLevel level)
{
    if (!validLevel(level)) {
        // Out-of-range levels have no stream; hand out a null that the caller cannot keep set.
        thread_local FILE* none;
        none = nullptr;
        return none;
    }
    return streams[level];
}

// The level QUORVEX_LOG_LEVELS stands for all levels at once; other out-of-range values are
// ignored. One FILE may then sit in every slot, so closing it through one level would leave the
// rest dangling.
void Output2FILE::SetStream(FILE* file, int level)
{
    if (level == QUORVEX_LOG_LEVELS) {
        for (auto& s : streams)
            s = file;
    } else if (validLevel(level)) {
        streams[level] = file;
    }
}

void Output2FILE::Output(TLogLevel level, const std::string& msg)
{
    FILE* stream = Stream(level);
    if (!stream)
        return;
    // One formatted print per line: stdio's own lock keeps lines of different threads whole.
    std::fprintf(stream, "%s", msg.c_str());
    // Flushed after each line, so lines already written reach the system even if the process dies
    // soon after.
    std::fflush(stream);
}

void Output2FILE::Output(TLogLevel level, const std::wstring& msg)
{
    Output(level, platform::toUtf8(msg));
}

void Output2FILE::SetSink(quorvex_log_sink to, void* user)
{
    // The user pointer is stored before the sink, so a thread that sees a newly installed sink
    // also finds the pointer belonging to it.
    sinkUser.store(user);
    sink.store(to);
}

void Output2FILE::Forward(TLogLevel level, const std::string& message, const wchar_t* subject)
{
    // Loaded once into a local, so the pointer tested for null is the one called.
    const quorvex_log_sink to = sink.load();
    if (to != nullptr && validLevel(level))
        to(sinkUser.load(), level, message.c_str(), subject);
}

// True when a line of this level has somewhere to go, a file or the sink. The relaxed load is
// enough because Forward loads the sink again before using it.
bool Output2FILE::Routed(TLogLevel level)
{
    return Stream(level) != nullptr || (validLevel(level) && sink.load(std::memory_order_relaxed) != nullptr);
}

// Copies nothing: the streams and the sink are static, so instances hold no state of their own.
Output2FILE& Output2FILE::operator=(const Output2FILE&)
{
    return *this;
}

// ---- Log<Output2FILE> ----

// Numbers in log lines are read by people and tools alike: C locale, whatever the host set.
template <typename OutputPolicy>
Log<OutputPolicy>::Log()
{
    os.imbue(std::locale::classic());
    wos.imbue(std::locale::classic());
}

template <typename OutputPolicy>
Log<OutputPolicy>::~Log()
{
    try {
        if (os.tellp() > 0) {
            // Taken before the line end is added and cut at messageStart. For "- 12:34:56.007
            // INFO: done" the prefix is 21 characters long, so the sink receives just "done".
            const std::string message = os.str().substr(static_cast<size_t>(messageStart));
            os << '\n';
            OutputPolicy::Output(messageLevel, os.str());
            OutputPolicy::Forward(messageLevel, message, t_subject);
        }
        if (wos.tellp() > 0) {
            const std::wstring message = wos.str().substr(static_cast<size_t>(wmessageStart));
            wos << L"\r\n";
            OutputPolicy::Output(messageLevel, wos.str());
            OutputPolicy::Forward(messageLevel, platform::toUtf8(message), t_subject);
        }
    } catch (...) {
        // A log line is never worth an exception out of a destructor.
    }
}

template <typename OutputPolicy>
std::ostringstream& Log<OutputPolicy>::Get(TLogLevel level)
{
    messageLevel = level;
    os << "- " << now_time() << " " << ToString(level) << ": ";
    // Levels beyond DEBUG are indented by one tab per step: DEBUG2 is 5 and DEBUG is 3, so it gets
    // two tabs. messageStart is taken after them, which keeps the tabs out of the sink's message.
    if (level > DEBUG)
        os << std::string(static_cast<size_t>(level - DEBUG), '\t');
    messageStart = os.tellp();
    return os;
}

template <typename OutputPolicy>
std::wostringstream& Log<OutputPolicy>::WGet(TLogLevel level)
{
    messageLevel = level;
    wos << L"- " << wnow_time() << L" " << ToWString(level) << L": ";
    if (level > DEBUG)
        wos << std::wstring(static_cast<size_t>(level - DEBUG), L'\t');
    wmessageStart = wos.tellp();
    return wos;
}

template <typename OutputPolicy>
bool& Log<OutputPolicy>::Enabled()
{
    static bool enabled = true;
    return enabled;
}

// Returns a reference to one process-wide value, so set_reporting_level can assign through the
// call. It starts at the most detailed level.
template <typename OutputPolicy>
TLogLevel& Log<OutputPolicy>::ReportingLevel()
{
    static TLogLevel level = DEBUG4;
    return level;
}

template <typename OutputPolicy>
std::string Log<OutputPolicy>::ToString(TLogLevel level)
{
    return validLevel(level) ? kLevelNames[level] : "";
}

template <typename OutputPolicy>
std::wstring Log<OutputPolicy>::ToWString(TLogLevel level)
{
    return platform::fromUtf8(ToString(level));
}

// The match is exact, including case. An unknown name logs a warning and yields INFO.
template <typename OutputPolicy>
TLogLevel Log<OutputPolicy>::FromString(const std::string& level)
{
    for (int i = QUORVEX_LOG_LEVELS - 1; i >= 0; --i) {
        if (level == kLevelNames[i])
            return static_cast<TLogLevel>(i);
    }
    Log<OutputPolicy>().Get(WARNING) << "Unknown logging level '" << level
                                     << "'. Using INFO level as default.";
    return INFO;
}

// The member templates are defined in this source file, so this instantiation provides the code
// that other sources link against.
template class Log<Output2FILE>;

FILELog::FILELog() = default;
FILELog::~FILELog() = default;

// ---- set-up ----

void set_reporting_level(int level)
{
    Log<Output2FILE>::ReportingLevel() = validLevel(level) ? static_cast<TLogLevel>(level) : INFO;
}

quorvex_error_code open_engine_log(const std::wstring& folder, const std::wstring& name, int level,
    bool overwrite)
{
    const std::wstring dir = folder.empty() ? host_program_folder() + L"/log" : folder;
    // Set before the file is opened, so the new level remains even when opening fails.
    set_reporting_level(level);
    ensure_folder(dir);
    const std::string path = platform::nativePath(dir + name);
    // The "e" in the mode sets close-on-exec, so programs started by the process do not inherit
    // the log file.
    FILE* file = std::fopen(path.c_str(), overwrite ? "wbe" : "abe");
    if (!file)
        return QUORVEX_FILE_ERROR;
    Output2FILE::SetStream(file, QUORVEX_LOG_LEVELS);
    return QUORVEX_OK;
}

// A null folder is treated like an empty one. Exceptions become an error code instead of leaving
// the exported function.
quorvex_error_code quorvex_init_logger(const wchar_t* folder, bool overwrite)
{
    try {
        return open_engine_log(folder ? folder : L"", L"/!log.txt", ERROR, overwrite);
    } catch (...) {
        return QUORVEX_FILE_ERROR;
    }
}

// Uses the same streams as quorvex_init_logger, so whichever of the two last succeeded receives
// the lines of all levels.
quorvex_error_code quorvex_init_pm_logger(const wchar_t* folder, bool overwrite)
{
    try {
        return open_engine_log(folder ? folder : L"", L"/!log_pm.txt", ERROR, overwrite);
    } catch (...) {
        return QUORVEX_FILE_ERROR;
    }
}

quorvex_error_code quorvex_set_log_sink(quorvex_log_sink sink, void* user, int level)
{
    set_reporting_level(level);
    Output2FILE::SetSink(sink, user);
    return QUORVEX_OK;
}
