#pragma once
// Where everything of the fingerprint-quality chart goes: frame, texts, axes, ticks, markers and
// the curve, worked out from the widget's size, the scale, the font heights and the values, with
// no screen. The chart widget only fills and draws what the plan says.
#include <QLine>
#include <QPoint>
#include <QPolygonF>
#include <QRect>
#include <QSize>
#include <QString>
#include <QVector>

#include <functional>

class CStatisticsChartPlan
{
public:
    // The fonts the chart writes in: the widget's own, the bold title, the bold axis caption and
    // the tick numbers.
    enum Font { WidgetFont, TitleFont, CaptionFont, TickFont };

    struct SText
    {
        QString text;
        QPoint baseline; // where the text's baseline starts
        Font font;
    };

    struct SInput
    {
        QSize size;
        double scale = 1.0;
        int fontHeight = 0;     // of the widget's font
        int tickFontHeight = 0; // of the tick font
        int count = 0;          // photos on the horizontal axis, 1 to count
        QPolygonF points;       // point i is (i + 1, value i)
        double maximum = 0;     // the largest value, 0 before any
        QString legend;
        QString title;
        QString caption;
        std::function<int(Font font, const QString& text)> textWidth;
    };

    explicit CStatisticsChartPlan(const SInput& input);

    // Pixel sizes of the chart's fonts at a scale.
    static int titlePixelSize(double scale) { return int(22 * scale); }
    static int captionPixelSize(double scale) { return int(16 * scale); }
    static int tickPixelSize(double scale) { return int(12 * scale); }

    QRect chart;           // the white plot area
    QRect legendSquare;
    SText legend;
    SText title;
    SText caption;
    QLine horizontalAxis;
    QVector<QLine> horizontalTicks;
    QVector<SText> horizontalLabels;
    QLine verticalAxis;
    QVector<QLine> verticalTicks;
    QVector<SText> verticalLabels;
    // The value the height of the vertical axis stands for.
    double axisValue = 1.0;
    int penWidth = 1;
    // One per drawable point, in order; a value that is not a finite number gets none.
    QVector<QRect> markers;
    // Joins the centres of consecutive markers.
    QVector<QLine> curve;
};
