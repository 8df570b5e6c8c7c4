// The plain and enciphered fingerprint record, record files and the record exports.
#include <gtest/gtest.h>
#include <limits>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../src/fingerprint_record.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace {

// Builds a record that passes check_fingerprint_record: both sides exceed the 448 crop and the
// paths, nmse and variance lists have three entries each, which an edit must keep equal. The
// default seed gives the same matrix at each call, so a second call yields an equal record. Tests
// also use one as a pre-filled output, to show that loading replaces or empties it.
sensor_fingerprint_s sample_record(unsigned seed = 7)
{
    sensor_fingerprint_s r;
    r.make = "NIKON CORPORATION";
    r.model = "NIKON D70\xE9"; // a Latin-1 byte
    r.width = 3008;
    r.height = 2000;
    r.orientation = "6";
    // A drive path with backslashes, a character outside the 16-bit range and an empty path: each
    // must survive the UTF-16 form.
    r.reference_images = {L"C:\\photos\\a.jpg", L"/home/x/\U0001F4F7 b\u00FC.jpg", L""};
    r.nmse = {0.5f, 0.25f, 1e-7f};
    r.variance = {0.125f, 3.5f, 0.0f};
    r.fingerprint.create(SENSOR_CROP_SIZE, SENSOR_CROP_SIZE, CV_32FC1);
    cv::RNG rng(seed);
    rng.fill(r.fingerprint, cv::RNG::NORMAL, 0.0, 1.0);
    return r;
}

void expect_same_record(const sensor_fingerprint_s& a, const sensor_fingerprint_s& b)
{
    EXPECT_EQ(a.make, b.make);
    EXPECT_EQ(a.model, b.model);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.orientation, b.orientation);
    EXPECT_EQ(a.reference_images, b.reference_images);
    EXPECT_EQ(a.nmse, b.nmse);
    EXPECT_EQ(a.variance, b.variance);
    // Size and type have to agree before memcmp, which reads as many bytes from b as a holds.
    ASSERT_EQ(a.fingerprint.size(), b.fingerprint.size());
    ASSERT_EQ(a.fingerprint.type(), b.fingerprint.type());
    // An empty matrix has no data, and memcmp must not be given a null pointer even for zero
    // bytes.
    if (!a.fingerprint.empty()) {
        EXPECT_EQ(0, std::memcmp(a.fingerprint.data, b.fingerprint.data,
                         a.fingerprint.total() * a.fingerprint.elemSize()));
    }
}

std::vector<unsigned char> plain_of(const sensor_fingerprint_s& r)
{
    std::vector<unsigned char> plain;
    // EXPECT, because ASSERT returns without a value and does not compile in a function that
    // returns one.
    EXPECT_TRUE(serialize_fingerprint(r, &plain));
    return plain;
}

std::vector<unsigned char> enciphered(const std::vector<unsigned char>& plain)
{
    std::vector<unsigned char> out;
    // Must also succeed for an empty input, which the mutation test can produce by cutting a
    // record at offset 0.
    EXPECT_EQ(0, encrypt_record(plain.data(), plain.size(), &out));
    return out;
}

std::string hex(const std::vector<unsigned char>& bytes)
{
    std::string s;
    char two[3];
    for (unsigned char b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        s += two;
    }
    return s;
}

// A fresh folder under $TMPDIR for one test.
struct TempFolder {
    std::string path;
    TempFolder()
    {
        std::string pattern = platform::joinPath(platform::tempDir(), "quorvex_record_XXXXXX");
        // mkdtemp creates the folder and writes its name over the XXXXXX in place, so it needs the
        // string's own writable buffer.
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot create a temporary folder under " + platform::tempDir());
        path = pattern;
    }
    ~TempFolder()
    {
        // The error_code overload keeps file errors from being thrown out of a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::wstring file(const std::string& name) const { return platform::fromUtf8(path + "/" + name); }
};

void write_bytes(const std::wstring& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream f(platform::toUtf8(path), std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace

TEST(FingerprintRecord, PlainRecordRoundTripsAndHasItsExactSize)
{
    const sensor_fingerprint_s r = sample_record();
    const std::vector<unsigned char> plain = plain_of(r);
    // make, model, orientation, 3 paths in UTF-16 (the camera emoji is a surrogate pair).
    const size_t expected = 8 + 17 + 8 + 10 + 4 + 4 + 8 + 1 + 8 + (8 + 2 * 15) + (8 + 2 * 17) + 8
        + 8 + 4 * 3 + 8 + 4 * 3 + 24 + 4 * 448 * 448;
    // The strings, numbers and lists in front take 220 bytes, the last 24 of them for rows,
    // columns and channels. The matrix adds 4 * 448 * 448 = 802816, so the record is 803036 bytes.
    // Each string and list starts with an 8-byte length or count.
    EXPECT_EQ(expected, plain.size());
    EXPECT_EQ(expected, fingerprint_plain_size(r));

    sensor_fingerprint_s back;
    ASSERT_EQ(QUORVEX_OK, deserialize_fingerprint(&back, plain.data(), plain.size()));
    expect_same_record(r, back);

    // Bytes after the matrix are ignored.
    std::vector<unsigned char> longer = plain;
    longer.insert(longer.end(), {1, 2, 3, 4, 5});
    sensor_fingerprint_s again;
    ASSERT_EQ(QUORVEX_OK, deserialize_fingerprint(&again, longer.data(), longer.size()));
    expect_same_record(r, again);
}

TEST(FingerprintRecord, EmptyRecordIsEightyBytesAndReadsBack)
{
    const std::vector<unsigned char> plain = plain_of(sensor_fingerprint_s());
    // Eight for each of make, model, orientation and the three list counts (48), two 4-byte sizes
    // (8) and 24 for the matrix header: 80.
    EXPECT_EQ(80u, plain.size());
    // Starts filled, so that a field the reader left alone would show up in the comparison.
    sensor_fingerprint_s back = sample_record();
    ASSERT_EQ(QUORVEX_OK, deserialize_fingerprint(&back, plain.data(), plain.size()));
    expect_same_record(sensor_fingerprint_s(), back);
    // It parses, but it is no fingerprint to match against.
    EXPECT_NE(QUORVEX_OK, check_fingerprint_record(back));
}

TEST(FingerprintCipher, KnownAnswer)
{
    // AES-128-CBC, key and IV from SHA-256 over the pass phrase, 5 rounds, no salt; the expected
    // bytes were computed with an independent implementation.
    const std::string text = "fingerprint record bytes";
    const std::vector<unsigned char> plain(text.begin(), text.end());
    std::vector<unsigned char> out;
    ASSERT_EQ(0, encrypt_record(plain.data(), plain.size(), &out));
    // 24 bytes of text are padded to two blocks, hence 64 digits. A round trip alone would still
    // pass if key, IV or mode changed on both sides, and record files written earlier could then
    // not be read.
    EXPECT_EQ("2f89c77a65e283b441e11f7c98fa0a8d35e657a9b4cc3705619c764e27450598", hex(out));
    std::vector<unsigned char> back;
    ASSERT_EQ(0, decrypt_record(out.data(), out.size(), &back));
    EXPECT_EQ(plain, back);
}

TEST(FingerprintCipher, WholeRecordGrowsByAtMostOneBlockAndReadsBack)
{
    for (size_t extra : {0u, 1u, 15u, 16u}) {
        std::vector<unsigned char> plain = plain_of(sample_record());
        plain.resize(plain.size() + extra, 0xAB);
        // The sample record is 803036 bytes, 12 over a multiple of 16, so 4 bytes of padding make
        // 803040; with 15 extra bytes, 803051 becomes 803056.
        const std::vector<unsigned char> enc = enciphered(plain);
        EXPECT_GT(enc.size(), plain.size());
        EXPECT_LE(enc.size(), plain.size() + 16);
        EXPECT_EQ(0u, enc.size() % 16);
        std::vector<unsigned char> back;
        ASSERT_EQ(0, decrypt_record(enc.data(), enc.size(), &back));
        EXPECT_EQ(plain, back);
    }
}

// Plain records that decipher fine but are not usable fingerprints.
struct BadPlain {
    // Becomes part of the test's name, where GoogleTest takes just letters, digits and
    // underscores.
    const char* name;
    // Either edits the record and leaves the byte vector empty, or fills that vector with damaged
    // bytes, which then take the place of the record.
    std::function<void(sensor_fingerprint_s&, std::vector<unsigned char>&)> damage;
};

// The case's name in test listings, instead of its bytes.
void PrintTo(const BadPlain& c, std::ostream* out)
{
    *out << c.name;
}

class DamagedPlainRecord : public ::testing::TestWithParam<BadPlain> {};

TEST_P(DamagedPlainRecord, IsRefusedWithoutReadingPastTheEnd)
{
    sensor_fingerprint_s r = sample_record();
    std::vector<unsigned char> plain;
    GetParam().damage(r, plain);
    if (plain.empty())
        plain = plain_of(r);
    // Enciphered properly after the damage, so the padding is right and the refusal has to come
    // from reading the plain record.
    const std::vector<unsigned char> enc = enciphered(plain);
    // Filled beforehand: a refusal must leave an emptied record, not old or half-read contents.
    sensor_fingerprint_s out = sample_record();
    EXPECT_EQ(QUORVEX_ENCRYPTION_ERROR, load_fingerprint_record(enc.data(), enc.size(), &out));
    EXPECT_TRUE(out.fingerprint.empty());
    EXPECT_TRUE(out.make.empty());
}

namespace {
// Overwrites eight bytes in the machine's byte order. It uses memcpy because the offsets need not
// be multiples of 8; at + 8 must lie within b.
void put_u64(std::vector<unsigned char>& b, size_t at, uint64_t v) { std::memcpy(&b[at], &v, 8); }
// Offset of the rows field of the sample record.
size_t rows_offset(const std::vector<unsigned char>& plain) { return plain.size() - 4 * 448 * 448 - 24; }
} // namespace

// The first cases damage serialised bytes to test lengths and counts; those from ThreeChannels on
// serialise without error and break a rule about the contents.
INSTANTIATE_TEST_SUITE_P(Cases, DamagedPlainRecord,
    ::testing::Values(
        BadPlain{"MakeLengthBeyondEnd", [](sensor_fingerprint_s& r, std::vector<unsigned char>& p) {
                     p = plain_of(r);
                     // The string would have to end at 8 + size, eight bytes past the end.
                     put_u64(p, 0, p.size());
                 }},
        BadPlain{"MakeLengthHuge", [](sensor_fingerprint_s& r, std::vector<unsigned char>& p) {
                     p = plain_of(r);
                     // 8 plus this length wraps round to 7 in 64 bits, so a check that adds before
                     // comparing would let it pass.
                     put_u64(p, 0, ~uint64_t(0));
                 }},
        BadPlain{"PathCountHuge", [](sensor_fingerprint_s& r, std::vector<unsigned char>& p) {
                     p = plain_of(r);
                     // Offset 60 is the path count. Each path needs at least 8 bytes for its
                     // length, and 2^61 * 8 is 2^64, which wraps to 0 in 64 bits.
                     put_u64(p, 8 + 17 + 8 + 10 + 8 + 8 + 1, uint64_t(1) << 61);
                 }},
        BadPlain{"NegativeRows", [](sensor_fingerprint_s& r, std::vector<unsigned char>& p) {
                     p = plain_of(r);
                     put_u64(p, rows_offset(p), uint64_t(-448));
                 }},
        BadPlain{"RowsTimesColumnsOverflow", [](sensor_fingerprint_s& r, std::vector<unsigned char>& p) {
                     p = plain_of(r);
                     // 2^31 rows by 2^31 columns by 4 bytes is 2^64, which wraps to 0 and would
                     // seem to fit in any input.
                     put_u64(p, rows_offset(p), uint64_t(1) << 31);
                     put_u64(p, rows_offset(p) + 8, uint64_t(1) << 31);
                 }},
        BadPlain{"TwoChannels", [](sensor_fingerprint_s& r, std::vector<unsigned char>& p) {
                     p = plain_of(r);
                     // Two channels need 1605632 bytes of matrix data where 802816 follow.
                     put_u64(p, rows_offset(p) + 16, 2);
                 }},
        BadPlain{"MatrixDataShort", [](sensor_fingerprint_s& r, std::vector<unsigned char>& p) {
                     p = plain_of(r);
                     p.resize(p.size() - 1);
                 }},
        BadPlain{"ThreeChannels", [](sensor_fingerprint_s& r, std::vector<unsigned char>&) {
                     // Here the length is right for three channels, so the type check has to
                     // refuse it.
                     cv::Mat three(448, 448, CV_32FC3, cv::Scalar(0.5, 0.5, 0.5));
                     r.fingerprint = three;
                 }},
        BadPlain{"NotSquareCrop", [](sensor_fingerprint_s& r, std::vector<unsigned char>&) {
                     r.fingerprint = cv::Mat(447, 448, CV_32FC1, cv::Scalar(0.0));
                 }},
        BadPlain{"EmptyMatrix", [](sensor_fingerprint_s& r, std::vector<unsigned char>&) { r.fingerprint = cv::Mat(); }},
        BadPlain{"ZeroWidth", [](sensor_fingerprint_s& r, std::vector<unsigned char>&) { r.width = 0; }},
        BadPlain{"NegativeHeight", [](sensor_fingerprint_s& r, std::vector<unsigned char>&) { r.height = -2000; }},
        BadPlain{"AbsurdSize", [](sensor_fingerprint_s& r, std::vector<unsigned char>&) {
                     // Each side fits an int, but 60000 * 60000 = 3600000000 is beyond the int
                     // limit of 2147483647.
                     r.width = 60000;
                     r.height = 60000;
                 }},
        BadPlain{"ListsOfDifferentLength", [](sensor_fingerprint_s& r, std::vector<unsigned char>&) { r.variance.pop_back(); }}),
    [](const ::testing::TestParamInfo<BadPlain>& info) { return std::string(info.param.name); });

TEST(FingerprintRecord, DamagedCipherTextIsRefused)
{
    const std::vector<unsigned char> good = enciphered(plain_of(sample_record()));
    struct Case {
        const char* name;
        std::function<void(std::vector<unsigned char>&)> damage;
    };
    // In CBC mode damage to one cipher block garbles its own plain block and flips bits in the
    // next. A flipped last byte therefore spoils the padding, while garbling the first block
    // leaves the padding intact and hits the length of make, so there the record reader has to
    // object.
    const std::vector<Case> cases = {
        {"not a multiple of the block", [](std::vector<unsigned char>& b) { b.resize(b.size() - 3); }},
        {"one block short", [](std::vector<unsigned char>& b) { b.resize(b.size() - 16); }},
        {"cut to one block", [](std::vector<unsigned char>& b) { b.resize(16); }},
        {"empty", [](std::vector<unsigned char>& b) { b.clear(); }},
        {"last byte flipped", [](std::vector<unsigned char>& b) { b.back() ^= 0x01; }},
        {"first block garbled", [](std::vector<unsigned char>& b) { b[3] ^= 0x40; }},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> bytes = good;
        c.damage(bytes);
        sensor_fingerprint_s out;
        EXPECT_EQ(QUORVEX_ENCRYPTION_ERROR, load_fingerprint_record(bytes.data(), bytes.size(), &out))
            << c.name;
        EXPECT_TRUE(out.fingerprint.empty()) << c.name;
    }
}

// Seeded random damage to plain and enciphered records: nothing may crash or read out of
// bounds (the sanitizer builds run this), and whatever is accepted is a usable fingerprint.
TEST(FingerprintRecord, MutatedRecordsNeverCrash)
{
    sensor_fingerprint_s small = sample_record();
    // Short paths shrink the part before the matrix to 162 bytes, so that random offsets hit
    // lengths and counts more often.
    small.reference_images = {L"a", L"bc", L""};
    const std::vector<unsigned char> plain = plain_of(small);
    const std::vector<unsigned char> enc = enciphered(plain);
    // Offsets that matter most: the header fields before the matrix.
    const size_t header = rows_offset(plain) + 24;
    std::mt19937 rng(12345);
    int accepted = 0;
    for (int round = 0; round < 400; ++round) {
        // Even rounds damage the plain bytes, odd ones the enciphered bytes, 200 of each.
        const bool on_plain = round % 2 == 0;
        std::vector<unsigned char> bytes = on_plain ? plain : enc;
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            const size_t limit = on_plain ? header : bytes.size();
            if (bytes.empty())
                break;
            // An earlier cut may have left fewer bytes than limit. The check for empty above has
            // to come first, since % 0 is undefined.
            const size_t at = rng() % std::min(limit, bytes.size());
            // One of flipping a bit, overwriting a byte, cutting the rest off and inserting a
            // byte, which shifts the fields behind it.
            switch (rng() % 4) {
            case 0: bytes[at] ^= static_cast<unsigned char>(1u << (rng() % 8)); break;
            case 1: bytes[at] = static_cast<unsigned char>(rng()); break;
            case 2: bytes.resize(at); break;
            default: bytes.insert(bytes.begin() + static_cast<long>(at), static_cast<unsigned char>(rng())); break;
            }
        }
        if (on_plain) {
            sensor_fingerprint_s parsed;
            if (deserialize_fingerprint(&parsed, bytes.data(), bytes.size()) == QUORVEX_OK) {
                // A parsed matrix cannot be larger than the bytes it came from, so a damaged size
                // must not get through.
                ASSERT_LE(parsed.fingerprint.total() * parsed.fingerprint.elemSize(), bytes.size());
                ++accepted;
            }
            // Enciphered again so that the damage also reaches the loader behind correct padding.
            bytes = enciphered(bytes);
        }
        sensor_fingerprint_s out;
        // The loader asks more than the parser: beyond being readable, the record must have the
        // crop's shape and sides of at least 448.
        if (load_fingerprint_record(bytes.data(), bytes.size(), &out) == QUORVEX_OK) {
            ASSERT_EQ(CV_32FC1, out.fingerprint.type());
            ASSERT_EQ(448, out.fingerprint.rows);
            ASSERT_EQ(448, out.fingerprint.cols);
            ASSERT_GE(out.width, 448);
            ASSERT_GE(out.height, 448);
        }
    }
    // Some mutations (a changed byte inside a path, say) leave a valid record.
    EXPECT_GT(accepted, 0);
}

TEST(FingerprintRecordFile, SavedRecordDescribesItself)
{
    TempFolder dir;
    ASSERT_FALSE(dir.path.empty());
    sensor_fingerprint_s r = sample_record();
    r.model = "D70\xE9";
    r.reference_images = {L"C:\\a\\b.jpg", L"/x/y.jpg"};
    // Binary fractions such as 0.125 are exact in a float, so their decimal text below is short
    // and certain.
    r.nmse = {0.5f, 0.125f};
    r.variance = {0.25f, 1.5f};
    fingerprint_binary_s binary;
    ASSERT_EQ(QUORVEX_OK, save_fingerprint_struct(r, &binary));
    ASSERT_NE(nullptr, binary.data);
    const std::wstring path = dir.file("camera.cfp");
    ASSERT_EQ(QUORVEX_OK, save_fingerprint_to_disk(&binary, path.c_str()));

    // The file holds the enciphered bytes and nothing else.
    std::vector<unsigned char> bytes;
    ASSERT_EQ(QUORVEX_OK, read_whole_file(path, &bytes));
    ASSERT_EQ(std::vector<unsigned char>(binary.data, binary.data + binary.size), bytes);
    sensor_fingerprint_s back;
    ASSERT_EQ(QUORVEX_OK, read_fingerprint_from_file(&back, path));
    expect_same_record(r, back);

    wchar_t* json = nullptr;
    ASSERT_EQ(QUORVEX_OK, get_metadata_sensor_fingerprint(path.c_str(), &json));
    ASSERT_NE(nullptr, json);
    // Numbers are written as strings, slashes as \/, and the Latin-1 byte E9 comes out as U+00E9.
    // The comparison covers order, indentation and the final line break.
    EXPECT_EQ(std::wstring(L"{\n"
                           L"    \"make\": \"NIKON CORPORATION\",\n"
                           L"    \"model\": \"D70\u00E9\",\n"
                           L"    \"width\": \"3008\",\n"
                           L"    \"height\": \"2000\",\n"
                           L"    \"orientation\": \"6\",\n"
                           L"    \"reference_images\": [\n"
                           L"        \"C:\\\\a\\\\b.jpg\",\n"
                           L"        \"\\/x\\/y.jpg\"\n"
                           L"    ],\n"
                           L"    \"nmse\": [\n"
                           L"        \"0.5\",\n"
                           L"        \"0.125\"\n"
                           L"    ],\n"
                           L"    \"variance\": [\n"
                           L"        \"0.25\",\n"
                           L"        \"1.5\"\n"
                           L"    ]\n"
                           L"}\n"),
        std::wstring(json));
    // The text belongs to the caller and is given back with free.
    std::free(json);

    EXPECT_EQ(QUORVEX_OK, release_fingerprint(&binary));
    EXPECT_EQ(nullptr, binary.data);
    EXPECT_EQ(0, binary.size);
    // Release clears data and size, so a second call finds nothing to free and still succeeds.
    EXPECT_EQ(QUORVEX_OK, release_fingerprint(&binary));
}

TEST(FingerprintRecordFile, EmptyListsAreWrittenAsEmptyStrings)
{
    sensor_fingerprint_s r = sample_record();
    r.reference_images.clear();
    r.nmse.clear();
    r.variance.clear();
    const std::wstring json = fingerprint_metadata_json(r);
    EXPECT_NE(std::wstring::npos, json.find(L"\"reference_images\": \"\",\n")) << platform::toUtf8(json);
    EXPECT_NE(std::wstring::npos, json.find(L"\"variance\": \"\"\n}")) << platform::toUtf8(json);
}

TEST(FingerprintRecordFile, MetadataNumbersIgnoreTheProcessLocale)
{
    // A decimal-comma locale built into a private folder; skipped where localedef is missing.
    TempFolder dir;
    const std::string locales = dir.path + "/locales";
    const std::string build = "localedef -i de_DE -f UTF-8 '" + locales + "/de_DE.UTF-8' >/dev/null 2>&1";
    std::system(("mkdir -p '" + locales + "'").c_str());
    if (std::system(build.c_str()) != 0)
        GTEST_SKIP() << "localedef cannot build de_DE.UTF-8 here";

    sensor_fingerprint_s r = sample_record();
    r.reference_images = {L"a.jpg"};
    r.nmse = {0.375f};
    r.variance = {1.25f};
    fingerprint_binary_s binary;
    ASSERT_EQ(QUORVEX_OK, save_fingerprint_struct(r, &binary));
    const std::wstring path = dir.file("r.cfp");
    ASSERT_EQ(QUORVEX_OK, save_fingerprint_to_disk(&binary, path.c_str()));
    release_fingerprint(&binary);
    const std::string out = dir.path + "/metadata.json";

    // The locale is switched in a child process: loading a locale from a private folder keeps
    // memory inside the C library that the leak checker would report.
    enum { DONE = 0, NO_LOCALE = 3, NO_COMMA = 4, FAILED = 5 };
    // The child is a copy of the whole test process. It has to leave by _exit, or it would run the
    // rest of the tests and the destructor of dir, which deletes the folder the parent still
    // needs.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Has to be set before setlocale, which looks there for the locale's files.
        setenv("LOCPATH", locales.c_str(), 1);
        if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
            _exit(NO_LOCALE);
        // setlocale reaches printf and the like; C++ streams created from here on take the global
        // std::locale.
        std::locale::global(std::locale("de_DE.UTF-8"));
        char probe[16];
        std::snprintf(probe, sizeof probe, "%.1f", 0.5);
        std::ostringstream stream;
        stream << 0.5;
        if (std::string(probe) != "0,5" || stream.str() != "0,5")
            _exit(NO_COMMA); // the locale must really write decimal commas
        wchar_t* json = nullptr;
        if (get_metadata_sensor_fingerprint(path.c_str(), &json) != QUORVEX_OK)
            _exit(FAILED);
        // The temporary stream is closed at the end of this statement. That matters because _exit
        // flushes no streams.
        std::ofstream(out) << platform::toUtf8(json);
        _exit(DONE);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    // A child killed by a signal has no exit code to read, so this comes before WEXITSTATUS.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == NO_LOCALE)
        GTEST_SKIP() << "the de_DE.UTF-8 locale cannot be loaded";
    ASSERT_EQ(DONE, WEXITSTATUS(status));
    std::ifstream in(out);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(std::string::npos, text.find("\"0.375\"")) << text;
    EXPECT_NE(std::string::npos, text.find("\"1.25\"")) << text;
}

TEST(FingerprintRecordFile, UnreadableOrDamagedFilesGiveTheirStatus)
{
    TempFolder dir;
    const std::wstring empty = dir.file("empty.cfp");
    write_bytes(empty, {});
    const std::wstring garbage = dir.file("garbage.cfp");
    // 17 bytes are not a whole number of 16-byte blocks.
    write_bytes(garbage, std::vector<unsigned char>(17, 0x5A));
    const std::wstring blocks = dir.file("blocks.cfp");
    // Four whole blocks, so the length passes and deciphering has to fail.
    write_bytes(blocks, std::vector<unsigned char>(64, 0x5A));
    const std::wstring huge = dir.file("huge.cfp");
    {
        // Sparse: refused by its size, never read.
        std::ofstream f(platform::toUtf8(huge), std::ios::binary);
        // One byte written at this offset makes the file one byte larger than the limit.
        f.seekp(static_cast<std::streamoff>(MAX_RECORD_FILE_BYTES));
        f.put('x');
    }
    const std::wstring pipe = dir.file("pipe.cfp");
    // Opening a pipe for reading normally blocks until someone opens it for writing, which would
    // hang the test.
    ASSERT_EQ(0, mkfifo(platform::toUtf8(pipe).c_str(), 0600));
    struct Case {
        std::wstring path;
        quorvex_error_code code;
    };
    // Whatever cannot be read as a regular, non-empty file of allowed size gives the file error;
    // bytes that can be read but not deciphered give the encryption error.
    const std::vector<Case> cases = {
        {pipe, QUORVEX_FILE_WRITE_ERROR}, // never waits for a writer
        {L"", QUORVEX_FILE_WRITE_ERROR},
        {dir.file("missing.cfp"), QUORVEX_FILE_WRITE_ERROR},
        {platform::fromUtf8(dir.path), QUORVEX_FILE_WRITE_ERROR}, // a folder
        {empty, QUORVEX_FILE_WRITE_ERROR},
        {huge, QUORVEX_FILE_WRITE_ERROR},
        {garbage, QUORVEX_ENCRYPTION_ERROR},
        {blocks, QUORVEX_ENCRYPTION_ERROR},
    };
    for (const Case& c : cases) {
        wchar_t* json = nullptr;
        EXPECT_EQ(c.code, get_metadata_sensor_fingerprint(c.path.c_str(), &json)) << platform::toUtf8(c.path);
        EXPECT_EQ(nullptr, json);
        sensor_fingerprint_s r;
        EXPECT_EQ(c.code, read_fingerprint_from_file(&r, c.path)) << platform::toUtf8(c.path);
    }
    wchar_t* json = nullptr;
    // The cast picks the overload that takes a path; a bare nullptr would be ambiguous.
    EXPECT_EQ(QUORVEX_FILE_WRITE_ERROR, get_metadata_sensor_fingerprint(static_cast<const wchar_t*>(nullptr), &json));

    fingerprint_binary_s binary;
    ASSERT_EQ(QUORVEX_OK, save_fingerprint_struct(sample_record(), &binary));
    EXPECT_EQ(QUORVEX_FILE_WRITE_ERROR,
        save_fingerprint_to_disk(&binary, (platform::fromUtf8(dir.path) + L"/no/such/folder/x.cfp").c_str()));
    EXPECT_EQ(QUORVEX_FILE_WRITE_ERROR, save_fingerprint_to_disk(&binary, L""));
    EXPECT_EQ(QUORVEX_FILE_WRITE_ERROR, save_fingerprint_to_disk(nullptr, dir.file("x.cfp").c_str()));
    release_fingerprint(&binary);
}

// A record whose figures disagree in number or hold a value that is not finite is refused
// wherever it is read: for matching, for its metadata from a file and from memory. One whose
// matrix nothing can be correlated with is matched (each photo then reports 740), but its
// metadata is refused, so that a program that checks a record by its metadata sees it as unusable.
TEST(FingerprintRecord, DisagreeingCountsAndNonFiniteValuesAreRefused)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::function<void(sensor_fingerprint_s&)> edit;
        quorvex_error_code code;
        quorvex_error_code metadata; // of the metadata exports, where it differs
    };
    const std::vector<Case> cases = {
        {"intact", [](sensor_fingerprint_s&) {}, QUORVEX_OK, QUORVEX_OK},
        {"largest finite figures", [](sensor_fingerprint_s& r) {
             // Finite extremes of both signs must pass, so the check has to be for finiteness and
             // not for a plausible range.
             r.nmse[0] = -std::numeric_limits<float>::max();
             r.variance[1] = std::numeric_limits<float>::max();
         }, QUORVEX_OK, QUORVEX_OK},
        {"largest finite value in the matrix", [](sensor_fingerprint_s& r) {
             r.fingerprint.at<float>(0, 0) = std::numeric_limits<float>::max();
         }, QUORVEX_OK, QUORVEX_ENCRYPTION_ERROR},
        {"a constant matrix", [](sensor_fingerprint_s& r) { r.fingerprint.setTo(0.25f); }, QUORVEX_OK,
            QUORVEX_ENCRYPTION_ERROR},
        {"NaN in the matrix", [nan](sensor_fingerprint_s& r) { r.fingerprint.at<float>(200, 300) = nan; },
            QUORVEX_ENCRYPTION_ERROR, QUORVEX_ENCRYPTION_ERROR},
        {"infinity at the matrix's last cell", [inf](sensor_fingerprint_s& r) {
             // The last cell shows that the scan covers the whole matrix.
             r.fingerprint.at<float>(SENSOR_CROP_SIZE - 1, SENSOR_CROP_SIZE - 1) = -inf;
         }, QUORVEX_ENCRYPTION_ERROR, QUORVEX_ENCRYPTION_ERROR},
        {"NaN in nmse", [nan](sensor_fingerprint_s& r) { r.nmse[2] = nan; }, QUORVEX_ENCRYPTION_ERROR,
            QUORVEX_ENCRYPTION_ERROR},
        {"infinity in variance", [inf](sensor_fingerprint_s& r) { r.variance[0] = inf; }, QUORVEX_ENCRYPTION_ERROR,
            QUORVEX_ENCRYPTION_ERROR},
        {"a path more than figures", [](sensor_fingerprint_s& r) { r.reference_images.push_back(L"d.jpg"); },
            QUORVEX_ENCRYPTION_ERROR, QUORVEX_ENCRYPTION_ERROR},
        {"a variance less", [](sensor_fingerprint_s& r) { r.variance.pop_back(); }, QUORVEX_ENCRYPTION_ERROR,
            QUORVEX_ENCRYPTION_ERROR},
    };
    TempFolder dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sensor_fingerprint_s r = sample_record();
        c.edit(r);
        EXPECT_EQ(c.code, check_fingerprint_record(r));
        fingerprint_binary_s binary;
        // Saving does not check the record, which is what lets the refused ones be written and
        // read back here.
        ASSERT_EQ(QUORVEX_OK, save_fingerprint_struct(r, &binary));
        sensor_fingerprint_s loaded;
        EXPECT_EQ(c.code, load_fingerprint_record(binary.data, static_cast<size_t>(binary.size), &loaded));
        wchar_t* json = nullptr;
        EXPECT_EQ(c.metadata, get_metadata_sensor_fingerprint(&binary, &json));
        EXPECT_EQ(c.metadata == QUORVEX_OK, json != nullptr);
        if (json != nullptr) {
            EXPECT_EQ(fingerprint_metadata_json(r), std::wstring(json));
        }
        std::free(json);
        // The second export may leave json untouched, and the free below must not see the pointer
        // just freed.
        json = nullptr;
        const std::wstring path = dir.file("r.cfp");
        ASSERT_EQ(QUORVEX_OK, save_fingerprint_to_disk(&binary, path.c_str()));
        EXPECT_EQ(c.metadata, get_metadata_sensor_fingerprint(path.c_str(), &json));
        std::free(json);
        release_fingerprint(&binary);
    }
    // Not a record at all.
    const unsigned char garbage[] = "not an enciphered record";
    fingerprint_binary_s other;
    // Borrowed from an array, so it must not go to release_fingerprint.
    other.data = const_cast<unsigned char*>(garbage);
    // 25 bytes with the terminating zero, which is no whole number of blocks.
    other.size = sizeof garbage;
    wchar_t* json = nullptr;
    EXPECT_EQ(QUORVEX_ENCRYPTION_ERROR, get_metadata_sensor_fingerprint(&other, &json));
    EXPECT_EQ(QUORVEX_ENCRYPTION_ERROR, get_metadata_sensor_fingerprint(static_cast<const fingerprint_binary_s*>(nullptr), &json));
    EXPECT_EQ(nullptr, json);
}

TEST(FingerprintRecordFile, SavingReplacesAnEarlierFileWhole)
{
    TempFolder dir;
    const std::wstring path = dir.file("camera.cfp");
    write_bytes(path, std::vector<unsigned char>(5000, 0x11));
    fingerprint_binary_s binary;
    ASSERT_EQ(QUORVEX_OK, save_fingerprint_struct(sample_record(), &binary));
    ASSERT_EQ(QUORVEX_OK, save_fingerprint_to_disk(&binary, path.c_str()));
    std::vector<unsigned char> bytes;
    ASSERT_EQ(QUORVEX_OK, read_whole_file(path, &bytes));
    EXPECT_EQ(std::vector<unsigned char>(binary.data, binary.data + binary.size), bytes);
    release_fingerprint(&binary);
    // No temporary file is left beside it.
    EXPECT_EQ(0, std::system(("test $(ls -A '" + dir.path + "' | wc -l) -eq 1").c_str()));
}

TEST(FingerprintRecordHelpers, SuggestedFileNames)
{
    struct Case {
        std::string make, model;
        int width, height;
        std::wstring name;
    };
    // Separators, wildcards and control characters each become one underscore, while dots stay.
    // After c come six replaced characters and the separator, seven underscores in all.
    const std::vector<Case> cases = {
        {"Canon", "EOS", 5184, 3456, L"Canon_EOS_5184_3456.cfp"},
        {"", "", 640, 480, L"__640_480.cfp"},
        {"../../etc", "a\\b:c*?\"<>|", 1, 2, L".._.._etc_a_b_c_______1_2.cfp"},
        {"Caf\xE9", "X\n\x7F", 10, 20, L"Caf\u00E9_X___10_20.cfp"},
    };
    for (const Case& c : cases) {
        sensor_fingerprint_s r;
        r.make = c.make;
        r.model = c.model;
        r.width = c.width;
        r.height = c.height;
        EXPECT_EQ(c.name, make_fingerprint_file_name(r));
    }
}

TEST(FingerprintRecordHelpers, SameCameraIsExactAndCaseSensitive)
{
    sensor_fingerprint_s a;
    a.make = "Canon";
    a.model = "EOS";
    sensor_fingerprint_s b = a;
    EXPECT_TRUE(same_camera(a, b));
    b.make = "canon";
    EXPECT_FALSE(same_camera(a, b));
    b = a;
    // A trailing space is enough to make another camera; nothing is trimmed.
    b.model = "EOS ";
    EXPECT_FALSE(same_camera(a, b));
}

TEST(FingerprintRecordHelpers, PreviewColoursAreStableAndCoverAnyValue)
{
    // -7.5 and 42 lie outside the range passed in; they must still give a colour, and the same one
    // each time.
    for (float v : {-1.0f, -0.3f, 0.0f, 0.7f, 1.0f, -7.5f, 42.0f}) {
        unsigned char first[3];
        unsigned char second[3];
        value_to_colour(v, -1.0f, 1.0f, first);
        value_to_colour(v, -1.0f, 1.0f, second);
        EXPECT_EQ(0, std::memcmp(first, second, 3)) << v;
    }
    unsigned char a[3];
    unsigned char b[3];
    value_to_colour(-0.5f, -1.0f, 1.0f, a);
    value_to_colour(0.5f, -1.0f, 1.0f, b);
    EXPECT_NE(0, std::memcmp(a, b, 3));

    TempFolder dir;
    const std::wstring path = dir.file("preview.png");
    const sensor_fingerprint_s r = sample_record();
    ASSERT_EQ(QUORVEX_OK, write_fingerprint_preview(r, path));
    const cv::Mat preview = cv::imread(platform::toUtf8(path), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(448, preview.rows);
    ASSERT_EQ(448, preview.cols);
    ASSERT_EQ(CV_8UC3, preview.type());
    unsigned char c[3];
    value_to_colour(r.fingerprint.at<float>(10, 20), -1.0f, 1.0f, c);
    // Row and column differ, so a transposed picture would show.
    EXPECT_EQ(cv::Vec3b(c[2], c[1], c[0]), preview.at<cv::Vec3b>(10, 20));
}
