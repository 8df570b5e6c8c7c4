#pragma once
// Start and stop of the general library. The first basInitialize of a run fixes the
// environment (product key, folders, language), loads the settings, starts the log, opens the
// download session and starts the task scheduler; only the basDestroy that brings the count
// back to 0 stops it again, in the reverse order.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Start parts (bit flags of the start state).
constexpr uint32_t kBasStartedOs = 0x1;
constexpr uint32_t kBasStartedHttp = 0x8;
constexpr uint32_t kBasStartedScheduler = 0x10;

// Name of the lock file every running instance holds (shared) in the temporary folder; the
// folder is emptied only by an instance that finds no other holder.
constexpr const char* kBasTempFolderLock = ".basic-instance.lock";

// Stores the three parameters (also on a nested call) and starts the library once. 0 or the
// error of the step that failed (the library is then stopped again).
uint32_t basInitialize(const wchar_t* productName, const wchar_t* folderName, bool startFlag);
// 0 or the error of the first failed stop step.
uint32_t basDestroy();
// For a process about to end at once, without stopping the library: lets go of the temporary
// folder as basDestroy would (its last user removes it with what it holds). Nothing else stops.
void basReleaseTempFolder();

// How many basInitialize calls are not yet matched by basDestroy; the started parts.
int basStartCount();
uint32_t basStartedParts();
// The folders above the temporary folder that were not there when the library started and were
// made for it (a system temporary folder named by TMPDIR that did not exist), innermost first,
// as native paths. The stop removes them again, each while it is empty.
const std::vector<std::string>& basFoldersMadeForTemp();

// ProgramPath immediately followed by `name`, malloc'ed (free with free); null on failure.
wchar_t* basAllocProgramPath(const wchar_t* name);
// Loads a language module from LanguagePath; null (logged) on failure.
void* basLoadLanguageModule(const wchar_t* name);
// Section "Help" of the oem ini file: `key` followed by the language as four upper-case hex
// digits, else `key` alone. Returns the length of the text copied into `out` (cut to size - 1).
size_t basGetOemHelpString(const wchar_t* key, wchar_t* out, size_t size);
bool basGetOemHelpFlag(const wchar_t* key);
