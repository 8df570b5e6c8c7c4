// Folders that may hold a program started as root.
#include "support.h"

#include <qupdates/privatefolder.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

using namespace qupdates;

namespace {

TEST(PrivateFolder, OnlyAFolderNoOneElseCanReachOrSwapIsPrivate)
{
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString root = base.path();
    ASSERT_EQ(::chmod(QFile::encodeName(root).constData(), 0700), 0);

    const QString fresh = createPrivateFolder(root, QStringLiteral("update-"));
    ASSERT_FALSE(fresh.isEmpty());
    EXPECT_TRUE(QFileInfo(fresh).fileName().startsWith(QLatin1String("update-")));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(fresh).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_NE(createPrivateFolder(root, QStringLiteral("update-")), fresh) << "every call makes a new folder";

    auto makeFolder = [&](const QString& name, mode_t mode) {
        const QString path = root + QLatin1Char('/') + name;
        QDir().mkpath(path);
        ::chmod(QFile::encodeName(path).constData(), mode);
        return path;
    };
    const QString readable = makeFolder(QStringLiteral("readable"), 0755);
    const QString openParent = makeFolder(QStringLiteral("open"), 0777);
    const QString inOpenParent = makeFolder(QStringLiteral("open/inner"), 0700);
    const QString stickyParent = makeFolder(QStringLiteral("sticky"), 01777);
    const QString inStickyParent = makeFolder(QStringLiteral("sticky/inner"), 0700);
    const QString link = root + QStringLiteral("/link");
    ASSERT_TRUE(QFile::link(fresh, link));
    const QString file = root + QStringLiteral("/file");
    ASSERT_TRUE(testsupport::writeFile(file, "x"));
    ::chmod(QFile::encodeName(file).constData(), 0700);

    const struct
    {
        QString path;
        bool isPrivate;
    } cases[] = {
        {fresh, true},
        {readable, false},
        {inOpenParent, false},
        {inStickyParent, true},
        {link, false},
        {file, false},
        {root + QStringLiteral("/absent"), false},
        {QString(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isPrivateFolder(c.path), c.isPrivate) << c.path.toStdString();
    // A private folder reached through a link: the link could be turned elsewhere later.
    const QString linkedParent = root + QStringLiteral("/linked");
    ASSERT_TRUE(QFile::link(root, linkedParent));
    EXPECT_FALSE(isPrivateFolder(linkedParent + QLatin1Char('/') + QFileInfo(fresh).fileName()));
    const QString made = createPrivateFolder(linkedParent, QStringLiteral("update-"));
    EXPECT_TRUE(made.startsWith(root + QLatin1Char('/'))) << "the canonical path: " << made.toStdString();
    EXPECT_TRUE(isPrivateFolder(made));
    // A folder that cannot be private gives no folder.
    int error = 0;
    EXPECT_TRUE(createPrivateFolder(openParent, QStringLiteral("update-"), &error).isEmpty());
    EXPECT_EQ(error, EPERM);
    EXPECT_EQ(QDir(openParent).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{QStringLiteral("inner")})
        << "nothing is left behind";
    // Nothing is made on the way: a parent that is not there stays so.
    EXPECT_TRUE(createPrivateFolder(root + QStringLiteral("/missing/tmp"), QStringLiteral("update-"), &error).isEmpty());
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/missing")));
}

// Sets the process umask while it lives.
struct SUmask
{
    explicit SUmask(mode_t mask) : previous(::umask(mask)) {}
    ~SUmask() { ::umask(previous); }
    mode_t previous;
};

mode_t modeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The program's own folders are 0700 whatever the umask, also the ones made on the way, and one
// an earlier run left open is repaired; what is not a folder of this user's is not touched.
TEST(PrivateFolder, OwnFoldersArePrivateWhateverTheUmask)
{
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString root = base.path();
    ASSERT_EQ(::chmod(QFile::encodeName(root).constData(), 0700), 0);
    for (const mode_t mask : {mode_t(002), mode_t(022), mode_t(0), mode_t(0277)}) {
        SCOPED_TRACE(mask);
        SUmask umask(mask);
        const QString own = root + QStringLiteral("/m%1/cache/Tessaloc/updates").arg(mask);
        ASSERT_TRUE(makeOwnFolder(own));
        for (QString folder = own; folder != root; folder = QFileInfo(folder).path())
            EXPECT_EQ(modeOf(folder), mode_t(0700)) << folder.toStdString();
        const QString fresh = createPrivateFolder(own, QStringLiteral("update-"));
        EXPECT_TRUE(isPrivateFolder(fresh)) << fresh.toStdString();
        EXPECT_EQ(modeOf(fresh), mode_t(0700));
    }
    // Left open by an earlier run under umask 002: repaired, not refused for good.
    const QString open = root + QStringLiteral("/open");
    ASSERT_TRUE(QDir().mkpath(open));
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0775), 0);
    EXPECT_TRUE(makeOwnFolder(open));
    EXPECT_EQ(modeOf(open), mode_t(0700));
    // A link or a file where the folder belongs, or on its way: each failure says why.
    const QString link = root + QStringLiteral("/link");
    ASSERT_TRUE(QFile::link(open, link));
    const QString file = root + QStringLiteral("/file");
    ASSERT_TRUE(testsupport::writeFile(file, "x"));
    for (const QString& refused : {link, file, file + QStringLiteral("/below")}) {
        int error = 0;
        EXPECT_FALSE(makeOwnFolder(refused, &error)) << refused.toStdString();
        EXPECT_EQ(error, ENOTDIR) << refused.toStdString();
    }
    int error = 0;
    EXPECT_FALSE(createPrivateFolder(file + QStringLiteral("/below"), QStringLiteral("update-"), &error).size());
    EXPECT_EQ(error, ENOTDIR);
}

} // namespace
