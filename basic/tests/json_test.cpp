#include "basic/json.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <stdlib.h>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

unsigned errorOf(const std::wstring& text)
{
    try {
        std::unique_ptr<CJsonObject> o(basParseJson(text));
    } catch (const CJsonException& e) {
        return e.code();
    }
    return 0;
}

TEST(Json, Errors)
{
    struct Case {
        std::wstring text;
        unsigned code;
    };
    const std::vector<Case> cases = {
        {L"", 259},
        {L" \t\r\n ", 259},
        {L"[1]", 11},
        {L"{\"a\":", 259},
        {L"{\"a\" 1}", 11},
        {L"{\"a\":1.2.3}", 11},
        {L"{\"a\":-}", 11},
        {L"{\"a\":tru}", 11},
        {L"{\"a\":nul", 11},
        {L"{\"a\":\"open", 11},
        {L"{\"a\":\"\\u12G4\"}", 11},
        {L"{\"a\":\"\\u12", 11},
        {L"{\"a\":\"x\\", 11},
        {L"{\"a\":}", 11},
        {L"{1:2}", 11},
        {L"{\"a\":[1,2}", 11},
        {L"{\"a\":@}", 11},
        {L"{\"a\":1", 259},
        {L"{\"a\":1}trailing garbage", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf(c.text), c.code) << std::string(c.text.begin(), c.text.end());
}

TEST(Json, Documents)
{
    std::unique_ptr<CJsonObject> o(basParseJson(
        L"{\"s\":\"A\\u0041\\x\\n\\/\\\"\",\"n\":1e3, \"neg\":-2.5,\"t\":true \"f\":false,,\"z\":null,"
        L"\"a\":[1,,\"two\",[],{}],\"o\":{\"k\":{}},\"s\":\"again\",\"emoji\":\"\\uD83D\\uDE00\",\"lone\":\"\\uD800x\"}"));
    ASSERT_EQ(o->members.size(), 11u);
    auto member = [&](size_t i) { return o->members[i].value; };
    EXPECT_EQ(o->members[0].name, L"s");
    EXPECT_EQ(member(0)->getString(), L"AAx\n/\"");
    EXPECT_DOUBLE_EQ(member(1)->getNumber(), 1000.0);
    EXPECT_DOUBLE_EQ(member(2)->getNumber(), -2.5);
    EXPECT_TRUE(member(3)->getBool());
    EXPECT_TRUE(member(4)->isFalse());
    EXPECT_EQ(member(5)->getType(), CJsonValue::Null);
    auto& arr = member(6)->getArray();
    ASSERT_EQ(arr.size(), 4u);
    EXPECT_EQ(arr[1]->getString(), L"two");
    EXPECT_TRUE(arr[2]->getArray().empty());
    EXPECT_TRUE(arr[3]->getObject()->members.empty());
    EXPECT_EQ(member(7)->getObject()->members[0].name, L"k");
    EXPECT_EQ(o->members[8].name, L"s"); // repeated names stay
    EXPECT_EQ(member(9)->getString(), L"\U0001F600");
    EXPECT_EQ(member(10)->getString(), L"\xFFFDx");

    std::unique_ptr<CJsonObject> empty(basParseJson(L"{}"));
    EXPECT_TRUE(empty->members.empty());
}

TEST(Json, WrongKindThrowsUnsupportedType)
{
    std::unique_ptr<CJsonObject> o(basParseJson(L"{\"s\":\"x\",\"n\":1,\"z\":null}"));
    const std::vector<std::function<void()>> reads = {
        [&] { o->members[0].value->getNumber(); },  [&] { o->members[0].value->getBool(); },
        [&] { o->members[1].value->getString(); }, [&] { o->members[1].value->getArray(); },
        [&] { o->members[2].value->getObject(); }, [&] { o->members[2].value->isFalse(); },
    };
    for (const auto& read : reads) {
        try {
            read();
            ADD_FAILURE() << "no exception";
        } catch (const CJsonException& e) {
            EXPECT_EQ(e.code(), 1630u);
        }
    }
}

TEST(Json, DeepNestingFailsCleanly)
{
    for (const wchar_t* open : {L"[", L"{\"k\":"}) {
        std::wstring text = L"{\"a\":";
        for (int i = 0; i < 100000; ++i)
            text += open;
        EXPECT_EQ(errorOf(text), 11u);
    }
    // Nesting within the limit parses.
    std::wstring ok = L"{\"a\":";
    for (int i = 0; i < kJsonMaxDepth - 1; ++i)
        ok += L"[";
    for (int i = 0; i < kJsonMaxDepth - 1; ++i)
        ok += L"]";
    ok += L"}";
    EXPECT_EQ(errorOf(ok), 0u);
}

// A locale with a decimal comma: an installed one, or one built into a temporary folder.
bool switchToDecimalCommaLocale(std::string& builtFolder)
{
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
        if (std::setlocale(LC_NUMERIC, name))
            return true;
    if (std::system("command -v localedef >/dev/null 2>&1") != 0 || !std::filesystem::exists("/usr/share/i18n/locales/de_DE"))
        return false;
    std::string folder = (std::filesystem::temp_directory_path() / "b3locXXXXXX").string();
    if (!::mkdtemp(folder.data()))
        return false;
    builtFolder = folder;
    const std::string command = "localedef -i de_DE -f UTF-8 '" + folder + "/de_DE.UTF-8' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0 && !std::filesystem::exists(folder + "/de_DE.UTF-8/LC_NUMERIC"))
        return false;
    setenv("LOCPATH", folder.c_str(), 1);
    return std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
}

TEST(Json, NumbersReadInTheCLocale)
{
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = previous ? previous : "C";
    std::string builtFolder;
    const bool switched = switchToDecimalCommaLocale(builtFolder);
    const double plain = std::strtod("1.5", nullptr); // 1 where the comma is the decimal mark
    std::unique_ptr<CJsonObject> o;
    unsigned error = 0;
    try {
        o.reset(basParseJson(L"{\"x\":1.5,\"y\":+2e-1}"));
    } catch (const CJsonException& e) {
        error = e.code();
    }
    std::setlocale(LC_NUMERIC, saved.c_str());
    if (!builtFolder.empty()) {
        unsetenv("LOCPATH");
        std::error_code ec;
        std::filesystem::remove_all(builtFolder, ec);
    }
    if (!switched)
        GTEST_SKIP() << "no locale with a decimal comma is available";
    EXPECT_EQ(plain, 1.0); // the locale really reads numbers differently
    ASSERT_EQ(error, 0u);
    ASSERT_NE(o, nullptr);
    EXPECT_DOUBLE_EQ(o->members[0].value->getNumber(), 1.5);
    EXPECT_DOUBLE_EQ(o->members[1].value->getNumber(), 0.2);
}

} // namespace
