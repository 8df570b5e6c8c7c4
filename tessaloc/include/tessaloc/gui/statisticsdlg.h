#pragma once
// The chart of fingerprint quality while a fingerprint is learned: the NMSE of the fingerprint
// after each reference photo, as a line of square markers over the photo numbers 1 to N. It
// floats over the learn page and moves into the learn result page afterwards.
#include <tessaloc/statisticschartplan.h>

#include <QPolygonF>
#include <QWidget>

class CStatisticsDlg : public QWidget
{
    Q_OBJECT
public:
    // Fixed at 500 x 400 times the main window's scale.
    explicit CStatisticsDlg(int count, QWidget* parent = nullptr);

    int count() const { return m_count; }
    const QPolygonF& points() const { return m_points; }
    float maximum() const { return m_maximum; }

    // Appends the value as the next photo's point and repaints at once.
    void addValue(float value);

    // Where the chart draws everything at its present size and font.
    CStatisticsChartPlan plan() const;

    // The colour of markers, curve and legend square.
    static QColor chartColour();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont chartFont(CStatisticsChartPlan::Font font) const;

    double m_scale;
    int m_count;
    QPolygonF m_points;
    float m_maximum = 0;
};
