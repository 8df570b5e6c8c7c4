#pragma once
// The engine's diagnostic log: a per-statement FILELog formats one line (time stamp, level word,
// message) and hands it to Output2FILE, which prints it to the FILE registered for the line's
// level, and hands the message to the host's sink when one is set. Every stream is null until
// quorvex_init_logger or quorvex_init_pm_logger succeeds, and there is no sink until
// quorvex_set_log_sink sets one, so nothing is written unless a host asks for it. With each line
// written while the engine reads a photo, the sink also gets the photo's file, to name it.
#include <atomic>
#include <cstdio>
#include <sstream>
#include <string>

#include "quorvex/export.h"
#include "quorvex/quorvex.h"

enum TLogLevel { ERROR = 0, WARNING, INFO, DEBUG, DEBUG1, DEBUG2, DEBUG3, DEBUG4 };

// Number of levels; also the level argument of Output2FILE::SetStream that means "every level".
constexpr int QUORVEX_LOG_LEVELS = 8;

template <typename OutputPolicy>
class QUORVEX_API Log {
public:
    Log();
    virtual ~Log();
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    std::ostringstream& Get(TLogLevel level = INFO);
    std::wostringstream& WGet(TLogLevel level = INFO);

    static bool& Enabled();
    static TLogLevel& ReportingLevel();
    static std::string ToString(TLogLevel level);
    static std::wstring ToWString(TLogLevel level);
    static TLogLevel FromString(const std::string& level);

protected:
    std::ostringstream os;
    std::wostringstream wos;
    TLogLevel messageLevel = INFO;
    // Where the message begins, after the prefix Get and WGet write.
    std::streamoff messageStart = 0;
    std::streamoff wmessageStart = 0;
};

class QUORVEX_API Output2FILE {
public:
    static FILE*& Stream(TLogLevel level);
    // level QUORVEX_LOG_LEVELS stores the file for every level.
    static void SetStream(FILE* file, int level);
    static void Output(TLogLevel level, const std::string& msg);
    static void Output(TLogLevel level, const std::wstring& msg);
    // The host's sink (null: none); set before engine work starts, as the streams are.
    static void SetSink(quorvex_log_sink sink, void* user);
    // Hands a message to the sink, if one is set.
    static void Forward(TLogLevel level, const std::string& message, const wchar_t* subject);
    // True when a line of this level reaches a stream or the sink.
    static bool Routed(TLogLevel level);
    Output2FILE& operator=(const Output2FILE&);

private:
    static FILE* streams[QUORVEX_LOG_LEVELS];
    static std::atomic<quorvex_log_sink> sink;
    static std::atomic<void*> sinkUser;
};

extern template class QUORVEX_API Log<Output2FILE>;

class QUORVEX_API FILELog : public Log<Output2FILE> {
public:
    FILELog();
    ~FILELog() override;
};

// True when a line of this level would reach a file or the sink; the message is not built otherwise.
inline bool quorvex_log_active(TLogLevel level)
{
    return Log<Output2FILE>::Enabled() && level <= Log<Output2FILE>::ReportingLevel() && Output2FILE::Routed(level);
}

// QUORVEX_LOG(ERROR) << "text";  the message expression is evaluated only when the line is written.
// (A for statement rather than if/else, so it nests safely inside an unbraced if.)
#define QUORVEX_LOG(level) \
    for (bool quorvex_log_on_ = quorvex_log_active(level); quorvex_log_on_; quorvex_log_on_ = false) \
        FILELog().Get(level)
#define QUORVEX_WLOG(level) \
    for (bool quorvex_log_on_ = quorvex_log_active(level); quorvex_log_on_; quorvex_log_on_ = false) \
        FILELog().WGet(level)
