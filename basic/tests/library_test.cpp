#include "basic/library.h"

#include "basic/download.h"
#include "basic/environment.h"
#include "basic/error_codes.h"
#include "basic/log.h"
#include "basic/registry_values.h"
#include "basic/task_scheduler.h"
#include "platform/folderclaim.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool exists(const std::string& p)
{
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

std::string readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A temporary HOME, TMPDIR and registry for one start and stop of the library.
class Library : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/library_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root = tmpl;
        for (const char* v : {"HOME", "TMPDIR", "TESSALOC_REGISTRY_DIR", "XDG_DOCUMENTS_DIR", "XDG_DATA_HOME",
                              "XDG_CONFIG_HOME", "LANG", "LC_ALL", "LC_CTYPE"}) {
            const char* old = std::getenv(v);
            saved.push_back({v, old ? old : "", old != nullptr});
            ::unsetenv(v);
        }
        ::setenv("HOME", (root + "/home").c_str(), 1);
        ::setenv("TMPDIR", (root + "/tmp").c_str(), 1);
        ::setenv("TESSALOC_REGISTRY_DIR", (root + "/registry").c_str(), 1);
        ::mkdir((root + "/home").c_str(), 0700);
        ::mkdir((root + "/tmp").c_str(), 0700);
        temp = root + "/tmp/" + platform::userTempFolderName("Folder");
        documents = root + "/home/Documents/Folder";
        savedCtype = std::setlocale(LC_CTYPE, nullptr);
    }
    void TearDown() override
    {
        while (basStartCount() > 0)
            basDestroy();
        for (auto& s : saved)
            s.set ? ::setenv(s.name, s.value.c_str(), 1) : ::unsetenv(s.name);
        std::setlocale(LC_CTYPE, savedCtype.c_str());
        std::system(("rm -rf '" + root + "'").c_str());
    }
    void writeSettings(const std::string& text)
    {
        std::system(("mkdir -p '" + documents + "'").c_str());
        std::ofstream(documents + "/Settings.ini") << text;
    }
    // Values under the product key need the key path, which the start forms.
    void setRegistryString(const std::wstring& name, const std::u16string& value)
    {
        basEnvironment().productKeyPath = L"Software\\Harlune\\Product";
        ASSERT_EQ(basRegWriteString(RegRoot::LocalMachine, name.c_str(), platform::fromUtf16(value)), 0);
    }
    struct Saved {
        const char* name;
        std::string value;
        bool set;
    };
    std::vector<Saved> saved;
    std::string root, temp, documents, savedCtype;
};

TEST_F(Library, StartMakesFoldersEmptiesTempAndCountsNesting)
{
    std::system(("mkdir -p '" + temp + "/keep/inner'").c_str());
    std::ofstream(temp + "/a.tmp") << "a";
    std::ofstream(temp + "/b.tmp") << "b";
    std::ofstream(temp + "/keep/inner/c.tmp") << "c";
    writeSettings("[morvick]\nEnableLogging=1\n");

    ASSERT_EQ(basInitialize(L"Product", L"Folder", true), 0u);
    EXPECT_EQ(basGetProductKeyPath(), L"Software\\Harlune\\Product");
    EXPECT_TRUE(basGetStartFlag());
    EXPECT_TRUE(exists(documents));
    EXPECT_TRUE(exists(platform::nativePath(basGetLogsPath())));
    EXPECT_EQ(platform::nativePath(basGetTempPath()), temp);
    EXPECT_FALSE(exists(temp + "/a.tmp"));
    EXPECT_FALSE(exists(temp + "/b.tmp"));
    EXPECT_TRUE(exists(temp + "/keep/inner/c.tmp")) << "sub-folders and their contents stay";
    EXPECT_EQ(basStartedParts(), kBasStartedOs | kBasStartedHttp | kBasStartedScheduler);
    EXPECT_TRUE(httpSessionOpen());
    EXPECT_EQ(basGetLanguage(), 1033) << "neither registry value nor setting";

    // A nested start only counts and changes no folder.
    ASSERT_EQ(basInitialize(L"Other", L"Elsewhere", false), 0u);
    EXPECT_EQ(basStartCount(), 2);
    EXPECT_EQ(platform::nativePath(basGetTempPath()), temp);
    EXPECT_EQ(basGetProductName(), L"Other") << "the parameters are stored";
    EXPECT_EQ(basDestroy(), 0u);
    EXPECT_EQ(basStartedParts(), kBasStartedOs | kBasStartedHttp | kBasStartedScheduler) << "still started";

    basic::CTaskPtr t = basic::basGetTaskScheduler()->addTask(nullptr, false, false, false, 0);
    EXPECT_EQ(basDestroy(), 0u);
    EXPECT_EQ(basStartedParts(), 0u);
    EXPECT_FALSE(httpSessionOpen());
    EXPECT_FALSE(basLogReady());
    EXPECT_EQ(basDestroy(), 0u) << "an unmatched stop does nothing";

    // The start's own lines reach the log although they come before the log is ready.
    std::string log = readFile(platform::nativePath(basGetLogsPath()) + "/" + "basic_tests.log");
    EXPECT_EQ(count(log, "Going to delete"), 2u) << log;
    EXPECT_NE(log.find("[4:frmwork:"), std::string::npos);
    EXPECT_NE(log.find("OS: "), std::string::npos);
}

TEST_F(Library, LanguageFromSettingThenRegistry)
{
    struct Case {
        const char* settings;
        const char16_t* registry;
        uint16_t language;
    };
    const Case cases[] = {
        {"", nullptr, 1033},
        {"[Settings]\nUsedLang=1031\n", nullptr, 1031},
        {"", u"1049", 1049},
        {"", u"0x0407", 0x0407},
        {"", u"german", 1033},
        {"[Settings]\nUsedLang=66567\n", u"1049", 1031},
    };
    for (const auto& c : cases) {
        writeSettings(c.settings);
        if (c.registry)
            setRegistryString(L"UsedLang", c.registry);
        else
            platform::regDeleteValue(platform::RegRoot::LocalMachine, L"Software\\Harlune\\Product", L"UsedLang");
        ASSERT_EQ(basInitialize(L"Product", L"Folder", false), 0u);
        EXPECT_EQ(basGetLanguage(), c.language) << c.settings;
        basDestroy();
    }
}

TEST_F(Library, InstallationPathIsDeletedAtStart)
{
    setRegistryString(L"InstallationPath", u"C:\\old");
    ASSERT_EQ(basInitialize(L"Product", L"Folder", false), 0u);
    uint32_t type = 0;
    std::vector<uint8_t> data;
    EXPECT_EQ(platform::regReadValue(platform::RegRoot::LocalMachine, L"Software\\Harlune\\Product",
                                     L"InstallationPath", &type, data),
              platform::kRegNotFound);
}

TEST_F(Library, TempFilesOfARunningInstanceStay)
{
    std::system(("mkdir -p '" + temp + "'").c_str());
    std::ofstream(temp + "/mine.tmp") << "x";
    {
        // Another instance uses the folder: nothing is emptied.
        platform::FolderClaim other(temp, kBasTempFolderLock);
        other.share();
        ASSERT_EQ(basInitialize(L"Product", L"Folder", false), 0u);
        EXPECT_TRUE(exists(temp + "/mine.tmp"));
        basDestroy();
    }
    // A file some process holds a lock on belongs to a running instance.
    std::ofstream(temp + "/locked.tmp") << "y";
    int fd = ::open((temp + "/locked.tmp").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_SH), 0);
    ASSERT_EQ(basInitialize(L"Product", L"Folder", false), 0u);
    EXPECT_FALSE(exists(temp + "/mine.tmp"));
    EXPECT_TRUE(exists(temp + "/locked.tmp"));
    ::close(fd);
}

TEST_F(Library, TheLastInstanceToStopRemovesTheTempFolder)
{
    // Another instance uses the folder: it stays with everything in it.
    ASSERT_EQ(basInitialize(L"Product", L"Folder", false), 0u);
    std::ofstream(temp + "/work.tmp") << "w";
    {
        platform::FolderClaim other(temp, kBasTempFolderLock);
        ASSERT_TRUE(other.share());
        basDestroy();
        EXPECT_TRUE(exists(temp + "/work.tmp"));
    }

    // The only one: the folder goes, sub-folders and all, never through a link.
    ASSERT_EQ(basInitialize(L"Product", L"Folder", false), 0u);
    const std::string outside = root + "/outside";
    std::system(("mkdir -p '" + temp + "/sub/inner' '" + outside + "'").c_str());
    std::ofstream(temp + "/sub/inner/c.tmp") << "c";
    std::ofstream(outside + "/kept") << "k";
    ASSERT_EQ(::symlink(outside.c_str(), (temp + "/link").c_str()), 0);
    basDestroy();
    EXPECT_FALSE(exists(temp));
    EXPECT_TRUE(exists(outside + "/kept"));

    // A file another process holds a lock on belongs to a running program: it stays, and the
    // folder with it. The holder is made before the start, so that it holds no copy of the claim.
    std::system(("mkdir -p '" + temp + "'").c_str());
    std::ofstream(temp + "/locked.tmp") << "y";
    const pid_t holder = fork();
    if (holder == 0) {
        const int fd = ::open((temp + "/locked.tmp").c_str(), O_RDONLY);
        ::flock(fd, LOCK_SH);
        ::pause();
        _exit(0);
    }
    for (int i = 0; i < 200; ++i) {
        const int fd = ::open((temp + "/locked.tmp").c_str(), O_RDONLY);
        const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        ::close(fd);
        if (held)
            break;
        ::usleep(10000);
    }
    ASSERT_EQ(basInitialize(L"Product", L"Folder", false), 0u);
    std::ofstream(temp + "/free.tmp") << "f";
    basDestroy();
    EXPECT_TRUE(exists(temp + "/locked.tmp"));
    EXPECT_FALSE(exists(temp + "/free.tmp"));
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);

    // The next start takes the folder over as it finds it.
    ASSERT_EQ(basInitialize(L"Product", L"Folder", false), 0u);
    EXPECT_EQ(platform::nativePath(basGetTempPath()), temp);
    EXPECT_TRUE(exists(temp + "/" + kBasTempFolderLock));
}

// A system temporary folder that is not there is made for the run's own, and goes again at the
// stop with whatever was made above it; something another program put there keeps it.
TEST_F(Library, SystemTempFolderThatWasNotThereGoesAgain)
{
    const std::string missing = root + "/gone";
    ::setenv("TMPDIR", (missing + "/tmp").c_str(), 1);
    const std::string own = missing + "/tmp/" + platform::userTempFolderName("Folder");
    ASSERT_EQ(basInitialize(L"Product", L"Folder", false), 0u);
    EXPECT_EQ(platform::nativePath(basGetTempPath()), own);
    EXPECT_TRUE(exists(own));
    EXPECT_EQ(basFoldersMadeForTemp(), (std::vector<std::string>{missing + "/tmp", missing}));
    basDestroy();
    EXPECT_FALSE(exists(missing));

    ASSERT_EQ(basInitialize(L"Product", L"Folder", false), 0u);
    std::ofstream(missing + "/tmp/other") << "o";
    basDestroy();
    EXPECT_FALSE(exists(own));
    EXPECT_TRUE(exists(missing + "/tmp/other"));

    // One that is there is not the run's to remove.
    ASSERT_EQ(basInitialize(L"Product", L"Folder", false), 0u);
    EXPECT_EQ(basFoldersMadeForTemp(), std::vector<std::string>());
    basDestroy();
    EXPECT_TRUE(exists(missing + "/tmp"));
}

TEST_F(Library, TempFolderOthersCanWriteIsNeverEmptied)
{
    ASSERT_EQ(::mkdir(temp.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(temp.c_str(), 0777), 0);
    std::ofstream(temp + "/planted.tmp") << "p";
    ASSERT_EQ(basInitialize(L"Product", L"Folder", false), 0u);
    EXPECT_TRUE(exists(temp + "/planted.tmp")) << "a folder another user could have made is left alone";
}

// A home folder that is the temporary folder, or lies inside it, keeps what it holds at the start
// and at the end, whatever bytes name it.
TEST_F(Library, TempFolderThatIsOrHoldsTheHomeFolderIsNeverEmptied)
{
    const std::string tmp = root + "/t\xE9";
    ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    const std::string folder = tmp + "/" + platform::userTempFolderName("Folder");
    for (const std::string home : {"", "/me"}) {
        SCOPED_TRACE(home.empty() ? "the home folder is the temporary folder" : "the home folder is inside it");
        ASSERT_EQ(std::system(("mkdir -p '" + folder + home + "/sub'").c_str()), 0);
        ::setenv("HOME", (folder + home).c_str(), 1);
        std::ofstream(folder + "/a.tmp") << "a";
        std::ofstream(folder + home + "/sub/b.txt") << "b";
        ASSERT_EQ(basInitialize(L"Product", L"Folder", false), 0u);
        EXPECT_EQ(platform::nativePath(basGetTempPath()), folder);
        EXPECT_TRUE(exists(folder + "/a.tmp")) << "emptied at the start";
        basDestroy();
        EXPECT_TRUE(exists(folder + "/a.tmp")) << "emptied at the end";
        EXPECT_TRUE(exists(folder + home + "/sub/b.txt")) << "removed at the end";
        ASSERT_EQ(std::system(("rm -rf '" + folder + "'").c_str()), 0);
    }
}

TEST_F(Library, EmptyFolderNameNeverEmptiesTheSystemTemp)
{
    std::ofstream(root + "/tmp/foreign.tmp") << "z";
    ASSERT_EQ(basInitialize(L"Product", L"", false), 0u);
    EXPECT_TRUE(exists(root + "/tmp/foreign.tmp"));
    EXPECT_NE(platform::nativePath(basGetTempPath()), root + "/tmp");
}

TEST_F(Library, OnlyCharacterClassificationFollowsTheLocale)
{
    ::setenv("LANG", "C.UTF-8", 1);
    std::setlocale(LC_CTYPE, "C");
    ASSERT_EQ(basInitialize(L"Product", L"Folder", false), 0u);
    EXPECT_STRNE(std::setlocale(LC_CTYPE, nullptr), "C");
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
}

TEST_F(Library, StopEndsTheSchedulerWorkers)
{
    ASSERT_EQ(basInitialize(L"Product", L"Folder", false), 0u);
    struct Quick : basic::CTask {
        int run() override { return 4; }
    };
    basic::CTaskPtr t = basic::basGetTaskScheduler()->addTask(new Quick, false, false, true, 0);
    EXPECT_EQ(t->getResult(), 4);
    EXPECT_EQ(basic::basGetTaskScheduler()->threadCount(), 1u);
    basDestroy();
    EXPECT_EQ(basic::basGetTaskScheduler()->threadCount(), 0u);
    basic::CTaskPtr late = basic::basGetTaskScheduler()->addTask(new Quick, false, false, false, 0);
    EXPECT_EQ(late->getResult(), kBasErrorNotReady);
}

TEST_F(Library, ProgramPathHelpers)
{
    ASSERT_EQ(basInitialize(L"Product", L"Folder", false), 0u);
    wchar_t* p = basAllocProgramPath(L"x.dat");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::wstring(p), basGetProgramPath() + L"x.dat");
    std::free(p);
    EXPECT_EQ(basLoadLanguageModule(L"missing.so"), nullptr);
    wchar_t text[16];
    EXPECT_EQ(basGetOemHelpString(L"NoSuchKey", text, 16), 0u);
    std::ofstream(root + "/oem.ini") << "[Help]\nManual0409=english manual\nManual=plain\nShowTips=1\n";
    basEnvironment().folders.IniPath = platform::fromUtf8(root + "/oem.ini");
    EXPECT_EQ(basGetOemHelpString(L"Manual", text, 16), 14u) << "the key with the language first";
    EXPECT_STREQ(text, L"english manual");
    EXPECT_EQ(basGetOemHelpString(L"Manual", text, 5), 4u);
    EXPECT_STREQ(text, L"engl");
    EXPECT_TRUE(basGetOemHelpFlag(L"ShowTips"));
    EXPECT_FALSE(basGetOemHelpFlag(L"NoSuchKey"));
}

} // namespace
