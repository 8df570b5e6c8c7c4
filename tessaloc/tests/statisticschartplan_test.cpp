// The quality chart's drawing plan without a screen: ticks by the number of photos, a vertical
// scale that keeps every point inside the plot, and no division by nothing.
#include <tessaloc/statisticschartplan.h>

#include <gtest/gtest.h>

#include <QStringList>

#include <cmath>

namespace {

// A font whose characters are all 7 pixels wide, so that positions are exact.
CStatisticsChartPlan::SInput input(int count, const QVector<double>& values)
{
    // The base case of all tests here: 500 x 400 at scale 1, with `count` as the number of photos
    // and possibly fewer values than that. Tests alter single fields of the result before making a
    // plan.
    CStatisticsChartPlan::SInput in;
    in.size = QSize(500, 400);
    in.scale = 1.0;
    in.fontHeight = 16;
    in.tickFontHeight = 14;
    in.count = count;
    for (const double value : values) {
        // Photos are numbered from 1, so the first value lands at x = 1.
        in.points << QPointF(in.points.size() + 1, value);
        if (value > in.maximum)
            in.maximum = value;
    }
    in.legend = QStringLiteral("Normalised mean squared error (NMSE)");
    in.title = QStringLiteral("Fingerprint quality");
    in.caption = QStringLiteral("Photos loaded");
    in.textWidth = [](CStatisticsChartPlan::Font, const QString& text) { return 7 * text.size(); };
    return in;
}

// The marker's middle, between pixels where its side is even.
QPointF middle(const QRect& marker)
{
    // QRect::center() rounds to whole pixels. For a marker 10 wide it gives left + 4, whereas the
    // QRectF gives left + 5.0, the true middle.
    return QRectF(marker).center();
}

QStringList texts(const QVector<CStatisticsChartPlan::SText>& labels)
{
    QStringList result;
    for (const auto& label : labels)
        result << label.text;
    return result;
}

// Both ends count if the step meets them: numbers(2, 24, 2) is 2, 4 and so on up to 24.
QStringList numbers(int from, int to, int step)
{
    QStringList result;
    for (int k = from; k <= to; k += step)
        result << QString::number(k);
    return result;
}

} // namespace

TEST(StatisticsChartPlan, HorizontalTicksEveryTenthOfThePhotosAndTheLastTickAtTheAxisEnd)
{
    // The step is count / 10 in whole numbers, at least 1, and the ticks are its multiples: 19
    // still has step 1, 20 has step 2, and 25 also has step 2 and so ends at 24.
    const struct
    {
        int count;
        QStringList ticks;
    } cases[] = {
        {3, numbers(1, 3, 1)},
        {12, numbers(1, 12, 1)},
        {19, numbers(1, 19, 1)},
        {20, numbers(2, 20, 2)},
        {25, numbers(2, 24, 2)},
        {200, numbers(20, 200, 20)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        // Made without any values: the horizontal ticks depend on the number of photos alone.
        const CStatisticsChartPlan plan(input(c.count, {}));
        EXPECT_EQ(texts(plan.horizontalLabels), c.ticks);
        ASSERT_EQ(plan.horizontalTicks.size(), c.ticks.size());
        // Photo 1 at the axis' start, photo `count` at its end.
        const double step = double(plan.horizontalAxis.dx()) / (c.count - 1);
        for (int i = 0; i < c.ticks.size(); ++i) {
            const int k = c.ticks[i].toInt();
            // Photo k lies k - 1 steps from the start, because the first photo is at the axis'
            // beginning: with 12 photos, number 12 is 11 steps along, the whole axis. One pixel of
            // tolerance allows for rounding.
            EXPECT_NEAR(plan.horizontalTicks[i].x1(), plan.horizontalAxis.x1() + (k - 1) * step, 1.0) << k;
            // Each number centred under its tick.
            EXPECT_NEAR(plan.horizontalLabels[i].baseline.x() + 7 * c.ticks[i].size() / 2.0, plan.horizontalTicks[i].x1(),
                        1.0);
        }
        // Rounded steps could miss the end by a pixel, so the last tick must match exactly when it
        // is the last photo. For 25 photos it is 24, and the check does not apply.
        if (c.ticks.last().toInt() == c.count) {
            EXPECT_EQ(plan.horizontalTicks.last().x1(), plan.horizontalAxis.x2());
        }
    }
}

TEST(StatisticsChartPlan, VerticalAxisStandsForMoreThanTheLargestValueSoEveryPointStaysInside)
{
    // Ticks stop at whichever comes first, the axis value or 1.1: 0.05 gives an axis of 0.06 and
    // only the zero tick, 0.95 gives 1.14 and a last tick at 1.1, and 5.0 gives 6.0 but still ends
    // at 1.1.
    const struct
    {
        QVector<double> values;
        double axisValue;
        QStringList ticks;
    } cases[] = {
        // The plot stands for 1.2 times the largest value; ticks by tenths up to that, at most 1.1.
        {{0.5, 0.9, 0.3}, 1.08, {"0", "0.1", "0.2", "0.3", "0.4", "0.5", "0.6", "0.7", "0.8", "0.9", "1"}},
        {{0.02, 0.05}, 0.06, {"0"}},
        {{0.25, 0.1}, 0.3, {"0", "0.1", "0.2", "0.3"}},
        {{0.5, 0.5, 0.4}, 0.6, {"0", "0.1", "0.2", "0.3", "0.4", "0.5", "0.6"}},
        // Above 1: the axis still covers the largest value instead of standing for 1.0.
        {{2.0, 5.0, 1.0}, 6.0, {"0", "0.1", "0.2", "0.3", "0.4", "0.5", "0.6", "0.7", "0.8", "0.9", "1", "1.1"}},
        {{0.95}, 1.14, {"0", "0.1", "0.2", "0.3", "0.4", "0.5", "0.6", "0.7", "0.8", "0.9", "1", "1.1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::vector<double>(c.values.begin(), c.values.end())));
        const CStatisticsChartPlan plan(input(10, c.values));
        EXPECT_NEAR(plan.axisValue, c.axisValue, 1e-6);
        EXPECT_EQ(texts(plan.verticalLabels), c.ticks);
        ASSERT_EQ(plan.markers.size(), c.values.size());
        for (const QRect& marker : plan.markers)
            EXPECT_TRUE(plan.chart.contains(marker)) << marker.x() << "," << marker.y();
        // The tick of a value and the centre of a marker with that value are one height.
        const double sy = (plan.chart.height() - 16) / plan.axisValue;
        // The chart is 300 high, and 300 - 16 = 284 pixels stand for the axis value. With 1.08
        // that is about 263 pixels for 1.0, so a value of 0.9 lies about 237 above the zero end of
        // the axis.
        for (int i = 0; i < c.values.size(); ++i)
            EXPECT_NEAR(middle(plan.markers[i]).y(), plan.verticalAxis.y1() - c.values[i] * sy, 1.0);
        // Ticks and their numbers stay left of the plot, inside the widget.
        for (const auto& label : plan.verticalLabels) {
            // The number starts inside the widget and ends before the axis, measured with the 7
            // pixels per character of the test font.
            EXPECT_GE(label.baseline.x(), 0);
            EXPECT_LT(label.baseline.x() + 7 * label.text.size(), plan.verticalAxis.x1());
            EXPECT_GE(label.baseline.y(), plan.chart.top());
        }
    }
}

TEST(StatisticsChartPlan, NoValuesOrOnlyZerosDrawFrameAndAxesWithoutDividingByNothing)
{
    // The largest value is 0 in both cases, and 1.2 times 0 would leave nothing to divide the plot
    // height by. The plan then takes 1.0 as the axis value, yet labels only the zero.
    for (const QVector<double>& values : {QVector<double>{}, QVector<double>{0.0, 0.0, 0.0}}) {
        SCOPED_TRACE(values.size());
        const CStatisticsChartPlan plan(input(5, values));
        EXPECT_EQ(plan.axisValue, 1.0);
        EXPECT_EQ(texts(plan.verticalLabels), QStringList{"0"});
        EXPECT_EQ(texts(plan.horizontalLabels), numbers(1, 5, 1));
        EXPECT_EQ(plan.markers.size(), values.size());
        for (const QRect& marker : plan.markers) {
            EXPECT_TRUE(plan.chart.contains(marker));
            // Zero sits on the zero tick.
            EXPECT_NEAR(middle(marker).y(), plan.verticalTicks.first().y1(), 1.0);
        }
        // n points are joined by n - 1 lines; the max keeps an empty list from expecting -1.
        EXPECT_EQ(plan.curve.size(), std::max(0, values.size() - 1));
    }
}

TEST(StatisticsChartPlan, MarkersSitOverTheirPhotosTicksAndTheCurveJoinsTheirCentres)
{
    // Twelve photos give a tick for each one, so tick i belongs to photo i + 1 and can be compared
    // with marker i directly.
    const CStatisticsChartPlan plan(input(12, {0.3, 0.2, 0.15, 0.12, 0.1}));
    ASSERT_EQ(plan.markers.size(), 5);
    ASSERT_EQ(plan.curve.size(), 4);
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(middle(plan.markers[i]).x(), plan.horizontalTicks[i].x1(), 1.0) << i;
        // The side follows the font height: 0.65 * 16 = 10.4, cut to 10.
        EXPECT_EQ(plan.markers[i].width(), int(0.65 * 16));
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(plan.curve[i].p1().x(), middle(plan.markers[i]).x(), 1.0);
        EXPECT_NEAR(plan.curve[i].p1().y(), middle(plan.markers[i]).y(), 1.0);
        EXPECT_NEAR(plan.curve[i].p2().x(), middle(plan.markers[i + 1]).x(), 1.0);
        EXPECT_NEAR(plan.curve[i].p2().y(), middle(plan.markers[i + 1]).y(), 1.0);
    }
    // Falling values fall on screen: a larger value is drawn higher.
    for (int i = 0; i < 4; ++i)
        EXPECT_LT(plan.markers[i].y(), plan.markers[i + 1].y());
}

TEST(StatisticsChartPlan, AValueThatIsNotANumberGetsNoMarkerAndBreaksTheCurve)
{
    CStatisticsChartPlan::SInput in = input(5, {0.3, 0.2, 0.1});
    // Set after input() has run, so the maximum is still 0.3 and only the middle point is without
    // a number.
    in.points[1].setY(std::nan(""));
    const CStatisticsChartPlan plan(in);
    EXPECT_EQ(plan.markers.size(), 2);
    // With three points both lines would touch the middle one, so none is left; the outer two must
    // not be joined across the gap.
    EXPECT_TRUE(plan.curve.isEmpty());
    for (const QRect& marker : plan.markers)
        EXPECT_TRUE(plan.chart.contains(marker));
}

TEST(StatisticsChartPlan, TitleAboveLegendInsideCaptionBelowTheNumbers)
{
    // Only the size and the scale change; the font heights and the text width stay the same, so
    // the texts take up relatively more room at 0.8.
    for (const double scale : {1.0, 1.25, 0.8}) {
        SCOPED_TRACE(scale);
        CStatisticsChartPlan::SInput in = input(25, {0.2, 0.1});
        in.scale = scale;
        in.size = QSize(int(500 * scale), int(400 * scale));
        const CStatisticsChartPlan plan(in);
        // A margin of 50 on each side grows with the scale and is cut to whole pixels: at 1.25 the
        // widget is 625 x 500, and the chart starts at 62 and measures 500 x 375.
        EXPECT_EQ(plan.chart, QRect(int(50 * scale), int(50 * scale), int(in.size.width() - 100 * scale),
                                    int(in.size.height() - 100 * scale)));
        EXPECT_LT(plan.title.baseline.y(), plan.chart.top());
        EXPECT_GT(plan.title.baseline.y(), 0);
        EXPECT_TRUE(plan.chart.contains(plan.legendSquare));
        EXPECT_TRUE(plan.chart.contains(plan.legend.baseline));
        // The check before covers only the start of the legend; its right end is worked out from
        // the 7 pixels per character.
        EXPECT_LE(plan.legend.baseline.x() + 7 * plan.legend.text.size(), plan.chart.right());
        EXPECT_GT(plan.caption.baseline.y(), plan.horizontalLabels.first().baseline.y());
        EXPECT_LE(plan.caption.baseline.y(), in.size.height());
        EXPECT_GE(plan.horizontalAxis.y1(), plan.chart.bottom());
        // Cut, not rounded: 2 at scales 1.0 and 1.25, and 1 at 0.8.
        EXPECT_EQ(plan.penWidth, int(2 * scale));
    }
}
