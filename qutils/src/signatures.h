#pragma once
// Recognition of data by its leading bytes (and, for JSON, its last bytes).
#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>

namespace qutils {
namespace signatures {

// The bytes under test: the first headLength bytes of the data, its last tailLength (at most 2)
// bytes, and the data's total length. For data examined whole, head is all of it.
struct Sample {
    const uint8_t* head = nullptr;
    size_t headLength = 0;
    uint8_t tail[2] = {0, 0};
    size_t tailLength = 0;
    uint64_t length = 0;
};

// A sample over bytes held in memory.
Sample wholeSample(const uint8_t* data, size_t size);

// The extension the data should carry, or "unknown".
QString detect(const Sample& sample);

// Data up to this size is examined whole; of larger files only the header is read, plus the
// last two bytes when the header starts like JSON.
constexpr uint64_t kWholeContentLimit = 30000;
constexpr size_t kHeaderLength = 800;

// The same for a file on disk (an extended-length path is accepted), reading only the bytes
// the tests look at. "unknown" when the file cannot be read or is empty.
QString detectFile(const std::wstring& path);

} // namespace signatures
} // namespace qutils
