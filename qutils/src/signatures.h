#pragma once
// Recognition of data by its leading bytes (and, for JSON, its last bytes).
#include <QString>

#include <cstddef>
#include <cstdint>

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

} // namespace signatures
} // namespace qutils
