// Word splitting of the installer's parameters.
#include <qupdates/shellwords.h>

#include <gtest/gtest.h>

using namespace qupdates;

namespace {

TEST(ShellWords, SplitAsAShellSplitsWithoutExpanding)
{
    const struct
    {
        const char* text;
        bool ok;
        QStringList words;
    } cases[] = {
        {"", true, {}},
        {"  \t\n ", true, {}},
        {"/S", true, {"/S"}},
        {" /S   /D=x\t-q ", true, {"/S", "/D=x", "-q"}},
        {"--dir \"two words\"", true, {"--dir", "two words"}},
        {"'it''s'", true, {"its"}},
        {"a\"b c\"d", true, {"ab cd"}},
        {"\"\" ''", true, {"", ""}},
        {"'a \"b\" \\c'", true, {"a \"b\" \\c"}},
        {"\"\\$HOME \\\" \\\\ \\x\"", true, {"$HOME \" \\ \\x"}},
        {"a\\ b \\'c", true, {"a b", "'c"}},
        {"$(touch x) `id` $HOME * ~ ; rm", true, {"$(touch", "x)", "`id`", "$HOME", "*", "~", ";", "rm"}},
        {"a\\\nb", true, {"ab"}},
        {"tail\\", true, {"tail\\"}},
        {"\"open", false, {}},
        {"it's", false, {}},
    };
    for (const auto& c : cases) {
        bool ok = !c.ok;
        EXPECT_EQ(splitShellWords(QString::fromUtf8(c.text), &ok), c.words) << c.text;
        EXPECT_EQ(ok, c.ok) << c.text;
    }
}

} // namespace
