/*
 * Feeds built, damaged and real JPEG heads to the EXIF reader and checks the status and the three
 * texts that come back. Small builders assemble the heads with the fixture, cases() pairs them
 * with expected results, and that one list runs both from memory and from files. The mutation
 * tests cut and alter richer heads and pass every variant to expectSane, which gives the same
 * bytes to the region decoder and then to the EXIF reader. Tests that need real photos skip
 * themselves when none are found.
 */
#include "exif_header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../src/jpeg_region.h"
#include "exif_fixture.h"
#include "platform/text.h"

namespace fs = std::filesystem;
using namespace exif_fixture;

namespace {

struct ExifOut {
    quorvex_error_code status;
    std::string make, model, orientation;
};

// Reads a head from memory. The buffers are filled beforehand so that an output the reader leaves
// alone shows up as "stale" in the comparison, even where the expected text is empty.
ExifOut readBytes(const Bytes& bytes)
{
    char make[EXIF_TEXT_SIZE], model[EXIF_TEXT_SIZE], orientation[EXIF_TEXT_SIZE];
    // Stale text must never survive a call.
    std::strcpy(make, "stale");
    std::strcpy(model, "stale");
    std::strcpy(orientation, "stale");
    const auto status = read_jpeg_exif_bytes(bytes.data(), bytes.size(), "fixture", make, model, orientation);
    return {status, make, model, orientation};
}

// The same check through the file entry point, which takes a wide path; the UTF-8 form of the path
// is converted first, so names outside ASCII are covered too.
ExifOut readPath(const fs::path& path)
{
    char make[EXIF_TEXT_SIZE] = "stale", model[EXIF_TEXT_SIZE] = "stale", orientation[EXIF_TEXT_SIZE] = "stale";
    const std::wstring wide = platform::fromUtf8(path.string());
    const auto status = read_jpeg_exif(wide.c_str(), make, model, orientation);
    return {status, make, model, orientation};
}

// ---- builders for the cases ----

Bytes orientationInTwoDirectories(uint16_t second = 1)
{
    // IFD0 says 6 and the directory linked behind it says the value of second. The later one is
    // expected to win, even when it is 0 or 9.
    Tiff t(false);
    const uint32_t ifd0 = t.addIfd({t.ascii(271, "Canon"), t.shortValue(274, 6)});
    const uint32_t ifd1 = t.addIfd({t.shortValue(274, second)});
    // The link can only be set now, because the offset of the second directory is not known until
    // it has been appended.
    t.setNext(ifd0, ifd1);
    return jpeg({app1Exif(t.bytes()), scan()});
}

// The first APP1 carries XMP and a complete camera head follows it. The reader settles on the
// first APP1 whatever it holds, so Canon and 6 must not appear and the orientation is "0".
Bytes xmpBeforeExif()
{
    const std::string xmp = "http://ns.adobe.com/xap/1.0/";
    Bytes payload(xmp.begin(), xmp.end());
    payload.push_back(0);
    return jpeg({segment(0xE1, payload), cameraHead(true, "Canon", "EOS", 6), scan()});
}

// The make takes 301 bytes with its terminator, and the case expects the first 254 letters. The
// model behind it must still be read, so a long value may not disturb the next entry.
Bytes longMake()
{
    Tiff t(true);
    t.addIfd({t.ascii(271, std::string(300, 'M')), t.ascii(272, "EOS")});
    return jpeg({app1Exif(t.bytes()), scan()});
}

// Six directories linked by next-directory links; Make in the fifth, Model in the sixth.
Bytes sixLinkedDirectories()
{
    // The walk is expected to end after five directories: the make in the fifth is found, the
    // model in the sixth is not. Moving either entry by one directory would stop the case from
    // pinning that limit.
    Tiff t(false);
    std::vector<uint32_t> ifds;
    for (int i = 0; i < 6; ++i) {
        std::vector<Entry> entries;
        if (i == 4)
            entries.push_back(t.ascii(271, "Fifth"));
        if (i == 5)
            entries.push_back(t.ascii(272, "Sixth"));
        // This entry keeps the first four directories from being empty, so the walk passes through
        // real ones on its way to the fifth.
        entries.push_back(t.shortValue(305, uint16_t(i)));
        ifds.push_back(t.addIfd(entries));
    }
    for (int i = 0; i < 5; ++i)
        t.setNext(ifds[i], ifds[i + 1]);
    return jpeg({app1Exif(t.bytes()), scan()});
}

Bytes makePointingPastSegment()
{
    // With raw set, 60000 is written as the offset while the count stays at 22 bytes. The segment
    // is far shorter, so the make must come back empty and the entries after it must still be
    // read.
    Tiff t(true);
    Entry make = t.ascii(271, "Canon EOS long enough");
    make.raw = true;
    make.rawValue = 60000;
    t.addIfd({make, t.ascii(272, "EOS"), t.shortValue(274, 8)});
    return jpeg({app1Exif(t.bytes()), scan()});
}

Bytes subDirectoryPointerZero()
{
    // Offset 0 is the TIFF header itself, not a directory. The pointer comes first in the
    // directory to show that the walk goes on to the model and orientation after it.
    Tiff t(false);
    t.addIfd({t.pointer(34665, 0), t.ascii(272, "EOS"), t.shortValue(274, 3)});
    return jpeg({app1Exif(t.bytes()), scan()});
}

// Offsets close to 2^32 everywhere an offset can stand.
Bytes offsetsNearTop()
{
    // The make has 17 bytes, and 0xFFFFFFFC + 17 wraps to 13 in 32-bit arithmetic, which would
    // look like a place inside the segment. A bounds check has to survive that sum, and likewise
    // for both pointers and the next link.
    Tiff t(true);
    Entry make = t.ascii(271, "Overflowing make");
    make.raw = true;
    make.rawValue = 0xFFFFFFFCu;
    const uint32_t ifd0 = t.addIfd({make, t.pointer(34665, 0xFFFFFFFFu), t.pointer(40965, 0xFFFFFFF8u),
        t.ascii(272, "EOS"), t.shortValue(274, 6)});
    t.setNext(ifd0, 0xFFFFFFF0u);
    return jpeg({app1Exif(t.bytes()), scan()});
}

Bytes firstOffsetNearTop()
{
    // The directory is really there at offset 8, but the header no longer points to it. Finding
    // nothing is therefore the right result: an empty make and orientation "0".
    Tiff t(false);
    t.addIfd({t.ascii(271, "Canon")});
    t.setFirstOffset(0xFFFFFFF8u);
    return jpeg({app1Exif(t.bytes()), scan()});
}

// The entry comes from a function rather than a finished value because its bytes depend on the
// byte order of the Tiff it goes into. Lambdas without captures convert to this pointer type.
Bytes withOrientationEntry(bool bigEndian, Entry (*make)(const Tiff&))
{
    Tiff t(bigEndian);
    t.addIfd({t.ascii(271, "Canon"), make(t)});
    return jpeg({app1Exif(t.bytes()), scan()});
}

// payloadSize leaves out the two length bytes, so 13 gives a segment length of 15. Six bytes of
// Exif signature and eight of TIFF header make 14: size 13 is one byte short of a full header, and
// 14 has a header with nothing behind it.
Bytes app1Sized(size_t payloadSize)
{
    Bytes payload = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0};
    payload.resize(payloadSize, 0);
    return jpeg({segment(0xE1, payload), scan()});
}

// The cut leaves 20 bytes of the APP1, whose length field still promises the whole segment.
Bytes truncatedInsideApp1()
{
    Bytes b = cameraHead(true, "Canon", "EOS", 6);
    b.resize(2 + 18 + 20); // SOI, APP0, part of APP1
    return b;
}

Bytes pngSignature()
{
    return {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
}

// One input with its expected result. An empty orientation means that no APP1 was read, or that
// the call failed; "0" means that an APP1 was reached but gave no usable orientation. The name
// serves as test name and as file name, so it has to be unique and made of letters, digits and
// underscores.
struct Case {
    const char* name;
    Bytes bytes;
    quorvex_error_code status;
    std::string make;
    std::string model;
    std::string orientation;
};

// The case's name in test listings, instead of its bytes.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

// The numeric cases fix how an orientation turns into text: fractions are dropped (6.75 gives
// "6"), a rational is divided (12/2 gives "6"), and NaN, infinity, a zero denominator or a value
// outside a 32-bit int gives "0". 2147483648.0 is one past the largest int, while -2147483648.0 is
// the smallest and is kept.
std::vector<Case> cases()
{
    return {
        {"big_endian", cameraHead(true, "Canon", "EOS", 6), QUORVEX_OK, "Canon", "EOS", "6"},
        {"little_endian", cameraHead(false, "Canon", "EOS", 6), QUORVEX_OK, "Canon", "EOS", "6"},
        {"no_app1", jpeg({app0Jfif(), segment(0xDB, Bytes(65, 1)), segment(0xC4, Bytes(20, 0)), scan()}),
            QUORVEX_OK, "", "", ""},
        {"xmp_first", xmpBeforeExif(), QUORVEX_OK, "", "", "0"},
        {"second_orientation_wins", orientationInTwoDirectories(), QUORVEX_OK, "Canon", "", "1"},
        {"make_300_bytes", longMake(), QUORVEX_OK, std::string(254, 'M'), "EOS", "0"},
        {"six_directories", sixLinkedDirectories(), QUORVEX_OK, "Fifth", "", "0"},
        {"value_past_segment", makePointingPastSegment(), QUORVEX_OK, "", "EOS", "8"},
        {"sub_directory_zero", subDirectoryPointerZero(), QUORVEX_OK, "", "EOS", "3"},
        {"offsets_near_2_32", offsetsNearTop(), QUORVEX_OK, "", "EOS", "6"},
        {"first_offset_near_2_32", firstOffsetNearTop(), QUORVEX_OK, "", "", "0"},
        {"self_pointing_64k", selfPointingDirectories(), QUORVEX_OK, "", "", "0"},
        {"float_orientation", withOrientationEntry(false, [](const Tiff& t) { return t.floatValue(274, 6.0f); }),
            QUORVEX_OK, "Canon", "", "6"},
        {"float_orientation_be", withOrientationEntry(true, [](const Tiff& t) { return t.floatValue(274, 8.0f); }),
            QUORVEX_OK, "Canon", "", "8"},
        {"double_orientation", withOrientationEntry(true, [](const Tiff& t) { return t.doubleValue(274, 3.0); }),
            QUORVEX_OK, "Canon", "", "3"},
        {"float_nan", withOrientationEntry(false,
                          [](const Tiff& t) { return t.floatValue(274, std::numeric_limits<float>::quiet_NaN()); }),
            QUORVEX_OK, "Canon", "", "0"},
        {"double_huge", withOrientationEntry(false, [](const Tiff& t) { return t.doubleValue(274, 1e300); }),
            QUORVEX_OK, "Canon", "", "0"},
        {"float_infinite", withOrientationEntry(false,
                               [](const Tiff& t) { return t.floatValue(274, std::numeric_limits<float>::infinity()); }),
            QUORVEX_OK, "Canon", "", "0"},
        {"double_beyond_int", withOrientationEntry(true, [](const Tiff& t) { return t.doubleValue(274, 2147483648.0); }),
            QUORVEX_OK, "Canon", "", "0"},
        // Whole numbers outside 1 to 8 are kept as the file says them; only 1 to 8 name a turn.
        {"double_negative", withOrientationEntry(true, [](const Tiff& t) { return t.doubleValue(274, -6.0); }),
            QUORVEX_OK, "Canon", "", "-6"},
        {"double_int_min", withOrientationEntry(false, [](const Tiff& t) { return t.doubleValue(274, -2147483648.0); }),
            QUORVEX_OK, "Canon", "", "-2147483648"},
        {"double_fraction_truncated", withOrientationEntry(true, [](const Tiff& t) { return t.doubleValue(274, 6.75); }),
            QUORVEX_OK, "Canon", "", "6"},
        {"short_nine", withOrientationEntry(false, [](const Tiff& t) { return t.shortValue(274, 9); }),
            QUORVEX_OK, "Canon", "", "9"},
        {"short_65535", withOrientationEntry(true, [](const Tiff& t) { return t.shortValue(274, 65535); }),
            QUORVEX_OK, "Canon", "", "65535"},
        {"zero_in_thumbnail_replaces_six", orientationInTwoDirectories(0), QUORVEX_OK, "Canon", "", "0"},
        {"nine_in_thumbnail_replaces_six", orientationInTwoDirectories(9), QUORVEX_OK, "Canon", "", "9"},
        {"rational_six", withOrientationEntry(true, [](const Tiff& t) { return t.rational(274, RATIONAL, 12, 2); }),
            QUORVEX_OK, "Canon", "", "6"},
        {"rational_zero_denominator",
            withOrientationEntry(false, [](const Tiff& t) { return t.rational(274, SRATIONAL, 6, 0); }), QUORVEX_OK,
            "Canon", "", "0"},
        {"orientation_without_components",
            withOrientationEntry(false, [](const Tiff&) { return Entry {274, DOUBLE, 0, {}}; }), QUORVEX_OK,
            "Canon", "", "0"},
        {"empty_file", {}, QUORVEX_JPEG_FORMAT_ERROR, "", "", ""},
        {"png", pngSignature(), QUORVEX_JPEG_FORMAT_ERROR, "", "", ""},
        {"text_named_jpg", Bytes {'h', 'e', 'l', 'l', 'o'}, QUORVEX_JPEG_FORMAT_ERROR, "", "", ""},
        {"ends_before_marker", Bytes {0xFF, 0xD8, 0xFF}, QUORVEX_FILE_ERROR, "", "", ""},
        {"length_below_two", Bytes {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01, 0, 0}, QUORVEX_MEMORY_ERROR, "", "", ""},
        {"ends_inside_length", Bytes {0xFF, 0xD8, 0xFF, 0xE1, 0x00}, QUORVEX_MEMORY_ERROR, "", "", ""},
        {"ends_inside_app1", truncatedInsideApp1(), QUORVEX_JPEG_FORMAT_ERROR, "", "", ""},
        {"app1_of_4_bytes", jpeg({segment(0xE1, {'E', 'x'}), scan()}), QUORVEX_OK, "", "", "0"},
        {"app1_of_15_bytes", app1Sized(13), QUORVEX_OK, "", "", "0"},
        {"app1_header_only", app1Sized(14), QUORVEX_OK, "", "", "0"},
        {"restart_markers_skipped", [] {
             // Restart markers have no length field, so a reader that took one for a segment would
             // jump to a wrong place. The second one, D7, also has a fill byte FF in front. The
             // camera head is appended without its first two bytes, since the start-of-image
             // marker is already there.
             Bytes b = {0xFF, 0xD8, 0xFF, 0xD0, 0xFF, 0xFF, 0xD7};
             Bytes rest = cameraHead(false, "A", "B", 3);
             b.insert(b.end(), rest.begin() + 2, rest.end());
             return b;
         }(),
            QUORVEX_OK, "A", "B", "3"},
    };
}

class ExifCases : public ::testing::TestWithParam<Case> {};

// Defined above the instantiation that uses it, because variables at namespace scope in one
// translation unit are initialized in the order of their definition.
std::vector<Case> allCases = cases();

TEST_P(ExifCases, FromMemory)
{
    const Case& c = GetParam();
    const ExifOut out = readBytes(c.bytes);
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(out.make, c.make);
    EXPECT_EQ(out.model, c.model);
    EXPECT_EQ(out.orientation, c.orientation);
}

// Expects the same results as FromMemory, so the two entry points cannot drift apart. The file
// name mixes Cyrillic and accented letters to exercise the path conversion.
TEST_P(ExifCases, FromFileWithNonAsciiName)
{
    const Case& c = GetParam();
    TempDir dir;
    const fs::path path = dir / (std::string("Фото é ") + c.name + ".jpg");
    writeFile(path, c.bytes);
    const ExifOut out = readPath(path);
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(out.make, c.make);
    EXPECT_EQ(out.model, c.model);
    EXPECT_EQ(out.orientation, c.orientation);
}

INSTANTIATE_TEST_SUITE_P(Heads, ExifCases, ::testing::ValuesIn(allCases),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(ExifReader, MissingFileAndNullPathGive410)
{
    TempDir dir;
    EXPECT_EQ(readPath(dir / "missing.jpg").status, QUORVEX_FILE_ERROR);
    char make[EXIF_TEXT_SIZE] = "stale";
    // Null output pointers for model and orientation are accepted, and the make is still cleared
    // although there is no path to open.
    EXPECT_EQ(read_jpeg_exif(nullptr, make, nullptr, nullptr), QUORVEX_FILE_ERROR);
    EXPECT_STREQ(make, "");
}

TEST(ExifReader, StopsAtFirstApp1WithoutReadingTheScan)
{
    // Everything after the first APP1 is garbage that would fail any reader looking further.
    Bytes b = cameraHead(true, "Canon", "EOS", 6);
    // scan() is the last piece of the head, so taking off its size leaves the data ending exactly
    // behind the APP1. The run of FF that follows looks like fill bytes with no marker at the end.
    b.resize(b.size() - scan().size());
    b.insert(b.end(), 100000, 0xFF);
    const ExifOut out = readBytes(b);
    EXPECT_EQ(out.status, QUORVEX_OK);
    EXPECT_EQ(out.orientation, "6");
}

TEST(ExifReader, ValueAsNumberReadsInSegmentByteOrder)
{
    const uint8_t be[] = {0x00, 0x06, 0, 0};
    const uint8_t le[] = {0x06, 0x00, 0, 0};
    // The byte order decides the value: 00 06 is 6 in big-endian order but would be 1536 if read
    // the other way round.
    EXPECT_EQ(exif_value_as_number(be, 4, SHORT, true), 6.0);
    EXPECT_EQ(exif_value_as_number(le, 4, SHORT, false), 6.0);
    const uint8_t minusOne[] = {0xFF, 0xFF, 0xFF, 0xFF};
    // The same four bytes are -1 as a signed type and 4294967295 as an unsigned one; a double
    // holds both exactly, so plain equality works.
    EXPECT_EQ(exif_value_as_number(minusOne, 4, SLONG, true), -1.0);
    EXPECT_EQ(exif_value_as_number(minusOne, 4, LONG, true), 4294967295.0);
    // Too few bytes for one component, and types without a number, give 0.
    EXPECT_EQ(exif_value_as_number(be, 1, SHORT, true), 0.0);
    EXPECT_EQ(exif_value_as_number(be, 4, ASCII, true), 0.0);
}

// Two threads reading a little-endian and a big-endian head at the same time each get their own
// values: the reader keeps byte order and orientation count per call.
TEST(ExifReader, ConcurrentReadersKeepTheirOwnState)
{
    const Bytes little = cameraHead(false, "Little", "LE", 6);
    const Bytes big = cameraHead(true, "Big", "BE", 8);
    std::vector<std::thread> threads;
    // One counter per thread: each thread writes only its own element and the counters are read
    // after the joins, so no lock is needed.
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while the threads run; everything
        // captured by reference outlives the joins.
        threads.emplace_back([&, t] {
            const Bytes& mine = t % 2 ? big : little;
            const std::string make = t % 2 ? "Big" : "Little";
            const std::string orientation = t % 2 ? "8" : "6";
            for (int i = 0; i < 2000; ++i) {
                const ExifOut out = readBytes(mine);
                if (out.status != QUORVEX_OK || out.make != make || out.orientation != orientation)
                    ++failures[size_t(t)];
            }
        });
    }
    for (auto& th : threads)
        th.join();
    for (int f : failures)
        EXPECT_EQ(f, 0);
}

// ---- real photos ----

fs::path photoDir(const char* kind)
{
    return fs::path(TESSALOC_TEST_DATA_DIR) / "dresden" / kind;
}

std::vector<fs::path> photos(const char* kind)
{
    std::vector<fs::path> out;
    std::error_code ec;
    // With the error code, a folder that cannot be opened gives an empty list instead of an
    // exception, and the callers turn that into a skip.
    for (const auto& e : fs::directory_iterator(photoDir(kind), ec)) {
        if (e.path().extension() == ".JPG")
            out.push_back(e.path());
    }
    // Directory order is unspecified; sorting makes front() pick the same photo on every run over
    // the same folder.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(ExifReaderOnPhotos, MakeModelAndOrientation)
{
    const auto ff = photos("ff-jpg");
    const auto nat = photos("nat-jpg");
    if (ff.empty() || nat.empty())
        GTEST_SKIP() << "real photos not found under " << TESSALOC_TEST_DATA_DIR << "/dresden";
    // The pairs hold pointers so that the lists of paths are not copied.
    for (const auto& [list, orientation] : {std::pair {&ff, "6"}, std::pair {&nat, "1"}}) {
        for (const auto& p : *list) {
            SCOPED_TRACE(p.string());
            const ExifOut out = readPath(p);
            EXPECT_EQ(out.status, QUORVEX_OK);
            EXPECT_EQ(out.make, "NIKON CORPORATION");
            EXPECT_EQ(out.model, "NIKON D70");
            EXPECT_EQ(out.orientation, orientation);
        }
    }
}

// ---- mutations ----

// A head as rich as a camera's: IFD0 with make, model, orientation and both sub-directory
// pointers, an Exif and an interoperability directory, and a thumbnail directory.
Bytes richHead(bool bigEndian)
{
    // The sub-directory pointers start as 0 and are filled in once their targets have been
    // appended. setValue addresses entries by position, 4 in IFD0 and 2 in the Exif directory, so
    // adding or moving an entry means changing those indexes too.
    Tiff t(bigEndian);
    const uint32_t ifd0 = t.addIfd({t.ascii(271, "NIKON CORPORATION"), t.ascii(272, "NIKON D70"),
        t.shortValue(274, 6), t.rational(282, RATIONAL, 300, 1), t.pointer(34665, 0)});
    const uint32_t exif = t.addIfd({t.rational(33434, RATIONAL, 1, 60), t.ascii(36867, "2004:01:01 00:00:00"),
        t.pointer(40965, 0), Entry {37500, 7, 16, Bytes(16, 0xAB)}});
    const uint32_t interop = t.addIfd({t.ascii(1, "R98")});
    const uint32_t ifd1 = t.addIfd({t.shortValue(274, 1), t.shortValue(259, 6)});
    t.setValue(ifd0, 4, exif);
    t.setValue(exif, 2, interop);
    t.setNext(ifd0, ifd1);
    return jpeg({app0Jfif(), app1Exif(t.bytes()), scan()});
}

// The head of a file up to the end of its first APP1 (or the whole of what is given).
Bytes headThroughApp1(const Bytes& file)
{
    // Starts behind the two bytes of the start-of-image marker. A segment's length counts its own
    // two bytes but not the marker, hence the step of 2 + length. A last segment that claims more
    // than the file holds is clamped at the end.
    size_t pos = 2;
    while (pos + 4 <= file.size() && file[pos] == 0xFF) {
        const uint8_t marker = file[pos + 1];
        const size_t length = size_t(file[pos + 2]) << 8 | file[pos + 3];
        pos += 2 + length;
        if (marker == 0xE1 || marker == 0xDA)
            break;
    }
    return Bytes(file.begin(), file.begin() + std::min(pos, file.size()));
}

// The region decoder on the same bytes: a refusal, or exactly the part asked for.
void expectDecoderSane(const Bytes& b)
{
    // The ASSERT macros only leave this function, so a caller has to check HasFatalFailure before
    // going on.
    jpeg_region_decoder decoder(b.data(), b.size());
    jpeg_frame_s frame;
    const jpeg_outcome header = decoder.read_frame(&frame);
    ASSERT_TRUE(header == JPEG_DECODED || header == JPEG_BROKEN || header == JPEG_UNSUPPORTED) << header;
    if (header != JPEG_DECODED)
        return;
    ASSERT_GT(frame.width, 0);
    ASSERT_GT(frame.height, 0);
    // The central crop, or the whole of a smaller picture.
    const cv::Size size(std::min(frame.width, 448), std::min(frame.height, 448));
    // A frame 3008 wide gives a part 448 wide starting at x = 1280; one 100 wide is taken whole
    // from x = 0. The part therefore always lies inside the frame.
    const cv::Rect part(cv::Point((frame.width - size.width) / 2, (frame.height - size.height) / 2), size);
    cv::Mat pixels;
    const jpeg_outcome decoded = decoder.decode(part, true, &pixels);
    // Once the header has been accepted, "unsupported" is no longer a valid answer: the data
    // either decodes or is broken.
    ASSERT_TRUE(decoded == JPEG_DECODED || decoded == JPEG_BROKEN) << decoded;
    if (decoded == JPEG_DECODED) {
        ASSERT_EQ(pixels.size(), size);
        ASSERT_EQ(pixels.type(), CV_8UC3);
    }
}

void expectSane(const Bytes& b)
{
    expectDecoderSane(b);
    if (::testing::Test::HasFatalFailure())
        return;
    const ExifOut out = readBytes(b);
    ASSERT_TRUE(out.status == QUORVEX_OK || out.status == QUORVEX_FILE_ERROR
        || out.status == QUORVEX_JPEG_FORMAT_ERROR || out.status == QUORVEX_MEMORY_ERROR)
        << out.status;
    ASSERT_LE(out.make.size(), EXIF_MAX_TEXT);
    ASSERT_LE(out.model.size(), EXIF_MAX_TEXT);
    // Empty text is left out because stoll throws on it.
    if (!out.orientation.empty()) {
        // A decimal int, nothing more.
        size_t used = 0;
        const long long value = std::stoll(out.orientation, &used);
        // used is the number of characters stoll consumed, so "6x" would give 1 against a size of
        // 2 and fail.
        ASSERT_EQ(used, out.orientation.size()) << out.orientation;
        ASSERT_GE(value, std::numeric_limits<int32_t>::min());
        ASSERT_LE(value, std::numeric_limits<int32_t>::max());
    }
    if (out.status != QUORVEX_OK) {
        ASSERT_EQ(out.make, "");
        ASSERT_EQ(out.orientation, "");
    }
}

// Sends every prefix of base and 6000 altered copies through expectSane. base must not be empty,
// because the position range ends at size - 1. The fixed seed makes a failing round repeatable
// with the same standard library.
void mutate(const Bytes& base, unsigned seed)
{
    // Every truncation.
    for (size_t n = 0; n <= base.size(); ++n) {
        // The prefix is copied into its own vector, so a read beyond the cut leaves the buffer
        // instead of quietly finding the rest of the head.
        expectSane(Bytes(base.begin(), base.begin() + n));
        if (::testing::Test::HasFatalFailure())
            return;
    }
    // Byte flips: one to four positions set to random values, or to values that matter to the
    // walk (0, 0xFF, small counts).
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> pos(0, base.size() - 1);
    std::uniform_int_distribution<int> value(0, 255);
    std::uniform_int_distribution<int> flips(1, 4);
    const uint8_t special[] = {0x00, 0xFF, 0x01, 0x08, 0x0C, 0x7F, 0x80};
    for (int round = 0; round < 6000; ++round) {
        // Each round starts again from the intact head, so damage does not add up and most of the
        // structure stays walkable.
        Bytes b = base;
        for (int k = flips(rng); k > 0; --k) {
            const int v = value(rng);
            // Draws below 40 pick from the special list by remainder, so 10 gives index 3, which
            // is 0x08; larger draws are written as they are. The same position can come up twice,
            // so fewer bytes may change than were drawn.
            b[pos(rng)] = v < 40 ? special[size_t(v) % sizeof special] : uint8_t(v);
        }
        expectSane(b);
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

TEST(ExifReaderMutations, BuiltHeadsSurviveTruncationsAndFlips)
{
    const Bytes big = richHead(true);
    const Bytes little = richHead(false);
    // The intact heads must parse first, or the mutations would only exercise early refusals. The
    // orientation is "1" because the thumbnail directory comes after IFD0, which says 6.
    ASSERT_EQ(readBytes(big).make, "NIKON CORPORATION");
    ASSERT_EQ(readBytes(little).orientation, "1");
    mutate(big, 20261212u);
    mutate(little, 4242u);
}

TEST(ExifReaderMutations, RealPhotoHeadSurvivesTruncationsAndFlips)
{
    const auto ff = photos("ff-jpg");
    if (ff.empty())
        GTEST_SKIP() << "real photos not found under " << TESSALOC_TEST_DATA_DIR << "/dresden";
    const Bytes head = headThroughApp1(readFile(ff.front()));
    ASSERT_EQ(readBytes(head).model, "NIKON D70");
    mutate(head, 7u);
}

// The same photo's whole header, its frame and tables included, and the start of its coded
// data: every cut and flip reaches the region decoder's header reading and its skipping.
TEST(ExifReaderMutations, RealPhotoHeaderAndFirstRowsSurviveTruncationsAndFlips)
{
    const auto ff = photos("ff-jpg");
    if (ff.empty())
        GTEST_SKIP() << "real photos not found under " << TESSALOC_TEST_DATA_DIR << "/dresden";
    const Bytes file = readFile(ff.front());
    // Walks the segments up to the start-of-scan marker and stops on it, so that the scan header
    // can be stepped over separately below.
    size_t pos = 2;
    while (pos + 4 <= file.size() && file[pos] == 0xFF && file[pos + 1] != 0xDA)
        pos += 2 + (size_t(file[pos + 2]) << 8 | file[pos + 3]);
    ASSERT_LT(pos + 4, file.size());
    // Steps over the scan header; pos is now at the first byte of coded data, and 2048 bytes of
    // that are kept.
    pos += 2 + (size_t(file[pos + 2]) << 8 | file[pos + 3]);
    const Bytes head(file.begin(), file.begin() + long(pos + 2048));
    jpeg_region_decoder decoder(head.data(), head.size());
    jpeg_frame_s frame;
    ASSERT_EQ(decoder.read_frame(&frame), JPEG_DECODED);
    // The known width shows that the frame header lies within the cut piece and is readable before
    // anything is altered.
    ASSERT_EQ(frame.width, 3008);
    mutate(head, 20260101u);
}

} // namespace
