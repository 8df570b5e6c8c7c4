#include <qcontrols/scaledstyle.h>

#include <QApplication>

#include <cmath>

namespace qcontrols {

CScaledStyle::CScaledStyle(double scale) : m_scale(std::isfinite(scale) && scale > 0 ? scale : 1.0) {}

int CScaledStyle::scaled(int pixels) const
{
    // A negative value asks the layout to take the style's choice: it stays as it is.
    return pixels > 0 ? qRound(pixels * m_scale) : pixels;
}

int CScaledStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    const int value = QProxyStyle::pixelMetric(metric, option, widget);
    switch (metric) {
    case PM_LayoutLeftMargin:
    case PM_LayoutTopMargin:
    case PM_LayoutRightMargin:
    case PM_LayoutBottomMargin:
    case PM_LayoutHorizontalSpacing:
    case PM_LayoutVerticalSpacing:
        return scaled(value);
    default:
        return value;
    }
}

int CScaledStyle::layoutSpacing(QSizePolicy::ControlType control1, QSizePolicy::ControlType control2,
                                Qt::Orientation orientation, const QStyleOption* option, const QWidget* widget) const
{
    return scaled(QProxyStyle::layoutSpacing(control1, control2, orientation, option, widget));
}

void setApplicationStyleScale(double scale)
{
    // The application takes the style and deletes the one it replaces.
    QApplication::setStyle(new CScaledStyle(scale));
}

} // namespace qcontrols
