// Recognition of data by its signature bytes, and the categories built on it.
#include "../src/signatures.h"

#include <qutils/fileutils.h>
#include <qutils/paths.h>

#include <basic/data_buffer.h>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

using qutils::CFileUtils;

namespace {

// Takes the bytes as hex digits, so a signature can hold zero bytes or bytes above 0x7F without
// string escapes.
QByteArray hex(const char* h)
{
    return QByteArray::fromHex(h);
}

// Only ever grows the data: input that already has size bytes comes back uncut. The default fill
// is neither zero nor printable, so the padding reads as neither text nor a run of zeros.
QByteArray pad(QByteArray b, int size, char fill = '\x01')
{
    if (b.size() < size) b.append(QByteArray(size - b.size(), fill));
    return b;
}

// Runs detection on bytes in memory, with no file or CDataBuffer involved. The length is passed
// along with the pointer, so embedded zeros count and an empty array arrives as length 0.
QString detectBytes(const QByteArray& b)
{
    return qutils::signatures::detect(
        qutils::signatures::wholeSample(reinterpret_cast<const uint8_t*>(b.constData()), size_t(b.size())));
}

// One row of the signature table. The extension is the expected answer, with "unknown" standing
// for data that must not be recognised.
struct SigCase {
    const char* name;
    QByteArray data;
    const char* extension;
};

// Feeds two tests: one checks each row's answer, the other that the answer has a category.
// Literals with embedded zeros pass their length, because QByteArray would otherwise stop at the
// first zero: the webp row would shrink from 16 bytes to the 4 of "RIFF". Literals such as
// "\0\0\0\x18" "ftypisom" are split because the f would otherwise be read as another hex digit of
// the escape.
std::vector<SigCase> signatureCases()
{
    // A ZIP local file header is 30 bytes long, here 4 of signature, 4 more and 22 zeros, so the
    // entry name starts at offset 30. The name takes 19 bytes and ends at 49, and padding brings
    // the data to 60. The row with other version bytes changes only byte 4, from 0x14 to 0x0A, and
    // that alone turns the answer from docx to zip.
    const QByteArray zipDocx = pad(hex("504B0304") + hex("14000600") + QByteArray(22, '\0') + "[Content_Types].xml", 60);
    // The entry name "mimetype" is followed directly by its stored content, as in an OpenDocument
    // package: 30 + 8 + 39 = 77 bytes, padded to 90.
    const QByteArray odt = pad(hex("504B0304") + hex("0A000000") + QByteArray(22, '\0')
                                   + "mimetypeapplication/vnd.oasis.opendocument.text", 90);
    // Many rows come in pairs that pin down a boundary: four bytes of the PNG signature are not
    // enough and five are, byte 0 of it is not compared, and a line break after the closing brace
    // stops data from being JSON. When a rule in the detector changes, the row next to the failing
    // one usually shows which boundary moved.
    return {
        {"4 bytes of PNG", hex("89504E47"), "unknown"},
        {"5-byte PNG signature", hex("89504E470D"), "png"},
        {"PNG whatever byte 0", QByteArray("xPNGxx"), "png"},
        {"JFIF", pad(hex("FFD8FFE00010") + "JFIF", 20), "jpeg"},
        {"Exif", pad(hex("FFD8FFE10010") + QByteArray("Exif\0\0", 6), 20), "jpeg"},
        {"Exif without its zero bytes", pad(hex("FFD8FFE10010") + "Exif", 20), "unknown"},
        {"webp", QByteArray("RIFF\0\0\0\0WEBPVP8 ", 16), "webp"},
        {"wav", QByteArray("RIFF\0\0\0\0WAVEfmt ", 16), "wav"},
        {"avi", QByteArray("RIFF\0\0\0\0AVI LIST", 16), "avi"},
        {"RIFF WAVE without fmt stops the tests", QByteArray("RIFF\0\0\0\0WAVEdat{}", 18), "unknown"},
        {"sqlite", QByteArray("SQLite format 3\0", 16), "db"},
        {"docx", zipDocx, "docx"},
        {"docx entry with other version bytes", [&] { QByteArray z = zipDocx; z[4] = 0x0A; return z; }(), "zip"},
        {"odt", odt, "odt"},
        {"zip", pad(hex("504B0304"), 30), "zip"},
        {"rar", QByteArray("Rar!\x1A\x07\x00", 7), "rar"},
        {"gz", hex("1F8B0800000000"), "gz"},
        {"xml", QByteArray("<?xml version=\"1.0\"?><a/>"), "xml"},
        {"smil", QByteArray("<smil><body/></smil>"), "xml"},
        {"xml plist", QByteArray("<?xml version=\"1.0\"?>\n<!DOCTYPE plist PUBLIC \"x\"><plist/>"), "plist"},
        {"xml plist behind a comment", QByteArray("<?xml version=\"1.0\"?><!-- c --><!DOCTYPE plist><plist/>"), "xml"},
        {"rtf", QByteArray("{\\rtf1\\ansi}"), "rtf"},
        {"binary plist", QByteArray("bplist00\x01", 9), "plist"},
        {"json object", QByteArray("{\"a\":1}"), "json"},
        {"json with a trailing line break", QByteArray("{\"a\":1}\n"), "unknown"},
        {"json array", QByteArray("[{\"a\":1}]"), "json"},
        {"pdf", QByteArray("%PDF-1.7"), "pdf"},
        {"ogg", QByteArray("OggS\0\x02", 6), "ogg"},
        {"amr", QByteArray("#!AMR\n"), "amr"},
        {"doc", hex("D0CF11E0A1B11AE1"), "doc"},
        {"doc ignores byte 2", hex("D0CF00E0A1B11AE1"), "doc"},
        {"bmp", pad("BM", 10), "bmp"},
        {"gif87a", QByteArray("GIF87a\x01\x00", 8), "gif"},
        {"gif89a", QByteArray("GIF89a\x01\x00", 8), "unknown"},
        {"mp3", QByteArray("ID3\x03\x00", 5), "mp3"},
        {"mp4 isom", QByteArray("\0\0\0\x18" "ftypisom", 12), "mp4"},
        {"mp4 3gp5", QByteArray("\0\0\0\x18" "ftyp3gp5", 12), "mp4"},
        {"3gp", QByteArray("\0\0\0\x18" "ftyp3gp4", 12), "3gp"},
        {"mov", QByteArray("\0\0\0\x14" "ftypqt  ", 12), "mov"},
        {"m4v", QByteArray("\0\0\0\x18" "ftypmp42", 12), "m4v"},
        {"m4a", QByteArray("\0\0\0\x18" "ftypM4A ", 12), "m4a"},
        {"wmv", hex("3026B2758E66CF11"), "wmv"},
        {"mpg", hex("000001BA44"), "mpg"},
        {"not mpg", hex("000001E044"), "unknown"},
        {"binary cookies", QByteArray("cook\0\0\0\x01", 8), "binarycookies"},
        {"java serialisation", hex("ACED000573"), "ser"},
        {"volley cache", hex("0603152000"), "volley_cache"},
        {"chromium cache", hex("305C72A71B6DFBFC00"), "chromium_cache"},
        {"text", QByteArray("hello world"), "unknown"},
        {"empty", QByteArray(), "unknown"},
    };
}

TEST(Signatures, DetectedExtensions)
{
    for (const SigCase& c : signatureCases()) {
        // Names the row in a failure message, since all rows share one EXPECT line.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detectBytes(c.data), c.extension);
    }
}

// Ties the detector to the name-based categories: an extension the table expects but CFileUtils
// files under Other fails here. A new signature is covered only once it has a row in the table.
TEST(Signatures, EveryRecognisedExtensionHasACategory)
{
    for (const SigCase& c : signatureCases()) {
        // Unrecognised data has no extension to look up.
        if (QString(c.extension) == "unknown")
            continue;
        SCOPED_TRACE(c.extension);
        EXPECT_NE(int(CFileUtils::instance()->fileTypeForName(QStringLiteral("file.") + c.extension)),
                  int(FileType::Other));
    }
}

TEST(Signatures, FindBytesAndMatchAt)
{
    const uint8_t block[] = {'a', '<', '!', 'b', '<', '!'};
    const uint8_t pat[] = {'<', '!'};
    // The pattern occurs at 1 and at 4, and the first occurrence wins.
    EXPECT_EQ(qutils::findBytes(block, 6, pat, 2), 1u);
    // Not found is reported as 0, here because a block of one byte is shorter than the pattern,
    // and below because the pattern is absent.
    EXPECT_EQ(qutils::findBytes(block, 1, pat, 2), 0u);
    const uint8_t none[] = {'z', 'z'};
    EXPECT_EQ(qutils::findBytes(block, 6, none, 2), 0u);
    // Offset 4 plus 2 bytes ends exactly at the block's 6 bytes, while offset 5 would need a
    // seventh.
    EXPECT_TRUE(qutils::matchAt(block, 6, pat, 2, 4));
    EXPECT_FALSE(qutils::matchAt(block, 6, pat, 2, 5));
    // The largest offset plus 2 wraps round to 1, so a bounds check written as offset + length <=
    // size would accept it and read outside the block.
    EXPECT_FALSE(qutils::matchAt(block, 6, pat, 2, size_t(-1)));
}

// Like a signature row, but the content is written to a file first.
struct FileCase {
    const char* name;
    QByteArray content;
    const char* extension;
};

TEST(Signatures, FilesOnDiskSmallAndLarge)
{
    // The 40000 filler bytes take these files past the size up to which the whole content is
    // examined. The last row sits exactly on that limit: 1 + 29998 + 1 = 30000 bytes.
    QByteArray bigJson = "{\"k\":\"" + QByteArray(40000, 'v') + "\"}";
    QByteArray bigArray = "[{\"k\":\"" + QByteArray(40000, 'v') + "\"}]";
    QByteArray bigPng = hex("89504E470D0A1A0A") + QByteArray(40000, '\0');
    // The header of a large file decides: a PDF marker past byte 800 is not seen.
    QByteArray lateMagic = QByteArray(900, ' ') + "%PDF" + QByteArray(40000, ' ');
    // Large JSON needs both its ends: the opening bracket at the start and the closing one as the
    // very last byte, so one added line break makes it unknown.
    const std::vector<FileCase> cases = {
        {"5-byte PNG signature", hex("89504E470D"), "png"},
        {"4-byte file", hex("89504E47"), "unknown"},
        {"small json", QByteArray("{\"a\":1}"), "json"},
        {"empty file", QByteArray(), "unknown"},
        {"large json object", bigJson, "json"},
        {"large json array", bigArray, "json"},
        {"large json with a line break", bigJson + "\n", "unknown"},
        {"large png", bigPng, "png"},
        {"large file with a late signature", lateMagic, "unknown"},
        {"exactly the whole-content limit", "{" + QByteArray(29998, ' ') + "}", "json"},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath("f.bin");
        // Every case reuses the same path, so the file is truncated, or a short case would keep
        // the tail of a longer one before it.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(c.content), c.content.size());
        // Closing flushes QFile's buffer; detectFile opens the path by itself and would otherwise
        // miss bytes.
        f.close();
        EXPECT_EQ(qutils::signatures::detectFile(path.toStdWString()), c.extension);
        // The Windows long-path prefix must be accepted and make no difference to the answer.
        EXPECT_EQ(qutils::signatures::detectFile(L"\\\\?\\" + path.toStdWString()), c.extension);
    }
    // A missing file and a directory are answers, not errors: both give "unknown" without an
    // exception.
    EXPECT_EQ(qutils::signatures::detectFile(dir.filePath("deleted").toStdWString()), "unknown");
    EXPECT_EQ(qutils::signatures::detectFile(dir.path().toStdWString()), "unknown");
}

TEST(Signatures, HugeSparseJsonIsJudgedByItsLastByteWithoutReadingIt)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("huge.json");
    const QByteArray native = path.toLocal8Bit();
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // 3 GiB is 3221225472, more than a signed 32-bit integer holds, so a size or offset kept in an
    // int would fail here. The cast comes before the shift because 3 << 30 overflows an int as
    // well.
    const off_t size = off_t(3) << 30;   // 3 GiB, almost all of it a hole
    ASSERT_EQ(::pwrite(fd, "{\"a\":", 5, 0), 5);
    // Writing one byte at size - 1 sets the file's length; the gap before it takes no disk blocks
    // and reads as zeros.
    ASSERT_EQ(::pwrite(fd, "}", 1, size - 1), 1);
    ::close(fd);
    // The content is not valid JSON, as zeros fill the middle. The first and last bytes are enough
    // for the answer.
    EXPECT_EQ(qutils::signatures::detectFile(path.toStdWString()), "json");
}

// Passes the size explicitly, so zero bytes inside the data do not end it.
std::shared_ptr<const CDataBuffer> memory(const QByteArray& b)
{
    return CDataBuffer::fromMemory(b.constData(), uint64_t(b.size()));
}

TEST(Signatures, BuffersInMemoryAndOnDisk)
{
    QTemporaryDir dir;
    // Writes the content and returns a buffer made from that file. The directory is declared
    // before the buffers and so is destroyed after them, which keeps the files in place while they
    // are in use.
    const auto fileBuffer = [&](const QString& name, const QByteArray& content) {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(content);
        // The bytes must be on disk before fromFile looks at the file.
        f.close();
        return CDataBuffer::fromFile(dir.filePath(name).toStdWString());
    };
    // Each buffer is asked two questions, its extension and its category, and the answers must
    // agree with each other.
    struct Case {
        const char* name;
        std::shared_ptr<const CDataBuffer> buffer;
        const char* extension;
        FileType type;
    };
    const QByteArray bigJson = "{" + QByteArray(40000, ' ') + "}";
    // The buffer is created while the file exists and the file is removed afterwards, so detection
    // meets a path that no longer opens and must answer "unknown".
    auto deleted = fileBuffer("gone.pdf", "%PDF-1.4");
    QFile::remove(dir.filePath("gone.pdf"));
    // The four bytes "%PDF" are the whole marker and still give "unknown", while "%PDF-1.7" is
    // recognised. A null pointer and an empty buffer are valid input too.
    const std::vector<Case> cases = {
        {"null pointer", nullptr, "unknown", FileType::Other},
        {"empty buffer", std::make_shared<const CDataBuffer>(), "unknown", FileType::Other},
        {"memory jpeg", memory(pad(hex("FFD8FFE00010") + "JFIF", 20)), "jpeg", FileType::Image},
        {"memory pdf", memory("%PDF-1.7"), "pdf", FileType::Document},
        {"memory 4 bytes", memory("%PDF"), "unknown", FileType::Other},
        {"memory json", memory("{\"a\":1}"), "json", FileType::Json},
        {"file sqlite", fileBuffer("a", QByteArray("SQLite format 3\0", 16)), "db", FileType::Sqlite},
        {"file gz", fileBuffer("b", hex("1F8B0800000000")), "gz", FileType::Archive},
        {"file m4a", fileBuffer("c", QByteArray("\0\0\0\x18" "ftypM4A ", 12)), "m4a", FileType::Audio},
        {"file mpg", fileBuffer("d", hex("000001BA44")), "mpg", FileType::Video},
        {"file chromium", fileBuffer("e", hex("305C72A71B6DFBFC00")), "chromium_cache", FileType::WebCache},
        {"file of 40000 bytes starting with {", fileBuffer("f", bigJson), "json", FileType::Json},
        {"deleted file", deleted, "unknown", FileType::Other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CFileUtils::instance()->detectFileExtension(c.buffer), c.extension);
        EXPECT_EQ(int(CFileUtils::instance()->fileTypeForData(c.buffer)), int(c.type));
    }
}

// fileTypeForFile trusts the name and looks at the content only when the name says nothing;
// fileTypeForContent works the other way round.
TEST(Signatures, NameFirstAndContentFirst)
{
    CFileUtils& fu = *CFileUtils::instance();
    const auto pdf = memory("%PDF-1.7");
    const qutils::CPath photo("photo.jpg");
    const qutils::CPath noName("blob");
    EXPECT_EQ(int(fu.fileTypeForFile(photo, pdf)), int(FileType::Image));
    EXPECT_EQ(int(fu.fileTypeForFile(noName, pdf)), int(FileType::Document));
    EXPECT_EQ(int(fu.fileTypeForFile(noName, nullptr)), int(FileType::Other));

    // The marker value shows whether the call wrote to its output argument at all.
    QString ext = "untouched";
    EXPECT_EQ(int(fu.fileTypeForContent(photo, pdf, ext)), int(FileType::Document));
    EXPECT_EQ(ext, "pdf");
    ext = "untouched";
    // Without a buffer the name decides and ext is left alone. With content that is not recognised
    // the name decides as well, but ext becomes "unknown".
    EXPECT_EQ(int(fu.fileTypeForContent(photo, nullptr, ext)), int(FileType::Image));
    EXPECT_EQ(ext, "untouched");
    EXPECT_EQ(int(fu.fileTypeForContent(photo, memory("plain text"), ext)), int(FileType::Image));
    EXPECT_EQ(ext, "unknown");

    // An empty file is Other whatever its name says by content.
    QTemporaryDir dir;
    QFile f(dir.filePath("empty"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    const auto empty = CDataBuffer::fromFile(dir.filePath("empty").toStdWString());
    // An empty file still yields a buffer, so what follows differs from the null case above, where
    // photo.jpg was an Image.
    ASSERT_TRUE(empty);
    ext = "untouched";
    EXPECT_EQ(int(fu.fileTypeForContent(photo, empty, ext)), int(FileType::Other));
    EXPECT_EQ(ext, "untouched");
    EXPECT_EQ(int(fu.fileTypeForFile(noName, empty)), int(FileType::Other));
}

} // namespace
