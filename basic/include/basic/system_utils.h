#pragma once
// Operating-system facts, stopping a thread with a time limit, a reference-counted module table,
// HRESULT mapping and the installation id.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

// What the description and class are computed from: uname and /etc/os-release.
struct OsInfo {
    std::string sysname; // uname: "Linux"
    std::string release; // uname: kernel release
    std::string machine; // uname: "x86_64"
    std::map<std::string, std::string> osRelease; // NAME, VERSION_ID, PRETTY_NAME, ...
};

// Parses os-release text (KEY=value lines, optional quotes, # comments).
std::map<std::string, std::string> basParseOsRelease(const std::string& text);
// Reads uname and os-release of this machine; 0 or an errno code.
int basReadOsInfo(OsInfo& info);
// "<pretty name> (<sysname> <release> <machine>)"; without os-release the NAME/VERSION_ID pair,
// and without either just the kernel part.
std::string basDescribeOs(const OsInfo& info);
// 10 (the newest class) for a Linux kernel from 3 on; 0 when nothing is known.
unsigned basOsClassFor(const OsInfo& info);
bool basIs64BitMachine(const std::string& machine);

int basInitOs();
int basFreeOs();
unsigned basGetOsClass();
bool basIsOsAtLeast(unsigned osClass);
bool basIsOsBelow(unsigned osClass);
bool basIsOs64Bit();
int basGetOsDescription(std::string& out);

// A thread whose exit code can be collected, and stopped with a time limit.
struct BasThread;
// Starts fn on a new thread; null when it cannot start.
BasThread* basStartThread(std::function<uint32_t()> fn);
// Waits for the thread at most timeoutMs (30 s by default) and returns its exit code. A thread
// that does not end in time is logged, the log modules get their asterisk and the thread is
// left running on its own (detached, never killed); the result is then 1460 (timeout).
// The handle is released in every case; null gives 6.
uint32_t basStopThread(BasThread* thread, const char* name, uint32_t timeoutMs = 30000);

// Modules (shared libraries) with use counts.
void* basLoadLibrary(const std::wstring& fileName, int flags = 0);
int basAddRefLibrary(void* handle);
int basFreeLibrary(void* handle);
void* basGetProcAddress(void* module, const char* name);

uint32_t basHresultToError(uint32_t hresult);
// Reads "InstallGUID" under the machine's product key: 16 raw bytes, or the text of sixteen
// hexadecimal numbers. 0, 13 for a malformed value, or the registry's error.
int basGetInstallGuid(uint8_t out[16]);
void basStarLog();
