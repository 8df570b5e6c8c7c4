/*
 * Checks that the gallery filter lets through just the photos whose state bit is in its mask. The
 * fixture fills an image model with one photo per state and puts the filter on top, so the tests
 * change masks or source states and read back what the filter shows. A model tester watches the
 * filter throughout and aborts the run on an inconsistent row signal or index.
 */
#include "modeltestsupport.h"

#include <tessaloc/galleryfiltermodel.h>
#include <tessaloc/imagemodel.h>

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <memory>
#include <vector>

namespace {

// One photo per state: none stored (reads 2), then every state.
const int kStates[] = {0, CImageModel::Started, CImageModel::Waiting, CImageModel::VeryHigh, CImageModel::High,
                       CImageModel::Medium, CImageModel::Low, CImageModel::NotFound, CImageModel::Unanalysed,
                       CImageModel::Skipped};
constexpr int kRows = int(std::size(kStates));

class GalleryFilterModelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QFileInfoList files;
        for (int row = 0; row < kRows; ++row)
            files.append(QFileInfo(QStringLiteral("/photos/%1.jpg").arg(row)));
        m_model.setFiles(files);
        // Row 0 is passed over so that it keeps no stored state; the filter must then go by the
        // state the row reads, 2.
        for (int row = 0; row < kRows; ++row)
            if (kStates[row])
                m_model.setState(row, CImageModel::State(kStates[row]));
        m_filter.setSourceModel(&m_model);
        m_tester = std::make_unique<QAbstractItemModelTester>(&m_filter, QAbstractItemModelTester::FailureReportingMode::Fatal);
    }

    // The states of the rows the filter shows, in order.
    std::vector<int> shownStates() const
    {
        std::vector<int> states;
        for (int row = 0; row < m_filter.rowCount(); ++row)
            states.push_back(m_filter.index(row, 0).data(CImageModel::ItemStateRole).toInt());
        return states;
    }

    CImageModel m_model;
    CGalleryFilterModel m_filter;
    // Declared last and so destroyed first, while the filter it watches and the filter's source
    // still exist.
    std::unique_ptr<QAbstractItemModelTester> m_tester;
};

} // namespace

TEST_F(GalleryFilterModelTest, ShowsTheRowsWhoseStateIsInTheMask)
{
    const struct
    {
        int mask;
        std::vector<int> shown;
    } cases[] = {
        {0xFFFF, {2, 4, 8, 16, 32, 64, 128, 256, 512, 1024}},
        {~CImageModel::ResultStates, {2, 4, 8}},  // every bit but those of the results: the photos not processed yet
        {16, {16}},
        {256, {256}},
        {512 | 1024, {512, 1024}},
        {0, {}},
    };
    EXPECT_EQ(m_filter.stateFilter(), CGalleryFilterModel::ShowAll);
    // The cases share one filter, so each mask is applied on top of the rows the previous one
    // left: from 16 to 256 one row goes and another comes, and 0 empties the view.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        m_filter.setStateFilter(c.mask);
        EXPECT_EQ(shownStates(), c.shown);
    }
}

TEST_F(GalleryFilterModelTest, ARowFollowsItsStateUnderTheMask)
{
    m_filter.setStateFilter(CImageModel::High);
    ASSERT_EQ(shownStates(), std::vector<int>{32});
    // Waiting photos turn into results as the analysis goes on.
    m_model.setState(2, CImageModel::High);
    // Row 2 went from 8 to 32 and joins row 4, which had 32 from the start.
    EXPECT_EQ(shownStates(), (std::vector<int>{32, 32}));
    m_model.setState(4, CImageModel::Low);
    EXPECT_EQ(shownStates(), std::vector<int>{32});
}

TEST_F(GalleryFilterModelTest, SettingTheSameMaskAgainEmitsNothing)
{
    m_filter.setStateFilter(CImageModel::NotFound);
    ASSERT_EQ(m_filter.rowCount(), 1);
    // The spies start after the first call, whose row changes would otherwise be counted. They are
    // held by pointer because a QSignalSpy can be neither copied nor moved into the vector.
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    spies.push_back(std::make_unique<QSignalSpy>(&m_filter, &QAbstractItemModel::rowsRemoved));
    spies.push_back(std::make_unique<QSignalSpy>(&m_filter, &QAbstractItemModel::rowsInserted));
    spies.push_back(std::make_unique<QSignalSpy>(&m_filter, &QAbstractItemModel::layoutChanged));
    spies.push_back(std::make_unique<QSignalSpy>(&m_filter, &QAbstractItemModel::modelReset));
    spies.push_back(std::make_unique<QSignalSpy>(&m_filter, &QAbstractItemModel::dataChanged));
    m_filter.setStateFilter(CImageModel::NotFound);
    for (const auto& spy : spies)
        EXPECT_EQ(spy->count(), 0) << spy->signal().constData();
    EXPECT_EQ(m_filter.rowCount(), 1);
}
