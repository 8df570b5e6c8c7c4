/*
 * Exercises push-style stream callbacks for zlib, tar and cpio data, then the helpers that read,
 * write, copy, move and delete whole files and trees. A source pushes blocks into consume, stops
 * at the first non-zero result, and calls finish once at the end; consume with a null pointer says
 * that the source gave up. Recording targets at the end of a chain keep what arrives so it can be
 * compared with the input. Archives are built byte by byte for hostile or broken cases, or by the
 * system's tar and cpio, and those tests skip when the tool is absent. Tests that touch the disk
 * work in a temporary folder made for each test.
 */
#include "basic/error_codes.h"
#include "basic/file_api.h"
#include "basic/input_stream.h"
#include "basic/strings.h"
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The end of a callback chain. It returns 0 for everything, so an error seen by a test comes from
// the callback before it, and it counts null blocks and finishes separately to tell a give-up from
// a normal end.
class Collector : public CDataCallback {
public:
    unsigned consume(const void* data, size_t length) override
    {
        if (data)
            bytes.append(static_cast<const char*>(data), length);
        else
            ++giveUps;
        return 0;
    }
    unsigned finish() override
    {
        ++finishes;
        return 0;
    }
    std::string bytes;
    int giveUps = 0;
    int finishes = 0;
};

// Feeds bytes in blocks of the given sizes (cycled), then finishes.
unsigned feed(CDataCallback& cb, const std::string& data, std::vector<size_t> blocks = {16384})
{
    size_t pos = 0, i = 0;
    while (pos < data.size()) {
        // Sizes must be non-zero or the loop would not advance. With 300 bytes and sizes {5, 100}
        // the blocks are 5, 100, 5, 100, 5 and a last one shortened to 85.
        const size_t n = std::min(blocks[i++ % blocks.size()], data.size() - pos);
        // An error ends the feed without finish, so the returned code may come from either call.
        // Empty data skips the loop and goes straight to finish.
        if (unsigned r = cb.consume(data.data() + pos, n))
            return r;
        pos += n;
    }
    return cb.finish();
}

// Gives each test its own empty folder under the system's temporary folder and removes it
// afterwards, so tests can count the files in root exactly.
class FileApiDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = platform::joinPath(platform::tempDir(), "b3fileXXXXXX");
        // mkdtemp replaces the six X characters in place, so tmpl holds the real folder name only
        // after this call.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
    }
    void TearDown() override
    {
        std::error_code ec;
        // The error_code form does not throw, so a failed clean-up cannot end the test run. Links
        // inside root are removed without touching what they point to.
        fs::remove_all(root, ec);
    }
    static std::string slurp(const fs::path& p)
    {
        // A missing file reads as an empty string, so comparing with non-empty text also proves
        // that the file exists.
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static void put(const fs::path& p, const std::string& text)
    {
        fs::create_directories(p.parent_path());
        // The temporary stream is closed at the end of the statement, so the text is in the file
        // before the next call reads it. An existing file is replaced.
        std::ofstream(p, std::ios::binary) << text;
    }
    static std::wstring w(const fs::path& p) { return basUtf8ToWide(p.string()); }
    fs::path root;
};

// The fixed seed makes the result depend on size alone, so a test can call this again with the
// same size instead of keeping the first copy.
std::string sampleData(size_t size)
{
    // Half text-like (compressible), half random, so both deflate paths are exercised.
    std::mt19937 rng(7);
    std::string s;
    s.reserve(size);
    while (s.size() < size) {
        // Text and random bytes alternate every 64 KiB. Sizes up to 65536 are therefore text only,
        // while 300000 covers three text stretches and two random ones.
        if ((s.size() / 65536) % 2 == 0)
            s += "line " + std::to_string(s.size()) + " of the sample\n";
        else
            s += static_cast<char>(rng());
    }
    // The last text line can run past the requested size, so the surplus is cut off.
    s.resize(size);
    return s;
}

// zlib -------------------------------------------------------------------------------------------

TEST_F(FileApiDir, ZipUnzipRoundTripOfFiveMegabytes)
{
    const std::string data = sampleData(5 * 1024 * 1024);
    const fs::path plain = root / "plain.bin", packed = root / "packed.z";
    put(plain, data);

    Collector compressed;
    {
        CFileAPI::CZipDataCallback zip(&compressed);
        ASSERT_EQ(CFileAPI::feedFile(w(plain), &zip), 0u);
    }
    EXPECT_EQ(compressed.finishes, 1);
    EXPECT_LT(compressed.bytes.size(), data.size());
    // The output is a complete zlib stream that zlib itself reads.
    std::vector<unsigned char> check(data.size());
    // uncompress takes the buffer's capacity here and puts the decoded length back. Z_OK requires
    // the stream to be complete and to fit, so one byte too many would fail as well.
    uLongf checkSize = check.size();
    ASSERT_EQ(uncompress(check.data(), &checkSize, reinterpret_cast<const Bytef*>(compressed.bytes.data()),
                         compressed.bytes.size()),
              Z_OK);
    EXPECT_EQ(checkSize, data.size());

    put(packed, compressed.bytes);
    // A zlib stream must decode the same way with header detection on or off.
    for (bool detect : {false, true}) {
        Collector restored;
        CFileAPI::CUnzipDataCallback unzip(&restored, detect);
        ASSERT_EQ(CFileAPI::feedFile(w(packed), &unzip), 0u);
        // Comparing inside EXPECT_TRUE keeps five megabytes of binary data out of a failure
        // message.
        EXPECT_TRUE(restored.bytes == data) << "detectHeader " << detect;
    }
}

TEST(ZipCallbacks, CutOrCorruptStreamsFail)
{
    const std::string data = sampleData(300000);
    Collector compressed;
    {
        CFileAPI::CZipDataCallback zip(&compressed);
        // Uneven input blocks must not show in the result: the "whole" case below decodes this
        // stream back to the same data.
        ASSERT_EQ(feed(zip, data, {1000, 77777}), 0u);
    }
    struct Case {
        const char* name;
        std::string input;
        unsigned expected;
    };
    std::string corrupt = compressed.bytes;
    // Two neighbouring bytes are changed but the length stays the same, so the failure has to come
    // from decoding or from the check value, not from a missing end.
    corrupt[corrupt.size() / 2] ^= 0x55;
    corrupt[corrupt.size() / 2 + 1] ^= 0x55;
    // A zlib stream ends with a four-byte check value. Dropping just those bytes leaves all the
    // compressed data in place, yet the stream must still count as incomplete.
    const std::vector<Case> cases = {
        {"whole", compressed.bytes, 0},
        {"without the check value", compressed.bytes.substr(0, compressed.bytes.size() - 4), 13},
        {"cut in the middle", compressed.bytes.substr(0, compressed.bytes.size() / 2), 13},
        {"empty", "", 13},
        {"not zlib", "this is plain text, not a zlib stream", 13},
        {"corrupt", corrupt, 13},
    };
    for (const auto& c : cases) {
        Collector out;
        CFileAPI::CUnzipDataCallback unzip(&out, false);
        EXPECT_EQ(feed(unzip, c.input, {4096}), c.expected) << c.name;
        // Output is compared only for the whole stream; the failing cases are judged by their
        // result code alone.
        if (c.expected == 0) {
            EXPECT_TRUE(out.bytes == data);
        }
    }
}

TEST(ZipCallbacks, GzipIsDetected)
{
    const std::string data = "gzip body\n" + sampleData(10000);
    z_stream s{};
    // 31 is the largest window, 15, plus 16, which tells zlib to write a gzip header and trailer
    // instead of the zlib ones.
    ASSERT_EQ(deflateInit2(&s, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound plus some slack gives room for the whole result, so the single deflate call
    // below can reach Z_STREAM_END.
    std::string gz(deflateBound(&s, data.size()) + 32, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = data.size();
    s.next_out = reinterpret_cast<Bytef*>(gz.data());
    s.avail_out = gz.size();
    ASSERT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    // The unused tail is cut off so that the callbacks see only the gzip stream.
    gz.resize(s.total_out);
    deflateEnd(&s);

    Collector detected, plain;
    CFileAPI::CUnzipDataCallback withHeader(&detected, true), withoutHeader(&plain, false);
    // Blocks of 100 bytes make the decoder continue across many calls after it has recognised the
    // header.
    EXPECT_EQ(feed(withHeader, gz, {100}), 0u);
    EXPECT_EQ(detected.bytes, data);
    // Without detection a gzip header is not a valid zlib header, so the same bytes are refused.
    EXPECT_EQ(feed(withoutHeader, gz), kBasErrorInvalidData);
}

TEST_F(FileApiDir, AFailingSourceLeavesNoCompleteStream)
{
    // A folder opens but cannot be read: the source fails after it started.
    put(root / "folder" / "f", "x");
    const int fd = ::open((root / "folder").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(::fstat(fd, &st), 0);
    // The test needs a folder with a non-zero size, so that the source expects data and then fails
    // to read it.
    if (st.st_size == 0) {
        ::close(fd);
        GTEST_SKIP() << "folders report no size on this file system";
    }
    Collector compressed;
    CFileAPI::CZipDataCallback zip(&compressed);
    // feedHandle leaves the descriptor open; the test closes it itself.
    EXPECT_NE(CFileAPI::feedHandle(fd, &zip), 0u);
    ::close(fd);
    // The read error reaches the end of the chain as one null block and no finish. This is how a
    // target can tell a broken source from a short but complete one.
    EXPECT_EQ(compressed.giveUps, 1);
    EXPECT_EQ(compressed.finishes, 0);
    Collector restored;
    CFileAPI::CUnzipDataCallback unzip(&restored, false);
    EXPECT_EQ(feed(unzip, compressed.bytes), kBasErrorInvalidData); // nothing that reads as a whole stream

    // Every link of a chain passes the give-up on.
    Collector afterUnzip, afterUncrypt;
    CFileAPI::CUnzipDataCallback unzip2(&afterUnzip, true);
    CFileAPI::CUncryptDataCallback uncrypt(&afterUncrypt);
    // A give-up is a message, not a new error, so passing it on returns 0.
    EXPECT_EQ(unzip2.consume(nullptr, 0), 0u);
    EXPECT_EQ(uncrypt.consume(nullptr, 0), 0u);
    EXPECT_EQ(afterUnzip.giveUps, 1);
    EXPECT_EQ(afterUncrypt.giveUps, 1);
}

TEST(UncryptCallback, DropsTheFirst24Bytes)
{
    std::string data;
    for (int i = 0; i < 30; ++i)
        data += static_cast<char>('a' + i % 26);
    Collector out;
    CFileAPI::CUncryptDataCallback cb(&out);
    // With blocks of 10 the skipped part covers two whole blocks and four bytes of the third. The
    // six bytes left are "yzabcd".
    EXPECT_EQ(feed(cb, data, {10}), 0u);
    EXPECT_EQ(out.bytes, data.substr(24));
}

// tar -------------------------------------------------------------------------------------------

struct TarEntry {
    // The name and size are what the header announced; data is what really arrived, so a test can
    // compare the two. ended is set by onEntryEnd.
    std::string name;
    uint64_t size = 0;
    std::string data;
    bool ended = false;
};

// Records the entries the untar callback reports and checks their order: onEntry, any number of
// onData calls, then onEntryEnd before the next onEntry. It writes nothing to disk.
class TarTarget : public IContainerDataCallback {
public:
    void onHeader(const void*, size_t length) override { EXPECT_EQ(length, 512u); }
    void onNotify(uint32_t) override {}
    void onEntry(const std::string& name, uint64_t size) override
    {
        EXPECT_TRUE(entries.empty() || entries.back().ended) << "previous entry not ended before " << name;
        entries.push_back({name, size, {}, false});
    }
    void onData(const void* data, size_t length) override
    {
        // ASSERT leaves the function on failure, so back() is not called on an empty vector.
        ASSERT_FALSE(entries.empty());
        entries.back().data.append(static_cast<const char*>(data), length);
    }
    void onEntryEnd() override
    {
        ASSERT_FALSE(entries.empty());
        EXPECT_FALSE(entries.back().ended);
        entries.back().ended = true;
    }
    std::vector<TarEntry> entries;
};

// Returns what the command printed, or an empty string when it could not be started. The exit
// status is dropped, so callers that need it append "&& echo ok" and look for that word.
std::string runCommand(const std::string& command)
{
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), p)) > 0)
        out.append(buffer, n);
    ::pclose(p);
    return out;
}

TEST_F(FileApiDir, TarEntriesEqualTheSystemListing)
{
    const fs::path src = root / "src";
    put(src / "a.txt", "alpha\n");
    put(src / "empty", "");
    // The sizes sit around the 512-byte tar block: 513 spills one byte into a second block, while
    // 1024 fills two exactly and needs no padding.
    put(src / "sub" / "b513.bin", sampleData(513));
    put(src / "sub" / "block.bin", sampleData(1024));
    // The name is longer than the 100 bytes a tar header has for it, so GNU tar must store it in
    // an extra record, which the callback has to join to the right entry.
    put(src / (std::string(120, 'n') + ".long"), "long name\n");
    put(src / "sub" / "deeper" / "c.bin", sampleData(70000));
    fs::create_symlink("a.txt", src / "link");
    const fs::path archive = root / "t.tar";
    const std::string create =
        "cd '" + src.string() + "' && tar cf '" + archive.string() + "' --format=gnu . 2>&1 && echo ok";
    if (runCommand("command -v tar").empty())
        GTEST_SKIP() << "no tar program";
    ASSERT_NE(runCommand(create).find("ok"), std::string::npos);

    // name -> size as tar lists them (a link is listed "name -> target").
    std::map<std::string, uint64_t> listed;
    std::istringstream lines(runCommand("tar tvf '" + archive.string() + "' 2>/dev/null"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::string perms, owner, date, time, name;
        uint64_t size = 0;
        f >> perms >> owner >> size >> date >> time;
        // The rest of the line is taken whole, so a name may contain spaces. It starts with the
        // blank after the time, which the next line removes.
        std::getline(f, name);
        name = name.substr(1);
        if (perms[0] == 'l')
            name = name.substr(0, name.find(" -> "));
        listed[name] = size;
    }
    // Guards the comparison below against a listing that was cut short or could not be parsed.
    ASSERT_GE(listed.size(), 8u);

    const std::string bytes = slurp(archive);
    // The second pattern ends blocks at bytes 1, 8, 519, 1032 and 5128, so headers and data are
    // split at places that do not match the 512-byte grid.
    for (auto blocks : std::vector<std::vector<size_t>>{{16384}, {1, 7, 511, 513, 4096}}) {
        TarTarget target;
        CFileAPI::CUntarDataCallback untar;
        untar.setTarget(&target);
        ASSERT_EQ(feed(untar, bytes, blocks), 0u);
        std::map<std::string, uint64_t> seen;
        for (const auto& e : target.entries) {
            EXPECT_TRUE(e.ended) << e.name;
            // Padding must not be passed on as data: the 513-byte file takes 1024 bytes in the
            // archive but must deliver 513.
            EXPECT_EQ(e.data.size(), e.size) << e.name;
            seen[e.name] = e.size;
        }
        EXPECT_EQ(seen, listed);
        for (const auto& e : target.entries)
            if (e.name == "./sub/b513.bin") {
                EXPECT_TRUE(e.data == sampleData(513));
            }
    }
    // Cut inside an entry: the stream is incomplete.
    TarTarget target;
    CFileAPI::CUntarDataCallback untar;
    untar.setTarget(&target);
    // 1500 bytes are two full blocks and 476 bytes of a third, so the stream cannot end cleanly
    // there.
    EXPECT_EQ(feed(untar, bytes.substr(0, 1500)), 13u);
}

// A ustar header with a correct checksum.
std::string tarHeader(const std::string& name, uint64_t size, char type = '0', const std::string& link = "",
                      const char* sizeField = nullptr)
{
    // The zero fill ends the short text fields and stands for every field that is not set below.
    std::string h(512, '\0');
    std::memcpy(&h[0], name.data(), std::min<size_t>(name.size(), 100));
    std::memcpy(&h[100], "0000644", 7);
    std::memcpy(&h[108], "0000000", 7);
    std::memcpy(&h[116], "0000000", 7);
    char num[16];
    // The size is written as eleven octal digits, so 600 becomes "00000001130".
    std::snprintf(num, sizeof(num), "%011llo", static_cast<unsigned long long>(size));
    // Exactly eleven bytes are copied, so a sizeField given by a test must be at least that long.
    // It goes in before the checksum is taken, which lets a bad size arrive with a correct
    // checksum.
    std::memcpy(&h[124], sizeField ? sizeField : num, 11);
    std::memcpy(&h[136], "00000000000", 11);
    h[156] = type;
    std::memcpy(&h[157], link.data(), std::min<size_t>(link.size(), 100));
    std::memcpy(&h[257], "ustar", 6);
    std::memcpy(&h[263], "00", 2);
    // The checksum counts its own field as eight spaces, so this must come after all other fields
    // are set and before the sum.
    std::memset(&h[148], ' ', 8);
    unsigned sum = 0;
    // The bytes are summed as unsigned; with signed char, values above 127 would lower the sum.
    for (unsigned char c : h)
        sum += c;
    std::snprintf(num, sizeof(num), "%06o", sum);
    std::memcpy(&h[148], num, 7);
    return h;
}

std::string tarBody(const std::string& data)
{
    std::string b = data;
    // Rounds up to whole 512-byte blocks: 513 becomes 1024, 512 stays 512, and empty data gets no
    // block at all.
    b.resize((data.size() + 511) / 512 * 512, '\0');
    return b;
}

TEST(UntarCallback, RefusedNamesAreSkippedByTheirSize)
{
    std::string t;
    // The skipped body takes 1024 bytes for a size of 600. Skipping only 600 would make the
    // callback read padding as the next header.
    t += tarHeader("../escape", 600) + tarBody(std::string(600, 'E'));
    t += tarHeader("/abs/file", 10) + tarBody("0123456789");
    t += tarHeader("dir/../../up", 3) + tarBody("abc");
    t += tarHeader("out", 0, '2', "../../etc");
    t += tarHeader("absLink", 0, '2', "/etc/passwd");
    t += tarHeader("hard", 0, '1', "../x");
    // Kept, because "../ok.txt" seen from "d" is "ok.txt" in the root. The target does not have to
    // exist yet; it comes later in the archive.
    t += tarHeader("d/inside", 0, '2', "../ok.txt");
    t += tarHeader("dev", 700, '3') + tarBody(std::string(700, 'D')); // data skipped whatever the kind
    t += tarHeader("ok.txt", 5) + tarBody("hello");
    // Two zero blocks mark the end of a tar archive.
    t += std::string(1024, '\0');
    TarTarget target;
    CFileAPI::CUntarDataCallback untar;
    untar.setTarget(&target);
    // A refused entry is left out without an error, so the stream as a whole still succeeds.
    ASSERT_EQ(feed(untar, t, {333}), 0u);
    ASSERT_EQ(target.entries.size(), 3u);
    EXPECT_EQ(target.entries[0].name, "d/inside");
    EXPECT_EQ(target.entries[1].name, "dev");
    // The device entry reaches the target with its 700 bytes, and the header after its padding is
    // still found.
    EXPECT_EQ(target.entries[1].data, std::string(700, 'D'));
    EXPECT_EQ(target.entries[2].name, "ok.txt");
    EXPECT_EQ(target.entries[2].data, "hello");
}

TEST(UntarCallback, NothingPassesThroughALinkOfTheArchive)
{
    // Each link target is harmless by name alone; followed on disk, the refused ones leave the root.
    std::string t;
    t += tarHeader("here", 0, '2', ".");                                   // kept: the root itself
    t += tarHeader("./sub/deep", 0, '2', "../..");                        // refused: out by name
    // By name alone "here/.." is the root. But "here" is a link to the root, so on disk ".." from
    // there leads to the root's parent.
    t += tarHeader("up", 0, '2', "here/..");                              // refused: out of the root through "here"
    t += tarHeader("sub/x", 0, '2', "../here/../y");                      // refused: through "here"
    t += tarHeader("here/file", 4) + tarBody("data");                     // refused: written through "here"
    t += tarHeader("./here/nested/file", 4) + tarBody("data");            // refused: the same, spelled otherwise
    t += tarHeader("alias", 0, '2', "here");                              // kept: ends on a link inside
    t += tarHeader("sub/file", 4) + tarBody("kept");                      // kept: "sub" is a plain folder
    t += tarHeader("hard", 0, '1', "sub/file");                           // kept
    t += std::string(1024, '\0');
    TarTarget target;
    CFileAPI::CUntarDataCallback untar;
    untar.setTarget(&target);
    // Nothing is written to disk here, so the callback has to refuse entries from the links it has
    // met earlier in the same stream.
    ASSERT_EQ(feed(untar, t, {100}), 0u);
    std::vector<std::string> names;
    for (const auto& e : target.entries)
        names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"here", "alias", "sub/file", "hard"}));
    ASSERT_EQ(target.entries.size(), 4u);
    EXPECT_EQ(target.entries[2].data, "kept");
}

TEST(UntarCallback, BadHeadersStopTheStream)
{
    struct Case {
        const char* name;
        std::string header;
    };
    std::string badSum = tarHeader("x", 5);
    // The name changes after the checksum was stored, so the bytes now add up to one more than the
    // header says.
    badSum[0] = 'y';
    const std::vector<Case> cases = {
        {"checksum", badSum},
        {"size not octal", tarHeader("x", 0, '0', "", "00000000009")},
        {"size with letters", tarHeader("x", 0, '0', "", "0000000abc0")},
    };
    for (const auto& c : cases) {
        TarTarget target;
        CFileAPI::CUntarDataCallback untar;
        untar.setTarget(&target);
        EXPECT_EQ(feed(untar, c.header + tarBody("hello")), kBasErrorInvalidData) << c.name;
        // The header is checked before anything is announced, so the target hears nothing of a
        // refused entry.
        EXPECT_TRUE(target.entries.empty()) << c.name;
    }
    // A size beyond 32 bits (base-256) is taken whole, so the next header is found after it.
    std::string big = tarHeader("big", 0);
    // A set top bit in the first size byte means that the field is a big-endian binary number, not
    // octal text.
    big[124] = static_cast<char>(0x80);
    std::memset(&big[125], 0, 11);
    // Byte 131 is four places before the last size byte, 135, so a 1 here is worth 256 to the
    // fourth power, or 2^32.
    big[131] = 1; // 2^32 bytes
    // The size bytes changed after tarHeader had summed them, so the checksum is worked out again
    // in the same way.
    std::memset(&big[148], ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : big)
        sum += c;
    char num[8];
    std::snprintf(num, sizeof(num), "%06o", sum);
    std::memcpy(&big[148], num, 7);
    TarTarget target;
    CFileAPI::CUntarDataCallback untar;
    untar.setTarget(&target);
    // consume is called directly because feed would also call finish, and the entry has to be
    // examined while it is still open.
    EXPECT_EQ(untar.consume(big.data(), big.size()), 0u);
    ASSERT_EQ(target.entries.size(), 1u);
    EXPECT_EQ(target.entries[0].size, 1ull << 32);
    // None of the announced 2^32 bytes came, so the end arrives inside an entry.
    EXPECT_EQ(untar.finish(), kBasErrorInvalidData);
}

TEST(UntarCallback, EntryOf513BytesAndEmptyEntry)
{
    const std::string t = tarHeader("a", 513) + tarBody(std::string(513, 'a')) + tarHeader("e", 0) +
                          tarHeader("b", 1) + tarBody("b") + std::string(1024, '\0');
    // The whole archive is 4096 bytes, so the largest block delivers everything in one call, while
    // size 1 splits every header and every body.
    for (size_t block : {size_t(1), size_t(512), size_t(513), size_t(100000)}) {
        TarTarget target;
        CFileAPI::CUntarDataCallback untar;
        untar.setTarget(&target);
        ASSERT_EQ(feed(untar, t, {block}), 0u);
        ASSERT_EQ(target.entries.size(), 3u);
        EXPECT_EQ(target.entries[0].data.size(), 513u);
        EXPECT_TRUE(target.entries[1].data.empty());
        // An entry without data still gets its onEntryEnd.
        EXPECT_TRUE(target.entries[1].ended);
        EXPECT_EQ(target.entries[2].data, "b");
    }
}

// cpio ------------------------------------------------------------------------------------------

std::string odcEntry(const std::string& name, uint32_t mode, const std::string& data)
{
    // The header is 76 characters: a six-digit magic, seven fields of 6, then fields of 11, 6 and
    // 11. With the closing zero it fits in 80.
    char h[80];
    std::snprintf(h, sizeof(h), "070707%06o%06o%06o%06o%06o%06o%06o%011o%06o%011o", 1, 2, mode, 0, 0, 1, 0, 0,
                  static_cast<unsigned>(name.size() + 1), static_cast<unsigned>(data.size()));
    // The name length in the header includes the zero byte written here. This format has no
    // padding, so the next header follows the data directly.
    return std::string(h, 76) + name + std::string(1, '\0') + data;
}

TEST_F(FileApiDir, CraftedCpioWritesNothingOutsideTheTarget)
{
    const fs::path target = root / "target", outside = root / "outside";
    fs::create_directories(outside);
    fs::create_directories(target);
    // This link does not come from the archive, so the extractor can find it only by looking at
    // the disk.
    fs::create_directory_symlink(outside, target / "planted"); // already standing in the target
    std::string a;
    a += odcEntry("../x", 0100644, "climb");
    a += odcEntry((root / "abs").string(), 0100644, "absolute");
    // In the octal mode 0120000 marks a symbolic link, 0100000 a file and 040000 a folder. A
    // link's data is its target path.
    a += odcEntry("lnk", 0120777, outside.string());
    a += odcEntry("lnk/through", 0100644, "via link");
    a += odcEntry("planted/through", 0100644, "via planted link");
    a += odcEntry("dir/../../y", 0100644, "climb2");
    a += odcEntry("./ok/file.txt", 0100644, "content");
    a += odcEntry("ok/file.txt", 0100644, "second");
    a += odcEntry("ok/sub", 040755, "");
    a += odcEntry(".", 040755, "");
    a += odcEntry("TRAILER!!!", 0, "");
    a += std::string(300, '\0');

    CFileAPI::CcpioExtractCallback cpio(w(target));
    // The planted link refuses its one entry; everything else goes on.
    const unsigned r = feed(cpio, a, {5, 100, 4096});
    EXPECT_TRUE(fs::is_empty(outside));
    // From the target folder both "../x" and "dir/../../y" would land directly in root, so that is
    // where stray files would show up.
    EXPECT_FALSE(fs::exists(root / "x"));
    EXPECT_FALSE(fs::exists(root / "abs"));
    EXPECT_FALSE(fs::exists(root / "y"));
    EXPECT_FALSE(fs::is_symlink(target / "lnk"));
    EXPECT_NE(r, 0u); // the planted link makes its entry fail
}

TEST_F(FileApiDir, CpioExtractsFilesFoldersAndSuffixes)
{
    const fs::path target = root / "target";
    std::string a;
    a += odcEntry("ok", 040755, "");
    a += odcEntry("ok/file.txt", 0100644, "content");
    // The same name again must not overwrite the first file; the second one gets the suffix "-00".
    a += odcEntry("ok/file.txt", 0100644, "second");
    a += odcEntry("ok/sub", 040755, "");
    a += odcEntry("sym", 0120777, "/etc/passwd"); // link data is skipped by its size
    // The characters ':' and '?' are each replaced by '_', which gives "bad_name_".
    a += odcEntry("ok/bad:name?", 0100644, "x");
    a += odcEntry("ok/empty", 0100644, "");
    // A folder entry that names the parent is passed over and does not make the extraction fail.
    a += odcEntry("..", 040755, "");
    a += odcEntry("TRAILER!!!", 0, "");
    // Zero bytes after the trailer are padding and must be accepted.
    a += std::string(300, '\0');
    for (auto blocks : std::vector<std::vector<size_t>>{{1}, {4096}}) {
        std::error_code ec;
        // Files left from the previous pass would make the extractor add suffixes to names that
        // should be new.
        fs::remove_all(target, ec);
        CFileAPI::CcpioExtractCallback cpio(w(target));
        ASSERT_EQ(feed(cpio, a, blocks), 0u);
        EXPECT_EQ(slurp(target / "ok" / "file.txt"), "content");
        EXPECT_EQ(slurp(target / "ok" / "file.txt-00"), "second");
        EXPECT_TRUE(fs::is_directory(target / "ok" / "sub"));
        EXPECT_TRUE(fs::exists(target / "ok" / "bad_name_"));
        EXPECT_TRUE(fs::exists(target / "ok" / "empty"));
        EXPECT_FALSE(fs::exists(target / "sym"));
    }
    // Cut between two entries, or empty: without its trailer the archive is incomplete.
    const std::string cut = a.substr(0, a.find(odcEntry("..", 040755, "")));
    for (const std::string& input : {cut, std::string()}) {
        std::error_code ec;
        fs::remove_all(target, ec);
        CFileAPI::CcpioExtractCallback cpio(w(target));
        EXPECT_EQ(feed(cpio, input), 13u) << input.size();
    }
}

TEST_F(FileApiDir, CpioNewFormatFromTheSystemTool)
{
    if (runCommand("command -v cpio").empty())
        GTEST_SKIP() << "no cpio program";
    const fs::path src = root / "src", target = root / "target";
    put(src / "one.txt", "1");
    put(src / "d" / "two.bin", sampleData(70001));
    put(src / "d" / "three", "333");
    fs::create_symlink("one.txt", src / "ln");
    const fs::path archive = root / "a.cpio";
    ASSERT_NE(runCommand("cd '" + src.string() + "' && find . | cpio -o -H newc > '" + archive.string() +
                         "' 2>/dev/null && echo ok")
                  .find("ok"),
              std::string::npos);
    // The target folder does not exist yet; the extractor has to create it along with the
    // subfolders.
    CFileAPI::CcpioExtractCallback cpio(w(target));
    ASSERT_EQ(CFileAPI::feedFile(w(archive), &cpio), 0u);
    EXPECT_EQ(slurp(target / "one.txt"), "1");
    EXPECT_TRUE(slurp(target / "d" / "two.bin") == sampleData(70001));
    EXPECT_EQ(slurp(target / "d" / "three"), "333");
    // The link from the archive is left out, and the extraction still returns 0.
    EXPECT_FALSE(fs::exists(target / "ln"));

    // Cut in the middle of an entry's data: reported, not taken for complete.
    const std::string bytes = slurp(archive);
    CFileAPI::CcpioExtractCallback cut(w(root / "cut"));
    // two.bin makes up nearly the whole archive, so the middle falls inside its data in whatever
    // order find lists the files.
    EXPECT_EQ(feed(cut, bytes.substr(0, bytes.size() / 2)), 13u);
    // Garbage where a header must stand creates nothing.
    CFileAPI::CcpioExtractCallback garbage(w(root / "garbage"));
    EXPECT_EQ(feed(garbage, "not a cpio archive at all"), kBasErrorInvalidData);
    // is_empty throws for a missing folder, so this also requires that the target folder itself
    // was made.
    EXPECT_TRUE(fs::is_empty(root / "garbage"));
}

// Whole files and trees --------------------------------------------------------------------------

TEST_F(FileApiDir, WholeFileHelpers)
{
    const fs::path p = root / "f.bin";
    const std::string data = sampleData(10000);
    ASSERT_EQ(CFileAPI::writeFile(w(p), data.data(), static_cast<uint32_t>(data.size())), 0u);
    std::string out = "keep:";
    // readFile appends to the string, so "keep:" stays in front, and it stops at the given limit
    // although the file is longer.
    EXPECT_EQ(CFileAPI::readFile(w(p), out, 5000), 0u);
    EXPECT_TRUE(out == "keep:" + data.substr(0, 5000));
    out.clear();
    EXPECT_EQ(CFileAPI::readFileTail(w(p), out, 4097), 0u);
    EXPECT_TRUE(out == data.substr(data.size() - 4097));
    out = "unchanged";
    EXPECT_EQ(CFileAPI::readFile(w(root / "missing"), out, 10), kBasErrorFileNotFound);
    // A failed read leaves the caller's string as it was.
    EXPECT_EQ(out, "unchanged");
    // Asking for a tail longer than the file, 20000 of 10000 bytes, is an error; it does not
    // return the shorter file.
    EXPECT_EQ(CFileAPI::readFileTail(w(p), out, 20000), kBasErrorNegativeSeek);
    ASSERT_EQ(CFileAPI::writeFile(w(p), "", 0), 0u);
    // Writing zero bytes empties the existing file.
    EXPECT_EQ(fs::file_size(p), 0u);
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1); // no temporary left

    // The second argument is the one character to keep, so '/' survives while the backslash and
    // the other reserved characters become '_'.
    EXPECT_EQ(CFileAPI::makeValidFileName(L"a\\b/c|d<e>f?g*h:i\"j", L'/'), L"a_b/c_d_e_f_g_h_i_j");
    // The trailing blank of a fixed-width field is not a digit and does not spoil the number. The
    // expected 0644 is octal as well, 420 in decimal.
    EXPECT_EQ(CFileAPI::parseNumberField("0000644 ", 8, 8), 0644);
    // The largest value a signed 32-bit integer can hold must come through unchanged.
    EXPECT_EQ(CFileAPI::parseNumberField("7fffffff", 8, 16), 0x7fffffff);
    EXPECT_EQ(CFileAPI::parseNumberField("1", 32, 10), 0);
}

TEST_F(FileApiDir, WriteFileFromStreamReplacesOnlyWhenComplete)
{
    const fs::path p = root / "s.bin";
    const std::string data = sampleData(40000); // more than one block
    CInputMemStream whole(data.data(), data.size());
    ASSERT_EQ(CFileAPI::writeFileFromStream(w(p), &whole, data.size()), 0u);
    EXPECT_TRUE(slurp(p) == data);

    // A stream shorter than promised is an error and the file keeps what it held.
    const std::string shorter = "only this";
    CInputMemStream cut(shorter.data(), shorter.size());
    // The stream holds 9 of the 100 promised bytes. The error must come before the old file is
    // replaced, which the next check confirms by its 40000 bytes.
    EXPECT_EQ(CFileAPI::writeFileFromStream(w(p), &cut, 100), kBasErrorHandleEof);
    EXPECT_TRUE(slurp(p) == data);
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1); // no temporary left
    EXPECT_EQ(CFileAPI::writeFileFromStream(w(p), nullptr, 1), kBasErrorInvalidParameter);
}

TEST_F(FileApiDir, TreesNeverFollowLinksOut)
{
    const fs::path src = root / "src", outside = root / "outside";
    put(outside / "precious.txt", "keep me");
    put(src / "a.txt", "a");
    put(src / "sub" / "b.txt", "b");
    // One link to a folder and one to a file, both leading out of the tree, so each operation
    // below meets both kinds.
    fs::create_directory_symlink(outside, src / "sub" / "to_outside");
    fs::create_symlink(outside / "precious.txt", src / "file_link");

    // Copy: links stay links; nothing is read or written through them.
    const fs::path copy = root / "copy";
    ASSERT_EQ(CFileAPI::copyDirectory(w(src), w(copy), true), 0u);
    EXPECT_EQ(slurp(copy / "sub" / "b.txt"), "b");
    EXPECT_TRUE(fs::is_symlink(copy / "sub" / "to_outside"));
    EXPECT_TRUE(fs::is_symlink(copy / "file_link"));
    // Copying again over the copy overwrites files but never writes through the links.
    ASSERT_EQ(CFileAPI::copyDirectory(w(src), w(copy), true), 0u);
    // The second copy finds links already standing at its destination; writing through file_link
    // would have changed this file.
    EXPECT_EQ(slurp(outside / "precious.txt"), "keep me");

    // Non-recursive copy skips folders.
    ASSERT_EQ(CFileAPI::copyDirectory(w(src), w(root / "flat"), false), 0u);
    EXPECT_TRUE(fs::exists(root / "flat" / "a.txt"));
    EXPECT_FALSE(fs::exists(root / "flat" / "sub"));

    // Move: the source is gone, the target has everything, the outside is untouched.
    const fs::path moved = root / "moved";
    ASSERT_EQ(CFileAPI::moveDirectory(w(copy), w(moved), true), 0u);
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_EQ(slurp(moved / "a.txt"), "a");
    EXPECT_TRUE(fs::is_symlink(moved / "sub" / "to_outside"));

    // Delete: links are removed, their targets stay.
    EXPECT_EQ(CFileAPI::deleteDirectory(w(moved), false), kBasErrorDirNotEmpty);
    ASSERT_EQ(CFileAPI::deleteDirectory(w(moved), true), 0u);
    EXPECT_FALSE(fs::exists(moved));
    EXPECT_EQ(slurp(outside / "precious.txt"), "keep me");

    // A link given as the source or destination is refused.
    EXPECT_EQ(CFileAPI::copyDirectory(w(src / "sub" / "to_outside"), w(root / "x"), true), kBasErrorInvalidParameter);
    fs::create_directory_symlink(outside, root / "dest_link");
    EXPECT_EQ(CFileAPI::copyDirectory(w(src), w(root / "dest_link"), true), kBasErrorInvalidParameter);
    EXPECT_EQ(slurp(outside / "precious.txt"), "keep me");
    // Shows that the refused copy stopped before writing its first file through dest_link.
    EXPECT_FALSE(fs::exists(outside / "a.txt"));
}

TEST_F(FileApiDir, TreesAreNeverCopiedOrMovedIntoThemselves)
{
    const fs::path src = root / "src";
    fs::create_directory_symlink(src / "sub", root / "into_sub");
    // The same place is spelled in several ways, so comparing path text is not enough. The last
    // case does not contain "src" at all, yet on disk it is src/sub/new.
    const struct {
        const char* name;
        fs::path destination;
    } cases[] = {
        {"itself", src},
        {"itself with a slash", src.string() + "/"},
        {"itself by another spelling", src / "sub" / ".."},
        {"an existing subfolder", src / "sub"},
        {"a new folder inside", src / "sub" / "new"},
        {"inside through a link", root / "into_sub" / "new"},
    };
    for (bool move : {false, true}) {
        for (const auto& c : cases) {
            // The files are written again for every case, so damage done by one failing case does
            // not show up as a failure of the next.
            put(src / "a.txt", "a");
            put(src / "sub" / "b.txt", "b");
            const unsigned r = move ? CFileAPI::moveDirectory(w(src), w(c.destination), true)
                                    : CFileAPI::copyDirectory(w(src), w(c.destination), true);
            EXPECT_EQ(r, kBasErrorInvalidParameter) << c.name << " move " << move;
            EXPECT_EQ(slurp(src / "a.txt"), "a") << c.name << " move " << move;
            EXPECT_EQ(slurp(src / "sub" / "b.txt"), "b") << c.name << " move " << move;
            // The destination must be checked before any folder is made, or a refused call would
            // still leave "new" behind.
            EXPECT_FALSE(fs::exists(src / "sub" / "new")) << c.name << " move " << move;
        }
    }
    // A sibling whose name begins like the source is not inside it.
    EXPECT_EQ(CFileAPI::copyDirectory(w(src), w(root / "src2"), true), 0u);
    EXPECT_EQ(slurp(root / "src2" / "sub" / "b.txt"), "b");
}

TEST_F(FileApiDir, DirectoryPathAndChecks)
{
    EXPECT_EQ(CFileAPI::createDirectoryPath(w(root / "a" / "b" / "c")), 0u);
    EXPECT_EQ(CFileAPI::isDirectory(w(root / "a" / "b" / "c"), false), 0u);
    put(root / "file", "x");
    // A file already stands where the last folder should be, so the call must not report success.
    EXPECT_EQ(CFileAPI::createDirectoryPath(w(root / "file")), kBasErrorInvalidParameter);
    // A name without any separator is refused; it does not become a folder in the current
    // directory.
    EXPECT_EQ(CFileAPI::createDirectoryPath(L"no_separator_here_b3"), kBasErrorInvalidParameter);
    EXPECT_EQ(CFileAPI::isDirectory(w(root / "file"), false), kBasErrorInvalidParameter);
    EXPECT_EQ(CFileAPI::isDirectory(w(root / "none"), false), kBasErrorFileNotFound);
    fs::create_directory_symlink(root / "a", root / "link");
    // The second argument decides whether a link to a folder counts as a folder: refused with
    // false, accepted with true.
    EXPECT_EQ(CFileAPI::isDirectory(w(root / "link"), false), kBasErrorInvalidParameter);
    EXPECT_EQ(CFileAPI::isDirectory(w(root / "link"), true), 0u);
    // Deleting a folder that does not exist counts as success.
    EXPECT_EQ(CFileAPI::deleteDirectory(w(root / "none"), true), 0u);
}

// A transform whose result is easy to work out by hand: the sum of all bytes. A skipped, repeated
// or extra byte range changes the sum unless it holds only zeros.
class CountingProvider : public CTransformProvider {
    class Context : public CTransformContext {
    public:
        void initialize() override { sum = 0; }
        void update(const void* data, size_t length) override
        {
            for (size_t i = 0; i < length; ++i)
                sum += static_cast<const unsigned char*>(data)[i];
        }
        void finalize() override {}
        // Copies no more than the caller's buffer or the sum itself can hold, whichever is
        // smaller.
        void copyResult(void* buffer, size_t size) override { std::memcpy(buffer, &sum, std::min(size, sizeof(sum))); }
        size_t resultSize() override { return sizeof(sum); }
        uint64_t sum = 0;
    };

public:
    // The provider keeps no pointer to the new context, so it belongs to the caller.
    CTransformContext* createContext() override { return new Context; }
};

TEST_F(FileApiDir, TransformFileRunsTheWholeFile)
{
    const std::string data = sampleData(12345);
    put(root / "t.bin", data);
    uint64_t expected = 0;
    // Read as unsigned char to match the cast in Context::update; otherwise bytes above 127 would
    // count as negative.
    for (unsigned char c : data)
        expected += c;
    CountingProvider provider;
    std::vector<unsigned char> out;
    ASSERT_EQ(CFileAPI::transformFile(w(root / "t.bin"), &provider, out), 0u);
    // transformFile sizes the output itself, from the eight bytes that resultSize reports.
    ASSERT_EQ(out.size(), sizeof(uint64_t));
    uint64_t got;
    std::memcpy(&got, out.data(), sizeof(got));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(CFileAPI::transformFile(w(root / "missing"), &provider, out), kBasErrorFileNotFound);
}

} // namespace
