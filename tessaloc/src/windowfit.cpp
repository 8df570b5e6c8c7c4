#include <tessaloc/windowfit.h>

#include <QtGlobal>

#include <algorithm>
#include <cmath>

namespace windowfit {

QMargins typicalFrame(double logicalDpi)
{
    // A title bar of 30 and borders of 4 pixels at 96 DPI: between a thin frame of a light window
    // manager and a desktop's heavy one.
    const double dpiScale = std::isfinite(logicalDpi) && logicalDpi > 0 ? logicalDpi / 96.0 : 1.0;
    const int border = qRound(4 * dpiScale);
    return QMargins(border, qRound(30 * dpiScale), border, border);
}

QSize room(const QSize& available, const QMargins& frame)
{
    return QSize(std::max(1, available.width() - frame.left() - frame.right()),
                 std::max(1, available.height() - frame.top() - frame.bottom()));
}

namespace {

// The start of a span of `length` moved as little as possible to lie within [low, low + range);
// a span longer than the range starts at low.
int within(int start, int length, int low, int range)
{
    return std::max(low, std::min(start, low + range - length));
}

} // namespace

SPlacement place(const QRect& available, const QMargins& frame, const QSize& wanted, const QRect& client)
{
    const QSize space = room(available.size(), frame);
    SPlacement placement;
    placement.minimum = wanted.boundedTo(space).expandedTo(QSize(1, 1));
    const QSize size = client.size().boundedTo(space).expandedTo(placement.minimum);
    const int frameWidth = size.width() + frame.left() + frame.right();
    const int frameHeight = size.height() + frame.top() + frame.bottom();
    const int x = within(client.x() - frame.left(), frameWidth, available.x(), available.width());
    const int y = within(client.y() - frame.top(), frameHeight, available.y(), available.height());
    placement.geometry = QRect(QPoint(x + frame.left(), y + frame.top()), size);
    return placement;
}

} // namespace windowfit
