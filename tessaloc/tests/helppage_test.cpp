#include "testsupport.h"

#include <tessaloc/helppage.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QUrl>
#include <QXmlStreamReader>

namespace {

TEST(HelpPage, OnlyTheLiteralPlaceholderIsFilled)
{
    const struct
    {
        const char* page;
        const char* filled;
    } cases[] = {
        {"<p>Copyright %1 Harlune.</p>", "<p>Copyright 2017 Harlune.</p>"},
        // An escaped link keeps its escape, with or without a placeholder elsewhere.
        {"<a href=\"a%2Fb.html\">b</a>", "<a href=\"a%2Fb.html\">b</a>"},
        {"<a href=\"a%2Fb.html\">%1</a>", "<a href=\"a%2Fb.html\">2017</a>"},
        {"<img src=\"x%1Fy.png\"/> %1", "<img src=\"x%1Fy.png\"/> 2017"},
        {"<img src=\"x%1ay.png\"/>", "<img src=\"x%1ay.png\"/>"},
        {"%10 and %1", "%10 and 2017"},
        {"%1%1", "20172017"},
        {"(%1)", "(2017)"},
        {"ends with %1", "ends with 2017"},
        {"100% sure, 50%", "100% sure, 50%"},
        {"%", "%"},
        {"", ""},
        {"caf\u00e9 %1 \u2713", "caf\u00e9 2017 \u2713"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(helppage::fillPlaceholder(QString::fromUtf8(c.page), QStringLiteral("2017")), QString::fromUtf8(c.filled))
            << c.page;

    // The value goes in as it stands, and is not searched again.
    EXPECT_EQ(helppage::fillPlaceholder(QStringLiteral("a %1 b %2"), QStringLiteral("%1%2")), QStringLiteral("a %1%2 b %2"));
}

TEST(HelpPage, APageIsReadAsUtf8OrNotAtAll)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString page = dir.filePath(QStringLiteral("index.html"));
    ASSERT_TRUE(testsupport::writeFile(page, QString::fromUtf8("<p>\u00a9 %1 \u2013 a%2Fb</p>\n").toUtf8()));

    const std::optional<QString> text = helppage::readPage(page);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, QString::fromUtf8("<p>\u00a9 2017 \u2013 a%2Fb</p>\n"));

    EXPECT_FALSE(helppage::readPage(dir.filePath(QStringLiteral("missing.html"))).has_value());
    EXPECT_FALSE(helppage::readPage(dir.path()).has_value()) << "a folder is no page";
    EXPECT_FALSE(helppage::readPage(QString()).has_value());

    EXPECT_TRUE(helppage::indexPath().endsWith(QStringLiteral("/Help/index.html")));
}

// Local files a page refers to (links, pictures, style sheets), fragments and queries cut off.
QStringList localReferences(const QString& page, QString* error)
{
    QFile file(page);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot be read");
        return {};
    }
    QStringList references;
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        for (const char* name : {"href", "src"}) {
            const QString value = xml.attributes().value(QLatin1String(name)).toString();
            if (value.isEmpty())
                continue;
            const QUrl url(value);
            if (url.isRelative() && !url.path().isEmpty())
                references << url.path();
        }
    }
    if (xml.hasError())
        *error = QStringLiteral("line %1: %2").arg(xml.lineNumber()).arg(xml.errorString());
    return references;
}

TEST(HelpPage, TheInstalledHelpIsCompleteAndWellFormed)
{
    const QDir help(QFileInfo(QStringLiteral(TESSALOC_PROGRAM)).absolutePath() + QStringLiteral("/Help"));
    const QString index = help.filePath(QStringLiteral("index.html"));
    ASSERT_TRUE(QFileInfo::exists(index)) << "the build places the help beside the program: " << index.toStdString();

    const std::optional<QString> text = helppage::readPage(index);
    ASSERT_TRUE(text.has_value());
    EXPECT_TRUE(text->contains(QStringLiteral("2017")));
    EXPECT_FALSE(text->contains(QStringLiteral("%1")));

    // Every page and picture parses, and everything they refer to is there.
    int pages = 0;
    QDirIterator it(help.path(), {QStringLiteral("*.html"), QStringLiteral("*.svg")}, QDir::Files);
    while (it.hasNext()) {
        const QString page = it.next();
        ++pages;
        QString error;
        const QStringList references = localReferences(page, &error);
        EXPECT_TRUE(error.isEmpty()) << page.toStdString() << ": " << error.toStdString();
        for (const QString& reference : references)
            EXPECT_TRUE(QFileInfo::exists(QFileInfo(page).dir().filePath(QUrl::fromPercentEncoding(reference.toUtf8()))))
                << page.toStdString() << " refers to the missing " << reference.toStdString();
        if (page.endsWith(QLatin1String(".html"))) {
            EXPECT_TRUE(references.contains(QStringLiteral("help.css"))) << page.toStdString() << " is unstyled";
        }
    }
    EXPECT_GE(pages, 2);
}

} // namespace
