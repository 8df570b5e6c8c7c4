#include "testsupport.h"

#include <tessaloc/settings.h>

#include <qutils/appsettings.h>
#include <qutils/filenames.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <memory>

#include <sys/stat.h>
#include <sys/time.h>

namespace {

class LastUsedPaths : public ::testing::Test
{
protected:
    QString file() const { return m_dir.filePath(QStringLiteral("settings.ini")); }
    QTemporaryDir m_dir;
};

TEST_F(LastUsedPaths, DefaultsWithoutAFile)
{
    CSettings settings(file());
    EXPECT_EQ(settings.lastAnalyzePath().absolutePath(), QDir::homePath());
    EXPECT_EQ(settings.lastTeachingPath().absolutePath(), QDir::homePath());
    EXPECT_FALSE(settings.analyzeSubdirs());
    EXPECT_EQ(settings.lastRecognizer().absoluteFilePath(), QDir::homePath());
    EXPECT_EQ(settings.lastReport().absoluteFilePath(), settings.lastRecognizer().absoluteFilePath());
    EXPECT_EQ(settings.newFingerprintPath(), QString());

    // The report defaults to the fingerprint as it is stored now.
    settings.setLastRecognizer(QFileInfo(m_dir.filePath(QStringLiteral("a.fnp"))));
    EXPECT_EQ(settings.lastReport().absoluteFilePath(), m_dir.filePath(QStringLiteral("a.fnp")));
}

TEST_F(LastUsedPaths, RoundTripThroughTheFile)
{
    const QString photos = m_dir.filePath(QStringLiteral("photos \u00fc"));
    // Names that are not UTF-8 come back as the same bytes.
    const QString reference = m_dir.filePath(qutils::fileNameFromBytes("reference\xE9"));
    const QString camera = m_dir.filePath(qutils::fileNameFromBytes("camera\xFF\xFE.fnp"));
    {
        CSettings settings(file());
        settings.setLastAnalyzePath(QDir(photos));
        settings.setLastTeachingPath(QDir(reference));
        settings.setAnalyzeSubdirs(true);
        settings.setLastRecognizer(QFileInfo(camera));
        settings.setLastReport(QFileInfo(m_dir.filePath(QStringLiteral("report.pdf"))));
        settings.setNewFingerprintPath(QStringLiteral("/tmp/new.fnp"));
        EXPECT_EQ(settings.newFingerprintPath(), QStringLiteral("/tmp/new.fnp"));
        settings.sync();
    }
    CSettings again(file());
    EXPECT_EQ(again.lastAnalyzePath().absolutePath(), photos);
    EXPECT_EQ(again.lastTeachingPath().absolutePath(), reference);
    EXPECT_TRUE(again.analyzeSubdirs());
    EXPECT_EQ(again.lastRecognizer().absoluteFilePath(), camera);
    EXPECT_EQ(again.lastReport().absoluteFilePath(), m_dir.filePath(QStringLiteral("report.pdf")));
    // Only for the run that learned it.
    EXPECT_EQ(again.newFingerprintPath(), QString());

    // Keys at the top level of the file.
    QSettings raw(file(), QSettings::IniFormat);
    EXPECT_EQ(raw.value(QStringLiteral("lastRecognizer")).toString(), camera);
    EXPECT_EQ(raw.childGroups(), QStringList());
}

TEST_F(LastUsedPaths, RelativeFolderIsStoredAbsoluteWithForwardSlashes)
{
    CSettings settings(file());
    settings.setLastAnalyzePath(QDir(QStringLiteral("some/relative/../folder")));
    settings.sync();
    QSettings raw(file(), QSettings::IniFormat);
    const QString stored = raw.value(QStringLiteral("lastAnalyzePath")).toString();
    // Not cleaned: were "relative" a link, "relative/.." would be the folder above its target.
    EXPECT_EQ(stored, QDir::currentPath() + QStringLiteral("/some/relative/../folder"));
    EXPECT_FALSE(stored.contains(QLatin1Char('\\')));
}

// The program's store sits in the program's own configuration folder, beside its options.
TEST_F(LastUsedPaths, ProgramStoreLivesInTheProgramFolder)
{
    const QString expected = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + QStringLiteral("/Tessaloc/settings.ini");
    ASSERT_TRUE(expected.startsWith(testsupport::sandboxRoot()));
    CSettings* settings = CSettings::instance();
    EXPECT_EQ(settings, CSettings::instance());
    EXPECT_EQ(settings->fileName(), expected);
    EXPECT_EQ(settings->fileName(), qutils::CAppSettings::settingsFilePath());
    settings->setAnalyzeSubdirs(true);
    settings->sync();
    EXPECT_TRUE(QSettings(expected, QSettings::IniFormat).value(QStringLiteral("analyzeSubdirs")).toBool());
    settings->setAnalyzeSubdirs(false);
    settings->sync();
}

// A write from another thread is carried out on the application's thread.
TEST_F(LastUsedPaths, WritesFromOtherThreadsHappenOnTheApplicationThread)
{
    CSettings settings(file());
    QThread* worker = QThread::create([&settings] { settings.setAnalyzeSubdirs(true); });
    worker->start();
    ASSERT_TRUE(worker->wait(30000));
    delete worker;
    EXPECT_FALSE(settings.analyzeSubdirs());
    QCoreApplication::processEvents();
    EXPECT_TRUE(settings.analyzeSubdirs());
}

// What a crashed writer can leave behind, and the live writer that must be waited for.
struct SLockCase
{
    const char* name;
    // Leaves the lock file in its state; the process it returns (if any) lives through the write.
    std::function<std::unique_ptr<QProcess>(const QString& lockFile)> make;
    bool waitsForItsHolder;
};

QString programSettings()
{
    return qutils::CAppSettings::settingsFilePath();
}

bool touchBack(const QString& file, int seconds)
{
    const timeval now = {QDateTime::currentSecsSinceEpoch() - seconds, 0};
    const timeval times[2] = {now, now};
    return utimes(QFile::encodeName(file).constData(), times) == 0;
}

std::unique_ptr<QProcess> noHolder()
{
    return nullptr;
}

// A writer that holds the lock for `ms`, as a live one does.
std::unique_ptr<QProcess> liveHolder(int ms)
{
    auto holder = std::make_unique<QProcess>();
    holder->start(QStringLiteral(TESSALOC_SETTINGS_WRITER_PROGRAM), {QStringLiteral("hold"), QString::number(ms)});
    EXPECT_TRUE(holder->waitForReadyRead(30000));
    EXPECT_EQ(holder->readLine(), QByteArray("held\n"));
    return holder;
}

const SLockCase LockCases[] = {
    {"empty and old, its maker died before writing its id",
     [](const QString& lock) {
         EXPECT_TRUE(testsupport::writeFile(lock, QByteArray()));
         EXPECT_TRUE(touchBack(lock, 2));
         return noHolder();
     },
     false},
    {"empty and just made, its maker died before writing its id",
     [](const QString& lock) {
         EXPECT_TRUE(testsupport::writeFile(lock, QByteArray()));
         return noHolder();
     },
     false},
    {"naming a process that has ended",
     [](const QString& lock) {
         QProcess ended;
         ended.start(QStringLiteral("true"), QStringList());
         EXPECT_TRUE(ended.waitForStarted(30000));
         const qint64 pid = ended.processId();
         EXPECT_TRUE(ended.waitForFinished(30000));
         EXPECT_TRUE(testsupport::writeFile(
             lock, QByteArray::number(pid) + "\nTessaloc\n" + QSysInfo::machineHostName().toUtf8() + "\n"));
         return noHolder();
     },
     false},
    {"held by a live writer for 400 ms", [](const QString&) { return liveHolder(400); }, true},
    // A writer lets the flock go just before it removes the file: caught in between, its lock is
    // unheld but names it.
    {"let go by a live writer that removes it 400 ms later",
     [](const QString& lock) {
         auto remover = std::make_unique<QProcess>();
         remover->start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("sleep 0.4; rm -f \"$0\""), lock});
         EXPECT_TRUE(remover->waitForStarted(30000));
         // Named as a writer names itself: by its executable's name.
         const QByteArray program
             = QFileInfo(QFileInfo(QStringLiteral("/proc/%1/exe").arg(remover->processId())).symLinkTarget())
                   .fileName()
                   .toUtf8();
         EXPECT_FALSE(program.isEmpty());
         EXPECT_TRUE(testsupport::writeFile(lock, QByteArray::number(remover->processId()) + "\n" + program + "\n"
                                                      + QSysInfo::machineHostName().toUtf8() + "\n"));
         return remover;
     },
     true},
    // The id of a crashed writer taken over by a process of another program: no writer holds it.
    {"naming a live process of another program",
     [](const QString& lock) {
         auto other = std::make_unique<QProcess>();
         other->start(QStringLiteral("sleep"), {QStringLiteral("30")}); // killed with its QProcess
         EXPECT_TRUE(other->waitForStarted(30000));
         EXPECT_TRUE(testsupport::writeFile(lock, QByteArray::number(other->processId()) + "\nTessaloc\n"
                                                      + QSysInfo::machineHostName().toUtf8() + "\n"));
         return other;
     },
     false},
};

struct SWriter
{
    const char* name;
    // Writes the value; true when it reached the file.
    std::function<bool(int value)> write;
    // The value in the file.
    std::function<int()> stored;
    // The value the program reads now.
    std::function<int()> current;
    // A value that could not be written is still read, and written later.
    bool keepsUnwritten;
};

int lastFolderNumber(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1).toInt();
}

const SWriter Writers[] = {
    {"options",
     [](int value) { return qutils::CAppSettings::setInt(QStringLiteral("Crash/Value"), value); },
     [] { return QSettings(programSettings(), QSettings::IniFormat).value(QStringLiteral("Crash/Value")).toInt(); },
     [] { return qutils::CAppSettings::getInt(QStringLiteral("Crash/Value"), -1); }, false},
    {"last-used paths",
     [](int value) {
         // Written at once, as the program writes it.
         CSettings::instance()->setLastAnalyzePath(QDir(QStringLiteral("/photos/%1").arg(value)));
         return lastFolderNumber(QSettings(programSettings(), QSettings::IniFormat)
                                     .value(QStringLiteral("lastAnalyzePath"))
                                     .toString())
             == value;
     },
     [] {
         return lastFolderNumber(
             QSettings(programSettings(), QSettings::IniFormat).value(QStringLiteral("lastAnalyzePath")).toString());
     },
     [] { return lastFolderNumber(CSettings::instance()->lastAnalyzePath().absolutePath()); }, true},
};

// A settings write after a crash takes over a lock the crashed writer left, within a second,
// instead of waiting out the lock's 30-second age; a live writer's lock is waited for.
TEST(SettingsLock, LeftoversOfACrashedWriterAreTakenOverAndLiveWritersAwaited)
{
    const QString lock = programSettings() + QStringLiteral(".lock");
    int value = 100;
    for (const SWriter& writer : Writers) {
        for (const SLockCase& c : LockCases) {
            QFile::remove(lock);
            const std::unique_ptr<QProcess> holder = c.make(lock);
            QElapsedTimer timer;
            timer.start();
            EXPECT_TRUE(writer.write(++value)) << writer.name << ", " << c.name;
            const qint64 elapsed = timer.elapsed();
            EXPECT_EQ(writer.stored(), value) << writer.name << ", " << c.name;
            if (c.waitsForItsHolder) {
                EXPECT_GE(elapsed, 300) << writer.name << ", " << c.name << ": a live writer's lock was taken";
                EXPECT_TRUE(holder->waitForFinished(30000));
                EXPECT_EQ(holder->exitCode(), 0);
            } else {
                EXPECT_LT(elapsed, 1000) << writer.name << ", " << c.name;
            }
            EXPECT_FALSE(QFile::exists(lock)) << writer.name << ", " << c.name;
        }
    }
}

// Whatever lies where the lock file belongs, no write waits for it much longer than a second:
// what no live writer holds is cleared away at once, and what cannot be taken fails the write,
// which is logged. The last-used paths keep such a value and write it once the way is free.
TEST(SettingsLock, NoWriteWaitsLongForALockItCannotJudgeOrTake)
{
    const QString lock = programSettings() + QStringLiteral(".lock");
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString linked = elsewhere.filePath(QStringLiteral("linked"));
    const struct
    {
        const char* name;
        std::function<std::unique_ptr<QProcess>()> make;
        bool taken; // cleared away, and the write goes through
    } cases[] = {
        {"an empty folder", [&] { EXPECT_TRUE(QDir().mkdir(lock)); return noHolder(); }, true},
        {"a folder with a file in it",
         [&] {
             EXPECT_TRUE(QDir().mkdir(lock));
             EXPECT_TRUE(testsupport::writeFile(lock + QStringLiteral("/kept"), "x"));
             return noHolder();
         },
         false},
        {"a symbolic link to a file",
         [&] {
             EXPECT_TRUE(testsupport::writeFile(linked, "not ours"));
             EXPECT_TRUE(QFile::link(linked, lock));
             return noHolder();
         },
         true},
        {"a dangling symbolic link",
         [&] {
             EXPECT_TRUE(QFile::link(elsewhere.filePath(QStringLiteral("nothing")), lock));
             return noHolder();
         },
         true},
        {"a named pipe",
         [&] {
             EXPECT_EQ(::mkfifo(QFile::encodeName(lock).constData(), 0600), 0);
             return noHolder();
         },
         true},
        {"a lock from another host",
         [&] {
             EXPECT_TRUE(testsupport::writeFile(lock, "4242\nTessaloc\nanother-host.example\n"));
             return noHolder();
         },
         true},
        // A lock of a process of this machine that has ended: in the test above.
        {"held by a live writer for 4 s", [] { return liveHolder(4000); }, false},
    };
    int value = 500;
    for (const SWriter& writer : Writers) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(writer.name) + ", " + c.name);
            QDir(lock).removeRecursively();
            QFile::remove(lock);
            ASSERT_TRUE(writer.write(++value));
            const int before = value;
            const std::unique_ptr<QProcess> holder = c.make();
            testsupport::LogCapture log;
            QElapsedTimer timer;
            timer.start();
            EXPECT_EQ(writer.write(++value), c.taken);
            EXPECT_LT(timer.elapsed(), 1500);
            EXPECT_EQ(writer.stored(), c.taken ? value : before);
            if (c.taken) {
                EXPECT_FALSE(QFileInfo(lock).exists() || QFileInfo(lock).isSymLink()) << "cleared away";
                EXPECT_EQ(testsupport::readAll(linked), QByteArray(QFileInfo::exists(linked) ? "not ours" : ""))
                    << "a link's target is left alone";
            } else {
                EXPECT_TRUE(log.text().contains(lock)) << log.text().toStdString();
                // Not cleared away: it is not this program's to delete.
                EXPECT_TRUE(QFileInfo(lock).exists());
                EXPECT_EQ(writer.current(), writer.keepsUnwritten ? value : before);
            }
            if (holder) {
                EXPECT_TRUE(holder->waitForFinished(30000));
                EXPECT_EQ(holder->exitCode(), 0);
            }
            QDir(lock).removeRecursively();
            QFile::remove(lock);
            if (!c.taken && writer.keepsUnwritten) {
                EXPECT_TRUE(CSettings::instance()->sync());
                EXPECT_EQ(writer.stored(), value);
            }
        }
    }
    QFile::remove(linked);
}

// Writers killed at random moments, 300 times: every write afterwards finishes within a second.
TEST(SettingsLock, WritesKilledAtRandomMomentsNeverHoldUpTheNextWrite)
{
    // A memory-backed folder where there is one: a write there costs no disk flush.
    QTemporaryDir config(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/tessaloc-kill-XXXXXX")
                                                                   : QString());
    ASSERT_TRUE(config.isValid());
    const QString seed = QString::number(QDateTime::currentMSecsSinceEpoch() % 1000000);
    QProcess writer;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    writer.setProcessEnvironment(environment);
    writer.start(QStringLiteral(TESSALOC_SETTINGS_WRITER_PROGRAM), {QStringLiteral("kill"), QStringLiteral("300"), seed});
    ASSERT_TRUE(writer.waitForFinished(600000));
    ASSERT_EQ(writer.exitCode(), 0) << writer.readAllStandardError().toStdString();
    const QString report = QString::fromUtf8(writer.readAllStandardOutput()).trimmed();
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral(
        "^rounds (\\d+) slowest-ms (\\d+) failed (\\d+) locks-left (\\d+) empty-locks-left (\\d+)$")).match(report);
    ASSERT_TRUE(m.hasMatch()) << report.toStdString();
    const std::string context = report.toStdString() + " (seed " + seed.toStdString() + ")";
    EXPECT_EQ(m.captured(1).toInt(), 300) << context;
    EXPECT_EQ(m.captured(3).toInt(), 0) << context;
    EXPECT_LT(m.captured(2).toInt(), 1000) << context;
    // The kills did land inside writes, while the lock was there.
    EXPECT_GT(m.captured(4).toInt(), 0) << context;
}

} // namespace
