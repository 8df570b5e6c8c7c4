/*
 * Tests the engine's log: which lines are written, their exact format, the per-level file streams,
 * and the sink through which a host receives messages. Most tests open a log in a temporary
 * folder, write through the macros and read the file back while it is still open, so a line has to
 * reach the file as soon as it is written. Streams, sink and reporting level are shared by the
 * whole process, and the fixture puts them back after each test.
 */
#include "engine_log.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <locale>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "engine_utils.h"
#include "exif_fixture.h"
#include "image_input.h"
#include "jpeg_encoder.h"
#include "platform/text.h"

#include <opencv2/imgcodecs.hpp>
#include <tiffio.h>

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the carriage return of wide lines. A file that cannot be opened gives an empty
// string, which then fails the line counts of the callers.
std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Splits at line feeds only, so a wide line keeps its trailing carriage return. The final line
// feed does not produce an extra empty entry.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

const std::regex kPrefix(R"(- \d\d:\d\d:\d\d\.\d\d\d (ERROR|WARNING|INFO|DEBUG[1-4]?): )");

// The log is process-wide: every test here leaves it as it found it (silent, DEBUG4).
class EngineLog : public ::testing::Test {
protected:
    // Several levels may share one FILE, and closing it twice is undefined, so the distinct
    // streams are collected first. They are detached before being closed, so no message can go to
    // a closed file. A second call finds no streams and closes nothing, which
    // EmptyFolderMeansLogBesideTheProgram relies on.
    void TearDown() override
    {
        std::vector<FILE*> open;
        for (int l = 0; l < QUORVEX_LOG_LEVELS; ++l) {
            FILE* f = Output2FILE::Stream(TLogLevel(l));
            if (f && std::find(open.begin(), open.end(), f) == open.end())
                open.push_back(f);
        }
        Output2FILE::SetStream(nullptr, QUORVEX_LOG_LEVELS);
        Output2FILE::SetSink(nullptr, nullptr);
        for (FILE* f : open)
            std::fclose(f);
        Log<Output2FILE>::ReportingLevel() = DEBUG4;
        Log<Output2FILE>::Enabled() = true;
    }
    std::wstring wide(const fs::path& p) { return platform::fromUtf8(p.string()); }
    // As a member it is destroyed after TearDown, when the streams attached to files in it have
    // been closed.
    exif_fixture::TempDir dir_;
};

TEST_F(EngineLog, SilentUntilSetUp)
{
    for (int l = 0; l < QUORVEX_LOG_LEVELS; ++l)
        EXPECT_EQ(Output2FILE::Stream(TLogLevel(l)), nullptr);
    // Counts how often the streamed operand is evaluated. With neither stream nor sink the macro
    // must skip the whole expression, so a silent log costs no message building.
    int evaluated = 0;
    auto message = [&] {
        ++evaluated;
        return "never built";
    };
    QUORVEX_LOG(ERROR) << message();
    QUORVEX_WLOG(ERROR) << L"wide";
    EXPECT_EQ(evaluated, 0);
}

TEST_F(EngineLog, InitLoggerWritesErrorLinesOnly)
{
    ASSERT_EQ(quorvex_init_logger(wide(dir_.path()).c_str(), true), QUORVEX_OK);
    EXPECT_EQ(Log<Output2FILE>::ReportingLevel(), ERROR);
    QUORVEX_LOG(ERROR) << "match_device_origins: cannot read \u00E9";
    QUORVEX_LOG(INFO) << "not written";
    QUORVEX_WLOG(ERROR) << L"wide \u00E9";
    const auto got = lines(slurp(dir_ / "!log.txt"));
    ASSERT_EQ(got.size(), 2u);
    // This pattern is a raw string, so \xC3\xA9 is decoded by the regex engine; the wide one below
    // is an ordinary literal, where the compiler puts in the bytes and the carriage return. Both
    // expect the accented letter as UTF-8.
    EXPECT_TRUE(std::regex_match(got[0], std::regex(R"(- \d\d:\d\d:\d\d\.\d\d\d ERROR: match_device_origins: cannot read \xC3\xA9)")))
        << got[0];
    // A wide line ends in CR LF.
    EXPECT_TRUE(std::regex_match(got[1], std::regex("- \\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d ERROR: wide \xC3\xA9\r"))) << got[1];
}

TEST_F(EngineLog, NumbersInTheCLocaleWhateverTheHostUses)
{
    // A host whose global locale writes a decimal comma and groups thousands.
    struct Comma : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        // Groups of three digits: under this locale 12345 would print as 12.345 and 0.25 as 0,25.
        std::string do_grouping() const override { return "\3"; }
    };
    struct WComma : std::numpunct<wchar_t> {
        wchar_t do_decimal_point() const override { return L','; }
    };
    // Narrow and wide lines are formatted by different stream types, so both facets are replaced.
    // The locale owns the facets passed to it with new, so nothing is deleted here. The global
    // locale is changed before the logger is set up, so streams created from then on pick it up
    // unless the log chooses its own.
    const std::locale previous = std::locale::global(
        std::locale(std::locale(std::locale::classic(), new Comma), new WComma));
    ASSERT_EQ(quorvex_init_logger(wide(dir_.path()).c_str(), true), QUORVEX_OK);
    QUORVEX_LOG(ERROR) << "nmse " << 0.25 << " count " << 12345;
    QUORVEX_WLOG(ERROR) << L"corr " << 0.5;
    std::locale::global(previous);
    const auto got = lines(slurp(dir_ / "!log.txt"));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NE(got[0].find("nmse 0.25 count 12345"), std::string::npos) << got[0];
    EXPECT_NE(got[1].find("corr 0.5"), std::string::npos) << got[1];
}

TEST_F(EngineLog, LogFileIsNotInheritedByStartedPrograms)
{
    ASSERT_EQ(quorvex_init_logger(wide(dir_.path()).c_str(), true), QUORVEX_OK);
    FILE* file = Output2FILE::Stream(ERROR);
    ASSERT_NE(file, nullptr);
    // A descriptor with FD_CLOEXEC is closed by the system on exec, so a started program does not
    // keep the log file open.
    EXPECT_NE(::fcntl(::fileno(file), F_GETFD) & FD_CLOEXEC, 0);
}

// The last argument decides: true starts an empty file, false continues the present one. The
// second call therefore leaves two lines, and the third leaves only the line written after it.
TEST_F(EngineLog, OverwriteTruncatesAppendKeeps)
{
    ASSERT_EQ(quorvex_init_pm_logger(wide(dir_.path()).c_str(), true), QUORVEX_OK);
    QUORVEX_LOG(ERROR) << "first";
    ASSERT_EQ(quorvex_init_pm_logger(wide(dir_.path()).c_str(), false), QUORVEX_OK);
    QUORVEX_LOG(ERROR) << "second";
    EXPECT_EQ(lines(slurp(dir_ / "!log_pm.txt")).size(), 2u);
    ASSERT_EQ(quorvex_init_pm_logger(wide(dir_.path()).c_str(), true), QUORVEX_OK);
    QUORVEX_LOG(ERROR) << "third";
    const auto got = lines(slurp(dir_ / "!log_pm.txt"));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find("third"), std::string::npos);
}

TEST_F(EngineLog, EmptyFolderMeansLogBesideTheProgram)
{
    const fs::path folder = fs::path(platform::toUtf8(host_program_folder())) / "log";
    // Remembered so that the cleanup removes the log folder only if this test brought it into
    // being.
    const bool existed = fs::exists(folder);
    ASSERT_EQ(quorvex_init_logger(L"", true), QUORVEX_OK);
    EXPECT_TRUE(fs::is_regular_file(folder / "!log.txt"));
    // Called early to close the log file before it is deleted; the framework's own call afterwards
    // has nothing left to close.
    TearDown();
    std::error_code ec;
    fs::remove(folder / "!log.txt", ec);
    if (!existed)
        fs::remove(folder, ec);
}

TEST_F(EngineLog, UnopenableFileKeepsThePreviousStreams)
{
    ASSERT_EQ(quorvex_init_logger(wide(dir_.path()).c_str(), true), QUORVEX_OK);
    FILE* before = Output2FILE::Stream(ERROR);
    // A regular file stands where the folder is expected, so no log file can be created inside it.
    // The temporary stream closes at the end of the statement, before the logger tries the path.
    std::ofstream(dir_ / "plain") << "x";
    EXPECT_EQ(quorvex_init_logger(wide(dir_ / "plain").c_str(), true), QUORVEX_FILE_ERROR);
    // The same pointer as before shows that a failed setup neither replaces nor clears the working
    // stream.
    EXPECT_EQ(Output2FILE::Stream(ERROR), before);
}

TEST_F(EngineLog, LevelPrefixesAndTabs)
{
    FILE* f = std::fopen((dir_ / "direct.txt").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // From here on TearDown closes the file, since it finds it among the streams.
    Output2FILE::SetStream(f, QUORVEX_LOG_LEVELS);
    // Get is called directly, without the macros and their test of the reporting level. The digit
    // of a DEBUG level is the number of tabs before the text: two for DEBUG2, four for DEBUG4,
    // none for plain DEBUG.
    FILELog().Get(DEBUG2) << "two";
    FILELog().Get(DEBUG) << "none";
    FILELog().Get(DEBUG4) << "four";
    const auto got = lines(slurp(dir_ / "direct.txt"));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(std::regex_match(got[0], std::regex(R"(- \d\d:\d\d:\d\d\.\d\d\d DEBUG2: \t\ttwo)"))) << got[0];
    EXPECT_TRUE(std::regex_match(got[1], std::regex(R"(- \d\d:\d\d:\d\d\.\d\d\d DEBUG: none)"))) << got[1];
    EXPECT_TRUE(std::regex_match(got[2], std::regex(R"(- \d\d:\d\d:\d\d\.\d\d\d DEBUG4: \t\t\t\tfour)"))) << got[2];
}

TEST_F(EngineLog, SetStreamOneLevelOrAll)
{
    FILE* f = std::fopen((dir_ / "one.txt").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // A real level changes that level alone; QUORVEX_LOG_LEVELS in its place, as below, sets them
    // all.
    Output2FILE::SetStream(f, DEBUG);
    for (int l = 0; l < QUORVEX_LOG_LEVELS; ++l)
        EXPECT_EQ(Output2FILE::Stream(TLogLevel(l)), l == DEBUG ? f : nullptr) << l;
    Output2FILE::SetStream(f, QUORVEX_LOG_LEVELS);
    for (int l = 0; l < QUORVEX_LOG_LEVELS; ++l)
        EXPECT_EQ(Output2FILE::Stream(TLogLevel(l)), f) << l;
    // Expected to be null even with all levels set, so a value outside the levels has to be caught
    // before any lookup.
    EXPECT_EQ(Output2FILE::Stream(TLogLevel(12)), nullptr);
}

TEST_F(EngineLog, FromString)
{
    // The names are checked in both directions, and the wide form against the converted narrow
    // one.
    const std::pair<const char*, TLogLevel> names[] = {{"ERROR", ERROR}, {"WARNING", WARNING}, {"INFO", INFO},
        {"DEBUG", DEBUG}, {"DEBUG1", DEBUG1}, {"DEBUG2", DEBUG2}, {"DEBUG3", DEBUG3}, {"DEBUG4", DEBUG4}};
    for (const auto& [name, level] : names) {
        EXPECT_EQ(Log<Output2FILE>::FromString(name), level);
        EXPECT_EQ(Log<Output2FILE>::ToString(level), name);
        EXPECT_EQ(Log<Output2FILE>::ToWString(level), platform::fromUtf8(name));
    }
    // An unknown name gives INFO and warns, even with the reporting level at ERROR.
    ASSERT_EQ(quorvex_init_logger(wide(dir_.path()).c_str(), true), QUORVEX_OK);
    // Lower case does not match, so names are case-sensitive.
    EXPECT_EQ(Log<Output2FILE>::FromString("debug"), INFO);
    const auto got = lines(slurp(dir_ / "!log.txt"));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find("WARNING: Unknown logging level 'debug'. Using INFO level as default."), std::string::npos)
        << got[0];
}

TEST_F(EngineLog, WholeLinesFromManyThreads)
{
    ASSERT_EQ(quorvex_init_logger(wide(dir_.path()).c_str(), true), QUORVEX_OK);
    constexpr int kThreads = 8;
    constexpr int kLines = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // The thread's own letter, repeated 100 times, makes a mixture of two lines visible.
            for (int i = 0; i < kLines; ++i)
                QUORVEX_LOG(ERROR) << "thread " << t << " line " << i << " " << std::string(100, char('a' + t));
        });
    }
    for (auto& th : threads)
        th.join();
    const auto got = lines(slurp(dir_ / "!log.txt"));
    ASSERT_EQ(got.size(), size_t(kThreads * kLines));
    // The back-reference demands 99 more copies of the captured letter, 100 in total. The single
    // digit and the range a to h fit thread numbers 0 to 7, so raising kThreads means widening the
    // pattern. The count of 8 * 400 = 3200 lines catches lost or split lines.
    const std::regex line(R"(- \d\d:\d\d:\d\d\.\d\d\d ERROR: thread (\d) line \d+ ([a-h])\2{99})");
    for (const auto& l : got)
        ASSERT_TRUE(std::regex_match(l, line)) << l;
}

// What a host's sink receives: one call per line, on the writing thread.
struct sink_line {
    int level;
    std::string message;
    std::wstring subject; // empty: none
    // Tells a null subject from an empty one, which look alike in the string above.
    bool named;
};

// Copies both texts into the vector passed as user, so the test does not depend on the pointers
// once the call has returned.
void collect(void* user, int level, const char* message, const wchar_t* subject)
{
    static_cast<std::vector<sink_line>*>(user)->push_back(
        {level, message, subject ? std::wstring(subject) : std::wstring(), subject != nullptr});
}

// The host gets the message without time stamp and level word, with its level, at the level it
// asked for; only the lines it asked for are built.
TEST_F(EngineLog, SinkGetsTheMessagesAtItsLevel)
{
    std::vector<sink_line> got;
    // No log file is set up here, so the sink alone has to make the macros active, down to
    // WARNING.
    ASSERT_EQ(quorvex_set_log_sink(collect, &got, WARNING), QUORVEX_OK);
    EXPECT_TRUE(quorvex_log_active(WARNING));
    EXPECT_FALSE(quorvex_log_active(INFO));
    QUORVEX_LOG(ERROR) << "an error " << 1.5;
    QUORVEX_LOG(INFO) << "not asked for";
    QUORVEX_WLOG(WARNING) << L"wide \u00E9";
    QUORVEX_LOG(DEBUG2) << "not asked for either";
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].level, ERROR);
    EXPECT_EQ(got[0].message, "an error 1.5");
    EXPECT_FALSE(got[0].named);
    EXPECT_EQ(got[1].level, WARNING);
    // Wide text reaches the sink as UTF-8, without the carriage return that the file gets.
    EXPECT_EQ(got[1].message, "wide \xC3\xA9");

    // With the sink gone and no file stream set, even ERROR is inactive, whatever level is passed
    // along.
    quorvex_set_log_sink(nullptr, nullptr, DEBUG4);
    EXPECT_FALSE(quorvex_log_active(ERROR));
}

// A picture whose decoder refuses it, as written on a file: libtiff's strips.
std::vector<uint8_t> tiff_bytes(const fs::path& path, int width, int height)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    // The empty result is caught by the caller's check before any case is built.
    if (tiff == nullptr)
        return {};
    // TIFFSetField takes variable arguments and reads them by the type the tag implies, so width
    // and height are cast to the 32-bit type it expects.
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // 480 rows at 16 per strip make 30 strips.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16u);
    std::vector<uint8_t> row(size_t(width) * 3);
    for (int y = 0; y < height; ++y) {
        for (size_t x = 0; x < row.size(); ++x)
            row[x] = uint8_t(x * 7 + size_t(y) * 3);
        TIFFWriteScanline(tiff, row.data(), uint32_t(y), 0);
    }
    // Closing writes out what libtiff still holds, so the file is read back only afterwards.
    TIFFClose(tiff);
    const std::string text = slurp(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

// What the decoders say of a damaged photo comes to the host's sink with the photo beside it; the
// log file keeps the line as it is. Lines written outside a read name nothing.
TEST_F(EngineLog, DecoderMessagesNameThePhotoTheyAreAbout)
{
    // Random pixels compress badly, so the coded picture data is far larger than the headers and
    // the cuts below fall inside it.
    cv::Mat noise(480, 640, CV_8UC3);
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(255));
    const std::vector<uint8_t> jpeg = jpeg_encoder::encode(noise, jpeg_encoder::options());
    jpeg_encoder::options progressive;
    progressive.progressive = true;
    const std::vector<uint8_t> scans = jpeg_encoder::encode(noise, progressive);
    const std::vector<uint8_t> tiff = tiff_bytes(dir_ / "whole.tif", 640, 480);
    ASSERT_FALSE(jpeg.empty() || scans.empty() || tiff.empty());
    // Three kinds of damage: a baseline JPEG cut to 60 percent, a progressive one without its last
    // tenth, and a TIFF cut in half. The first name has a non-ASCII letter, so the path comparison
    // covers the conversion to wide text too.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* said; // the start of the decoder's message
    } cases[] = {
        {"cut baseline \xC3\xA9.jpg", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + long(jpeg.size() * 6 / 10)),
         "decode_jpeg_region - damaged data: "},
        {"cut in the last scan.jpg", std::vector<uint8_t>(scans.begin(), scans.end() - long(scans.size() / 10)),
         "decode_jpeg_region - "},
        {"cut strips.tif", std::vector<uint8_t>(tiff.begin(), tiff.begin() + long(tiff.size() / 2)), "decode_tiff_region - "},
    };
    ASSERT_EQ(quorvex_init_logger(wide(dir_.path()).c_str(), true), QUORVEX_OK);
    std::vector<sink_line> got;
    // File and sink are active together, so each message can be compared in both forms.
    quorvex_set_log_sink(collect, &got, WARNING);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir_ / c.name;
        {
            // The inner block closes the stream, so the damaged file is complete on disk before it
            // is read.
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(c.bytes.data()), std::streamsize(c.bytes.size()));
        }
        // Leaves only the lines of the coming read, so a subject left over from the previous photo
        // would be noticed.
        got.clear();
        stored_pixels_s pixels;
        EXPECT_FALSE(w_read_image_part(wide(path).c_str(), cv::IMREAD_COLOR, nullptr, nullptr, nullptr,
            picture_part_chooser(), &pixels));
        ASSERT_FALSE(got.empty()) << "the refusal is not told";
        for (const sink_line& line : got) {
            EXPECT_EQ(line.subject, wide(path)) << line.message;
            // The photo belongs in the subject; a message that also held the path would name it
            // twice for the host.
            EXPECT_EQ(line.message.find(path.string()), std::string::npos) << "named once: " << line.message;
        }
        // rfind from position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(got.front().message.rfind(c.said, 0), 0u) << got.front().message;
        const std::string file = slurp(dir_ / "!log.txt");
        // The log file grows from case to case, so the line is searched for rather than compared
        // with the whole. The line feed right after the message shows that nothing, such as the
        // photo's name, was appended. A WARNING is expected here although setting up the logger
        // put the level at ERROR.
        EXPECT_NE(file.find("WARNING: " + got.front().message + "\n"), std::string::npos) << file;
    }
    got.clear();
    QUORVEX_LOG(ERROR) << "after the reads";
    ASSERT_EQ(got.size(), 1u);
    // The subject has to end with the read: a later line on the same thread must arrive without
    // one.
    EXPECT_FALSE(got[0].named);
    EXPECT_NE(slurp(dir_ / "!log.txt").find("ERROR: after the reads\n"), std::string::npos);
}

} // namespace
