/*
 * Checks how photos are read from disk, which of them are turned upright, which broken or unusual
 * files give an empty image, and how the helpers crop, scale, rotate, write and convolve. Most
 * reading tests build a picture in memory, write it into a TempDir, read it back through the
 * reader and compare the result with stored(), the same bytes decoded by OpenCV without a turn.
 * Because turned() rotates that decoded reference and not the source pattern, the comparison can
 * demand equal pixels although JPEG is lossy. The log test changes process-wide logging state and
 * has to put it back before it ends.
 */
#include "image_input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "exif_fixture.h"
#include "exif_header.h"
#include "jpeg_encoder.h"
#include "mapped_file.h"
#include "platform/text.h"
#include "quorvex/log.h"

namespace fs = std::filesystem;
using namespace exif_fixture;

namespace {

// The readers take wide paths, so the path's bytes are read as UTF-8, which the non-ASCII case
// depends on. Callers use c_str() on the returned temporary inside one call expression; keeping
// that pointer longer would leave it dangling.
std::wstring wide(const fs::path& p)
{
    return platform::fromUtf8(p.string());
}

// A picture whose every quarter turn looks different.
cv::Mat pattern(int cols, int rows)
{
    // cv::Mat takes rows before columns, the reverse of this function's parameters and of
    // cv::Size.
    cv::Mat m(rows, cols, CV_8UC3);
    // The channels grow along x, along y and along both, so a rotation moves every value to a
    // place that gives it away. The uchar casts wrap: row 37 gives 259, stored as 3.
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
            m.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x * 5), uchar(y * 7), uchar((x * y) % 251));
    return m;
}

// Even at quality 95 the pixels change, so tests compare with stored() of these bytes and not with
// the matrix passed in.
Bytes encodeJpeg(const cv::Mat& m)
{
    Bytes out;
    cv::imencode(".jpg", m, out, {cv::IMWRITE_JPEG_QUALITY, 95});
    return out;
}

Bytes orientationApp1(uint16_t orientation)
{
    // Tags 271, 272 and 274 are make, model and orientation, listed in the ascending order that
    // TIFF asks for. The tests expect "Maker" back from the reader.
    Tiff t(true);
    t.addIfd({t.ascii(271, "Maker"), t.ascii(272, "Model"), t.shortValue(274, orientation)});
    return app1Exif(t.bytes());
}

// A JPEG of the given stored size, with an orientation entry when one is given.
Bytes photo(int cols, int rows, std::optional<uint16_t> orientation)
{
    // The condition asks whether an orientation was given, not whether it is nonzero: 0 still
    // writes an entry, while nullopt leaves the JPEG with no added Exif segment.
    const Bytes plain = encodeJpeg(pattern(cols, rows));
    return orientation ? withApp1(plain, orientationApp1(*orientation)) : plain;
}

// What the file holds, decoded without any turn.
cv::Mat stored(const Bytes& bytes)
{
    // OpenCV applies the Exif orientation by default when it loads colour. Without the ignore flag
    // this reference would already be turned and the expected turn would be applied twice.
    return cv::imdecode(bytes, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
}

// Rotations alone; the mirrored Exif orientations have no value here because the reader is
// expected to leave such pictures as stored.
enum class Turn { None, Clockwise, CounterClockwise, Half };

// Builds the expected picture without touching its argument. A quarter turn swaps the sides, so 48
// x 32 becomes 32 x 48, and samePixels() then catches a missing turn by size alone.
cv::Mat turned(const cv::Mat& m, Turn t)
{
    cv::Mat out;
    switch (t) {
    case Turn::None: return m.clone();
    case Turn::Clockwise: cv::rotate(m, out, cv::ROTATE_90_CLOCKWISE); break;
    case Turn::CounterClockwise: cv::rotate(m, out, cv::ROTATE_90_COUNTERCLOCKWISE); break;
    case Turn::Half: cv::rotate(m, out, cv::ROTATE_180); break;
    }
    return out;
}

// Size and type are compared first because cv::norm throws when they differ. NORM_INF is the
// largest difference in a single channel value, so zero means the pictures are identical.
bool samePixels(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// ---- orientation ----

struct TurnCase {
    const char* name;
    // Size as stored in the file, before a turn.
    int cols, rows;
    // With nullopt the photo carries no Exif text, and the test then makes no claim about the text
    // buffers.
    std::optional<uint16_t> orientation;
    Turn upright;   // what w_read_image gives
    Turn landscape; // net turn once rotate_to_landscape follows
};

// The case's name in test listings, instead of its bytes.
void PrintTo(const TurnCase& c, std::ostream* out)
{
    *out << c.name;
}

class Orientation : public ::testing::TestWithParam<TurnCase> {};

// Follows one photo through the reader and then through rotate_to_landscape, comparing both
// results with turns of the same stored pixels. For landscape_6 the 48 x 32 picture is turned
// clockwise to 32 x 48; being portrait, it is turned clockwise once more, so the net turn is Half.
TEST_P(Orientation, ReadTurnsByExifAndLandscapeFollows)
{
    const auto& c = GetParam();
    TempDir dir;
    const fs::path path = dir / "photo.jpg";
    const Bytes bytes = photo(c.cols, c.rows, c.orientation);
    writeFile(path, bytes);
    const cv::Mat plain = stored(bytes);
    // Without this check a failed decoding of the reference would make the comparisons below
    // meaningless.
    ASSERT_FALSE(plain.empty());

    char make[EXIF_TEXT_SIZE] = {}, model[EXIF_TEXT_SIZE] = {}, orientation[EXIF_TEXT_SIZE] = {};
    cv::Mat image;
    const cv::Mat returned = w_read_image(image, wide(path).c_str(), cv::IMREAD_COLOR, make, model, orientation, true);
    EXPECT_TRUE(samePixels(image, turned(plain, c.upright)));
    // The returned cv::Mat has to share its pixel buffer with image rather than hold a copy.
    EXPECT_EQ(returned.data, image.data);
    if (c.orientation) {
        EXPECT_STREQ(make, "Maker");
        // The text reports what the file says, "6" for instance, even though the pixels have
        // already been turned.
        EXPECT_EQ(std::string(orientation), std::to_string(*c.orientation));
    }
    // Works in place on the picture just read, so the net turn is measured from the stored pixels.
    rotate_to_landscape(image);
    EXPECT_TRUE(samePixels(image, turned(plain, c.landscape)));

    // Without normalisation, and through the stored-pixel reader, the pixels stay as stored.
    cv::Mat unturned;
    w_read_image(unturned, wide(path).c_str(), cv::IMREAD_COLOR, make, model, orientation, false);
    EXPECT_TRUE(samePixels(unturned, plain));
    w_read_image_stored(unturned, wide(path).c_str(), cv::IMREAD_COLOR, make, model, orientation);
    EXPECT_TRUE(samePixels(unturned, plain));
    if (c.orientation) {
        EXPECT_EQ(std::string(orientation), std::to_string(*c.orientation));
    }
}

// The landscape column adds a clockwise quarter turn whenever the upright picture is taller than
// wide. portrait_3 stays 32 x 48 after its half turn, and 180 + 90 = 270 degrees clockwise is one
// counterclockwise turn; in landscape_8 the two quarter turns cancel. square_6 gets no second turn
// because 40 x 40 is not portrait. The case names end up in test names, which may hold just
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, Orientation,
    ::testing::Values(TurnCase {"landscape_none", 48, 32, std::nullopt, Turn::None, Turn::None},
        TurnCase {"landscape_1", 48, 32, 1, Turn::None, Turn::None},
        TurnCase {"landscape_2", 48, 32, 2, Turn::None, Turn::None},
        // Read and kept as written, but no turn: only 3, 6 and 8 turn a picture.
        TurnCase {"landscape_0", 48, 32, 0, Turn::None, Turn::None},
        TurnCase {"landscape_9", 48, 32, 9, Turn::None, Turn::None},
        TurnCase {"portrait_9", 32, 48, 9, Turn::None, Turn::Clockwise},
        TurnCase {"landscape_8", 48, 32, 8, Turn::CounterClockwise, Turn::None},
        TurnCase {"landscape_6", 48, 32, 6, Turn::Clockwise, Turn::Half},
        TurnCase {"landscape_3", 48, 32, 3, Turn::Half, Turn::Half},
        TurnCase {"portrait_none", 32, 48, std::nullopt, Turn::None, Turn::Clockwise},
        TurnCase {"portrait_1", 32, 48, 1, Turn::None, Turn::Clockwise},
        TurnCase {"portrait_6", 32, 48, 6, Turn::Clockwise, Turn::Clockwise},
        TurnCase {"portrait_8", 32, 48, 8, Turn::CounterClockwise, Turn::CounterClockwise},
        TurnCase {"portrait_3", 32, 48, 3, Turn::Half, Turn::CounterClockwise},
        TurnCase {"square_6", 40, 40, 6, Turn::Clockwise, Turn::Clockwise}),
    [](const auto& info) { return std::string(info.param.name); });

// The same JPEG bytes with orientation 6 are stored under four names, so the name alone decides
// whether they are turned. The extension is matched without regard to case, and x.png still
// decodes as the JPEG it is but stays unturned.
TEST(ImageInput, OnlyJpegNamesAreTurned)
{
    TempDir dir;
    const Bytes bytes = photo(48, 32, 6);
    const cv::Mat plain = stored(bytes);
    struct Case {
        const char* name;
        bool turned;
    };
    for (const Case c : {Case {"x.JPEG", true}, Case {"x.Jpg", true}, Case {"x.png", false}, Case {"x", false}}) {
        writeFile(dir / c.name, bytes);
        cv::Mat image;
        read_image_for_view(image, wide(dir / c.name).c_str(), cv::IMREAD_COLOR, true);
        EXPECT_TRUE(samePixels(image, turned(plain, c.turned ? Turn::Clockwise : Turn::None))) << c.name;
    }
}

// The turn has to work for other load flags as well. OpenCV itself ignores Exif orientation under
// IMREAD_UNCHANGED, so the swap from 48 x 32 to 32 x 48 there must come from the reader.
TEST(ImageInput, GreyAndUnchangedFlags)
{
    TempDir dir;
    const Bytes bytes = photo(48, 32, 6);
    writeFile(dir / "g.jpg", bytes);
    cv::Mat grey;
    read_image_for_view(grey, wide(dir / "g.jpg").c_str(), cv::IMREAD_GRAYSCALE, true);
    EXPECT_EQ(grey.type(), CV_8UC1);
    EXPECT_EQ(grey.size(), cv::Size(32, 48));
    cv::Mat unchanged;
    read_image_for_view(unchanged, wide(dir / "g.jpg").c_str(), cv::IMREAD_UNCHANGED, true);
    EXPECT_EQ(unchanged.size(), cv::Size(32, 48));
}

// With the log pointed at a file, reading says what it did to the picture.
TEST(ImageInput, LogsWhatItTurned)
{
    TempDir dir;
    writeFile(dir / "turned.jpg", photo(48, 32, 6));
    // A PNG name is not subject to turning, so this picture produces the third expected line, the
    // one about no normalization.
    cv::imwrite((dir / "flat.png").string(), pattern(8, 8));
    FILE* log = std::fopen((dir / "log.txt").c_str(), "wb");
    ASSERT_NE(log, nullptr);
    Output2FILE::SetStream(log, QUORVEX_LOG_LEVELS);
    // The level is shared by the whole process, so it is saved here and restored below; otherwise
    // later tests would run with DEBUG4 logging.
    const TLogLevel previous = Log<Output2FILE>::ReportingLevel();
    Log<Output2FILE>::ReportingLevel() = DEBUG4;
    cv::Mat image;
    read_image_for_view(image, wide(dir / "turned.jpg").c_str(), cv::IMREAD_COLOR, true);
    read_image_for_view(image, wide(dir / "flat.png").c_str(), cv::IMREAD_COLOR, true);
    // The stream is detached before fclose, or a later log call would write to a closed FILE.
    Output2FILE::SetStream(nullptr, QUORVEX_LOG_LEVELS);
    Log<Output2FILE>::ReportingLevel() = previous;
    // Closing flushes buffered lines, so the file has to be closed before it is read back.
    std::fclose(log);
    const Bytes text = readFile(dir / "log.txt");
    const std::string written(text.begin(), text.end());
    // Each text is searched for anywhere in the log, so prefixes and extra lines around it do no
    // harm.
    for (const char* line : {"rotate_for_view_based_on_exif() -- Exif orientation: 6\n",
             "rotate_for_view_based_on_exif() - exif orientation was 6 (changed to 1)\n",
             "w_read_image() - no orientation normalization\n"})
        EXPECT_NE(written.find(line), std::string::npos) << line << " in\n" << written;
}

// ---- hostile files ----

Bytes claimingSize(int cols, int rows)
{
    // Takes a real 16 x 16 JPEG and overwrites just the size in its frame header, leaving scan
    // data for far fewer pixels than the header claims.
    Bytes b = encodeJpeg(pattern(16, 16));
    // Written as i + 9 < size so that b[i + 8] stays in range and the unsigned size is never
    // reduced below zero.
    for (size_t i = 0; i + 9 < b.size(); ++i) {
        if (b[i] == 0xFF && b[i + 1] == 0xC0) {
            // After the marker come a two-byte length and one byte of precision, then height and
            // width, high byte first. 40000 is 0x9C40 and is stored as 9C 40.
            b[i + 5] = uint8_t(rows >> 8);
            b[i + 6] = uint8_t(rows);
            b[i + 7] = uint8_t(cols >> 8);
            b[i + 8] = uint8_t(cols);
            return b;
        }
    }
    // Reached when the encoder wrote no baseline frame header. The unchanged JPEG is returned, but
    // the test is already marked as failed.
    ADD_FAILURE() << "no SOF0 marker";
    return b;
}

// The bytes are made inside the test, not while tests are being listed.
struct HostileCase {
    const char* name;
    // Kept apart from name because a test name must be plain ASCII, while one of these files has
    // Cyrillic letters and an emoji in its name.
    std::string fileName;
    // A plain function pointer, so the lambdas in the table may not capture anything.
    Bytes (*bytes)();
    // True where a picture is expected, false where the image has to come back empty.
    bool decodes;
};

// The case's name in test listings, instead of its bytes.
void PrintTo(const HostileCase& c, std::ostream* out)
{
    *out << c.name;
}

class HostileImages : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileImages, EmptyImageOrAPictureNeverAThrow)
{
    const auto& c = GetParam();
    TempDir dir;
    const fs::path path = dir / c.fileName;
    writeFile(path, c.bytes());
    // The buffers start with text in them, as buffers reused by a caller would. The strlen check
    // below asks that make still ends inside its array.
    char make[EXIF_TEXT_SIZE] = "x", model[EXIF_TEXT_SIZE] = "x", orientation[EXIF_TEXT_SIZE] = "x";
    cv::Mat image;
    ASSERT_NO_THROW(w_read_image(image, wide(path).c_str(), cv::IMREAD_COLOR, make, model, orientation, true));
    EXPECT_EQ(!image.empty(), c.decodes);
    EXPECT_LT(std::strlen(make), EXIF_TEXT_SIZE);
}

// 40000 x 40000 is 1.6 billion pixels, above OpenCV's default limit of 2^30, while 20000 x 20000
// is 400 million and below it, so that file has to be refused for lack of data. A bad Exif segment
// alone must not cost the picture: app1_of_4_bytes holds two payload bytes, too few for the Exif
// identifier, and still decodes.
INSTANTIATE_TEST_SUITE_P(Files, HostileImages,
    ::testing::Values(HostileCase {"empty", "empty.jpg", [] { return Bytes {}; }, false},
        HostileCase {"only_soi", "soi.jpg", [] { return Bytes {0xFF, 0xD8}; }, false},
        HostileCase {"header_only", "head.jpg",
            [] {
                // The first 200 bytes are a proper beginning, so nothing but the early end of the
                // file is wrong.
                const Bytes good = photo(48, 32, 6);
                return Bytes(good.begin(), good.begin() + 200);
            },
            false},
        HostileCase {"claims_40000_square", "huge.jpg", [] { return claimingSize(40000, 40000); }, false},
        // Within the decoder's own pixel limit, but a few hundred bytes cannot hold that picture.
        HostileCase {"claims_20000_square", "large.jpg", [] { return claimingSize(20000, 20000); }, false},
        // Plausible for its size, but its data ends long before the 640 x 480 picture it claims:
        // refused instead of filled with grey.
        HostileCase {"claims_640x480", "fits.jpg", [] { return claimingSize(640, 480); }, false},
        HostileCase {"text_named_jpg", "notes.jpg",
            [] { return Bytes {'n', 'o', 't', ' ', 'a', ' ', 'p', 'h', 'o', 't', 'o'}; }, false},
        HostileCase {"app1_of_4_bytes", "short.jpg",
            [] { return withApp1(encodeJpeg(pattern(16, 16)), segment(0xE1, {'E', 'x'})); }, true},
        HostileCase {"non_ascii_path", "\u0424\u043E\u0442\u043E \u00E9\U0001F600.jpg",
            [] { return photo(48, 32, 6); }, true},
        // Arithmetic coding has no bit-per-block floor: a flat 4000 x 3000 picture is a few
        // hundred bytes and a valid photo.
        HostileCase {"arithmetic_flat_4000x3000", "flat.jpg",
            [] {
                jpeg_encoder::options arithmetic;
                arithmetic.arithmetic = true;
                return jpeg_encoder::encode(cv::Mat(3000, 4000, CV_8UC3, cv::Scalar(60, 70, 80)), arithmetic);
            },
            true}),
    [](const auto& info) { return std::string(info.param.name); });

// A JPEG cut short is refused rather than decoded with a grey lower part; one that lacks only
// its end marker has every pixel and decodes whole.
TEST(ImageInput, TruncatedJpegIsRefusedUnlessOnlyItsEndMarkerIsCut)
{
    TempDir dir;
    const Bytes full = photo(48, 32, 6);
    const cv::Mat intact = stored(full);
    struct Case {
        // Number of bytes kept from the start, not the number removed.
        size_t cut;
        bool decodes;
    };
    // The end marker is the two bytes FF D9. Dropping one byte breaks just the marker, while
    // dropping ten also takes eight bytes in front of it, and that is enough for a refusal.
    for (const Case c : {Case {full.size() / 2, false}, Case {full.size() - 10, false}, Case {full.size() - 1, true}}) {
        writeFile(dir / "cut.jpg", Bytes(full.begin(), full.begin() + long(c.cut)));
        cv::Mat image;
        // The last argument is false so that orientation 6 is not applied and the result can be
        // compared with intact directly.
        ASSERT_NO_THROW(read_image_for_view(image, wide(dir / "cut.jpg").c_str(), cv::IMREAD_COLOR, false));
        EXPECT_EQ(!image.empty(), c.decodes) << c.cut;
        if (c.decodes) {
            EXPECT_TRUE(samePixels(image, intact)) << c.cut;
        }
    }
}

// Photos of every format the engine reads, made in the test.
struct FormatCase {
    // Also serves as the file's extension, so the CMYK photo is opened as photo.cmyk_jpeg.
    const char* name;
    Bytes (*bytes)();
};

// Texture keeps the compressed formats large; a flat picture could shrink below the three pages
// that the cutting test requires.
Bytes textured_picture(const char* extension)
{
    Bytes out;
    cv::imencode(extension, jpeg_encoder::textured({640, 480}, 9), out);
    return out;
}

jpeg_encoder::options cmyk_options()
{
    jpeg_encoder::options o;
    o.cmyk = true;
    return o;
}

// The bytes are made when an entry's function is called, so the table itself stays cheap to
// construct.
const FormatCase kFormats[] = {
    {"png", [] { return textured_picture(".png"); }},
    {"tiff", [] { return textured_picture(".tiff"); }},
    {"bmp", [] { return textured_picture(".bmp"); }},
    {"jpeg", [] { return textured_picture(".jpg"); }},
    {"cmyk_jpeg", [] { return jpeg_encoder::encode(jpeg_encoder::textured({640, 480}, 9), cmyk_options()); }},
};

// Another program cuts the file while it is mapped (a copy in progress, a network share): reading
// the lost pages raises SIGBUS, which ends in a failed decoding of that photo, for every format
// and not only for those the region decoder reads, never in the end of the process.
TEST(ImageInput, FileCutWhileMappedFailsItsDecodingNotTheProcess)
{
    TempDir dir;
    for (const FormatCase& f : kFormats) {
        SCOPED_TRACE(f.name);
        const Bytes bytes = f.bytes();
        // With 4096-byte pages this guarantees pages that are wholly lost in the longest cut: 4196
        // bytes keep the first page and part of the second, and access from byte 8192 on raises
        // SIGBUS.
        ASSERT_GT(bytes.size(), 3u * 4096u);
        const fs::path path = dir / (std::string("photo.") + f.name);
        // Keeping the full size is the control: truncate then changes nothing and decoding has to
        // succeed.
        for (size_t keep : {bytes.size(), size_t(0), size_t(4096 + 100)}) {
            SCOPED_TRACE("cut to " + std::to_string(keep));
            // The previous round cut the file, so it is written afresh each time.
            writeFile(path, bytes);
            mapped_file file;
            ASSERT_EQ(file.open(wide(path)), mapped_file::MAPPED);
            // The cut has to follow open(). Done earlier, it would just map a shorter file and no
            // mapped page would vanish.
            ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(keep)), 0);
            stored_pixels_s out;
            const bool decoded = decode_mapped_file(file, cv::IMREAD_COLOR, picture_part_chooser(), &out);
            EXPECT_EQ(decoded, keep == bytes.size());
            if (decoded) {
                EXPECT_TRUE(samePixels(out.pixels, stored(bytes)));
            } else {
                // A failed decoding must not leave a partly filled picture behind.
                EXPECT_TRUE(out.pixels.empty());
            }
        }
    }
}

// cv::imdecode fills what it cannot decode of a four-component JPEG with grey; the engine looks
// for damage first, anywhere in the scan, and refuses the photo.
TEST(ImageInput, DamagedFourComponentJpegIsRefused)
{
    TempDir dir;
    const Bytes intact = jpeg_encoder::encode(jpeg_encoder::textured({640, 480}, 10), cmyk_options());
    const size_t start = jpeg_encoder::scan_data_start(intact);
    ASSERT_GT(start, 0u);
    // Halfway through the bytes that follow the headers, so the damage lands in coded pixels. With
    // a start of 600 and a size of 100600 it would be 50600.
    const size_t middle = start + (intact.size() - start) / 2;
    // The file keeps its length, so this damage cannot be noticed from the size alone.
    Bytes zero_tail = intact;
    std::fill(zero_tail.begin() + long(middle), zero_tail.end(), uint8_t(0));
    const Bytes marker = jpeg_encoder::with_marker_over_data(intact, middle);
    struct Case {
        const char* name;
        Bytes bytes;
        bool decodes;
    };
    // Cutting two bytes removes exactly the end marker, so all pixels remain. Cutting twenty also
    // removes 18 bytes before it, which has to be noticed although most of the picture is intact.
    const Case cases[] = {
        {"intact", intact, true},
        {"lacks_only_its_end_marker", Bytes(intact.begin(), intact.end() - 2), true},
        {"cut_in_the_middle", Bytes(intact.begin(), intact.begin() + long(middle)), false},
        {"cut_near_the_end", Bytes(intact.begin(), intact.end() - 20), false},
        {"zero_filled_from_the_middle", zero_tail, false},
        {"end_marker_in_the_data", marker, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The damaged files are all pictures to OpenCV.
        ASSERT_FALSE(stored(c.bytes).empty());
        writeFile(dir / "cmyk.jpg", c.bytes);
        cv::Mat image;
        read_image_for_view(image, wide(dir / "cmyk.jpg").c_str(), cv::IMREAD_COLOR, false);
        EXPECT_EQ(!image.empty(), c.decodes);
        if (c.decodes) {
            EXPECT_TRUE(samePixels(image, stored(c.bytes)));
        }
    }
}

// Peak resident memory of the process (VmHWM) in bytes, or -1.
long long peakResidentBytes()
{
    // The line reads like "VmHWM:   12345 kB". Dropping the six-character label leaves a number
    // that stoll reads past the blanks and up to the unit, and 1024 turns it into bytes. If the
    // file cannot be opened, the loop does not run and -1 is returned.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoll(line.substr(6)) * 1024;
    return -1;
}

// Starts the peak afresh from the present resident size; false where the kernel cannot.
bool resetPeakResident()
{
    std::ofstream refs("/proc/self/clear_refs");
    refs << "5";
    // The value sits in the stream's buffer until it is flushed, so the kernel's refusal would not
    // show in the stream state before this.
    refs.flush();
    return static_cast<bool>(refs);
}

// Files are mapped, not copied: a huge sparse file named .jpg costs nothing while it is read, and
// one of 2 GiB or more is refused before a byte of it is read.
TEST(ImageInput, LargeFilesAreMappedAndFilesOf2GiBOrMoreRefused)
{
    TempDir dir;
    const Bytes jpeg = photo(48, 32, 6);
    constexpr uint64_t GiB = uint64_t(1) << 30;
    struct Case {
        const char* name;
        uint64_t size;
        bool jpegHead; // the file starts with a small JPEG, the rest is a hole
        bool decodes;
    };
    // The sizes surround 2 GiB = 2147483648, one more than a signed 32-bit integer can hold. One
    // byte less is accepted, and 4 GiB would be zero if cut to 32 bits. The 1.5 GiB file is below
    // the limit and fails just because zeros are no picture.
    const Case cases[] = {
        {"4_gib_of_zeros", 4 * GiB, false, false},
        {"2_gib_jpeg", 2 * GiB, true, false},
        {"2_gib_less_a_byte_jpeg", 2 * GiB - 1, true, true},
        {"1_5_gib_of_zeros", 3 * GiB / 2, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / "sparse.jpg";
        writeFile(path, c.jpegHead ? jpeg : Bytes {});
        // Here truncate lengthens the file. The added part is a hole that reads as zeros and takes
        // up no disk blocks.
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.size)), 0);
        // The reset has to come before the first reading, or a higher peak from an earlier test
        // would hide the growth.
        const bool measured = resetPeakResident();
        const long long before = peakResidentBytes();
        cv::Mat image;
        // Null text buffers are allowed when the caller does not want the Exif texts.
        w_read_image(image, wide(path).c_str(), cv::IMREAD_COLOR, nullptr, nullptr, nullptr, false);
        const long long growth = peakResidentBytes() - before;
        EXPECT_EQ(!image.empty(), c.decodes);
        if (c.decodes) {
            // The zeros after the JPEG's end marker must not affect the picture.
            EXPECT_TRUE(samePixels(image, stored(jpeg)));
        }
        // Memory is judged just where the peak could be reset and read. The bound is 64 MiB, far
        // below the smallest file here, so reading a whole file into memory would exceed it.
        if (measured && before > 0) {
            EXPECT_LT(growth, 64ll << 20) << "resident memory grew by " << growth << " bytes";
        }
        fs::remove(path);
    }
}

TEST(ImageInput, MissingFileFolderAndNullPathGiveEmptyImages)
{
    TempDir dir;
    // The image starts with a picture in it, so an empty result shows that the reader cleared it.
    // It is refilled before each further call for the same reason.
    cv::Mat image = pattern(4, 4);
    read_image_for_view(image, wide(dir / "missing.jpg").c_str(), cv::IMREAD_COLOR, true);
    EXPECT_TRUE(image.empty());
    image = pattern(4, 4);
    read_image_for_view(image, wide(dir.path()).c_str(), cv::IMREAD_COLOR, true);
    EXPECT_TRUE(image.empty());
    image = pattern(4, 4);
    read_image_for_view(image, nullptr, cv::IMREAD_COLOR, true);
    EXPECT_TRUE(image.empty());
}

// A named pipe with a photo's name must not block the reader waiting for a writer.
TEST(ImageInput, NamedPipeIsNotWaitedFor)
{
    TempDir dir;
    const fs::path fifo = dir / "pipe.jpg";
    // Nobody opens the other end. An ordinary blocking open for reading would wait for a writer
    // and the test would hang here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    char make[EXIF_TEXT_SIZE], model[EXIF_TEXT_SIZE], orientation[EXIF_TEXT_SIZE];
    cv::Mat image = pattern(4, 4);
    w_read_image(image, wide(fifo).c_str(), cv::IMREAD_COLOR, make, model, orientation, true);
    EXPECT_TRUE(image.empty());
    // The Exif reader opens files by itself, so it is checked separately, and a folder has to give
    // the same error as the pipe.
    EXPECT_EQ(read_jpeg_exif(wide(fifo).c_str(), make, model, orientation), QUORVEX_FILE_ERROR);
    EXPECT_EQ(read_jpeg_exif(wide(dir.path()).c_str(), make, model, orientation), QUORVEX_FILE_ERROR);
}

// ---- real photos ----

TEST(ImageInputOnPhotos, FlatFieldPhotoIsTurnedClockwise)
{
    const fs::path folder = fs::path(TESSALOC_TEST_DATA_DIR) / "dresden" / "ff-jpg";
    std::vector<fs::path> files;
    // With an error code the iterator does not throw for a missing folder but equals the end,
    // which leads to the skip below.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().extension() == ".JPG")
            files.push_back(e.path());
    if (files.empty())
        GTEST_SKIP() << "real photos not found under " << folder;
    // Directory order is unspecified; sorting makes each run pick the same photo, on which the
    // exact make and size below depend.
    std::sort(files.begin(), files.end());
    const fs::path path = files.front();
    char make[EXIF_TEXT_SIZE] = {}, model[EXIF_TEXT_SIZE] = {}, orientation[EXIF_TEXT_SIZE] = {};
    cv::Mat image;
    w_read_image(image, wide(path).c_str(), cv::IMREAD_COLOR, make, model, orientation, true);
    EXPECT_STREQ(make, "NIKON CORPORATION");
    EXPECT_STREQ(orientation, "6");
    const cv::Mat plain = cv::imread(path.string(), cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    ASSERT_EQ(plain.size(), cv::Size(3008, 2000));
    EXPECT_EQ(image.size(), cv::Size(2000, 3008));
    EXPECT_TRUE(samePixels(image, turned(plain, Turn::Clockwise)));
}

// ---- utilities ----

TEST(ImageUtilities, CentralRoi)
{
    struct Case {
        int cols, rows, w, h;
        cv::Rect expected;
    };
    // The offset is half the spare length rounded down to a multiple of 8: (3000 - 448) / 2 = 1276
    // becomes 1272, and (463 - 448) / 2 = 7 becomes 0. A side shorter than the window is taken
    // whole from 0, as in 300 x 1000.
    const Case cases[] = {
        {4000, 3000, 448, 448, {1776, 1272, 448, 448}},
        {1000, 1000, 448, 448, {272, 272, 448, 448}},
        {448, 448, 448, 448, {0, 0, 448, 448}},
        {300, 1000, 448, 448, {0, 272, 300, 448}},
        {1000, 200, 448, 448, {272, 0, 448, 200}},
        {463, 463, 448, 448, {0, 0, 448, 448}},
    };
    for (const auto& c : cases) {
        cv::Rect roi;
        get_central_roi(cv::Mat(c.rows, c.cols, CV_8U), roi, c.w, c.h);
        EXPECT_EQ(roi, c.expected) << c.cols << "x" << c.rows;
    }
}

TEST(ImageUtilities, ResizeToLimit)
{
    struct Case {
        int cols, rows, limit;
        cv::Size expected;
    };
    // The longer side is brought down to the limit and the other follows in proportion; smaller
    // pictures are not enlarged. For 801 x 10 the height is 10 * 800 / 801 = 9.99, which has to
    // round to 10 rather than be cut to 9.
    const Case cases[] = {
        {448, 448, 800, {448, 448}}, {4000, 3000, 800, {800, 600}}, {3000, 4000, 800, {600, 800}},
        {801, 10, 800, {800, 10}},
    };
    for (const auto& c : cases) {
        cv::Mat out;
        resize_to_limit(cv::Mat(c.rows, c.cols, CV_8UC3, cv::Scalar::all(9)), out, c.limit);
        EXPECT_EQ(out.size(), c.expected) << c.cols << "x" << c.rows;
    }
}

TEST(ImageUtilities, QuarterAndHalfTurns)
{
    const cv::Mat portrait = pattern(3, 5);
    // Cloned because the rotation works in place and the original is still needed for the
    // comparison.
    cv::Mat image = portrait.clone();
    rotate_to_landscape(image);
    EXPECT_TRUE(samePixels(image, turned(portrait, Turn::Clockwise)));
    const cv::Mat landscape = pattern(5, 3);
    image = landscape.clone();
    rotate_to_landscape(image);
    EXPECT_TRUE(samePixels(image, landscape));
    cv::Mat half;
    rotate_180(landscape, half);
    EXPECT_TRUE(samePixels(half, turned(landscape, Turn::Half)));
    // "7" is one of the mirrored orientations and, like a null text, has to leave the pixels
    // alone. The image still equals landscape at this point.
    rotate_for_view_based_on_exif(image, "7");
    EXPECT_TRUE(samePixels(image, landscape));
    rotate_for_view_based_on_exif(image, nullptr);
    EXPECT_TRUE(samePixels(image, landscape));
}

TEST(ImageUtilities, WriteImage)
{
    TempDir dir;
    const cv::Mat picture = pattern(40, 20);
    // A last argument of 0 means no size limit. PNG is lossless, so the picture read back must
    // match exactly, and reading it by its narrow path shows that the name on disk is UTF-8.
    ASSERT_EQ(w_write_image(wide(dir / "\u00E9.png").c_str(), picture, 0), QUORVEX_OK);
    EXPECT_TRUE(samePixels(cv::imread((dir / "\u00E9.png").string()), picture));
    // The limit of 10 scales 40 x 20 to 10 x 5. Just the size is compared, since JPEG changes the
    // pixels.
    ASSERT_EQ(w_write_image(wide(dir / "small.jpg").c_str(), picture, 10), QUORVEX_OK);
    EXPECT_EQ(cv::imread((dir / "small.jpg").string()).size(), cv::Size(10, 5));

    // Each failure has to come back as an error code. OpenCV's own imwrite throws for an extension
    // it does not know.
    EXPECT_EQ(w_write_image(wide(dir / "no_extension").c_str(), picture, 0), QUORVEX_FILE_ERROR);
    EXPECT_EQ(w_write_image(wide(dir / "x.unknownext").c_str(), picture, 0), QUORVEX_FILE_ERROR);
    EXPECT_EQ(w_write_image(wide(dir / "missing" / "x.png").c_str(), picture, 0), QUORVEX_FILE_ERROR);
    EXPECT_EQ(w_write_image(wide(dir / "empty.png").c_str(), cv::Mat(), 0), QUORVEX_FILE_ERROR);
    EXPECT_EQ(w_write_image(nullptr, picture, 0), QUORVEX_FILE_ERROR);
}

// Direct full convolution, out(y, x) = sum k(i, j) * src(y - i, x - j), as the reference.
cv::Mat fullConvolution(const cv::Mat& src, const cv::Mat& k)
{
    // Every shift with some overlap gives one output value: a 7 x 9 source and a 3 x 3 kernel give
    // 9 x 11.
    cv::Mat out(src.rows + k.rows - 1, src.cols + k.cols - 1, CV_32F, cv::Scalar(0));
    for (int y = 0; y < out.rows; ++y)
        for (int x = 0; x < out.cols; ++x) {
            // Summed in double so that the reference adds little rounding error of its own to the
            // 1e-5 tolerance.
            double sum = 0;
            for (int i = 0; i < k.rows; ++i)
                for (int j = 0; j < k.cols; ++j) {
                    // Positions outside the source count as zero, so they are skipped.
                    const int sy = y - i, sx = x - j;
                    if (sy >= 0 && sy < src.rows && sx >= 0 && sx < src.cols)
                        sum += k.at<float>(i, j) * src.at<float>(sy, sx);
                }
            out.at<float>(y, x) = float(sum);
        }
    return out;
}

TEST(ImageUtilities, ConvolveFullSameValid)
{
    cv::Mat src(7, 9, CV_32F);
    cv::randu(src, -1, 1);
    // cv::Size is width first, so Size(4, 2) has four columns and two rows. The even sizes have no
    // middle element and thereby fix which side the centre falls on.
    for (const cv::Size ksize : {cv::Size(3, 3), cv::Size(4, 2), cv::Size(1, 5), cv::Size(2, 2)}) {
        cv::Mat k(ksize, CV_32F);
        cv::randu(k, -1, 1);
        const cv::Mat full = fullConvolution(src, k);
        const int kr = k.rows, kc = k.cols;
        // Both references are views cut from the full result. For the 4 x 2 kernel, same starts at
        // (2, 1) and is 9 x 7 like the source, while valid starts at (3, 1) and is 6 x 6, the area
        // where the kernel lies wholly inside.
        const cv::Mat same = full(cv::Rect(kc / 2, kr / 2, src.cols, src.rows));
        const cv::Mat valid = full(cv::Rect(kc - 1, kr - 1, src.cols - kc + 1, src.rows - kr + 1));
        cv::Mat out;
        convolve2d(src, k, CONVOLVE_FULL, out);
        // A wrong size has to stop the test here, because cv::norm would throw on it.
        ASSERT_EQ(out.size(), full.size()) << ksize;
        EXPECT_LT(cv::norm(out, full, cv::NORM_INF), 1e-5) << ksize;
        convolve2d(src, k, CONVOLVE_SAME, out);
        ASSERT_EQ(out.size(), same.size()) << ksize;
        EXPECT_LT(cv::norm(out, same, cv::NORM_INF), 1e-5) << ksize;
        convolve2d(src, k, CONVOLVE_VALID, out);
        ASSERT_EQ(out.size(), valid.size()) << ksize;
        EXPECT_LT(cv::norm(out, valid, cv::NORM_INF), 1e-5) << ksize;
    }
    cv::Mat out;
    // A kernel larger than the source fits nowhere, 2 - 3 + 1 = 0 positions, so the valid result
    // is empty.
    convolve2d(cv::Mat(2, 2, CV_32F, cv::Scalar(1)), cv::Mat(3, 3, CV_32F, cv::Scalar(1)), CONVOLVE_VALID, out);
    EXPECT_TRUE(out.empty());
}

} // namespace
