#include <tessaloc/statisticschartplan.h>

#include <algorithm>
#include <cmath>

namespace {

int widthOf(const CStatisticsChartPlan::SInput& input, CStatisticsChartPlan::Font font, const QString& text)
{
    return input.textWidth ? input.textWidth(font, text) : 0;
}

// A coordinate as a whole pixel, truncated; far-off values are held where int can take them.
int pixel(double value)
{
    return int(std::max(-1e6, std::min(1e6, value)));
}

} // namespace

CStatisticsChartPlan::CStatisticsChartPlan(const SInput& input)
{
    const double s = input.scale;
    const int f = input.fontHeight;
    const int width = input.size.width();
    const int height = input.size.height();
    const QRect widget(0, 0, width, height);

    chart = QRect(int(50 * s), int(50 * s), int(width - 100 * s), int(height - 100 * s));

    const int legendWidth = widthOf(input, WidgetFont, input.legend);
    const int square = int(0.75 * f);
    legendSquare = QRect(chart.topRight().x() - legendWidth - 2 * f, int(chart.topRight().y() + 1.25 * f), square, square);
    legend = {input.legend, QPoint(chart.topRight().x() - legendWidth - f, chart.topRight().y() + 2 * f), WidgetFont};

    title = {input.title,
             QPoint(chart.x() + (chart.width() - widthOf(input, TitleFont, input.title)) / 2, chart.y() - f), TitleFont};
    caption = {input.caption,
               QPoint(chart.x() + (chart.width() - widthOf(input, CaptionFont, input.caption)) / 2, widget.bottom() - f / 2),
               CaptionFont};

    // Horizontal axis: photo k sits at origin + (k - 1) * step.
    const int count = input.count;
    const int xw = chart.width() - f;
    const double step = count > 1 ? double(xw) / (count - 1) : 0.0;
    const int tick = std::max(count / 10, 1);
    const QPoint p(chart.x() + f / 2, int(chart.bottom() + 3 * s));
    horizontalAxis = QLine(p, p + QPoint(xw, 0));
    for (int k = tick; k <= count; k += tick) {
        const int x = int((k - 1) * step + p.x());
        horizontalTicks << QLine(x, p.y(), x, p.y() + f / 2);
        const QString number = QString::number(k);
        horizontalLabels << SText{number, QPoint(x - widthOf(input, TickFont, number) / 2, int(p.y() + 1.5 * f)), TickFont};
    }

    // Vertical axis: its height stands for 1.2 times the largest value, so every point lies
    // inside the plot. Before any value above 0 it stands for 1.0, with only the tick 0.
    const int yh = chart.height() - f;
    const double m = input.maximum > 0 && std::isfinite(input.maximum) ? input.maximum : 0.0;
    axisValue = m > 0 ? 1.2 * m : 1.0;
    const double sy = yh / axisValue;
    const double top = std::min(1.2 * m, 1.1);
    const QPoint q(int(chart.x() - 3 * s), chart.bottom() - f / 2);
    verticalAxis = QLine(q, q - QPoint(0, yh));
    // Tenths counted as whole numbers, so that 0.1 added up does not skip a tick.
    for (int tenth = 0; tenth / 10.0 <= top + 1e-9; ++tenth) {
        const double v = tenth / 10.0;
        const int ty = int(q.y() - v * sy);
        verticalTicks << QLine(q.x(), ty, q.x() - f / 2, ty);
        const QString number = QString::number(v, 'g', 6);
        verticalLabels << SText{number, QPoint(int(q.x() - widthOf(input, TickFont, number) - 1.5 * f),
                                               ty + input.tickFontHeight / 2),
                                TickFont};
    }

    // The curve: markers centred over their photo's tick and their value's height.
    penWidth = int(2 * s);
    const int ms = int(0.65 * f);
    bool previous = false;
    QPoint previousCentre;
    for (const QPointF& point : input.points) {
        if (!std::isfinite(point.x()) || !std::isfinite(point.y())) {
            previous = false;
            continue;
        }
        const QPoint centre(pixel(p.x() + (point.x() - 1) * step), pixel(q.y() - point.y() * sy));
        markers << QRect(centre.x() - ms / 2, centre.y() - ms / 2, ms, ms);
        if (previous)
            curve << QLine(previousCentre, centre);
        previous = true;
        previousCentre = centre;
    }
}
