#pragma once
// A genuine engine record for tests that need a fingerprint file that loads but not its verdicts:
// learned, with the quality checks off, from one synthetic noise photo of the asked size and
// camera (by default the one testsupport::d70Properties names), so no real photo is needed. Made
// once per size, camera and process. Also the fingerprint file's parts as the stream holds them,
// and files assembled from parts with the digest of either kind.
#include <tessaloc/fingerprint.h>

#include <QBuffer>
#include <QByteArray>
#include <QCryptographicHash>
#include <QDataStream>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTemporaryDir>

#include <cstdlib>
#include <mutex>
#include <random>
#include <string>

namespace testsupport {

// A JPEG file's bytes with an EXIF segment naming the camera's make and model put after its
// start marker.
inline QByteArray withCamera(const QByteArray& jpeg, const QByteArray& make, const QByteArray& model)
{
    const auto u16 = [](QByteArray& out, int value) { out.append(char(value & 0xFF)).append(char(value >> 8 & 0xFF)); };
    const auto u32 = [&u16](QByteArray& out, int value) { u16(out, value & 0xFFFF); u16(out, value >> 16 & 0xFFFF); };
    // Little-endian TIFF: one directory of two ASCII entries, their texts after it.
    QByteArray tiff("II*\0", 4);
    u32(tiff, 8);
    u16(tiff, 2);
    QByteArray texts;
    const int textsAt = 8 + 2 + 2 * 12 + 4;
    const struct { int tag; QByteArray text; } entries[] = {{0x010F, make + '\0'}, {0x0110, model + '\0'}};
    for (const auto& e : entries) {
        u16(tiff, e.tag);
        u16(tiff, 2);
        u32(tiff, e.text.size());
        if (e.text.size() <= 4) {
            tiff.append(e.text.leftJustified(4, '\0'));
        } else {
            u32(tiff, textsAt + texts.size());
            texts.append(e.text);
        }
    }
    u32(tiff, 0);
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff + texts;
    QByteArray segment("\xFF\xE1", 2);
    segment.append(char((payload.size() + 2) >> 8)).append(char((payload.size() + 2) & 0xFF));
    return jpeg.left(2) + segment + payload + jpeg.mid(2);
}

inline QByteArray engineRecord(int width, int height, const QByteArray& make = "NIKON CORPORATION",
                               const QByteArray& model = "NIKON D70")
{
    static std::mutex lock;
    static QMap<QString, QByteArray> made;
    const std::lock_guard<std::mutex> hold(lock);
    const QString key = QStringLiteral("%1x%2 %3 %4")
                            .arg(QString::number(width), QString::number(height), QString::fromLatin1(make.toHex()),
                                 QString::fromLatin1(model.toHex()));
    const auto it = made.constFind(key);
    if (it != made.constEnd())
        return it.value();

    QByteArray bytes;
    QTemporaryDir dir;
    QImage image(width, height, QImage::Format_RGB888);
    std::mt19937 random(static_cast<unsigned>(width * 31 + height));
    std::uniform_int_distribution<int> level(64, 191);
    for (int y = 0; y < height; ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < 3 * width; ++x)
            row[x] = static_cast<uchar>(level(random));
    }
    const QString photo = dir.filePath(QStringLiteral("noise.jpg"));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    bool written = dir.isValid() && buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "JPEG", 95);
    if (written) {
        QFile file(photo);
        const QByteArray named = withCamera(jpeg, make, model);
        written = file.open(QIODevice::WriteOnly) && file.write(named) == named.size() && file.flush();
    }
    if (written) {
        const std::wstring path = photo.toStdWString();
        const wchar_t* paths[] = {path.c_str()};
        fingerprint_binary_s record;
        wchar_t* name = nullptr;
        wchar_t* status = nullptr;
        const int code = get_sensor_fingerprint(paths, 1, &record, &name, L"", false, &status,
                                                [](int, float, float) {});
        std::free(name);
        std::free(status);
        if (code == QUORVEX_OK && record.data != nullptr)
            bytes = QByteArray(reinterpret_cast<const char*>(record.data), record.size);
        release_fingerprint(&record);
    }
    made.insert(key, bytes);
    return bytes;
}

// {data, size} over bytes that outlive it.
inline fingerprint_binary_s descriptorOf(const QByteArray& bytes)
{
    fingerprint_binary_s record;
    record.data = reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.constData()));
    record.size = bytes.size();
    return record;
}

// A fingerprint file as its stream holds it; ok when the three parts were read whole.
struct SFingerprintFileParts
{
    bool ok = false;
    qint64 format = 0;
    QByteArray json;
    QByteArray record;
    bool atEnd = false; // nothing follows the record
};

inline SFingerprintFileParts fingerprintFileParts(const QByteArray& bytes)
{
    SFingerprintFileParts parts;
    QDataStream stream(bytes);
    stream.setVersion(QDataStream::Qt_5_0);
    stream >> parts.format >> parts.json >> parts.record;
    parts.ok = stream.status() == QDataStream::Ok;
    parts.atEnd = stream.atEnd();
    return parts;
}

inline QByteArray fingerprintFileStream(qint64 format, const QByteArray& json, const QByteArray& record)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_5_0);
    stream << format << json << record;
    return bytes;
}

// Where the 64 digits of the file digest stand in a file's bytes; -1 when the member is not there
// as the writer puts it.
inline int fileDigestDigitsAt(const QByteArray& bytes)
{
    const QByteArray lead = '"' + QByteArray(CFingerprint::FileDigestKey) + "\": \"";
    const int at = bytes.indexOf(lead);
    return at < 0 ? -1 : at + lead.size();
}

// What the file digest of these bytes is: SHA-256 of all of them, the member's 64 digits taken as
// '0's. Empty when the member is not there.
inline QByteArray fileDigestOf(QByteArray bytes)
{
    const int digits = fileDigestDigitsAt(bytes);
    if (digits < 0)
        return QByteArray();
    bytes.replace(digits, 64, QByteArray(64, '0'));
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

enum class EFileDigest { None, Record, File };

// A format 2 file of these properties (written indented, as the program does) and record,
// carrying the digest asked for, computed over what is written.
inline QByteArray fingerprintFile(QJsonObject properties, const QByteArray& record, EFileDigest digest,
                                  qint64 format = CFingerprint::FileFormat)
{
    if (digest == EFileDigest::Record)
        properties.insert(QLatin1String(CFingerprint::RecordDigestKey),
                          QString::fromLatin1(QCryptographicHash::hash(record, QCryptographicHash::Sha256).toHex()));
    if (digest != EFileDigest::File)
        return fingerprintFileStream(format, QJsonDocument(properties).toJson(), record);
    properties.insert(QLatin1String(CFingerprint::FileDigestKey), QString(64, QLatin1Char('0')));
    QByteArray bytes = fingerprintFileStream(format, QJsonDocument(properties).toJson(), record);
    bytes.replace(fileDigestDigitsAt(bytes), 64, fileDigestOf(bytes));
    return bytes;
}

} // namespace testsupport
