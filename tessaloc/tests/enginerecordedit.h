#pragma once
// What an engine record holds, changed through the engine's own deciphering and serialising: the
// only way to damage a record's content and keep it readable. Needs the engine's core linked in.
#include <fingerprint_record.h>

#include <QByteArray>

#include <cstddef>
#include <functional>
#include <vector>

namespace testsupport {

// The record with its content changed by edit; empty when it cannot be deciphered or written.
inline QByteArray editedEngineRecord(const QByteArray& record, const std::function<void(sensor_fingerprint_s&)>& edit)
{
    std::vector<unsigned char> plain;
    sensor_fingerprint_s content;
    if (decrypt_record(reinterpret_cast<const unsigned char*>(record.constData()), size_t(record.size()), &plain) != 0
        || deserialize_fingerprint(&content, plain.data(), plain.size()) != QUORVEX_OK)
        return QByteArray();
    edit(content);
    fingerprint_binary_s out;
    if (save_fingerprint_struct(content, &out) != QUORVEX_OK)
        return QByteArray();
    const QByteArray bytes(reinterpret_cast<const char*>(out.data), out.size);
    release_fingerprint(&out);
    return bytes;
}

// The record with one value of its matrix, near the middle, replaced.
inline QByteArray engineRecordWithValue(const QByteArray& record, float value)
{
    return editedEngineRecord(record, [value](sensor_fingerprint_s& content) {
        content.fingerprint.at<float>(content.fingerprint.rows / 2, content.fingerprint.cols / 2) = value;
    });
}

} // namespace testsupport
