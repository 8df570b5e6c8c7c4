#include "sandbox.h"

#include <qutils/filenames.h>
#include <qutils/inputfile.h>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// While it lives, the process works in another folder; the previous one comes back by its
// descriptor, whatever its name.
class CWorkingFolder
{
public:
    explicit CWorkingFolder(const QByteArray& folder) : m_previous(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        m_entered = m_previous >= 0 && ::chdir(folder.constData()) == 0;
    }
    ~CWorkingFolder()
    {
        if (m_previous >= 0) {
            EXPECT_EQ(::fchdir(m_previous), 0);
            ::close(m_previous);
        }
    }
    bool entered() const { return m_entered; }

private:
    int m_previous;
    bool m_entered = false;
};

QByteArray readWhole(int fd)
{
    QByteArray bytes;
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return bytes;
        bytes.append(buffer, int(n));
    }
}

// real/sub, a link to it beside real, and the same names under the link's folder and under
// real, each file holding its own text: a path cleaned as text reads the decoy.
class KernelPaths : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_root = QFile::encodeName(m_dir.path());
        ASSERT_EQ(::mkdir(at("real"), 0700), 0);
        ASSERT_EQ(::mkdir(at("real/sub"), 0700), 0);
        ASSERT_EQ(::symlink("real/sub", at("link")), 0);
        ASSERT_TRUE(testsupport::writeFileNamed(at("real/x.txt"), "real"));
        ASSERT_TRUE(testsupport::writeFileNamed(at("x.txt"), "decoy"));
        ASSERT_TRUE(testsupport::writeFileNamed(at(":colon"), "colon"));
        ASSERT_TRUE(testsupport::writeFileNamed(at("caf\xE9"), "latin-1"));
        ASSERT_TRUE(testsupport::writeFileNamed(at("caf\xEF\xBF\xBD"), "look-alike"));
        ASSERT_EQ(::mkfifo(at("fifo"), 0600), 0);
    }
    QByteArray path(const QByteArray& relative) const { return m_root + '/' + relative; }
    const char* at(const char* relative)
    {
        m_held = path(relative);
        return m_held.constData();
    }
    QTemporaryDir m_dir;
    QByteArray m_root;
    QByteArray m_held;
};

} // namespace

// Each path opens the file the kernel resolves, or is refused as the kernel refuses it, whether
// relative to the working folder or absolute.
TEST_F(KernelPaths, InputFileOpensWhatTheKernelResolves)
{
    const struct
    {
        QByteArray path;
        qutils::CInputFile::EState state;
        const char* content; // when open
        int error;           // when not open
    } cases[] = {
        {"real/x.txt", qutils::CInputFile::Open, "real", 0},
        {"link/../x.txt", qutils::CInputFile::Open, "real", 0},
        {"link/./../x.txt", qutils::CInputFile::Open, "real", 0},
        {"real/sub/../x.txt", qutils::CInputFile::Open, "real", 0},
        {"x.txt", qutils::CInputFile::Open, "decoy", 0},
        {"./x.txt", qutils::CInputFile::Open, "decoy", 0},
        {"real//x.txt", qutils::CInputFile::Open, "real", 0},
        {":colon", qutils::CInputFile::Open, "colon", 0},
        {"caf\xE9", qutils::CInputFile::Open, "latin-1", 0},
        {"real/x.txt/.", qutils::CInputFile::Missing, nullptr, ENOTDIR},
        {"real/x.txt/", qutils::CInputFile::Missing, nullptr, ENOTDIR},
        {"real/x.txt/../x.txt", qutils::CInputFile::Missing, nullptr, ENOTDIR},
        {"link/../missing", qutils::CInputFile::Missing, nullptr, ENOENT},
        {"", qutils::CInputFile::Missing, nullptr, ENOENT},
        {QByteArray("x.txt\0.jpg", 10), qutils::CInputFile::Missing, nullptr, ENOENT},
        {"link", qutils::CInputFile::Folder, nullptr, 0},
        {"link/..", qutils::CInputFile::Folder, nullptr, 0},
        {"fifo", qutils::CInputFile::NotRegular, nullptr, 0},
    };
    const CWorkingFolder working(m_root);
    ASSERT_TRUE(working.entered());
    for (const auto& c : cases) {
        // Relative to the working folder, and absolute (the empty path has no absolute form).
        const QList<QByteArray> forms =
            c.path.isEmpty() ? QList<QByteArray>{c.path} : QList<QByteArray>{c.path, path(c.path)};
        for (const QByteArray& form : forms) {
            SCOPED_TRACE(form.toStdString());
            const qutils::CInputFile file(qutils::fileNameFromBytes(form));
            EXPECT_EQ(file.state(), c.state);
            EXPECT_EQ(file.isOpen(), file.descriptor() >= 0);
            if (c.state == qutils::CInputFile::Open) {
                EXPECT_EQ(readWhole(file.descriptor()), QByteArray(c.content));
                EXPECT_TRUE(S_ISREG(file.status().st_mode));
                EXPECT_EQ(file.errorString(), QString());
            } else {
                EXPECT_EQ(file.error(), c.error);
                EXPECT_FALSE(file.errorString().isEmpty());
            }
        }
    }
}

TEST_F(KernelPaths, StatusIsOfTheOpenFileAndTheDescriptorCanBeTaken)
{
    struct stat real = {};
    ASSERT_EQ(::stat(at("real/x.txt"), &real), 0);
    int taken = -1;
    {
        qutils::CInputFile file(qutils::fileNameFromBytes(path("link/../x.txt")));
        ASSERT_TRUE(file.isOpen());
        EXPECT_EQ(file.status().st_ino, real.st_ino);
        EXPECT_EQ(file.status().st_dev, real.st_dev);
        // Left blocking for its reader.
        EXPECT_EQ(::fcntl(file.descriptor(), F_GETFL) & O_NONBLOCK, 0);
        taken = file.take();
        EXPECT_EQ(file.descriptor(), -1);
    }
    // Still open after the object went.
    EXPECT_EQ(readWhole(taken), QByteArray("real"));
    EXPECT_EQ(::close(taken), 0);

    // A folder and a pipe are looked at, not opened: the status says what they are.
    const qutils::CInputFile folder(qutils::fileNameFromBytes(path("link")));
    EXPECT_TRUE(S_ISDIR(folder.status().st_mode));
    EXPECT_EQ(folder.errorString(), QStringLiteral("it is a folder"));
    const qutils::CInputFile missing(qutils::fileNameFromBytes(path("gone")));
    EXPECT_EQ(missing.status().st_ino, ino_t(0));
    EXPECT_EQ(missing.errorString(), QStringLiteral("No such file or directory"));
}

TEST_F(KernelPaths, UnreadableFileIsThereButRefused)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "the super-user reads whatever the permissions say";
    ASSERT_TRUE(testsupport::writeFileNamed(at("locked"), "locked"));
    ASSERT_EQ(::chmod(at("locked"), 0), 0);
    const qutils::CInputFile file(qutils::fileNameFromBytes(path("locked")));
    EXPECT_EQ(file.state(), qutils::CInputFile::Unreadable);
    EXPECT_EQ(file.error(), EACCES);
}

// A relative path is put after the working folder's name as it stands, or kept relative with
// "./" in front to be opened: either names the file the relative path names, never the one a
// cleaned form would, and Qt reads that file, not one of its resources.
TEST_F(KernelPaths, AbsolutePathAsWrittenAndPathToOpenKeepWhatThePathSays)
{
    ASSERT_EQ(::mkdir(at("w\xE9"), 0700), 0);
    ASSERT_EQ(::symlink("../real/sub", at("w\xE9/link")), 0);
    ASSERT_TRUE(testsupport::writeFileNamed(at("w\xE9/x.txt"), "decoy"));
    const QByteArray folder = path("w\xE9");
    const CWorkingFolder working(folder);
    ASSERT_TRUE(working.entered());
    const struct
    {
        QByteArray path;
        QByteArray absolute; // "" for the working folder's name
        const char* content; // of the file both name; null: neither names a file
    } cases[] = {
        {"link/../x.txt", "/link/../x.txt", "real"},
        {"x.txt", "/x.txt", "decoy"},
        {"./x.txt", "/./x.txt", "decoy"},
        {"../:colon", "/../:colon", "colon"},
        {"../caf\xE9", "/../caf\xE9", "latin-1"},
        {"x.txt/.", "/x.txt/.", nullptr},
        {"x.txt/", "/x.txt/", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const QString absolute = qutils::absolutePathAsWritten(qutils::fileNameFromBytes(c.path));
        EXPECT_EQ(qutils::fileNameToBytes(absolute), folder + c.absolute);
        const qutils::CInputFile relative(qutils::fileNameFromBytes(c.path));
        const qutils::CInputFile made(absolute);
        EXPECT_EQ(made.isOpen(), c.content != nullptr);
        EXPECT_EQ(relative.isOpen(), c.content != nullptr);
        if (c.content) {
            EXPECT_EQ(readWhole(made.descriptor()), QByteArray(c.content));
            EXPECT_EQ(made.status().st_ino, relative.status().st_ino);
        }
        const QString toOpen = qutils::pathToOpen(qutils::fileNameFromBytes(c.path));
        EXPECT_EQ(qutils::fileNameToBytes(toOpen), "./" + c.path);
        QFile opened(toOpen);
        EXPECT_EQ(opened.open(QIODevice::ReadOnly), c.content != nullptr);
        if (c.content) {
            EXPECT_EQ(opened.readAll(), QByteArray(c.content));
        }
    }
    // Absolute paths and the empty one are left as they are.
    for (const QByteArray& kept : {path("link/../x.txt"), QByteArray("/a/./b/../c/"), QByteArray()}) {
        EXPECT_EQ(qutils::fileNameToBytes(qutils::absolutePathAsWritten(qutils::fileNameFromBytes(kept))), kept);
        EXPECT_EQ(qutils::fileNameToBytes(qutils::pathToOpen(qutils::fileNameFromBytes(kept))), kept);
    }
}

// A working folder that was removed has no name: the path stays relative, and still cannot be
// taken for one of Qt's resources.
TEST_F(KernelPaths, AbsolutePathAsWrittenInARemovedWorkingFolderStaysRelative)
{
    ASSERT_EQ(::mkdir(at("gone"), 0700), 0);
    const CWorkingFolder working(path("gone"));
    ASSERT_TRUE(working.entered());
    ASSERT_EQ(::rmdir(at("gone")), 0);
    EXPECT_EQ(qutils::absolutePathAsWritten(QStringLiteral(":x.fnp")), QStringLiteral("./:x.fnp"));
    EXPECT_EQ(qutils::absolutePathAsWritten(QStringLiteral("/abs")), QStringLiteral("/abs"));
}
