/*
 * Checks how quorvex_init_config turns config/config.ini and the language file it names into a map
 * of numbers and a map of wide texts. Each test runs in a temporary installation folder that the
 * fixture creates and points the engine at; it writes ini files there, loads them, and compares
 * the maps or the text of the exception. The maps persist from one load to the next, so a failed
 * load can be told apart from one that wrote something. The folder must be set before the load,
 * and the fixture resets it afterwards.
 */
#include "../src/config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/text.h"
#include "quorvex/quorvex.h"

namespace fs = std::filesystem;

namespace {

// Keys that must be in the text map after a load even when the language file leaves them out. The
// first test also adds the length of this list to the expected map size, so a key listed twice, or
// one the loader gains without being listed here, breaks that count.
const char* const kLanguageKeys[] = {
    "risk_score_0", "risk_score_1", "risk_score_2", "risk_score_3", "risk_manipulation",
    "risk_metadata_gps", "friendly_software", "too_small_image", "thum_preview_difference",
    "image_is_grayscale", "missing_time_info_in_image", "missing_make_model",
    "time_inconsistency_detected", "minor_time_problem", "signature_of_adobe_in_image",
    "traces_of_photo_editor_detected", "path", "risk_score", "image_risk_score", "description",
    "make", "model", "width", "height", "DateTimeOriginal", "DateTimeDigitized", "DateTime",
    "gps_latitude", "gps_longitude", "country_where_photo_taken", "city_where_photo_taken",
    "version", "near_duplicated_areas1", "near_duplicated_areas2", "embedded_thumbnail",
    "embedded_preview", "constant_areas", "noise_levels", "non_aligned_double_JPEG1",
    "non_aligned_double_JPEG2", "aligned_double_JPEG", "two_color_jpeg", "map_single_double_jpeg",
};

// An installation folder of its own for each test; the engine is pointed at it.
class ConfigTest : public ::testing::Test {
protected:
    // mkdtemp writes the final name over the six X characters, so the pattern has to be a writable
    // string, and root_ may be taken from it only after the call. Both subfolders are made here
    // because write() opens files without creating their parents.
    void SetUp() override
    {
        std::string pattern = platform::joinPath(platform::tempDir(), "quorvex_config_XXXXXX");
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "config");
        fs::create_directories(root_ / "languages");
        set_engine_install_folder_for_tests(platform::fromUtf8(root_.string()));
    }
    void TearDown() override
    {
        // The engine lets go of the folder before it is deleted, so no later load is pointed at a
        // removed path. The error_code overload keeps a failed deletion from throwing out of
        // TearDown.
        set_engine_install_folder_for_tests(L"");
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // Replaces the file if it exists, which lets a test change the configuration between two
    // loads. Binary mode keeps bytes such as a byte-order mark exactly as given. A failed ASSERT
    // in here leaves this helper but does not stop the calling test.
    void write(const std::string& relative, const std::string& bytes)
    {
        std::ofstream out(root_ / relative, std::ios::binary | std::ios::trunc);
        out << bytes;
        ASSERT_TRUE(out.good());
    }
    // Returns the exception text, or a placeholder that matches none of the expected messages, so
    // a load that wrongly succeeds shows up as a readable mismatch. Exceptions other than
    // runtime_error pass through and are reported by the test framework.
    std::string message_of_init()
    {
        try {
            quorvex_init_config();
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "(no exception)";
    }

    fs::path root_;
};

TEST_F(ConfigTest, FillsBothMapsFromConfigAndLanguageFile)
{
    // Section and key are in capitals here but are looked up in lower case below, so matching must
    // ignore case. The empty [log] section leaves log_folder to its default.
    write("config/config.ini",
        "[MAIN]\nENCODER_PATH = enc.exe\nsearch_space = 2.5\nmin_required_inliers = 12\n"
        "[language]\nactive_language = english\n"
        "[db]\ndb_address = db.local\ndb_port = 5432\n[log]\n");
    // A byte-order mark, as editors write it, must not cost the language section.
    write("languages/english.ini", "\xEF\xBB\xBF[english]\nrisk_score_0 = Low\nDateTime = Taken at\n");
    ASSERT_NO_THROW(quorvex_init_config());

    const auto numbers = quorvex_get_options();
    // The whole map is compared, so a missing key and an extra one both fail. Three values come
    // from the file (2.5, 12 and 5432); the rest are defaults, such as 800 for normalized_size and
    // 0 for server_port.
    const std::map<std::string, float> expected_numbers = {
        {"normalized_size", 800}, {"min_distance_ratio_alpha", 0.5f},
        {"min_distance_ratio_beta", 0.8f}, {"max_number_features_image", 2000},
        {"only_rigid_transform", 0}, {"search_space", 2.5f}, {"use_dense_support", 0},
        {"min_required_inliers", 12}, {"min_required_kpts_image", 0},
        {"width_height_threshold", 0}, {"db_port", 5432}, {"number_parent_folders", 0},
        {"server_port", 0},
    };
    EXPECT_EQ(numbers, expected_numbers);

    const auto texts = quorvex_get_wstr_options();
    EXPECT_EQ(texts.at("encoder_path"), L"enc.exe");
    EXPECT_EQ(texts.at("db_address"), L"db.local");
    EXPECT_EQ(texts.at("db_name"), L"");
    EXPECT_EQ(texts.at("log_folder"), L"./log");
    // The language choice steers the load but is not published among the texts.
    EXPECT_EQ(texts.count("active_language"), 0u);
    for (const char* key : kLanguageKeys) {
        const std::string k = key;
        ASSERT_EQ(texts.count(k), 1u) << k;
        // Three outcomes for a language key: the two given in the file keep their text,
        // too_small_image falls back to an empty string, and the others get the placeholder
        // sentence.
        const std::wstring expected = k == "risk_score_0" ? L"Low"
            : k == "DateTime"                             ? L"Taken at"
            : k == "too_small_image"                      ? L""
                                                          : L"Missing translated version.";
        EXPECT_EQ(texts.at(k), expected) << k;
    }
    // Six texts exist besides the language keys; a new text option changes this number.
    EXPECT_EQ(texts.size(), 6u + std::size(kLanguageKeys));
}

TEST_F(ConfigTest, SecondRunOverwritesWhatItSetsAgain)
{
    write("config/config.ini", "[main]\nencoder_path = a.exe\nsearch_space = 1\n[language]\nactive_language = en\n");
    write("languages/en.ini", "[en]\npath = Path\n");
    ASSERT_NO_THROW(quorvex_init_config());
    write("config/config.ini", "[main]\nencoder_path = b.exe\n[language]\nactive_language = de\n");
    write("languages/de.ini", "[de]\npath = Pfad\n");
    ASSERT_NO_THROW(quorvex_init_config());
    EXPECT_EQ(quorvex_get_wstr_options().at("encoder_path"), L"b.exe");
    EXPECT_EQ(quorvex_get_wstr_options().at("path"), L"Pfad");
    // The second config no longer sets search_space, so the value must fall from 1 back to the
    // default 0 instead of surviving from the first load.
    EXPECT_EQ(quorvex_get_options().at("search_space"), 0.0f);
}

struct FailureCase {
    // Becomes the suffix of the generated test name, so it must be unique and made of letters,
    // digits or underscores.
    const char* name;
    const char* config;   // null: no config.ini
    const char* language; // null: no languages/xx.ini
    const char* message;  // the message, with <root> for the installation folder
};

// Lets the framework print a case by its name in failure output.
std::ostream& operator<<(std::ostream& os, const FailureCase& c)
{
    return os << c.name;
}

class ConfigFailure : public ConfigTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ConfigFailure, ThrowsNamingTheCause)
{
    const FailureCase& c = GetParam();
    if (c.config)
        write("config/config.ini", c.config);
    if (c.language)
        write("languages/xx.ini", c.language);
    // The temporary folder differs from run to run, so its path is put in here. The 6 is the
    // length of "<root>"; messages without that marker skip the replacement, which would throw if
    // started at npos.
    std::string expected = c.message;
    size_t at = expected.find("<root>");
    if (at != std::string::npos)
        expected.replace(at, 6, root_.string());
    EXPECT_EQ(message_of_init(), expected);
}

// Each case breaks one thing. NoEncoderPath supplies a valid language and its file, so that
// nothing else can be the cause, and NoLanguageFile asks for yy, which the test body never writes.
INSTANTIATE_TEST_SUITE_P(Cases, ConfigFailure,
    ::testing::Values(
        FailureCase{"NoConfigFile", nullptr, nullptr,
            "quorvex_init_config - unable to read the config file <root>/config/config.ini"},
        FailureCase{"NoEncoderPath", "[main]\nsearch_space = 3\n[language]\nactive_language = xx\n",
            "[xx]\n", "quorvex_init_config - encoder_path is required"},
        FailureCase{"NoLanguage", "[main]\nencoder_path = e\n", nullptr,
            "quorvex_init_config - language is missing"},
        FailureCase{"NoLanguageFile", "[main]\nencoder_path = e\n[language]\nactive_language = yy\n",
            nullptr,
            "quorvex_init_config - unable to read the language file <root>/languages/yy.ini"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A folder where a file belongs opens for reading but yields no text; it must count as unreadable
// rather than as an empty file (which would give defaults for every language text).
TEST_F(ConfigTest, FolderInPlaceOfAFileIsUnreadable)
{
    struct Case {
        const char* folder;
        std::string message;
    };
    const Case cases[] = {
        {"config/config.ini", "unable to read the config file " + (root_ / "config/config.ini").string()},
        {"languages/xx.ini", "unable to read the language file " + (root_ / "languages/xx.ini").string()},
    };
    for (const Case& c : cases) {
        // Both paths are rebuilt as valid files in each round, so just one of them is a folder
        // when the load runs. remove_all is used because the round before may have left a folder
        // at the path, and it accepts a path that does not exist yet.
        std::error_code ec;
        fs::remove_all(root_ / "config/config.ini", ec);
        fs::remove_all(root_ / "languages/xx.ini", ec);
        write("config/config.ini", "[main]\nencoder_path = e\n[language]\nactive_language = xx\n");
        write("languages/xx.ini", "[xx]\npath = Path\n");
        fs::remove(root_ / c.folder);
        fs::create_directories(root_ / c.folder);
        EXPECT_EQ(message_of_init(), "quorvex_init_config - " + c.message) << c.folder;
    }
}

TEST_F(ConfigTest, MissingConfigLeavesMapsAsTheyWere)
{
    write("config/config.ini", "[main]\nencoder_path = keep.exe\n[language]\nactive_language = en\n");
    write("languages/en.ini", "[en]\n");
    ASSERT_NO_THROW(quorvex_init_config());
    // Plain auto makes copies, so the later comparison is with the state before the failed load
    // and not with the live maps.
    const auto numbers = quorvex_get_options();
    const auto texts = quorvex_get_wstr_options();
    fs::remove(root_ / "config/config.ini");
    EXPECT_THROW(quorvex_init_config(), std::runtime_error);
    EXPECT_EQ(quorvex_get_options(), numbers);
    EXPECT_EQ(quorvex_get_wstr_options(), texts);
}

// In contrast to an unreadable config file, a missing encoder_path is noticed after numbers have
// been stored, and those stay: 7 and 9 are in the map although the call throws.
TEST_F(ConfigTest, OptionsBeforeAMissingEncoderPathAreWritten)
{
    write("config/config.ini", "[main]\nsearch_space = 7\nmin_required_kpts_image = 9\n");
    EXPECT_THROW(quorvex_init_config(), std::runtime_error);
    EXPECT_EQ(quorvex_get_options().at("search_space"), 7.0f);
    EXPECT_EQ(quorvex_get_options().at("min_required_kpts_image"), 9.0f);
}

TEST_F(ConfigTest, NonAsciiFolderNamedInUtf8)
{
    // The literal is split because a hex escape takes in all hex digits that follow, and the f of
    // the second part would otherwise be read as part of \xBC.
    const fs::path inner = root_ / "Pr\xC3\xBC" "fung";
    fs::create_directories(inner);
    // This folder holds no config file, so the load fails and its message reveals how the path was
    // converted back from wide text. It lies below root_ and is deleted with it.
    set_engine_install_folder_for_tests(platform::fromUtf8(inner.string()));
    EXPECT_EQ(message_of_init(),
        "quorvex_init_config - unable to read the config file " + inner.string() + "/config/config.ini");
}

} // namespace
