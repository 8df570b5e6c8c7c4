// Both visualisations on a result the engine itself produced from real photos.
#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdlib>
#include <sstream>

#include "install_folder_fixture.h"
#include "platform/process.h"
#include "quorvex/quorvex.h"

namespace {

using namespace install_fixture;

const fs::path kDresden = fs::path(TESSALOC_TEST_DATA_DIR) / "dresden";
// The PDF test links this program into the install folder under the name pdf_visualiser, and skips
// itself when it has not been built.
const fs::path kStandIn = fs::path(TESSALOC_BINARY_DIR) / "bin/pdf_visualiser";

// The engine calls take a progress callback; these two ignore what they are told.
void no_build_progress(int, float, float) {}
void no_match_progress(int) {}

class RealResultVisualisation : public InstallFolderTest {
protected:
    void SetUp() override
    {
        // The base fixture goes first because root_ is used below. A GTEST_SKIP here leaves SetUp
        // at once and the test body does not run, so a machine without the photos reports skips,
        // not failures.
        InstallFolderTest::SetUp();
        reference_ = kDresden / "ff-jpg/Nikon_D70_0_19929.JPG";
        photos_ = {kDresden / "nat-jpg/Nikon_D70_0_19445.JPG", kDresden / "nat-jpg/Nikon_D70_1_20543.JPG"};
        for (const fs::path& p : photos_) {
            if (!fs::exists(p))
                GTEST_SKIP() << "real photos not found under " << kDresden;
        }
        if (!fs::exists(reference_))
            GTEST_SKIP() << "real photos not found under " << kDresden;
        output_ = root_ / "out";
        fs::create_directories(output_);
    }

    // Fingerprint of one flat-field shot of camera 0, matched against a photo of each camera.
    std::wstring matching_result()
    {
        // The arrays passed to the engine hold bare pointers, so each wide string needs a named
        // variable that outlives the call.
        const std::wstring reference = wide(reference_);
        const wchar_t* references[] = {reference.c_str()};
        fingerprint_binary_s record;
        wchar_t* file_name = nullptr;
        wchar_t* status = nullptr;
        // EXPECT, not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns a string. A failure is recorded and the function runs on.
        EXPECT_EQ(get_sensor_fingerprint(references, 1, &record, &file_name, L"", false, &status,
                      no_build_progress),
            QUORVEX_OK);
        std::free(file_name);
        std::free(status);
        const std::wstring fingerprint = wide(root_ / "camera0.fp");
        EXPECT_EQ(save_fingerprint_to_disk(&record, fingerprint.c_str()), QUORVEX_OK);
        // The record can go once it is saved, as matching reads the fingerprint from its file.
        release_fingerprint(&record);

        const std::wstring a = wide(photos_[0]), b = wide(photos_[1]);
        const wchar_t* fingerprints[] = {fingerprint.c_str()};
        const wchar_t* photos[] = {a.c_str(), b.c_str()};
        wchar_t* json = nullptr;
        EXPECT_EQ(match_device_origins(fingerprints, 1, photos, 2, 0, &json, no_match_progress), QUORVEX_OK);
        // A null result becomes an empty string, which both tests reject before they call a
        // visualisation.
        std::wstring text = json ? json : L"";
        std::free(json);
        return text;
    }

    fs::path reference_;
    std::vector<fs::path> photos_;
    fs::path output_;
};

TEST_F(RealResultVisualisation, HtmlFolderFromEngineResult)
{
    ASSERT_TRUE(write_file(install_ / "misc/svg_sensor_resources/index.html", "<html></html>"));
    const std::wstring json = matching_result();
    ASSERT_FALSE(json.empty());
    ASSERT_EQ(get_html_visualization(json.c_str(), wide(output_).c_str(), 0), QUORVEX_OK);

    EXPECT_TRUE(fs::exists(output_ / "index.html"));
    const std::string text = read_file(output_ / "data/data.txt");
    ASSERT_EQ(text.rfind("var JSON = ", 0), 0u);
    json_tree tree;
    // The data file is a script assignment: the 11 characters of "var JSON = " are cut off and the
    // rest must parse as JSON.
    std::wistringstream in(platform::fromUtf8(text.substr(11)));
    ASSERT_NO_THROW(boost::property_tree::read_json(in, tree));
    const json_tree& images = tree.get_child(L"sensors").front().second.get_child(L"images");
    // One fingerprint was matched, so the first sensor is the one to look at. The count must hold
    // before the loop, which indexes photos_ by position and expects the images in the order they
    // were submitted.
    ASSERT_EQ(images.size(), photos_.size());
    size_t i = 0;
    for (const auto& image : images) {
        const std::string name = photos_[i++].filename().string();
        EXPECT_EQ(image.second.get<std::wstring>(L"result.thumbnail"), L"data/thumbnails/" + platform::fromUtf8(name));
        EXPECT_EQ(image.second.get<std::wstring>(L"code"), L"200");
        const cv::Mat thumb = cv::imread((output_ / "data/thumbnails" / name).string());
        ASSERT_FALSE(thumb.empty()) << name;
        EXPECT_EQ(std::max(thumb.cols, thumb.rows), 800);
    }
}

TEST_F(RealResultVisualisation, PdfReportFromEngineResult)
{
    if (!fs::exists(kStandIn))
        GTEST_SKIP() << "pdf_visualiser not built (tools component): " << kStandIn;
    if (!platform::runProcessCapture({"pdftotext", "-v"}).succeeded())
        GTEST_SKIP() << "pdftotext not installed";
    fs::create_symlink(kStandIn, install_ / "pdf_visualiser");
    const std::wstring json = matching_result();
    ASSERT_FALSE(json.empty());
    ASSERT_EQ(get_pdf_visualization(json.c_str(), wide(output_).c_str()), QUORVEX_OK);

    // The final "-" sends the extracted text to standard output, where it is captured.
    platform::ProcessResult text =
        platform::runProcessCapture({"pdftotext", (output_ / "report.pdf").string(), "-"});
    ASSERT_TRUE(text.succeeded()) << text.output;
    for (const fs::path& p : photos_)
        EXPECT_NE(text.output.find(p.filename().string()), std::string::npos) << p;
    // The search is case-sensitive and the file names spell it "Nikon_D70", so a printed file name
    // cannot satisfy this check.
    EXPECT_NE(text.output.find("NIKON D70"), std::string::npos);
}

} // namespace
