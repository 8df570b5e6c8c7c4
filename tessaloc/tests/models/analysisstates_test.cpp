// The states an analysis gives its photos and the counts of the gallery filter's entries, without
// a view: the results go through the tally into the image model as the analyze page hands them
// on, and each entry's mask shows exactly the photos the entry counts.
#include "analysisresult.h"
#include "modeltestsupport.h"

#include <tessaloc/analysistally.h>
#include <tessaloc/galleryfiltermodel.h>
#include <tessaloc/imagemodel.h>

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>

#include <memory>

namespace {

using testsupport::analysisResult;
typedef CAnalysisTally::SAnalysisResult SAnalysisResult;

enum Progress { Finished, GivenUp, Queued, Listed };

struct SPhoto
{
    const char* name;
    Progress progress;
    SAnalysisResult result;
    int entry;             // where the filter lists it
    int entryWithoutSkip;  // the same, when other cameras were not to be skipped
};

const SPhoto kPhotos[] = {
    {"very.jpg", Finished, analysisResult(true, 0.9999, 0.1, Error::Success), CAnalysisTally::VeryHigh, CAnalysisTally::VeryHigh},
    {"high.jpg", Finished, analysisResult(true, 0.996, 0.05, Error::Success), CAnalysisTally::High, CAnalysisTally::High},
    {"medium.jpg", Finished, analysisResult(true, 0.992, 0.04, Error::Success), CAnalysisTally::Medium, CAnalysisTally::Medium},
    {"low.jpg", Finished, analysisResult(true, 0.5, 0.01, Error::Success), CAnalysisTally::Low, CAnalysisTally::Low},
    {"no match.jpg", Finished, analysisResult(false, 0.1, 0.001, Error::Success), CAnalysisTally::NotFound, CAnalysisTally::NotFound},
    // Could not be analysed, for each reason an analysis gives.
    {"cut.jpg", Finished, analysisResult(false, 0, 0, Error::BrokenImage), CAnalysisTally::Unanalysed, CAnalysisTally::Unanalysed},
    {"matched but cut.jpg", Finished, analysisResult(true, 1.0, 0.2, Error::BrokenImage), CAnalysisTally::Unanalysed,
     CAnalysisTally::Unanalysed},
    {"format.tif", Finished, analysisResult(false, 0, 0, Error::NotSupportedFormat), CAnalysisTally::Unanalysed,
     CAnalysisTally::Unanalysed},
    {"small.png", Finished, analysisResult(false, 0, 0, Error::SmallResolution), CAnalysisTally::Unanalysed,
     CAnalysisTally::Unanalysed},
    {"huge.bmp", Finished, analysisResult(false, 0, 0, Error::LargeResolution), CAnalysisTally::Unanalysed,
     CAnalysisTally::Unanalysed},
    {"other size.jpg", Finished, analysisResult(false, 0, 0, Error::ImageFingerprintInconsistentSize), CAnalysisTally::Unanalysed,
     CAnalysisTally::Unanalysed},
    {"bad header.jpg", Finished, analysisResult(false, 0, 0, Error::BrokenMetadata), CAnalysisTally::Unanalysed,
     CAnalysisTally::Unanalysed},
    {"engine.jpg", Finished, analysisResult(false, 0, 0, Error::Fatal), CAnalysisTally::Unanalysed, CAnalysisTally::Unanalysed},
    // Left out by its EXIF camera, as asked.
    {"other camera.jpg", Finished, analysisResult(false, 0, 0, Error::InconsistentMetadata), CAnalysisTally::Skipped,
     CAnalysisTally::Unanalysed},
    // A cancelled run: one photo given up while it waited for memory, one never reached, and one
    // of a list whose states were not set.
    {"given up.jpg", GivenUp, SAnalysisResult(), CAnalysisTally::NotProcessed, CAnalysisTally::NotProcessed},
    {"queued.jpg", Queued, SAnalysisResult(), CAnalysisTally::NotProcessed, CAnalysisTally::NotProcessed},
    {"listed.jpg", Listed, SAnalysisResult(), CAnalysisTally::NotProcessed, CAnalysisTally::NotProcessed},
};
constexpr int kCount = int(std::size(kPhotos));

class AnalysisStatesTest : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        QFileInfoList files;
        for (const SPhoto& photo : kPhotos)
            files << QFileInfo(QStringLiteral("/cases/photos/") + QLatin1String(photo.name));
        m_model.setFiles(files);
        // As the analyze page does: every photo waits, then takes the state of its outcome.
        for (int row = 0; row < kCount; ++row) {
            if (kPhotos[row].progress != Listed)
                m_model.setState(row, CImageModel::Waiting);
        }
        for (int row = 0; row < kCount; ++row) {
            if (kPhotos[row].progress == GivenUp)
                m_model.setState(row, CImageModel::Started);
            if (kPhotos[row].progress != Finished)
                continue;
            m_model.setState(row, CImageModel::Started);
            const CAnalysisTally::SOutcome outcome = m_tally.record(kPhotos[row].result);
            m_model.setResult(row, kPhotos[row].result);
            m_model.setText(row, outcome.text);
            m_model.setState(row, CImageModel::State(outcome.state));
        }
        m_filter.setSourceModel(&m_model);
        m_tester = std::make_unique<QAbstractItemModelTester>(&m_filter, QAbstractItemModelTester::FailureReportingMode::Fatal);
    }

    static bool skipping() { return GetParam(); }
    static int entryOf(const SPhoto& photo) { return skipping() ? photo.entry : photo.entryWithoutSkip; }

    QStringList shownNames() const
    {
        QStringList names;
        for (int row = 0; row < m_filter.rowCount(); ++row)
            names << m_filter.index(row, 0).data(CImageModel::FileNameRole).toString();
        return names;
    }

    CAnalysisTally m_tally{kCount, skipping()};
    CImageModel m_model;
    CGalleryFilterModel m_filter;
    std::unique_ptr<QAbstractItemModelTester> m_tester;
};

} // namespace

TEST_P(AnalysisStatesTest, EachEntryShowsExactlyThePhotosItCounts)
{
    int listedOnce = 0;
    for (int entry = CAnalysisTally::All; entry < CAnalysisTally::EntryCount; ++entry) {
        SCOPED_TRACE(m_tally.filterText(entry).toStdString());
        QStringList expected;
        for (const SPhoto& photo : kPhotos)
            if (entry == CAnalysisTally::All || entryOf(photo) == entry)
                expected << QLatin1String(photo.name);
        m_filter.setStateFilter(CAnalysisTally::stateMask(entry));
        EXPECT_EQ(shownNames(), expected);
        EXPECT_EQ(m_tally.count(entry), expected.size());
        EXPECT_TRUE(m_tally.filterText(entry).endsWith(QStringLiteral("(%1)").arg(expected.size())));
        if (entry != CAnalysisTally::All)
            listedOnce += expected.size();
    }
    // The entries after "All" share the photos out: each is under exactly one.
    EXPECT_EQ(listedOnce, kCount);
    EXPECT_EQ(m_tally.processed(), kCount - 3);
    EXPECT_EQ(m_tally.analysed(), 5);
}

TEST_P(AnalysisStatesTest, APhotoMovesFromNotProcessedToItsResultsEntry)
{
    m_filter.setStateFilter(CAnalysisTally::stateMask(CAnalysisTally::NotProcessed));
    ASSERT_EQ(shownNames(), (QStringList{"given up.jpg", "queued.jpg", "listed.jpg"}));
    // The queued photo is analysed after all and could not be read.
    const int queued = kCount - 2;
    const SAnalysisResult unreadable = analysisResult(false, 0, 0, Error::BrokenImage);
    m_model.setState(queued, CImageModel::Started);
    EXPECT_EQ(shownNames(), (QStringList{"given up.jpg", "queued.jpg", "listed.jpg"}));
    m_model.setState(queued, CImageModel::State(m_tally.record(unreadable).state));
    EXPECT_EQ(shownNames(), (QStringList{"given up.jpg", "listed.jpg"}));
    EXPECT_EQ(m_tally.count(CAnalysisTally::NotProcessed), 2);
    m_filter.setStateFilter(CAnalysisTally::stateMask(CAnalysisTally::Unanalysed));
    EXPECT_TRUE(shownNames().contains(QStringLiteral("queued.jpg")));
    EXPECT_EQ(m_filter.rowCount(), m_tally.count(CAnalysisTally::Unanalysed));
}

INSTANTIATE_TEST_SUITE_P(Skip, AnalysisStatesTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "OtherCamerasSkipped" : "OtherCamerasAnalysed");
                         });
