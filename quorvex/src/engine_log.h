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
