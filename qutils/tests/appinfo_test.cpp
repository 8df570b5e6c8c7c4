#include "sandbox.h"

#include "../src/internal.h"
#include "testnames.h"

#include <qutils/appinfo.h>
#include <qutils/filenames.h>

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include <QMetaType>
#include <QTemporaryDir>

#include <csignal>
#include <cstdlib>

using qutils::CVersion;

namespace {

struct ParseCase
{
    const char* text;
    int major, minor, build, revision;
    bool ok;
};

using testnames::readableName;

// The case's name in test listings, instead of its bytes.
void PrintTo(const ParseCase& c, std::ostream* out)
{
    *out << readableName(c.text);
}

class VersionParsing : public ::testing::TestWithParam<ParseCase>
{
};

void touch(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("x");
}

} // namespace

TEST_P(VersionParsing, FromString)
{
    const ParseCase& c = GetParam();
    bool ok = !c.ok;
    const CVersion v = CVersion::fromString(QString::fromLatin1(c.text), &ok);
    EXPECT_EQ(ok, c.ok) << c.text;
    EXPECT_EQ(v, CVersion(c.major, c.minor, c.build, c.revision)) << c.text << " gave " << v.text().toStdString();
    EXPECT_EQ(v.text(), QStringLiteral("%1.%2.%3.%4").arg(c.major).arg(c.minor).arg(c.build).arg(c.revision));
}

INSTANTIATE_TEST_SUITE_P(Table, VersionParsing,
                         ::testing::Values(ParseCase{"10.20.30.40", 10, 20, 30, 40, true}, ParseCase{"2.0.0.17042", 2, 0, 0, 17042, true},
                                           ParseCase{"1.2.3", 0, 0, 0, 0, false}, ParseCase{"1.2.x.4", 1, 2, 0, 4, false},
                                           ParseCase{"1..3.4", 1, 0, 3, 4, false}, ParseCase{"", 0, 0, 0, 0, false},
                                           ParseCase{"1.2.3.4.5", 0, 0, 0, 0, false}, ParseCase{"-1.2.3.4", -1, 2, 3, 4, true},
                                           ParseCase{"0x10.2.3.4", 0, 2, 3, 4, false}),
                         [](const ::testing::TestParamInfo<ParseCase>& info) {
                             return std::to_string(info.index) + "_" + ::testing::PrintToString(info.param);
                         });

TEST(Version, TextsPackedWordsAndOrdering)
{
    EXPECT_EQ(CVersion().text(), QStringLiteral("-1.-1.-1.-1"));
    const CVersion packed(0x00020000u, 0x00004292u);
    EXPECT_EQ(packed.text(), QStringLiteral("2.0.0.17042"));
    EXPECT_EQ(CVersion(0xFFFF0001u, 0x00020003u).text(), QStringLiteral("65535.1.2.3"));

    struct Case
    {
        CVersion a, b;
        bool less;
    };
    const Case cases[] = {
        {CVersion(2, 0, 0, 17042), CVersion(2, 0, 1, 0), true},
        {CVersion(2, 0, 0, 17042), CVersion(2, 0, 0, 17042), false},
        {CVersion(2, 0, 1, 0), CVersion(2, 0, 0, 17042), false},
        {CVersion(1, 9, 0, 0), CVersion(1, 10, 0, 0), true},
        {CVersion(), CVersion(0, 0, 0, 0), true},
        {CVersion(3, 0, 0, 0), CVersion(2, 99, 99, 99), false},
        {CVersion(2, 0, 0, 1), CVersion(2, 0, 0, 2), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.a < c.b, c.less) << c.a.text().toStdString() << " < " << c.b.text().toStdString();
}

TEST(AppInfo, ProgramFolderHasForwardSlashesAndATrailingOne)
{
    struct Case
    {
        const char* in;
        const char* out;
    };
    for (const Case& c : {Case{"C:\\Program Files\\App\\", "C:/Program Files/App/"}, Case{"/opt/tessaloc", "/opt/tessaloc/"},
                          Case{"/opt/./tessaloc/bin/..", "/opt/tessaloc/"}, Case{"/", "/"}})
        EXPECT_EQ(qutils::programFolderFrom(QString::fromLatin1(c.in)), QString::fromLatin1(c.out)) << c.in;
}

TEST(AppInfo, CopiesTheKeptRecord)
{
    const qutils::SInitParams& params = qutils::initParams();
    EXPECT_EQ(params.name, QStringLiteral("Tessaloc"));
    auto* info = qutils::CAppInfo::instance();
    EXPECT_EQ(info->name(), QStringLiteral("Tessaloc"));
    EXPECT_EQ(info->displayName(), QStringLiteral("Tessaloc"));
    EXPECT_EQ(info->productCode(), 'I');
    EXPECT_EQ(info->versionText(), QStringLiteral("2.0.0.17042"));
    EXPECT_EQ(info->fullVersionText(), QStringLiteral("2.0.0.17042 (x64)"));
    EXPECT_TRUE(info->url().endsWith(QLatin1String("/tessaloc/whats-new")));
    EXPECT_TRUE(info->aboutText().contains(QLatin1String("Version 2.0.0.17042")));
}

TEST(TempFolderWipe, OnlyTheProductsOwnFolder)
{
    QTemporaryDir dir;
    const QString own = dir.filePath(QStringLiteral("Tessaloc"));
    const QString other = dir.filePath(QStringLiteral("Other"));
    const QString link = dir.filePath(QStringLiteral("link/Tessaloc"));
    QDir().mkpath(own);
    QDir().mkpath(other);
    QDir().mkpath(dir.filePath(QStringLiteral("link")));
    QFile::link(own, link);
    struct Case
    {
        QString path;
        QString folderName;
        bool own;
    };
    const Case cases[] = {
        {own, QStringLiteral("Tessaloc"), true},
        {own + QLatin1Char('/'), QStringLiteral("Tessaloc"), true},
        {QString(), QStringLiteral("Tessaloc"), false},
        {own, QString(), false},
        {QStringLiteral("Tessaloc"), QStringLiteral("Tessaloc"), false}, // relative
        {other, QStringLiteral("Tessaloc"), false},
        {link, QStringLiteral("Tessaloc"), false},
        {QStringLiteral("/"), QStringLiteral("/"), false},
        {testsupport::tempHome(), QStringLiteral("tmp"), false},  // the system temporary folder itself
        {dir.filePath(QStringLiteral("missing/Tessaloc")), QStringLiteral("Tessaloc"), false},
        {own + QStringLiteral("/.."), QStringLiteral(".."), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qutils::internal::isOwnTempFolder(c.path, c.folderName), c.own) << c.path.toStdString();
}

// Whatever bytes name them, the user's own folders are told as such: one that is the home
// folder, or holds it, is never the product's to empty.
TEST(TempFolderWipe, NeverTheHomeFolderOrOneThatHoldsIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString own = dir.path() + QLatin1Char('/') + qutils::fileNameFromBytes("h\xE9") + QStringLiteral("/Tessaloc");
    ASSERT_TRUE(QDir().mkpath(own + QStringLiteral("/me")));
    testsupport::ScopedVariable home("HOME");
    const struct
    {
        QString home;
        bool own;
    } cases[] = {
        {own, false},
        {own + QStringLiteral("/me"), false},
        {qutils::fileNameFromBytes(qgetenv("HOME")), true},
    };
    for (const auto& c : cases) {
        home.set(qutils::fileNameToBytes(c.home));
        EXPECT_EQ(qutils::internal::isOwnTempFolder(own, QStringLiteral("Tessaloc")), c.own)
            << qutils::readableFileName(c.home).toStdString();
    }
}

TEST(TempFolderWipe, EmptiedOnlyWhenNoOtherInstanceUsesIt)
{
    QTemporaryDir dir;
    QTemporaryDir outside;
    const QString folder = dir.filePath(QStringLiteral("Tessaloc"));
    const auto fill = [&] {
        QDir().mkpath(folder + QStringLiteral("/sub/deeper"));
        touch(folder + QStringLiteral("/a.html"));
        touch(folder + QStringLiteral("/.hidden"));
        touch(folder + QStringLiteral("/sub/deeper/b.txt"));
        touch(outside.filePath(QStringLiteral("keep.txt")));
        QFile::link(outside.path(), folder + QStringLiteral("/outside-link"));
    };
    const auto entries = [&] {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    };
    fill();
    {
        // Another instance holds the folder: nothing goes.
        platform::FolderClaim otherInstance(QFile::encodeName(folder).toStdString(), ".instances.lock");
        otherInstance.share();
        bool emptied = true;
        auto claim = qutils::internal::claimTempFolder(folder, QStringLiteral("Tessaloc"), &emptied);
        ASSERT_TRUE(claim);
        EXPECT_FALSE(emptied);
        EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/a.html")));
        EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/sub/deeper/b.txt")));
    }
    // Alone: everything but the lock file and the link goes; what the link points to stays.
    bool emptied = false;
    auto claim = qutils::internal::claimTempFolder(folder, QStringLiteral("Tessaloc"), &emptied);
    ASSERT_TRUE(claim);
    EXPECT_TRUE(emptied);
    EXPECT_EQ(entries(), (QStringList{QStringLiteral(".instances.lock"), QStringLiteral("outside-link")}));
    EXPECT_TRUE(QFile::exists(outside.filePath(QStringLiteral("keep.txt"))));

    // A folder that is not the product's own is never touched.
    touch(dir.filePath(QStringLiteral("precious.txt")));
    EXPECT_FALSE(qutils::internal::claimTempFolder(dir.path(), QStringLiteral("Tessaloc"), &emptied));
    EXPECT_FALSE(emptied);
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("precious.txt"))));
}

TEST(AppInfo, InitRegistersTheLibrarysMetaTypes)
{
    for (const char* name : {"qutils::CQuestionBasePtr", "QTextCursor", "QTextBlock", "qutils::CTessalocAPI::SAnalysisResult"})
        EXPECT_NE(QMetaType::type(name), static_cast<int>(QMetaType::UnknownType)) << name;
}

TEST(CrashHandler, ReportIsNamedAfterPrefixAndNumberAndTheProcessDiesByItsSignal)
{
    QTemporaryDir dir;
    // A logs folder whose name is not UTF-8 holds the report all the same.
    const QString folder = dir.path() + QLatin1Char('/') + qutils::fileNameFromBytes("Logs\xE9");
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_EXIT(
        {
            if (!qutils::installCrashHandler(folder + QLatin1Char('/'), QStringLiteral("TL"), 17042))
                std::_Exit(3);
            std::abort();
        },
        ::testing::KilledBySignal(SIGABRT), "");
    const QByteArray report = testsupport::readAll(folder + QStringLiteral("/crash_TL_17042_x64.dmp"));
    EXPECT_TRUE(report.startsWith("Signal: 6 (SIGABRT)")) << report.left(200).constData();
    EXPECT_TRUE(report.contains("Backtrace:"));
    EXPECT_TRUE(report.contains("Memory map:"));
}

TEST(CrashHandler, NoFolderInstallsNothing)
{
    EXPECT_FALSE(qutils::installCrashHandler(QString(), QStringLiteral("TL"), 17042));
}
