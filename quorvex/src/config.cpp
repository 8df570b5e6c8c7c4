/*
 * Loads the engine's settings into two process-wide maps, one of numbers and one of wide strings.
 * quorvex_init_config reads config/config.ini first, because its active_language entry decides
 * which language file is read next; both go through the same ini reader. Anything that stops the
 * load ends in fail, which throws, and entries stored before that point stay in the maps. The
 * getters return copies of the maps. No lock guards them, so the load must be finished before
 * other threads read options.
 */
#include "config.h"

#include <cstdio>
#include <map>
#include <stdexcept>

#include "engine_utils.h"
#include "ini_reader.h"
#include "quorvex/quorvex.h"

namespace {

// Both maps are keyed by the bare option name, without its section. Settings and translated texts
// share g_wstr_options, so a name used in two places would keep only the value stored last.
std::map<std::string, float> g_options;
std::map<std::string, std::wstring> g_wstr_options;
std::wstring g_install_folder_override;

FILE* open_ini(const std::wstring& path)
{
    // Bytes in: the reader decodes UTF-8 itself and skips a byte-order mark. Only a plain file:
    // a folder would open and read as an empty file, a named pipe would block the open.
    return open_regular_file(path);
}

// Never returns, so code after a failed check can rely on the checked condition, such as a file
// that is not null.
[[noreturn]] void fail(const std::string& message)
{
    throw std::runtime_error("quorvex_init_config - " + message);
}

// Widens the names char by char, which holds for ASCII names only. The value is stored as a float,
// which is exact for whole numbers up to 16777216, so a port such as 65535 survives unchanged.
void set_number(const ini_reader_s& ini, const char* section, const char* name)
{
    std::wstring wsection(section, section + std::char_traits<char>::length(section));
    std::wstring wname(name, name + std::char_traits<char>::length(name));
    g_options[name] = static_cast<float>(ini.get_number(wsection, wname, 0));
}

void set_text(const ini_reader_s& ini, const char* section, const char* name,
    const std::wstring& def = std::wstring())
{
    std::wstring wsection(section, section + std::char_traits<char>::length(section));
    std::wstring wname(name, name + std::char_traits<char>::length(name));
    g_wstr_options[name] = ini.get_text(wsection, wname, def);
}

// Each key serves twice: as the entry looked up in the language file and as the name under which
// the text is stored in g_wstr_options.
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

} // namespace

// Worked out on each call, so a changed override takes effect at the next call without a reset.
std::wstring engine_install_folder()
{
    return g_install_folder_override.empty() ? host_program_folder() : g_install_folder_override;
}

void set_engine_install_folder_for_tests(const std::wstring& folder)
{
    g_install_folder_override = folder;
}

QUORVEX_API void quorvex_init_config()
{
    const std::wstring folder = engine_install_folder();
    const std::wstring config_path = folder + L"/config/config.ini";
    FILE* file = open_ini(config_path);
    if (!file)
        fail("unable to read the config file " + to_utf8(config_path));
    ini_reader_s config(file); // closes the file
    if (config.parse_error() < 0)
        fail("parse error " + to_utf8(config_path));

    // Values assigned directly here do not come from config.ini; an entry of the same name in that
    // file has no effect.
    g_options["normalized_size"] = 800;
    g_options["min_distance_ratio_alpha"] = 0.5f;
    g_options["min_distance_ratio_beta"] = 0.8f;
    g_options["max_number_features_image"] = 2000;
    g_options["only_rigid_transform"] = 0;
    set_number(config, "main", "search_space");
    g_options["use_dense_support"] = 0;
    set_number(config, "main", "min_required_inliers");
    set_number(config, "main", "min_required_kpts_image");
    set_text(config, "main", "encoder_path");
    // The fallback text is empty, so a missing entry and an empty one are both refused here.
    if (g_wstr_options["encoder_path"].empty())
        fail("encoder_path is required");
    set_number(config, "logo_detector", "width_height_threshold");
    set_number(config, "db", "db_port");
    set_text(config, "db", "db_address");
    set_text(config, "db", "db_name");
    set_text(config, "db", "db_user");
    set_text(config, "db", "db_user_password");
    set_number(config, "db_file_names", "number_parent_folders");
    set_number(config, "server", "server_port");
    set_text(config, "log", "log_folder", L"./log");

    const std::wstring language = config.get_text(L"language", L"active_language", L"");
    if (language.empty())
        fail("language is missing");

    // The language name picks the file and, further down, the section inside it: "en" reads the
    // section "en" of languages/en.ini.
    const std::wstring language_path = folder + L"/languages/" + language + L".ini";
    file = open_ini(language_path);
    if (!file)
        fail("unable to read the language file " + to_utf8(language_path));
    ini_reader_s texts(file);
    if (texts.parse_error() < 0)
        fail("parse error " + to_utf8(language_path));

    for (const char* key : kLanguageKeys) {
        std::wstring wkey(key, key + std::char_traits<char>::length(key));
        // A missing text shows a visible placeholder, except too_small_image, which stays empty.
        const std::wstring def = std::string(key) == "too_small_image"
            ? std::wstring()
            : std::wstring(L"Missing translated version.");
        g_wstr_options[key] = texts.get_text(language, wkey, def);
    }
}

// Returned by value, so a map already fetched does not follow a later load.
QUORVEX_API std::map<std::string, float> quorvex_get_options()
{
    return g_options;
}

QUORVEX_API std::map<std::string, std::wstring> quorvex_get_wstr_options()
{
    return g_wstr_options;
}
