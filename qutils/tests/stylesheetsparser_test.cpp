/*
 * Checks how style sheet templates become finished style sheets. readConstants turns a file of
 * NAME = VALUE lines into a parser; parse resolves constants that refer to one another, puts them
 * into the template and then scales the rpx and rdp numbers. Errors surface differently in the two
 * steps: readConstants throws a CException with a line number, while parse logs the problem and
 * returns an empty text. The input files are written to temporary directories that must outlive
 * the calls reading them.
 */
#include "sandbox.h"
#include "testnames.h"

#include <qutils/exception.h>
#include <qutils/stylesheetsparser.h>

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include <QTemporaryDir>

using qutils::CStyleSheetsParser;

namespace {

// Input and the text expected from it at a scale of 1.25.
struct ScaleCase
{
    const char* input;
    const char* expected;
};

using testnames::readableName;

// The case's name in test listings, instead of its bytes.
void PrintTo(const ScaleCase& c, std::ostream* out)
{
    *out << readableName(c.input);
}

class ScalePixels : public ::testing::TestWithParam<ScaleCase>
{
};

// Opening for writing empties an existing file, so a name can be reused. The file is closed and
// flushed when the function returns, before the caller has it read.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(content);
    return path;
}

// Returns the message of the exception, or an empty string when none was thrown, so a missing
// error shows up as a mismatch in the caller's comparison.
QString constantsError(const QByteArray& content)
{
    QTemporaryDir dir;
    try {
        CStyleSheetsParser::readConstants(writeFile(dir, QStringLiteral("c.txt"), content));
    } catch (const qutils::CException& e) {
        EXPECT_EQ(e.code(), 1287);
        return e.message();
    }
    return QString();
}

} // namespace

TEST_P(ScalePixels, AtScaleOneAndAQuarter)
{
    EXPECT_EQ(CStyleSheetsParser::scalePixels(QString::fromUtf8(GetParam().input), 1.25), QString::fromUtf8(GetParam().expected))
        << GetParam().input;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScalePixels,
    ::testing::Values(
        ScaleCase{"25rpx", "31px"}, ScaleCase{"1.5rpx", "1.875000px"}, ScaleCase{"12 rpx;", "15 px;"},
        ScaleCase{"12rdp;", "15;"}, ScaleCase{"4;", "4;"}, ScaleCase{"font-size : 25rpx;", "font-size : 31px;"},
        ScaleCase{"padding: 0rpx 0rpx 30rpx 0rpx;", "padding: 0px 0px 38px 0px;"},
        ScaleCase{"border: 1rpx solid rgba(150, 150, 150, 100);", "border: 1px solid rgba(150, 150, 150, 100);"},
        ScaleCase{"border-radius: 4;", "border-radius: 4;"},
        // Digits inside words stay.
        ScaleCase{"color: #2A2A2A; h1 { image: url(check3.png); }", "color: #2A2A2A; h1 { image: url(check3.png); }"},
        ScaleCase{"margin: -2rpx;", "margin: -3px;"}, ScaleCase{"12.5rpx", "15.625000px"}, ScaleCase{".5rpx;", "0.625000px;"},
        // The unit must be followed by a delimiter or the end.
        ScaleCase{"width: 12rpx!important;", "width: 12rpx!important;"},
        ScaleCase{"width: 12rpx !important;", "width: 15px !important;"},
        ScaleCase{"width:12rpx;height:8rpx}", "width:15px;height:10px}"},
        ScaleCase{"12rpxa", "12rpxa"}, ScaleCase{"a 3rpx", "a 4px"}, ScaleCase{"a 3rp", "a 3rp"}, ScaleCase{"3 RPX;", "3 RPX;"},
        ScaleCase{"0rpx", "0px"}, ScaleCase{"1.2.3rpx", "1.2.3rpx"}, ScaleCase{".rpx;", ".rpx;"}, ScaleCase{"7", "7"},
        // Quotes and comments are copied unchanged.
        ScaleCase{"content: \"12rpx\"; x: 12rpx;", "content: \"12rpx\"; x: 15px;"},
        ScaleCase{"content: '12rpx'; x: 12rpx;", "content: '12rpx'; x: 15px;"},
        ScaleCase{"\"a\\\"12rpx\" 12rpx", "\"a\\\"12rpx\" 15px"},
        ScaleCase{"/* 12rpx */ 12rpx", "/* 12rpx */ 15px"},
        ScaleCase{"/*/ 12rpx", "/*/ 15px"}, ScaleCase{"/* a */* 12rpx */ 4rpx", "/* a */* 12rpx */ 5px"},
        ScaleCase{"/* a *//* 12rpx */ 4rpx", "/* a *//* 12rpx */ 5px"},
        ScaleCase{"12\"rpx\" 4rpx", "12\"rpx\" 5px"}, ScaleCase{"x 12rpx\"q\"", "x 12rpx\"q\""}),
                         [](const ::testing::TestParamInfo<ScaleCase>& info) {
                             // Test names must be unique, and the index keeps them so even if two
                             // inputs read alike once made printable.
                             return std::to_string(info.index) + "_" + ::testing::PrintToString(info.param);
                         });

// A small length may shrink to 0 instead of being held at one pixel. The factor
// 0.49999999999999994 is the largest double below a half; adding 0.5 to it gives exactly 1.0, so
// rounding by floor(x + 0.5) would wrongly produce 1px.
TEST(StyleSheetsParser, NoMinimumSize)
{
    EXPECT_EQ(CStyleSheetsParser::scalePixels(QStringLiteral("1rpx 1rdp"), 0.4), QStringLiteral("0px 0"));
    EXPECT_EQ(CStyleSheetsParser::scalePixels(QStringLiteral("10rpx"), 2.0), QStringLiteral("20px"));
    // Just below a half rounds down, a half rounds up.
    EXPECT_EQ(CStyleSheetsParser::scalePixels(QStringLiteral("1rpx 1rdp;"), 0.49999999999999994), QStringLiteral("0px 0;"));
    // 2.5 becomes 3, where rounding halves to the even neighbour would give 2; 7.5 becomes 8.
    EXPECT_EQ(CStyleSheetsParser::scalePixels(QStringLiteral("1rpx 3rpx"), 2.5), QStringLiteral("3px 8px"));
}

TEST(StyleSheetsParser, ConstantsFileErrorsCarryLineNumbersFromZero)
{
    struct Case
    {
        QByteArray content;
        QString message;
    };
    const Case cases[] = {
        {"A = 1\n= 2\n", QStringLiteral("Empty constant name, line 1")},
        {"A-B = 1\n", QStringLiteral("Constant name is incorrect, line 0")},
        {"\n// note\nfoo bar\n", QStringLiteral("Wrong syntax, line 2, CONSTANT_NAME = VALUE expected.")},
        {"A = 1\nB = 2\r\nA = 3\n", QStringLiteral("Duplicate constant name, line 2")},
        {"  = x // comment\n", QStringLiteral("Empty constant name, line 0")},
        {"NAME // = is in the comment\n", QStringLiteral("Wrong syntax, line 0, CONSTANT_NAME = VALUE expected.")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(constantsError(c.content), c.message) << c.content.constData();
}

TEST(StyleSheetsParser, ConstantsFileValuesAreKeptAsWritten)
{
    QTemporaryDir dir;
    const CStyleSheetsParser parser = CStyleSheetsParser::readConstants(
        writeFile(dir, QStringLiteral("c.txt"), "// colours\n\nA = 1 = 2\nSIZE = 12rpx\nB_2 =x // note\n"));
    // The line is split at its first equals sign, so a value may contain more of them. The name
    // loses its surrounding spaces but the value keeps them: "B_2 =x // note" leaves "x " with the
    // space that stood before the comment.
    QMap<QString, QString> expected;
    expected.insert(QStringLiteral("A"), QStringLiteral(" 1 = 2"));
    expected.insert(QStringLiteral("SIZE"), QStringLiteral(" 12rpx"));
    expected.insert(QStringLiteral("B_2"), QStringLiteral("x "));
    EXPECT_EQ(parser.constants(), expected);

    EXPECT_TRUE(CStyleSheetsParser::readConstants(writeFile(dir, QStringLiteral("empty.txt"), "// only\n\n  \n")).constants().isEmpty());
    // A missing constants file means no constants, not an exception.
    EXPECT_TRUE(CStyleSheetsParser::readConstants(dir.filePath(QStringLiteral("missing.txt"))).constants().isEmpty());
}

TEST(StyleSheetsParser, AddAndSetConstant)
{
    CStyleSheetsParser parser;
    parser.addConstant(QStringLiteral("A"), QStringLiteral("1"));
    // addConstant refuses a name that exists and setConstant one that does not, so neither can do
    // the other's work by accident.
    EXPECT_THROW(parser.addConstant(QStringLiteral("A"), QStringLiteral("2")), qutils::CException);
    EXPECT_THROW(parser.setConstant(QStringLiteral("B"), QStringLiteral("2")), qutils::CException);
    parser.setConstant(QStringLiteral("A"), QStringLiteral("3"));
    EXPECT_EQ(parser.constants().value(QStringLiteral("A")), QStringLiteral("3"));

    // A later set of constants overrides an earlier one.
    CStyleSheetsParser later;
    later.addConstant(QStringLiteral("A"), QStringLiteral("4"));
    later.addConstant(QStringLiteral("C"), QStringLiteral("5"));
    // Unlike addConstant, merging accepts a name already present: A is replaced and C is new,
    // which makes two entries.
    CStyleSheetsParser::addConstants(parser, later);
    EXPECT_EQ(parser.constants().value(QStringLiteral("A")), QStringLiteral("4"));
    EXPECT_EQ(parser.constants().size(), 2);
}

TEST(StyleSheetsParser, ParseResolvesSubstitutesAndScales)
{
    QTemporaryDir dir;
    CStyleSheetsParser parser;
    parser.addConstants(CStyleSheetsParser::readConstants(
        writeFile(dir, QStringLiteral("c.txt"), "A = $B 1rpx\nB = 2rpx\nCOLOR=#2A2A2A\n")));
    // Covers where a constant is replaced: in rules and in comments, but not inside quotes. An
    // unknown name stays as written, and so does $A when .x follows it.
    const QString templ = writeFile(dir, QStringLiteral("t.qss"),
        "QLabel { width: $A; color:$COLOR; }\n/* $COLOR */ \"$COLOR\" $Unknown $A.x\nQPushButton { font-size : 25rpx; border-radius: 4; }\n");
    const QString compiled = CStyleSheetsParser::parse(parser, templ, 1.25);
    // Resolved values still carry their units. The two leading spaces are the one after "A =" and
    // the one after "B =", both kept by the reader.
    EXPECT_EQ(parser.resolvedConstants().value(QStringLiteral("A")), QStringLiteral("  2rpx 1rpx"));
    // Scaling comes after substitution: the 2rpx and 1rpx brought in by $A become 2.5, rounded to
    // 3px, and 1.25, rounded to 1px.
    EXPECT_EQ(compiled,
              QStringLiteral("QLabel { width:   3px 1px; color:#2A2A2A; }\n/* #2A2A2A */ \"$COLOR\" $Unknown $A.x\n"
                             "QPushButton { font-size : 31px; border-radius: 4; }\n"));
    // Parsing again gives the same result.
    EXPECT_EQ(CStyleSheetsParser::parse(parser, templ, 1.25), compiled);
}

TEST(StyleSheetsParser, ConstantsCycleGivesAnEmptyStyleSheet)
{
    QTemporaryDir dir;
    // The template uses no constant at all, yet a cycle among the constants still empties the
    // result.
    const QString templ = writeFile(dir, QStringLiteral("t.qss"), "a { width: 1rpx; }");
    // One cycle runs through two names, the other is a constant that refers to itself.
    for (const QByteArray& constants : {QByteArray("A = $B\nB = $A\nC = 1\n"), QByteArray("SELF = $SELF x\n")}) {
        testsupport::LogCapture log;
        CStyleSheetsParser parser = CStyleSheetsParser::readConstants(writeFile(dir, QStringLiteral("c.txt"), constants));
        const auto before = parser.constants();
        EXPECT_TRUE(CStyleSheetsParser::parse(parser, templ, 1.25).isEmpty());
        // A failed parse must leave the constants as they were read.
        EXPECT_EQ(parser.constants(), before);
        // 0x507 is 1287, the code a CException has when none is given.
        EXPECT_TRUE(log.text().contains(QLatin1String("[EXC] Constants circular dependence (0x00000507)"))) << log.text().toStdString();
        EXPECT_TRUE(log.text().contains(QLatin1String("Debug    ")));
    }
}

TEST(StyleSheetsParser, ConstantsThatDoubleAtEveryStepGiveAnEmptyStyleSheet)
{
    QTemporaryDir dir;
    const QString templ = writeFile(dir, QStringLiteral("t.qss"), "a { color: $C0; }");
    QByteArray constants;
    // Each constant names the next one twice, so C0 would expand to 2^40 copies of x, about a
    // million million. There is no cycle here, so only a limit on the length of a value can stop
    // the growth before memory runs out.
    for (int i = 0; i < 40; ++i)
        constants += QByteArray("C") + QByteArray::number(i) + " = $C" + QByteArray::number(i + 1) + " $C"
                     + QByteArray::number(i + 1) + "\n";
    constants += "C40 = x\n";
    testsupport::LogCapture log;
    CStyleSheetsParser parser = CStyleSheetsParser::readConstants(writeFile(dir, QStringLiteral("c.txt"), constants));
    EXPECT_TRUE(CStyleSheetsParser::parse(parser, templ, 1.0).isEmpty());
    EXPECT_TRUE(log.text().contains(QLatin1String("Constant value too long"))) << log.text().toStdString();
}

TEST(StyleSheetsParser, MissingTemplateGivesAnEmptyText)
{
    CStyleSheetsParser parser;
    testsupport::LogCapture log;
    EXPECT_TRUE(CStyleSheetsParser::parse(parser, QStringLiteral("/nonexistent/stylesheet.qss"), 1.0).isEmpty());
    // Counts lines exactly, so an extra log message on this path fails the test.
    EXPECT_EQ(log.lines().size(), 2); // the missing file and the empty text
}
