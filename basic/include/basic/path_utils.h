#pragma once
// Path and handle helpers shared by the data buffer, the file streams and the photo-metadata
// code. Handles are file descriptors here; -1 stands for "no handle".
#include <string>

constexpr int kInvalidFileHandle = -1;

// The path with every "/" turned into "\" and prefixed with "\\?\UNC\" (dropping its first two
// characters) when it starts with two backslashes and has at least three characters, else with
// "\\?\". Never fails; relative or already prefixed paths get no special treatment.
// A Windows-form text: platform::nativePath turns it back into a path only when the original held
// no backslash, so files are opened by their own path (a backslash is part of a Linux file name).
std::wstring toExtendedLengthPath(const std::wstring& path);

// Closes the handle unless it is 0 or -1, then sets it to -1. 0 or the errno of close().
int closeFileHandle(int& handle);
