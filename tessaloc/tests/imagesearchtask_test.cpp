#include "testsupport.h"

#include <tessaloc/imagesearchtask.h>

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Names relative to the searched folder, sorted.
QStringList relativeNames(const QDir& root, const QList<QFileInfo>& found)
{
    QStringList names;
    for (const QFileInfo& file : found)
        names.append(root.relativeFilePath(file.absoluteFilePath()));
    names.sort();
    return names;
}

class ImageSearchTaskTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_root = QDir(m_dir.path());
        for (const char* folder : {"sub", "sub/deeper", ".hidden", "folder.jpg"})
            ASSERT_TRUE(m_root.mkpath(QString::fromLatin1(folder)));
        for (const char* file : {"a.JPG", "b.jpeg", "c.gif", "d.Jpe", "e.tif", "f.TIFF", "g.bmp", "h.PNG",
                                 "notes.txt", "jpg", ".shadow.jpg", "sub/i.png", "sub/deeper/j.jpg",
                                 ".hidden/k.jpg"})
            ASSERT_TRUE(testsupport::writeFile(m_root.filePath(QString::fromLatin1(file)), "x"));
        // A pipe would block whoever reads it; a link to a folder could loop.
        ASSERT_EQ(mkfifo(m_root.filePath(QStringLiteral("pipe.jpg")).toLocal8Bit().constData(), 0600), 0);
        ASSERT_EQ(symlink(m_root.path().toLocal8Bit().constData(),
                          m_root.filePath(QStringLiteral("sub/loop")).toLocal8Bit().constData()),
                  0);
    }

    QStringList search(bool subfolders, QList<QFileInfo> result = {})
    {
        const QDir folder = m_root;
        std::shared_ptr<qutils::CTask> task = makeImageSearchTask(&folder, &result, &subfolders);
        task->execute();
        EXPECT_FALSE(task->hasFailed());
        return relativeNames(m_root, result);
    }

    QTemporaryDir m_dir;
    QDir m_root;
};

} // namespace

TEST_F(ImageSearchTaskTest, FindsPhotoFilesByExtensionInAnyCase)
{
    const QStringList top = {"a.JPG", "b.jpeg", "d.Jpe", "e.tif", "f.TIFF", "g.bmp", "h.PNG"};
    EXPECT_EQ(search(false), top);
    QStringList all = top;
    all << "sub/deeper/j.jpg"
        << "sub/i.png";
    all.sort();
    EXPECT_EQ(search(true), all);
}

TEST_F(ImageSearchTaskTest, AppendsToWhatTheListHolds)
{
    const QList<QFileInfo> earlier = {QFileInfo(m_root.filePath(QStringLiteral("earlier.jpg")))};
    EXPECT_EQ(search(false, earlier),
              QStringList({"a.JPG", "b.jpeg", "d.Jpe", "e.tif", "earlier.jpg", "f.TIFF", "g.bmp", "h.PNG"}));
}

TEST_F(ImageSearchTaskTest, ReportsTheCountFoundSoFar)
{
    QList<QFileInfo> result;
    const bool subfolders = true;
    std::shared_ptr<qutils::CTask> task = makeImageSearchTask(&m_root, &result, &subfolders);
    QSignalSpy progress(task.get(), &qutils::CTask::progressPos);
    task->execute();
    ASSERT_EQ(result.size(), 9);
    ASSERT_EQ(progress.count(), 9);
    for (int i = 0; i < progress.count(); ++i)
        EXPECT_EQ(progress.at(i).at(0).toLongLong(), i + 1);
}

TEST_F(ImageSearchTaskTest, ACancelledSearchLeavesNothing)
{
    // Cancelled before it starts, after the third photo, and after the last one.
    for (int cancelAfter : {0, 3, 9}) {
        SCOPED_TRACE(cancelAfter);
        QList<QFileInfo> result = {QFileInfo(QStringLiteral("/earlier.jpg"))};
        const bool subfolders = true;
        std::shared_ptr<qutils::CTask> task = makeImageSearchTask(&m_root, &result, &subfolders);
        int found = 0;
        if (cancelAfter == 0)
            task->cancel();
        QObject::connect(task.get(), &qutils::CTask::progressPos, [&](qint64) {
            if (++found == cancelAfter)
                task->cancel();
        });
        task->execute();
        EXPECT_EQ(found, cancelAfter);
        EXPECT_TRUE(result.isEmpty());
    }
}

TEST_F(ImageSearchTaskTest, AFolderThatCannotBeReadGivesNothing)
{
    const QDir missing(m_root.filePath(QStringLiteral("missing")));
    QList<QFileInfo> result;
    const bool subfolders = true;
    std::shared_ptr<qutils::CTask> task = makeImageSearchTask(&missing, &result, &subfolders);
    task->execute();
    EXPECT_FALSE(task->hasFailed());
    EXPECT_TRUE(result.isEmpty());
}

namespace {

// Paths relative to the folder, in the order found.
QStringList searchInOrder(const QDir& root, bool subfolders, QList<QFileInfo> result = {})
{
    std::shared_ptr<qutils::CTask> task = makeImageSearchTask(&root, &result, &subfolders);
    task->execute();
    QStringList names;
    for (const QFileInfo& file : result)
        names.append(root.relativeFilePath(file.absoluteFilePath()));
    return names;
}

} // namespace

// File systems hand entries out in an order of their own; photos come sorted by path, numbers
// by their value and letters whatever their case.
TEST(ImageSearchOrder, PhotosComeSortedByPathInNaturalOrder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir root(dir.path());
    ASSERT_TRUE(root.mkpath(QStringLiteral("b_sub")));
    // Made in an order that is neither the sorted one nor its reverse.
    const QStringList made = {"IMG_0010.JPG", "IMG_0003.JPG", "b_sub/IMG_2.jpg", "IMG_0011.JPG", "a10.png",
                              "IMG_0006.JPG", "b_sub/IMG_10.jpg", "IMG_0001.JPG", "A2.jpg",  "img_0012.jpg",
                              "IMG_0002.JPG", "c.tif",            "b_sub/img_1.jpg"};
    for (const QString& name : made)
        ASSERT_TRUE(testsupport::writeFile(root.filePath(name), "x"));
    const QStringList top = {"A2.jpg",       "a10.png",      "c.tif",        "IMG_0001.JPG", "IMG_0002.JPG",
                             "IMG_0003.JPG", "IMG_0006.JPG", "IMG_0010.JPG", "IMG_0011.JPG", "img_0012.jpg"};
    EXPECT_EQ(searchInOrder(root, false), top);
    const QStringList all = {"A2.jpg",
                             "a10.png",
                             "b_sub/img_1.jpg",
                             "b_sub/IMG_2.jpg",
                             "b_sub/IMG_10.jpg",
                             "c.tif",
                             "IMG_0001.JPG",
                             "IMG_0002.JPG",
                             "IMG_0003.JPG",
                             "IMG_0006.JPG",
                             "IMG_0010.JPG",
                             "IMG_0011.JPG",
                             "img_0012.jpg"};
    EXPECT_EQ(searchInOrder(root, true), all);
    // What the list held stays in front, the new photos sorted behind it.
    const QFileInfo earlier(root.filePath(QStringLiteral("z_earlier.jpg")));
    EXPECT_EQ(searchInOrder(root, false, {earlier}), QStringList{"z_earlier.jpg"} + top);
}

// Two names that differ only in case are both listed, each time in the same order.
TEST(ImageSearchOrder, NamesThatDifferInCaseAloneKeepOneOrder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir root(dir.path());
    for (const char* name : {"photo.jpg", "PHOTO.JPG", "Photo.jpg"})
        ASSERT_TRUE(testsupport::writeFile(root.filePath(QString::fromLatin1(name)), "x"));
    const QStringList first = searchInOrder(root, false);
    EXPECT_EQ(first.size(), 3);
    for (int run = 0; run < 3; ++run)
        EXPECT_EQ(searchInOrder(root, false), first);
}

// Every photo of the folder and its subfolders is listed, whatever bytes name it, and each
// listed path opens that very file: a name that is not UTF-8 is neither dropped nor taken for
// the look-alike that holds U+FFFD in its place.
TEST(ImageSearchNames, EveryPhotoIsListedAndOpensAsItself)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray root = QFile::encodeName(dir.path()) + '/';
    ASSERT_EQ(::mkdir((root + "sub\xE9").constData(), 0700), 0);
    const QByteArray names[] = {
        "caf\xE9.jpg",           // a Latin-1 byte
        "caf\xEF\xBF\xBD.jpg",   // its look-alike, U+FFFD in UTF-8
        "\xFF\xFE.JPG",          // bytes UTF-8 never holds
        "x\xED\xB2\x80.jpg",     // a surrogate spelt in UTF-8, invalid as such
        "caf\xC3\xA9.jpg",       // valid UTF-8, composed
        "cafe\xCC\x81.jpg",      // valid UTF-8, decomposed
        "\xF0\x9F\x92\x80.png",  // U+1F480, whose low surrogate lies where the escaped bytes do
        "\xEF\xBB\xBF" "bom.jpg", // a leading U+FEFF, which a decoder may take for a byte-order mark
        "sub\xE9/\xE9t\xE9.png", // in a folder whose name is not UTF-8 either
        "sub\xE9/ok.tif",
    };
    QSet<QByteArray> expected;
    for (const QByteArray& name : names) {
        ASSERT_TRUE(testsupport::writeFileNamed(root + name, name)) << name.toHex().toStdString();
        expected.insert(name);
    }
    const QDir folder(dir.path());
    for (const bool subfolders : {false, true}) {
        SCOPED_TRACE(subfolders ? "with subfolders" : "without subfolders");
        QList<QFileInfo> found;
        std::shared_ptr<qutils::CTask> task = makeImageSearchTask(&folder, &found, &subfolders);
        task->execute();
        QSet<QByteArray> opened;
        for (const QFileInfo& file : found)
            opened.insert(testsupport::readAll(file.absoluteFilePath()));
        QSet<QByteArray> wanted = expected;
        if (!subfolders)
            wanted.subtract(QSet<QByteArray>{"sub\xE9/\xE9t\xE9.png", "sub\xE9/ok.tif"});
        EXPECT_EQ(found.size(), wanted.size());
        EXPECT_EQ(opened, wanted);
    }
}
