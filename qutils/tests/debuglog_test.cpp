/*
 * Checks what CDebugLog puts in its file by writing through the logging macros, Qt's message
 * functions and libtiff, then reading the file back. The log is one shared instance, so the
 * DebugLogTest fixture saves its file and level, redirects it to a temporary folder and puts both
 * back afterwards. Most comparisons go through texts(), which strips the time, thread, level and
 * location from each line. Tests that need a newly built log or end in a fatal message run in a
 * child process.
 */
#include "sandbox.h"

#include "../src/internal.h"

#include <qutils/appsettings.h>
#include <qutils/debuglog.h>
#include <qutils/exception.h>

#include <gtest/gtest.h>

#include <tiffio.h>

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <vector>

using qutils::CDebugLog;

namespace {

// Points the log at a fresh file for one test and restores it afterwards.
class DebugLogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_previousFile = CDebugLog::instance()->logFile();
        m_previousLevel = CDebugLog::instance()->level();
        m_file = m_dir.filePath(QStringLiteral("main.log"));
        CDebugLog::instance()->setLogFile(m_file, true);
        CDebugLog::instance()->setLevel(qutils::LevelDebug);
        // A line that ends any run of repeats carried over from earlier tests.
        QUTILS_LOG(qutils::LevelDebug) << "start " << m_file;
    }
    // Runs before the members are destroyed, so the log has already left the temporary folder when
    // m_dir deletes it.
    void TearDown() override
    {
        CDebugLog::instance()->setLogFile(m_previousFile, true);
        CDebugLog::instance()->setLevel(m_previousLevel);
    }
    // The texts of the lines written after the start line: everything after "): ", or after the
    // level word of a line without a location, or the whole of a line without a prefix.
    QStringList texts() const
    {
        // Matches the time, the thread tag and the level word padded to nine characters, such as
        // "Warning" with two spaces or "Debug" with four.
        static const QRegularExpression prefix(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  \\(0x[0-9A-F]+\\) .{9}"));
        QStringList result;
        const QStringList lines = testsupport::readLines(m_file);
        // Begins at 1 to pass over the start line. An empty file gives an empty list.
        for (int i = 1; i < lines.size(); ++i) {
            const int at = lines[i].indexOf(QLatin1String("): "));
            const QRegularExpressionMatch bare = prefix.match(lines[i]);
            // The location is tried first because a line that has one matches the prefix as well,
            // and cutting only the prefix would leave the path in the text. "a.cpp(12): same"
            // becomes "same", and a repeat note, which has neither, stays whole.
            result.append(at >= 0 ? lines[i].mid(at + 3) : bare.hasMatch() ? lines[i].mid(bare.capturedLength()) : lines[i]);
        }
        return result;
    }

    QTemporaryDir m_dir;
    QString m_file;
    QString m_previousFile;
    int m_previousLevel = 3;
};

// Logs from a single source line, so that the location is the same each time and only the clock
// can make two of the lines differ.
void writeSame(int count, const char* text)
{
    for (int i = 0; i < count; ++i)
        QUTILS_LOG(qutils::LevelWarning) << text;
}

} // namespace

TEST_F(DebugLogTest, LineLayoutCarriesTimeThreadLevelAndLocation)
{
    QUTILS_LOG(qutils::LevelWarning) << "layout check";
    const QStringList lines = testsupport::readLines(m_file);
    ASSERT_EQ(lines.size(), 2);
    // The thread tag has either four or eight hex digits and nothing between. The group captures
    // them so they can be compared with the kernel's id of this thread.
    const QRegularExpression pattern(QStringLiteral(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  \(0x([0-9A-F]{4}|[0-9A-F]{8})\) Warning  qutils/tests/debuglog_test\.cpp\(\d+\): layout check$)"));
    const auto match = pattern.match(lines[1]);
    ASSERT_TRUE(match.hasMatch()) << lines[1].toStdString();
    EXPECT_EQ(match.captured(1).toUInt(nullptr, 16), static_cast<unsigned>(gettid()));
}

TEST(DebugLogLayout, ThreadIdsBelowTheFifthHexDigitShowFourDigits)
{
    struct Case
    {
        quint32 id;
        const char* text;
    };
    // The width jumps from four digits to eight: 0xFFFF still fits in four, while 0x10000 is
    // padded to 00010000. The trailing space is part of the returned text.
    for (const Case& c : {Case{0x1A2C, "(0x1A2C) "}, Case{0x12345678, "(0x12345678) "}, Case{0, "(0x0000) "},
                          Case{0xFFFF, "(0xFFFF) "}, Case{0x10000, "(0x00010000) "}, Case{0xFFFFFFFF, "(0xFFFFFFFF) "}})
        EXPECT_EQ(qutils::internal::threadTagText(c.id), QLatin1String(c.text)) << c.text;
}

TEST_F(DebugLogTest, RepeatsCollapseIntoANote)
{
    struct Case
    {
        int repeats;
        QStringList expected;
    };
    // The first line is always written, so the note counts one less than the number of calls: 5
    // calls give "4 times". A single repeat is shown as the line itself, and the note starts with
    // the second repeat.
    const std::vector<Case> cases = {
        {1, {QStringLiteral("same"), QStringLiteral("different")}},
        {2, {QStringLiteral("same"), QStringLiteral("same"), QStringLiteral("different")}},
        {3, {QStringLiteral("same"), QStringLiteral("        **** Previous message repeated additional 2 times ****"),
             QStringLiteral("different")}},
        {5, {QStringLiteral("same"), QStringLiteral("        **** Previous message repeated additional 4 times ****"),
             QStringLiteral("different")}},
    };
    for (const Case& c : cases) {
        // Identical lines need the same second; try again when a second boundary fell between.
        for (int attempt = 0; attempt < 5; ++attempt) {
            // Each attempt starts from an empty file, so lines of a discarded attempt cannot mix
            // with the next. The new start line again fills the place texts() skips.
            QFile::remove(m_file);
            CDebugLog::instance()->setLogFile(m_file, true);
            QUTILS_LOG(qutils::LevelDebug) << "start";
            const QDateTime before = QDateTime::currentDateTime();
            writeSame(c.repeats, "same");
            const QDateTime after = QDateTime::currentDateTime();
            // A different line ends the run, and the note about the repeats has to stand before it
            // in the file.
            QUTILS_LOG(qutils::LevelWarning) << "different";
            // The two clock readings enclose the repeated lines. If both fall in the same second,
            // so did every line between them, and the timestamps are equal.
            if (before.toSecsSinceEpoch() != after.toSecsSinceEpoch())
                continue;
            EXPECT_EQ(texts(), c.expected) << "repeats " << c.repeats;
            break;
        }
    }
}

TEST_F(DebugLogTest, EmptyLinesAreNeverRepeats)
{
    for (int i = 0; i < 3; ++i)
        QUTILS_EMPTY_LINE();
    const QStringList lines = testsupport::readLines(m_file);
    // The start line plus three. Had the empty lines been treated as repeats, a note would stand
    // in place of two of them.
    ASSERT_EQ(lines.size(), 4);
    for (int i = 1; i < 4; ++i)
        EXPECT_TRUE(lines[i].contains(QLatin1String("Debug    qutils/tests/debuglog_test.cpp("))) << lines[i].toStdString();
}

// Lines below the level are not written, yet they still take part in repeat detection. The second
// "discarded" is a repeat of the first, and when "passing" ends that run the single repeat comes
// out as a line, although its level is filtered.
TEST_F(DebugLogTest, RepeatMemorySpansDiscardedLines)
{
    CDebugLog::instance()->setLevel(qutils::LevelWarning);
    for (int attempt = 0; attempt < 5; ++attempt) {
        QUTILS_LOG(qutils::LevelWarning) << "reset " << attempt;
        // Taken before the two discarded lines and compared after them, because a change of second
        // would make their timestamps differ and they would no longer be repeats.
        const qint64 second = QDateTime::currentSecsSinceEpoch();
        for (int i = 0; i < 2; ++i)
            QUTILS_LOG(qutils::LevelInfo) << "discarded";
        const bool sameSecond = second == QDateTime::currentSecsSinceEpoch();
        QUTILS_LOG(qutils::LevelWarning) << "passing";
        if (!sameSecond)
            continue;
        // Earlier attempts may have left lines of their own, so only the last two are compared. At
        // least "reset", "discarded" and "passing" must be there.
        const QStringList all = texts();
        ASSERT_GE(all.size(), 3);
        EXPECT_EQ(all.mid(all.size() - 2), (QStringList{QStringLiteral("discarded"), QStringLiteral("passing")}));
        return;
    }
}

TEST_F(DebugLogTest, ThrowSiteLinesNameTheException)
{
    struct Case
    {
        std::function<void()> thrower;
        QString expected;
    };
    // The code follows the message as eight hex digits: 112 is shown as 0x00000070, and a throw
    // without a code shows 0x00000507. Exceptions of other types get no code, and a thrown int has
    // no message to show, so a fixed text stands in for it.
    const std::vector<Case> cases = {
        {[] { QUTILS_THROW(QStringLiteral("Cannot create temporary file.")); },
         QStringLiteral("[EXC] Cannot create temporary file. (0x00000507)")},
        {[] { QUTILS_THROW(QStringLiteral("Cannot store pdf"), 112); }, QStringLiteral("[EXC] Cannot store pdf (0x00000070)")},
        {[] { QUTILS_TRY { throw std::runtime_error("disk full"); } QUTILS_LOG_AND_RETHROW },
         QStringLiteral("[EXC] disk full")},
        {[] { QUTILS_TRY { throw 42; } QUTILS_LOG_AND_RETHROW }, QStringLiteral("[EXC] Unknown exception")},
    };
    for (const Case& c : cases) {
        // Logging must not swallow the exception: it still has to reach the caller, also after
        // QUTILS_LOG_AND_RETHROW.
        EXPECT_ANY_THROW(c.thrower());
        const QStringList lines = testsupport::readLines(m_file);
        ASSERT_FALSE(lines.isEmpty());
        // The macros expand here, so the location names this file and not the one that implements
        // the log.
        EXPECT_TRUE(lines.last().contains(QLatin1String("ERROR    qutils/tests/debuglog_test.cpp(")));
        EXPECT_TRUE(lines.last().endsWith(c.expected)) << lines.last().toStdString();
    }
}

// A handler that goes on after catching anything notes where, and what when it can tell.
TEST_F(DebugLogTest, CaughtLinesNameWhatWasThrownWhenTheyCan)
{
    struct Case
    {
        std::function<void()> thrower;
        QString expected;
    };
    const std::vector<Case> cases = {
        {[] { throw std::runtime_error("disk full"); }, QStringLiteral("disk full")},
        {[] { throw qutils::CException(QStringLiteral("Cannot create temporary file.")); },
         QStringLiteral("Cannot create temporary file.")},
        {[] { throw 42; }, QString()},
    };
    for (const Case& c : cases) {
        try {
            c.thrower();
        } catch (...) {
            // The macro is handed no exception and has to find the current one itself, so it
            // belongs inside the handler.
            QUTILS_LOG_CAUGHT();
        }
        const QStringList lines = testsupport::readLines(m_file);
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_TRUE(lines.last().contains(QLatin1String("Debug    qutils/tests/debuglog_test.cpp("))) << lines.last().toStdString();
        // Compares the whole text instead of its end. For the thrown 42 nothing is expected after
        // the location, and a check of the ending would accept any text there.
        EXPECT_EQ(texts().last(), c.expected) << lines.last().toStdString();
    }
}

TEST_F(DebugLogTest, LevelFiltersLines)
{
    // 0 lies below LevelFatal, so even the most severe line is stopped. Otherwise a line passes
    // when its level is not above the one set: at LevelWarning, errors pass and info does not.
    CDebugLog::instance()->setLevel(0);
    QUTILS_LOG(qutils::LevelFatal) << "nothing passes level 0";
    CDebugLog::instance()->setLevel(qutils::LevelWarning);
    QUTILS_LOG(qutils::LevelInfo) << "info stays out";
    QUTILS_LOG(qutils::LevelWarning) << "warning passes";
    QUTILS_LOG(qutils::LevelError) << "error passes";
    EXPECT_EQ(texts(), (QStringList{QStringLiteral("warning passes"), QStringLiteral("error passes")}));
}

// The few lines every log keeps pass any level but 0, which turns logging off; the level stays
// as it was, so another thread's line meanwhile is filtered as usual.
TEST_F(DebugLogTest, AlwaysWrittenLinesPassAnyLevelButOff)
{
    CDebugLog::instance()->setLevel(qutils::LevelError);
    QUTILS_LOG_ALWAYS(qutils::LevelInfo) << "kept at the error level";
    std::thread other([] { QUTILS_LOG(qutils::LevelInfo) << "another thread's info stays out"; });
    // Joined before the level is changed to 0 below, so the other thread's line is certain to be
    // judged at LevelError.
    other.join();
    EXPECT_EQ(CDebugLog::instance()->level(), qutils::LevelError);
    CDebugLog::instance()->setLevel(0);
    QUTILS_LOG_ALWAYS(qutils::LevelInfo) << "nothing while logging is off";
    const QStringList lines = testsupport::readLines(m_file);
    EXPECT_EQ(texts(), QStringList{QStringLiteral("kept at the error level")});
    // The line keeps its own level word, Info, although the log stands at LevelError. value(1)
    // gives an empty string when the line is absent, so a failure is reported without reading past
    // the list.
    EXPECT_TRUE(lines.value(1).contains(QLatin1String("Info     qutils/tests/debuglog_test.cpp"))) << lines.value(1).toStdString();
}

TEST_F(DebugLogTest, RotatesToOldPastTheSizeLimit)
{
    const qint64 limit = CDebugLog::DefaultMaxLogSize;
    const QString old = m_file + QStringLiteral(".old");
    QFile::remove(old);
    {
        // Exactly at the limit: stays.
        QFile file(m_file);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Fills the file to the exact byte, so that a comparison with "at least" in place of "more
        // than" would already rotate on the next line.
        ASSERT_EQ(file.write(QByteArray(limit, 'x')), limit);
    }
    CDebugLog::instance()->setLogFile(m_file, true);
    // The size is judged before the line is added. It equals the limit, so the line is appended
    // and the file ends up larger than the limit.
    QUTILS_LOG(qutils::LevelWarning) << "at the limit";
    EXPECT_FALSE(QFile::exists(old));
    const qint64 grown = QFileInfo(m_file).size();
    EXPECT_GT(grown, limit);

    // Past it: the next line moves the file aside and starts a new one.
    QFile::remove(old);
    QFile(old).open(QIODevice::WriteOnly); // an older ".old" is replaced
    QUTILS_LOG(qutils::LevelWarning) << "after rotation";
    // The old file has the size measured before the move, which shows both that the empty ".old"
    // was replaced and that the new line did not go into the file moved aside.
    EXPECT_EQ(QFileInfo(old).size(), grown);
    const QStringList lines = testsupport::readLines(m_file);
    // The new file holds nothing but this line, not even a start line, so it is read directly;
    // texts() would skip it.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith(QLatin1String("after rotation")));
}

TEST_F(DebugLogTest, UnwritableFolderNeitherCrashesNorRecurses)
{
    // A folder below a plain file can never be created, whoever runs the test.
    const QString blocker = m_dir.filePath(QStringLiteral("plainfile"));
    QFile(blocker).open(QIODevice::WriteOnly);
    const QString impossible = blocker + QStringLiteral("/logs/main.log");
    CDebugLog::instance()->setLogFile(impossible, true);
    // Goes through every level, since reporting a failed write through the log itself could call
    // the log again without end. Returning from these calls is part of what is tested.
    for (int level = qutils::LevelFatal; level <= qutils::LevelDebug; ++level)
        QUTILS_LOG(level) << "lost";
    QUTILS_EMPTY_LINE();
    EXPECT_FALSE(QFile::exists(impossible));

    // The log recovers once it has a usable file again.
    CDebugLog::instance()->setLogFile(m_file, true);
    QUTILS_LOG(qutils::LevelWarning) << "back";
    EXPECT_TRUE(testsupport::readLines(m_file).last().endsWith(QLatin1String("back")));
}

TEST_F(DebugLogTest, EightThreadsWriteWholeLines)
{
    constexpr int Threads = 8;
    constexpr int Lines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([t] {
            // Worker and line number make every text unique, so no two lines can collapse into a
            // repeat note and lower the count.
            for (int i = 0; i < Lines; ++i)
                QUTILS_LOG(qutils::LevelWarning) << "worker " << t << " line " << i << ' ' << QString(60, QLatin1Char('a' + t));
        });
    }
    for (auto& thread : threads)
        thread.join();
    // One captured letter and 59 copies of it make up the 60 written. If two threads' output ran
    // together inside a line, the pattern would not match.
    const QRegularExpression whole(QStringLiteral(R"(^worker (\d) line (\d+) ([a-h])\3{59}$)"));
    std::vector<std::vector<bool>> seen(Threads, std::vector<bool>(Lines, false));
    int count = 0;
    for (const QString& text : texts()) {
        const auto match = whole.match(text);
        ASSERT_TRUE(match.hasMatch()) << text.toStdString();
        const int t = match.captured(1).toInt();
        // The letter follows from the worker number, 0 giving a and 7 giving h, so a line pieced
        // together from two workers is noticed.
        EXPECT_EQ(match.captured(3).at(0), QLatin1Char('a' + t));
        seen[t][match.captured(2).toInt()] = true;
        ++count;
    }
    // The total is 8 * 300 = 2400. With every one of the 2400 combinations seen below, an equal
    // count also rules out duplicates.
    EXPECT_EQ(count, Threads * Lines);
    for (const auto& row : seen)
        for (bool line : row)
            EXPECT_TRUE(line);
}

TEST_F(DebugLogTest, QtMessagesPassThroughAsUtf8)
{
    qWarning("%s", QStringLiteral("Gr\u00fc\u00dfe \u20ac \u4e2d").toUtf8().constData());
    qDebug() << "debug message";
    // Compares raw bytes, so that a decoding step cannot hide a wrong encoding in the file.
    const QByteArray content = testsupport::readAll(m_file);
    EXPECT_TRUE(content.contains("Warning  "));
    // The literal is split before the "e" because a hex escape takes in every hex digit that
    // follows, and "e" is one.
    EXPECT_TRUE(content.contains("Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xe4\xb8\xad"));
    EXPECT_TRUE(content.contains("Debug    "));
    EXPECT_TRUE(content.contains("debug message"));
}

// What a decoder says while it reads a file is written naming the file, and not at all when the
// read was given up; a scope inside another names the file and leaves the decision to the outer.
TEST_F(DebugLogTest, HeldQtMessagesNameTheirFileOrVanish)
{
    {
        qutils::CHeldQtMessages held;
        qWarning("Corrupt data: premature end of data segment");
        EXPECT_TRUE(texts().isEmpty()) << "held until the read is judged";
        // Keeping the messages adds ": " and the file name to the held text.
        held.keep(QStringLiteral("/cases/damaged.jpg"));
    }
    {
        qutils::CHeldQtMessages held;
        qWarning("Corrupt data: premature end of data segment");
        held.drop();
    }
    {
        qutils::CHeldQtMessages outer;
        {
            qutils::CHeldQtMessages inner;
            qWarning("inner warning of a read given up");
            inner.keep(QStringLiteral("/cases/abandoned.jpg"));
        }
        // The inner scope had kept its message, but that only named the file. Dropping the outer
        // scope discards it all the same.
        outer.drop();
    }
    {
        qutils::CHeldQtMessages outer;
        {
            qutils::CHeldQtMessages inner;
            qWarning("inner warning");
            inner.keep(QStringLiteral("/cases/inner.jpg"));
        }
        // The message already carries the inner file's name, and the outer name is neither added
        // nor put in its place.
        outer.keep(QStringLiteral("/cases/outer.jpg"));
    }
    {
        // Neither kept nor dropped: written as it stands.
        qutils::CHeldQtMessages held;
        qWarning("unjudged warning");
    }
    {
        // Another thread's messages are its own.
        qutils::CHeldQtMessages held;
        std::thread other([] { qWarning("other thread's warning"); });
        other.join();
        // Drops only what this thread said. The other thread's warning was never held here and has
        // to be in the log.
        held.drop();
    }
    // Six warnings were raised and two of them dropped, one directly and one through the outer
    // scope, so four lines remain in the order they were raised.
    const QStringList expected = {QStringLiteral("Corrupt data: premature end of data segment: /cases/damaged.jpg"),
                                  QStringLiteral("inner warning: /cases/inner.jpg"), QStringLiteral("unjudged warning"),
                                  QStringLiteral("other thread's warning")};
    const QStringList lines = testsupport::readLines(m_file).mid(1);
    ASSERT_EQ(lines.size(), expected.size()) << lines.join(QLatin1Char('\n')).toStdString();
    for (int i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(lines.at(i).contains(QLatin1String("Warning  "))) << lines.at(i).toStdString();
        // A Qt message may come with or without a source location. The text therefore follows
        // either the two spaces after "Warning" or the ": " after a location.
        EXPECT_TRUE(lines.at(i).endsWith(QLatin1String("  ") + expected.at(i)) || lines.at(i).endsWith(QLatin1String(": ") + expected.at(i)))
            << lines.at(i).toStdString();
    }
}

// A decoder may say the same thing once for every chunk of a file, or a different thing for each:
// what a read holds is bounded either way. Repeats are counted as the log counts them, the rest
// beyond the limits only counted, and the file is still named on all of it.
TEST_F(DebugLogTest, HeldMessagesAreBoundedWhateverTheDecoderSays)
{
    using qutils::CHeldQtMessages;
    const QString file = QStringLiteral("/cases/padded.png");
    // Twenty more than may be held, so the limit is passed whatever its value.
    const int distinct = CHeldQtMessages::MaxMessages + 20;
    {
        CHeldQtMessages held;
        // Identical messages take up one held entry and a counter: the first is written and the
        // other 49999 become the note.
        for (int i = 0; i < 50000; ++i)
            qWarning("libpng warning: ruSt: CRC error");
        for (int i = 0; i < distinct; ++i)
            qWarning("libpng warning: chunk %d: CRC error", i);
        held.keep(file);
    }
    QUTILS_LOG(qutils::LevelWarning) << "next line";
    QStringList expected = {QStringLiteral("libpng warning: ruSt: CRC error: ") + file,
                            QStringLiteral("        **** Previous message repeated additional 49999 times ****")};
    // The repeated warning already uses one of the MaxMessages entries. With 20 extra messages, 21
    // of the numbered ones are left out.
    const int kept = CHeldQtMessages::MaxMessages - 1;
    for (int i = 0; i < kept; ++i)
        expected << QStringLiteral("libpng warning: chunk %1: CRC error: %2").arg(i).arg(file);
    expected << QStringLiteral("%1 more messages were left out: %2").arg(distinct - kept).arg(file)
             << QStringLiteral("next line");
    EXPECT_EQ(texts(), expected);

    // Long texts: as many as the bytes allow.
    const QString longText(CHeldQtMessages::MaxBytes / 2 / 3, QLatin1Char('x'));
    {
        CHeldQtMessages held;
        // At two bytes a character, a text of MaxBytes / 6 characters takes about a third of the
        // limit, and the leading digit pushes three of them just past it. Two are held and the
        // other three only counted. The digit also keeps them from being repeats of each other.
        for (int i = 0; i < 5; ++i)
            qWarning("%d%s", i, qPrintable(longText));
        held.keep(file);
    }
    // Skips the lines of the first part, which are still in the same file.
    const QStringList lines = texts().mid(expected.size());
    ASSERT_EQ(lines.size(), 3) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lines.at(0), QStringLiteral("0") + longText + QStringLiteral(": ") + file);
    EXPECT_EQ(lines.at(1), QStringLiteral("1") + longText + QStringLiteral(": ") + file);
    EXPECT_EQ(lines.at(2), QStringLiteral("3 more messages were left out: ") + file);
}

// Messages the log's level would not write are not held, and take no room from those it would.
TEST_F(DebugLogTest, HeldMessagesAreOnlyThoseTheLevelWrites)
{
    CDebugLog::instance()->setLevel(qutils::LevelWarning);
    {
        qutils::CHeldQtMessages held;
        // Four times as many debug messages as may be held. If they took up room, the warning
        // after them would only be counted as left out.
        for (int i = 0; i < qutils::CHeldQtMessages::MaxMessages * 4; ++i)
            qDebug("decoder trace %d", i);
        qWarning("decoder warning");
        held.keep(QStringLiteral("/cases/photo.jpg"));
    }
    // No note about left-out messages either: those stopped by the level are not counted.
    EXPECT_EQ(texts(), QStringList{QStringLiteral("decoder warning: /cases/photo.jpg")});
}

// libtiff's handlers print to standard error without the file's name; in the log its messages
// are held and named like Qt's.
TEST_F(DebugLogTest, LibtiffMessagesJoinTheLogInsteadOfStandardError)
{
    // Has to be in place before the first libtiff call, so that anything printed there is caught
    // and can be shown to be nothing.
    testsupport::StandardErrorCapture standardError;
    ASSERT_TRUE(standardError.active());
    {
        qutils::CHeldQtMessages held;
        TIFFWarningExt(nullptr, "TIFFReadDirectory", "Unknown field with tag %u (0x%x) encountered", 50000u, 50000u);
        TIFFErrorExt(nullptr, "TIFFFillStrip", "Read error on strip %u; got %u bytes, expected %u", 5u, 4u, 9u);
        held.keep(QStringLiteral("/cases/damaged.tif"));
    }
    // Raised with no scope open, so it is written at once and without a file name.
    TIFFWarning("TIFFReadDirectory", "Unknown field with tag %u (0x%x) encountered", 50001u, 50001u);
    EXPECT_EQ(standardError.take(), QByteArray());
    // Each line gives the severity, then libtiff's module name, then the formatted text: 50000
    // appears as 0xc350. Each call makes exactly one line.
    EXPECT_EQ(texts(), (QStringList{
                           QStringLiteral("libtiff warning: TIFFReadDirectory: Unknown field with tag 50000 (0xc350) "
                                          "encountered: /cases/damaged.tif"),
                           QStringLiteral("libtiff error: TIFFFillStrip: Read error on strip 5; got 4 bytes, expected 9: "
                                          "/cases/damaged.tif"),
                           QStringLiteral("libtiff warning: TIFFReadDirectory: Unknown field with tag 50001 (0xc351) encountered"),
                       }));
}

TEST_F(DebugLogTest, EarlyLinesJoinThePreviousRunsLogInsteadOfReplacingIt)
{
    const QString early = m_dir.filePath(QStringLiteral("default.log"));
    const QString real = m_dir.filePath(QStringLiteral("real.log"));
    {
        // Stands for the log of an earlier run. Its line has to survive as the first one in the
        // file.
        QFile previous(real);
        ASSERT_TRUE(previous.open(QIODevice::WriteOnly));
        previous.write("line of the previous run\n");
    }
    CDebugLog::instance()->setLogFile(early, true);
    QUTILS_LOG(qutils::LevelWarning) << "early line";
    // With false here, unlike the calls before, the lines written so far move to the end of the
    // new file and the early file is removed.
    CDebugLog::instance()->setLogFile(real, false);
    QUTILS_LOG(qutils::LevelWarning) << "later line";

    EXPECT_FALSE(QFile::exists(early));
    const QStringList lines = testsupport::readLines(real);
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines.first(), QStringLiteral("line of the previous run"));
    EXPECT_TRUE(lines.join(QLatin1Char('\n')).contains(QLatin1String("early line")));
    EXPECT_TRUE(lines.last().endsWith(QLatin1String("later line")));

    // Switching to the current name moves nothing and keeps appending.
    CDebugLog::instance()->setLogFile(real, false);
    QUTILS_LOG(qutils::LevelWarning) << "same file";
    // Exactly one line more: neither the earlier lines were copied again nor the file started
    // anew.
    EXPECT_EQ(testsupport::readLines(real).size(), lines.size() + 1);
}

TEST(DebugLogSetting, LevelFromSettingsTakesOnlyZeroToFive)
{
    struct Case
    {
        const char* stored;
        int expected;
    };
    // 7 and -1 lie outside the range and fall back to 3. "abc" reads as the number 0, which is in
    // range, so it turns logging off and the fatal line must be absent from the file.
    const Case cases[] = {{"7", 3}, {"-1", 3}, {"abc", 0}, {"5", 5}, {"0", 0}, {"1", 1}};
    // The setting is stored before release(), because the instance built afterwards is the one
    // that picks it up.
    for (const Case& c : cases) {
        // A fresh log reads the setting; build it in a child process so this one keeps its own.
        EXPECT_EXIT(
            {
                qutils::CAppSettings::setString(QStringLiteral("Logging/MainAppLogLevel"), QString::fromLatin1(c.stored));
                CDebugLog::release();
                const int level = CDebugLog::instance()->level();
                const QString file = testsupport::sandboxRoot() + QStringLiteral("/level-") + QLatin1String(c.stored) + QStringLiteral(".log");
                CDebugLog::instance()->setLogFile(file, true);
                QUTILS_LOG(qutils::LevelFatal) << "fatal";
                const bool written = testsupport::readAll(file).contains("fatal");
                std::_Exit(level == c.expected && written == (c.expected >= 1) ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << "stored " << c.stored;
    }
}

TEST(DebugLogQtMessages, FatalMessagesAreWrittenBeforeTheProcessEnds)
{
    struct Case
    {
        const char* message;
        const char* word;
    };
    // Both messages go through qFatal, but one that begins with ASSERT is written with the Debug
    // word and the other with FATAL.
    for (const Case& c : {Case{"ASSERT: \"x\" in file a.cpp", "Debug    "}, Case{"cannot go on", "FATAL    "}}) {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("fatal.log"));
        // qFatal aborts the process, so the child must end by SIGABRT. The folder belongs to the
        // parent and outlives the child.
        EXPECT_EXIT(
            {
                CDebugLog::instance()->setLogFile(file, true);
                CDebugLog::instance()->setLevel(qutils::LevelDebug);
                qFatal("%s", c.message);
            },
            ::testing::KilledBySignal(SIGABRT), "");
        // Read by the parent once the child is dead, so a line still waiting in the child's memory
        // at the abort would be missing here.
        const QStringList lines = testsupport::readLines(file);
        ASSERT_FALSE(lines.isEmpty()) << c.message;
        EXPECT_TRUE(lines.last().contains(QLatin1String(c.word))) << lines.last().toStdString();
        EXPECT_TRUE(lines.last().endsWith(QLatin1String(c.message))) << lines.last().toStdString();
    }
}
