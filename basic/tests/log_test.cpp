#include "basic/environment.h"
#include "basic/error_codes.h"
#include "basic/log.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Keeps every line it is given, in order.
class MemoryWriter : public CLogWriter {
public:
    void write(const char* text, size_t length, const void* data, size_t dataLength) override
    {
        lines.emplace_back(text, length);
        if (data)
            dumps.emplace_back(static_cast<const char*>(data), dataLength);
    }
    void close() override { ++closes; }
    std::vector<std::string> lines;
    std::vector<std::string> dumps;
    int closes = 0;
};

std::string readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The message part of a formatted line.
std::string messageOf(const std::string& line)
{
    auto pos = line.find("] ");
    return pos == std::string::npos ? line : line.substr(pos + 2);
}

class LogFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = platform::joinPath(platform::tempDir(), "b1logXXXXXX");
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        basEnvironment().folders.LogsPath = platform::fromUtf8((dir / "Logs").string());
        ASSERT_EQ(basGetLogger(&logger), 0);
        ASSERT_EQ(logger->initialize(), 0);
        logger->registerModule("frmwork", kBasLogModuleFramework, LogLevelInformation);
        logger->setGlobalLimit(1000);
        oldMax = basSetMaxLogSize(0x400000);
    }
    void TearDown() override
    {
        basSetLogReady(false);
        logger->shutdown();
        basSetMaxLogSize(oldMax);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    MemoryWriter* installMemoryWriter()
    {
        auto* w = new MemoryWriter;
        logger->addWriter(0, w);
        basSetLogReady(true);
        return w;
    }

    fs::path dir;
    CLogger* logger = nullptr;
    uint32_t oldMax = 0;
};

TEST(LogWriter, RepeatSuppressionTable)
{
    struct Case {
        const char* name;
        std::vector<std::string> messages;
        std::vector<std::string> written;
    };
    const std::string summary1 = "                    **** Last message repeated another 1 times ****\r\n";
    const Case cases[] = {
        {"threeThenOther", {"a", "a", "a", "b"}, {"a", "a", summary1, "b"}},
        {"twoThenOther", {"a", "a", "b"}, {"a", "a", "b"}},
        {"fiveSame", {"x", "x", "x", "x", "x", "y"},
         {"x", "x", "                    **** Last message repeated another 3 times ****\r\n", "y"}},
        {"alternating", {"a", "b", "a", "b"}, {"a", "b", "a", "b"}},
    };
    for (const auto& c : cases) {
        MemoryWriter w;
        w.addRef();
        for (const auto& m : c.messages) {
            LogRecord r;
            r.level = 4;
            r.moduleId = 9;
            r.moduleName = "frmwork";
            r.text = m;
            w.writeRecord(r);
        }
        std::vector<std::string> got;
        for (const auto& l : w.lines)
            got.push_back(l.find("****") != std::string::npos ? l : messageOf(l));
        EXPECT_EQ(got, c.written) << c.name;
    }
}

TEST(LogWriter, EqualTextAtOtherLevelOrModuleIsNotARepeat)
{
    MemoryWriter w;
    w.addRef();
    const std::pair<int, uint64_t> keys[] = {{4, 9}, {4, 9}, {3, 9}, {3, 9}, {3, 1}, {3, 1}};
    for (auto [level, module] : keys) {
        LogRecord r;
        r.level = level;
        r.moduleId = module;
        r.text = "same";
        w.writeRecord(r);
    }
    EXPECT_EQ(w.lines.size(), 6u);
}

TEST_F(LogFixture, LineEndsAndFormats)
{
    MemoryWriter* w = installMemoryWriter();
    basLog(4, "%s", "lf\n");
    basLog(4, "%s", "crlf\r\n");
    basLog(4, "%s", "none");
    basLog(4, "%s", "\n");
    basLogW(4, L"wide %ls %d", L"\u00e9\u20ac", 5);
    std::string big(3000, 'z');
    basLog(3, "%s", big.c_str());
    basLogDebug("%s", "debug is above the module limit");
    basLog(4, nullptr);
    logger->flush();
    ASSERT_EQ(w->lines.size(), 6u);
    EXPECT_EQ(messageOf(w->lines[0]), "lf\r\n");
    EXPECT_EQ(messageOf(w->lines[1]), "crlf\r\n");
    EXPECT_EQ(messageOf(w->lines[2]), "none\r\n");
    EXPECT_EQ(messageOf(w->lines[3]), "\n");
    EXPECT_EQ(messageOf(w->lines[4]), "wide \xC3\xA9\xE2\x82\xAC 5\r\n");
    EXPECT_EQ(messageOf(w->lines[5]), big + "\r\n");
    EXPECT_TRUE(std::regex_match(w->lines[0], std::regex(R"(^\d+\.\d{4} \[4:\*?frmwork:\d+\] lf\r\n$)"))) << w->lines[0];
}

TEST_F(LogFixture, MemoryUsageLine)
{
    MemoryWriter* w = installMemoryWriter();
    basLogMemoryUsage("start", -1);
    basLogMemoryUsage("step", 3);
    logger->flush();
    ASSERT_EQ(w->lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(messageOf(w->lines[0]), std::regex(R"(Memory usage start: \d+ \d{3} \d{3}\r\n)")))
        << w->lines[0];
    EXPECT_TRUE(std::regex_match(messageOf(w->lines[1]), std::regex(R"(Memory usage step \(3\): \d+ \d{3} \d{3}\r\n)")))
        << w->lines[1];
}

TEST_F(LogFixture, ModulesFiltersAndStars)
{
    MemoryWriter* w = installMemoryWriter();
    auto logTo = [&](uint32_t module, const char* text) {
        auto call = [&](const char* fmt, ...) {
            va_list args;
            va_start(args, fmt);
            logger->log(0, module, 4, nullptr, 0, fmt, args);
            va_end(args);
        };
        call("%s", text);
    };
    // The star stays for the rest of the process once any thread was left behind, so an earlier
    // test may have set it already.
    logTo(777, "unregistered");
    logger->flush();
    ASSERT_EQ(w->lines.size(), 1u);
    EXPECT_TRUE(std::regex_search(w->lines[0], std::regex(R"(\[4:\*?UNKNOWN:)"))) << w->lines[0];

    logger->starAllModules();
    basLog(4, "starred");
    logger->flush();
    ASSERT_EQ(w->lines.size(), 2u);
    EXPECT_NE(w->lines[1].find(":*frmwork:"), std::string::npos) << w->lines[1];

    // Writers under their own key get only their records; others fall back to key 0.
    auto* own = new MemoryWriter;
    uint64_t key = logger->addWriter(own);
    auto call = [&](uint64_t k, const char* fmt, ...) {
        va_list args;
        va_start(args, fmt);
        logger->log(k, 9, 4, "\x01\x02", 2, fmt, args);
        va_end(args);
    };
    call(key, "own");
    call(key + 1, "fallback");
    logger->flush();
    ASSERT_EQ(own->lines.size(), 1u);
    ASSERT_EQ(own->dumps.size(), 1u);
    EXPECT_EQ(own->dumps[0], "\x01\x02");
    EXPECT_EQ(messageOf(w->lines.back()), "fallback\r\n");
    logger->removeWriters(key);
    logger->flush();
}

// Sends every record to one writer key and renames its text.
class RedirectFilter : public CLogFilter {
public:
    explicit RedirectFilter(uint64_t key) : m_key(key) {}
    void filter(LogRecord& record, uint64_t key) override
    {
        if (key >= kLogControlNothing)
            return; // control records pass through filters too
        record.writerKey = m_key;
        record.text = "filtered " + record.text;
    }

private:
    uint64_t m_key;
};

TEST_F(LogFixture, LimitsFilterAndWriterRemoval)
{
    MemoryWriter* w = installMemoryWriter();
    // Limits apply when the writer thread takes the record, so each phase is flushed.
    logger->setModuleLimit(kBasLogModuleFramework, LogLevelError);
    basLog(LogLevelWarning, "kept out by the module limit");
    basLog(LogLevelError, "error passes");
    logger->flush();
    logger->setModuleLimit(uint32_t(-1), 1000); // back to the registered limits
    basLog(LogLevelInformation, "information passes again");
    logger->flush();
    logger->setGlobalLimit(LogLevelCritical);
    basLog(LogLevelError, "kept out by the global limit");
    logger->flush();
    logger->setGlobalLimit(1000);
    logger->flush();
    ASSERT_EQ(w->lines.size(), 2u);
    EXPECT_EQ(messageOf(w->lines[0]), "error passes\r\n");
    EXPECT_EQ(messageOf(w->lines[1]), "information passes again\r\n");
    EXPECT_GE(w->closes, 2) << "a changed global limit closes the writers";

    auto* side = new MemoryWriter;
    side->addRef(); // ours, to look at it after removal
    uint64_t key = logger->addWriter(side);
    logger->setFilter(new RedirectFilter(key));
    basLog(LogLevelError, "to the side");
    logger->flush();
    logger->setFilter(nullptr);
    ASSERT_EQ(side->lines.size(), 1u);
    EXPECT_EQ(messageOf(side->lines[0]), "filtered to the side\r\n");
    EXPECT_EQ(w->lines.size(), 2u);

    logger->removeWriter(key, side);
    basLog(LogLevelError, "after removal");
    logger->flush();
    EXPECT_EQ(side->lines.size(), 1u);
    EXPECT_EQ(messageOf(w->lines.back()), "after removal\r\n");
    side->release();
}

// A merging writer whose clock the test sets, so that a busy machine cannot split a transfer.
class SetClockMergingWriter : public CMergingFileLogWriter {
public:
    using CMergingFileLogWriter::CMergingFileLogWriter;
    std::atomic<int64_t> time{0};

protected:
    int64_t now() const override { return time.load(); }
};

TEST_F(LogFixture, MergingWriterJoinsConsecutiveDumps)
{
    auto* mw = new SetClockMergingWriter(L"merge.log");
    mw->addRef(); // ours, to set its clock
    logger->addWriter(0, mw);
    basSetLogReady(true);
    auto call = [&](int64_t timeMs, uint32_t module, const std::string& data, const char* fmt, ...) {
        mw->time = timeMs * 10000;
        va_list args;
        va_start(args, fmt);
        logger->log(0, module, 4, data.data(), data.size(), fmt, args);
        va_end(args);
        logger->flush();
        return readFile(dir / "Logs" / "merge.log");
    };
    call(1000, 1, "AAAA", "transfer chunk received");
    // 7 ms later: within the allowance of four accumulated bytes plus 4 ms.
    std::string text = call(1007, 1, "BBBB", "transfer chunk received");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << "one line and one dump\n" << text;
    EXPECT_NE(text.find("41 41 41 41 42 42 42 42"), std::string::npos) << text;

    text = call(1008, 9, "CCCC", "other module");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << text;

    // A pause as long as the allowance starts a line of its own.
    call(2000, 1, "DDDD", "transfer chunk received");
    text = call(2008, 1, "EEEE", "transfer chunk received");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 8) << text;
    EXPECT_NE(text.find("45 45 45 45"), std::string::npos) << text;
    EXPECT_EQ(text.find("44 44 44 44 45"), std::string::npos) << text;
    mw->release();
}

TEST_F(LogFixture, FileWriterHexDumpLayout)
{
    auto* fw = new CFileLogWriter(L"dump.log");
    logger->addWriter(0, fw);
    basSetLogReady(true);
    std::string data;
    for (int i = 0; i < 20; ++i)
        data += static_cast<char>(i * 13);
    auto call = [&](const char* fmt, ...) {
        va_list args;
        va_start(args, fmt);
        logger->log(0, 9, 4, data.data(), data.size(), fmt, args);
        va_end(args);
    };
    call("dump");
    logger->flush();
    std::string text = readFile(dir / "Logs" / "dump.log");
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    ASSERT_EQ(lines.size(), 3u) << text;
    EXPECT_EQ(lines[1].substr(0, 34), "    0000: 00 0D 1A 27 34 41 4E 5B ");
    EXPECT_EQ(lines[1].substr(34, 1), " "); // extra space after the eighth byte
    EXPECT_EQ(lines[2].substr(0, 22), "    0010: D0 DD EA F7 ");
    // Character column starts at 62 whatever the count; control bytes show as '.'.
    EXPECT_EQ(lines[2].size(), 62u + 4 + 1);
    EXPECT_EQ(lines[1][62], '.');
    EXPECT_EQ(lines[1][65], '\'');
    EXPECT_EQ(lines[2].substr(62, 4), "\xD0\xDD\xEA\xF7");
}

TEST_F(LogFixture, FileRotatesToBackupAndReplacesOldBackup)
{
    const fs::path logs = dir / "Logs";
    fs::create_directories(logs);
    { std::ofstream(logs / "r.log.backup") << "old backup"; }
    auto* fw = new CFileLogWriter(L"r.log");
    logger->addWriter(0, fw);
    basSetLogReady(true);
    basSetMaxLogSize(200);
    for (int i = 0; i < 20; ++i)
        basLog(4, "line number %d with some padding", i);
    logger->flush();
    std::string current = readFile(logs / "r.log");
    std::string backup = readFile(logs / "r.log.backup");
    EXPECT_NE(backup, "old backup");
    EXPECT_NE(backup.find("line number"), std::string::npos);
    // The size check precedes the write: a file exceeds the limit by at most one line.
    EXPECT_LT(current.size(), 200u + 80u);
    EXPECT_LT(backup.size(), 200u + 80u);
    EXPECT_NE(current.find("line number 19 "), std::string::npos);
}

TEST_F(LogFixture, EightThreadsGiveEveryLineWhole)
{
    auto* fw = new CFileLogWriter(L"many.log");
    logger->addWriter(0, fw);
    basSetLogReady(true);
    constexpr int kThreads = 8, kPerThread = 5000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kPerThread; ++i)
                basLog(4, "thread %d message %d", t, i);
        });
    for (auto& th : threads)
        th.join();
    logger->flush();
    std::string text = readFile(dir / "Logs" / "many.log");
    std::istringstream in(text);
    const std::regex whole(R"(^\d+\.\d{4} \[4:\*?frmwork:\d+\] thread (\d) message (\d+)\r$)");
    std::vector<std::vector<bool>> seen(kThreads, std::vector<bool>(kPerThread, false));
    size_t count = 0;
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, whole)) << l;
        seen[std::stoi(m[1])][std::stoi(m[2])] = true;
        ++count;
    }
    EXPECT_EQ(count, size_t(kThreads * kPerThread));
    for (const auto& s : seen)
        for (bool b : s)
            ASSERT_TRUE(b);
}

TEST_F(LogFixture, SilentUntilReadyAndAfterStop)
{
    MemoryWriter* w = installMemoryWriter();
    w->addRef(); // keep it past shutdown to look at it
    basSetLogReady(false);
    basLog(2, "not ready");
    basSetLogReady(true);
    basLog(2, "ready");
    logger->flush();
    logger->shutdown();
    basLog(2, "after stop");
    EXPECT_EQ(w->lines.size(), 1u);
    w->release();
    ASSERT_EQ(logger->initialize(), 0); // TearDown stops it again
}

void logTo(CLogger& logger, uint64_t key, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    logger.log(key, kBasLogModuleFramework, LogLevelError, nullptr, 0, format, args);
    va_end(args);
}

TEST(LogLifecycle, StartsRacingOnOneLoggerRunOneWriterThread)
{
    const std::wstring oldLogs = basEnvironment().folders.LogsPath;
    basEnvironment().folders.LogsPath.clear(); // no folder to make
    for (int round = 0; round < 50; ++round) {
        CLogger logger;
        logger.registerModule("frmwork", kBasLogModuleFramework, LogLevelInformation);
        std::atomic<bool> go{false};
        std::vector<int> results(8, -1);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < results.size(); ++i)
            threads.emplace_back([&, i] {
                while (!go)
                    std::this_thread::yield();
                results[i] = logger.initialize();
            });
        go = true;
        for (auto& t : threads)
            t.join();
        for (int r : results)
            EXPECT_EQ(r, 0);
        logger.setGlobalLimit(1000);
        auto* w = new MemoryWriter;
        w->addRef(); // looked at after shutdown
        logger.addWriter(5000, w);
        logTo(logger, 5000, "round %d", round);
        logger.flush();
        logger.shutdown();
        ASSERT_EQ(w->lines.size(), 1u) << "round " << round;
        EXPECT_EQ(messageOf(w->lines[0]), "round " + std::to_string(round) + "\r\n");
        w->release();
    }
    basEnvironment().folders.LogsPath = oldLogs;
}

TEST(LogApi, LevelNamesClockAndGcd)
{
    std::string name;
    basLogLevelName(2, name);
    EXPECT_EQ(name, "LogLevelError");
    basLogLevelName(5, name);
    EXPECT_EQ(name, "5");
    EXPECT_EQ(basGetLogger(nullptr), kBasErrorInvalidParameter);
    EXPECT_EQ(basGcd(10000000, 24000000), 2000000u);
    EXPECT_EQ(basGcd(7, 0), 7u);
    int64_t a = basGetTime100ns();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int64_t d = basGetTime100ns() - a;
    EXPECT_GE(d, 500000);
    EXPECT_LT(d, 50000000);
}

} // namespace
