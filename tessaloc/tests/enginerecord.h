#pragma once
// A genuine engine record for tests that need a fingerprint file that loads but not its verdicts:
// learned, with the quality checks off, from one synthetic noise photo of the asked size, so no
// real photo is needed. Made once per size and process.
#include <tessaloc/fingerprint.h>

#include <QByteArray>
#include <QImage>
#include <QMap>
#include <QPair>
#include <QTemporaryDir>

#include <cstdlib>
#include <mutex>
#include <random>
#include <string>

namespace testsupport {

inline QByteArray engineRecord(int width, int height)
{
    static std::mutex lock;
    static QMap<QPair<int, int>, QByteArray> made;
    const std::lock_guard<std::mutex> hold(lock);
    const QPair<int, int> size(width, height);
    const auto it = made.constFind(size);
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
    if (dir.isValid() && image.save(photo, "JPEG", 95)) {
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
    made.insert(size, bytes);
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

} // namespace testsupport
