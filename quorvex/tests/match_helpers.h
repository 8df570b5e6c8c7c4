#pragma once
// Shared by the building and matching tests: calling the exports and reading their documents.
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include "quorvex/quorvex.h"

namespace match_helpers {

using tree = boost::property_tree::wptree;

inline tree parse_json(const std::wstring& text)
{
    std::wistringstream in(text);
    tree t;
    boost::property_tree::read_json(in, t);
    return t;
}

// Takes an engine text and frees it.
inline std::wstring take_text(wchar_t*& text)
{
    std::wstring copy = text ? std::wstring(text) : std::wstring();
    std::free(text);
    text = nullptr;
    return copy;
}

inline std::vector<const wchar_t*> pointers(const std::vector<std::wstring>& texts)
{
    std::vector<const wchar_t*> out;
    for (const std::wstring& t : texts)
        out.push_back(t.c_str());
    return out;
}

// A fingerprint record built by the export; empty record on failure (with the failure reported).
inline fingerprint_binary_s build_record(const std::vector<std::wstring>& paths, bool check_quality,
    quorvex_error_code* code = nullptr)
{
    std::vector<const wchar_t*> list = pointers(paths);
    fingerprint_binary_s record;
    wchar_t* name = nullptr;
    wchar_t* status = nullptr;
    const quorvex_error_code got = get_sensor_fingerprint(list.data(), static_cast<int>(list.size()),
        &record, &name, L"", check_quality, &status, [](int, float, float) {});
    std::free(name);
    std::free(status);
    if (code != nullptr)
        *code = got;
    else
        EXPECT_EQ(QUORVEX_OK, got);
    return record;
}

// The first image entry of the first sensor of a matching document.
inline tree first_image(const std::wstring& json)
{
    const tree doc = parse_json(json);
    return doc.get_child(L"sensors").begin()->second.get_child(L"images").begin()->second;
}

struct verdict {
    quorvex_error_code code = QUORVEX_GENERAL_ERROR; // the export's return
    std::wstring json;
    int entry_code = 0;
    int matched = -1;
    double corr = -2.0;
    int remark = 0;
};

// One photo against one record with the record form of matching.
inline verdict match_one(const fingerprint_binary_s& record, const std::wstring& photo, int mode = 2)
{
    verdict v;
    wchar_t* json = nullptr;
    v.code = match_device_origins(&record, photo.c_str(), mode, &json, [](int) {});
    v.json = take_text(json);
    if (v.code != QUORVEX_OK || v.json.empty())
        return v;
    const tree image = first_image(v.json);
    v.entry_code = std::stoi(image.get<std::wstring>(L"code"));
    v.matched = std::stoi(image.get<std::wstring>(L"result.sensor_matched", L"-1"));
    v.corr = std::stod(image.get<std::wstring>(L"result.corr", L"-2"));
    v.remark = std::stoi(image.get<std::wstring>(L"result.remark", L"0"));
    return v;
}

} // namespace match_helpers
