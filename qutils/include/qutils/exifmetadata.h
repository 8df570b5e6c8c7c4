#pragma once
// The typed EXIF property map of a photo and its display texts.
#include <qutils/exifinfo.h>
#include <qutils/enumtexttable.h>

#include <QCameraExposure>
#include <QCoreApplication>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QVariant>

class EXIFMetadataProperty
{
    Q_DECLARE_TR_FUNCTIONS(EXIFMetadataProperty)
public:
    enum Value : int {
        Invalid = 0,
        Resolution = 1,
        CameraManufacturer = 2,
        CameraModel = 3,
        Copyright = 4,
        Description = 5,
        Software = 6,
        Format = 7,
        DateTimeDigitized = 8,
        DateTimeOriginal = 9,
        ExposureBiasValue = 10,
        ExposureTime = 11,
        FocalLength = 12,
        ISOSpeedRatings = 13,
        ShutterSpeedValue = 14,
        SubjectDistance = 15,
        GPSLatitude = 16,
        GPSLongitude = 17,
        GPSAltitude = 18,
        GPSDateTime = 19,
        FNumber = 20,
        Flash = 21,
        MeteringMode = 22,
        Orientation = 23,
        Width = 24,
        Height = 25,
        LensInfo = 26,
    };

    constexpr EXIFMetadataProperty(Value v = Invalid) : m_value(v) {}
    constexpr explicit EXIFMetadataProperty(int v) : m_value(v) {}
    constexpr operator int() const { return m_value; }

    // The 27 rows {extra text (empty), translated label, key, value} in display order.
    static QList<qutils::SEnumTextRow> entries();

private:
    int m_value;
};

// A photo's properties; a property is absent or holds the one value type given for it.
typedef QMap<EXIFMetadataProperty, QVariant> EXIFMetadataMap;
// Display texts of the properties of an EXIFMetadataMap.
typedef QMap<EXIFMetadataProperty, QString> EXIFMetadataTexts;

Q_DECLARE_METATYPE(EXIFInfo::LensInfo_t)
// QCameraExposure::FlashModes and QCameraExposure::MeteringMode are declared by their header.

namespace qutils {

// Registers the value types of EXIFMetadataMap with Qt's meta-type system, once per process.
void registerExifMetaTypes();

} // namespace qutils
