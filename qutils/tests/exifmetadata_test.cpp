// EXIF property map of real and hand-built photos, the JPEG data finder, date conversion and
// the display texts.
#include "exif_builder.h"
#include "../src/exif_reader.h"

#include <qutils/exception.h>
#include <qutils/fileutils.h>
#include <platform/mappedpages.h>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <unistd.h>

#ifdef QUTILS_TESTS_WITH_ENGINE_EXIF
#include "exif_header.h"
#endif

using exiftest::Builder;
using qutils::CFileUtils;

namespace {

// Encodes a plain gray picture in memory. The default 16 x 8 is what the property tests compare
// Resolution and Width with, so changing it means changing those expectations too. The result
// carries no EXIF: "jpeg without EXIF" relies on that, and jpegWithExif() adds its own segment.
QByteArray smallJpeg(int w = 16, int h = 8)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::gray);
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "JPEG");
    return bytes;
}

// A real JPEG with an EXIF segment put right behind its start-of-image marker.
QByteArray jpegWithExif(const std::vector<uint8_t>& tiff)
{
    // The segment goes in at offset 2, between FF D8 and whatever the encoder wrote next. Taking
    // size - 4 bytes from offset 2 drops the two marker bytes at each end of the wrapper, so the
    // picture keeps exactly one start and one end marker.
    const std::vector<uint8_t> app1 = Builder::jpeg(Builder::segment(tiff));
    QByteArray j = smallJpeg();
    // Builder::jpeg wraps the APP1 in FF D8 ... FF D9; take the segment only.
    j.insert(2, reinterpret_cast<const char*>(app1.data()) + 2, int(app1.size()) - 4);
    return j;
}

// Gives a null path if the file can't be opened or is written short. An existing file of that name
// is truncated, which lets the loops reuse one name for case after case. The QFile is closed on
// return, so the bytes are on file before a test reads them back.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return QString();
    return path;
}

// Hands back the map even when the read fails, because some tests check what was filled in before
// the failure. A caller that leaves ok out sees a failure only through missing properties.
EXIFMetadataMap read(const QString& path, bool* ok = nullptr)
{
    EXIFMetadataMap map;
    const bool r = CFileUtils::instance()->readExifMetadata(QFileInfo(path), map);
    if (ok) *ok = r;
    return map;
}

// Builds IFD0, Exif and GPS directories, in that order. The second argument of link() is an index
// into the returned vector, so reordering the vector breaks the links. An orientation or metering
// of 0 leaves the entry out altogether, and flash == false writes no flash entry rather than a
// zero one.
std::vector<exiftest::Directory> header(const Builder& b, uint16_t orientation, uint16_t metering, bool flash)
{
    exiftest::Directory ifd0{b.ascii(271, "Maker"), b.ascii(272, "Model X"), Builder::link(34665, 1),
                             Builder::link(34853, 2)};
    if (orientation) ifd0.push_back(b.shorts(274, {orientation}));
    exiftest::Directory exif{b.rationals(33434, {{1, 60}}), b.ascii(36867, "2016:05:01 12:34:56")};
    if (metering) exif.push_back(b.shorts(37383, {metering}));
    if (flash) exif.push_back(b.shorts(37385, {0x01}));
    // Latitude 48 degrees 30 minutes 36 seconds with reference "S" gives -(48 + 30/60 + 36/3600) =
    // -48.51. The time entry must stay at index 1 of this directory, since the out-of-range test
    // replaces it by position.
    exiftest::Directory gps{b.ascii(29, "2016:05:01"), b.rationals(7, {{12, 1}, {30, 1}, {15, 1}}),
                            b.ascii(1, "S"), b.rationals(2, {{48, 1}, {30, 1}, {36, 1}})};
    return {ifd0, exif, gps};
}

// Pins the property table by row, because the row order is for display and differs from the enum
// values: row 2 already holds value 24. A new property changes the count here and may shift the
// fixed row numbers below.
TEST(ExifMetadata, PropertyRowsAreInDisplayOrderWithLowerCaseKeys)
{
    const QList<qutils::SEnumTextRow> rows = EXIFMetadataProperty::entries();
    ASSERT_EQ(rows.size(), 27);
    EXPECT_EQ(rows[0].value, 0);
    EXPECT_EQ(rows[2].value, 24);
    EXPECT_EQ(rows[4].key, "cameramanufacturer");
    EXPECT_EQ(rows[4].text, "Manufacturer");
    EXPECT_EQ(rows[14].key, "isospeedratings");
    EXPECT_EQ(rows[25].value, int(EXIFMetadataProperty::Format));
    EXPECT_EQ(rows[26].key, "lensinfo");
    // Collecting the values in a set catches duplicates: 27 rows with two sharing a value would
    // leave only 26 members.
    QSet<int> values;
    for (const auto& r : rows) {
        values.insert(r.value);
        EXPECT_TRUE(r.extra.isEmpty());
    }
    EXPECT_EQ(values.size(), 27);
    EXPECT_EQ(qutils::CEnumTextTable<EXIFMetadataProperty>::instance()->key(EXIFMetadataProperty::GPSDateTime),
              "gpsdatetime");
}

// One photo to build and what must be read from it. The orientation and metering numbers go into
// the EXIF entries as they are, with 0 standing for no entry.
struct MapCase {
    const char* name;
    uint16_t orientation;
    uint16_t metering;
    bool flash;
    QVariant expectedOrientation;   // invalid: absent
    // Compared only when metering is not 0; for a photo without the entry the test demands that
    // the property is absent, and this value is ignored.
    QCameraExposure::MeteringMode expectedMetering;
};

// Traces raw EXIF numbers to typed values: orientation 6 becomes 270 degrees, 8 becomes 90, 3
// becomes 180 and 1 becomes 0. Metering 2 maps to average and 3 to spot, while both 1 and 5 end up
// as matrix.
TEST(ExifMetadata, HandBuiltPhotosGiveTheirTypedProperties)
{
    const std::vector<MapCase> cases = {
        {"orientation 6, metering 2, flash", 6, 2, true, 270, QCameraExposure::MeteringAverage},
        {"orientation 1, metering 1", 1, 1, false, 0, QCameraExposure::MeteringMatrix},
        {"orientation 8, metering 3", 8, 3, false, 90, QCameraExposure::MeteringSpot},
        {"orientation 3, metering 5", 3, 5, false, 180, QCameraExposure::MeteringMatrix},
        {"no orientation, no metering", 0, 0, false, QVariant(), QCameraExposure::MeteringMatrix},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Each case is built in both byte orders, II and MM, so a value read with the wrong byte order
    // shows up in one of the two runs.
    for (bool intel : {true, false}) {
        const Builder b(intel);
        for (const MapCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (intel ? " II" : " MM"));
            const QString path = writeFile(dir, "p.jpg", jpegWithExif(b.tiff(header(b, c.orientation, c.metering, c.flash))));
            bool ok = false;
            const EXIFMetadataMap m = read(path, &ok);
            ASSERT_TRUE(ok);
            EXPECT_EQ(m.value(EXIFMetadataProperty::Format).toString(), "jpeg");
            EXPECT_EQ(m.value(EXIFMetadataProperty::Resolution).toSize(), QSize(16, 8));
            EXPECT_EQ(m.value(EXIFMetadataProperty::Width).toInt(), 16);
            EXPECT_EQ(m.value(EXIFMetadataProperty::CameraManufacturer).toString(), "Maker");
            EXPECT_EQ(m.value(EXIFMetadataProperty::CameraModel).toString(), "Model X");
            // Compares the QVariants themselves, not their int values. A missing property yields
            // an invalid QVariant, which toInt() would turn into 0 and so make indistinguishable
            // from orientation 1.
            EXPECT_EQ(m.value(EXIFMetadataProperty::Orientation), c.expectedOrientation);
            if (c.metering)
                EXPECT_EQ(m.value(EXIFMetadataProperty::MeteringMode).value<QCameraExposure::MeteringMode>(),
                          c.expectedMetering);
            else
                EXPECT_FALSE(m.contains(EXIFMetadataProperty::MeteringMode));
            // The flash property has to exist even in the photos built without a flash entry,
            // where it reads as off. Presence is asserted first, because a missing value would
            // also convert to some flash mode.
            ASSERT_TRUE(m.contains(EXIFMetadataProperty::Flash));
            EXPECT_EQ(int(m.value(EXIFMetadataProperty::Flash).value<QCameraExposure::FlashModes>()),
                      int(c.flash ? QCameraExposure::FlashOn : QCameraExposure::FlashOff));
            EXPECT_EQ(m.value(EXIFMetadataProperty::DateTimeOriginal).toDateTime(),
                      QDateTime(QDate(2016, 5, 1), QTime(12, 34, 56), Qt::LocalTime));
            EXPECT_DOUBLE_EQ(m.value(EXIFMetadataProperty::ExposureTime).toDouble(), 1.0 / 60);
            // The latitude is put together from three fractions, so it is compared with a
            // tolerance instead of exactly.
            EXPECT_NEAR(m.value(EXIFMetadataProperty::GPSLatitude).toDouble(), -48.51, 1e-9);
            EXPECT_EQ(m.value(EXIFMetadataProperty::GPSDateTime).toString(), "2016-05-01T12:30:15Z");
            // Lens info is present whenever the EXIF data was parsed. These photos have no lens
            // entries, so it equals a default-constructed value. The ISO speed behaves
            // differently: without its entry the property is left out.
            ASSERT_TRUE(m.contains(EXIFMetadataProperty::LensInfo));
            EXPECT_EQ(m.value(EXIFMetadataProperty::LensInfo).value<EXIFInfo::LensInfo_t>(), EXIFInfo::LensInfo_t());
            EXPECT_FALSE(m.contains(EXIFMetadataProperty::ISOSpeedRatings));
        }
    }
}

// An hour of 0x80000000 is 2147483648, one more than a signed 32-bit integer holds. The date entry
// stays intact, so it is the time alone that must suppress the combined GPS date. The camera model
// shows that the rest of the header is still taken over.
TEST(ExifMetadata, GpsTimeOutOfRangeGivesNoGpsDateTime)
{
    const Builder b(true);
    auto dirs = header(b, 1, 0, false);
    dirs[2][1] = b.rationals(7, {{0x80000000u, 1}, {30, 1}, {15, 1}});
    QTemporaryDir dir;
    const EXIFMetadataMap m = read(writeFile(dir, "p.jpg", jpegWithExif(b.tiff(dirs))));
    EXPECT_FALSE(m.contains(EXIFMetadataProperty::GPSDateTime));
    EXPECT_TRUE(m.contains(EXIFMetadataProperty::CameraModel));
}

// Separates two outcomes: a picture whose EXIF is absent or broken still reads successfully with
// its basic properties, while a file that is no readable picture fails.
TEST(ExifMetadata, FilesWithoutUsableExifKeepFormatAndSizeOnly)
{
    QTemporaryDir dir;
    QImage png(5, 7, QImage::Format_ARGB32);
    png.fill(Qt::red);
    ASSERT_TRUE(png.save(dir.filePath("a.png")));

    struct Case {
        const char* name;
        QString path;
        bool ok;
        QString format;
    };
    const Builder b(true);
    const std::vector<Case> cases = {
        {"png", dir.filePath("a.png"), true, "png"},
        {"jpeg without EXIF", writeFile(dir, "plain.jpg", smallJpeg()), true, "jpeg"},
        {"jpeg with a corrupt EXIF", writeFile(dir, "bad.jpg", [&] {
             QByteArray j = jpegWithExif(b.tiff(header(b, 6, 0, false)));
             // Offset 12 is the first byte of the TIFF data: 2 bytes of start marker, 2 of segment
             // marker, 2 of segment length and 6 of EXIF identifier come before it. Overwriting it
             // turns "II" into "XI", which is neither byte order, and leaves the picture data
             // intact.
             j[12] = 'X';   // byte-order mark
             return j;
         }()), true, "jpeg"},
        {"three bytes", writeFile(dir, "tiny.jpg", QByteArray("\xFF\xD8\xFF", 3)), false, ""},
        {"missing file", dir.filePath("missing.jpg"), false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as the opposite of the expected result, so the check can pass only if read() has
        // really stored one.
        bool ok = !c.ok;
        const EXIFMetadataMap m = read(c.path, &ok);
        EXPECT_EQ(ok, c.ok);
        if (!c.ok) {
            // At most the format the image reader named before the failure.
            EXPECT_LE(m.size(), 1);
            EXPECT_FALSE(m.contains(EXIFMetadataProperty::Resolution));
            continue;
        }
        EXPECT_EQ(m.value(EXIFMetadataProperty::Format).toString(), c.format);
        QList<EXIFMetadataProperty> keys = m.keys();
        // Exactly four also means that no EXIF property slipped in, not even flash or lens info,
        // which a parsed header would add without having entries for them.
        EXPECT_EQ(keys.size(), 4) << "format, resolution, width, height";
    }
}

// Takes away read permission so that opening the file fails although it exists and holds a valid
// picture. Root reads it regardless of its mode, hence the skip.
TEST(ExifMetadata, UnreadableJpegFailsWithFormatAndSizeSet)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
    QTemporaryDir dir;
    const QString path = writeFile(dir, "locked.jpg", smallJpeg());
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::WriteOwner));
    bool ok = true;
    const EXIFMetadataMap m = read(path, &ok);
    // Readable again before the checks run, so the file's mode doesn't depend on how they turn
    // out.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(m.contains(EXIFMetadataProperty::CameraModel));
}

// runExifRead() passes on the callback's own result and turns whatever it throws into false. The
// cases go from the library's exception through standard ones to a thrown int, which a handler for
// std::exception alone would let through. The path is never opened by these callbacks, so the file
// need not exist.
TEST(ExifMetadata, AnyExceptionWhileReadingIsFailure)
{
    const QString path = "/photos/x.jpg";
    EXPECT_TRUE(qutils::internal::runExifRead(path, [] { return true; }));
    EXPECT_FALSE(qutils::internal::runExifRead(path, [] { return false; }));
    // The explicit bool return type is needed here: a lambda that only throws would be deduced to
    // return void and would not fit a callback that yields a result.
    EXPECT_FALSE(qutils::internal::runExifRead(path, []() -> bool { throw qutils::CException("broken", 5); }));
    EXPECT_FALSE(qutils::internal::runExifRead(path, []() -> bool { throw std::bad_alloc(); }));
    EXPECT_FALSE(qutils::internal::runExifRead(path, []() -> bool { throw std::runtime_error("x"); }));
    EXPECT_FALSE(qutils::internal::runExifRead(path, []() -> bool { throw 42; }));
}

// --- JPEG data finder ------------------------------------------------------------------------

struct FinderCase {
    // One input file and what findJpegData() must make of it. When ok is false, neither the
    // expected data nor the copied flag is looked at.
    const char* name;
    QByteArray file;
    bool ok;
    QByteArray expected;   // the data handed over
    // True if the data has to come from the caller's buffer because an end marker was added; false
    // if the bytes can be used as they lie in the file.
    bool copied;
};

// Takes ints so that values such as 0xFF can stand in braces without a narrowing error; each is
// then cut to one byte with its bit pattern kept.
QByteArray bytes(std::initializer_list<int> b)
{
    QByteArray out;
    for (int v : b) out.append(char(v));
    return out;
}

// The finder follows the marker structure instead of searching for FF D9. Data that ends properly
// is handed over in place, cut behind its end marker. Data without one is copied and closed with
// FF D9.
TEST(ExifMetadata, JpegDataFinderCutsAtTheFirstEndOfImage)
{
    // The APP0 length of 4 covers its own two bytes and the FF D9 behind them, so that pair is
    // payload. In the scan data behind FF DA, the stuffed FF 00 and the restart marker FF D3 must
    // not end the picture either; only the last two bytes do.
    const QByteArray img = bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0xFF, 0xD9, 0xFF, 0xDA, 0x00, 0x02, 0x11,
                                  0xFF, 0x00, 0x22, 0xFF, 0xD3, 0x33, 0xFF, 0xD9});
    // With a second start marker, FF D8 05 FF D8 06 07 is kept up to and including the FF of that
    // marker and then closed: FF D8 05 FF FF D9. The left-over FF acts as a fill byte. A segment
    // length of FF FF reaches far past the file, so everything present is kept before the end
    // marker is added.
    const std::vector<FinderCase> cases = {
        {"one image; the EOI inside APP0 is jumped over", img, true, img, false},
        {"two images back to back", img + img, true, img, false},
        {"fill bytes before the end marker", bytes({0xFF, 0xD8, 0x01, 0xFF, 0xFF, 0xD9, 0x77}), true,
         bytes({0xFF, 0xD8, 0x01, 0xFF, 0xFF, 0xD9}), false},
        {"cut off: copied and closed", bytes({0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x03, 0x01, 0x02}), true,
         bytes({0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x03, 0x01, 0x02, 0xFF, 0xD9}), true},
        {"second start of image", bytes({0xFF, 0xD8, 0x05, 0xFF, 0xD8, 0x06, 0x07}), true,
         bytes({0xFF, 0xD8, 0x05, 0xFF, 0xFF, 0xD9}), true},
        {"segment length running past the end", bytes({0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF, 0x00}), true,
         bytes({0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF, 0x00, 0xFF, 0xD9}), true},
        {"not a JPEG", bytes({0x89, 'P', 'N', 'G', 0, 0}), false, QByteArray(), false},
        {"three bytes", bytes({0xFF, 0xD8, 0xFF}), false, QByteArray(), false},
    };
    QTemporaryDir dir;
    for (const FinderCase& c : cases) {
        SCOPED_TRACE(c.name);
        QFile f(writeFile(dir, "f.bin", c.file));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        uchar* mapping = nullptr;
        QByteArray buffer;
        const uchar* data = nullptr;
        qint64 length = -1;
        EXPECT_EQ(qutils::findJpegData(f, mapping, buffer, data, length), c.ok);
        if (c.ok) {
            // Compared before the file is unmapped, since the data pointer may lead straight into
            // the mapping.
            EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(data), int(length)), c.expected);
            EXPECT_EQ(!buffer.isEmpty(), c.copied);
        }
        // The mapping is handed to the caller, who has to release it. It stays null if none was
        // made, so it is checked first.
        if (mapping) f.unmap(mapping);
    }
}

// The finder goes through the whole file for its end marker: of a large photo, only about the
// last megabyte it went through is still resident when it is done, and the data it hands over
// reads the same.
TEST(ExifMetadata, JpegDataFinderGivesBackThePagesItWentThrough)
{
    // Random pixels hardly compress, which makes the encoded file large for its dimensions. The
    // fixed seed gives the same picture on each run.
    QImage noise(3000, 2000, QImage::Format_RGB32);
    std::mt19937 random(7);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, random());
    QByteArray photo;
    QBuffer encoded(&photo);
    encoded.open(QIODevice::WriteOnly);
    ASSERT_TRUE(noise.save(&encoded, "JPEG", 95));
    // The memory check below allows 2 MiB, so it says something only if the file is clearly
    // larger. A smaller encoding stops the test here instead of letting it pass for the wrong
    // reason.
    ASSERT_GT(photo.size(), 6 << 20);
    QTemporaryDir dir;
    const QString path = writeFile(dir, "large.jpg", photo);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    uchar* mapping = nullptr;
    QByteArray buffer;
    const uchar* data = nullptr;
    qint64 length = -1;
    ASSERT_TRUE(qutils::findJpegData(f, mapping, buffer, data, length));
    // Must come before the comparison of the contents, which touches the whole data and would
    // bring its pages back in. The mapping is still held at this point. The limit of 2 MiB leaves
    // room above the megabyte that may remain.
    EXPECT_LE(platform::residentBytesOfFile(QFile::encodeName(path).constData()), 2 << 20) << "of " << photo.size();
    EXPECT_EQ(length, photo.size());
    // fromRawData() wraps the handed-over bytes without copying them. The comparison sits inside
    // EXPECT_TRUE so that a mismatch doesn't print megabytes of binary data.
    EXPECT_TRUE(QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(length)) == photo);
    if (mapping)
        f.unmap(mapping);
}

// The date and the time are recognised separately: surrounding and repeated blanks don't matter,
// and a part that is missing or written differently stays null. "2016-05-01T12:34" has neither the
// colons in its date nor the seconds in its time, so nothing of it is used.
TEST(ExifMetadata, ExifDateConversion)
{
    struct Case {
        QString text;
        QDate date;
        QTime time;
    };
    const std::vector<Case> cases = {
        {"2016:05:01 12:34:56", QDate(2016, 5, 1), QTime(12, 34, 56)},
        {"  2016:05:01   12:34:56 ", QDate(2016, 5, 1), QTime(12, 34, 56)},
        {"2016:05:01", QDate(2016, 5, 1), QTime()},
        {"12:34:56", QDate(), QTime(12, 34, 56)},
        {"2016-05-01T12:34", QDate(), QTime()},
        {"", QDate(), QTime()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const QDateTime dt = qutils::exifDateTime(c.text);
        EXPECT_EQ(dt, QDateTime(c.date, c.time, Qt::LocalTime));
        // The date is checked on its own as well, so that an invalid result must also carry the
        // expected null date.
        EXPECT_EQ(dt.date(), c.date);
    }
}

// --- display texts -----------------------------------------------------------------------

struct TextCase {
    // A single property value and the text it must be shown as. An empty text and a null text mean
    // different things here, see the check at the end of DisplayTexts.
    const char* name;
    EXIFMetadataProperty property;
    QVariant value;
    QString text;   // null: no text
};

// Arguments run maker, model, lens name, then shortest and longest focal length, then smallest and
// largest F-number. Zeros and empty strings are the values of an unknown lens.
QVariant lens(const char* make, const char* model, const char* name, double f1, double f2, double n1, double n2)
{
    EXIFInfo::LensInfo_t l;
    l.make = make;
    l.model = model;
    l.lensName = name;
    l.minFocalLength = f1;
    l.maxFocalLength = f2;
    l.minFNumber = n1;
    l.maxFNumber = n2;
    return QVariant::fromValue(l);
}

TEST(ExifMetadata, DisplayTexts)
{
    qutils::registerExifMetaTypes();
    const QString deg(QChar(0x00B0));
    // Exposures below one second become a rounded fraction: 0.3 gives 1/0.3 = 3.33, shown as 1/3,
    // and 10/600 gives 1/60. From one second up the number itself is shown. Only a flash value of
    // exactly "on" reads "Yes"; on combined with auto reads "No". A lens name is shown alone,
    // while maker and model are followed by the ranges, with equal ends written once: 50 to 50
    // becomes "50 mm".
    const std::vector<TextCase> cases = {
        {"resolution", EXIFMetadataProperty::Resolution, QSize(4000, 3000), "4000 x 3000"},
        {"orientation 90", EXIFMetadataProperty::Orientation, 90, "90" + deg},
        {"orientation 0", EXIFMetadataProperty::Orientation, 0, "0" + deg},
        {"metering average", EXIFMetadataProperty::MeteringMode, QVariant::fromValue(QCameraExposure::MeteringAverage), "Average"},
        {"metering spot as int", EXIFMetadataProperty::MeteringMode, 3, "Spot"},
        {"metering matrix", EXIFMetadataProperty::MeteringMode, QVariant::fromValue(QCameraExposure::MeteringMatrix), "Matrix"},
        {"metering unconvertible", EXIFMetadataProperty::MeteringMode, QString("x"), "Matrix"},
        {"flash on", EXIFMetadataProperty::Flash, QVariant::fromValue(QCameraExposure::FlashModes(QCameraExposure::FlashOn)), "Yes"},
        {"flash off", EXIFMetadataProperty::Flash, QVariant::fromValue(QCameraExposure::FlashModes(QCameraExposure::FlashOff)), "No"},
        {"flash on|auto", EXIFMetadataProperty::Flash, QVariant::fromValue(QCameraExposure::FlashModes(QCameraExposure::FlashOn | QCameraExposure::FlashAuto)), "No"},
        {"exposure 1", EXIFMetadataProperty::ExposureTime, 1.0, "1 s"},
        {"exposure 0.5", EXIFMetadataProperty::ExposureTime, 0.5, "1/2 s"},
        {"exposure 0.3", EXIFMetadataProperty::ExposureTime, 0.3, "1/3 s"},
        {"exposure 0.004", EXIFMetadataProperty::ExposureTime, 0.004, "1/250 s"},
        {"exposure 1/93", EXIFMetadataProperty::ExposureTime, 1.0 / 93, "1/93 s"},
        {"exposure 10/600", EXIFMetadataProperty::ExposureTime, 10.0 / 600, "1/60 s"},
        {"exposure 2.5", EXIFMetadataProperty::ExposureTime, 2.5, "2.5 s"},
        {"exposure 0", EXIFMetadataProperty::ExposureTime, 0.0, "0 s"},
        {"focal length", EXIFMetadataProperty::FocalLength, 18.5, "18.5 mm"},
        {"focal length 0", EXIFMetadataProperty::FocalLength, 0.0, QString()},
        {"altitude", EXIFMetadataProperty::GPSAltitude, -12.6, "-13 m"},
        {"latitude", EXIFMetadataProperty::GPSLatitude, 48.51, "48.5100000" + deg},
        {"longitude", EXIFMetadataProperty::GPSLongitude, -122.4194, "-122.4194000" + deg},
        {"model", EXIFMetadataProperty::CameraModel, QString("NIKON D70"), "NIKON D70"},
        {"width", EXIFMetadataProperty::Width, 3008, "3008"},
        {"iso", EXIFMetadataProperty::ISOSpeedRatings, 200.0, "200"},
        {"lens full", EXIFMetadataProperty::LensInfo, lens("Canon", "EF-S18-55mm f/3.5-5.6 IS", "", 18, 55, 3.5, 5.6),
         "Canon EF-S18-55mm f/3.5-5.6 IS, Focal length 18-55 mm, f/3.5-5.6"},
        {"lens name only", EXIFMetadataProperty::LensInfo, lens("", "", "Nikon AF Nikkor 50mm f/1.8", 50, 50, 1.8, 1.8),
         "Nikon AF Nikkor 50mm f/1.8"},
        {"lens model without maker, equal ranges", EXIFMetadataProperty::LensInfo, lens("", "50mm", "", 50, 50, 1.8, 1.8),
         "50mm, Focal length 50 mm, f/1.8"},
        {"lens nothing", EXIFMetadataProperty::LensInfo, lens("", "", "", 0, 0, 0, 0), ""},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXIFMetadataMap m;
        // The map holds just this property, so the size of the result tells whether it was given a
        // text or left out.
        m.insert(c.property, c.value);
        const EXIFMetadataTexts t = CFileUtils::instance()->formatExifMetadata(m);
        // QString() is null and expects no entry at all, as for a focal length of 0. The "" of the
        // empty lens is not null, so there an entry must exist and hold an empty text.
        if (c.text.isNull()) {
            EXPECT_TRUE(t.isEmpty());
        } else {
            ASSERT_EQ(t.size(), 1);
            EXPECT_EQ(t.value(c.property), c.text);
        }
    }
    EXPECT_TRUE(CFileUtils::instance()->formatExifMetadata(EXIFMetadataMap()).isEmpty());
}

// --- real photos -------------------------------------------------------------------------

QFileInfoList realPhotos()
{
    // Lists the ff-jpg photos first, then nat-jpg, each sorted by name. A missing directory simply
    // adds nothing, and callers take an empty list as the reason to skip.
    QFileInfoList out;
    for (const char* sub : {"ff-jpg", "nat-jpg"})
        out += QDir(QStringLiteral(TESSALOC_TEST_DATA_DIR "/dresden/") + sub)
                   .entryInfoList(QStringList{"*.JPG"}, QDir::Files, QDir::Name);
    return out;
}

TEST(ExifMetadata, RealPhotosOfBothDevices)
{
    const QFileInfoList photos = realPhotos();
    if (photos.isEmpty())
        GTEST_SKIP() << "no photos under " TESSALOC_TEST_DATA_DIR "/dresden";
    QSet<QString> devices;
    for (const QFileInfo& fi : photos) {
        SCOPED_TRACE(fi.fileName().toStdString());
        // The directory decides which orientation is expected: the photos under ff-jpg were stored
        // with a turn of 270 degrees, the others with none.
        const bool flatField = fi.absolutePath().endsWith("ff-jpg");
        // The third part of the name between underscores is the device: "Nikon_D70_0_19929.JPG"
        // gives "0". The set is checked after the loop, so photos of one device alone fail the
        // test.
        devices.insert(fi.fileName().section('_', 2, 2));
        bool ok = false;
        const EXIFMetadataMap m = read(fi.absoluteFilePath(), &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(m.value(EXIFMetadataProperty::CameraManufacturer).toString(), "NIKON CORPORATION");
        EXPECT_EQ(m.value(EXIFMetadataProperty::CameraModel).toString(), "NIKON D70");
        EXPECT_EQ(m.value(EXIFMetadataProperty::Resolution).toSize(), QSize(3008, 2000));
        EXPECT_EQ(m.value(EXIFMetadataProperty::Orientation).toInt(), flatField ? 270 : 0);
        const QDateTime taken = m.value(EXIFMetadataProperty::DateTimeOriginal).toDateTime();
        EXPECT_TRUE(taken.isValid());
        EXPECT_EQ(taken.date().year(), 2009);
        EXPECT_EQ(taken.date().month(), 1);

        const EXIFMetadataTexts t = CFileUtils::instance()->formatExifMetadata(m);
        const QString exposure = t.value(EXIFMetadataProperty::ExposureTime);
        // Accepts just the six shutter speeds that occur in this set of photos; adding photos may
        // call for another value here.
        EXPECT_TRUE(QRegularExpression("^1/(20|60|250|320|400|800) s$").match(exposure).hasMatch())
            << exposure.toStdString();
        EXPECT_EQ(t.value(EXIFMetadataProperty::Orientation), QString("%1%2").arg(flatField ? 270 : 0).arg(QChar(0xB0)));
        EXPECT_EQ(t.value(EXIFMetadataProperty::Flash), "No");
        // The lens ranges come from the maker note; the lens itself is not in the partial table.
        EXPECT_EQ(t.value(EXIFMetadataProperty::LensInfo), "");
        // The ranges are checked in the typed value because they don't show in the text: 18 to 200
        // mm is known, yet without a lens name or model the text remains empty.
        const auto lensInfo = m.value(EXIFMetadataProperty::LensInfo).value<EXIFInfo::LensInfo_t>();
        EXPECT_DOUBLE_EQ(lensInfo.minFocalLength, 18);
        EXPECT_DOUBLE_EQ(lensInfo.maxFocalLength, 200);
        EXPECT_DOUBLE_EQ(lensInfo.maxFNumber, 6.3);
    }
    EXPECT_EQ(devices, (QSet<QString>{"0", "1"}));
}

// Exact values for single photos, where the test above only limits year, month and a list of
// speeds. The times are local times, like those that the conversion from EXIF text produces.
TEST(ExifMetadata, RealPhotoDatesAndExposures)
{
    struct Case {
        const char* file;
        QDateTime taken;
        QString exposure;
    };
    const std::vector<Case> cases = {
        {"ff-jpg/Nikon_D70_0_19929.JPG", QDateTime(QDate(2009, 1, 12), QTime(21, 14, 28)), "1/800 s"},
        {"nat-jpg/Nikon_D70_1_20543.JPG", QDateTime(QDate(2009, 1, 6), QTime(14, 18, 20)), "1/250 s"},
        {"nat-jpg/Nikon_D70_1_20749.JPG", QDateTime(QDate(2009, 1, 9), QTime(18, 44, 16)), "1/20 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = QStringLiteral(TESSALOC_TEST_DATA_DIR "/dresden/") + c.file;
        // GTEST_SKIP leaves the whole test, not just this round, so the first missing photo also
        // ends the rows behind it.
        if (!QFileInfo::exists(path))
            GTEST_SKIP() << "photo missing: " << path.toStdString();
        const EXIFMetadataMap m = read(path);
        EXPECT_EQ(m.value(EXIFMetadataProperty::DateTimeOriginal).toDateTime(), c.taken);
        EXPECT_EQ(CFileUtils::instance()->formatExifMetadata(m).value(EXIFMetadataProperty::ExposureTime), c.exposure);
    }
}

TEST(ExifMetadata, RealPhotosCarryNoMakerNoteSerialNumber)
{
    // These D70 maker notes have no serial-number entry 29 (the body's "NO= ..." text sits in
    // entry 160, which is not read as the serial), and the Exif directory has no serial entry
    // either: the serial stays empty although the maker note itself is read.
    const QFileInfoList photos = realPhotos();
    if (photos.isEmpty())
        GTEST_SKIP() << "no photos under " TESSALOC_TEST_DATA_DIR "/dresden";
    for (const QFileInfo& fi : photos) {
        QFile f(fi.absoluteFilePath());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // The parser gets a bare pointer into this array, so the array is kept until the checks on
        // the parsed fields are done.
        const QByteArray all = f.readAll();
        EXIFInfo x;
        // Calls the parser directly, without the property map in between, and expects 0, its code
        // for success. Without this check an empty serial number could also come from a header
        // that was never read.
        ASSERT_EQ(x.readJpeg(reinterpret_cast<const unsigned char*>(all.constData()), unsigned(all.size())), 0);
        EXPECT_EQ(x.bodySerialNumber, "") << fi.fileName().toStdString();
        EXPECT_EQ(x.imageWidth, 3008u);
        EXPECT_DOUBLE_EQ(x.lensInfo.maxFocalLength, 200);   // from the maker note's entry 132
    }
}

#ifdef QUTILS_TESTS_WITH_ENGINE_EXIF
// Compares the property map with the engine's own reader on the real photos. Both sides are
// brought to bytes, the map's strings through Latin-1, because a camera match depends on equal
// bytes and not on equal looks. A result of 200 is the engine reader's success code.
TEST(ExifMetadata, MakeAndModelBytesEqualTheEngineReader)
{
    const QFileInfoList photos = realPhotos();
    if (photos.isEmpty())
        GTEST_SKIP() << "no photos under " TESSALOC_TEST_DATA_DIR "/dresden";
    for (const QFileInfo& fi : photos) {
        SCOPED_TRACE(fi.fileName().toStdString());
        char make[EXIF_TEXT_SIZE], model[EXIF_TEXT_SIZE], orientation[EXIF_TEXT_SIZE];
        const std::wstring wpath = fi.absoluteFilePath().toStdWString();
        ASSERT_EQ(read_jpeg_exif(wpath.c_str(), make, model, orientation), 200);
        const EXIFMetadataMap m = read(fi.absoluteFilePath());
        EXPECT_EQ(m.value(EXIFMetadataProperty::CameraManufacturer).toString().toLatin1(), QByteArray(make));
        EXPECT_EQ(m.value(EXIFMetadataProperty::CameraModel).toString().toLatin1(), QByteArray(model));
    }
}

// The camera texts as cameras store them, beyond the one layout of the real photos: both
// readers must hand over the same bytes, or a photo of the right camera is taken for one of
// another camera.
TEST(ExifMetadata, HandBuiltCameraTextsEqualTheEngineReader)
{
    using exiftest::Directory;
    using exiftest::Entry;
    using Tiff = std::function<std::vector<uint8_t>(const Builder&)>;
    // Wraps a function that makes a single directory into one that makes the whole TIFF data. The
    // builder is passed in late, so each row can be built in both byte orders.
    const auto inIfd0 = [](std::function<Directory(const Builder&)> ifd0) -> Tiff {
        return [ifd0](const Builder& b) { return b.tiff({ifd0(b)}); };
    };
    // The TIFF data of dirs with the last bytes cut off (a missing next-directory link).
    const auto cut = [](std::vector<Directory> (*dirs)(const Builder&), size_t bytes) -> Tiff {
        // Takes a plain function pointer, so the directory lambdas handed to it must not capture
        // anything.
        return [dirs, bytes](const Builder& b) {
            std::vector<uint8_t> t = b.tiff(dirs(b));
            // Cuts from the very end, so it removes part of the link only if nothing is stored
            // behind the last directory. That is why those directories hold values of at most four
            // bytes.
            t.resize(t.size() - bytes);
            return t;
        };
    };
    const auto text = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    // Everything inside the entries, so that the last directory's link ends the data.
    const auto inlineIfd0 = [](const Builder& b) {
        return std::vector<Directory>{{b.ascii(271, "Abc"), b.ascii(272, "X1")}};
    };
    // Here the Exif directory comes last, so the cut hits its link and leaves IFD0 whole. Its one
    // short value fits inside the entry.
    const auto lastExif = [](const Builder& b) {
        return std::vector<Directory>{{b.ascii(271, "Abc"), b.ascii(272, "X1"), Builder::link(34665, 1)},
                                      {b.shorts(37383, {5})}};
    };
    const auto lastGps = [](const Builder& b) {
        return std::vector<Directory>{{b.ascii(271, "Abc"), b.ascii(272, "X1"), Builder::link(34853, 1)},
                                      {b.ascii(1, "N")}};
    };
    struct Case {
        const char* name;
        Tiff tiff;
        std::string make;   // as the engine reader gives it: the row shows the layout it names
    };
    // The camera text read last wins, and a link is followed when its entry is reached. With the
    // Exif link behind the IFD0 make, "Exif maker" replaces it; with the link in front, "Late"
    // replaces "Early". Texts end at the first zero byte and at 254 bytes, but keep trailing
    // blanks. Of the four-byte link, none or two bytes left still give "Abc", while a single byte
    // left gives an empty text.
    const std::vector<Case> cases = {
        {"texts behind the directory", inIfd0([](const Builder& b) {
             return Directory{b.ascii(271, "Canon"), b.ascii(272, "Canon EOS 5D Mark II")};
         }), "Canon"},
        {"texts inside their entries", inIfd0([](const Builder& b) {
             return Directory{b.ascii(271, "Abc"), b.ascii(272, "X1")};
         }), "Abc"},
        {"trailing blanks", inIfd0([](const Builder& b) {
             return Directory{b.ascii(271, "SAMSUNG   "), b.ascii(272, "SM-G  ")};
         }), "SAMSUNG   "},
        {"no closing zero byte", inIfd0([](const Builder&) {
             return Directory{Entry{271, 2, 5, {'A', 'p', 'p', 'l', 'e'}},
                              Entry{272, 2, 8, {'i', 'P', 'h', 'o', 'n', 'e', ' ', '6'}}};
         }), "Apple"},
        {"a zero byte inside", inIfd0([](const Builder&) {
             return Directory{Entry{271, 2, 8, {'A', 'B', 0, 'C', 'D', 'E', 'F', 0}}, Entry{272, 2, 2, {'M', 0}}};
         }), "AB"},
        {"a repeated entry", inIfd0([](const Builder& b) {
             return Directory{b.ascii(271, "First"), b.ascii(271, "Second"), b.ascii(272, "M")};
         }), "Second"},
        {"empty texts", inIfd0([](const Builder&) {
             return Directory{Builder::raw(271, 2, 0, 0), Builder::raw(272, 2, 0, 0)};
         }), ""},
        {"texts stored as bytes and undefined", inIfd0([text](const Builder& b) {
             return Directory{b.bytes(271, text(std::string("NIKON CORPORATION") + '\0'), 1),
                              b.bytes(272, text(std::string("NIKON D70") + '\0'), 7)};
         }), "NIKON CORPORATION"},
        {"byte texts inside their entries", inIfd0([](const Builder& b) {
             return Directory{b.bytes(271, {'A', 'b', 'c', 0}, 7), b.bytes(272, {'X', '1'}, 1)};
         }), "Abc"},
        {"texts stored as signed bytes and shorts", inIfd0([](const Builder&) {
             return Directory{Entry{271, 6, 6, {'C', 'a', 'n', 'o', 'n', 0}},
                              Entry{272, 3, 3, {'E', 'O', 'S', ' ', '5', 0}}};
         }), "Canon"},
        {"texts over 254 bytes", inIfd0([](const Builder& b) {
             return Directory{b.ascii(271, std::string(300, 'M')), b.ascii(272, std::string(253, 'x') + "YZ")};
         }), std::string(254, 'M')},
        {"IFD0 ends the data without its link", cut(inlineIfd0, 4), "Abc"},
        {"IFD0 link cut to two bytes", cut(inlineIfd0, 2), "Abc"},
        {"IFD0 link cut to one byte", cut(inlineIfd0, 3), ""},
        {"Exif directory ends the data without its link", cut(lastExif, 4), "Abc"},
        {"GPS directory ends the data without its link", cut(lastGps, 4), "Abc"},
        {"IFD0 offset inside the TIFF header", [](const Builder& b) {
             // Read from offset 2, the header's 42 would count the entries and a Make would
             // lie at 16; the engine refuses such an offset as a whole.
             std::vector<uint8_t> t = b.tiff({{}});
             // The empty TIFF data takes 14 bytes: 8 of header, 2 of entry count and 4 of link.
             // Two more zeros bring the make entry to offset 16, which is the second 12-byte entry
             // when counting starts at offset 2 (2 + 2 + 12).
             Builder::append(t, std::vector<uint8_t>(2, 0));
             const Entry make = b.ascii(271, "Abc");
             for (const auto& part : {b.u16(make.tag), b.u16(make.format), b.u32(make.count), make.value})
                 Builder::append(t, part);
             // Makes room for all 42 entries that a reader starting at offset 2 would count, so
             // the offset itself has to be the reason for refusal and not data that ends too soon.
             t.resize(16 + 42 * 12, 0);
             const std::vector<uint8_t> two = b.u32(2);
             // Overwrites the IFD0 offset, stored in bytes 4 to 7 of the header, with 2. This
             // comes last, after the builder has written its own offset there.
             std::copy(two.begin(), two.end(), t.begin() + 4);
             return t;
         }, ""},
        {"a Make in IFD1", [](const Builder& b) {
             // The {1} chains directory 1 behind IFD0 as its next directory, which makes it IFD1;
             // no entry links to it.
             return b.tiff({{b.ascii(271, "Canon"), b.ascii(272, "EOS")}, {b.ascii(271, "Thumbnail maker")}}, {1});
         }, "Thumbnail maker"},
        {"camera texts in the Exif directory", [](const Builder& b) {
             return b.tiff({{b.ascii(271, "Canon"), b.ascii(272, "EOS"), Builder::link(34665, 1)},
                            {b.ascii(271, "Exif maker"), b.ascii(272, "Exif model")}});
         }, "Exif maker"},
        {"a Make after the Exif pointer", [](const Builder& b) {
             return b.tiff({{Builder::link(34665, 1), b.ascii(271, "Late")}, {b.ascii(271, "Early")}});
         }, "Late"},
        {"a Make in the interoperability directory", [](const Builder& b) {
             return b.tiff({{b.ascii(271, "Canon"), Builder::link(34665, 1)},
                            {Builder::link(40965, 2)},
                            {b.ascii(271, "Interop maker")}});
         }, "Interop maker"},
    };
    for (bool intel : {true, false}) {
        const Builder b(intel);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (intel ? " II" : " MM"));
            const std::vector<uint8_t> built = Builder::jpeg(Builder::segment(c.tiff(b)));
            // An exact-size copy: a read one byte past the end is seen by the sanitizer.
            std::unique_ptr<uint8_t[]> file(new uint8_t[built.size()]);
            std::memcpy(file.get(), built.data(), built.size());
            char make[EXIF_TEXT_SIZE], model[EXIF_TEXT_SIZE], orientation[EXIF_TEXT_SIZE];
            ASSERT_EQ(read_jpeg_exif_bytes(file.get(), built.size(), "hand-built", make, model, orientation), 200);
            // First ties the engine reader to the text written in the row, then the parser to the
            // engine reader. Without the first step, two readers that both missed the text would
            // still agree.
            EXPECT_EQ(std::string(make), c.make);
            EXIFInfo x;
            EXPECT_EQ(x.readJpeg(file.get(), unsigned(built.size())), 0);
            EXPECT_EQ(x.make, std::string(make));
            EXPECT_EQ(x.model, std::string(model));
        }
    }
}

// Mutated camera headers (thumbnail and interoperability directories, texts inside and behind
// their entries): whenever the parser accepts one, its camera texts are the engine reader's.
TEST(ExifMetadata, MutatedHeadersGiveTheEngineReadersCameraTexts)
{
    // The fixed seed makes the run repeatable. The sequence runs on through both byte orders and
    // both seeds, so a reported round comes up again only when the loops are run from the start.
    std::mt19937 rng(20260117u);
    size_t accepted = 0;
    for (bool intel : {true, false}) {
        const Builder b(intel);
        // The first seed covers the whole directory tree: IFD0 links to Exif, Exif to
        // interoperability, and the {3} chains the thumbnail directory behind IFD0. The second is
        // small with its texts inside the entries, so a random position hits the directory fields
        // more often.
        const std::vector<std::vector<uint8_t>> seeds = {
            Builder::jpeg(Builder::segment(b.tiff({{b.ascii(271, "NIKON CORPORATION"), b.ascii(272, "NIKON D70"),
                                                    Builder::link(34665, 1), b.shorts(274, {6})},
                                                   {b.rationals(33434, {{1, 60}}), Builder::link(40965, 2)},
                                                   {b.ascii(271, "Int"), b.ascii(272, "X")},
                                                   {b.ascii(271, "Thumb")}},
                                                  {3}))),
            Builder::jpeg(Builder::segment(b.tiff({{b.ascii(271, "Abc"), b.ascii(272, "X1")}}))),
        };
        for (const std::vector<uint8_t>& seed : seeds) {
            for (int round = 0; round < 5000; ++round) {
                std::vector<uint8_t> f = seed;
                // One to four changes per round. The position may be anywhere in the file, markers
                // and segment length included, and the same byte may be hit twice.
                for (int k = 1 + int(rng() % 4); k > 0; --k) {
                    const size_t at = rng() % f.size();
                    switch (rng() % 4) {
                    case 0: f[at] = uint8_t(rng()); break;
                    case 1: f[at] = 0xFF; break;
                    case 2: f[at] ^= uint8_t(1u << (rng() % 8)); break;
                    default: f[at] = uint8_t(rng() % 16); break;   // small counts, types and offsets
                    }
                }
                // Allocated at exactly the mutated size, so that a read past the end leaves the
                // allocation and a sanitizer can report it.
                std::unique_ptr<uint8_t[]> file(new uint8_t[f.size()]);
                std::memcpy(file.get(), f.data(), f.size());
                char make[EXIF_TEXT_SIZE], model[EXIF_TEXT_SIZE], orientation[EXIF_TEXT_SIZE];
                // The return code is not used: the texts are compared only if the parser accepts
                // the header, and for a refused one no agreement is asked for.
                read_jpeg_exif_bytes(file.get(), f.size(), "mutated", make, model, orientation);
                EXIFInfo x;
                if (x.readJpeg(file.get(), unsigned(f.size())) != 0)
                    continue;
                ++accepted;
                // An assertion rather than an expectation, so the first mismatch ends the test
                // instead of repeating itself over thousands of rounds.
                ASSERT_EQ(x.make, std::string(make)) << "round " << round << (intel ? " II" : " MM");
                ASSERT_EQ(x.model, std::string(model)) << "round " << round << (intel ? " II" : " MM");
            }
        }
    }
    EXPECT_GT(accepted, 1000u);   // the mutations reach the directories, not only the headers
}
#endif

TEST(ExifMetadata, ConcurrentReadersAgree)
{
    const QFileInfoList photos = realPhotos();
    // Also keeps the modulo by the number of photos in the threads away from zero.
    if (photos.isEmpty())
        GTEST_SKIP() << "no photos under " TESSALOC_TEST_DATA_DIR "/dresden";
    // Texts of every property, read on one thread first; each thread must see the same.
    QStringList paths;
    QList<EXIFMetadataTexts> expected;
    for (const QFileInfo& fi : photos) {
        paths.append(fi.absoluteFilePath());
        expected.append(CFileUtils::instance()->formatExifMetadata(read(paths.last())));
        // Makes sure the reference itself was read properly; otherwise threads that all fail in
        // the same way could match an empty expectation.
        ASSERT_EQ(expected.last().value(EXIFMetadataProperty::CameraModel), "NIKON D70");
    }
    // The threads only count deviations, and the check is made once on the main thread after they
    // have ended.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is copied because the loop goes on changing it while the thread runs. The rest is
        // captured by reference and stays alive until the threads are joined.
        threads.emplace_back([&, t] {
            for (int i = 0; i < paths.size(); ++i) {
                // Each thread visits each photo once but starts five further on than the one
                // before: with 12 photos they begin at 0, 5, 10 and 3. So different photos are
                // being read at the same moment.
                const int k = (i + t * 5) % paths.size();
                // A QFileInfo of this thread's own: QFileInfo caches inside data that its copies share.
                const QFileInfo fi(paths[k]);
                EXIFMetadataMap m;
                if (!CFileUtils::instance()->readExifMetadata(fi, m)
                    || CFileUtils::instance()->formatExifMetadata(m) != expected[k])
                    ++wrong;
            }
        });
    }
    // Joined before the counter is read and before the captured locals go out of scope; destroying
    // a thread that is still joinable would end the program.
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
