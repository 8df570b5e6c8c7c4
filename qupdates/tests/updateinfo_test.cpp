// The update document and the update query.
#include "support.h"

#include <qupdates/updateinfo.h>

#include <basic/environment.h>
#include <basic/query.h>

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <cstdlib>
#include <ctime>

using namespace qupdates;

namespace {

struct SDocumentCase
{
    const char* name;
    QByteArray body;
    bool accepted;
    uint32_t high, low; // the packed version of an accepted document
    qint32 size;
    const wchar_t* url;
};

QByteArray nested(int depth, const QByteArray& inside)
{
    return QByteArray("<x>").repeated(depth) + inside + QByteArray("</x>").repeated(depth);
}

std::vector<SDocumentCase> documentCases()
{
    const QString url = QStringLiteral("https://updates.harlune.example/files/UpdateTessaloc.run");
    const wchar_t* wurl = L"https://updates.harlune.example/files/UpdateTessaloc.run";
    const QByteArray good = testsupport::updateDocument("1.2.3.4", "1572864", url);
    QByteArray lowerRoot = good;
    lowerRoot.replace("FENWOLD", "fenwold");
    QByteArray format71 = good;
    format71.replace("version=\"7.0\"", "version=\"7.1\"");
    // Deep nesting inside the document, within the size limit, and far beyond it.
    QByteArray deepInside = good;
    deepInside.replace("</FENWOLD>", nested(100000, "t") + "</FENWOLD>");
    const QByteArray tenMegabytes = "<FENWOLD version=\"7.0\">" + nested(10 * 1024 * 1024 / 7, QByteArray()) + "</FENWOLD>";
    return {
        {"good", good, true, 0x00010002, 0x00030004, 1572864, wurl},
        {"largest version", testsupport::updateDocument("65535.65535.65535.65535", "1", url), true, 0xFFFFFFFF,
         0xFFFFFFFF, 1, wurl},
        {"size with trailing text", testsupport::updateDocument("1.2.3.4", "123abc", url), true, 0x00010002, 0x00030004,
         123, wurl},
        {"size after white space", testsupport::updateDocument("1.2.3.4", " 42", url), true, 0x00010002, 0x00030004, 42,
         wurl},
        {"address beside an element",
         "<FENWOLD version=\"7.0\"><PROGRAM version=\"1.2.3.4\" size=\"10\">https://x/<b/></PROGRAM></FENWOLD>", true,
         0x00010002, 0x00030004, 10, L""},
        {"only the first PROGRAM counts",
         "<FENWOLD version=\"7.0\"><OTHER/><PROGRAM version=\"1.0.0.0\" size=\"5\">a</PROGRAM>"
         "<PROGRAM version=\"9.0.0.0\" size=\"x\">b</PROGRAM></FENWOLD>",
         true, 0x00010000, 0, 5, L"a"},
        {"deep nesting within the limit", deepInside, true, 0x00010002, 0x00030004, 1572864, wurl},
        {"format 7.1", format71, false, 0, 0, 0, nullptr},
        {"lower-case root", lowerRoot, false, 0, 0, 0, nullptr},
        {"no format", "<FENWOLD><PROGRAM version=\"1.2.3.4\" size=\"1\">u</PROGRAM></FENWOLD>", false, 0, 0, 0, nullptr},
        {"no PROGRAM", "<FENWOLD version=\"7.0\"><program version=\"1.2.3.4\" size=\"1\">u</program></FENWOLD>", false, 0,
         0, 0, nullptr},
        {"version part above 65535", testsupport::updateDocument("1.2.3.70000", "10", url), false, 0, 0, 0, nullptr},
        {"three version parts", testsupport::updateDocument("1.2.3", "10", url), false, 0, 0, 0, nullptr},
        {"no version", "<FENWOLD version=\"7.0\"><PROGRAM size=\"1\">u</PROGRAM></FENWOLD>", false, 0, 0, 0, nullptr},
        {"no size", "<FENWOLD version=\"7.0\"><PROGRAM version=\"1.2.3.4\">u</PROGRAM></FENWOLD>", false, 0, 0, 0,
         nullptr},
        {"size 0", testsupport::updateDocument("1.2.3.4", "0", url), false, 0, 0, 0, nullptr},
        {"size -5", testsupport::updateDocument("1.2.3.4", "-5", url), false, 0, 0, 0, nullptr},
        {"size abc", testsupport::updateDocument("1.2.3.4", "abc", url), false, 0, 0, 0, nullptr},
        {"size beyond 32 bits", testsupport::updateDocument("1.2.3.4", "4294967296", url), false, 0, 0, 0, nullptr},
        {"truncated", good.left(good.size() - 20), false, 0, 0, 0, nullptr},
        {"empty", QByteArray(), false, 0, 0, 0, nullptr},
        {"10 MB of nested elements", tenMegabytes, false, 0, 0, 0, nullptr},
    };
}

TEST(UpdateDocument, EachDocumentGivesItsAnswerAndARefusalChangesNothing)
{
    for (const SDocumentCase& c : documentCases()) {
        // A fresh record, and one that holds an earlier document: a refusal leaves both as they were.
        CUpdateInfo fresh;
        CUpdateInfo earlier;
        ASSERT_TRUE(earlier.fromXml(testsupport::updateDocument("9.8.7.6", "77", QStringLiteral("https://old/"))));
        const bool accepted = fresh.fromXml(c.body);
        EXPECT_EQ(accepted, c.accepted) << c.name;
        EXPECT_EQ(earlier.fromXml(c.body), c.accepted) << c.name;
        if (c.accepted) {
            for (const CUpdateInfo& info : {fresh, earlier}) {
                EXPECT_EQ(info.version().ms, c.high) << c.name;
                EXPECT_EQ(info.version().ls, c.low) << c.name;
                EXPECT_EQ(info.size(), c.size) << c.name;
                EXPECT_EQ(info.url(), std::wstring(c.url)) << c.name;
            }
        } else {
            EXPECT_EQ(fresh.version().ms, 0xFFFFFFFFu) << c.name;
            EXPECT_EQ(fresh.version().ls, 0xFFFFFFFFu) << c.name;
            EXPECT_EQ(fresh.size(), -1) << c.name;
            EXPECT_TRUE(fresh.url().empty()) << c.name;
            EXPECT_EQ(earlier.version().ms, 0x00090008u) << c.name;
            EXPECT_EQ(earlier.size(), 77) << c.name;
            EXPECT_EQ(earlier.url(), L"https://old/") << c.name;
        }
    }
}

TEST(UpdateQuery, VersionWordsBecomeDottedText)
{
    EXPECT_EQ(versionToText(0x00010002, 0x00030004), L"1.2.3.4");
    EXPECT_EQ(versionToText(0xFFFFFFFF, 0), L"65535.65535.0.0");
    EXPECT_EQ(versionToText(0x00020000, 0x00004292), L"2.0.0.17042");
}

TEST(UpdateQuery, LocalChannelNeedsTheWholeArgument)
{
    const struct
    {
        QStringList arguments;
        bool local;
    } cases[] = {
        {{QStringLiteral("Tessaloc")}, false},
        {{QStringLiteral("Tessaloc"), QStringLiteral("--updates:local")}, true},
        {{QStringLiteral("Tessaloc"), QStringLiteral("/x"), QStringLiteral("--updates:local")}, true},
        {{QStringLiteral("Tessaloc"), QStringLiteral("--updates:LOCAL")}, false},
        {{QStringLiteral("Tessaloc"), QStringLiteral("--updates:local2")}, false},
        {{QStringLiteral("Tessaloc"), QStringLiteral("x--updates:local")}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hasLocalUpdateArgument(c.arguments), c.local) << c.arguments.join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(isLocalUpdateChannel()) << "the test program has no such argument";
}

// The query's pairs in order.
std::vector<std::pair<QString, QString>> queryPairs(const std::wstring& path)
{
    const QString text = QString::fromStdWString(path);
    const int mark = text.indexOf(QLatin1Char('?'));
    std::vector<std::pair<QString, QString>> pairs;
    for (const QString& pair : text.mid(mark + 1).split(QLatin1Char('&'))) {
        const int eq = pair.indexOf(QLatin1Char('='));
        pairs.emplace_back(pair.left(eq), pair.mid(eq + 1));
    }
    return pairs;
}

QString decodeQueryValue(QString value)
{
    value.replace(QLatin1Char('+'), QLatin1Char(' '));
    return QString::fromLatin1(QByteArray::fromPercentEncoding(value.toLatin1()));
}

TEST(UpdateQuery, KeysStandInOrderAndOemOnlyOnTheLocalChannel)
{
    testsupport::CEnvironment locale("LC_ALL", "de_AT.UTF-8");
    testsupport::CEnvironment zone("TZ", "CET-1");
    const std::wstring build = productVersionText();
    const QString lang = QString::number(basGetLanguage());
    for (bool local : {false, true}) {
        const std::wstring path = buildUpdateRequestPath(local);
        ASSERT_EQ(path.rfind(L"/asp/update7.asp?", 0), 0u);
        const auto pairs = queryPairs(path);
        QStringList keys;
        for (const auto& p : pairs)
            keys << p.first;
        QStringList expected{QStringLiteral("os"), QStringLiteral("cc"), QStringLiteral("lc"), QStringLiteral("tz"),
                             QStringLiteral("Product")};
        if (local)
            expected << QStringLiteral("oem");
        expected << QStringLiteral("build") << QStringLiteral("lang");
        ASSERT_EQ(keys, expected) << "local " << local;
        std::map<QString, QString> values(pairs.begin(), pairs.end());
        EXPECT_EQ(values[QStringLiteral("cc")], QStringLiteral("AT"));
        EXPECT_EQ(values[QStringLiteral("lc")], QStringLiteral("de"));
        EXPECT_EQ(values[QStringLiteral("tz")], QStringLiteral("60"));
        EXPECT_EQ(values[QStringLiteral("Product")], QStringLiteral("I"));
        EXPECT_EQ(decodeQueryValue(values[QStringLiteral("build")]), QString::fromStdWString(build));
        EXPECT_EQ(values[QStringLiteral("lang")], lang);
        if (local) {
            EXPECT_EQ(values[QStringLiteral("oem")], QStringLiteral("YP%5FWXLQJWNI"));
        }
    }
}

TEST(UpdateQuery, SpacesBecomePlusAndOtherSignsPercentCodes)
{
    const auto pairs = queryPairs(buildUpdateRequestPath(false));
    ASSERT_FALSE(pairs.empty());
    ASSERT_EQ(pairs.front().first, QStringLiteral("os"));
    const QString os = pairs.front().second;
    // "284 <major> <minor> <build> 2 0 0 0 <type> <system name and release>"
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^284\\+\\d+\\+\\d+\\+\\d+\\+2\\+0\\+0\\+0\\+\\d+\\+")).match(os).hasMatch())
        << os.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^([A-Za-z0-9+]|%[0-9A-F]{2})*$")).match(os).hasMatch()) << os.toStdString();
    EXPECT_TRUE(os.contains(QStringLiteral("%2E"))) << "the release's dots: " << os.toStdString();
    std::wstring direct;
    basAppendOsParam(direct);
    EXPECT_EQ(QStringLiteral("os=") + os, QString::fromStdWString(direct));

    // The build text's dots are signs too.
    const QString build = std::find_if(pairs.begin(), pairs.end(), [](const auto& p) { return p.first == QLatin1String("build"); })->second;
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+%2E\\d+%2E\\d+%2E\\d+$")).match(build).hasMatch()) << build.toStdString();
}

TEST(UpdateQuery, EmptyValuesAndPartsAddNothing)
{
    std::wstring query;
    appendQueryParam(query, L"a", L"");
    appendQueryPart(query, L"");
    EXPECT_TRUE(query.empty());
    appendQueryPart(query, L"x=1");
    appendQueryParam(query, L"b", L"c d/e");
    appendQueryPart(query, L"y=2");
    EXPECT_EQ(query, L"x=1&b=c+d%2Fe&y=2");
}

} // namespace
