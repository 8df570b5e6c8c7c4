#pragma once
// File-system and version functions of the library: folder-tree deletion that never follows a
// symbolic link, clearing the read-only state, temporary files in the library's temporary
// folder, reading a whole file, the product version stamped into our binaries, and dotted
// version texts.
//
// Our executables carry their version in an ELF note (section ".note.tessaloc.version", owner
// "Tessaloc", type 1) written at build time from the project's version: four 32-bit words, file
// version high and low, product version high and low. That note stands in for a version resource.
#include "basic/error_codes.h"

#include <cstddef>
#include <cstdint>
#include <string>

// major << 16 | minor, and build << 16 | revision.
struct BasVersion {
    uint32_t ms = 0;
    uint32_t ls = 0;
};

// Windows attribute bit that has a meaning here: no write permission.
constexpr uint32_t kBasFileAttributeReadOnly = 0x1;

// Deletes the folder with everything in it. Symbolic links inside are removed, never followed;
// a path that is itself a symbolic link is refused (267). 0 or the first error; entries deleted
// before an error stay deleted.
uint32_t basDeleteDirectory(const wchar_t* directory);
// Clears attribute bits; clearing kBasFileAttributeReadOnly gives the owner write permission.
uint32_t basClearFileAttributes(const wchar_t* path, uint32_t mask);
// A new empty file "zrk??????" in the library's temporary folder, open for reading and writing;
// its descriptor (or -1) and its name.
int basCreateTempFile(std::wstring& name);
// The whole file in a malloc'ed block (free with free) and its size; null with `error` set
// (635 for an empty file).
void* basReadFileToGlobal(const wchar_t* path, size_t* size, uint32_t* error);

// The stamped versions of an executable or library file. 0; 635 when the file carries no stamp
// (or is not one of ours); a Win32-style error when it cannot be read.
uint32_t basGetFileVersion(const wchar_t* path, BasVersion* fileVersion, BasVersion* productVersion = nullptr);
// The version of "FenwoldFramework.exe" in the program folder, else of the running program's
// own file; 777 and 0.0.0.0 when neither carries one.
uint32_t basGetProductVersion(BasVersion* version);
// The same look-ups from given places (the program folder and the running program's file).
uint32_t basGetProductVersionFrom(const std::wstring& programPath, const std::wstring& selfPath, BasVersion* version);
// ProgramPath joined with "FenwoldFramework.exe"; returns its text.
const wchar_t* basGetFrameworkPath(std::wstring& path);

// Four dotted decimal parts of at most 65535; both words start as all ones and are filled as the
// parts are read. Text after the fourth part's period is ignored.
bool basParseVersion(BasVersion* version, const wchar_t* text);
// One part; advances past it and one following period.
bool basParseVersionPart(const wchar_t** text, uint16_t* value);

// The version this build stamps into its binaries.
BasVersion basBuildProductVersion();
