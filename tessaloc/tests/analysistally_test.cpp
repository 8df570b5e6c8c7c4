// What the analysis page shows of a run, without the page: each photo's text and state by its
// result, the counters, the progress line, the summary and the report's selection.
#include "testfiles.h"
#include "testsupport.h"

#include <tessaloc/analysistally.h>

#include <gtest/gtest.h>

#include <limits>

using testsupport::analysisResult;

namespace {

bool hasNoNumberTrouble(const QString& text)
{
    const QString lower = text.toLower();
    return !lower.contains(QLatin1String("nan")) && !lower.contains(QLatin1String("inf"));
}

} // namespace

TEST(AnalysisTally, EachResultGetsItsTextStateAndEntry)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct
    {
        const char* name;
        bool skipOtherCameras;
        bool matched;
        double probability;
        int code;
        const char* text;
        int state;
        int entry; // the filter entry whose count grows
    } cases[] = {
        {"exactly very high", false, true, 0.999, 1, "<b>Match: very high probability</b>", 16, CAnalysisTally::VeryHigh},
        {"just under very high", false, true, 0.99899, 1, "<b>Match: high probability</b>", 32, CAnalysisTally::High},
        {"exactly high", false, true, 0.995, 1, "<b>Match: high probability</b>", 32, CAnalysisTally::High},
        {"exactly medium", false, true, 0.99, 1, "<b>Match: medium probability</b>", 64, CAnalysisTally::Medium},
        {"low", false, true, 0.98, 1, "<b>Match: low probability</b>", 128, CAnalysisTally::Low},
        {"not a number", false, true, nan, 1, "<b>Match: low probability</b>", 128, CAnalysisTally::Low},
        {"no match", false, false, 0.0, 1, "<b>No match</b>", 256, CAnalysisTally::NotFound},
        {"no match, skipping on", true, false, 0.0, 1, "<b>No match</b>", 256, CAnalysisTally::NotFound},
        // A failure excludes no camera: it is counted apart from the non-matches.
        {"unreadable", false, false, 0.0, 4, "<b>File cannot be opened</b>", 512, CAnalysisTally::Unanalysed},
        {"matched but failed", false, true, 0.9999, 4, "<b>File cannot be opened</b>", 512, CAnalysisTally::Unanalysed},
        {"too small", true, false, 0.0, 9, "<b>Photo has too small resolution</b>", 512, CAnalysisTally::Unanalysed},
        {"EXIF unreadable while skipping", true, false, 0.0, 5, "<b>Photo header contains incorrect length</b>", 512,
         CAnalysisTally::Unanalysed},
        {"engine stopped", false, false, 0.0, 2, "<b>Fatal error</b>", 512, CAnalysisTally::Unanalysed},
        // The user asked to leave other cameras out: no failure, no verdict.
        {"other camera, skipping on", true, false, 0.0, 7, "<b>Skipped: different camera</b>", 1024, CAnalysisTally::Skipped},
        {"inconsistent metadata, skipping off", false, false, 0.0, 7, "<b>Photo metadata is inconsistent</b>", 512,
         CAnalysisTally::Unanalysed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CAnalysisTally tally(3, c.skipOtherCameras);
        const CAnalysisTally::SOutcome outcome = tally.record(analysisResult(c.matched, c.probability, 0.01, c.code));
        EXPECT_EQ(outcome.text, QString::fromLatin1(c.text));
        EXPECT_EQ(outcome.state, c.state);
        EXPECT_EQ(outcome.state, CAnalysisTally::stateMask(c.entry)) << "the entry's filter shows the photo";
        for (int entry = CAnalysisTally::VeryHigh; entry < CAnalysisTally::NotProcessed; ++entry)
            EXPECT_EQ(tally.count(entry), entry == c.entry ? 1 : 0) << "entry " << entry;
        EXPECT_EQ(tally.count(CAnalysisTally::All), 3);
        EXPECT_EQ(tally.count(CAnalysisTally::NotProcessed), 2);
        EXPECT_EQ(tally.processed(), 1);
        EXPECT_EQ(tally.found(), c.entry <= CAnalysisTally::Low ? 1 : 0);
        EXPECT_EQ(tally.analysed(), c.entry <= CAnalysisTally::NotFound ? 1 : 0);
    }
}

TEST(AnalysisTally, TimesAreWrittenInDaysHoursMinutesAndTwoDigitSeconds)
{
    const struct
    {
        qint64 ms;
        const char* text;
    } cases[] = {
        {59000, "0h 0m 59s"},       {61000, "0h 1m 01s"},        {90061000, "1d 1h 1m 01s"},
        {-1, "unknown"},            {0, "0h 0m 00s"},            {3599999, "0h 59m 59s"},
        {86399999, "23h 59m 59s"},  {86400000, "1d 0h 0m 00s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CAnalysisTally::formatTime(c.ms), QString::fromLatin1(c.text)) << c.ms;
}

TEST(AnalysisTally, ProgressLineEstimatesTheRemainingTimeFromThePhotosDone)
{
    const struct
    {
        int photos;
        int done;
        qint64 elapsed;
        qint64 elapsedAgain;
        const char* text;
    } cases[] = {
        {20, 5, 1000, 1000, "Processed 5 of 20 (25.00 %) (remaining time: 0h 0m 03s)"},
        {3, 1, 1000, 1000, "Processed 1 of 3 (33.33 %) (remaining time: 0h 0m 02s)"},
        {20, 20, 9000, 9000, "Processed 20 of 20 (100.00 %) (remaining time: 0h 0m 00s)"},
        // Time went on between the two readings: a little less remains.
        {20, 10, 1000, 1500, "Processed 10 of 20 (50.00 %) (remaining time: 0h 0m 00s)"},
        {20, 0, 0, 0, "Processed 0 of 20 (0.00 %) (remaining time: unknown)"},
        {0, 0, 1000, 1000, "Processed 0 of 0 (0.00 %) (remaining time: unknown)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CAnalysisTally tally(c.photos);
        for (int i = 0; i < c.done; ++i)
            tally.record(analysisResult(false, 0.0, 0.0, 1));
        const QString text = tally.progressText(c.elapsed, c.elapsedAgain);
        EXPECT_EQ(text, QString::fromLatin1(c.text));
        EXPECT_TRUE(hasNoNumberTrouble(text));
    }
}

TEST(AnalysisTally, SummaryCountsTheRunAndHasNoAverageWithoutAPhoto)
{
    // Whether or not the run reached every photo, no placeholder is left unfilled or missing: Qt
    // would say so in the log.
    testsupport::LogCapture log;
    CAnalysisTally none(20);
    const QString empty = none.summaryText(1234);
    EXPECT_EQ(empty, QStringLiteral("Photos analyzed: 0/20<br>Fingerprints found: 0<br>Fingerprints not found: 0<br>"
                                    "Photos that could not be analyzed: 0<br>Photos skipped (different camera): 0<br>"
                                    "Photos not processed: 20<br>"
                                    "Time elapsed: 1.23&nbsp;s<br>Average time per image: \u2013"));
    EXPECT_TRUE(hasNoNumberTrouble(empty));

    CAnalysisTally run(20);
    for (int i = 0; i < 10; ++i)
        run.record(analysisResult(true, 0.9995, 0.05, 1));
    for (int i = 0; i < 10; ++i)
        run.record(analysisResult(false, 0.0, 0.001, 1));
    EXPECT_EQ(run.summaryText(5000),
              QStringLiteral("Photos analyzed: 20/20<br>Fingerprints found: 10<br>Fingerprints not found: 10<br>"
                             "Photos that could not be analyzed: 0<br>Photos skipped (different camera): 0<br>"
                             "Time elapsed: 5.00&nbsp;s<br>Average time per image: 0.25&nbsp;s"));
    EXPECT_FALSE(log.text().contains(QLatin1String("QString::arg"))) << log.text().toStdString();
}

// A cancelled run of 44 photos with the skip option on: 10 matches, 18 real non-matches, 8 photos
// that could not be analysed and 6 of another camera; 2 were never reached. The filter, the
// summary and the report's selection count every photo once, and in the same place.
TEST(AnalysisTally, FilterSummaryAndReportSelectionAgree)
{
    CAnalysisTally run(44, true);
    for (int i = 0; i < 10; ++i)
        run.record(analysisResult(true, i < 4 ? 0.9995 : 0.991, 0.05, Error::Success));
    for (int i = 0; i < 18; ++i)
        run.record(analysisResult(false, 0.1, 0.001, Error::Success));
    const int failures[] = {Error::BrokenImage, Error::BrokenImage, Error::NotSupportedFormat, Error::SmallResolution,
                            Error::ImageFingerprintInconsistentSize, Error::BrokenMetadata, Error::LargeResolution, Error::Fatal};
    for (const int code : failures)
        run.record(analysisResult(false, 0.0, 0.0, code));
    for (int i = 0; i < 6; ++i)
        run.record(analysisResult(false, 0.0, 0.0, Error::InconsistentMetadata));

    EXPECT_EQ(run.filterTexts(),
              QStringList({"All (44)", "Very high probability (4)", "High probability (0)", "Medium probability (6)",
                           "Low probability (0)", "Fingerprint not found (18)", "Could not be analyzed (8)",
                           "Skipped, different camera (6)", "Not processed (2)"}));
    EXPECT_EQ(run.summaryText(4200),
              QStringLiteral("Photos analyzed: 28/44<br>Fingerprints found: 10<br>Fingerprints not found: 18<br>"
                             "Photos that could not be analyzed: 8<br>Photos skipped (different camera): 6<br>"
                             "Photos not processed: 2<br>"
                             "Time elapsed: 4.20&nbsp;s<br>Average time per image: 0.10&nbsp;s"));
    int entries = 0;
    for (int entry = CAnalysisTally::VeryHigh; entry < CAnalysisTally::EntryCount; ++entry)
        entries += run.count(entry);
    EXPECT_EQ(entries, run.count(CAnalysisTally::All));
    EXPECT_EQ(run.processed(), 42);
    EXPECT_EQ(run.reportSelectionText(CAnalysisTally::All), QStringLiteral("All 42 processed photos selected for report"));
    EXPECT_EQ(run.reportSelectionText(CAnalysisTally::NotFound), QStringLiteral("18 photos selected for report"));
    EXPECT_EQ(run.reportSelectionText(CAnalysisTally::Unanalysed), QStringLiteral("8 photos selected for report"));
    EXPECT_EQ(run.reportSelectionText(CAnalysisTally::Skipped), QStringLiteral("6 photos selected for report"));
}

TEST(AnalysisTally, ReportSelectionFollowsTheFilterEntry)
{
    CAnalysisTally nothing(20);
    CAnalysisTally one(20);
    one.record(analysisResult(false, 0.0, 0.0, Error::BrokenImage));
    CAnalysisTally some(20);
    some.record(analysisResult(true, 0.9999, 0.05, 1));
    some.record(analysisResult(true, 0.9999, 0.05, 1));
    some.record(analysisResult(false, 0.0, 0.0, 1));
    const struct
    {
        const CAnalysisTally* tally;
        int entry;
        bool nothing;
        const char* text;
    } cases[] = {
        {&nothing, CAnalysisTally::All, true, "No processed photos selected for report"},
        {&one, CAnalysisTally::All, false, "1 processed photo selected for report"},
        {&one, CAnalysisTally::Unanalysed, false, "1 photo selected for report"},
        {&one, CAnalysisTally::NotFound, true, "0 photos selected for report"},
        {&some, CAnalysisTally::All, false, "All 3 processed photos selected for report"},
        {&some, CAnalysisTally::VeryHigh, false, "2 photos selected for report"},
        {&some, CAnalysisTally::High, true, "0 photos selected for report"},
        {&some, CAnalysisTally::NotFound, false, "1 photo selected for report"},
        {&some, CAnalysisTally::Skipped, true, "0 photos selected for report"},
        {&some, CAnalysisTally::NotProcessed, true, "No processed photos selected for report"},
        // The page reports an unknown entry's photos as all of them.
        {&some, CAnalysisTally::EntryCount, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.tally->selectsNothing(c.entry), c.nothing);
        EXPECT_EQ(c.tally->reportSelectionText(c.entry), QString::fromLatin1(c.text));
    }
    EXPECT_EQ(CAnalysisTally::allPhotosText(1), QStringLiteral("1 photo selected"));
    EXPECT_EQ(CAnalysisTally::allPhotosText(7), QStringLiteral("All 7 photos selected"));
}
