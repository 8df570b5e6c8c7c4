// What the analysis page shows of a run, without the page: each photo's text and state by its
// result, the counters, the progress line, the summary and the report's selection.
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

TEST(AnalysisTally, EachResultGetsItsTextStateAndCounter)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct
    {
        const char* name;
        bool matched;
        double probability;
        int code;
        const char* text;
        int state;
        int entry; // the filter entry whose count grows; 0: none
        bool analysed;
    } cases[] = {
        {"exactly very high", true, 0.999, 1, "<b>Match: very high probability</b>", 16, 1, true},
        {"just under very high", true, 0.99899, 1, "<b>Match: high probability</b>", 32, 2, true},
        {"exactly high", true, 0.995, 1, "<b>Match: high probability</b>", 32, 2, true},
        {"exactly medium", true, 0.99, 1, "<b>Match: medium probability</b>", 64, 3, true},
        {"low", true, 0.98, 1, "<b>Match: low probability</b>", 128, 4, true},
        {"not a number", true, nan, 1, "<b>Match: low probability</b>", 128, 4, true},
        {"no match", false, 0.0, 1, "<b>No match</b>", 256, 5, true},
        // Failed analyses show under the not-found filter entry but are counted apart.
        {"unreadable", false, 0.0, 4, "<b>File cannot be opened</b>", 256, 5, false},
        {"matched but failed", true, 0.9999, 4, "<b>File cannot be opened</b>", 256, 5, false},
        {"other camera", false, 0.0, 7, "<b>Photo metadata is inconsistent</b>", 256, 5, false},
        {"too small", false, 0.0, 9, "<b>Photo has too small resolution</b>", 256, 5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CAnalysisTally tally(3);
        const CAnalysisTally::SOutcome outcome = tally.record(analysisResult(c.matched, c.probability, 0.01, c.code));
        EXPECT_EQ(outcome.text, QString::fromLatin1(c.text));
        EXPECT_EQ(outcome.state, c.state);
        for (int entry = 1; entry <= 5; ++entry)
            EXPECT_EQ(tally.count(entry), entry == c.entry ? 1 : 0) << "entry " << entry;
        EXPECT_EQ(tally.processed(), c.entry ? 1 : 0);
        EXPECT_EQ(tally.found(), c.entry >= 1 && c.entry <= 4 ? 1 : 0);
        EXPECT_EQ(tally.notMatched(), c.entry == 5 && c.analysed ? 1 : 0);
        EXPECT_EQ(tally.unanalysed(), c.analysed ? 0 : 1);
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
    CAnalysisTally none(20);
    const QString empty = none.summaryText(0, 1234);
    EXPECT_EQ(empty, QStringLiteral("Photos analyzed: 0/20<br>Fingerprints found: 0<br>Fingerprints not found: 0<br>"
                                    "Photos that could not be analyzed: 0<br>"
                                    "Time elapsed: 1.23&nbsp;s<br>Average time per image: \u2013"));
    EXPECT_TRUE(hasNoNumberTrouble(empty));

    CAnalysisTally run(20);
    for (int i = 0; i < 10; ++i)
        run.record(analysisResult(true, 0.9995, 0.05, 1));
    for (int i = 0; i < 10; ++i)
        run.record(analysisResult(false, 0.0, 0.001, 1));
    EXPECT_EQ(run.summaryText(20, 5000),
              QStringLiteral("Photos analyzed: 20/20<br>Fingerprints found: 10<br>Fingerprints not found: 10<br>"
                             "Photos that could not be analyzed: 0<br>"
                             "Time elapsed: 5.00&nbsp;s<br>Average time per image: 0.25&nbsp;s"));
}

// A folder of 17: four matches, two real non-matches and eleven photos cut, zero-filled, too
// small or not photos at all. Only the two exclude the camera; the filter entry still shows 13.
TEST(AnalysisTally, UnreadablePhotosAreNotCountedAsFingerprintsNotFound)
{
    CAnalysisTally run(17);
    for (int i = 0; i < 4; ++i)
        run.record(analysisResult(true, 0.9995, 0.05, Error::Success));
    for (int i = 0; i < 2; ++i)
        run.record(analysisResult(false, 0.1, 0.001, Error::Success));
    const int failures[] = {Error::BrokenImage, Error::BrokenImage, Error::BrokenImage, Error::BrokenImage,
                            Error::BrokenImage, Error::NotSupportedFormat, Error::NotSupportedFormat, Error::SmallResolution,
                            Error::ImageFingerprintInconsistentSize, Error::BrokenMetadata, Error::Fatal};
    for (const int code : failures)
        run.record(analysisResult(false, 0.0, 0.0, code));

    EXPECT_EQ(run.summaryText(17, 3400),
              QStringLiteral("Photos analyzed: 17/17<br>Fingerprints found: 4<br>Fingerprints not found: 2<br>"
                             "Photos that could not be analyzed: 11<br>"
                             "Time elapsed: 3.40&nbsp;s<br>Average time per image: 0.20&nbsp;s"));
    EXPECT_EQ(run.processed(), 17);
    EXPECT_EQ(run.count(CAnalysisTally::NotFound), 13);
    EXPECT_EQ(run.reportSelectionText(CAnalysisTally::NotFound), QStringLiteral("13 photos selected for report"));
    EXPECT_FALSE(run.selectsNothing(CAnalysisTally::NotFound));
}

TEST(AnalysisTally, ReportSelectionFollowsTheFilterEntry)
{
    CAnalysisTally nothing(20);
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
        {&nothing, 0, true, "All 0 processed photos selected for report"},
        {&some, 0, false, "All 3 processed photos selected for report"},
        {&some, 1, false, "2 photos selected for report"},
        {&some, 2, true, "0 photos selected for report"},
        {&some, 5, false, "1 photos selected for report"},
        {&some, 6, true, "No processed photos selected for report"},
        {&some, 7, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.tally->selectsNothing(c.entry), c.nothing);
        EXPECT_EQ(c.tally->reportSelectionText(c.entry), QString::fromLatin1(c.text));
    }
}
