/*
 * Checks the extended-length path conversion, the handle closer, CDataBuffer and the CInputStream
 * family against small inputs with known results. Buffers are made from files, strings or nothing,
 * then read through data(), through a stream from openStream(), or copied with saveAs(). The
 * stream tests rest on one contract: read() takes the wanted count in its size argument and
 * returns the delivered count there, and a count of zero with result 0 means the end. Several
 * tests pin down what stays untouched on failure, such as an existing target file or an output
 * string.
 */
#include "basic/data_buffer.h"
#include "basic/error_codes.h"
#include "basic/path_utils.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "scratch_dir_test.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Releases a stream's reference at the end of a scope.
struct StreamRef {
    // Takes over the reference that came with the pointer and adds none. Do not copy a StreamRef:
    // both copies would release the same reference.
    explicit StreamRef(CInputStream* s) : stream(s) {}
    ~StreamRef()
    {
        if (stream)
            stream->release();
    }
    CInputStream* operator->() const { return stream; }
    CInputStream& operator*() const { return *stream; }
    CInputStream* stream;
};

// Gives the tests a suite name; dir, wpath(), write() and read() are inherited from
// ScratchDirTest.
class DataBufferFixture : public ScratchDirTest {};

TEST(PathUtils, ExtendedLengthPathTable)
{
    // Forward slashes become backslashes behind the prefix, and two leading separators followed by
    // a server name switch to the UNC form. Two backslashes with nothing behind them are no
    // server, so they only get the plain prefix, and an empty path gives the bare prefix.
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"/home/u/a.jpg", L"\\\\?\\\\home\\u\\a.jpg"},
        {L"C:/x/y", L"\\\\?\\C:\\x\\y"},
        {L"\\\\server\\share\\f", L"\\\\?\\UNC\\server\\share\\f"},
        {L"//server/share", L"\\\\?\\UNC\\server\\share"},
        {L"\\\\", L"\\\\?\\\\\\"},
        {L"rel/p", L"\\\\?\\rel\\p"},
        {L"", L"\\\\?\\"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(toExtendedLengthPath(in), out) << platform::toUtf8(in);
    // The native form of the result is the original POSIX path again.
    EXPECT_EQ(platform::nativePath(toExtendedLengthPath(L"/tmp/a b/c")), "/tmp/a b/c");
}

TEST(PathUtils, CloseFileHandle)
{
    int fd = ::open("/dev/null", O_RDONLY);
    // Descriptors 0 to 2 are expected to be taken by the standard streams, so a new one starts at
    // 3 and is a real handle to close.
    ASSERT_GE(fd, 3);
    EXPECT_EQ(closeFileHandle(fd), 0);
    EXPECT_EQ(fd, kInvalidFileHandle);
    // The first call set fd to kInvalidFileHandle, so closing again is a successful no-op and
    // cannot hit a descriptor reused elsewhere.
    EXPECT_EQ(closeFileHandle(fd), 0);
    // A handle of 0 is marked invalid like the others, but the descriptor itself stays open; fcntl
    // would return -1 if it had been closed.
    int zero = 0;
    closeFileHandle(zero);
    EXPECT_EQ(zero, kInvalidFileHandle);
    EXPECT_NE(::fcntl(0, F_GETFD), -1) << "descriptor 0 must not be closed";
}

TEST_F(DataBufferFixture, FileBackedBufferMapsOnFirstUse)
{
    EXPECT_EQ(CDataBuffer::fromFile(wpath("missing")), nullptr);
    EXPECT_EQ(CDataBuffer::fromFile(platform::fromUtf8(dir.string())), nullptr) << "a folder is no file";
    auto buffer = CDataBuffer::fromFile(write("f.bin", "hello world"));
    ASSERT_NE(buffer, nullptr);
    EXPECT_TRUE(buffer->isFile());
    EXPECT_FALSE(buffer->isMemory());
    EXPECT_FALSE(buffer->isEmpty());
    EXPECT_EQ(buffer->size(), 11u);
    ASSERT_NE(buffer->data(), nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer->data()), 11), "hello world");
    // With its bytes reachable, loaded() returns this same buffer rather than a copy.
    EXPECT_EQ(buffer->loaded(), buffer);

    // An empty file still gives a buffer object, but there are no bytes to point at: data() and
    // loaded() are both null. A null data() therefore does not mean that the file was missing.
    auto empty = CDataBuffer::fromFile(write("empty.bin", ""));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->data(), nullptr);
    EXPECT_EQ(empty->loaded(), nullptr);
}

TEST_F(DataBufferFixture, FileTruncatedAfterTheBufferWasMadeReadsWithoutCrash)
{
    // 12305 bytes, so the file spans more than three blocks of 4096. Touching a mapped page that
    // lies wholly past the end of a shortened file raises SIGBUS, which would end the test
    // process.
    std::string big(3 * 4096 + 17, 'x');
    auto buffer = CDataBuffer::fromFile(write("t.bin", big));
    ASSERT_NE(buffer, nullptr);
    // The cut must come before the first data() call, because the buffer is mapped on first use.
    ASSERT_EQ(::truncate((dir / "t.bin").c_str(), 100), 0);
    // The file no longer holds the buffer's bytes: no mapping, and every reader sees no data.
    EXPECT_EQ(buffer->data(), nullptr);
    EXPECT_EQ(buffer->loaded(), nullptr);

    // The file stream reads what is really there.
    StreamRef file(buffer->openStream());
    ASSERT_NE(file.stream, nullptr);
    std::string got;
    // Asking for 12305 bytes and getting 100 is no error for basReadString; the caller has to look
    // at the length of the string.
    EXPECT_EQ(basReadString(*file, &got, big.size()), 0u);
    EXPECT_EQ(got.size(), 100u);
}

TEST_F(DataBufferFixture, MemoryAndEmptyBuffers)
{
    auto empty = basEmptyDataBuffer();
    EXPECT_TRUE(empty->isEmpty());
    EXPECT_TRUE(empty->isMemory());
    EXPECT_EQ(empty->data(), nullptr);
    {
        // An empty buffer has no data pointer but still opens a stream, which is at its end from
        // the start: n goes from 1 to 0 with result 0.
        StreamRef s(empty->openStream());
        ASSERT_NE(s.stream, nullptr);
        char c;
        uint64_t n = 1;
        EXPECT_EQ(s->read(&c, &n), 0u);
        EXPECT_EQ(n, 0u);
    }
    // The explicit length keeps the zero byte in the middle; a plain literal would have stopped
    // after "ab".
    auto mem = CDataBuffer::fromString(std::string("ab\0cd", 5));
    ASSERT_NE(mem, nullptr);
    EXPECT_FALSE(mem->isEmpty());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mem->data()), 5), std::string("ab\0cd", 5));
    // A buffer no shared_ptr owns cannot hand out a stream over itself.
    CDataBuffer loose("xyz", 3);
    EXPECT_EQ(loose.openStream(), nullptr);
}

TEST_F(DataBufferFixture, SaveAsRules)
{
    auto mem = CDataBuffer::fromString("payload");
    auto saved = mem->saveAs(wpath("out.bin"), false);
    ASSERT_NE(saved, nullptr);
    EXPECT_TRUE(saved->isFile());
    EXPECT_EQ(saved->size(), 7u);
    EXPECT_EQ(read("out.bin"), "payload");
    // Saving to the path the buffer already has returns the same buffer, even though overwriting
    // is not allowed here.
    EXPECT_EQ(saved->saveAs(saved->path(), false), saved);

    write("keep.bin", "old");
    // With false as the second argument an existing target makes saveAs() fail and keeps its old
    // content; true replaces it.
    EXPECT_EQ(mem->saveAs(wpath("keep.bin"), false), nullptr);
    EXPECT_EQ(read("keep.bin"), "old");
    ASSERT_NE(saved->saveAs(wpath("keep.bin"), true), nullptr);
    EXPECT_EQ(read("keep.bin"), "payload");

    // A null data pointer with size 0 is a valid source and creates a file of length 0.
    ASSERT_NE(basEmptyDataBuffer()->saveAs(wpath("zero.bin"), false), nullptr);
    EXPECT_TRUE(fs::exists(dir / "zero.bin"));
    EXPECT_EQ(fs::file_size(dir / "zero.bin"), 0u);
    // Missing parent folders are not created, so the save fails even with overwriting allowed.
    EXPECT_EQ(mem->saveAs(wpath("no/such/folder.bin"), true), nullptr);
    size_t entries = 0;
    // The finished files end in ".bin", so a name with ".bin." inside it can only be a leftover
    // made from a target name. The comparison adds 1 for a match and 0 otherwise.
    for (const auto& e : fs::directory_iterator(dir))
        entries += e.path().filename().string().find(".bin.") != std::string::npos;
    EXPECT_EQ(entries, 0u) << "no temporary file is left behind";
}

TEST(InputStreams, MemoryReadAndSkip)
{
    const char five[] = "12345";
    CInputMemStream s(five, 5);
    s.addRef();
    char buf[10];
    // In: the room in buf. Out: the bytes delivered, here 5. It must be set again before the next
    // read, which then finds the end and reports 0.
    uint64_t n = 10;
    EXPECT_EQ(s.read(buf, &n), 0u);
    EXPECT_EQ(n, 5u);
    n = 10;
    EXPECT_EQ(s.read(buf, &n), 0u);
    EXPECT_EQ(n, 0u);

    std::string data(25000, 'q');
    CInputMemStream m(data.data(), data.size());
    // skip() reports how far it really got: 25000 of the 30000 asked for, without an error.
    uint64_t count = 30000;
    EXPECT_EQ(m.skip(&count), 0u);
    EXPECT_EQ(count, 25000u);
    EXPECT_EQ(m.skip(nullptr), kBasErrorInvalidParameter);

    // The base skip over a stream that gives at most the requested size per read.
    struct Trickle : CInputStream {
        // With at most 777 bytes per call, large requests need 33 reads: 32 give 24864 bytes and
        // the last gives the remaining 136. The buffer is not written, as only the counts matter.
        uint64_t left = 25000;
        uint32_t read(void*, uint64_t* size) override
        {
            *size = std::min<uint64_t>({*size, left, 777});
            left -= *size;
            return 0;
        }
    } t;
    count = 30000;
    // The qualified call names the base version, which must add up the short reads and stop at a
    // count of zero, since 30000 bytes never arrive.
    EXPECT_EQ(t.CInputStream::skip(&count), 0u);
    EXPECT_EQ(count, 25000u);
}

TEST(InputStreams, ReadFunctionsTable)
{
    // Both characters of the line end are dropped, and the last line is returned although nothing
    // terminates it.
    const std::string text("ab\r\nc", 5);
    CInputMemStream lines(text.data(), text.size());
    std::string line;
    EXPECT_EQ(basReadLine(lines, &line), 0u);
    EXPECT_EQ(line, "ab");
    line.clear();
    EXPECT_EQ(basReadLine(lines, &line), 0u);
    EXPECT_EQ(line, "c");

    CInputMemStream three("\x01\x02\x03", 3);
    uint32_t v = 7;
    // Three bytes cannot fill a 32-bit value, so this is invalid data rather than a partly filled
    // number. Four bytes are read with the lowest byte first.
    EXPECT_EQ(basReadUInt32(three, &v), kBasErrorInvalidData);
    CInputMemStream four("\x01\x02\x03\x04", 4);
    EXPECT_EQ(basReadUInt32(four, &v), 0u);
    EXPECT_EQ(v, 0x04030201u);

    // Five bytes hold two whole 16-bit characters; the odd last byte makes no character and raises
    // no error.
    CInputMemStream fiveBytes("A\0B\0C", 5);
    std::wstring w;
    EXPECT_EQ(basReadWChars(fiveBytes, &w, 4), 0u);
    EXPECT_EQ(w, L"AB");

    // UTF-16 units in the stream become one wide character per code point.
    const char pair[] = "\x03\x00\x00\x00" "A\x00" "\x3D\xD8\x00\xDE";
    CInputMemStream utf16(pair, 10);
    EXPECT_EQ(basReadWString(utf16, &w), 0u);
    EXPECT_EQ(w, L"A" + std::wstring(1, wchar_t(0x1F600)));

    CInputMemStream bytes("xyz", 3);
    // The old content is replaced, not appended to, and the vector ends at the 3 bytes that
    // arrived instead of the 100 requested.
    std::vector<uint8_t> out{9, 9};
    EXPECT_EQ(basReadBytes(bytes, &out, 100), 0u);
    EXPECT_EQ(out, (std::vector<uint8_t>{'x', 'y', 'z'}));
}

TEST(InputStreams, HugeClaimedCountsFailBeforeAllocating)
{
    // Claims 0xFFFFFFFF wide characters in a 10-byte stream.
    const char claim[10] = {'\xFF', '\xFF', '\xFF', '\xFF', 'a', 0, 'b', 0, 'c', 0};
    CInputMemStream s(claim, sizeof claim);
    // Only 6 bytes follow the count, room for three characters. The claim is refused and the
    // output keeps its earlier value.
    std::wstring w = L"unchanged";
    EXPECT_EQ(basReadWString(s, &w), kBasErrorInvalidData);
    EXPECT_EQ(w, L"unchanged");

    // A stream that cannot tell what is left still only grows with the data that arrives.
    struct Unknown : CInputStream {
        int left = 6;
        uint32_t read(void* buffer, uint64_t* size) override
        {
            // Delivers 6 bytes on a large enough request and 0 afterwards. It does not override
            // remaining(), so a reader cannot compare its request with what is left.
            uint64_t n = std::min<uint64_t>(*size, static_cast<uint64_t>(left));
            std::memset(buffer, 'z', n);
            left -= static_cast<int>(n);
            *size = n;
            return 0;
        }
    } u;
    std::string str;
    // The request is close to 1 TiB; reserving it up front would fail, so passing shows that the
    // string grows with the six bytes received.
    EXPECT_EQ(basReadString(u, &str, 0xFFFFFFFFFFull), 0u);
    EXPECT_EQ(str, "zzzzzz");
}

// A backslash is an ordinary character of a Linux file name: every opener reads the file so
// named, never one in a folder that the backslash would seem to make.
TEST_F(DataBufferFixture, NamesWithBackslashesAreOpenedAsNamed)
{
    // The decoys sit where the first two names would lead if their backslash were taken for a
    // folder separator.
    fs::create_directories(dir / "back");
    std::ofstream(dir / "back" / "slash.bin") << "decoy";
    fs::create_directories(dir / "<script>alert(1)<");
    std::ofstream(dir / "<script>alert(1)<" / "script>.bin") << "decoy";
    // Besides a backslash in the middle, these cover one at the start, one at the end and two at
    // the start, the shape that toExtendedLengthPath() treats as a server path.
    const char* names[] = {"back\\slash.bin", "<script>alert(1)<\\script>.bin", "\\lead.bin", "trail\\", "\\\\srv\\x.bin"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const std::wstring path = write(name, std::string("own ") + name);
        // The content repeats the name, so opening a wrong file shows up as a text mismatch.
        const std::string expected = std::string("own ") + name;

        auto buffer = CDataBuffer::fromFile(path);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(buffer->size(), expected.size());
        ASSERT_NE(buffer->data(), nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer->data()), buffer->size()), expected);

        CInputFileStream stream(path);
        stream.addRef();
        EXPECT_EQ(stream.openError(), 0u);
        uint64_t left = 0;
        ASSERT_TRUE(stream.remaining(&left));
        EXPECT_EQ(left, expected.size());

        // Saving must keep the backslash in the new name too, or read() would not find the copy
        // under it.
        const std::wstring copy = path + L".copy";
        ASSERT_NE(buffer->saveAs(copy, false), nullptr);
        EXPECT_EQ(read(std::string(name) + ".copy"), expected);
    }
    // Writing the oddly named files must not have gone through to the decoy.
    EXPECT_EQ(read("back/slash.bin"), "decoy");
}

TEST_F(DataBufferFixture, FileStreams)
{
    std::wstring path = write("s.bin", "line one\nline two");
    CInputFileStream s(path);
    s.addRef();
    EXPECT_EQ(s.openError(), 0u);
    uint64_t left = 0;
    ASSERT_TRUE(s.remaining(&left));
    EXPECT_EQ(left, 17u);
    // Skipping "line " leaves the stream at "one", so basReadLine() continues from the current
    // position, not from the start of the line.
    uint64_t skip = 5;
    EXPECT_EQ(s.skip(&skip), 0u);
    std::string line;
    EXPECT_EQ(basReadLine(s, &line), 0u);
    EXPECT_EQ(line, "one");

    // The narrow constructor takes the path as UTF-8, the wide one above as wide characters.
    CInputFileStream utf8(platform::toUtf8(path).c_str());
    utf8.addRef();
    EXPECT_EQ(utf8.openError(), 0u);
    // Constructing a stream on a missing file succeeds; the errno value comes back from the later
    // reads.
    CInputFileStream missing(wpath("missing"));
    missing.addRef();
    char c;
    uint64_t n = 1;
    EXPECT_EQ(missing.read(&c, &n), uint32_t(ENOENT));
    // basReadLine() empties its output even when it fails, unlike basReadWString(), which leaves
    // it alone on a bad count.
    line = "kept";
    EXPECT_EQ(basReadLine(missing, &line), uint32_t(ENOENT));
    EXPECT_TRUE(line.empty());
    CInputFileStream adopted(kInvalidFileHandle);
    adopted.addRef();
    EXPECT_EQ(adopted.read(&c, &n), kBasErrorInvalidHandle);
}

} // namespace
