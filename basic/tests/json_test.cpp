#include "basic/json.h"

#include <gtest/gtest.h>

#include <clocale>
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

TEST(Json, NumbersReadInTheCLocale)
{
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = previous ? previous : "C";
    bool switched = false;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"})
        if (std::setlocale(LC_NUMERIC, name)) {
            switched = true;
            break;
        }
    std::unique_ptr<CJsonObject> o;
    try {
        o.reset(basParseJson(L"{\"x\":1.5,\"y\":+2e-1}"));
    } catch (...) {
    }
    std::setlocale(LC_NUMERIC, saved.c_str());
    if (!switched)
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    ASSERT_NE(o, nullptr);
    EXPECT_DOUBLE_EQ(o->members[0].value->getNumber(), 1.5);
    EXPECT_DOUBLE_EQ(o->members[1].value->getNumber(), 0.2);
}

} // namespace
