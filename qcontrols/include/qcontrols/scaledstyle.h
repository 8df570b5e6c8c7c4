#pragma once
// The application's style with the layouts' default margins and spacing scaled like every
// length of the style sheet, so that a page keeps its proportions at any scale: unscaled, a
// layout's 11 pixels take twice their share of a window drawn at half the design's size.
#include <QProxyStyle>

namespace qcontrols {

class CScaledStyle : public QProxyStyle
{
    Q_OBJECT
public:
    explicit CScaledStyle(double scale);

    double scale() const { return m_scale; }

    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    int layoutSpacing(QSizePolicy::ControlType control1, QSizePolicy::ControlType control2,
                      Qt::Orientation orientation, const QStyleOption* option = nullptr,
                      const QWidget* widget = nullptr) const override;

private:
    int scaled(int pixels) const;

    double m_scale;
};

// Makes a CScaledStyle of that scale the application's style. Needs the QApplication; the GUI
// thread only.
void setApplicationStyleScale(double scale);

} // namespace qcontrols
