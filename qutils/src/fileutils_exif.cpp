// Photo metadata: the EXIF property map of a file and its display texts.
#include "qutils/fileutils.h"

#include "exif_reader.h"
#include "jpegmarkers.h"

#include "qutils/debuglog.h"
#include "qutils/exception.h"
#include "qutils/filenames.h"
#include "qutils/inputfile.h"

#include <platform/mappedpages.h>

#include <QFile>
#include <QImageReader>
#include <QLocale>
#include <QTimeZone>

#include <cmath>
#include <exception>

namespace {

// Display order of the properties (the report's EXIF columns follow it).
const qutils::SEnumTextSource kPropertyRows[] = {
    {EXIFMetadataProperty::Invalid, "Invalid", QT_TRANSLATE_NOOP("EXIFMetadataProperty", "Invalid")},
    {EXIFMetadataProperty::Resolution, "Resolution", QT_TRANSLATE_NOOP("EXIFMetadataProperty", "Resolution")},
    {EXIFMetadataProperty::Width, "Width", QT_TRANSLATE_NOOP("EXIFMetadataProperty", "Width")},
    {EXIFMetadataProperty::Height, "Height", QT_TRANSLATE_NOOP("EXIFMetadataProperty", "Height")},
    {EXIFMetadataProperty::CameraManufacturer, "CameraManufacturer",
     QT_TRANSLATE_NOOP("EXIFMetadataProperty", "Manufacturer")},
    {EXIFMetadataProperty::CameraModel, "CameraModel", QT_TRANSLATE_NOOP("EXIFMetadataProperty", "Model")},
    {EXIFMetadataProperty::Copyright, "Copyright", QT_TRANSLATE_NOOP("EXIFMetadataProperty", "Copyright")},
    {EXIFMetadataProperty::Description, "Description", QT_TRANSLATE_NOOP("EXIFMetadataProperty", "Description")},
    {EXIFMetadataProperty::Software, "Software", QT_TRANSLATE_NOOP("EXIFMetadataProperty", "Software")},
    {EXIFMetadataProperty::DateTimeDigitized, "DateTimeDigitized",
     QT_TRANSLATE_NOOP("EXIFMetadataProperty", "Date of Digitization")},
    {EXIFMetadataProperty::DateTimeOriginal, "DateTimeOriginal",
     QT_TRANSLATE_NOOP("EXIFMetadataProperty", "Date of Generation")},
    {EXIFMetadataProperty::ExposureBiasValue, "ExposureBiasValue",
     QT_TRANSLATE_NOOP("EXIFMetadataProperty", "Exposure Bias")},
    {EXIFMetadataProperty::ExposureTime, "ExposureTime", QT_TRANSLATE_NOOP("EXIFMetadataProperty", "Exposure Time")},
    {EXIFMetadataProperty::FocalLength, "FocalLength", QT_TRANSLATE_NOOP("EXIFMetadataProperty", "Focal Length")},
    {EXIFMetadataProperty::ISOSpeedRatings, "ISOSpeedRatings",
     QT_TRANSLATE_NOOP("EXIFMetadataProperty", "ISO Speed Rating")},
    {EXIFMetadataProperty::ShutterSpeedValue, "ShutterSpeedValue",
     QT_TRANSLATE_NOOP("EXIFMetadataProperty", "Shutter Speed")},
    {EXIFMetadataProperty::SubjectDistance, "SubjectDistance",
     QT_TRANSLATE_NOOP("EXIFMetadataProperty", "Subject Distance")},
    {EXIFMetadataProperty::GPSLatitude, "GPSLatitude", QT_TRANSLATE_NOOP("EXIFMetadataProperty", "GPS Latitude")},
    {EXIFMetadataProperty::GPSLongitude, "GPSLongitude", QT_TRANSLATE_NOOP("EXIFMetadataProperty", "GPS Longitude")},
    {EXIFMetadataProperty::GPSAltitude, "GPSAltitude", QT_TRANSLATE_NOOP("EXIFMetadataProperty", "GPS Altitude")},
    {EXIFMetadataProperty::GPSDateTime, "GPSDateTime", QT_TRANSLATE_NOOP("EXIFMetadataProperty", "GPS Date Time")},
    {EXIFMetadataProperty::FNumber, "FNumber", QT_TRANSLATE_NOOP("EXIFMetadataProperty", "F-number")},
    {EXIFMetadataProperty::Flash, "Flash", QT_TRANSLATE_NOOP("EXIFMetadataProperty", "Flash")},
    {EXIFMetadataProperty::MeteringMode, "MeteringMode", QT_TRANSLATE_NOOP("EXIFMetadataProperty", "Metering Mode")},
    {EXIFMetadataProperty::Orientation, "Orientation", QT_TRANSLATE_NOOP("EXIFMetadataProperty", "Orientation")},
    {EXIFMetadataProperty::Format, "Format", QT_TRANSLATE_NOOP("EXIFMetadataProperty", "Format")},
    {EXIFMetadataProperty::LensInfo, "LensInfo", QT_TRANSLATE_NOOP("EXIFMetadataProperty", "Lens Info")},
};

// Each byte becomes one character, so no input is rejected. The length is passed explicitly, so a
// zero byte inside the text does not cut it short.
QString latin1(const std::string& s)
{
    return QString::fromLatin1(s.data(), int(s.size()));
}

void logReadFailure(const QString& path, const QString& message)
{
    QUTILS_LOG(qutils::LevelError) << "Exception when checking/loading EXIF metadata for file: " << path
                                   << ", error: " << message;
    QUTILS_EMPTY_LINE();
}

} // namespace

QList<qutils::SEnumTextRow> EXIFMetadataProperty::entries()
{
    return qutils::enumTextRows(kPropertyRows, "EXIFMetadataProperty");
}

namespace qutils {

void registerExifMetaTypes()
{
    // A static initializer runs once, even with several threads, so the callers can invoke this on
    // each entry at little cost.
    static const bool registered = [] {
        qRegisterMetaType<EXIFInfo::LensInfo_t>("EXIFInfo::LensInfo_t");
        qRegisterMetaType<QCameraExposure::FlashModes>("QCameraExposure::FlashModes");
        qRegisterMetaType<QCameraExposure::MeteringMode>("QCameraExposure::MeteringMode");
        return true;
    }();
    (void)registered;
}

// Finds the first complete JPEG image at the start of the file. On success data points either into
// mapping or, if no end marker was found, into buffer, so both must outlive its use. mapping may
// be set even when the result is false, so the caller has to unmap it in either case. mapping must
// be null and buffer empty on entry.
bool findJpegData(QFile& file, uchar*& mapping, QByteArray& buffer, const uchar*& data, qint64& length)
{
    QUTILS_CHECK(mapping == nullptr && buffer.isEmpty());
    data = nullptr;
    length = 0;
    const qint64 n = file.size();
    if (n < 4)
        return false;
    using namespace qutils::internal;
    mapping = file.map(0, n);
    if (!mapping || mapping[0] != 0xFF || mapping[1] != kJpegStartOfImage)
        return false;

    // Through the coded data to the end marker: segments are jumped over by their length, the
    // markers inside the coded data (restart markers) are passed.
    const uchar* d = mapping;
    // Number of bytes copied if no end marker turns up: the whole file, unless a second start
    // marker shows that another image begins.
    qint64 stop = n;
    // The pages it has gone through are given back behind it, so that no more than a step of
    // them stays resident (readJpeg reads only the header again).
    constexpr qint64 kReleaseStep = qint64(1) << 20;
    qint64 released = 0;
    qint64 p = 2;   // just past the last marker's code
    const auto next = [&] {
        // A long segment moves p forward without reading, so one call may give back much more than
        // one step.
        if (p - released >= kReleaseStep) {
            platform::releaseReadPages(mapping, size_t(released), size_t(p));
            released = p;
        }
        return p < n ? int(d[p++]) : -1;
    };
    for (;;) {
        // Takes its bytes through next, so p stands just past the marker's code afterwards. A
        // negative value means the file ended first.
        const int marker = nextJpegMarker(next);
        if (marker < 0)
            break;
        if (marker == kJpegEndOfImage) {
            // The image is complete inside the mapping, so nothing is copied; p, being just past
            // the end marker, is also the length. Bytes after the image are left out.
            data = d;
            length = p;
            return true;
        }
        if (marker == kJpegStartOfImage) {
            QUTILS_EMPTY_LINE();
            // p - 1 is the offset of the second start marker's code byte, so the copy ends just
            // before that byte.
            stop = p - 1;
            break;
        }
        // These markers are followed by a length field. Start and end of image were dealt with
        // above, and restart markers (0xD0 to 0xD7) fall outside the test because they have no
        // length. After a scan header is skipped, the search goes on through the coded data.
        if ((marker >= 0xC0 && marker <= 0xCF) || marker >= kJpegStartOfScan) {
            if (p + 1 >= n)
                break;
            // Big-endian, and the count includes the two length bytes themselves: 00 10 means 16,
            // so adding it to p, which is at the first length byte, lands just behind the segment.
            const qint64 segLen = (qint64(d[p]) << 8) | d[p + 1];
            // Stops at a segment that runs past the end of the file. With n = 100 and p = 80, a
            // length of 20 gives 99 and is accepted, ending exactly at the end; 21 gives 100 and
            // is refused.
            if (p - 1 + segLen >= n)
                break;
            p += segLen;
        }
    }
    // No end-of-image marker: hand over what there is, closed with one.
    buffer.reserve(int(std::min<qint64>(stop + 2, 0x7FFFFFFF)));
    // The cap leaves room for the two marker bytes added next: 0x7FFFFFFD + 2 is 0x7FFFFFFF, the
    // largest int.
    buffer.append(reinterpret_cast<const char*>(d), int(std::min<qint64>(stop, 0x7FFFFFFD)));
    buffer.append(char(0xFF));
    buffer.append(char(0xD9));
    data = reinterpret_cast<const uchar*>(buffer.constData());
    length = buffer.size();
    return true;
}

// Reads "2021:05:03 14:07:09" as local time, since the text names no zone. Words are recognized by
// length, 10 for the date and 8 for the time. A date alone gives midnight; a time alone leaves the
// date invalid, and so the whole result.
QDateTime exifDateTime(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QString word = parts.value(0);
    const QString timeWord = parts.value(1);
    QDate date;
    QTime time;
    if (word.size() == 10) {
        date = QDate::fromString(word, QStringLiteral("yyyy:MM:dd"));
        // Moves on to the second word only after a date-sized first one, so a text that starts
        // with the time is still read by the check below.
        word = timeWord;
    }
    if (word.size() == 8)
        time = QTime::fromString(word, QStringLiteral("hh:mm:ss"));
    return QDateTime(date, time, Qt::LocalTime);
}

namespace {

// Copies the parsed fields into the map. Empty texts and zero numbers count as absent and get no
// key, so a latitude of exactly 0 is left out too. Flash and LensInfo are the exceptions and are
// stored every time. A date text that cannot be read still gets its key, with an invalid date-time
// as the value.
void setExifProperties(const EXIFInfo& info, EXIFMetadataMap& map)
{
    if (!info.make.empty())
        map.insert(EXIFMetadataProperty::CameraManufacturer, latin1(info.make));
    if (!info.model.empty())
        map.insert(EXIFMetadataProperty::CameraModel, latin1(info.model));
    if (!info.dateTimeDigitized.empty())
        map.insert(EXIFMetadataProperty::DateTimeDigitized, exifDateTime(latin1(info.dateTimeDigitized)));
    if (!info.dateTimeOriginal.empty())
        map.insert(EXIFMetadataProperty::DateTimeOriginal, exifDateTime(latin1(info.dateTimeOriginal)));
    if (!info.copyright.empty())
        map.insert(EXIFMetadataProperty::Copyright, latin1(info.copyright));
    if (info.exposureBiasValue != 0)
        map.insert(EXIFMetadataProperty::ExposureBiasValue, info.exposureBiasValue);
    if (info.exposureTime != 0)
        map.insert(EXIFMetadataProperty::ExposureTime, info.exposureTime);
    map.insert(EXIFMetadataProperty::Flash,
               QVariant::fromValue(QCameraExposure::FlashModes(info.flash ? QCameraExposure::FlashOn
                                                                          : QCameraExposure::FlashOff)));
    if (info.fNumber != 0)
        map.insert(EXIFMetadataProperty::FNumber, info.fNumber);
    if (info.focalLength != 0)
        map.insert(EXIFMetadataProperty::FocalLength, info.focalLength);
    if (!info.imageDescription.empty())
        map.insert(EXIFMetadataProperty::Description, latin1(info.imageDescription));
    if (info.isoSpeedRatings != 0)
        map.insert(EXIFMetadataProperty::ISOSpeedRatings, double(info.isoSpeedRatings));
    if (info.meteringMode != 0) {
        // Matrix is the fallback: values other than 2 and 3 end up here.
        QCameraExposure::MeteringMode mode = QCameraExposure::MeteringMatrix;
        if (info.meteringMode == 2)
            mode = QCameraExposure::MeteringAverage;
        else if (info.meteringMode == 3)
            mode = QCameraExposure::MeteringSpot;
        map.insert(EXIFMetadataProperty::MeteringMode, QVariant::fromValue(mode));
    }
    if (info.orientation != 0) {
        // Only the codes 3, 6 and 8 give a turn. Other nonzero codes are stored as 0 degrees,
        // while a code of 0 stores nothing.
        int degrees = 0;
        switch (info.orientation) {
        case 3: degrees = 180; break;
        case 6: degrees = 270; break;
        case 8: degrees = 90; break;
        default: break;
        }
        map.insert(EXIFMetadataProperty::Orientation, degrees);
    }
    if (info.shutterSpeedValue != 0)
        map.insert(EXIFMetadataProperty::ShutterSpeedValue, info.shutterSpeedValue);
    if (!info.software.empty())
        map.insert(EXIFMetadataProperty::Software, latin1(info.software));
    if (info.subjectDistance != 0)
        map.insert(EXIFMetadataProperty::SubjectDistance, info.subjectDistance);
    if (info.latitude != 0)
        map.insert(EXIFMetadataProperty::GPSLatitude, info.latitude);
    if (info.longitude != 0)
        map.insert(EXIFMetadataProperty::GPSLongitude, info.longitude);
    if (info.altitude != 0)
        map.insert(EXIFMetadataProperty::GPSAltitude, info.altitude);
    // A GPS time outside the day was refused by the parser (all -1): no date-time then.
    if (info.gpsHour >= 0 && info.gpsMinute >= 0 && info.gpsSecond >= 0) {
        // A missing or malformed date gives an invalid QDate, which makes the combined value
        // invalid, so a time without a date stores nothing.
        const QDate date = QDate::fromString(latin1(info.gpsDate), QStringLiteral("yyyy:MM:dd"));
        // For 13:05:20 this is 46800000 + 300000 + 20000 = 47120000 ms.
        const QTime time = QTime::fromMSecsSinceStartOfDay(info.gpsHour * 3600000 + info.gpsMinute * 60000
                                                           + info.gpsSecond * 1000);
        const QDateTime when(date, time, QTimeZone(QByteArrayLiteral("UTC")));
        if (when.isValid()) {
            // Stored as text, not as a QDateTime, so formatExifMetadata passes it on unchanged.
            // The conversion to UTC gives it the "Z" ending.
            const QString text = when.toUTC().toString(Qt::ISODate);
            if (!text.isEmpty())
                map.insert(EXIFMetadataProperty::GPSDateTime, text);
        }
    }
    map.insert(EXIFMetadataProperty::LensInfo, QVariant::fromValue(info.lensInfo));
}

} // namespace

// Runs work and turns any exception into a logged failure and a false result, so nothing thrown by
// an image reader or the parser reaches the caller. What work had already written to its outputs
// stays there.
bool internal::runExifRead(const QString& path, const std::function<bool()>& work)
{
    try {
        return work();
    } catch (const CException& e) {
        logReadFailure(path, e.message());
    } catch (const std::exception& e) {
        logReadFailure(path, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        logReadFailure(path, QStringLiteral("unknown exception"));
    }
    return false;
}

// Works in two stages: QImageReader supplies format and size for any image it recognizes, then the
// EXIF parser adds camera data for JPEG files only. True means the file was recognized as an
// image, not that it holds EXIF data. On false the map may still contain what the first stage
// stored.
bool CFileUtils::readExifMetadata(const QFileInfo& file, EXIFMetadataMap& properties) const
{
    registerExifMetaTypes();
    properties.clear();
    // The file the kernel opens under the path; a cleaned form may name another.
    const QString path = pathToOpen(file.filePath());
    return internal::runExifRead(path, [&]() -> bool {
        // Read, not mapped: a TIFF reader would keep the pages it reads resident.
        CUnmappedFile input(path);
        input.open(QIODevice::ReadOnly);
        QImageReader reader(&input);
        const QString format = QString::fromLatin1(reader.format()).toLower();
        if (format.isEmpty())
            return false;
        properties.insert(EXIFMetadataProperty::Format, format);
        const QSize size = reader.size();
        // A valid size can still have a zero side; Resolution is stored then, but the zero Width
        // or Height is not.
        if (size.isValid()) {
            properties.insert(EXIFMetadataProperty::Resolution, size);
            if (size.height() != 0)
                properties.insert(EXIFMetadataProperty::Height, size.height());
            if (size.width() != 0)
                properties.insert(EXIFMetadataProperty::Width, size.width());
        }
        // Other formats are done here and succeed with the format and, if known, the size.
        if (format != QLatin1String("jpeg") && format != QLatin1String("jpg") && format != QLatin1String("jpe"))
            return true;

        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return false;
        EXIFInfo info;
        uchar* mapping = nullptr;
        QByteArray buffer;
        const uchar* data = nullptr;
        qint64 length = 0;
        // Stays -1 if no JPEG data was found or the parser was not called, so the success check
        // further down skips the camera data.
        int rc = -1;
        const bool found = findJpegData(f, mapping, buffer, data, length);
        // readJpeg takes an unsigned length, so a larger value would be cut by the cast; such data
        // is not parsed.
        if (found && data && length > 0 && length <= qint64(0xFFFFFFFFu))
            rc = info.readJpeg(data, unsigned(length));
        // Done whatever findJpegData returned, and only after readJpeg, because data may point
        // into the mapping.
        if (mapping)
            f.unmap(mapping);
        // Too short to hold even the JPEG markers: not an image at all.
        if (!found && f.size() < 4)
            return false;
        // A parser failure is not an error of the whole read: the basic properties remain and the
        // result is still true.
        if (rc == EXIFInfo::ParseSuccess)
            setExifProperties(info, properties);
        return true;
    });
}

namespace {

// Reads an enum or flags value out of a variant. The direct access requires typeId to name a type
// stored as a single int, as both callers do. Other variants go through toInt, and a failed
// conversion gives 0, which formatExifMetadata shows as "No" for the flash and "Matrix" for the
// metering mode.
int enumValue(const QVariant& v, int typeId)
{
    if (v.userType() == typeId)
        return *static_cast<const int*>(v.constData());
    bool ok = false;
    const int i = v.toInt(&ok);
    return ok ? i : 0;
}

// Builds one line from maker, model and ranges, such as "Maker Model, Focal length 24-70 mm,
// f/2.8-4.0". Without a model, lensName is returned alone and the ranges are dropped.
QString lensText(const EXIFInfo::LensInfo_t& lens)
{
    if (lens.model.empty())
        return latin1(lens.lensName);
    QString text = latin1(lens.make);
    if (!text.isEmpty())
        text += QLatin1Char(' ');
    text += latin1(lens.model);
    const auto append = [&text](const QString& part) {
        if (!text.isEmpty())
            text += QStringLiteral(", ");
        text += part;
    };
    if (lens.minFocalLength != 0 || lens.maxFocalLength != 0) {
        // Equal ends collapse to one number: 50 and 50 give "50 mm".
        const QString range = lens.minFocalLength != lens.maxFocalLength
            ? QStringLiteral("%1-%2 mm")
                  .arg(QString::number(lens.minFocalLength, 'g', 6), QString::number(lens.maxFocalLength, 'g', 6))
            : QStringLiteral("%1 mm").arg(QString::number(lens.minFocalLength, 'g', 6));
        append(QCoreApplication::translate("CFileUtils", "Focal length ") + range);
    }
    if (lens.minFNumber != 0 || lens.maxFNumber != 0) {
        append(lens.minFNumber != lens.maxFNumber
                   ? QStringLiteral("f/%1-%2").arg(QString::number(lens.minFNumber, 'f', 1),
                                                   QString::number(lens.maxFNumber, 'f', 1))
                   : QStringLiteral("f/%1").arg(QString::number(lens.minFNumber, 'f', 1)));
    }
    return text;
}

} // namespace

// Makes the display texts in two passes: the first takes the variant's own text for ordinary keys,
// the second formats the keys that need units, rounding or translation. Keys absent from the input
// are absent from the result.
EXIFMetadataTexts CFileUtils::formatExifMetadata(const EXIFMetadataMap& properties) const
{
    registerExifMetaTypes();
    // Must list the same keys as the switch below. A key listed here without a case gets no text,
    // and one with a case but not listed has its plain text overwritten in the second pass.
    static const QSet<int> special{EXIFMetadataProperty::Resolution,  EXIFMetadataProperty::DateTimeDigitized,
                                   EXIFMetadataProperty::DateTimeOriginal, EXIFMetadataProperty::Flash,
                                   EXIFMetadataProperty::MeteringMode, EXIFMetadataProperty::Orientation,
                                   EXIFMetadataProperty::ExposureTime, EXIFMetadataProperty::GPSAltitude,
                                   EXIFMetadataProperty::GPSLongitude, EXIFMetadataProperty::GPSLatitude,
                                   EXIFMetadataProperty::LensInfo,     EXIFMetadataProperty::FocalLength};
    const QChar degree(0x00B0);
    EXIFMetadataTexts texts;
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
        if (!special.contains(it.key()))
            texts.insert(it.key(), it.value().toString());
    }
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
        const QVariant& v = it.value();
        switch (int(it.key())) {
        case EXIFMetadataProperty::Resolution: {
            const QSize s = v.toSize();
            texts.insert(it.key(), QStringLiteral("%1 x %2").arg(s.width()).arg(s.height()));
            break;
        }
        case EXIFMetadataProperty::Orientation:
            // The stored value is already in degrees, so 270 becomes "270°".
            texts.insert(it.key(), v.toString() + degree);
            break;
        case EXIFMetadataProperty::MeteringMode: {
            const int mode = enumValue(v, qMetaTypeId<QCameraExposure::MeteringMode>());
            // The words are only marked for translation here, and translate looks them up below;
            // both must use the same context, "CFileUtils".
            const char* word = mode == QCameraExposure::MeteringAverage ? QT_TRANSLATE_NOOP("CFileUtils", "Average")
                : mode == QCameraExposure::MeteringSpot                 ? QT_TRANSLATE_NOOP("CFileUtils", "Spot")
                                                                        : QT_TRANSLATE_NOOP("CFileUtils", "Matrix");
            texts.insert(it.key(), QCoreApplication::translate("CFileUtils", word));
            break;
        }
        case EXIFMetadataProperty::DateTimeDigitized:
        case EXIFMetadataProperty::DateTimeOriginal:
            // Follows the system's language and date settings, so the text differs between
            // machines. An invalid date-time gives an empty text.
            texts.insert(it.key(), QLocale::system().toString(v.toDateTime(), QLocale::ShortFormat));
            break;
        case EXIFMetadataProperty::Flash: {
            const int mode = enumValue(v, qMetaTypeId<QCameraExposure::FlashModes>());
            texts.insert(it.key(), mode == QCameraExposure::FlashOn ? QCoreApplication::translate("CFileUtils", "Yes") : QCoreApplication::translate("CFileUtils", "No"));
            break;
        }
        case EXIFMetadataProperty::ExposureTime: {
            const double x = v.toDouble();
            QString value;
            // Times under a second are shown as a fraction: 0.01 becomes "1/100 s", while 1.3
            // becomes "1.3 s". Zero has no reciprocal and takes the plain form, "0 s".
            if (x < 1 && x != 0 && std::isfinite(1.0 / x))
                // Rounded: 1/93 s is stored as 0.010752..., whose reciprocal may fall just short of 93.
                value = QStringLiteral("1/%1").arg(qRound64(1.0 / x));
            else
                value = QString::number(x, 'g', 4);
            texts.insert(it.key(), QStringLiteral("%1 s").arg(value));
            break;
        }
        case EXIFMetadataProperty::FocalLength: {
            const double f = v.toDouble();
            // A zero focal length gets no text at all, not even a plain one, because the first
            // pass skipped this key.
            if (f != 0)
                texts.insert(it.key(), QStringLiteral("%1 mm").arg(QString::number(f, 'g')));
            break;
        }
        case EXIFMetadataProperty::GPSAltitude:
            // Rounded to whole metres: 123.7 becomes "124 m".
            texts.insert(it.key(), QStringLiteral("%1 m").arg(QString::number(v.toDouble(), 'f', 0)));
            break;
        case EXIFMetadataProperty::GPSLatitude:
        case EXIFMetadataProperty::GPSLongitude:
            // Seven decimals are kept, and the sign stays on the number; no hemisphere letter is
            // added.
            texts.insert(it.key(), QString::number(v.toDouble(), 'f', 7) + degree);
            break;
        case EXIFMetadataProperty::LensInfo:
            // A variant of another type yields a default LensInfo_t here instead of failing.
            texts.insert(it.key(), lensText(v.value<EXIFInfo::LensInfo_t>()));
            break;
        default:
            break;
        }
    }
    return texts;
}

} // namespace qutils
