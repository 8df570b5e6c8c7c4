// File categories, the MIME map, and the path and file-name utilities, on disk where it matters.
#include <qutils/exception.h>
#include <qutils/fileutils.h>
#include <qutils/paths.h>

#include <basic/path_utils.h>
#include <platform/paths.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <thread>
#include <unistd.h>

using qutils::CFileUtils;

namespace {

CFileUtils& fu()
{
    return *CFileUtils::instance();
}

TEST(FileCategories, ByName)
{
    struct Case {
        const char* name;
        FileType type;
    };
    const std::vector<Case> cases = {
        {"IMG_0001.JPG", FileType::Image},
        {"archive.tar.gz", FileType::Archive},
        {"notes", FileType::Other},
        {"", FileType::Other},
        {"x.pdb", FileType::Ebook},
        {"x.db", FileType::Sqlite},
        {"x.eps", FileType::Image},       // "*.ps" needs the dot right before ps
        {"x.ps", FileType::Document},
        {"cache.volley_cache", FileType::WebCache},
        {"x.Chromium_Cache", FileType::WebCache},
        {"song.FLAC", FileType::Audio},
        {"shot.NEF", FileType::RawImage},
        {"clip.3g2", FileType::Video},
        {"id.p12", FileType::Certificate},
        {"a.plist", FileType::Plist},
        {"a.xml", FileType::Xml},
        {"a.json", FileType::Json},
        {"Cookies.binarycookies", FileType::BinaryCookies},
        {"obj.ser", FileType::Ser},
        {"a.jpg.txt", FileType::Document},
        {"a.jpgx", FileType::Other},
        {"jpg", FileType::Other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(int(fu().fileTypeForName(c.name)), int(c.type));
        EXPECT_EQ(int(fu().fileTypeForPath(qutils::CPath(qutils::CDirPath(QStringList{"dir.jpg", "x"}), c.name))),
                  int(c.type));
    }
}

TEST(FileCategories, WildcardsAndNames)
{
    EXPECT_EQ(fu().wildcards(FileType::Other), QSet<QString>{"*.*"});
    EXPECT_TRUE(fu().wildcards(FileType::Image).contains("*.jpe"));
    EXPECT_EQ(fu().wildcards(FileType::Image).size(), 14);
    EXPECT_TRUE(fu().wildcards(FileType(99)).isEmpty());
    // No extension stands in two categories.
    QSet<QString> seen;
    int total = 0;
    for (int t = FileType::Audio; t < FileType::Other; ++t) {
        total += fu().wildcards(FileType(t)).size();
        seen.unite(fu().wildcards(FileType(t)));
    }
    EXPECT_EQ(seen.size(), total);

    EXPECT_EQ(fu().fileTypeName(FileType::Image), "image files");
    EXPECT_EQ(fu().fileTypeName(FileType::Sqlite), "sqlite databases");
    for (int t : {13, 14, 15, 16, -1})
        EXPECT_EQ(fu().fileTypeName(FileType(t)), "other files") << t;
}

TEST(MimeTypes, Lookups)
{
    struct Case {
        QString mime;
        QString extension;
        FileType type;
    };
    const std::vector<Case> cases = {
        {"IMAGE/JPEG", "jpeg", FileType::Image},
        {"text/plain", "txt", FileType::Document},
        {"application/pdf", "pdf", FileType::Document},
        {"application/smil", "smil", FileType::Other},
        {"application/smil+xml", "smil", FileType::Other},
        {"video/quicktime", "qt", FileType::Video},
        {"audio/mp4", "mp4a", FileType::Other},
        {"application/octet-stream", "bin", FileType::Other},
        {"application/x-sqlite3", "", FileType::Other},
        {"application/java-serialized-object", "ser", FileType::Ser},
        {"application/vnd.hydrostatix.sof-data", "sfd-hdstx", FileType::Other},
        {"x-conference/x-cooltalk", "ice", FileType::Other},
        {"text/plain; charset=utf-8", "", FileType::Other},
        {" image/png", "", FileType::Other},
        {"image/*", "", FileType::Other},
        {"image/pjpeg", "", FileType::Other},
        {"", "", FileType::Other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mime.toStdString());
        EXPECT_EQ(fu().extensionForMimeType(c.mime), c.extension);
        EXPECT_EQ(int(fu().fileTypeForMimeType(c.mime)), int(c.type));
    }
    const QMap<QString, QString>& map = CFileUtils::mimeTypeMap();
    EXPECT_EQ(map.size(), 765);
    EXPECT_EQ(QSet<QString>(map.begin(), map.end()).size(), 763);
    EXPECT_EQ(&map, &CFileUtils::mimeTypeMap());
}

TEST(MimeTypes, FirstUseFromManyThreadsBuildsOneMap)
{
    std::atomic<const void*> first{nullptr};
    std::atomic<int> differ{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            const void* p = &CFileUtils::mimeTypeMap();
            const void* expected = nullptr;
            if (!first.compare_exchange_strong(expected, p) && expected != p) ++differ;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(differ.load(), 0);
}

TEST(FileNames, SafeFileName)
{
    const QString long300 = QString(296, QLatin1Char('n')) + ".jpg";
    const QString longExt = QString(200, QLatin1Char('n')) + "." + QString(16, QLatin1Char('e'));
    struct Case {
        QString in;
        QString out;
    };
    const std::vector<Case> cases = {
        {"report.", "report%2E"},
        {"Link.LNK", "Link.qbin"},
        {"a.lnk.txt", "a.lnk.txt"},
        {".lnk", ".lnk"},
        {"a<b>.txt", "a%3Cb%3E.txt"},
        {"a:b", "a%3Ab"},
        {"100%", "100%25"},
        {"x/y\\z|?*\"", "x%2Fy%5Cz%7C%3F%2A%22"},
        {QString("tab\there"), "tab%09here"},
        {QString::fromUtf8("caf\xC3\xA9.jpg"), "caf%C3%A9.jpg"},
        {"plain name (1).jpg", "plain name (1).jpg"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.toStdString());
        EXPECT_EQ(CFileUtils::safeFileName(c.in), c.out);
    }

    const QString shortened = CFileUtils::safeFileName(long300);
    EXPECT_EQ(shortened.size(), 237);
    EXPECT_TRUE(shortened.startsWith(QString(200, QLatin1Char('n')) + "_"));
    EXPECT_TRUE(shortened.endsWith(".jpg"));
    EXPECT_TRUE(QRegularExpression("^n{200}_[0-9a-f]{32}\\.jpg$").match(shortened).hasMatch());
    EXPECT_NE(shortened, CFileUtils::safeFileName(QString(295, QLatin1Char('n')) + "m.jpg"));
    // 233 + 17 characters would reach 250: the extension is left off.
    EXPECT_EQ(CFileUtils::safeFileName(longExt).size(), 233);
    EXPECT_EQ(CFileUtils::safeFileName(QString(200, QLatin1Char('n')) + ".LNK").right(5), ".qbin");
}

TEST(FileNames, CharacterSetsAndSubstitution)
{
    const QByteArray& forbidden = CFileUtils::forbiddenFileNameCharacters();
    const QByteArray& allowed = CFileUtils::allowedFileNameCharacters();
    EXPECT_EQ(forbidden.size(), 10 + 31 + 1);
    EXPECT_EQ(forbidden.left(10), QByteArray(":\"<>|?*%/\\"));
    EXPECT_FALSE(forbidden.contains('\0'));
    EXPECT_EQ(allowed.size(), 95 - 10);   // printable ASCII without the ten forbidden ones
    for (char c : allowed) EXPECT_FALSE(forbidden.contains(c));

    QString ext = ".LnK";
    EXPECT_TRUE(CFileUtils::substituteExtension(ext));
    EXPECT_EQ(ext, ".qbin");
    ext = ".txt";
    EXPECT_FALSE(CFileUtils::substituteExtension(ext));
    EXPECT_EQ(ext, ".txt");
}

TEST(FileNames, SafePaths)
{
    const qutils::CPath p(qutils::CDirPath(QStringList{"a:b", "ok"}), "x?.lnk");
    const qutils::CPath s = fu().safePath(p);
    EXPECT_EQ(s.fileName(), "x%3F.qbin");
    EXPECT_EQ(s.folder().components(), (QStringList{"a%3Ab", "ok"}));
    EXPECT_EQ(fu().safeDirPath(qutils::CDirPath(QStringList{"<", "."})).components(), (QStringList{"%3C", "%2E"}));
}

TEST(FileNames, CreateNewAndUniqueFilesOnDisk)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QDir dir(tmp.path());
    struct Case {
        QString request;
        QStringList expected;   // names handed out by successive calls
    };
    const std::vector<Case> cases = {
        {"photo.jpg", {"photo.jpg", "photo_2.jpg", "photo_3.jpg"}},
        {"README", {"README", "README_2"}},
        {"a.tar.gz", {"a.tar.gz", "a.tar_2.gz"}},
        {".hidden", {".hidden", "_2.hidden"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.toStdString());
        for (const QString& expected : c.expected) {
            EXPECT_EQ(fu().createUniqueFile(dir, c.request), expected);
            EXPECT_TRUE(QFileInfo(dir.filePath(expected)).isFile());
            EXPECT_EQ(QFileInfo(dir.filePath(expected)).size(), 0);
        }
    }

    // An existing file is reported, not overwritten.
    QFile keep(dir.filePath("keep.txt"));
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.write("data");
    keep.close();
    EXPECT_FALSE(fu().createNewFile(QFileInfo(dir, "keep.txt")));
    EXPECT_EQ(QFileInfo(dir.filePath("keep.txt")).size(), 4);
    EXPECT_TRUE(fu().createNewFile(QFileInfo(dir, "new.txt")));

    // A missing folder is a real failure.
    try {
        fu().createNewFile(QFileInfo(dir.filePath("missing/x.txt")));
        ADD_FAILURE() << "no exception";
    } catch (const qutils::CException& e) {
        EXPECT_EQ(e.code(), 1287);
        EXPECT_EQ(e.message(), "Cannot create file");
    }
    EXPECT_THROW(fu().createUniqueFile(QDir(dir.filePath("missing")), "x.txt"), qutils::CException);
}

TEST(FileNames, ReadOnlyFolderThrows)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
    QTemporaryDir tmp;
    const QString ro = tmp.filePath("ro");
    ASSERT_TRUE(QDir().mkpath(ro));
    QFile::setPermissions(ro, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    EXPECT_THROW(fu().createNewFile(QFileInfo(QDir(ro), "x")), qutils::CException);
    QFile::setPermissions(ro, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST(PathUtilities, ExistenceTests)
{
    QTemporaryDir tmp;
    const QString file = tmp.filePath("f.txt");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    struct DirCase {
        QDir dir;
        bool exists;
    };
    const std::vector<DirCase> dirs = {
        {QDir(), false}, {QDir("."), false}, {QDir(".."), false}, {QDir(tmp.path()), true},
        {QDir(tmp.filePath("nope")), false}, {QDir(QString()), false},
    };
    for (size_t i = 0; i < dirs.size(); ++i)
        EXPECT_EQ(qutils::dirExists(dirs[i].dir), dirs[i].exists) << i;
    EXPECT_TRUE(qutils::fileExists(QFileInfo(file)));
    EXPECT_TRUE(qutils::fileExists(QFileInfo(tmp.path())));   // a folder counts
    EXPECT_FALSE(qutils::fileExists(QFileInfo(tmp.filePath("missing"))));
    EXPECT_FALSE(qutils::fileExists(QFileInfo()));

    QString empty;
    qutils::toShortPathName(empty);
    EXPECT_TRUE(empty.isEmpty());
    QString missing = tmp.filePath("missing");
    qutils::toShortPathName(missing);
    EXPECT_EQ(missing, tmp.filePath("missing"));
    QString existing = file;
    qutils::toShortPathName(existing);
    EXPECT_EQ(existing, file);
}

TEST(PathUtilities, FileSizeAndFolderSize)
{
    QTemporaryDir tmp;
    const QDir dir(tmp.path());
    ASSERT_TRUE(dir.mkpath("sub/deeper"));
    ASSERT_TRUE(dir.mkpath("empty"));
    const auto put = [&](const QString& name, int size) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(size, 'x'));
    };
    put("a", 10);
    put(".hidden", 5);
    put("sub/b", 100);
    put("sub/deeper/c", 1000);
    ASSERT_EQ(::symlink(dir.filePath("sub/b").toLocal8Bit().constData(), dir.filePath("link").toLocal8Bit().constData()), 0);

    quint64 bytes = 7, files = 7;
    EXPECT_TRUE(fu().folderSize(tmp.path(), bytes, files));
    EXPECT_EQ(bytes, 1115u);
    EXPECT_EQ(files, 4u);
    EXPECT_TRUE(fu().folderSize(dir.filePath("empty"), bytes, files));
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(files, 0u);
    bytes = files = 7;
    EXPECT_FALSE(fu().folderSize(dir.filePath("a"), bytes, files));
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(files, 0u);

    EXPECT_EQ(getFileSize(dir.filePath("sub/deeper/c").toStdWString()), 1000);
    EXPECT_EQ(getFileSize(L"\\\\?\\" + dir.filePath("sub/b").toStdWString()), 100);
    EXPECT_EQ(getFileSize(dir.filePath("none").toStdWString()), 0);
    EXPECT_NE(errno, 0);
    put("zero", 0);
    EXPECT_EQ(getFileSize(dir.filePath("zero").toStdWString()), 0);
    EXPECT_EQ(errno, 0);
}

TEST(PathUtilities, ExtendedLengthPathsAndTheirNativeForm)
{
    struct Case {
        std::wstring in;
        std::wstring backslashed;
        std::wstring extended;
    };
    const std::vector<Case> cases = {
        {L"C:/a/b.txt", L"C:\\a\\b.txt", L"\\\\?\\C:\\a\\b.txt"},
        {L"//srv/share/f", L"\\\\srv\\share\\f", L"\\\\?\\UNC\\srv\\share\\f"},
        {L"\\\\", L"\\\\", L"\\\\?\\\\\\"},
        {L"/tmp/a b/c.jpg", L"\\tmp\\a b\\c.jpg", L"\\\\?\\\\tmp\\a b\\c.jpg"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toBackslashSeparators(c.in), c.backslashed);
        EXPECT_EQ(toExtendedLengthPath(c.in), c.extended);
    }
    // Every file stand-in opens the native form of the extended path: the original Linux path.
    EXPECT_EQ(platform::nativePath(toExtendedLengthPath(L"/tmp/a b/c.jpg")), "/tmp/a b/c.jpg");

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    int h = fds[0];
    resetFileHandle(h, 77);
    EXPECT_EQ(h, 77);
    EXPECT_EQ(::close(fds[0]), -1);   // closed by the reset
    h = -1;
    resetFileHandle(h, fds[1]);
    EXPECT_EQ(h, fds[1]);
    ::close(fds[1]);
}

} // namespace
