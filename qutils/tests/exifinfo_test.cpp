// EXIF segment parser and maker notes on hand-built files, both byte orders, and hostile input.
#include "exif_builder.h"

#include <qutils/exifinfo.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>

using exiftest::Builder;
using exiftest::Directory;
using exiftest::Entry;

namespace {

// The values are positions in the list that photo() passes to tiff(), and Builder::link() stores
// them as directory numbers. Changing the order here without changing photo() would make the Exif
// pointer lead to the GPS directory.
enum Dir { Ifd0 = 0, ExifDir = 1, GpsDir = 2 };

// Holds the three directories before any offset exists. tiff() works out the offsets when it
// writes them, so a test may add, drop or resize entries freely up to that point.
struct Parts {
    Directory ifd0;
    Directory exif;
    Directory gps;
};

// A complete photo header: camera texts, exposure, sizes, lens, GPS.
Parts fullParts(const Builder& b)
{
    // Many tests change one entry of this header and then check that its other fields still
    // arrive, so a new value here must be matched by the expectations in those tests.
    Parts p;
    // Orientation 6 and the text "ab" (3 bytes with its NUL) lie inside their entries, while the
    // longer texts go to the value area. Both ways of storing a value are therefore covered.
    p.ifd0 = {b.ascii(271, "NIKON CORPORATION"), b.ascii(272, "NIKON D70"), b.shorts(274, {6}),
              b.ascii(305, "ab"),   // short enough to lie inside the entry
              b.ascii(306, "2016:05:01 12:34:56"), b.ascii(270, "desc"), b.ascii(33432, "(c) me"),
              Builder::link(34665, ExifDir), Builder::link(34853, GpsDir)};
    // Width is written as a long and height as a short, so both integer formats are read. Flash
    // 0x19 has bit 0 set and is expected as 1; 71/10 gives the f-number 7.1 and 500/10 the focal
    // length 50.
    p.exif = {b.rationals(33434, {{1, 93}}),
              b.rationals(33437, {{71, 10}}),
              b.shorts(34855, {200}),
              b.shorts(37385, {0x19}),
              b.shorts(37383, {5}),
              b.longs(40962, {3008}),
              b.shorts(40963, {2000}),
              b.ascii(36867, "2016:05:01 12:34:56"),
              b.ascii(36868, "2016:05:01 12:34:57"),
              b.rationals(37380, {{1, 3}}, 10),   // signed: not read
              b.rationals(37386, {{500, 10}}),
              b.rationals(42034, {{18, 1}, {55, 1}, {35, 10}, {56, 10}}),
              b.ascii(42035, "Canon"),
              b.ascii(42036, "EF-S18-55mm f/3.5-5.6 IS"),
              b.ascii(42033, "1234567")};
    // Latitude is 48 + 30/60 + 36/3600 = 48.51 degrees. The longitude seconds are 984/100 = 9.84,
    // and "W" makes the sum negative. Reference byte 1 in tag 5 turns the altitude 126/10 into
    // -12.6.
    p.gps = {b.ascii(1, "N"),
             b.rationals(2, {{48, 1}, {30, 1}, {36, 1}}),
             b.ascii(3, "W"),
             b.rationals(4, {{122, 1}, {25, 1}, {984, 100}}),
             b.bytes(5, {1}, 1),
             b.rationals(6, {{126, 10}}),
             b.rationals(7, {{12, 1}, {30, 1}, {15, 1}}),
             b.ascii(29, "2016:05:01")};
    return p;
}

// Joins the parts into a whole file: directories to TIFF data, then the "Exif" prefix, then the
// JPEG markers. TIFF offset 0 ends up at file offset 12 (2 + 2 + 2 + 6), which the tests that
// patch single bytes rely on. The APP1 length has 16 bits, so the body must stay within 65533
// bytes.
std::vector<uint8_t> photo(const Builder& b, const Parts& p)
{
    return Builder::jpeg(Builder::segment(b.tiff({p.ifd0, p.exif, p.gps})));
}

// Returns the code of readJpeg() as it is: 0 for success, otherwise one of 1982 to 1985.
int parse(const std::vector<uint8_t>& file, EXIFInfo& info)
{
    return info.readJpeg(file.data(), unsigned(file.size()));
}

// Gives the first entry with the tag, or null when there is none. The pointer leads into the
// directory itself, so an assignment through it replaces the entry in place; adding entries to the
// directory can make it dangle.
Entry* find(Directory& d, uint16_t tag)
{
    for (Entry& e : d)
        if (e.tag == tag) return &e;
    return nullptr;
}

// The parameter goes straight to the Builder: true writes "II" files, false "MM" files.
class ExifByteOrder : public ::testing::TestWithParam<bool> {};

// Expected values are those of fullParts(), so the two must be changed together.
TEST_P(ExifByteOrder, ReadsEveryFieldOfACompleteHeader)
{
    const Builder b(GetParam());
    EXIFInfo x;
    // Stops the test on a failure code, since the field checks below would then only repeat the
    // same failure many times.
    ASSERT_EQ(parse(photo(b, fullParts(b)), x), 0);
    EXPECT_EQ(x.intelByteOrder, GetParam());
    EXPECT_EQ(x.make, "NIKON CORPORATION");
    EXPECT_EQ(x.model, "NIKON D70");
    EXPECT_EQ(x.orientation, 6);
    EXPECT_EQ(x.software, "ab");
    EXPECT_EQ(x.dateTime, "2016:05:01 12:34:56");
    EXPECT_EQ(x.imageDescription, "desc");
    EXPECT_EQ(x.copyright, "(c) me");
    EXPECT_DOUBLE_EQ(x.exposureTime, 1.0 / 93);
    EXPECT_DOUBLE_EQ(x.fNumber, 7.1);
    EXPECT_EQ(x.isoSpeedRatings, 200);
    EXPECT_EQ(x.flash, 1);
    EXPECT_EQ(x.meteringMode, 5);
    EXPECT_EQ(x.imageWidth, 3008u);
    EXPECT_EQ(x.imageHeight, 2000u);
    EXPECT_EQ(x.dateTimeOriginal, "2016:05:01 12:34:56");
    EXPECT_EQ(x.dateTimeDigitized, "2016:05:01 12:34:57");
    // The file holds 1/3 in format 10 for this tag, so a value other than 0 would mean that signed
    // rationals had begun to be read.
    EXPECT_EQ(x.exposureBiasValue, 0.0);
    EXPECT_DOUBLE_EQ(x.focalLength, 50.0);
    EXPECT_EQ(x.bodySerialNumber, "1234567");
    EXPECT_DOUBLE_EQ(x.lensInfo.minFocalLength, 18);
    EXPECT_DOUBLE_EQ(x.lensInfo.maxFocalLength, 55);
    EXPECT_DOUBLE_EQ(x.lensInfo.minFNumber, 3.5);
    EXPECT_DOUBLE_EQ(x.lensInfo.maxFNumber, 5.6);
    EXPECT_EQ(x.lensInfo.make, "Canon");
    EXPECT_EQ(x.lensInfo.model, "EF-S18-55mm f/3.5-5.6 IS");
    // Degrees, minutes and seconds are summed in floating point, so the result is compared with a
    // tolerance instead of exactly.
    EXPECT_NEAR(x.latitude, 48.51, 1e-9);
    EXPECT_EQ(x.latitudeComponents.direction, 'N');
    EXPECT_NEAR(x.longitude, -(122 + 25 / 60.0 + 9.84 / 3600), 1e-9);
    EXPECT_EQ(x.longitudeComponents.direction, 'W');
    EXPECT_EQ(x.altitudeRef, 1);
    EXPECT_NEAR(x.altitude, -12.6, 1e-9);
    EXPECT_EQ(x.gpsHour, 12);
    EXPECT_EQ(x.gpsMinute, 30);
    EXPECT_EQ(x.gpsSecond, 15);
    EXPECT_EQ(x.gpsDate, "2016:05:01");
}

// A directory may list the hemisphere before or after the coordinate. The sign must come out the
// same in either order, so it cannot simply be flipped at the moment the reference is met.
TEST_P(ExifByteOrder, ReferenceTagsGiveTheSameSignBeforeOrAfterTheirValuesAndWhenRepeated)
{
    const Builder b(GetParam());
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant);
        Parts p = fullParts(b);
        // Drops the "N" reference of the full header along with the other GPS entries, so that "S"
        // is the sole hemisphere given.
        p.gps = {b.rationals(2, {{48, 1}, {30, 1}, {36, 1}})};
        const Entry south = b.ascii(1, "S");
        if (variant == 0) p.gps.insert(p.gps.begin(), south);
        if (variant == 1) p.gps.push_back(south);
        // With the reference on both sides of the value, a reader that negated once for each "S"
        // would end at +48.51.
        if (variant == 2) p.gps = {south, b.rationals(2, {{48, 1}, {30, 1}, {36, 1}}), south};
        EXIFInfo x;
        ASSERT_EQ(parse(photo(b, p), x), 0);
        EXPECT_NEAR(x.latitude, -48.51, 1e-9);
    }
}

// The suffixes become part of the test names, where googletest accepts no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(BothOrders, ExifByteOrder, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Intel" : "Motorola"; });

// The coordinates are compared exactly here, without a tolerance: both files carry the same
// integers, so the same arithmetic must give identical doubles.
TEST(ExifInfo, BigAndLittleEndianFilesGiveEqualFields)
{
    const Builder le(true), be(false);
    EXIFInfo a, c;
    ASSERT_EQ(parse(photo(le, fullParts(le)), a), 0);
    ASSERT_EQ(parse(photo(be, fullParts(be)), c), 0);
    EXPECT_EQ(a.make, c.make);
    EXPECT_EQ(a.software, c.software);
    EXPECT_EQ(a.imageWidth, c.imageWidth);
    EXPECT_EQ(a.lensInfo, c.lensInfo);
    EXPECT_EQ(a.latitude, c.latitude);
    EXPECT_EQ(a.altitude, c.altitude);
    EXPECT_EQ(a.gpsDate, c.gpsDate);
}

// Hostile and malformed input: each case with its return code and what must (not) be read.
struct HostileCase {
    // Shown through SCOPED_TRACE together with the byte order, so a failure inside the shared loop
    // can be traced to its case.
    const char* name;
    // Takes the Builder as an argument so that one case yields both an "II" and an "MM" file.
    std::function<std::vector<uint8_t>(const Builder&)> build;
    int rc;
    // May be null, which is used where the return code alone matters; the loop tests for that
    // before calling it.
    std::function<void(const EXIFInfo&)> check;
};

// Swaps in the entry where its tag already stands, or appends it when the tag is new. The other
// entries stay as they are, and tiff() computes their offsets afresh around the new one. A raw()
// entry keeps its bad offset or count unchanged.
std::vector<uint8_t> withEntry(const Builder& b, int dir, Entry e)
{
    Parts p = fullParts(b);
    Directory& d = dir == Ifd0 ? p.ifd0 : dir == ExifDir ? p.exif : p.gps;
    if (Entry* old = find(d, e.tag))
        *old = e;
    else
        d.push_back(e);
    return photo(b, p);
}

// The Make text decides which maker note reader runs, so it is replaced along with adding the note
// as tag 37500. The result of find() is used unchecked because fullParts() contains tag 271. A
// note of up to 4 bytes lands inside the entry itself.
std::vector<uint8_t> withMakerNote(const Builder& b, const std::string& make, std::vector<uint8_t> note)
{
    Parts p = fullParts(b);
    *find(p.ifd0, 271) = b.ascii(271, make);
    p.exif.push_back(b.bytes(37500, std::move(note)));
    return photo(b, p);
}

const std::vector<HostileCase>& hostileCases()
{
    // The codes as these cases use them: 1982 for a missing end of image, 1983 for no EXIF data
    // found, 1984 for a bad byte-order mark, 1985 for damaged structure. A bad single value or
    // pointer mostly leaves the result at 0 and the field at its default.
    static const std::vector<HostileCase> cases = {
        {"three bytes", [](const Builder&) { return std::vector<uint8_t>{0xFF, 0xD8, 0xFF}; }, 1983, nullptr},
        {"no end of image",
         [](const Builder& b) {
             auto f = photo(b, fullParts(b));
             f.pop_back();
             return f;
         },
         1982, nullptr},
        {"no APP1", [](const Builder&) { return std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xDB, 0, 4, 1, 2, 0xFF, 0xD9}; },
         1983, nullptr},
        {"APP1 without Exif header",
         [](const Builder&) { return Builder::jpeg(std::vector<uint8_t>(20, 'x')); }, 1983, nullptr},
        {"APP1 length 15",
         [](const Builder&) {
             // The least sensible length is 16: 2 length bytes, 6 of "Exif" prefix and 8 of TIFF
             // header. The payload is all zeros and has no prefix either, so code 1985 instead of
             // 1983 shows that the length is judged first.
             std::vector<uint8_t> f{0xFF, 0xD8, 0xFF, 0xE1, 0, 15};
             f.resize(f.size() + 40, 0);
             f.push_back(0xFF);
             f.push_back(0xD9);
             return f;
         },
         1985, nullptr},
        {"APP1 length beyond the file",
         [](const Builder& b) {
             auto f = photo(b, fullParts(b));
             // Makes the length 0xFFF0 = 65520, far more than the file holds. JPEG lengths are
             // big-endian whatever the TIFF byte order is, so the same two bytes serve both
             // variants.
             f[4] = 0xFF;
             f[5] = 0xF0;
             return f;
         },
         1985, nullptr},
        {"byte order IM",
         [](const Builder& b) {
             auto f = photo(b, fullParts(b));
             // Offsets 12 and 13 hold the byte-order mark. "IM" is neither of the two valid pairs,
             // even though each letter occurs in one.
             f[12] = 'I';
             f[13] = 'M';
             return f;
         },
         1984, nullptr},
        {"wrong TIFF magic",
         [](const Builder& b) {
             auto f = photo(b, fullParts(b));
             // Offset 14 is the low byte of 42 in an "II" file and the high byte in an "MM" file.
             // The magic becomes 0x7F or 0x552A, so it is wrong in both.
             f[14] ^= 0x55;
             return f;
         },
         1985, nullptr},
        {"IFD0 offset 0xFFFFFFFA",
         [](const Builder& b) {
             auto f = photo(b, fullParts(b));
             const auto v = b.u32(0xFFFFFFFAu);
             // Offset 16 is the IFD0 offset in the TIFF header. Adding the 6 bytes of the "Exif"
             // prefix to 0xFFFFFFFA gives 2^32, which is 0 in 32 bits and would pass a bounds
             // check made after the addition.
             std::copy(v.begin(), v.end(), f.begin() + 16);
             return f;
         },
         1985, nullptr},
        {"Exif pointer 0xFFFFFFF8",
         [](const Builder& b) { return withEntry(b, Ifd0, Builder::raw(34665, 4, 1, 0xFFFFFFF8u)); }, 0,
         [](const EXIFInfo& x) {
             // A pointer out of range costs only the directory behind it: the IFD0 texts survive,
             // the Exif fields keep their defaults and the file still counts as read.
             EXPECT_EQ(x.make, "NIKON CORPORATION");
             EXPECT_EQ(x.exposureTime, 0.0);
             EXPECT_EQ(x.imageWidth, 0u);
         }},
        {"GPS pointer near 2^32",
         [](const Builder& b) { return withEntry(b, Ifd0, Builder::raw(34853, 4, 1, 0xFFFFFFFCu)); }, 0,
         [](const EXIFInfo& x) {
             EXPECT_EQ(x.latitude, 0.0);
             EXPECT_EQ(x.gpsDate, "");
             // The f-number comes from the Exif directory, so a bad GPS pointer must not stop that
             // one from being read.
             EXPECT_DOUBLE_EQ(x.fNumber, 7.1);
         }},
        {"GPS pointer 2^32 - 6 wraps to the segment start in 32 bits",
         [](const Builder& b) { return withEntry(b, Ifd0, Builder::raw(34853, 4, 1, 0xFFFFFFFAu)); }, 0,
         [](const EXIFInfo& x) { EXPECT_EQ(x.latitude, 0.0); }},
        {"Exif directory count beyond the segment",
         [](const Builder& b) {
             Parts p = fullParts(b);
             // 300 entries need 2 + 3600 + 4 = 3606 bytes for the directory.
             p.exif.resize(300, b.shorts(1, {1}));
             auto f = photo(b, p);
             // Removes 3000 bytes from the end, which takes away the GPS directory, the values and
             // a large part of the Exif directory. That directory still starts inside the segment
             // but no longer fits, and here the whole file is refused with 1985, unlike a pointer
             // that leads outside.
             f.resize(f.size() - 3000);
             f.push_back(0xFF);
             f.push_back(0xD9);
             // The file is 4 marker bytes, the length's own span and 2 end bytes, so this matches
             // what jpeg() would write. Without the correction the case would fail on the APP1
             // length and never reach the directory.
             const size_t len = f.size() - 4 - 2;   // keep the APP1 length inside the file
             f[4] = uint8_t(len >> 8);
             f[5] = uint8_t(len);
             return f;
         },
         1985, nullptr},
        {"rational count 0x20000000",
         [](const Builder& b) { return withEntry(b, ExifDir, Builder::raw(33434, 5, 0x20000000u, 8)); }, 0,
         [](const EXIFInfo& x) {
             // 0x20000000 rationals of 8 bytes are 2^32 bytes, which is 0 in 32-bit arithmetic and
             // would seem to fit anywhere. The next case does the same with 0x40000000 longs of 4
             // bytes.
             EXPECT_EQ(x.exposureTime, 0.0);
             EXPECT_DOUBLE_EQ(x.fNumber, 7.1);
         }},
        {"long count 0x40000000",
         [](const Builder& b) { return withEntry(b, ExifDir, Builder::raw(40962, 4, 0x40000000u, 8)); }, 0,
         [](const EXIFInfo& x) { EXPECT_EQ(x.imageWidth, 0u); }},
        {"text offset just past the segment",
         [](const Builder& b) { return withEntry(b, Ifd0, Builder::raw(272, 2, 16, 0xFFFFFFF0u)); }, 0,
         [](const EXIFInfo& x) { EXPECT_EQ(x.model, ""); }},
        {"unknown format",
         [](const Builder& b) { return withEntry(b, Ifd0, Builder::raw(274, 13, 1, 0)); }, 0,
         [](const EXIFInfo& x) { EXPECT_EQ(x.orientation, 0); }},
        {"IFD0 without its next-directory link at the end of the segment",
         [](const Builder& b) {
             auto t = b.tiff({{b.ascii(271, "Abc"), b.shorts(274, {6})}});
             // "Abc" with its NUL takes exactly 4 bytes and stays inline, so there is no value
             // area and the last 4 bytes are the next-directory link. A longer text would put its
             // value there instead.
             t.resize(t.size() - 4);
             return Builder::jpeg(Builder::segment(t));
         },
         0,
         [](const EXIFInfo& x) {
             EXPECT_EQ(x.make, "Abc");
             EXPECT_EQ(x.orientation, 6);
         }},
        {"Make of 300 undefined bytes",
         [](const Builder& b) { return withEntry(b, Ifd0, b.bytes(271, std::vector<uint8_t>(300, 'N'), 7)); }, 0,
         [](const EXIFInfo& x) {
             // The 300 bytes contain no NUL; the text is cut at 254 characters, and the entry
             // after it is still read.
             EXPECT_EQ(x.make, std::string(254, 'N'));
             EXPECT_EQ(x.model, "NIKON D70");
         }},
        {"GPS denominator 0",
         [](const Builder& b) { return withEntry(b, GpsDir, b.rationals(2, {{48, 0}, {30, 1}, {36, 0}})); }, 0,
         [](const EXIFInfo& x) {
             // A fraction over 0 counts as 0, so 48/0 degrees and 36/0 seconds vanish and 30
             // minutes leave 0.5 degrees.
             EXPECT_EQ(x.latitudeComponents.degrees, 0.0);
             EXPECT_NEAR(x.latitude, 0.5, 1e-12);
         }},
        {"GPS hour 2^31",
         [](const Builder& b) { return withEntry(b, GpsDir, b.rationals(7, {{0x80000000u, 1}, {30, 1}, {15, 1}})); },
         0,
         [](const EXIFInfo& x) {
             // 2^31 does not fit a signed 32-bit int. One part out of range discards the whole
             // time, so the valid 30 and 15 become -1 as well.
             EXPECT_EQ(x.gpsHour, -1);
             EXPECT_EQ(x.gpsMinute, -1);
             EXPECT_EQ(x.gpsSecond, -1);
         }},
        {"GPS minute 60",
         [](const Builder& b) { return withEntry(b, GpsDir, b.rationals(7, {{1, 1}, {60, 1}, {0, 1}})); }, 0,
         [](const EXIFInfo& x) { EXPECT_EQ(x.gpsMinute, -1); }},
        {"GPS time with zero denominators is midnight",
         [](const Builder& b) { return withEntry(b, GpsDir, b.rationals(7, {{5, 0}, {6, 0}, {7, 0}})); }, 0,
         [](const EXIFInfo& x) { EXPECT_EQ(x.gpsHour + x.gpsMinute + x.gpsSecond, 0); }},
        {"GPS date stops at its NUL",
         [](const Builder& b) {
             Entry e = b.ascii(29, "2016:05:01");
             e.value.insert(e.value.end(), {'j', 'u', 'n', 'k', 0});
             // ascii() had set the count to 11. It is raised to 16 so that the extra text belongs
             // to the value and only the inner NUL can end the date.
             e.count = uint32_t(e.value.size());
             return withEntry(b, GpsDir, e);
         },
         0, [](const EXIFInfo& x) { EXPECT_EQ(x.gpsDate, "2016:05:01"); }},
        {"flash mode without firing",
         [](const Builder& b) { return withEntry(b, ExifDir, b.shorts(37385, {0x18})); }, 0,
         [](const EXIFInfo& x) { EXPECT_EQ(x.flash, 0); }},
        {"fill bytes before the APP1 marker",
         [](const Builder& b) {
             auto f = photo(b, fullParts(b));
             // Any number of FF bytes may stand before a marker code, so FF FF FF E1 is still an
             // APP1 marker.
             f.insert(f.begin() + 2, {0xFF, 0xFF});
             return f;
         },
         0, [](const EXIFInfo& x) { EXPECT_EQ(x.model, "NIKON D70"); }},
        {"APP1 after another segment whose payload holds FF E1",
         [](const Builder& b) {
             auto f = photo(b, fullParts(b));
             // An APP0 segment of length 6: two length bytes and the payload FF E1 00 10. A plain
             // search for FF E1 would stop inside that payload, so segments have to be stepped
             // over by their length.
             f.insert(f.begin() + 2, {0xFF, 0xE0, 0x00, 0x06, 0xFF, 0xE1, 0x00, 0x10});
             return f;
         },
         0, [](const EXIFInfo& x) { EXPECT_EQ(x.model, "NIKON D70"); }},
        {"an XMP APP1 before the EXIF one decides",
         [](const Builder& b) {
             auto f = photo(b, fullParts(b));
             const std::string xmp = "http://ns.adobe.com/xap/1.0/";
             // The length is 28 characters, a NUL and the 2 length bytes, 31 in total, so the high
             // byte can stay 0.
             std::vector<uint8_t> app1{0xFF, 0xE1, 0x00, uint8_t(xmp.size() + 3)};
             app1.insert(app1.end(), xmp.begin(), xmp.end());
             app1.push_back(0);
             // Offset 2 puts it ahead of the EXIF segment. The first APP1 settles the outcome: the
             // search does not go on to the second, and the record stays empty.
             f.insert(f.begin() + 2, app1.begin(), app1.end());
             return f;
         },
         1983, [](const EXIFInfo& x) { EXPECT_EQ(x.make, ""); }},
        {"value outside the APP1 segment but inside the file",
         [](const Builder& b) {
             Parts p = fullParts(b);
             auto seg = Builder::segment(b.tiff({p.ifd0, p.exif, p.gps}));
             const size_t end = seg.size() - 6;   // TIFF offset of the first byte after the segment
             *find(p.ifd0, 272) = Builder::raw(272, 2, 10, uint32_t(end));
             seg = Builder::segment(b.tiff({p.ifd0, p.exif, p.gps}));
             auto f = Builder::jpeg(seg);
             // An APP2 segment right behind the APP1 that holds the would-be text.
             const std::vector<uint8_t> app2{0xFF, 0xE2, 0x00, 0x0C, 'N', 'I', 'K', 'O', 'N', ' ', 'D', '7', '0', 0};
             f.insert(f.end() - 2, app2.begin(), app2.end());
             return f;
         },
         0, [](const EXIFInfo& x) { EXPECT_EQ(x.model, ""); }},
        {"Apple maker note of 15 bytes",
         [](const Builder& b) { return withMakerNote(b, "Apple", std::vector<uint8_t>(15, 0x11)); }, 0,
         [](const EXIFInfo& x) { EXPECT_EQ(x.appleMakerNoteText, ""); }},
        {"Canon maker note of 1 byte",
         [](const Builder& b) { return withMakerNote(b, "Canon", {0x7F}); }, 0,
         [](const EXIFInfo& x) { EXPECT_EQ(x.lensInfo.lensName, ""); }},
        {"Nikon maker note of 5 bytes",
         [](const Builder& b) { return withMakerNote(b, "NIKON CORPORATION", {'N', 'i', 'k', 'o', 'n'}); }, 0,
         [](const EXIFInfo& x) { EXPECT_EQ(x.bodySerialNumber, "1234567"); }},
        {"Nikon maker note of 15 bytes",
         [](const Builder& b) {
             // After the 10 bytes of Nikon prefix only 5 of the 8 bytes of a TIFF header follow.
             // The serial number from the Exif directory must stay.
             return withMakerNote(b, "NIKON", {'N', 'i', 'k', 'o', 'n', 0, 2, 0x10, 0, 0, 'M', 'M', 0, 42, 0});
         },
         0, [](const EXIFInfo& x) { EXPECT_EQ(x.bodySerialNumber, "1234567"); }},
        {"Nikon maker note directory beyond its end",
         [](const Builder& b) {
             auto note = exiftest::nikonNote(b, {b.ascii(29, "7654321")});
             // The last 8 bytes are the text "7654321" with its NUL. The entry itself remains, but
             // its offset 26 (8 + 2 + 12 + 4) now equals the length of the note's TIFF data, so
             // the serial number from the Exif directory is kept.
             note.resize(note.size() - 8);
             return withMakerNote(b, "NIKON CORPORATION", note);
         },
         0, [](const EXIFInfo& x) { EXPECT_EQ(x.bodySerialNumber, "1234567"); }},
    };
    return cases;
}

// Runs each case in both byte orders. The return code is checked with EXPECT, so the loop carries
// on and reports the remaining cases too.
TEST(ExifInfo, HostileInputEndsInItsCodeWithoutReadingOutOfBounds)
{
    for (bool intel : {true, false}) {
        const Builder b(intel);
        for (const HostileCase& c : hostileCases()) {
            SCOPED_TRACE(std::string(c.name) + (intel ? " (II)" : " (MM)"));
            // An exact-size heap copy, so that any read past the end is caught by the sanitizer.
            const std::vector<uint8_t> file = c.build(b);
            std::unique_ptr<uint8_t[]> exact(new uint8_t[file.size()]);
            std::memcpy(exact.get(), file.data(), file.size());
            // A new record for each case, so that no field can be left over from the one before.
            EXIFInfo x;
            EXPECT_EQ(x.readJpeg(exact.get(), unsigned(file.size())), c.rc);
            if (c.check) c.check(x);
        }
    }
}

TEST(ExifInfo, SegmentParserChecksItsHeader)
{
    EXIFInfo x;
    // The sixth byte is 1 where the prefix needs 0; the TIFF header behind it is well formed, so
    // the prefix alone causes the refusal.
    const uint8_t notExif[] = {'E', 'x', 'i', 'f', 0, 1, 'I', 'I', 42, 0, 8, 0, 0, 0};
    EXPECT_EQ(x.readExifSegment(notExif, sizeof notExif), 1983);
    // 13 bytes, one fewer than the 6 of prefix and 8 of TIFF header that a segment needs.
    const uint8_t shortSeg[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0};
    EXPECT_EQ(x.readExifSegment(shortSeg, sizeof shortSeg), 1985);
    // A null pointer must be caught before any byte is read, even though the length claims 100
    // bytes.
    EXPECT_EQ(x.readExifSegment(nullptr, 100), 1983);
    EXPECT_EQ(x.readJpeg(nullptr, 100), 1983);
}

// readJpeg() itself has to reset the record: the second file sets just the Make, and anything else
// seen afterwards would come from the first photo.
TEST(ExifInfo, ClearEmptiesAReusedRecord)
{
    const Builder b(true);
    EXIFInfo x;
    ASSERT_EQ(parse(photo(b, fullParts(b)), x), 0);
    Parts p;
    // The Exif and GPS directories stay empty and nothing links to them, so the second file offers
    // no lens or position.
    p.ifd0 = {b.ascii(271, "Other")};
    ASSERT_EQ(parse(photo(b, p), x), 0);
    EXPECT_EQ(x.make, "Other");
    EXPECT_EQ(x.model, "");
    EXPECT_EQ(x.latitude, 0.0);
    EXPECT_EQ(x.lensInfo, EXIFInfo::LensInfo_t());
}

TEST(ExifInfo, MovedEntryLeavesTheSourceInvalid)
{
    EXIFInfo::DirectoryEntry a;
    a.tag = 271;
    a.format = 2;
    a.text = "x";
    EXIFInfo::DirectoryEntry b(std::move(a));
    EXPECT_TRUE(b.isValid());
    EXPECT_EQ(b.text, "x");
    // Looks at the source after the move on purpose: its invalid state is part of what the move
    // constructor promises here.
    EXPECT_FALSE(a.isValid());
}

// --- maker notes -------------------------------------------------------------------------

std::vector<uint8_t> lensData(const char* version, size_t size, size_t idAt, std::vector<uint8_t> id)
{
    std::vector<uint8_t> d(size, 0x33);
    std::memcpy(d.data(), version, 4);
    std::copy(id.begin(), id.end(), d.begin() + long(idAt));
    return d;
}

// Six bytes that the built-in table knows as "Nikon AF Nikkor 50mm f/1.8"; the lookup test below
// relies on the same match.
const std::vector<uint8_t> k50mm{0x01, 0x58, 0x50, 0x50, 0x14, 0x14};

// Unlike HostileCase, note gives just the maker note, which withMakerNote() wraps in a full photo.
// The parse must succeed in each case, and check is called without a null test, so it has to be
// set.
struct MakerCase {
    const char* name;
    std::string make;
    std::function<std::vector<uint8_t>(const Builder&)> note;
    std::function<void(const EXIFInfo&)> check;
};

TEST(ExifMakerNotes, ReadersTakeTheirFields)
{
    const std::vector<MakerCase> cases = {
        {"Nikon 0100 lens data and serial number", "NIKON CORPORATION",
         [](const Builder& b) {
             // This block has 13 bytes with the id at 6 to 11. A case further down has 12 bytes:
             // the id would still fit, but the block counts as too short and gives no name.
             return exiftest::nikonNote(b, {b.ascii(29, "7654321"),
                                            b.rationals(132, {{50, 1}, {50, 1}, {18, 10}, {18, 10}}),
                                            b.bytes(152, lensData("0100", 13, 6, k50mm)),
                                            b.longs(167, {1234})});
         },
         [](const EXIFInfo& x) {
             // The note wins over the Exif directory, which holds the serial number "1234567" and
             // an 18 to 55 mm lens.
             EXPECT_EQ(x.bodySerialNumber, "7654321");
             EXPECT_EQ(x.lensInfo.lensName, "Nikon AF Nikkor 50mm f/1.8");
             EXPECT_DOUBLE_EQ(x.lensInfo.minFocalLength, 50);
             EXPECT_DOUBLE_EQ(x.lensInfo.maxFNumber, 1.8);
         }},
        {"Nikon 0101 lens data, lower-case maker", "nikon",
         [](const Builder& b) {
             // In version 0101 the id starts at byte 11 instead of 6.
             return exiftest::nikonNote(b, {b.bytes(152, lensData("0101", 19, 11, {0x02, 0x42, 0x44, 0x5C, 0x2A, 0x34}))});
         },
         [](const EXIFInfo& x) { EXPECT_EQ(x.lensInfo.lensName, "Nikon AF Zoom-Nikkor 35-70mm f/3.3-4.5"); }},
        {"Nikon 0100 lens data one byte short", "NIKON",
         [](const Builder& b) { return exiftest::nikonNote(b, {b.bytes(152, lensData("0100", 12, 6, k50mm))}); },
         [](const EXIFInfo& x) { EXPECT_EQ(x.lensInfo.lensName, ""); }},
        {"enciphered lens data is not guessed", "NIKON CORPORATION",
         [](const Builder& b) {
             // The id stands readable at byte 12, so a reader that looked there despite the
             // version would find the 50 mm lens. An empty name shows that it did not.
             return exiftest::nikonNote(b, {b.bytes(152, lensData("0204", 18, 12, k50mm)), b.longs(167, {7})});
         },
         [](const EXIFInfo& x) { EXPECT_EQ(x.lensInfo.lensName, ""); }},
        {"lens data of 3 bytes ends the reading", "NIKON CORPORATION",
         [](const Builder& b) {
             // The order of the entries matters, as tiff() writes them in the order given: tag 132
             // before the short block is taken, tag 29 after it is not.
             return exiftest::nikonNote(b, {b.rationals(132, {{18, 1}, {70, 1}, {35, 10}, {45, 10}}),
                                            b.bytes(152, {'0', '1', '0'}), b.ascii(200, "x"),
                                            b.ascii(29, "999")});
         },
         [](const EXIFInfo& x) {
             EXPECT_DOUBLE_EQ(x.lensInfo.maxFocalLength, 70);
             EXPECT_EQ(x.bodySerialNumber, "1234567");   // the later serial tag is not read
             EXPECT_EQ(x.lensInfo.lensName, "");
         }},
        {"maker text Nikon Inc. selects no reader", "Nikon Inc.",
         [](const Builder& b) { return exiftest::nikonNote(b, {b.ascii(29, "7654321")}); },
         [](const EXIFInfo& x) { EXPECT_EQ(x.bodySerialNumber, "1234567"); }},
        {"Nikon note with a bad byte-order mark", "NIKON",
         [](const Builder& b) {
             auto n = exiftest::nikonNote(b, {b.ascii(29, "7654321")});
             // Bytes 10 and 11 are the byte-order mark of the note's own TIFF header, behind the
             // 10 prefix bytes. Changing the second gives "IM" or "MI".
             n[11] = n[10] == 'I' ? 'M' : 'I';
             return n;
         },
         [](const EXIFInfo& x) { EXPECT_EQ(x.bodySerialNumber, "1234567"); }},
        {"Apple tag 0x0011", "Apple",
         [](const Builder& b) {
             // The 14 header bytes end in "MM" in both variants, yet the directory is written in
             // the byte order of the photo. The reader therefore has to follow the photo and not
             // this mark.
             std::vector<uint8_t> n{'A', 'p', 'p', 'l', 'e', ' ', 'i', 'O', 'S', 0, 0, 1, 'M', 'M'};
             Builder::append(n, b.u16(2));
             for (uint16_t tag : {uint16_t(1), uint16_t(0x11)}) {
                 Builder::append(n, b.u16(tag));
                 Builder::append(n, b.u16(2));
                 Builder::append(n, b.u32(5));
                 // The text offset counts from the start of the note. The count above says 5 while
                 // the text has 6 characters, and all 6 are expected, so the count does not cut
                 // it.
                 Builder::append(n, b.u32(tag == 0x11 ? 40 : 0));
             }
             // Header, entry count and two entries make 14 + 2 + 2 * 12 = 40 bytes, which is where
             // the offset points. A third entry would need both numbers changed.
             n.resize(40, 0);
             for (char c : std::string("ABCD-1")) n.push_back(uint8_t(c));
             n.push_back(0);
             return n;
         },
         [](const EXIFInfo& x) { EXPECT_EQ(x.appleMakerNoteText, "ABCD-1"); }},
        {"Apple text offset beyond the note", "apple",
         [](const Builder& b) {
             std::vector<uint8_t> n(14, 0);
             Builder::append(n, b.u16(1));
             Builder::append(n, b.u16(0x11));
             Builder::append(n, b.u16(2));
             Builder::append(n, b.u32(5));
             // The note is 28 bytes long, so the offset must be checked against its end before the
             // text is touched.
             Builder::append(n, b.u32(0x7FFFFFFF));
             return n;
         },
         [](const EXIFInfo& x) { EXPECT_EQ(x.appleMakerNoteText, ""); }},
        {"Apple note without tag 0x0011", "Apple",
         [](const Builder& b) {
             std::vector<uint8_t> n(14, 0);
             Builder::append(n, b.u16(1));
             Builder::append(n, b.u16(0x12));
             Builder::append(n, b.u16(2));
             Builder::append(n, b.u32(5));
             Builder::append(n, b.u32(0));
             return n;
         },
         [](const EXIFInfo& x) { EXPECT_EQ(x.appleMakerNoteText, ""); }},
        {"Canon lens name, inline and from the segment", "Canon",
         [](const Builder& b) {
             // A Canon note has no header: its directory begins with the first byte. The lens name
             // is tag 149, here the second entry, and "EF5" with its NUL fills the 4-byte value
             // field.
             std::vector<uint8_t> n;
             Builder::append(n, b.u16(2));
             for (int k = 0; k < 2; ++k) {
                 Builder::append(n, b.u16(k == 0 ? 1 : 149));
                 Builder::append(n, b.u16(2));
                 Builder::append(n, b.u32(4));
                 const std::vector<uint8_t> inl{'E', 'F', '5', 0};
                 Builder::append(n, inl);
             }
             return n;
         },
         [](const EXIFInfo& x) { EXPECT_EQ(x.lensInfo.lensName, "EF5"); }},
        {"Canon lens name offset beyond the segment", "Canon",
         [](const Builder& b) {
             std::vector<uint8_t> n;
             Builder::append(n, b.u16(1));
             Builder::append(n, b.u16(149));
             Builder::append(n, b.u16(2));
             Builder::append(n, b.u32(64));
             // Offset 0xFFFFFFC0 plus 64 bytes is 2^32, so a 32-bit sum wraps to 0 and looks as if
             // it lay within the segment.
             Builder::append(n, b.u32(0xFFFFFFC0u));
             return n;
         },
         [](const EXIFInfo& x) { EXPECT_EQ(x.lensInfo.lensName, ""); }},
    };
    for (bool intel : {true, false}) {
        const Builder b(intel);
        for (const MakerCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (intel ? " (II)" : " (MM)"));
            EXIFInfo x;
            // ASSERT leaves the whole test at the first failure, so later cases are not run then.
            ASSERT_EQ(parse(withMakerNote(b, c.make, c.note(b)), x), 0);
            c.check(x);
        }
    }
}

TEST(ExifMakerNotes, LensLookupJoinsDistinctNamesInTableOrder)
{
    // Rows 1 and 2 of the built-in table share their first six bytes and their name.
    EXPECT_EQ(exif::lookupNikonLens(k50mm.data()), "Nikon AF Nikkor 50mm f/1.8");
    // An id without a matching row gives an empty text, not a placeholder.
    const uint8_t unknown[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(exif::lookupNikonLens(unknown), "");

    // Matching uses the first six bytes, so the differing seventh bytes do not separate rows 1, 3
    // and 4, while row 2 differs in the sixth. Row 4 repeats the name of row 1 and is not listed
    // twice. The row of null pointers ends the table and must stay last.
    const exif::NikonLensRow table[] = {
        {{1, 2, 3, 4, 5, 6, 0, 0}, {0}, "Tamron", "", "Lens A"},
        {{1, 2, 3, 4, 5, 7, 0, 0}, {0}, "Nikon", "", "Other"},
        {{1, 2, 3, 4, 5, 6, 1, 0}, {0}, "Sigma", "", "Lens B"},
        {{1, 2, 3, 4, 5, 6, 2, 0}, {0}, "Tamron", "", "Lens A"},
        {{0}, {0}, nullptr, nullptr, nullptr},
    };
    const uint8_t id[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(exif::lookupNikonLens(id, table), "Tamron Lens A or Sigma Lens B");
}

// Deterministic mutations of hand-built files: every result is one of the parser's codes and
// the sanitizers see no bad access.
TEST(ExifInfo, MutatedFilesNeverReadOutOfBounds)
{
    std::vector<std::vector<uint8_t>> seeds;
    for (bool intel : {true, false}) {
        const Builder b(intel);
        seeds.push_back(photo(b, fullParts(b)));
        // This seed carries a Nikon note, so edits can also hit its nested directory and lens
        // data.
        seeds.push_back(withMakerNote(
            b, "NIKON CORPORATION",
            exiftest::nikonNote(b, {b.ascii(29, "7654321"), b.rationals(132, {{50, 1}, {50, 1}, {18, 10}, {18, 10}}),
                                    b.bytes(152, lensData("0101", 19, 11, k50mm))})));
    }
    // The fixed seed and the sequence defined by the C++ standard for mt19937 make a failure
    // repeatable. Plain remainders are used because the results of the standard distributions may
    // differ between libraries.
    std::mt19937 rng(20261212);
    size_t parsed = 0;
    for (const auto& seed : seeds) {
        for (int round = 0; round < 3000; ++round) {
            std::vector<uint8_t> f = seed;
            const int edits = 1 + int(rng() % 6);
            for (int k = 0; k < edits; ++k) {
                const size_t at = rng() % f.size();
                switch (rng() % 4) {
                case 0: f[at] = uint8_t(rng()); break;
                case 1: f[at] = 0xFF; break;
                case 2: f[at] ^= uint8_t(1u << (rng() % 8)); break;
                default:
                    // Sets four bytes to 0 or to 0xFF at once, which can turn a whole 32-bit
                    // offset or count into an extreme value. Near the end, where four bytes no
                    // longer fit, this edit is left out.
                    if (at + 4 <= f.size()) std::memset(&f[at], (rng() & 1) ? 0xFF : 0x00, 4);
                    break;
                }
            }
            // Cuts every seventh file, starting with round 0, to a length from 0 to one less than
            // it had, so an empty file is possible.
            if (round % 7 == 0) f.resize(rng() % f.size());
            // Exactly as long as the file (one byte for an empty one, which is never read), so
            // that a read one byte past the end is caught by the sanitizer.
            std::unique_ptr<uint8_t[]> exact(new uint8_t[f.empty() ? 1 : f.size()]);
            // An empty vector may return a null data pointer, which memcpy must not be given even
            // for a length of 0.
            if (!f.empty()) std::memcpy(exact.get(), f.data(), f.size());
            EXIFInfo x;
            const int rc = x.readJpeg(exact.get(), unsigned(f.size()));
            ASSERT_TRUE(rc == 0 || (rc >= 1982 && rc <= 1985)) << rc;
            // Adds 1 for each file accepted, so that the check after the loops can tell whether
            // any got past the header.
            parsed += rc == 0;
        }
    }
    EXPECT_GT(parsed, 0u);   // the mutations reach the directory walk, not only the header checks
}

} // namespace
