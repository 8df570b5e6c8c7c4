/*
 * Finds the first APP1 segment of a JPEG, checks its TIFF header and copies the values of its
 * directories into the fields of EXIFInfo. readJpeg walks the markers and hands the segment to
 * readExifSegment, which takes make and model from CameraTexts, then reads the main, Exif and GPS
 * directories through Directory. The main directory must come first, as it gives the places of the
 * other two. Offsets in the data count from the TIFF header, six bytes into the segment, and are
 * range-checked in 64 bits before use.
 */
#include "qutils/exifinfo.h"

#include "exif_bytes.h"
#include "jpegmarkers.h"

#include <cmath>
#include <cstring>
#include <set>
#include <utility>

using exif::fits;
using exif::get16;
using exif::get32;

namespace {

// Offset of the TIFF header inside the segment body ("Exif" 0 0 comes first).
constexpr uint64_t kTiffBase = 6;

// Value formats of a directory entry.
enum Format : uint16_t {
    FormatByte = 1,
    FormatAscii = 2,
    FormatShort = 3,
    FormatLong = 4,
    FormatRational = 5,
    FormatUndefined = 7,
    FormatSignedLong = 9,
    FormatSignedRational = 10,
    FormatLast = 12, // signed byte, signed short, float and double are only skipped
};

// The tags read, by the directory they stand in.
enum Tag : uint16_t {
    // Main directory (IFD0).
    TagBitsPerSample = 258,
    TagImageDescription = 270,
    TagMake = 271,
    TagModel = 272,
    TagOrientation = 274,
    TagSoftware = 305,
    TagDateTime = 306,
    TagCopyright = 33432,
    TagExifDirectory = 34665,
    TagGpsDirectory = 34853,
    // Exif directory.
    TagExposureTime = 33434,
    TagFNumber = 33437,
    TagIsoSpeedRatings = 34855,
    TagDateTimeOriginal = 36867,
    TagDateTimeDigitized = 36868,
    TagShutterSpeedValue = 37377,
    TagExposureBiasValue = 37380,
    TagSubjectDistance = 37382,
    TagMeteringMode = 37383,
    TagFlash = 37385,
    TagFocalLength = 37386,
    TagMakerNote = 37500,
    TagUserComment = 37510,
    TagSubSecTimeOriginal = 37521,
    TagPixelXDimension = 40962,
    TagPixelYDimension = 40963,
    TagInteroperabilityDirectory = 40965,
    TagFocalLengthIn35mmFilm = 41989,
    TagBodySerialNumber = 42033,
    TagLensSpecification = 42034,
    TagLensMake = 42035,
    TagLensModel = 42036,
    TagLensSerialNumber = 42037,
    // GPS directory.
    TagGpsLatitudeRef = 1,
    // These small numbers have this meaning in the GPS directory alone, so only readGpsDirectory
    // tests for them.
    TagGpsLatitude = 2,
    TagGpsLongitudeRef = 3,
    TagGpsLongitude = 4,
    TagGpsAltitudeRef = 5,
    TagGpsAltitude = 6,
    TagGpsTimeStamp = 7,
    TagGpsDateStamp = 29,
};

// Bytes per value of a format. 0 stands both for unknown formats and for those that are skipped
// (6, 8, 11 and 12), and readEntryAt refuses an entry on it.
uint64_t unitSize(uint16_t format)
{
    switch (format) {
    case FormatByte: case FormatAscii: case FormatUndefined: return 1;
    case FormatShort: return 2;
    case FormatLong: case FormatSignedLong: return 4;
    case FormatRational: case FormatSignedRational: return 8;
    default: return 0;
    }
}

// An entry of another format, or one with no values, gives 0.0, the same value clear() sets.
double firstRational(const EXIFInfo::DirectoryEntry& e)
{
    return e.format == FormatRational && !e.rationals.empty() ? e.rationals[0].toDouble() : 0.0;
}

uint16_t firstShort(const EXIFInfo::DirectoryEntry& e)
{
    return e.format == FormatShort && !e.shorts.empty() ? e.shorts[0] : 0;
}

// Whole-number part of a GPS time component, or -1 when it is outside [0, limit).
int32_t timeComponent(const EXIFInfo::Rational& r, int32_t limit)
{
    // A zero denominator gives 0.0 here and so passes as 0. The fraction is cut off, not rounded:
    // 599/10 with a limit of 60 gives 59, while 60/1 gives -1.
    const double v = r.toDouble();
    if (!(v >= 0.0) || v >= double(limit))
        return -1;
    return int32_t(v);
}

// The camera's make and model exactly as the engine reads them from the photos a fingerprint
// is learnt from: the "skip photos from another camera" check compares the two, and any
// difference would take a photo of the right camera for one of another. The walk follows the
// Exif and interoperability pointers of every directory and every next-directory link (so a
// Make in the thumbnail directory, read later, wins), takes a text stored in any format, and
// keeps at most 254 bytes up to the first zero byte.
class CameraTexts {
public:
    // tiff: the TIFF header, with length bytes (at least 8) from there to the segment's end.
    CameraTexts(const uint8_t* tiff, uint64_t length, bool intel) : m_base(tiff), m_length(length), m_intel(intel) {}

    // Offsets here count from the TIFF header, without the six bytes added elsewhere. The length
    // of at least 8 that the constructor asks for keeps m_length - 8 from wrapping round.
    void read(uint64_t ifd0)
    {
        // An IFD0 inside the TIFF header, or past offset 16 and within the last 8 bytes, is
        // refused as a whole.
        if (ifd0 < 8 || (ifd0 > 16 && ifd0 > m_length - 8))
            return;
        walk(ifd0, 0);
    }

    std::string make;
    std::string model;

private:
    // Next-directory links use up nesting just as sub-directory pointers do. With IFD0 at level 0,
    // directories at levels 1 to 4 are still read, and one at level 5 is not.
    static constexpr int kMaxNesting = 5;
    static constexpr size_t kMaxText = 254;

    static uint64_t typeSize(uint16_t type)
    {
        // Unlike unitSize, this table has an entry for every format up to FormatLast, because make
        // and model are taken in any format. The index is not checked here: walk must turn away
        // larger types first.
        static const uint8_t sizes[FormatLast + 1] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
        return sizes[type];
    }

    // Reads one directory and, through recursion, those it points to. A sub-directory is walked at
    // the moment its entry is met, the next directory after all entries. This order decides which
    // Make or Model is read last and so stays.
    void walk(uint64_t start, int level)
    {
        // m_visited keeps directories that point at each other from being read again and again. A
        // start counts as visited even when its directory is then refused.
        if (level >= kMaxNesting || start > m_length || !m_visited.insert(start).second)
            return;
        if (!fits(start, 2, m_length))
            return;
        const uint64_t count = get16(m_base + start, m_intel);
        // Example: a directory at 8 with two entries ends at 8 + 2 + 24 = 34. Data of 34 bytes (no
        // link), 36 (half a link) or at least 38 (a whole link) is accepted, while 35 or 37 is
        // refused. Each accepted case has end within the data, so the loop below can read every
        // entry without further checks.
        const uint64_t end = start + 2 + 12 * count;
        // The next-directory link may be missing, or cut to two bytes, at the end of the data.
        if (!fits(start, 2 + 12 * count + 4, m_length) && end != m_length && end + 2 != m_length)
            return;
        for (uint64_t i = 0; i < count; ++i) {
            // The budget is shared by all directories of one walk, 65536 entries in total. When it
            // is used up, the texts found so far stay.
            if (m_budget == 0)
                return;
            --m_budget;
            const uint8_t* entry = m_base + start + 2 + 12 * i;
            const uint16_t tag = get16(entry, m_intel);
            const uint16_t type = get16(entry + 2, m_intel);
            const uint32_t components = get32(entry + 4, m_intel);
            // The type test must come before typeSize, which uses the type as an array index. A
            // skipped entry does not end the directory.
            if (type > FormatLast || components > 0x10000)
                continue;
            const uint64_t size = uint64_t(components) * typeSize(type);
            const uint8_t* value = entry + 8;
            // Up to four bytes lie in the entry itself; anything longer is at an offset from the
            // TIFF header. An ASCII make of 4 bytes is read in place, one of 5 through the offset.
            if (size > 4) {
                const uint64_t offset = get32(entry + 8, m_intel);
                if (!fits(offset, size, m_length))
                    continue;
                value = m_base + offset;
            }
            switch (tag) {
            case TagMake: make = text(value, size); break;
            case TagModel: model = text(value, size); break;
            // The entry's last four bytes are taken as the offset whatever format the entry
            // claims. A bad offset does no harm to the rest, since walk checks it and returns.
            case TagExifDirectory:
            case TagInteroperabilityDirectory: walk(get32(entry + 8, m_intel), level + 1); break;
            default: break;
            }
        }
        // This test fails when the link is missing or cut short, which the check above lets
        // through. A link of 0 marks the last directory.
        if (fits(end, 4, m_length)) {
            const uint64_t link = get32(m_base + end, m_intel);
            if (link != 0)
                walk(link, level + 1);
        }
    }

    static std::string text(const uint8_t* value, uint64_t size)
    {
        // The cut to 254 bytes comes before the search for the zero byte, so a longer text without
        // one gives exactly 254 bytes. A size of 0 gives an empty text, which replaces one found
        // earlier.
        const size_t n = size_t(size < kMaxText ? size : kMaxText);
        const void* zero = std::memchr(value, 0, n);
        return std::string(reinterpret_cast<const char*>(value),
                           zero ? size_t(static_cast<const uint8_t*>(zero) - value) : n);
    }

    const uint8_t* m_base;
    uint64_t m_length;
    bool m_intel;
    std::set<uint64_t> m_visited;
    // Overlapping directories could make the walk read far more entries than the data holds.
    size_t m_budget = size_t(1) << 16;
};

} // namespace

bool EXIFInfo::LensInfo_t::operator==(const LensInfo_t& o) const
{
    // The numbers are compared exactly, with no tolerance.
    return minFNumber == o.minFNumber && maxFNumber == o.maxFNumber && minFocalLength == o.minFocalLength
        && maxFocalLength == o.maxFocalLength && make == o.make && model == o.model
        && serialNumber == o.serialNumber && lensName == o.lensName;
}

double EXIFInfo::Rational::toDouble() const
{
    // Files may hold 0/0 for an unknown value. Giving 0.0 keeps infinity and NaN out of the fields
    // and of the sums for the GPS position.
    return denominator == 0 ? 0.0 : double(numerator) / double(denominator);
}

EXIFInfo::DirectoryEntry::DirectoryEntry(DirectoryEntry&& o) noexcept
    : tag(o.tag), format(o.format), count(o.count), valueField(o.valueField), bytes(std::move(o.bytes)),
      text(std::move(o.text)), shorts(std::move(o.shorts)), longs(std::move(o.longs)),
      rationals(std::move(o.rationals))
{
    // A moved-from entry must not pass for the one it was. 0xFF is neither a tag read here nor a
    // format that unitSize knows.
    o.tag = 0xFF;
    o.format = 0xFF;
    o.count = 0;
    o.valueField = 0;
}

EXIFInfo::DirectoryEntry& EXIFInfo::DirectoryEntry::operator=(DirectoryEntry&& o) noexcept
{
    // Without this test, moving an entry to itself would overwrite its own header fields with the
    // reset values below.
    if (this != &o) {
        tag = o.tag;
        format = o.format;
        count = o.count;
        valueField = o.valueField;
        bytes = std::move(o.bytes);
        text = std::move(o.text);
        shorts = std::move(o.shorts);
        longs = std::move(o.longs);
        rationals = std::move(o.rationals);
        o.tag = 0xFF;
        o.format = 0xFF;
        o.count = 0;
        o.valueField = 0;
    }
    return *this;
}

EXIFInfo::DirectoryEntry exif::readEntry(const uint8_t* data, uint64_t length, uint64_t q, uint64_t base,
                                         bool intel)
{
    // A refused entry comes back as a default-constructed one, and Directory drops it through
    // isValid().
    if (!data || !fits(q, 12, length))
        return EXIFInfo::DirectoryEntry();
    return readEntryAt(data + q, data, length, base, intel);
}

// header must have 12 readable bytes, which this function cannot check. data may be null as long
// as the value lies in the entry itself. base is added to the value field, so offsets can count
// from a place other than the start of data.
EXIFInfo::DirectoryEntry exif::readEntryAt(const uint8_t* header, const uint8_t* data, uint64_t length,
                                           uint64_t base, bool intel)
{
    EXIFInfo::DirectoryEntry e;
    const uint16_t tag = get16(header, intel);
    const uint16_t format = get16(header + 2, intel);
    const uint32_t count = get32(header + 4, intel);
    const uint32_t valueField = get32(header + 8, intel);
    if (unitSize(format) == 0)
        return e;
    // Values are built in out, while e stays as constructed and is what the failure paths return.
    // A refused entry therefore never carries a tag with half of its data.
    EXIFInfo::DirectoryEntry out;
    out.tag = tag;
    out.format = format;
    out.count = count;
    out.valueField = valueField;
    // Entries of the signed formats keep their tag, count and raw value field, but their value
    // vectors stay empty. Their offset is not checked either, since nothing is read through it.
    if (format == FormatSignedLong || format == FormatSignedRational)
        return out;

    const uint64_t size = uint64_t(count) * unitSize(format);   // at most 2^35, no overflow
    const uint8_t* src = nullptr;
    // Two shorts take 4 bytes and lie in the entry; three take 6 and are read through the offset.
    // A rational goes through the offset even with a count of 0, so that offset still has to be in
    // range.
    if (size <= 4 && format != FormatRational) {
        src = header + 8;   // the value lies in the entry, in file order
    } else {
        if (!data)
            return e;
        // With the segment's base of 6, a value field of 100 means byte 106 of data. The sum is
        // made in 64 bits and cannot wrap.
        const uint64_t off = base + uint64_t(valueField);
        // This check also limits memory: once it has passed, the count cannot ask for more values
        // than the data holds, so the resize calls below stay in proportion to the input.
        if (!fits(off, size, length))
            return e;
        src = data + off;
    }
    switch (format) {
    case FormatByte: case FormatUndefined:
        out.bytes.assign(src, src + size);
        break;
    case FormatAscii: {
        // The text ends at the first zero byte, or takes the whole size when there is none.
        const void* zero = std::memchr(src, 0, size_t(size));
        const size_t n = zero ? size_t(static_cast<const uint8_t*>(zero) - src) : size_t(size);
        out.text.assign(reinterpret_cast<const char*>(src), n);
        break;
    }
    case FormatShort:
        out.shorts.resize(count);
        for (uint32_t k = 0; k < count; ++k) out.shorts[k] = get16(src + 2 * uint64_t(k), intel);
        break;
    case FormatLong:
        out.longs.resize(count);
        for (uint32_t k = 0; k < count; ++k) out.longs[k] = get32(src + 4 * uint64_t(k), intel);
        break;
    case FormatRational:
        out.rationals.resize(count);
        for (uint32_t k = 0; k < count; ++k) {
            out.rationals[k].numerator = get32(src + 8 * uint64_t(k), intel);
            out.rationals[k].denominator = get32(src + 8 * uint64_t(k) + 4, intel);
        }
        break;
    default:
        break;
    }
    return out;
}

EXIFInfo::EXIFInfo()
{
    clear();
}

// Sets every field back to empty or zero, which is also how an absent tag reads afterwards.
// readExifSegment does not call this, so a caller that reuses an object and goes there directly
// has to do it first.
void EXIFInfo::clear()
{
    intelByteOrder = false;
    for (std::string* t : {&imageDescription, &make, &model, &software, &dateTime, &dateTimeOriginal,
                           &dateTimeDigitized, &subSecTimeOriginal, &copyright, &userComment,
                           &bodySerialNumber, &appleMakerNoteText, &gpsDate})
        t->clear();
    orientation = bitsPerSample = isoSpeedRatings = focalLengthIn35mm = meteringMode = 0;
    exposureTime = fNumber = shutterSpeedValue = exposureBiasValue = subjectDistance = focalLength = 0;
    flash = altitudeRef = 0;
    imageWidth = imageHeight = 0;
    latitude = longitude = altitude = 0;
    latitudeComponents = Geolocation_t();
    longitudeComponents = Geolocation_t();
    gpsHour = gpsMinute = gpsSecond = 0;
    lensInfo = LensInfo_t();
}

int EXIFInfo::readJpeg(const std::string& data)
{
    // The other overload takes an unsigned length; a larger size would be cut by the cast and
    // describe only part of the data.
    if (data.size() > 0xFFFFFFFFu)
        return ParseCorrupt;
    return readJpeg(reinterpret_cast<const unsigned char*>(data.data()), unsigned(data.size()));
}

int EXIFInfo::readJpeg(const unsigned char* data, unsigned length)
{
    if (!data || length < 4)
        return ParseNoExif;
    using namespace qutils::internal;
    // Both ends must carry their markers, so a file with bytes after the end marker is refused
    // too. The returns up to here come before clear() and leave the values of an earlier read in
    // place.
    if (data[0] != 0xFF || data[1] != kJpegStartOfImage || data[length - 2] != 0xFF || data[length - 1] != kJpegEndOfImage)
        return ParseNotJpeg;
    clear();

    // Walk the marker segments up to the first APP1, jumping over each by its length, so that
    // bytes inside another segment are never taken for a marker.
    const uint64_t n = length;
    uint64_t i = 2;
    const auto next = [&] { return i < n ? int(data[i++]) : -1; };
    for (;;) {
        const int marker = nextJpegMarker(next);
        if (marker < 0)
            return ParseNoExif;
        if (isStandaloneJpegMarker(marker))
            continue;
        if (marker == kJpegStartOfScan)
            return ParseNoExif;   // scan data: the header segments are over
        if (!fits(i, 2, n))
            return ParseNoExif;
        // JPEG lengths are big-endian whatever byte order the TIFF header names later.
        const uint64_t segLen = get16(data + i, false);   // counts its own two bytes
        if (marker == 0xE1) {
            // 16 is the two length bytes, the six of the Exif mark and the eight of the TIFF
            // header. The first APP1 decides the result: if it holds something other than Exif
            // data, later ones are not looked at.
            if (segLen < 16 || !fits(i, segLen, n))
                return ParseCorrupt;
            return readExifSegment(data + i + 2, unsigned(segLen - 2));
        }
        // A length below 2 would leave i inside the length field itself, and its bytes would be
        // searched for a marker.
        if (segLen < 2)
            return ParseCorrupt;
        // This may move i past the end of the data; next then gives -1 instead of reading.
        i += segLen;
    }
}

namespace {

// One directory of the segment: its entries, read one after the other. The next-directory link
// is not read, so it may be missing at the end of the data.
class Directory {
public:
    Directory(const uint8_t* segment, uint64_t length, uint64_t start, bool intel)
        : m_segment(segment), m_length(length), m_start(start), m_intel(intel)
    {
    }

    // False when the entry count claims more entries than the data holds; start must leave
    // room for the count.
    template <class Visit>
    bool forEachEntry(Visit&& visit) const
    {
        // The count is at most 65535, so the size of the table fits easily. The whole table is
        // checked before the first visit, so a false result means that no entry was visited. Three
        // entries, for example, need 2 + 36 = 38 bytes.
        const uint64_t count = get16(m_segment + m_start, m_intel);
        if (!fits(m_start, 2 + 12 * count, m_length))
            return false;
        for (uint64_t k = 0; k < count; ++k) {
            // The entry is not const, so a visitor may move its data out. One that cannot be read
            // is passed over and the rest are still visited.
            EXIFInfo::DirectoryEntry e = exif::readEntry(m_segment, m_length, m_start + 2 + 12 * k, kTiffBase, m_intel);
            if (e.isValid())
                visit(e);
        }
        return true;
    }

private:
    const uint8_t* m_segment;
    uint64_t m_length;
    uint64_t m_start;
    bool m_intel;
};

// Where the Exif and GPS directories start in the segment; the segment's length when absent.
struct SubDirectories {
    uint64_t exif;
    uint64_t gps;
};

bool readMainDirectory(EXIFInfo& info, const Directory& directory, SubDirectories& sub)
{
    return directory.forEachEntry([&](const EXIFInfo::DirectoryEntry& e) {
        switch (e.tag) {
        // The pointer counts from the TIFF header, so 200 becomes 206 in the segment. It is not
        // checked here; readExifSegment does that before it reads the directory.
        case TagExifDirectory: sub.exif = uint64_t(e.valueField) + kTiffBase; return;
        case TagGpsDirectory: sub.gps = uint64_t(e.valueField) + kTiffBase; return;
        case TagBitsPerSample:
        case TagOrientation:
            if (e.format == FormatShort && !e.shorts.empty())
                (e.tag == TagBitsPerSample ? info.bitsPerSample : info.orientation) = e.shorts[0];
            return;
        default: break;
        }
        if (e.format != FormatAscii)
            return;
        // Make and model are not among these, since readExifSegment has already set them from
        // CameraTexts, whose walk covers more directories.
        switch (e.tag) {
        case TagImageDescription: info.imageDescription = e.text; break;
        case TagSoftware: info.software = e.text; break;
        case TagDateTime: info.dateTime = e.text; break;
        case TagCopyright: info.copyright = e.text; break;
        default: break;
        }
    });
}

void readExifText(EXIFInfo& info, const EXIFInfo::DirectoryEntry& e)
{
    switch (e.tag) {
    case TagDateTimeOriginal: info.dateTimeOriginal = e.text; break;
    case TagDateTimeDigitized: info.dateTimeDigitized = e.text; break;
    case TagUserComment: info.userComment = e.text; break;
    case TagSubSecTimeOriginal: info.subSecTimeOriginal = e.text; break;
    case TagBodySerialNumber: info.bodySerialNumber = e.text; break;
    case TagLensMake: info.lensInfo.make = e.text; break;
    case TagLensModel: info.lensInfo.model = e.text; break;
    case TagLensSerialNumber: info.lensInfo.serialNumber = e.text; break;
    default: break;
    }
}

bool readExifDirectory(EXIFInfo& info, const Directory& directory, std::vector<uint8_t>& makerNote)
{
    return directory.forEachEntry([&](EXIFInfo::DirectoryEntry& e) {
        switch (e.tag) {
        // firstRational and firstShort give 0 for an unexpected format, so such an entry sets its
        // field to 0, and of two entries with the same tag the later one counts.
        case TagExposureTime: info.exposureTime = firstRational(e); break;
        case TagFNumber: info.fNumber = firstRational(e); break;
        case TagShutterSpeedValue: info.shutterSpeedValue = firstRational(e); break;
        case TagExposureBiasValue: info.exposureBiasValue = firstRational(e); break;
        case TagSubjectDistance: info.subjectDistance = firstRational(e); break;
        case TagFocalLength: info.focalLength = firstRational(e); break;
        case TagIsoSpeedRatings: info.isoSpeedRatings = firstShort(e); break;
        case TagMeteringMode: info.meteringMode = firstShort(e); break;
        case TagFocalLengthIn35mmFilm: info.focalLengthIn35mm = firstShort(e); break;
        case TagFlash:
            // Bit 0 tells whether the flash fired; the other bits describe its mode.
            if (e.format == FormatShort && !e.shorts.empty())
                info.flash = uint8_t(e.shorts[0] & 1);
            break;
        case TagPixelXDimension:
        case TagPixelYDimension: {
            // Writers store the pixel size as a long or as a short. With any other format the
            // break leaves the switch, and the field keeps its value.
            uint32_t v = 0;
            if (e.format == FormatLong && !e.longs.empty())
                v = e.longs[0];
            else if (e.format == FormatShort && !e.shorts.empty())
                v = e.shorts[0];
            else
                break;
            (e.tag == TagPixelXDimension ? info.imageWidth : info.imageHeight) = v;
            break;
        }
        case TagLensSpecification:
            if (e.format == FormatRational) {
                // The order is that of the four rationals in the file. 24/1, 70/1, 28/10, 28/10
                // gives 24 to 70 mm at f/2.8. With fewer than four, the remaining fields keep
                // their values.
                double* dst[4] = {&info.lensInfo.minFocalLength, &info.lensInfo.maxFocalLength,
                                  &info.lensInfo.minFNumber, &info.lensInfo.maxFNumber};
                for (size_t r = 0; r < 4 && r < e.rationals.size(); ++r)
                    *dst[r] = e.rationals[r].toDouble();
            }
            break;
        case TagMakerNote:
            // The bytes are only moved out here. They are decoded after the whole directory has
            // been read, when the other Exif fields are already filled.
            if (e.format == FormatUndefined)
                makerNote = std::move(e.bytes);
            break;
        default:
            if (e.format == FormatAscii)
                readExifText(info, e);
            break;
        }
    });
}

// Degrees, minutes and seconds of a position or the time of day: three rationals.
bool isTriple(const EXIFInfo::DirectoryEntry& e)
{
    return e.format == FormatRational && e.count == 3 && e.rationals.size() == 3;
}

// The direction and reference tags may come before or after their values; the signs are
// applied once, after all entries.
bool readGpsDirectory(EXIFInfo& info, const Directory& directory, bool intel)
{
    // These tell a value that was read from a field that is merely zero, as 0 is a valid latitude,
    // longitude and altitude.
    bool haveLatitude = false, haveLongitude = false, haveAltitude = false;
    // The value field was read as a number, so the place of its first byte depends on the byte
    // order. An 'S' (0x53) followed by zeros is 0x00000053 in Intel order and 0x53000000 in the
    // other; the shift by 0 or 24 gives 0x53 in both.
    const bool fitted = directory.forEachEntry([&](const EXIFInfo::DirectoryEntry& e) {
        // One ASCII character, stored inside the entry.
        const uint8_t inEntry = uint8_t(e.valueField >> (intel ? 0 : 24));
        switch (e.tag) {
        case TagGpsLatitudeRef: info.latitudeComponents.direction = inEntry; break;
        case TagGpsLongitudeRef: info.longitudeComponents.direction = inEntry; break;
        case TagGpsLatitude:
        case TagGpsLongitude:
            if (isTriple(e)) {
                const bool latitude = e.tag == TagGpsLatitude;
                EXIFInfo::Geolocation_t& g = latitude ? info.latitudeComponents : info.longitudeComponents;
                g.degrees = e.rationals[0].toDouble();
                g.minutes = e.rationals[1].toDouble();
                g.seconds = e.rationals[2].toDouble();
                (latitude ? haveLatitude : haveLongitude) = true;
            }
            break;
        case TagGpsAltitudeRef: info.altitudeRef = inEntry; break;
        case TagGpsAltitude:
            if (e.format == FormatRational && !e.rationals.empty()) {
                info.altitude = e.rationals[0].toDouble();
                haveAltitude = true;
            }
            break;
        case TagGpsTimeStamp:
            if (isTriple(e)) {
                const int32_t h = timeComponent(e.rationals[0], 24);
                const int32_t m = timeComponent(e.rationals[1], 60);
                const int32_t s = timeComponent(e.rationals[2], 60);
                // One bad part makes the whole time invalid: 23, 59, 60 gives -1 for all three,
                // never a mix of good and bad parts.
                if (h < 0 || m < 0 || s < 0) {
                    info.gpsHour = info.gpsMinute = info.gpsSecond = -1;
                } else {
                    info.gpsHour = h;
                    info.gpsMinute = m;
                    info.gpsSecond = s;
                }
            }
            break;
        case TagGpsDateStamp:
            if (e.format == FormatAscii)
                info.gpsDate = e.text;
            break;
        default:
            break;
        }
    });
    if (!fitted)
        return false;
    if (haveLatitude) {
        const EXIFInfo::Geolocation_t& g = info.latitudeComponents;
        // 48 degrees, 51 minutes and 30 seconds give 48 + 0.85 + 0.00833, about 48.8583. Any
        // direction other than 'S', a missing one included, leaves the latitude positive.
        info.latitude = g.degrees + g.minutes / 60.0 + g.seconds / 3600.0;
        if (g.direction == 'S')
            info.latitude = -info.latitude;
    }
    if (haveLongitude) {
        const EXIFInfo::Geolocation_t& g = info.longitudeComponents;
        info.longitude = g.degrees + g.minutes / 60.0 + g.seconds / 3600.0;
        if (g.direction == 'W')
            info.longitude = -info.longitude;
    }
    // A reference of 1 means below sea level: 120/1 becomes -120.
    if (haveAltitude && info.altitudeRef == 1)
        info.altitude = -info.altitude;
    return true;
}

} // namespace

int EXIFInfo::readExifSegment(const unsigned char* data, unsigned length)
{
    // The length test comes first so that memcmp never reads past a short segment.
    if (!data || length < 6 || std::memcmp(data, "Exif\0\0", 6) != 0)
        return ParseNoExif;
    // From here on the TIFF header is complete: byte order at 6, the number 42 at 8 and the offset
    // of IFD0 at 10. It also gives CameraTexts the eight bytes it asks for.
    if (length < 14)
        return ParseCorrupt;
    const uint64_t n = length;
    if (data[6] == 'I' && data[7] == 'I')
        intelByteOrder = true;
    else if (data[6] == 'M' && data[7] == 'M')
        intelByteOrder = false;
    else
        return ParseUnknownByteOrder;
    const bool intel = intelByteOrder;
    if (get16(data + 8, intel) != 42)
        return ParseCorrupt;

    // This runs before the checks of the main directory, so make and model may be set even when
    // ParseCorrupt is returned below.
    CameraTexts camera(data + kTiffBase, n - kTiffBase, intel);
    camera.read(get32(data + 10, intel));
    make = std::move(camera.make);
    model = std::move(camera.model);

    const uint64_t ifd0 = uint64_t(get32(data + 10, intel)) + kTiffBase;
    // The length n stands for "absent": fits(n, 4, n) is false, so a directory without a pointer
    // is skipped.
    SubDirectories sub{n, n};
    if (!fits(ifd0, 2, n) || !readMainDirectory(*this, Directory(data, n, ifd0, intel), sub))
        return ParseCorrupt;

    std::vector<uint8_t> makerNote;
    // A pointer that leads out of the segment is treated like a missing directory, while a
    // directory with too many entries is an error. Fields read before that error keep their
    // values.
    if (fits(sub.exif, 4, n) && !readExifDirectory(*this, Directory(data, n, sub.exif, intel), makerNote))
        return ParseCorrupt;
    // The reader gets the whole segment besides the note's own bytes.
    if (!makerNote.empty())
        exif::readMakerNote(*this, makerNote, data, n, intel);

    if (fits(sub.gps, 4, n) && !readGpsDirectory(*this, Directory(data, n, sub.gps, intel), intel))
        return ParseCorrupt;
    return ParseSuccess;
}
