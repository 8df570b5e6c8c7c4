#pragma once
// Where the main window goes on a screen: the whole window, its frame and title bar included,
// within the screen's available area, so that the navigation buttons at the bottom of every page
// stay on the screen. Plain geometry: the window applies it.
#include <QMargins>
#include <QRect>
#include <QSize>

namespace windowfit {

// The frame a window manager typically puts around a window (a title bar above, thin borders
// elsewhere) at the screen's logical DPI. Stands in for the real frame, which is known only once
// the window has been shown and framed.
QMargins typicalFrame(double logicalDpi);

// The room an available area of that size leaves for a window's client area beside the frame;
// never below 1 x 1.
QSize room(const QSize& available, const QMargins& frame);

struct SPlacement
{
    QSize minimum;  // the minimum size of the client area
    QRect geometry; // the client area, in screen coordinates
};

// A normal window whose client area is `client` and that wants at least `wanted`: its minimum is
// `wanted` bounded by the room; its size is kept within the room and at least that minimum; and
// it is moved, by its frame, only as far as it takes to lie inside the available area.
SPlacement place(const QRect& available, const QMargins& frame, const QSize& wanted, const QRect& client);

} // namespace windowfit
