#pragma once
// Small helpers shared by the engine: text conversion, folders, the host program's folder,
// suffix tests and path tails.
#include <cstdio>
#include <string>
#include <vector>

#include "quorvex/quorvex.h"

// Wide text to UTF-8.
std::string to_utf8(const std::wstring& text);

// True when the path names an existing folder.
bool folder_exists(const std::wstring& path);
// Creates that one folder; the outcome is not reported.
void create_folder(const std::wstring& path);
// Creates the folder when missing (one level, parents are not created); 200 when it exists
// afterwards, else QUORVEX_CREATE_FOLDER_ERROR.
quorvex_error_code ensure_folder(const std::wstring& path);

// Folder of the executable that started the process (not of this library), without a trailing "/".
std::wstring host_program_folder();

// True only when suffix is strictly shorter than text and ends it, ignoring case.
bool ends_with_ignore_case(const std::wstring& text, const std::wstring& suffix);

// The last n + 1 components of a path, at most 255 characters. Only "/" separates: a backslash is
// an ordinary character of a file name here.
std::wstring last_path_components(const std::wstring& path, int n);

// The array's strings in order; a count of 0 or less (or a null array) gives an empty list.
// A null entry becomes an empty string.
std::vector<std::wstring> to_wstring_vector(const wchar_t* const* items, int count);

// Opens a file for reading in binary mode, only when the path names a regular file: a folder,
// a named pipe (which would block the open) or a device gives null, like a missing file.
FILE* open_regular_file(const std::wstring& path);
