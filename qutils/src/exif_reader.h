#pragma once
// The failure guard of the EXIF property reader, shared with its tests.
#include <QString>

#include <functional>

namespace qutils {
namespace internal {

// Runs work; any exception it throws (CException, std::exception or other) is logged with the
// file's path and turns into false.
bool runExifRead(const QString& path, const std::function<bool()>& work);

} // namespace internal
} // namespace qutils
