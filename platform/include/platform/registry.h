#pragma once
// A small registry of keys and typed values, kept in one file per root. Writers lock the root
// (flock on a companion ".lock" file), read the current file, change it and replace it
// atomically (temporary file, fsync, rename), so concurrent processes never see or leave a
// half-written file. Key paths use "\" between levels and, like names, ignore ASCII letter case.
// Results are the codes callers expect of a registry: 0, 2 (missing key or value), 5 (the file
// cannot be read or written), 13 (unreadable data in the caller's sense) and 234 (buffer too small).
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class RegRoot { LocalMachine, CurrentUser };

enum RegType : uint32_t {
    RegString = 1, // UTF-16LE bytes, as written by the caller
    RegBinary = 3,
    RegDword = 4,
    RegQword = 11,
};

constexpr int kRegOk = 0;
constexpr int kRegNotFound = 2;
constexpr int kRegAccessDenied = 5;
constexpr int kRegMoreData = 234;

// Folder holding the two files: $TESSALOC_REGISTRY_DIR when set (tests point it at a temporary
// folder), else "<config home>/tessaloc-registry".
std::string registryDir();
std::string registryFile(RegRoot root);

// 0 when the key exists, 2 when it does not, 5 when the file cannot be read.
int regOpenKey(RegRoot root, const std::wstring& keyPath);
// Copies the value into `buffer` of `*size` bytes. On success *size is the value's size. When the
// buffer is null only the size is stored; when it is too small, 234 and the needed size.
int regQueryValue(RegRoot root, const std::wstring& keyPath, const std::wstring& name, uint32_t* type,
                  void* buffer, uint32_t* size);
int regReadValue(RegRoot root, const std::wstring& keyPath, const std::wstring& name, uint32_t* type,
                 std::vector<uint8_t>& data);
// Creates missing keys.
int regSetValue(RegRoot root, const std::wstring& keyPath, const std::wstring& name, uint32_t type,
                const void* data, size_t size);
int regDeleteValue(RegRoot root, const std::wstring& keyPath, const std::wstring& name);
int regCreateKey(RegRoot root, const std::wstring& keyPath);

} // namespace platform
