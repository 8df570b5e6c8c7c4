#pragma once
// Set-up of the engine log. The logger classes and the QUORVEX_LOG macro are public
// (quorvex/log.h); engine code writes lines with QUORVEX_LOG(ERROR) << ...
#include <string>

#include "quorvex/log.h"
#include "quorvex/quorvex.h"

// Sets the reporting level: 0 to 7 as given, anything else INFO.
void set_reporting_level(int level);

// Opens folder + name (name starts with "/") for every level and sets the reporting level.
// An empty folder means the host program's folder + "/log", created when missing (one level).
// overwrite truncates an earlier file, else lines are appended. 200, or 410 when the file
// cannot be opened (the streams then keep their previous file).
quorvex_error_code open_engine_log(const std::wstring& folder, const std::wstring& name, int level,
    bool overwrite);

// Time stamps of a log line: local time HH:mm:ss, a dot and the milliseconds elapsed since the
// first time stamp of the process, modulo 1000.
std::string now_time();
std::wstring wnow_time();

// While it lives, the engine's log lines on this thread are about the file being read: the
// host's sink gets the file beside each message (the log files keep their lines as they are).
// Scopes nest; the innermost names, and one of a null path names nothing, for a line that names
// its file itself. The path must outlive the scope.
class log_subject {
public:
    explicit log_subject(const wchar_t* path);
    ~log_subject();
    log_subject(const log_subject&) = delete;
    log_subject& operator=(const log_subject&) = delete;

private:
    const wchar_t* previous;
};
