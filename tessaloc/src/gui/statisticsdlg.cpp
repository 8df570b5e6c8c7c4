/*
 * Draws a chart of values that come in one by one. addValue appends a point, raises the maximum if
 * needed and repaints at once; paintEvent then has plan() work out the layout anew from the
 * widget's state and paints what it gets back. chartFont serves both the measuring of texts in
 * plan() and their painting, so the two agree. The scale is read once, in the constructor.
 */
#include <tessaloc/gui/statisticsdlg.h>

#include <tessaloc/gui/pagefunctions.h>

#include <QFontMetrics>
#include <QPainter>

CStatisticsDlg::CStatisticsDlg(int count, QWidget* parent) : QWidget(parent), m_scale(uiScale()), m_count(count)
{
    // Equal minimum and maximum fix the size: at scale 1.5 it is 750x600.
    const QSize size(int(500 * m_scale), int(400 * m_scale));
    setMinimumSize(size);
    setMaximumSize(size);
}

QColor CStatisticsDlg::chartColour()
{
    return QColor(110, 110, 110, 255);
}

void CStatisticsDlg::addValue(float value)
{
    if (value > m_maximum)
        m_maximum = value;
    // x counts from 1: the third value lands at x 3.
    m_points << QPointF(m_points.size() + 1, value);
    // repaint() paints before it returns, so the chart keeps up even while a loop holds the GUI
    // thread.
    repaint();
}

// Pixel sizes are held at 1 or more, since QFont refuses 0 and below.
QFont CStatisticsDlg::chartFont(CStatisticsChartPlan::Font kind) const
{
    QFont result = font();
    switch (kind) {
    case CStatisticsChartPlan::WidgetFont:
        break;
    case CStatisticsChartPlan::TitleFont:
        result.setBold(true);
        result.setPixelSize(std::max(1, CStatisticsChartPlan::titlePixelSize(m_scale)));
        break;
    case CStatisticsChartPlan::CaptionFont:
        result.setBold(true);
        result.setPixelSize(std::max(1, CStatisticsChartPlan::captionPixelSize(m_scale)));
        break;
    case CStatisticsChartPlan::TickFont:
        result.setBold(false);
        result.setPixelSize(std::max(1, CStatisticsChartPlan::tickPixelSize(m_scale)));
        break;
    }
    return result;
}

CStatisticsChartPlan CStatisticsDlg::plan() const
{
    CStatisticsChartPlan::SInput input;
    input.size = size();
    input.scale = m_scale;
    input.fontHeight = fontMetrics().height();
    input.tickFontHeight = QFontMetrics(chartFont(CStatisticsChartPlan::TickFont)).height();
    input.count = m_count;
    input.points = m_points;
    input.maximum = m_maximum;
    input.legend = tr("Normalised mean squared error (NMSE)");
    input.title = tr("Fingerprint quality");
    input.caption = tr("Photos loaded");
    // The function holds this, so the input must not be used after the widget is gone.
    input.textWidth = [this](CStatisticsChartPlan::Font kind, const QString& text) {
        return QFontMetrics(chartFont(kind)).horizontalAdvance(text);
    };
    return CStatisticsChartPlan(input);
}

void CStatisticsDlg::paintEvent(QPaintEvent*)
{
    const CStatisticsChartPlan chart = plan();
    QPainter painter(this);
    QColor shade = palette().light().color();
    shade.setAlpha(160);
    painter.fillRect(rect(), shade);
    painter.fillRect(chart.chart, Qt::white);

    const auto write = [&](const CStatisticsChartPlan::SText& text) {
        painter.setFont(chartFont(text.font));
        painter.drawText(text.baseline, text.text);
    };
    painter.fillRect(chart.legendSquare, chartColour());
    write(chart.legend);
    write(chart.title);
    write(chart.caption);

    // Drawn before the pen is changed and antialiasing is switched on, so axes and ticks stay in
    // the default pen, with hard edges.
    painter.drawLine(chart.horizontalAxis);
    painter.drawLines(chart.horizontalTicks);
    for (const CStatisticsChartPlan::SText& label : chart.horizontalLabels)
        write(label);
    painter.drawLine(chart.verticalAxis);
    painter.drawLines(chart.verticalTicks);
    for (const CStatisticsChartPlan::SText& label : chart.verticalLabels)
        write(label);

    QPen pen = painter.pen();
    pen.setWidth(chart.penWidth);
    pen.setColor(chartColour());
    painter.setPen(pen);
    painter.setRenderHint(QPainter::Antialiasing);
    for (const QRect& marker : chart.markers)
        painter.fillRect(marker, chartColour());
    painter.drawLines(chart.curve);
}
