/*
 * Calls get_html_visualization on small viewer folders and photos, then reads back what it left in
 * the output folder. Each test builds a JSON text naming its photos, passes it with an output path
 * and a mode number, and checks the status, the copied viewer files, the thumbnails and
 * data/data.txt. HtmlVisualisation prepares the viewer folders that the tests share, and
 * HtmlVisualisationFailure adds a table of inputs that must be refused. The last test exercises
 * write_whole_file directly, without the fixture.
 */
#include "../src/html_visualisation.h"

#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <opencv2/imgcodecs.hpp>

#include <sstream>

#include "install_folder_fixture.h"
#include "quorvex/quorvex.h"

namespace {

using namespace install_fixture;

// data.txt is a script assignment rather than plain JSON, so this exact text has to be checked and
// cut off before parsing.
const std::string kPrefix = "var JSON = ";

// The JSON part of data.txt, parsed; fails the test when the file does not have the form.
json_tree read_data_txt(const fs::path& output)
{
    const std::string text = read_file(output / "data/data.txt");
    EXPECT_EQ(text.compare(0, kPrefix.size(), kPrefix), 0) << text.substr(0, 40);
    json_tree tree;
    // The check above does not stop the function, so the offset is clamped: substr throws when it
    // starts past the end, as it would for an empty text.
    std::wistringstream in(platform::fromUtf8(text.substr(std::min(kPrefix.size(), text.size()))));
    EXPECT_NO_THROW(boost::property_tree::read_json(in, tree));
    return tree;
}

bool write_jpeg(const fs::path& path, int width, int height)
{
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    // cv::Mat takes rows first, hence height before width. The bytes are JPEG whatever extension
    // the path has.
    cv::Mat image(height, width, CV_8UC3, cv::Scalar(40, 120, 200));
    std::vector<uchar> bytes;
    if (!cv::imencode(".jpg", image, bytes))
        return false;
    return write_file(path, std::string(bytes.begin(), bytes.end()));
}

class HtmlVisualisation : public InstallFolderTest {
protected:
    void SetUp() override
    {
        // The base class has to run first, because root_ and install_ are used right after it. A
        // failed ASSERT in here keeps the test body from running.
        InstallFolderTest::SetUp();
        output_ = root_ / "out";
        const fs::path sensor = install_ / "misc/svg_sensor_resources";
        // Each viewer file has its own text, so a test can tell which folder was copied;
        // js/viewer.js also shows that subfolders are included.
        ASSERT_TRUE(write_file(sensor / "index.html", "<html>sensor viewer</html>"));
        ASSERT_TRUE(write_file(sensor / "js/viewer.js", "show(JSON);"));
        ASSERT_TRUE(write_file(install_ / "misc/svg_claims_resources/claims.html", "<html>claims</html>"));
    }

    fs::path output_;
};

TEST_F(HtmlVisualisation, RealPhotosGiveViewerThumbnailsAndData)
{
    const fs::path dresden = fs::path(TESSALOC_TEST_DATA_DIR) / "dresden";
    const fs::path upright = dresden / "nat-jpg/Nikon_D70_0_19445.JPG";
    const fs::path turned = dresden / "ff-jpg/Nikon_D70_0_19929.JPG"; // EXIF orientation 6
    if (!fs::exists(upright) || !fs::exists(turned))
        GTEST_SKIP() << "real photos not found under " << dresden;

    const std::wstring json = matching_result_json({{wide(upright)}, {wide(turned)}});
    ASSERT_EQ(get_html_visualization(json.c_str(), wide(output_).c_str(), 0), QUORVEX_OK);

    EXPECT_EQ(read_file(output_ / "index.html"), "<html>sensor viewer</html>");
    EXPECT_EQ(read_file(output_ / "js/viewer.js"), "show(JSON);");
    EXPECT_FALSE(fs::exists(output_ / "claims.html"));

    const cv::Mat wide_thumb = cv::imread((output_ / "data/thumbnails/Nikon_D70_0_19445.JPG").string());
    const cv::Mat tall_thumb = cv::imread((output_ / "data/thumbnails/Nikon_D70_0_19929.JPG").string());
    ASSERT_FALSE(wide_thumb.empty());
    ASSERT_FALSE(tall_thumb.empty());
    // The longer side becomes 800: the columns for a landscape picture, the rows for a portrait
    // one. Exactly one side is pinned and the other only has to be smaller.
    EXPECT_EQ(wide_thumb.cols, 800);
    EXPECT_LT(wide_thumb.rows, 800);
    EXPECT_EQ(tall_thumb.rows, 800) << "the flat-field shot is turned upright";
    EXPECT_LT(tall_thumb.cols, 800);

    const json_tree tree = read_data_txt(output_);
    const json_tree& images = tree.get_child(L"sensors").front().second.get_child(L"images");
    ASSERT_EQ(images.size(), 2u);
    auto it = images.begin();
    EXPECT_EQ(it->second.get<std::wstring>(L"result.thumbnail"), L"data/thumbnails/Nikon_D70_0_19445.JPG");
    EXPECT_EQ(it->second.get<std::wstring>(L"result.path"), wide(upright));
    // Compared as text, so the digits count too: 0.999 held as a float and printed with nine
    // significant digits is 0.999000013.
    EXPECT_EQ(it->second.get<std::wstring>(L"result.probability"), L"0.999000013");
    ++it;
    EXPECT_EQ(it->second.get<std::wstring>(L"result.thumbnail"), L"data/thumbnails/Nikon_D70_0_19929.JPG");
    EXPECT_EQ(tree.get_child(L"sensors").front().second.get<std::wstring>(L"sensor.model"), L"NIKON D70");
}

TEST_F(HtmlVisualisation, OtherModeTakesEveryImagesMemberAndKeepsTheRest)
{
    // A name outside the Basic Multilingual Plane travels as a surrogate-pair escape.
    const fs::path a = root_ / "photos/one.jpg";
    // The literal is split before the "e" because a hex escape takes every hex digit that follows,
    // and "\x9Fe" would be read as one escape.
    const fs::path b = root_ / "photos/Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x93\xB7.jpg";
    ASSERT_TRUE(write_jpeg(a, 1200, 900));
    ASSERT_TRUE(write_jpeg(b, 300, 200));
    json_tree root;
    json_tree first, second, image;
    image.put(L"result.path", wide(a));
    first.push_back({L"", image});
    // push_back stored a copy, so overwriting the path here leaves the first image pointing at a.
    image.put(L"result.path", wide(b));
    second.push_back({L"", image});
    // push_back keeps members with equal keys, whereas put would replace the first one. The root
    // therefore holds images, claim, images, in that order.
    root.push_back({L"images", first});
    root.put(L"claim", L"kept as it is");
    root.push_back({L"images", second});
    const std::wstring json = write_json_text(root);
    // Makes sure the input really has the escape: U+1F4F7 less 0x10000 is 0xF4F7, whose upper bits
    // 0x3D give D83D and lower ten bits 0xF7 give DCF7.
    ASSERT_NE(json.find(L"\\uD83D\\uDCF7"), std::wstring::npos);

    ASSERT_EQ(get_html_visualization(json.c_str(), wide(output_).c_str(), 1), QUORVEX_OK);
    EXPECT_TRUE(fs::exists(output_ / "claims.html"));
    EXPECT_FALSE(fs::exists(output_ / "index.html"));
    EXPECT_EQ(cv::imread((output_ / "data/thumbnails/one.jpg").string()).cols, 800);
    EXPECT_TRUE(fs::exists(output_ / "data/thumbnails" / b.filename()));

    const json_tree tree = read_data_txt(output_);
    std::vector<std::wstring> thumbnails;
    // get_child would return just one of the two images members, so the loop visits them all and
    // also records their order.
    for (const auto& member : tree) {
        if (member.first == L"images") {
            for (const auto& img : member.second)
                thumbnails.push_back(img.second.get<std::wstring>(L"result.thumbnail"));
        }
    }
    EXPECT_EQ(thumbnails, (std::vector<std::wstring>{L"data/thumbnails/one.jpg",
                              L"data/thumbnails/" + wide(b.filename())}));
    EXPECT_EQ(tree.get<std::wstring>(L"claim"), L"kept as it is");
}

TEST_F(HtmlVisualisation, WorksWithoutResourceFolder)
{
    // Removes both viewer folders made in SetUp; the call must still succeed and write thumbnails
    // and data.
    fs::remove_all(install_ / "misc");
    const fs::path a = root_ / "p/a.jpg";
    ASSERT_TRUE(write_jpeg(a, 64, 48));
    const std::wstring json = matching_result_json({{wide(a)}});
    ASSERT_EQ(get_html_visualization(json.c_str(), wide(output_).c_str(), 0), QUORVEX_OK);
    EXPECT_TRUE(fs::exists(output_ / "data/thumbnails/a.jpg"));
    EXPECT_EQ(read_data_txt(output_).size(), 1u);
}

TEST_F(HtmlVisualisation, SecondRunReplacesOlderViewerFiles)
{
    ASSERT_TRUE(write_file(output_ / "js/viewer.js", "old viewer"));
    ASSERT_TRUE(write_file(output_ / "data/data.txt", "var JSON = {}"));
    const fs::path a = root_ / "p/a.jpg";
    ASSERT_TRUE(write_jpeg(a, 64, 48));
    const std::wstring json = matching_result_json({{wide(a)}});
    ASSERT_EQ(get_html_visualization(json.c_str(), wide(output_).c_str(), 0), QUORVEX_OK);
    EXPECT_EQ(read_file(output_ / "js/viewer.js"), "show(JSON);");
    // The older data.txt held an empty object, so finding sensors here proves that it was
    // replaced.
    EXPECT_EQ(read_data_txt(output_).get_child(L"sensors").size(), 1u);
}

// The name selects the branch in json_for and also becomes the test's suffix, so it must be unique
// and made of letters and digits.
struct FailureCase {
    const char* name;
    int expected;
    bool data_written;
};

std::ostream& operator<<(std::ostream& os, const FailureCase& c)
{
    return os << c.name;
}

// The base is already a test fixture, so the parameter comes through WithParamInterface;
// TestWithParam would bring in a second Test base.
class HtmlVisualisationFailure : public HtmlVisualisation,
                                 public ::testing::WithParamInterface<FailureCase> {
protected:
    // The JSON text for a case; may prepare the folders.
    std::wstring json_for(const std::string& name)
    {
        const fs::path good = root_ / "p/good.jpg";
        // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
        // function that returns a string.
        EXPECT_TRUE(write_jpeg(good, 64, 48));
        if (name == "NotJson")
            return L"{ \"sensors\": [ ";
        if (name == "NoSensors")
            return L"{ \"images\": \"\" }";
        if (name == "ImageWithoutPath")
            return L"{ \"sensors\": [ { \"images\": [ { \"result\": { \"corr\": \"1\" } } ] } ] }";
        // One usable photo followed by a missing one: a single unreadable picture must fail the
        // whole call.
        if (name == "DeletedPhoto")
            return matching_result_json({{wide(good)}, {wide(root_ / "p/deleted.jpg")}});
        if (name == "ThumbnailNotWritable") {
            // Readable picture, but a name without extension gives the writer no format.
            const fs::path odd = root_ / "p/noextension";
            fs::copy_file(good, odd);
            return matching_result_json({{wide(odd)}});
        }
        if (name == "DataNotWritable") {
            fs::create_directories(output_ / "data/data.txt"); // a folder where the file goes
            return matching_result_json({{wide(good)}});
        }
        // Reached when no branch matches, so a new case in the table needs its own branch above.
        return L"";
    }
};

TEST_P(HtmlVisualisationFailure, ReturnsStatusAndLeavesNoData)
{
    const FailureCase& c = GetParam();
    const std::wstring json = json_for(c.name);
    EXPECT_EQ(get_html_visualization(json.c_str(), wide(output_).c_str(), 0), c.expected);
    // is_regular_file rather than exists, because DataNotWritable puts a folder at this path and
    // that must not count as written data.
    EXPECT_EQ(fs::is_regular_file(output_ / "data/data.txt"), c.data_written);
}

// A thumbnail that cannot be written gives the same status as bad input; only a failure on
// data.txt itself gives QUORVEX_FILE_WRITE_ERROR.
INSTANTIATE_TEST_SUITE_P(Cases, HtmlVisualisationFailure,
    ::testing::Values(FailureCase{"NotJson", QUORVEX_FILE_ERROR, false},
        FailureCase{"NoSensors", QUORVEX_FILE_ERROR, false},
        FailureCase{"ImageWithoutPath", QUORVEX_FILE_ERROR, false},
        FailureCase{"DeletedPhoto", QUORVEX_FILE_ERROR, false},
        FailureCase{"ThumbnailNotWritable", QUORVEX_FILE_ERROR, false},
        FailureCase{"DataNotWritable", QUORVEX_FILE_WRITE_ERROR, false}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST(WriteWholeFile, ShortWriteIsAFailureAndLeavesNothing)
{
    // /dev/full takes the open but refuses every byte.
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "/dev/full not available";
    EXPECT_FALSE(write_whole_file(L"/dev/full", std::string(100000, 'x'), false));
    EXPECT_TRUE(fs::exists("/dev/full")) << "a device is never removed";
    const fs::path folder = make_temp_folder("quorvex_write");
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(write_whole_file(wide(folder / "f.txt"), "abc", true));
    EXPECT_EQ(read_file(folder / "f.txt"), "abc");
    // The parent folder is not created on demand, so the write has to fail.
    EXPECT_FALSE(write_whole_file(wide(folder / "missing/f.txt"), "abc", true));
    size_t entries = 0;
    for (auto it = fs::directory_iterator(folder); it != fs::directory_iterator(); ++it)
        ++entries;
    // The one entry is f.txt, which also shows that the failed write did not create the folder
    // "missing".
    EXPECT_EQ(entries, 1u) << "no temporary file is left behind";
    fs::remove_all(folder);
}

} // namespace
