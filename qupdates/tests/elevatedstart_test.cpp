// Word splitting of the installer's parameters, private folders and the start through pkexec.
#include "fake_pkexec.h"
#include "support.h"

#include <qupdates/elevatedstart.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace qupdates;
using testsupport::CFakePkexec;

namespace {

TEST(ShellWords, SplitAsAShellSplitsWithoutExpanding)
{
    const struct
    {
        const char* text;
        bool ok;
        QStringList words;
    } cases[] = {
        {"", true, {}},
        {"  \t\n ", true, {}},
        {"/S", true, {"/S"}},
        {" /S   /D=x\t-q ", true, {"/S", "/D=x", "-q"}},
        {"--dir \"two words\"", true, {"--dir", "two words"}},
        {"'it''s'", true, {"its"}},
        {"a\"b c\"d", true, {"ab cd"}},
        {"\"\" ''", true, {"", ""}},
        {"'a \"b\" \\c'", true, {"a \"b\" \\c"}},
        {"\"\\$HOME \\\" \\\\ \\x\"", true, {"$HOME \" \\ \\x"}},
        {"a\\ b \\'c", true, {"a b", "'c"}},
        {"$(touch x) `id` $HOME * ~ ; rm", true, {"$(touch", "x)", "`id`", "$HOME", "*", "~", ";", "rm"}},
        {"a\\\nb", true, {"ab"}},
        {"tail\\", true, {"tail\\"}},
        {"\"open", false, {}},
        {"it's", false, {}},
    };
    for (const auto& c : cases) {
        bool ok = !c.ok;
        EXPECT_EQ(splitShellWords(QString::fromUtf8(c.text), &ok), c.words) << c.text;
        EXPECT_EQ(ok, c.ok) << c.text;
    }
}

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
    // A folder that cannot be private gives no folder.
    EXPECT_TRUE(createPrivateFolder(openParent, QStringLiteral("update-")).isEmpty());
    EXPECT_EQ(QDir(openParent).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{QStringLiteral("inner")})
        << "nothing is left behind";
}

TEST(ElevatedStart, StartReturnsOncePkexecRunsWithoutWaitingForIt)
{
    CFakePkexec pkexec;
    pkexec.hold();
    EXPECT_EQ(startElevated(QStringLiteral("/opt/x/installer"), {QStringLiteral("a b"), QString()}),
              ElevatedStart::Started);
    ASSERT_TRUE(pkexec.waitForCalls(1));
    EXPECT_EQ(pkexec.calls().at(0), (QStringList{QStringLiteral("/opt/x/installer"), QStringLiteral("a b"), QString()}));
    EXPECT_EQ(pkexec.ended(), 0);
    pkexec.release();
    EXPECT_TRUE(pkexec.waitForCalls(1, true));
    EXPECT_EQ(pkexec.parents(), QStringList{QStringLiteral("alive")});
}

TEST(ElevatedStart, MissingOrUnrunnablePkexecStartsNothing)
{
    {
        testsupport::CNoPkexec none;
        EXPECT_EQ(startElevated(QStringLiteral("/bin/true"), {}), ElevatedStart::NoPkexec);
    }
    CFakePkexec pkexec;
    pkexec.makeUnrunnable();
    EXPECT_EQ(startElevated(QStringLiteral("/bin/true"), {}), ElevatedStart::StartFailed);
}

} // namespace
