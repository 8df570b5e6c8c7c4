#include "qutils/exifinfo.h"

#include "exif_bytes.h"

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

uint64_t unitSize(uint16_t format)
{
    switch (format) {
    case 1: case 2: case 7: return 1;
    case 3: return 2;
    case 4: case 9: return 4;
    case 5: case 10: return 8;
    default: return 0;
    }
}

double firstRational(const EXIFInfo::DirectoryEntry& e)
{
    return e.format == 5 && !e.rationals.empty() ? e.rationals[0].toDouble() : 0.0;
}

// Whole-number part of a GPS time component, or -1 when it is outside [0, limit).
int32_t timeComponent(const EXIFInfo::Rational& r, int32_t limit)
{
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
    static constexpr int kMaxNesting = 5;
    static constexpr size_t kMaxText = 254;

    static uint64_t typeSize(uint16_t type)
    {
        static const uint8_t sizes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
        return sizes[type];
    }

    void walk(uint64_t start, int level)
    {
        if (level >= kMaxNesting || start > m_length || !m_visited.insert(start).second)
            return;
        if (!fits(start, 2, m_length))
            return;
        const uint64_t count = get16(m_base + start, m_intel);
        const uint64_t end = start + 2 + 12 * count;
        // The next-directory link may be missing, or cut to two bytes, at the end of the data.
        if (!fits(start, 2 + 12 * count + 4, m_length) && end != m_length && end + 2 != m_length)
            return;
        for (uint64_t i = 0; i < count; ++i) {
            if (m_budget == 0)
                return;
            --m_budget;
            const uint8_t* entry = m_base + start + 2 + 12 * i;
            const uint16_t tag = get16(entry, m_intel);
            const uint16_t type = get16(entry + 2, m_intel);
            const uint32_t components = get32(entry + 4, m_intel);
            if (type > 12 || components > 0x10000)
                continue;
            const uint64_t size = uint64_t(components) * typeSize(type);
            const uint8_t* value = entry + 8;
            if (size > 4) {
                const uint64_t offset = get32(entry + 8, m_intel);
                if (!fits(offset, size, m_length))
                    continue;
                value = m_base + offset;
            }
            switch (tag) {
            case 271: make = text(value, size); break;
            case 272: model = text(value, size); break;
            case 34665:
            case 40965: walk(get32(entry + 8, m_intel), level + 1); break;
            default: break;
            }
        }
        if (fits(end, 4, m_length)) {
            const uint64_t link = get32(m_base + end, m_intel);
            if (link != 0)
                walk(link, level + 1);
        }
    }

    static std::string text(const uint8_t* value, uint64_t size)
    {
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
    return minFNumber == o.minFNumber && maxFNumber == o.maxFNumber && minFocalLength == o.minFocalLength
        && maxFocalLength == o.maxFocalLength && make == o.make && model == o.model
        && serialNumber == o.serialNumber && lensName == o.lensName;
}

double EXIFInfo::Rational::toDouble() const
{
    return denominator == 0 ? 0.0 : double(numerator) / double(denominator);
}

EXIFInfo::DirectoryEntry::DirectoryEntry(DirectoryEntry&& o) noexcept
    : tag(o.tag), format(o.format), count(o.count), valueField(o.valueField), bytes(std::move(o.bytes)),
      text(std::move(o.text)), shorts(std::move(o.shorts)), longs(std::move(o.longs)),
      rationals(std::move(o.rationals))
{
    o.tag = 0xFF;
    o.format = 0xFF;
    o.count = 0;
    o.valueField = 0;
}

EXIFInfo::DirectoryEntry& EXIFInfo::DirectoryEntry::operator=(DirectoryEntry&& o) noexcept
{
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
    if (!data || !fits(q, 12, length))
        return EXIFInfo::DirectoryEntry();
    return readEntryAt(data + q, data, length, base, intel);
}

EXIFInfo::DirectoryEntry exif::readEntryAt(const uint8_t* header, const uint8_t* data, uint64_t length,
                                           uint64_t base, bool intel)
{
    EXIFInfo::DirectoryEntry e;
    const uint16_t tag = get16(header, intel);
    const uint16_t format = get16(header + 2, intel);
    const uint32_t count = get32(header + 4, intel);
    const uint32_t valueField = get32(header + 8, intel);
    switch (format) {
    case 1: case 2: case 3: case 4: case 5: case 7: case 9: case 10: break;
    default: return e;
    }
    EXIFInfo::DirectoryEntry out;
    out.tag = tag;
    out.format = format;
    out.count = count;
    out.valueField = valueField;
    if (format == 9 || format == 10)
        return out;

    const uint64_t size = uint64_t(count) * unitSize(format);   // at most 2^35, no overflow
    const uint8_t* src = nullptr;
    if (size <= 4 && format != 5) {
        src = header + 8;   // the value lies in the entry, in file order
    } else {
        if (!data)
            return e;
        const uint64_t off = base + uint64_t(valueField);
        if (!fits(off, size, length))
            return e;
        src = data + off;
    }
    switch (format) {
    case 1: case 7:
        out.bytes.assign(src, src + size);
        break;
    case 2: {
        const void* zero = std::memchr(src, 0, size_t(size));
        const size_t n = zero ? size_t(static_cast<const uint8_t*>(zero) - src) : size_t(size);
        out.text.assign(reinterpret_cast<const char*>(src), n);
        break;
    }
    case 3:
        out.shorts.resize(count);
        for (uint32_t k = 0; k < count; ++k) out.shorts[k] = get16(src + 2 * uint64_t(k), intel);
        break;
    case 4:
        out.longs.resize(count);
        for (uint32_t k = 0; k < count; ++k) out.longs[k] = get32(src + 4 * uint64_t(k), intel);
        break;
    case 5:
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
    if (data.size() > 0xFFFFFFFFu)
        return ParseCorrupt;
    return readJpeg(reinterpret_cast<const unsigned char*>(data.data()), unsigned(data.size()));
}

int EXIFInfo::readJpeg(const unsigned char* data, unsigned length)
{
    if (!data || length < 4)
        return ParseNoExif;
    if (data[0] != 0xFF || data[1] != 0xD8 || data[length - 2] != 0xFF || data[length - 1] != 0xD9)
        return ParseNotJpeg;
    clear();

    // Walk the marker segments up to the first APP1, jumping over each by its length, so that
    // bytes inside another segment are never taken for a marker. Fill bytes 0xFF before a
    // marker are skipped.
    const uint64_t n = length;
    uint64_t i = 2;
    for (;;) {
        while (i < n && data[i] != 0xFF) ++i;
        while (i < n && data[i] == 0xFF) ++i;
        if (i >= n)
            return ParseNoExif;
        const uint8_t marker = data[i++];
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9))
            continue;   // no length follows
        if (marker == 0xDA)
            return ParseNoExif;   // scan data: the header segments are over
        if (!fits(i, 2, n))
            return ParseNoExif;
        const uint64_t segLen = get16(data + i, false);   // counts its own two bytes
        if (marker == 0xE1) {
            if (segLen < 16 || !fits(i, segLen, n))
                return ParseCorrupt;
            return readExifSegment(data + i + 2, unsigned(segLen - 2));
        }
        if (segLen < 2)
            return ParseCorrupt;
        i += segLen;
    }
}

int EXIFInfo::readExifSegment(const unsigned char* data, unsigned length)
{
    if (!data || length < 6 || std::memcmp(data, "Exif\0\0", 6) != 0)
        return ParseNoExif;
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

    CameraTexts camera(data + kTiffBase, n - kTiffBase, intel);
    camera.read(get32(data + 10, intel));
    make = std::move(camera.make);
    model = std::move(camera.model);

    // IFD0. A directory's next-directory link is not read here, so it may be missing at the
    // end of the data.
    const uint64_t p = uint64_t(get32(data + 10, intel)) + kTiffBase;
    if (!fits(p, 2, n))
        return ParseCorrupt;
    uint64_t count = get16(data + p, intel);
    if (!fits(p, 2 + 12 * count, n))
        return ParseCorrupt;
    uint64_t exifPos = n;
    uint64_t gpsPos = n;
    for (uint64_t k = 0; k < count; ++k) {
        const DirectoryEntry e = exif::readEntry(data, n, p + 2 + 12 * k, kTiffBase, intel);
        if (!e.isValid())
            continue;
        switch (e.tag) {
        case 34665: exifPos = uint64_t(e.valueField) + kTiffBase; continue;
        case 34853: gpsPos = uint64_t(e.valueField) + kTiffBase; continue;
        case 258: case 274:
            if (e.format == 3 && !e.shorts.empty())
                (e.tag == 258 ? bitsPerSample : orientation) = e.shorts[0];
            continue;
        default: break;
        }
        if (e.format != 2)
            continue;
        switch (e.tag) {
        case 270: imageDescription = e.text; break;
        case 305: software = e.text; break;
        case 306: dateTime = e.text; break;
        case 33432: copyright = e.text; break;
        default: break;
        }
    }

    // Exif sub-directory
    std::vector<uint8_t> makerNote;
    if (fits(exifPos, 4, n)) {
        count = get16(data + exifPos, intel);
        if (!fits(exifPos, 2 + 12 * count, n))
            return ParseCorrupt;
        for (uint64_t k = 0; k < count; ++k) {
            DirectoryEntry e = exif::readEntry(data, n, exifPos + 2 + 12 * k, kTiffBase, intel);
            if (!e.isValid())
                continue;
            const uint16_t first16 = e.format == 3 && !e.shorts.empty() ? e.shorts[0] : 0;
            switch (e.tag) {
            case 33434: exposureTime = firstRational(e); break;
            case 33437: fNumber = firstRational(e); break;
            case 37377: shutterSpeedValue = firstRational(e); break;
            case 37380: exposureBiasValue = firstRational(e); break;
            case 37382: subjectDistance = firstRational(e); break;
            case 37386: focalLength = firstRational(e); break;
            case 34855: isoSpeedRatings = first16; break;
            case 37383: meteringMode = first16; break;
            case 41989: focalLengthIn35mm = first16; break;
            case 37385:
                // Bit 0 tells whether the flash fired; the other bits describe its mode.
                if (e.format == 3 && !e.shorts.empty())
                    flash = uint8_t(e.shorts[0] & 1);
                break;
            case 40962: case 40963: {
                uint32_t v = 0;
                if (e.format == 4 && !e.longs.empty())
                    v = e.longs[0];
                else if (e.format == 3 && !e.shorts.empty())
                    v = e.shorts[0];
                else
                    break;
                (e.tag == 40962 ? imageWidth : imageHeight) = v;
                break;
            }
            case 42034:
                if (e.format == 5) {
                    double* dst[4] = {&lensInfo.minFocalLength, &lensInfo.maxFocalLength,
                                      &lensInfo.minFNumber, &lensInfo.maxFNumber};
                    for (size_t r = 0; r < 4 && r < e.rationals.size(); ++r)
                        *dst[r] = e.rationals[r].toDouble();
                }
                break;
            case 37500:
                if (e.format == 7)
                    makerNote = std::move(e.bytes);
                break;
            default:
                if (e.format != 2)
                    break;
                switch (e.tag) {
                case 36867: dateTimeOriginal = e.text; break;
                case 36868: dateTimeDigitized = e.text; break;
                case 37510: userComment = e.text; break;
                case 37521: subSecTimeOriginal = e.text; break;
                case 42033: bodySerialNumber = e.text; break;
                case 42035: lensInfo.make = e.text; break;
                case 42036: lensInfo.model = e.text; break;
                case 42037: lensInfo.serialNumber = e.text; break;
                default: break;
                }
                break;
            }
        }
    }

    if (!makerNote.empty())
        exif::readMakerNote(*this, makerNote, data, n, intel);

    // GPS sub-directory. The direction and reference tags may come before or after their
    // values; the signs are applied once, after the loop.
    if (!fits(gpsPos, 4, n))
        return ParseSuccess;
    count = get16(data + gpsPos, intel);
    if (!fits(gpsPos, 2 + 12 * count, n))
        return ParseCorrupt;
    bool haveLatitude = false, haveLongitude = false, haveAltitude = false;
    for (uint64_t k = 0; k < count; ++k) {
        const DirectoryEntry e = exif::readEntry(data, n, gpsPos + 2 + 12 * k, kTiffBase, intel);
        if (!e.isValid())
            continue;
        switch (e.tag) {
        case 1: case 3: {
            // One ASCII character, stored inside the entry.
            const uint8_t d = uint8_t(e.valueField >> (intel ? 0 : 24));
            (e.tag == 1 ? latitudeComponents : longitudeComponents).direction = d;
            break;
        }
        case 2: case 4:
            if (e.format == 5 && e.count == 3 && e.rationals.size() == 3) {
                Geolocation_t& g = e.tag == 2 ? latitudeComponents : longitudeComponents;
                g.degrees = e.rationals[0].toDouble();
                g.minutes = e.rationals[1].toDouble();
                g.seconds = e.rationals[2].toDouble();
                (e.tag == 2 ? haveLatitude : haveLongitude) = true;
            }
            break;
        case 5:
            altitudeRef = uint8_t(e.valueField >> (intel ? 0 : 24));
            break;
        case 6:
            if (e.format == 5 && !e.rationals.empty()) {
                altitude = e.rationals[0].toDouble();
                haveAltitude = true;
            }
            break;
        case 7:
            if (e.format == 5 && e.count == 3 && e.rationals.size() == 3) {
                const int32_t h = timeComponent(e.rationals[0], 24);
                const int32_t m = timeComponent(e.rationals[1], 60);
                const int32_t s = timeComponent(e.rationals[2], 60);
                if (h < 0 || m < 0 || s < 0)
                    gpsHour = gpsMinute = gpsSecond = -1;
                else {
                    gpsHour = h;
                    gpsMinute = m;
                    gpsSecond = s;
                }
            }
            break;
        case 29:
            if (e.format == 2)
                gpsDate = e.text;
            break;
        default:
            break;
        }
    }
    if (haveLatitude) {
        const Geolocation_t& g = latitudeComponents;
        latitude = g.degrees + g.minutes / 60.0 + g.seconds / 3600.0;
        if (g.direction == 'S')
            latitude = -latitude;
    }
    if (haveLongitude) {
        const Geolocation_t& g = longitudeComponents;
        longitude = g.degrees + g.minutes / 60.0 + g.seconds / 3600.0;
        if (g.direction == 'W')
            longitude = -longitude;
    }
    if (haveAltitude && altitudeRef == 1)
        altitude = -altitude;
    return ParseSuccess;
}
