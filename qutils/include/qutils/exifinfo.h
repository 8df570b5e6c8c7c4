#pragma once
// EXIF reader for JPEG photos held in memory: the first APP1 segment, IFD0, the Exif and GPS
// sub-directories and the Apple, Canon and Nikon maker notes. Uses no Qt type and keeps nothing
// between parses but its result fields; one object per parse.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class EXIFInfo {
public:
    // Return codes of readJpeg and readExifSegment.
    enum : int {
        ParseSuccess = 0,
        ParseNotJpeg = 1982,        // not a complete JPEG image
        ParseNoExif = 1983,         // no APP1 segment or no "Exif" header
        ParseUnknownByteOrder = 1984,
        ParseCorrupt = 1985,        // a length, offset or count that does not fit the data
    };

    struct LensInfo_t {
        double minFNumber = 0;
        double maxFNumber = 0;
        double minFocalLength = 0;
        double maxFocalLength = 0;
        std::string make;
        std::string model;
        std::string serialNumber;
        std::string lensName;

        bool operator==(const LensInfo_t& o) const;
        bool operator!=(const LensInfo_t& o) const { return !(*this == o); }
    };

    struct Geolocation_t {
        double degrees = 0;
        double minutes = 0;
        double seconds = 0;
        uint8_t direction = 0;
    };

    struct Rational {
        uint32_t numerator = 0;
        uint32_t denominator = 0;
        // 0 for a zero denominator.
        double toDouble() const;
    };

    // One 12-byte IFD entry with its value. Owns its value; a moved-from entry is invalid.
    struct DirectoryEntry {
        uint16_t tag = 0xFF;
        uint16_t format = 0xFF;
        uint32_t count = 0;
        uint32_t valueField = 0;
        std::vector<uint8_t> bytes;        // formats 1 and 7
        std::string text;                  // format 2, cut at the first zero byte
        std::vector<uint16_t> shorts;      // format 3
        std::vector<uint32_t> longs;       // format 4
        std::vector<Rational> rationals;   // format 5

        DirectoryEntry() = default;
        DirectoryEntry(const DirectoryEntry&) = default;
        DirectoryEntry& operator=(const DirectoryEntry&) = default;
        DirectoryEntry(DirectoryEntry&& o) noexcept;
        DirectoryEntry& operator=(DirectoryEntry&& o) noexcept;

        bool isValid() const { return !(tag == 0xFF && format == 0xFF); }
    };

    EXIFInfo();

    void clear();

    // Parses a whole JPEG image in memory.
    int readJpeg(const unsigned char* data, unsigned length);
    int readJpeg(const std::string& data);
    // Parses the body of an APP1 segment that begins with "Exif" 0 0; length is the number of
    // bytes of that segment body (never more than the segment holds).
    int readExifSegment(const unsigned char* data, unsigned length);

    bool intelByteOrder = false;
    std::string imageDescription;
    std::string make;
    std::string model;
    uint16_t orientation = 0;
    uint16_t bitsPerSample = 0;
    std::string software;
    std::string dateTime;
    std::string dateTimeOriginal;
    std::string dateTimeDigitized;
    std::string subSecTimeOriginal;
    std::string copyright;
    std::string userComment;
    std::string bodySerialNumber;
    std::string appleMakerNoteText;
    double exposureTime = 0;
    double fNumber = 0;
    uint16_t isoSpeedRatings = 0;
    double shutterSpeedValue = 0;
    double exposureBiasValue = 0;
    double subjectDistance = 0;
    double focalLength = 0;
    uint16_t focalLengthIn35mm = 0;
    uint8_t flash = 0;
    uint16_t meteringMode = 0;
    uint32_t imageWidth = 0;
    uint32_t imageHeight = 0;
    double latitude = 0;
    double longitude = 0;
    double altitude = 0;
    uint8_t altitudeRef = 0;
    Geolocation_t latitudeComponents;
    Geolocation_t longitudeComponents;
    // -1 in all three when the GPS time tag holds a time outside 00:00:00..23:59:59.
    int32_t gpsHour = 0;
    int32_t gpsMinute = 0;
    int32_t gpsSecond = 0;
    std::string gpsDate;
    LensInfo_t lensInfo;
};

namespace exif {

// Reads the 12-byte entry at data + q and its value. Offsets stored in the entry count from
// data + base; nothing outside data[0, length) is read.
EXIFInfo::DirectoryEntry readEntry(const uint8_t* data, uint64_t length, uint64_t q, uint64_t base,
                                   bool intel);
// The same for a 12-byte entry at header whose value, when it does not fit in the entry, lies
// in data[0, length).
EXIFInfo::DirectoryEntry readEntryAt(const uint8_t* header, const uint8_t* data, uint64_t length, uint64_t base,
                                     bool intel);

// One row of the Nikon lens table; a row whose maker is null ends a table.
struct NikonLensRow {
    uint8_t id[8];
    uint8_t attributes[8];
    const char* maker;
    const char* partNumber;
    const char* lens;
};

// The built-in lens table (ends with a row whose maker is null).
const NikonLensRow* nikonLensTable();

// Names of the rows whose first six id bytes equal id, in table order, without repeats,
// joined by " or "; empty when none matches.
std::string lookupNikonLens(const uint8_t id[6]);
std::string lookupNikonLens(const uint8_t id[6], const NikonLensRow* table);

// Runs the maker-note reader chosen by info.make over the maker-note bytes. segment/segmentLength
// is the EXIF segment body (offsets in it count from byte 6), for readers whose values live there.
void readMakerNote(EXIFInfo& info, const std::vector<uint8_t>& note, const uint8_t* segment,
                   uint64_t segmentLength, bool intel);

} // namespace exif
