#include "../src/pdf_visualisation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

#include "install_folder_fixture.h"
#include "platform/process.h"
#include "quorvex/quorvex.h"

namespace {

using namespace install_fixture;

const fs::path kStandIn = fs::path(TESSALOC_BINARY_DIR) / "bin/pdf_visualiser";

class PdfVisualisation : public InstallFolderTest {
protected:
    void SetUp() override
    {
        InstallFolderTest::SetUp();
        output_ = root_ / "out";
        fs::create_directories(output_);
    }
    // A visualiser of our own making: a shell script beside the "host program".
    void install_script(const std::string& body, bool executable = true)
    {
        ASSERT_TRUE(write_file(install_ / "pdf_visualiser", "#!/bin/sh\n" + body + "\n", executable));
    }
    void install_stand_in()
    {
        fs::create_symlink(kStandIn, install_ / "pdf_visualiser");
    }
    // The text of a PDF as pdftotext reads it.
    static std::string pdf_text(const fs::path& pdf)
    {
        platform::ProcessResult r = platform::runProcessCapture({"pdftotext", pdf.string(), "-"});
        EXPECT_TRUE(r.succeeded()) << r.output;
        return r.output;
    }

    fs::path output_;
};

TEST_F(PdfVisualisation, StandInWritesReportWithEveryPhoto)
{
    if (!fs::exists(kStandIn))
        GTEST_SKIP() << "pdf_visualiser not built (tools component): " << kStandIn;
    if (!platform::runProcessCapture({"pdftotext", "-v"}).succeeded())
        GTEST_SKIP() << "pdftotext not installed";
    install_stand_in();

    // Enough rows for several pages, one photo that failed, one non-ASCII name.
    std::vector<photo_result> photos;
    for (int i = 0; i < 60; ++i)
        photos.push_back({L"C:\\cases\\2016\\Nikon_D70_1_" + std::to_wstring(20500 + i) + L".JPG"});
    photos.push_back({L"/media/evidence/caf\u00E9_final.jpg", false});
    const std::wstring json = matching_result_json(photos);

    // A trailing separator is dropped before the folder is handed over.
    const std::wstring folder = wide(output_) + L"/";
    ASSERT_EQ(get_pdf_visualization(json.c_str(), folder.c_str()), QUORVEX_OK);
    EXPECT_EQ(read_file(output_ / "_report.json"), platform::toUtf8(json));

    const std::string text = pdf_text(output_ / "report.pdf");
    for (int i = 0; i < 60; ++i) {
        const std::string name = "Nikon_D70_1_" + std::to_string(20500 + i) + ".JPG";
        EXPECT_NE(text.find(name), std::string::npos) << name;
    }
    EXPECT_NE(text.find("caf\xC3\xA9_final.jpg"), std::string::npos);
    EXPECT_NE(text.find("Unable to extract sensor fingerprint"), std::string::npos);
    EXPECT_NE(text.find("0.999000013"), std::string::npos);
    EXPECT_NE(text.find("NIKON D70"), std::string::npos);
}

TEST_F(PdfVisualisation, StandInRefusesWhatIsNotAResult)
{
    if (!fs::exists(kStandIn))
        GTEST_SKIP() << "pdf_visualiser not built (tools component): " << kStandIn;
    install_stand_in();
    EXPECT_EQ(get_pdf_visualization(L"{ \"nothing\": \"here\" }", wide(output_).c_str()),
        QUORVEX_PROCESS_EXIT_ERROR);
    EXPECT_FALSE(fs::exists(output_ / "report.pdf"));
}

TEST_F(PdfVisualisation, FolderWithQuotesAndSemicolonRunsNothingElse)
{
    const std::string marker = "/tmp/quorvex_pwned_" + std::to_string(::getpid());
    ::unlink(marker.c_str());
    const fs::path hostile = root_ / ("a\"; touch " + marker + "; \"");
    fs::create_directories(hostile);
    install_script("printf '%s\\n%s\\n' \"$1\" \"$2\" > \"$2/arguments.txt\"");

    ASSERT_EQ(get_pdf_visualization(L"{}", wide(hostile).c_str()), QUORVEX_OK);
    EXPECT_NE(::access(marker.c_str(), F_OK), 0) << "the folder name ran a command";
    EXPECT_EQ(read_file(hostile / "arguments.txt"),
        (hostile / "_report.json").string() + "\n" + hostile.string() + "\n");

    if (fs::exists(kStandIn)) {
        fs::remove(install_ / "pdf_visualiser");
        install_stand_in();
        const std::wstring json = matching_result_json({{L"/photos/x.jpg"}});
        EXPECT_EQ(get_pdf_visualization(json.c_str(), wide(hostile).c_str()), QUORVEX_OK);
        EXPECT_TRUE(fs::is_regular_file(hostile / "report.pdf"));
        EXPECT_NE(::access(marker.c_str(), F_OK), 0);
    }
}

struct RunCase {
    const char* name;
    const char* script; // null: no visualiser installed
    bool executable;
    int expected;
};

std::ostream& operator<<(std::ostream& os, const RunCase& c)
{
    return os << c.name;
}

class PdfVisualiserRun : public PdfVisualisation, public ::testing::WithParamInterface<RunCase> {};

// The visualiser's outcome is passed on: a failed report is never announced as success.
TEST_P(PdfVisualiserRun, PassesOnHowTheVisualiserEnded)
{
    const RunCase& c = GetParam();
    if (c.script)
        install_script(c.script, c.executable);
    EXPECT_EQ(get_pdf_visualization(L"{ \"sensors\": \"\" }", wide(output_).c_str()), c.expected);
    EXPECT_EQ(read_file(output_ / "_report.json"), "{ \"sensors\": \"\" }");
}

INSTANTIATE_TEST_SUITE_P(Cases, PdfVisualiserRun,
    ::testing::Values(RunCase{"ExitZero", "exit 0", true, QUORVEX_OK},
        RunCase{"ExitThree", "echo failing >&2; exit 3", true, QUORVEX_PROCESS_EXIT_ERROR},
        RunCase{"KilledBySignal", "kill -KILL $$", true, QUORVEX_PROCESS_EXIT_ERROR},
        RunCase{"Missing", nullptr, true, QUORVEX_PROCESS_START_ERROR},
        RunCase{"NotExecutable", "exit 0", false, QUORVEX_PROCESS_START_ERROR}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

TEST_F(PdfVisualisation, UnwritableReportStartsNothing)
{
    const fs::path marker = root_ / "started";
    install_script("touch '" + marker.string() + "'");
    const fs::path missing = root_ / "no/such/folder";
    EXPECT_EQ(get_pdf_visualization(L"{}", wide(missing).c_str()), QUORVEX_GENERAL_ERROR);
    EXPECT_FALSE(fs::exists(marker));
    // The script does run when the report can be written.
    EXPECT_EQ(get_pdf_visualization(L"{}", wide(output_).c_str()), QUORVEX_OK);
    EXPECT_TRUE(fs::exists(marker));
}

TEST_F(PdfVisualisation, ArgumentsAreProgramReportAndFolder)
{
    struct Case {
        std::wstring folder;
        std::string report;
        std::string dir;
    };
    const Case cases[] = {
        // A backslash is part of a folder name, even its last character.
        {L"/x/back\\slash\\", "/x/back\\slash\\/_report.json", "/x/back\\slash\\"},
        {L"/x/out/", "/x/out/_report.json", "/x/out"},
        {L"/x/out", "/x/out/_report.json", "/x/out"},
        {L"/x/\u00F6ut", "/x/\xC3\xB6ut/_report.json", "/x/\xC3\xB6ut"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pdf_visualiser_arguments(c.folder),
            (std::vector<std::string>{(install_ / "pdf_visualiser").string(), c.report, c.dir}));
    }
}

TEST(RunProcessCapture, HandsOverTheOutputBytes)
{
    char* output = reinterpret_cast<char*>(1);
    size_t size = 99;
    EXPECT_EQ(run_process_capture({"/bin/sh", "-c", "printf 'a\\0b'; exit 3"}, &output, &size),
        QUORVEX_PROCESS_EXIT_ERROR);
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(std::string(output, size), std::string("a\0b", 3));
    std::free(output);

    output = reinterpret_cast<char*>(1);
    size = 99;
    EXPECT_EQ(run_process_capture({"/bin/true"}, &output, &size), QUORVEX_OK);
    EXPECT_EQ(output, nullptr);
    EXPECT_EQ(size, 0u);

    EXPECT_EQ(run_process_capture({"/nonexistent/program"}, &output, &size), QUORVEX_PROCESS_START_ERROR);
    EXPECT_EQ(run_process_capture({"/bin/true"}, nullptr, &size), QUORVEX_GENERAL_ERROR);
}

} // namespace
