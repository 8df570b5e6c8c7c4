// The style-sheet manager: compiling a sheet with constants and a scale, scaling fragments, and
// carrying on unstyled when a sheet is broken.
#include "guitest.h"

#include <qcontrols/stylesheetmanager.h>

#include <gtest/gtest.h>

using qcontrols::CStyleSheetManager;

namespace {

class StyleSheetManager : public ::testing::Test
{
protected:
    // A fresh manager per test: the process-wide one remembers its last sheet.
    void SetUp() override { CStyleSheetManager::release(); }
    void TearDown() override { CStyleSheetManager::release(); }

    static CStyleSheetManager* manager() { return CStyleSheetManager::instance(); }
};

} // namespace

TEST_F(StyleSheetManager, ScalesFragmentsByTheSheetsScale)
{
    struct Case
    {
        double scale;
        const char* fragment;
        const char* expected;
    };
    const Case cases[] = {
        {1.0, "font-size: 32rpx;", "font-size: 32px;"},
        {1.5, "width: 10rpx;", "width: 15px;"},
        {1.5, "padding: 0rpx 15rpx;", "padding: 0px 23px;"},
        {1.5, "margin: -15rpx;", "margin: -23px;"},
        {2.5, "width: 1rpx;", "width: 3px;"},
        {0.5, "width: 3rpx;", "width: 2px;"},
        {1.25, "height: 13rpx;", "height: 16px;"},
        {1.25, "border: 1.5rpx solid;", "border: 1.875000px solid;"},
        {1.3, "#classicButtonText { font-size: 32rpx; }", "#classicButtonText { font-size: 42px; }"},
        {2.0, "#a5rpx { image: url(\"x10rpx.png\"); } /* 10rpx */", "#a5rpx { image: url(\"x10rpx.png\"); } /* 10rpx */"},
    };
    const QString sheet = guitest::writeTempFile(QStringLiteral("empty.qss"), "QWidget {}");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fragment);
        manager()->setStyleSheets({}, sheet, c.scale);
        EXPECT_EQ(manager()->scaleStyleSheet(QString::fromLatin1(c.fragment)), QString::fromLatin1(c.expected));
    }
}

TEST_F(StyleSheetManager, FragmentsAreUnscaledBeforeASheetIsSet)
{
    EXPECT_EQ(manager()->scale(), 1.0);
    EXPECT_EQ(manager()->scaleStyleSheet(QStringLiteral("width: 7rpx;")), QStringLiteral("width: 7px;"));
}

TEST_F(StyleSheetManager, SheetBeforeSetStyleSheetsIsEmptyAndLogged)
{
    guitest::LogCapture log;
    EXPECT_TRUE(manager()->styleSheet().isEmpty());
    EXPECT_EQ(log.debugLinesFrom(QStringLiteral("stylesheetmanager.cpp")), 1);
}

TEST_F(StyleSheetManager, CompilesConstantsAndLengths)
{
    const QString constants = guitest::writeTempFile(QStringLiteral("colours.txt"), "ACCENT=#ff0000\nGAP=10rpx\n");
    const QString sheet = guitest::writeTempFile(
        QStringLiteral("sheet.qss"), "QLabel {\r\n  color: $ACCENT;\r\n  font-size: 20rpx;\r\n  margin: $GAP;\r\n}\r\n");
    manager()->setStyleSheets({constants}, sheet, 1.5);
    EXPECT_EQ(manager()->styleSheet(), QStringLiteral("QLabel {\n  color: #ff0000;\n  font-size: 30px;\n  margin: 15px;\n}\n"));
}

TEST_F(StyleSheetManager, BrokenOrMissingFilesLeaveAnEmptySheetWithoutThrowing)
{
    const QString sheet = guitest::writeTempFile(QStringLiteral("good.qss"), "QLabel { font-size: 20rpx; }");
    const QString badSyntax = guitest::writeTempFile(QStringLiteral("bad-syntax.txt"), "ACCENT #ff0000\n");
    const QString badName = guitest::writeTempFile(QStringLiteral("bad-name.txt"), "ACC-ENT = #ff0000\n");
    const QString cycle = guitest::writeTempFile(QStringLiteral("cycle.txt"), "A = $B\nB = $A\n");
    struct Case
    {
        const char* name;
        QStringList definitions;
        QString templatePath;
    };
    const Case cases[] = {
        {"constant line without =", {badSyntax}, sheet},
        {"constant name with a dash", {badName}, sheet},
        {"constants that refer to each other", {cycle}, sheet},
        {"missing template", {}, guitest::sandboxRoot() + QStringLiteral("/no-such.qss")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        guitest::LogCapture log;
        manager()->setStyleSheets({sheet}, sheet, 1.0); // a good sheet first: the bad one replaces it
        EXPECT_NO_THROW(manager()->setStyleSheets(c.definitions, c.templatePath, 1.0));
        EXPECT_TRUE(manager()->styleSheet().isEmpty());
        EXPECT_FALSE(log.lines().isEmpty());
    }
    manager()->setStyleSheets({}, sheet, 2.0);
    EXPECT_EQ(manager()->styleSheet(), QStringLiteral("QLabel { font-size: 40px; }"));
}

TEST_F(StyleSheetManager, RuleBlocksOfASelector)
{
    const QString sheet = guitest::writeTempFile(
        QStringLiteral("blocks.qss"),
        "#loadingIcon { width: 30rpx; }\nQLabel { color: red; }\n#loadingIcon { padding: 0rpx; }\n");
    manager()->setStyleSheets({}, sheet, 2.0);
    EXPECT_EQ(manager()->styleSheetOf(QStringLiteral("#loadingIcon")),
              QStringLiteral("#loadingIcon { width: 60px; }  #loadingIcon { padding: 0px; }  "));
    guitest::LogCapture log;
    EXPECT_EQ(manager()->styleSheetOf(QStringLiteral("#absent")), QString());
    EXPECT_EQ(manager()->styleSheetOf(QString()), QString());
    EXPECT_EQ(log.debugLinesFrom(QStringLiteral("stylesheetmanager.cpp")), 1);
}
