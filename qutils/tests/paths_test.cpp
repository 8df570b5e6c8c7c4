#include "sandbox.h"
#include "testnames.h"

#include <qutils/paths.h>

#include <gtest/gtest.h>

#include <cctype>
#include <string>

using qutils::CDirPath;
using qutils::CPath;

namespace {

QStringList list(std::initializer_list<const char*> items)
{
    QStringList result;
    for (const char* item : items)
        result.append(QString::fromUtf8(item));
    return result;
}

struct TextCase
{
    const char* text;
    QStringList folder;
    const char* fileName;
    const char* withSlash;
    const char* withoutSlash;
};

using testnames::readableName;

// The case's name in test listings, instead of its bytes.
void PrintTo(const TextCase& c, std::ostream* out)
{
    *out << readableName(c.text);
}

class PathText : public ::testing::TestWithParam<TextCase>
{
};

} // namespace

TEST_P(PathText, SplitsIntoFolderAndFileName)
{
    const TextCase& c = GetParam();
    const CPath path = CPath::fromPath(QString::fromUtf8(c.text));
    EXPECT_EQ(path.folder().components(), c.folder) << c.text;
    EXPECT_EQ(path.fileName(), QString::fromUtf8(c.fileName)) << c.text;
    EXPECT_EQ(path.toString(true), QString::fromUtf8(c.withSlash)) << c.text;
    EXPECT_EQ(path.toString(false), QString::fromUtf8(c.withoutSlash)) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PathText,
    ::testing::Values(
        TextCase{"/data/../photos/a.jpg", list({"photos"}), "a.jpg", "/photos/a.jpg", "photos/a.jpg"},
        // A backslash is part of a name, not a separator.
        TextCase{"/photos/back\\slash.jpg", list({"photos"}), "back\\slash.jpg", "/photos/back\\slash.jpg",
                 "photos/back\\slash.jpg"},
        TextCase{"a\\..\\b/c\\.txt", list({"a\\..\\b"}), "c\\.txt", "/a\\..\\b/c\\.txt", "a\\..\\b/c\\.txt"},
        TextCase{"readme", {}, "readme", "/readme", "readme"},
        TextCase{"/a/./b//c.txt", list({"a", "b"}), "c.txt", "/a/b/c.txt", "a/b/c.txt"},
        TextCase{"", {}, "", "/", ""}),
                         [](const ::testing::TestParamInfo<TextCase>& info) {
                             return std::to_string(info.index) + "_" + ::testing::PrintToString(info.param);
                         });

TEST(DirPath, FromTextAndToString)
{
    EXPECT_EQ(CDirPath::fromPath(QStringLiteral("a/b/../c")).components(), list({"a", "c"}));
    EXPECT_EQ(CDirPath(list({"C:", "photos"})).toString(true), QStringLiteral("/C:/photos"));
    EXPECT_EQ(CDirPath(list({"C:", "photos"})).toString(false), QStringLiteral("C:/photos"));
    EXPECT_EQ(CDirPath().toString(true), QStringLiteral("/"));
    EXPECT_EQ(CDirPath().toString(false), QString());
    EXPECT_EQ(CDirPath(list({"a", "b", "c"}), 1).components(), list({"b", "c"}));
    EXPECT_EQ(CDirPath(QStringLiteral("one/piece"), true).components(), list({"one/piece"}));
}

TEST(DirPath, RemovedParentAndJoin)
{
    struct Case
    {
        int index, count;
        QStringList expected;
    };
    const CDirPath abcd(list({"a", "b", "c", "d"}));
    const Case cases[] = {
        {1, 2, list({"a", "d"})}, {0, 1, list({"b", "c", "d"})}, {3, 5, list({"a", "b", "c"})},
        {4, 1, list({"a", "b", "c", "d"})}, {-1, 1, list({"a", "b", "c", "d"})}, {0, 0, list({"a", "b", "c", "d"})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(abcd.removed(c.index, c.count).components(), c.expected) << c.index << "," << c.count;
    EXPECT_EQ(abcd.parent().components(), list({"a", "b", "c"}));
    EXPECT_TRUE(CDirPath().parent().isEmpty());
    EXPECT_EQ((CDirPath(list({"a"})) + CDirPath(list({"b", "c"}))).components(), list({"a", "b", "c"}));
}

TEST(DirPath, PrefixesAndRelativePaths)
{
    struct Case
    {
        QStringList base, target, relative;
    };
    const Case cases[] = {
        {list({"C:", "a", "b"}), list({"C:", "c"}), list({"..", "..", "c"})},
        {list({"x", "y"}), list({"x", "y"}), {}},
        {{}, list({"x", "y"}), list({"x", "y"})},
        {list({"x", "y"}), {}, list({"..", ".."})},
        {list({"C:", "a"}), list({"c:", "a"}), list({"..", "..", "c:", "a"})}, // case-sensitive
    };
    for (const Case& c : cases)
        EXPECT_EQ(CDirPath(c.base).relativePathTo(CDirPath(c.target)).components(), c.relative);

    const CDirPath folder(list({"C:", "photos", "2024"}));
    EXPECT_TRUE(folder.startsWith(CDirPath()));
    EXPECT_TRUE(folder.startsWith(CDirPath(list({"C:", "photos"}))));
    EXPECT_FALSE(folder.startsWith(CDirPath(list({"c:", "photos"}))));
    EXPECT_TRUE(folder.startsWithIgnoringCase(CDirPath(list({"c:", "PHOTOS"}))));
    EXPECT_FALSE(CDirPath(list({"C:"})).startsWith(folder)); // prefix longer than the folder
}

TEST(DirPath, OrderingEqualityAndHash)
{
    EXPECT_TRUE(CDirPath(list({"a"})) < CDirPath(list({"a", "b"})));
    EXPECT_TRUE(CDirPath(list({"a", "b"})) < CDirPath(list({"b"})));
    EXPECT_FALSE(CDirPath(list({"b"})) < CDirPath(list({"a", "b"})));
    EXPECT_FALSE(CDirPath(list({"a"})) < CDirPath(list({"a"})));
    EXPECT_TRUE(CDirPath(list({"A"})) < CDirPath(list({"a"})));
    EXPECT_EQ(CDirPath(list({"a", "b"})), CDirPath::fromPath(QStringLiteral("a/b")));
    EXPECT_NE(CDirPath(list({"a", "b"})), CDirPath::fromPath(QStringLiteral("a\\b")));
    EXPECT_NE(CDirPath(list({"a", "b"})), CDirPath(list({"a", "B"})));
    EXPECT_EQ(qutils::qHash(CDirPath(list({"a", "b"}))), qHash(QStringLiteral("/a/b"), 0));
    EXPECT_EQ(qutils::qHash(CDirPath(list({"a", "b"})), 7), qHash(QStringLiteral("/a/b"), 7));
}

TEST(Path, ExtensionsOrderingAndJoining)
{
    struct Case
    {
        const char* name;
        const char* extension;
    };
    for (const Case& c : {Case{"archive.tar.gz", "gz"}, Case{"name.", ""}, Case{".hidden", "hidden"}, Case{"plain", ""}})
        EXPECT_EQ(CPath(QString::fromUtf8(c.name)).extension(), QString::fromUtf8(c.extension)) << c.name;

    const CDirPath folder(list({"x"}));
    EXPECT_TRUE(CPath(folder, QStringLiteral("a.txt")) < CPath(folder, QStringLiteral("b.txt")));
    EXPECT_TRUE(CPath(CDirPath(list({"a"})), QStringLiteral("z")) < CPath(CDirPath(list({"b"})), QStringLiteral("a")));
    EXPECT_EQ(CPath(folder, QStringLiteral("f")), CPath::fromPath(QStringLiteral("x/f")));
    EXPECT_NE(CPath(folder, QStringLiteral("f")), CPath(folder, QStringLiteral("g")));
    EXPECT_TRUE(CPath().isEmpty());

    CPath renamed(folder, QStringLiteral("old"));
    renamed.setFileName(QStringLiteral("new"));
    EXPECT_EQ(renamed.toString(false), QStringLiteral("x/new"));

    const CPath joined = CDirPath(list({"base"})) + CPath(CDirPath(list({"x", "y"})), QStringLiteral("f.txt"));
    EXPECT_EQ(joined.toString(false), QStringLiteral("base/x/y/f.txt"));

    const QFileInfo info = qutils::makeFileInfo(QDir(QStringLiteral("D:/out")), CPath(CDirPath(list({"x", "y"})), QStringLiteral("f.txt")));
    EXPECT_EQ(info.filePath(), QStringLiteral("D:/out/x/y/f.txt"));
    EXPECT_EQ((QDir(QStringLiteral("/tmp")) + CDirPath(list({"a", "b"}))).path(), QStringLiteral("/tmp/a/b"));
}
