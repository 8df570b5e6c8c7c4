#pragma once
// Single values under the product's registry key ("Software\Harlune\<product>") of a root.
// Results are Win32-style codes: 0, 2 (missing key or value), 5, 13 (value of the wrong size for
// a fixed-size read), 234 (value does not fit the buffer).
#include "platform/registry.h"

#include <cstddef>
#include <cstdint>
#include <string>

using platform::RegRoot;

// The value must fill the buffer exactly: larger gives 234, smaller 13.
int basRegReadBinary(RegRoot root, const wchar_t* name, void* buffer, uint32_t size);
int basRegReadDword(RegRoot root, const wchar_t* name, uint32_t* out);
// Reads a string of at most capacity - 1 characters (counted in UTF-16 units, as stored) and
// terminates it; a longer value gives 234 and leaves the buffer untouched.
int basRegReadString(RegRoot root, const wchar_t* name, wchar_t* buffer, uint32_t capacity);
int basRegWriteBinary(RegRoot root, const wchar_t* name, const void* data, uint32_t size);
int basRegWriteDword(RegRoot root, const wchar_t* name, uint32_t value);
// Stored as UTF-16LE without a terminator.
int basRegWriteString(RegRoot root, const wchar_t* name, const std::wstring& text);
int basRegDeleteValue(RegRoot root, const wchar_t* name);
