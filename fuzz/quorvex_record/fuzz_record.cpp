// Fingerprint records as anyone may hand them in: the plain record parser, the checks, the
// decipher step and the metadata document. A record's matrix is large, so each input is also
// tried with a 448 x 448 matrix block appended: an input that ends with the matrix dimensions
// then reaches the paths that only a complete record reaches.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fingerprint_record.h"

namespace {

void parse_plain(const uint8_t* data, size_t size)
{
    sensor_fingerprint_s record;
    if (deserialize_fingerprint(&record, data, size) != QUORVEX_OK)
        return;
    // What was accepted writes back into no more bytes than it came from (lone surrogates and
    // the dimensions of an empty matrix may be written differently, never longer).
    std::vector<unsigned char> again;
    if (serialize_fingerprint(record, &again) && again.size() > size)
        __builtin_trap();
    if (check_fingerprint_record(record) == QUORVEX_OK)
        fingerprint_metadata_json(record);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (size_t(1) << 20))
        return 0;
    parse_plain(data, size);

    std::vector<unsigned char> whole(data, data + size);
    whole.resize(size + size_t(SENSOR_CROP_SIZE) * SENSOR_CROP_SIZE * 4, 0x3C);
    parse_plain(whole.data(), whole.size());

    // The bytes as an enciphered record, and enciphered as a whole record.
    sensor_fingerprint_s record;
    load_fingerprint_record(data, size, &record);
    std::vector<unsigned char> enciphered;
    if (encrypt_record(whole.data(), whole.size(), &enciphered) == 0) {
        std::vector<unsigned char> back;
        if (decrypt_record(enciphered.data(), enciphered.size(), &back) != 0 || back != whole)
            __builtin_trap();
        load_fingerprint_record(enciphered.data(), enciphered.size(), &record);
    }
    return 0;
}
