// Files that hold a user's work replaced whole or not at all.
#include "sandbox.h"

#include <qutils/savefile.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace {

struct SaveCase
{
    const char* name;
    qint64 sizeLimit; // 0: none
    bool saved;
};

class CommitWhole : public ::testing::TestWithParam<SaveCase>
{};

// The new bytes stay in the file's buffer until the commit: a disk that fills up then must be
// seen, name the failed write, and leave the old file and no temporary file behind.
TEST_P(CommitWhole, ReplacesTheFileOnlyWhenEveryByteWasWritten)
{
    const SaveCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("work.dat"));
    const QByteArray old("the user's earlier work");
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(old);
    }
    const QByteArray fresh(4096, 'n');
    QString error;
    bool saved = false;
    {
        std::unique_ptr<testsupport::FileSizeLimit> limit;
        if (c.sizeLimit)
            limit = std::make_unique<testsupport::FileSizeLimit>(c.sizeLimit);
        QSaveFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(fresh), fresh.size()) << "buffered, not yet written";
        saved = qutils::commitWhole(file, &error);
    }
    EXPECT_EQ(saved, c.saved);
    EXPECT_EQ(testsupport::readAll(target), c.saved ? fresh : old);
    EXPECT_EQ(error.isEmpty(), c.saved) << error.toStdString();
    if (!c.saved) {
        EXPECT_FALSE(error.contains(QStringLiteral("canceled"))) << "the write's own reason: " << error.toStdString();
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("work.dat")});
}

INSTANTIATE_TEST_SUITE_P(Cases, CommitWhole,
                         ::testing::Values(SaveCase{"Room", 0, true}, SaveCase{"FullAtTheLastBytes", 1024, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
