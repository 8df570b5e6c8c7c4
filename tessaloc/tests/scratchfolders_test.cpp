#include "testsupport.h"

#include <tessaloc/scratchfolders.h>

#include <qutils/exception.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>

#include <unistd.h>

namespace {

using testsupport::flatFields;

// The id of a process that has ended and been reaped.
qint64 endedProcess()
{
    QProcess process;
    process.start(QStringLiteral("true"), QStringList());
    EXPECT_TRUE(process.waitForStarted(30000));
    const qint64 pid = process.processId();
    EXPECT_TRUE(process.waitForFinished(30000));
    return pid;
}

QStringList recordFolders(const QString& parent)
{
    return QDir(parent).entryList({QStringLiteral("Tessaloc-record-*")}, QDir::AllEntries | QDir::System | QDir::Hidden);
}

TEST(ScratchFolders, NamedAfterTheProcessAndEmpty)
{
    QTemporaryDir parent;
    ASSERT_TRUE(parent.isValid());
    const QDir first = scratch::createRecordFolder(parent.path());
    const QDir second = scratch::createRecordFolder(parent.path());
    EXPECT_NE(first.path(), second.path());
    const QString start = QStringLiteral("Tessaloc-record-%1-").arg(QCoreApplication::applicationPid());
    EXPECT_TRUE(first.dirName().startsWith(start)) << first.dirName().toStdString();
    EXPECT_EQ(first.dirName().size(), start.size() + 6);
    EXPECT_TRUE(first.entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    // A running process's folders are its own.
    EXPECT_EQ(scratch::removeAbandonedRecordFolders(parent.path()), 0);
    EXPECT_TRUE(first.exists());
    EXPECT_THROW(scratch::createRecordFolder(parent.filePath(QStringLiteral("missing/folder"))), qutils::CException);
}

// Only the folders of this user's ended processes go; everything else in the folder stays.
TEST(ScratchFolders, OnlyFoldersOfEndedProcessesAreRemoved)
{
    QTemporaryDir parent;
    QTemporaryDir outside;
    ASSERT_TRUE(parent.isValid() && outside.isValid());
    const QString ended = QString::number(endedProcess());
    const QString own = QString::number(QCoreApplication::applicationPid());
    const auto folder = [&](const QString& name) {
        EXPECT_TRUE(QDir(parent.path()).mkpath(name + QStringLiteral("/inner")));
        EXPECT_TRUE(testsupport::writeFile(parent.filePath(name + QStringLiteral("/inner/fingerPrint")), "record"));
        return name;
    };
    const QStringList removed = {folder(QStringLiteral("Tessaloc-record-%1-a1B2c3").arg(ended)),
                                 folder(QStringLiteral("Tessaloc-record-%1-ZZZZZZ").arg(ended))};
    QStringList kept = {
        folder(QStringLiteral("Tessaloc-record-%1-a1B2c3").arg(own)),      // a running process
        folder(QStringLiteral("Tessaloc-record-%1-a1B2c").arg(ended)),     // not a name we make
        folder(QStringLiteral("Tessaloc-record-x%1-a1B2c3").arg(ended)),
        folder(QStringLiteral("Tessaloc-record--a1B2c3")),
        folder(QStringLiteral("Other-record-%1-a1B2c3").arg(ended)),
    };
    const QString file = QStringLiteral("Tessaloc-record-%1-f1le00").arg(ended);
    ASSERT_TRUE(testsupport::writeFile(parent.filePath(file), "not a folder"));
    kept << file;
    // A link is never followed: what it points at is not ours to remove.
    ASSERT_TRUE(testsupport::writeFile(outside.filePath(QStringLiteral("precious")), "keep"));
    const QString link = QStringLiteral("Tessaloc-record-%1-l1nk00").arg(ended);
    ASSERT_TRUE(QFile::link(outside.path(), parent.filePath(link)));
    kept << link;
    if (::geteuid() == 0) {
        const QString others = folder(QStringLiteral("Tessaloc-record-%1-0ther0").arg(ended));
        ASSERT_EQ(::chown(QFile::encodeName(parent.filePath(others)).constData(), 65534, 65534), 0);
        kept << others;
    }

    EXPECT_EQ(scratch::removeAbandonedRecordFolders(parent.path()), removed.size());
    for (const QString& name : removed)
        EXPECT_FALSE(QFileInfo::exists(parent.filePath(name))) << name.toStdString();
    for (const QString& name : kept)
        EXPECT_TRUE(QFileInfo(parent.filePath(name)).exists() || QFileInfo(parent.filePath(name)).isSymLink())
            << name.toStdString();
    EXPECT_TRUE(QFileInfo::exists(outside.filePath(QStringLiteral("precious"))));
}

// Runs the program once in integration mode, with its temporary folder in tmp.
void startProgram(const QString& tmp)
{
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), tmp);
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(TESSALOC_PROGRAM), {QStringLiteral("/integration")});
    ASSERT_TRUE(program.waitForStarted(30000));
    program.closeWriteChannel();
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitCode(), 0);
}

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// The learner writes nothing in the temporary folder (a new record's properties are read in
// memory): no record folder appears while it runs, and one killed at any moment leaves nothing
// that the program's next start keeps.
TEST(ScratchFolders, LearnerKilledMidwayLeavesNothingTheNextStartKeeps)
{
    if (!testsupport::havePhotos())
        GTEST_SKIP() << "real photos not found under " TESSALOC_TEST_DATA_DIR "/dresden/ff-jpg";
    QTemporaryDir clean;
    ASSERT_TRUE(clean.isValid());
    startProgram(clean.path());
    const QStringList keptByAnyStart = entries(clean.path());

    QTemporaryDir tmp;
    QTemporaryDir out;
    ASSERT_TRUE(tmp.isValid() && out.isValid());
    const QString destination = out.filePath(QStringLiteral("learned.fnp"));
    QStringList arguments{destination};
    for (const QFileInfo& photo : flatFields(0).mid(0, 5))
        arguments << photo.absoluteFilePath();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), tmp.path());

    // A whole run, watched throughout, and runs killed after a while (-1: never).
    for (int killAfterMs : {-1, 50, 400, 900}) {
        SCOPED_TRACE(killAfterMs);
        QFile::remove(destination);
        QProcess learner;
        learner.setProcessEnvironment(environment);
        learner.start(QStringLiteral(TESSALOC_LEARN_PROGRAM), arguments);
        ASSERT_TRUE(learner.waitForStarted(30000));
        QElapsedTimer timer;
        timer.start();
        bool sawFolder = false;
        bool finished = false;
        while (!finished && timer.elapsed() < 120000) {
            sawFolder = sawFolder || !recordFolders(tmp.path()).isEmpty();
            if (killAfterMs >= 0 && timer.elapsed() >= killAfterMs)
                ::kill(pid_t(learner.processId()), SIGKILL);
            finished = learner.waitForFinished(1);
        }
        ASSERT_TRUE(finished);
        EXPECT_FALSE(sawFolder);
        if (killAfterMs < 0) {
            EXPECT_EQ(learner.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(learner.exitCode(), 0);
            EXPECT_TRUE(QFileInfo::exists(destination));
        }
    }
    EXPECT_EQ(recordFolders(tmp.path()), QStringList());

    startProgram(tmp.path());
    EXPECT_EQ(entries(tmp.path()), keptByAnyStart);
}

} // namespace
