// The report document as text: parsed as XML, so a malformed document or markup smuggled in
// through a file name, a fingerprint property or an EXIF text fails the test.
#include "testsupport.h"

#include <tessaloc/analysistally.h>
#include <tessaloc/reportlayout.h>

#include <qutils/debuglog.h>
#include <qutils/filenames.h>

#include <gtest/gtest.h>

#include <QLocale>
#include <QSet>
#include <QUrl>
#include <QXmlStreamReader>

namespace {

using testsupport::analysisResult;
typedef CReportLayout::SAnalysisResult SAnalysisResult;

const QString Folder = QStringLiteral("/cases/photos");

// What a reader of the document sees: its elements, its text and the photo table's cells.
struct SParsed
{
    QString error;
    QSet<QString> elements;
    QString text;                     // all character data, cells separated by "|"
    QStringList images;               // src of every img
    QList<QStringList> photoRows;     // the text of each cell of each row below the photo table's head
    QStringList summary;              // "label=value" of every two-cell row outside the photo table
};

SParsed parse(const QString& html)
{
    SParsed parsed;
    QXmlStreamReader xml(html);
    int tables = 0;
    int tableDepth = 0;
    bool inPhotoTable = false;
    bool inHead = false;
    QStringList row;
    QString cell;
    int cellDepth = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const QString name = xml.name().toString();
            parsed.elements.insert(name);
            if (name == QLatin1String("img"))
                parsed.images << xml.attributes().value(QLatin1String("src")).toString();
            if (name == QLatin1String("table")) {
                ++tables;
                ++tableDepth;
                inPhotoTable = tables == 3;
            }
            if (name == QLatin1String("thead"))
                inHead = true;
            if (name == QLatin1String("tr"))
                row.clear();
            if (name == QLatin1String("td") || name == QLatin1String("th")) {
                cell.clear();
                cellDepth = 1;
            } else if (cellDepth > 0) {
                ++cellDepth;
                if (name == QLatin1String("br") || name == QLatin1String("h3"))
                    cell += QLatin1Char('\n');
            }
        } else if (xml.isEndElement()) {
            const QString name = xml.name().toString();
            if (name == QLatin1String("td") || name == QLatin1String("th")) {
                row << cell.trimmed();
                cellDepth = 0;
                parsed.text += QLatin1Char('|');
            } else if (cellDepth > 0) {
                --cellDepth;
            }
            if (name == QLatin1String("thead"))
                inHead = false;
            if (name == QLatin1String("tr")) {
                if (inPhotoTable && !inHead)
                    parsed.photoRows << row;
                else if (!inPhotoTable && row.size() == 2)
                    parsed.summary << row.at(0) + QLatin1Char('=') + row.at(1);
            }
            if (name == QLatin1String("table"))
                --tableDepth;
        } else if (xml.isCharacters()) {
            parsed.text += xml.text();
            if (cellDepth > 0)
                cell += xml.text();
        }
    }
    if (xml.hasError())
        parsed.error = QStringLiteral("%1 at line %2 column %3").arg(xml.errorString()).arg(xml.lineNumber()).arg(xml.columnNumber());
    return parsed;
}

CReportLayout::SPhoto photo(const QString& path, const EXIFMetadataTexts& exif = EXIFMetadataTexts(), bool exifRead = true)
{
    CReportLayout::SPhoto row;
    row.path = path;
    row.picture = QStringLiteral("/tmp/report pictures/0.jpg");
    row.exifRead = exifRead;
    row.exif = exif;
    return row;
}

CReportLayout::SInput baseInput()
{
    CReportLayout::SInput input;
    input.versionText = QStringLiteral("1.2.3.4 (x64)");
    input.generated = QDateTime(QDate(2026, 3, 14), QTime(15, 9, 26));
    input.fingerprintFile = QStringLiteral("/cases/device0.fnp");
    input.photosFolder = Folder;
    input.filter = 0;
    return input;
}

TEST(ReportLayout, OutsideTextsStayTextAndTheDocumentStaysWellFormed)
{
    // Each hostile text goes in through one field; each must come out as the same characters.
    const QString iframe = QStringLiteral("<iframe src=\"file:///etc/passwd\"></iframe>");
    const QString quote = QStringLiteral("\"/><script>x</script><img src=\"");
    const QString amp = QStringLiteral("R&D <b>bold</b> %1 %2");

    CReportLayout::SInput input = baseInput();
    input.photosFolder = QStringLiteral("/cases/<b>photos</b> & co");
    input.fingerprintFile = QStringLiteral("/cases/") + quote + QStringLiteral(".fnp");
    input.properties.insert(InfoType::Description, iframe);
    input.properties.insert(InfoType::Manufacturer, amp);
    input.properties.insert(InfoType::Model, QStringLiteral("<i>X</i>"));
    input.properties.insert(InfoType::LensInfo, QStringLiteral("18-70 <br> mm"));

    EXIFMetadataTexts exif;
    exif.insert(EXIFMetadataProperty::CameraManufacturer, iframe);
    exif.insert(EXIFMetadataProperty::CameraModel, QStringLiteral("<i>X</i>"));
    exif.insert(EXIFMetadataProperty::LensInfo, amp);
    exif.insert(EXIFMetadataProperty::DateTimeOriginal, quote);
    const QString name = QStringLiteral("/elsewhere/a&b <c>.JPG");
    CReportLayout::SPhoto row = photo(name, exif);
    row.picture = QStringLiteral("/tmp/x&y \"z\"/<0>.jpg");
    input.photos << row;
    input.results.insert(name, analysisResult(true, 0.9995, 0.05, Error::Success));

    const SParsed parsed = parse(CReportLayout::html(input));
    ASSERT_TRUE(parsed.error.isEmpty()) << parsed.error.toStdString();

    for (const QString& text : {iframe, quote, amp, QStringLiteral("<i>X</i>"), QStringLiteral("18-70 <br> mm"),
                                QStringLiteral("/cases/<b>photos</b> & co"), name})
        EXPECT_TRUE(parsed.text.contains(text)) << text.toStdString();
    // Only the report's own markup: nothing the texts carried became an element.
    const QSet<QString> own{QStringLiteral("html"), QStringLiteral("head"), QStringLiteral("meta"), QStringLiteral("style"),
                            QStringLiteral("title"), QStringLiteral("body"), QStringLiteral("h1"), QStringLiteral("h2"),
                            QStringLiteral("h3"), QStringLiteral("p"), QStringLiteral("br"), QStringLiteral("div"),
                            QStringLiteral("table"), QStringLiteral("thead"), QStringLiteral("tbody"), QStringLiteral("tr"),
                            QStringLiteral("th"), QStringLiteral("td"), QStringLiteral("img"), QStringLiteral("span"),
                            QStringLiteral("b"), QStringLiteral("wbr")};
    EXPECT_TRUE((parsed.elements - own).isEmpty()) << QStringList((parsed.elements - own).values()).join(',').toStdString();
    EXPECT_FALSE(parsed.elements.contains(QStringLiteral("iframe")));
    EXPECT_FALSE(parsed.elements.contains(QStringLiteral("script")));
    EXPECT_FALSE(parsed.elements.contains(QStringLiteral("i")));
    // The picture is addressed as a file URL that leads back to the very file.
    ASSERT_EQ(parsed.images.size(), 1);
    EXPECT_EQ(QUrl::fromEncoded(parsed.images.at(0).toLatin1()).toLocalFile(), row.picture);
}

// Characters XML does not allow come from file names (any byte but "/" on Linux) and from EXIF
// and user texts (16-bit EXIF texts may hold lone surrogates): each shows as U+FFFD, and the
// document stays well-formed. Outside paths, tab and line ends are blanks.
TEST(ReportLayout, CharactersXmlForbidsAreReplaced)
{
    const QChar r(0xFFFD);
    struct SCase
    {
        QString text;
        QString path;      // how it reads in a path
        QString other;     // how it reads in an EXIF or property text
    };
    const SCase cases[] = {
        {QStringLiteral("a") + QChar(0x01) + QStringLiteral("b"), QStringLiteral("a") + r + QStringLiteral("b"),
         QStringLiteral("a") + r + QStringLiteral("b")},
        {QStringLiteral("esc") + QChar(0x1B) + QStringLiteral("[31m"), QStringLiteral("esc") + r + QStringLiteral("[31m"),
         QStringLiteral("esc") + r + QStringLiteral("[31m")},
        {QStringLiteral("nul") + QChar(0) + QStringLiteral("x"), QStringLiteral("nul") + r + QStringLiteral("x"),
         QStringLiteral("nul") + r + QStringLiteral("x")},
        {QStringLiteral("del") + QChar(0x7F) + QChar(0x85) + QStringLiteral("c1"), QStringLiteral("del") + r + r + QStringLiteral("c1"),
         QStringLiteral("del") + r + r + QStringLiteral("c1")},
        {QStringLiteral("tab\tline\ncr\rend"), QStringLiteral("tab") + r + QStringLiteral("line") + r + QStringLiteral("cr") + r + QStringLiteral("end"),
         QStringLiteral("tab line cr end")},
        {QStringLiteral("lone") + QChar(0xD800) + QStringLiteral("high"), QStringLiteral("lone") + r + QStringLiteral("high"),
         QStringLiteral("lone") + r + QStringLiteral("high")},
        {QStringLiteral("lone") + QChar(0xDC00) + QStringLiteral("low"), QStringLiteral("lone") + r + QStringLiteral("low"),
         QStringLiteral("lone") + r + QStringLiteral("low")},
        {QStringLiteral("nonchar") + QChar(0xFFFE) + QChar(0xFFFF), QStringLiteral("nonchar") + r + r,
         QStringLiteral("nonchar") + r + r},
        // A byte of a file name that is not UTF-8 reads as such in a path.
        {QStringLiteral("byte") + QChar(0xDCE9) + QStringLiteral("name"), QStringLiteral("byte\\xE9name"),
         QStringLiteral("byte") + r + QStringLiteral("name")},
        // Kept as they are: a pair that makes one character, and ordinary text beyond ASCII.
        {QStringLiteral("pair") + QChar(0xD83D) + QChar(0xDCF7) + QStringLiteral(" \u00e9\u20ac"),
         QStringLiteral("pair") + QChar(0xD83D) + QChar(0xDCF7) + QStringLiteral(" \u00e9\u20ac"),
         QStringLiteral("pair") + QChar(0xD83D) + QChar(0xDCF7) + QStringLiteral(" \u00e9\u20ac")},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        CReportLayout::SInput input = baseInput();
        const QString name = Folder + QStringLiteral("/") + c.text + QStringLiteral(".JPG");
        EXIFMetadataTexts exif;
        exif.insert(EXIFMetadataProperty::CameraModel, c.text);
        input.photos << photo(name, exif);
        input.results.insert(name, analysisResult(false, 0.1, 0.001, Error::Success));
        input.properties.insert(InfoType::Description, c.text);
        input.fingerprintFile = QStringLiteral("/cases/") + c.text + QStringLiteral(".fnp");

        const SParsed parsed = parse(CReportLayout::html(input));
        ASSERT_TRUE(parsed.error.isEmpty()) << parsed.error.toStdString();
        ASSERT_EQ(parsed.photoRows.size(), 1);
        EXPECT_EQ(parsed.photoRows.at(0).at(1).section(QLatin1Char('\n'), 0, 0), c.path + QStringLiteral(".JPG"));
        EXPECT_TRUE(parsed.photoRows.at(0).at(2).contains(QStringLiteral(": ") + c.other));
        EXPECT_TRUE(parsed.summary.contains(QStringLiteral("Fingerprint path=/cases/") + c.path + QStringLiteral(".fnp")));
        EXPECT_TRUE(parsed.text.contains(c.other)) << "the description";
    }
}

// A path may break after a separator or an inner dot and before the extension, nowhere else.
TEST(ReportLayout, PathsBreakAtSeparatorsAndBeforeTheExtension)
{
    struct SCase
    {
        const char* path;    // below the photos folder
        const char* html;
    };
    const SCase cases[] = {
        {"DCIM/100NIKON/IMG_20230101_118184.JPG", "DCIM/<wbr/>100NIKON/<wbr/>IMG_<wbr/>20230101_<wbr/>118184<wbr/>.JPG"},
        {"archive.tar.gz", "archive.<wbr/>tar<wbr/>.gz"},
        {"dir.v2/name", "dir.<wbr/>v2/<wbr/>name"},
        {"a&b-c <d>.jpg", "a&amp;b-<wbr/>c &lt;d&gt;<wbr/>.jpg"},
        {".hidden", ".hidden"},
        {"noextension_", "noextension_"},
        {"x/.profile", "x/<wbr/>.profile"},
        // Spaces HTML would fold away stay: in a run, and at the start of a folder's name. At
        // either end of the photo's name they show as the window shows them, as open boxes.
        {" lead space.jpg", "\xe2\x90\xa3lead space<wbr/>.jpg"},
        {"two  spaces .jpg", "two \xc2\xa0spaces <wbr/>.jpg"},
        {"sub/ trail ", "sub/<wbr/>\xe2\x90\xa3trail\xe2\x90\xa3"},
        {" sub/x.jpg", "\xc2\xa0sub/<wbr/>x<wbr/>.jpg"},
        // Bytes that are not UTF-8 read as \xHH, never broken inside.
        {"sub\xE9/caf\xE9_1.jpg", "sub\\xE9/<wbr/>caf\\xE9_<wbr/>1<wbr/>.jpg"},
    };
    CReportLayout::SInput input = baseInput();
    for (const SCase& c : cases) {
        const QString path = Folder + QStringLiteral("/") + qutils::fileNameFromBytes(c.path);
        input.photos << photo(path);
        input.results.insert(path, analysisResult(false, 0.1, 0.001, Error::Success));
    }
    const QString html = CReportLayout::html(input);
    ASSERT_TRUE(parse(html).error.isEmpty());
    for (const SCase& c : cases)
        EXPECT_TRUE(html.contains(QStringLiteral("<td><h3>%1</h3>").arg(QString::fromUtf8(c.html)))) << c.path;
}

// Names that differ only by spaces at their ends read apart in the report's text, each the way
// the window shows it.
TEST(ReportLayout, NamesDifferingOnlyInEndSpacesReadApartAsInTheWindow)
{
    const QStringList names = {QStringLiteral(" lead.jpg"), QStringLiteral("  lead.jpg"), QStringLiteral("lead.jpg"),
                               QStringLiteral("lead.jpg "), QStringLiteral(" lead.jpg  ")};
    CReportLayout::SInput input = baseInput();
    for (const QString& name : names) {
        const QString path = Folder + QStringLiteral("/") + name;
        input.photos << photo(path);
        input.results.insert(path, analysisResult(false, 0.1, 0.001, Error::Success));
    }
    const SParsed parsed = parse(CReportLayout::html(input));
    ASSERT_TRUE(parsed.error.isEmpty()) << parsed.error.toStdString();
    ASSERT_EQ(parsed.photoRows.size(), names.size());
    QSet<QString> read;
    for (int i = 0; i < names.size(); ++i) {
        const QString shown = parsed.photoRows.at(i).at(1).section(QLatin1Char('\n'), 0, 0);
        EXPECT_EQ(shown, qutils::visibleEdgeSpaces(names.at(i))) << names.at(i).toStdString();
        read.insert(shown.simplified());
    }
    EXPECT_EQ(read.size(), names.size());
}

TEST(ReportLayout, PhotosFolderIsRemovedOnlyAtTheStartOfAPath)
{
    struct SCase
    {
        const char* path;
        const char* shown;
    };
    const SCase cases[] = {
        {"/cases/photos/a.jpg", "a.jpg"},
        {"/cases/photos/sub/cases/photos/b.jpg", "sub/cases/photos/b.jpg"},
        {"/archive/cases/photos/c.jpg", "/archive/cases/photos/c.jpg"},
        {"/cases/photos2/d.jpg", "/cases/photos2/d.jpg"},
    };
    CReportLayout::SInput input = baseInput();
    for (const SCase& c : cases) {
        input.photos << photo(QString::fromUtf8(c.path));
        input.results.insert(QString::fromUtf8(c.path), analysisResult(false, 0.1, 0.001, Error::Success));
    }
    const SParsed parsed = parse(CReportLayout::html(input));
    ASSERT_TRUE(parsed.error.isEmpty()) << parsed.error.toStdString();
    ASSERT_EQ(parsed.photoRows.size(), int(std::size(cases)));
    for (int i = 0; i < parsed.photoRows.size(); ++i)
        EXPECT_EQ(parsed.photoRows.at(i).at(1).section(QLatin1Char('\n'), 0, 0), QString::fromUtf8(cases[i].shown));
}

TEST(ReportLayout, CategoryFollowsTheGalleryLimitsAndOnlySuccessfulMatchesCount)
{
    struct SCase
    {
        bool matched;
        double probability;
        int code;
        bool skipOtherCameras;
        CReportLayout::Category category;
    };
    const SCase cases[] = {
        {true, 1.0, Error::Success, false, CReportLayout::VeryHigh},
        {true, 0.999, Error::Success, false, CReportLayout::VeryHigh},
        {true, 0.99899, Error::Success, false, CReportLayout::High},
        {true, 0.995, Error::Success, true, CReportLayout::High},
        {true, 0.99, Error::Success, false, CReportLayout::Medium},
        {true, 0.98999, Error::Success, false, CReportLayout::Low},
        {true, 0.0, Error::Success, false, CReportLayout::Low},
        {false, 1.0, Error::Success, false, CReportLayout::NotFound},
        {false, 1.0, Error::Success, true, CReportLayout::NotFound},
        // A failed analysis is never a match, whatever its figures say.
        {true, 1.0, Error::BrokenImage, false, CReportLayout::Unanalysed},
        {true, 1.0, Error::Invalid, false, CReportLayout::Unanalysed},
        {false, 0.0, Error::BrokenMetadata, true, CReportLayout::Unanalysed},
        // Another camera's photo is skipped only when the analysis was asked to.
        {false, 0.0, Error::InconsistentMetadata, true, CReportLayout::Skipped},
        {false, 0.0, Error::InconsistentMetadata, false, CReportLayout::Unanalysed},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(CReportLayout::category(analysisResult(c.matched, c.probability, 0.01, c.code), c.skipOtherCameras),
                  c.category)
            << c.matched << ' ' << c.probability << ' ' << c.code << ' ' << c.skipOtherCameras;
}

TEST(ReportLayout, SummaryCountsEveryResultWhateverTheFilterShows)
{
    CReportLayout::SInput input = baseInput();
    input.filter = 2;
    const double probabilities[] = {0.9999, 0.9991, 0.996, 0.991, 0.5};
    for (int i = 0; i < 5; ++i)
        input.results.insert(QStringLiteral("/cases/photos/m%1.jpg").arg(i), analysisResult(true, probabilities[i], 0.02, Error::Success));
    for (int i = 0; i < 3; ++i)
        input.results.insert(QStringLiteral("/cases/photos/n%1.jpg").arg(i), analysisResult(false, 0.2, 0.001, Error::Success));
    input.results.insert(QStringLiteral("/cases/photos/broken.jpg"), analysisResult(false, 0, 0, Error::BrokenImage));
    // Failed analyses exclude no camera, whatever their figures say.
    input.results.insert(QStringLiteral("/cases/photos/cut.jpg"), analysisResult(true, 1.0, 0.02, Error::BrokenImage));
    input.results.insert(QStringLiteral("/cases/photos/small.jpg"), analysisResult(false, 0, 0, Error::SmallResolution));
    input.skipOtherCameras = true;
    input.results.insert(QStringLiteral("/cases/photos/other.jpg"), analysisResult(false, 0, 0, Error::InconsistentMetadata));
    // The report shows one photo, the summary all twelve.
    input.photos << photo(QStringLiteral("/cases/photos/m2.jpg"));

    const SParsed parsed = parse(CReportLayout::html(input));
    ASSERT_TRUE(parsed.error.isEmpty()) << parsed.error.toStdString();
    const QStringList expected{
        QStringLiteral("Photos path=/cases/photos"),
        QStringLiteral("Photos analyzed=8"),
        QStringLiteral("Fingerprints found with very high probability=2"),
        QStringLiteral("Fingerprints found with high probability=1"),
        QStringLiteral("Fingerprints found with medium probability=1"),
        QStringLiteral("Fingerprints found with low probability=1"),
        QStringLiteral("Fingerprints not found=3"),
        QStringLiteral("Photos that could not be analyzed=3"),
        QStringLiteral("Photos skipped (different camera)=1"),
        QStringLiteral("Report filter=Fingerprint found with high probability"),
    };
    for (const QString& line : expected)
        EXPECT_TRUE(parsed.summary.contains(line)) << line.toStdString();
    // The line of its own follows the non-matches.
    EXPECT_EQ(parsed.summary.indexOf(QStringLiteral("Photos that could not be analyzed=3")),
              parsed.summary.indexOf(QStringLiteral("Fingerprints not found=3")) + 1);
    EXPECT_EQ(parsed.photoRows.size(), 1);
}

// A report of one filter entry lists as many photos as the summary gives that entry, whichever
// entry it is: the page picks the photos by the same states the summary counts.
TEST(ReportLayout, FilteredReportListsAsManyPhotosAsItsSummaryLineCounts)
{
    CAnalysisTally tally(16, true);
    CReportLayout::SInput all = baseInput();
    all.skipOtherCameras = true;
    const SAnalysisResult results[] = {
        analysisResult(true, 0.9999, 0.1, Error::Success),        analysisResult(true, 0.9995, 0.1, Error::Success),
        analysisResult(true, 0.996, 0.1, Error::Success),         analysisResult(true, 0.993, 0.1, Error::Success),
        analysisResult(true, 0.4, 0.1, Error::Success),           analysisResult(false, 0.2, 0.001, Error::Success),
        analysisResult(false, 0.2, 0.001, Error::Success),        analysisResult(false, 0.2, 0.001, Error::Success),
        analysisResult(false, 0, 0, Error::BrokenImage),          analysisResult(true, 1.0, 0.02, Error::NotSupportedFormat),
        analysisResult(false, 0, 0, Error::BrokenMetadata),       analysisResult(false, 0, 0, Error::InconsistentMetadata),
        analysisResult(false, 0, 0, Error::InconsistentMetadata), analysisResult(false, 0, 0, Error::Fatal),
    };
    QMap<int, QList<CReportLayout::SPhoto>> byState;
    for (int i = 0; i < int(std::size(results)); ++i) {
        const QString path = QStringLiteral("/cases/photos/%1.jpg").arg(i);
        all.results.insert(path, results[i]);
        byState[tally.record(results[i]).state] << photo(path);
    }
    const struct
    {
        int entry;
        const char* line;
    } entries[] = {
        {CAnalysisTally::VeryHigh, "Fingerprints found with very high probability"},
        {CAnalysisTally::High, "Fingerprints found with high probability"},
        {CAnalysisTally::Medium, "Fingerprints found with medium probability"},
        {CAnalysisTally::Low, "Fingerprints found with low probability"},
        {CAnalysisTally::NotFound, "Fingerprints not found"},
        {CAnalysisTally::Unanalysed, "Photos that could not be analyzed"},
        {CAnalysisTally::Skipped, "Photos skipped (different camera)"},
    };
    for (const auto& e : entries) {
        SCOPED_TRACE(e.line);
        CReportLayout::SInput input = all;
        input.filter = e.entry;
        input.photos = byState.value(CAnalysisTally::stateMask(e.entry));
        const SParsed parsed = parse(CReportLayout::html(input));
        ASSERT_TRUE(parsed.error.isEmpty()) << parsed.error.toStdString();
        EXPECT_EQ(parsed.photoRows.size(), tally.count(e.entry));
        EXPECT_TRUE(parsed.summary.contains(QStringLiteral("%1=%2").arg(QLatin1String(e.line)).arg(parsed.photoRows.size())))
            << parsed.summary.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(parsed.summary.contains(QStringLiteral("Photos analyzed=%1").arg(tally.analysed())));
        EXPECT_TRUE(parsed.summary.contains(QStringLiteral("Report filter=") + CReportLayout::filterText(e.entry)));
    }
}

TEST(ReportLayout, ResultColumnTellsMatchNoMatchOrTheFailure)
{
    struct SCase
    {
        const char* name;
        bool hasResult;
        SAnalysisResult result;
        QStringList lines;
    };
    const SCase cases[] = {
        {"very.jpg", true, analysisResult(true, 0.99953, 0.0412345678, Error::Success),
         {QStringLiteral("Match: very high probability"), QStringLiteral("Probability: 0.99953"), QStringLiteral("Correlation: 0.0412346")}},
        {"high.jpg", true, analysisResult(true, 0.995, 0.03, Error::Success),
         {QStringLiteral("Match: high probability"), QStringLiteral("Probability: 0.995"), QStringLiteral("Correlation: 0.03")}},
        {"low.jpg", true, analysisResult(true, 0.98999, 1e-5, Error::Success),
         {QStringLiteral("Match: low probability"), QStringLiteral("Probability: 0.98999"), QStringLiteral("Correlation: 1e-05")}},
        {"none.jpg", true, analysisResult(false, 0.3, 0.001, Error::Success), {QStringLiteral("No match")}},
        {"broken.jpg", true, analysisResult(false, 0, 0, Error::BrokenImage), {QStringLiteral("File cannot be opened")}},
        {"other.jpg", true, analysisResult(false, 0, 0, Error::InconsistentMetadata), {QStringLiteral("Skipped: different camera")}},
        {"missing.jpg", false, SAnalysisResult(), {QStringLiteral("Unknown error")}},
    };
    CReportLayout::SInput input = baseInput();
    input.skipOtherCameras = true;
    for (const SCase& c : cases) {
        const QString path = Folder + QLatin1Char('/') + QString::fromUtf8(c.name);
        input.photos << photo(path);
        if (c.hasResult)
            input.results.insert(path, c.result);
    }
    const SParsed parsed = parse(CReportLayout::html(input));
    ASSERT_TRUE(parsed.error.isEmpty()) << parsed.error.toStdString();
    ASSERT_EQ(parsed.photoRows.size(), int(std::size(cases)));
    for (int i = 0; i < parsed.photoRows.size(); ++i) {
        QStringList lines = parsed.photoRows.at(i).at(1).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (QString& line : lines)
            line = line.trimmed();
        lines.removeAll(QString());
        EXPECT_EQ(lines, QStringList{QString::fromUtf8(cases[i].name)} + cases[i].lines) << cases[i].name;
    }
}

TEST(ReportLayout, ExifColumnListsTheChosenPropertiesInOrder)
{
    EXIFMetadataTexts exif;
    // Inserted out of order, with properties the report does not show and an empty text.
    exif.insert(EXIFMetadataProperty::FNumber, QStringLiteral("f/8"));
    exif.insert(EXIFMetadataProperty::Software, QStringLiteral("Ver.2.00"));
    exif.insert(EXIFMetadataProperty::Resolution, QStringLiteral("3008 x 2000"));
    exif.insert(EXIFMetadataProperty::CameraModel, QStringLiteral("%1 %2"));
    exif.insert(EXIFMetadataProperty::GPSLatitude, QString());
    exif.insert(EXIFMetadataProperty::ExposureTime, QStringLiteral("1/60 s"));

    CReportLayout::SInput input = baseInput();
    const QString path = Folder + QStringLiteral("/a.jpg");
    input.results.insert(path, analysisResult(false, 0.1, 0.001, Error::Success));
    input.photos << photo(path, exif) << photo(path, EXIFMetadataTexts(), false) << photo(path, EXIFMetadataTexts(), true);

    const SParsed parsed = parse(CReportLayout::html(input));
    ASSERT_TRUE(parsed.error.isEmpty()) << parsed.error.toStdString();
    ASSERT_EQ(parsed.photoRows.size(), 3);
    EXPECT_EQ(parsed.photoRows.at(0).at(2).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
              (QStringList{QStringLiteral("Resolution: 3008 x 2000"), QStringLiteral("Model: %1 %2"),
                           QStringLiteral("Exposure Time: 1/60 s"), QStringLiteral("F-number: f/8")}));
    EXPECT_EQ(parsed.photoRows.at(1).at(2), QStringLiteral("No EXIF data in file"));
    EXPECT_EQ(parsed.photoRows.at(2).at(2), QStringLiteral("No EXIF data in file"));
}

TEST(ReportLayout, FingerprintTableListsEveryPropertyWithItsValue)
{
    CReportLayout::SInput input = baseInput();
    const QDateTime created(QDate(2025, 11, 2), QTime(8, 7, 6));
    input.properties.insert(InfoType::Width, qint64(3008));
    input.properties.insert(InfoType::NMSE, 0.125);
    input.properties.insert(InfoType::Model, QStringLiteral("NIKON D70"));
    input.properties.insert(InfoType::CreationDate, created);

    const SParsed parsed = parse(CReportLayout::html(input));
    ASSERT_TRUE(parsed.error.isEmpty()) << parsed.error.toStdString();
    const QStringList expected{
        QStringLiteral("Fingerprint path=/cases/device0.fnp"),
        QStringLiteral("Photo width=3008"),
        QStringLiteral("Photo height="),
        QStringLiteral("Camera model (EXIF)=NIKON D70"),
        QStringLiteral("Normalised mean square error (NMSE)=0.125"),
        QStringLiteral("Fingerprint created=") + QLocale::system().toString(created, QLocale::ShortFormat),
        QStringLiteral("Fingerprint description="),
    };
    for (const QString& line : expected)
        EXPECT_TRUE(parsed.summary.contains(line)) << line.toStdString();
    EXPECT_FALSE(parsed.text.contains(QStringLiteral("invalid")));
    EXPECT_TRUE(parsed.text.contains(QStringLiteral("Generated by version 1.2.3.4 (x64) on ")
                                     + QLocale::system().toString(input.generated, QLocale::ShortFormat)));
}

TEST(ReportLayout, NoPhotosLeavesTheHeaderRowOnly)
{
    const QString html = CReportLayout::html(baseInput());
    const SParsed parsed = parse(html);
    ASSERT_TRUE(parsed.error.isEmpty()) << parsed.error.toStdString();
    EXPECT_TRUE(parsed.photoRows.isEmpty());
    EXPECT_TRUE(parsed.text.contains(QStringLiteral("|Photo|Result|EXIF|")));
    EXPECT_TRUE(parsed.images.isEmpty());
    EXPECT_TRUE(parsed.summary.contains(QStringLiteral("Photos analyzed=0")));
}

TEST(ReportLayout, FilterTexts)
{
    const QStringList texts{QStringLiteral("All photos"),
                            QStringLiteral("Fingerprint found with very high probability"),
                            QStringLiteral("Fingerprint found with high probability"),
                            QStringLiteral("Fingerprint found with medium probability"),
                            QStringLiteral("Fingerprint found with low probability"),
                            QStringLiteral("Fingerprint not found"),
                            QStringLiteral("Photos that could not be analyzed"),
                            QStringLiteral("Photos skipped (different camera)"),
                            QStringLiteral("Non-processed photos")};
    for (int filter = 0; filter < texts.size(); ++filter)
        EXPECT_EQ(CReportLayout::filterText(filter), texts.at(filter));

    testsupport::LogCapture log;
    EXPECT_TRUE(CReportLayout::filterText(9).isEmpty());
    EXPECT_TRUE(CReportLayout::filterText(-1).isEmpty());
    // Other threads of the test process may log meanwhile: only this file's lines count.
    EXPECT_EQ(log.text().count(QStringLiteral("reportlayout.cpp(")), 2) << log.text().toStdString();
}

} // namespace
