// 64-bit task progress on an int progress bar: ranges that fit stay as they are, wider ones are
// scaled without wrapping, and the bar shows the same fraction as the task reported.
#include <qdialogs/progressscale.h>

#include <gtest/gtest.h>

#include <limits>

using qdialogs::CProgressScale;

namespace {

constexpr qint64 GiB = qint64(1) << 30;
constexpr qint64 Int64Max = std::numeric_limits<qint64>::max();
constexpr qint64 Int64Min = std::numeric_limits<qint64>::min();
constexpr qint64 IntMax = std::numeric_limits<int>::max();

} // namespace

TEST(ProgressScale, RangesThatFitAreUsedAsTheyAre)
{
    struct Case
    {
        qint64 min, max, pos;
        int barMin, barMax, value;
    };
    const Case cases[] = {
        {0, 1, 0, 0, 1, 0},
        {0, 10485760, 1048576, 0, 10485760, 1048576},
        {-50, 50, 10, -50, 50, 10},
        {0, IntMax, IntMax, 0, int(IntMax), int(IntMax)},
        {0, 100, 250, 0, 100, 100},               // past the end shows full
        {0, 100, -5, 0, 100, 0},                  // before the start shows empty
        {0, 100, qint64(1) << 32, 0, 100, 100},   // would wrap to 0 if narrowed
        {10, 5, 10, 10, 10, 10},                  // maximum below minimum
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.min << ".." << c.max << " @" << c.pos);
        CProgressScale scale;
        scale.setRange(c.min, c.max);
        EXPECT_EQ(scale.barMinimum(), c.barMin);
        EXPECT_EQ(scale.barMaximum(), c.barMax);
        EXPECT_EQ(scale.barValue(c.pos), c.value);
    }
}

TEST(ProgressScale, WideRangesKeepTheFractionWithoutWrapping)
{
    struct Case
    {
        qint64 min, max, pos;
    };
    const Case cases[] = {
        {0, IntMax + 1, IntMax},
        {0, 5 * GiB, 3 * GiB},               // a download above 2 GiB
        {0, 5 * GiB, 5 * GiB},
        {0, 5 * GiB, 0},
        {0, Int64Max, Int64Max / 3},
        {Int64Min, Int64Max, 0},
        {Int64Min, Int64Max, Int64Max},
        {-4 * GiB, 4 * GiB, -GiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.min << ".." << c.max << " @" << c.pos);
        CProgressScale scale;
        scale.setRange(c.min, c.max);
        EXPECT_EQ(scale.minimum(), c.min);
        EXPECT_EQ(scale.maximum(), c.max);
        ASSERT_EQ(scale.barMinimum(), 0);
        ASSERT_GT(scale.barMaximum(), IntMax / 2) << "the bar keeps its resolution";
        const int value = scale.barValue(c.pos);
        ASSERT_GE(value, 0);
        ASSERT_LE(value, scale.barMaximum());
        const long double reported = (static_cast<long double>(c.pos) - c.min) / (static_cast<long double>(c.max) - c.min);
        const long double shown = static_cast<long double>(value) / scale.barMaximum();
        EXPECT_NEAR(static_cast<double>(shown), static_cast<double>(reported), 1e-6);
    }
}
