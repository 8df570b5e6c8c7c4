// Where the main window goes on a screen: inside the available area with its frame, with a
// minimum that a short screen can hold.
#include <tessaloc/windowfit.h>

#include <gtest/gtest.h>

#include <limits>
#include <ostream>

namespace {

// One placement: the first four rectangles and sizes go into windowfit::place, the last two are
// what must come back. Client and geometry leave the frame out; the test adds it itself.
struct SPlaceCase
{
    const char* name;
    // In desktop coordinates, so its origin need not be zero: a panel at the top or a second
    // screen moves it.
    QRect available;
    QMargins frame;
    QSize wanted;
    QRect client;
    // The wanted size, cut in each direction to what the available area leaves inside the frame.
    QSize minimum;
    QRect geometry;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SPlaceCase; failures then show the case's name instead of its raw bytes.
void PrintTo(const SPlaceCase& c, std::ostream* out)
{
    *out << c.name;
}

// The frame of Debian's openbox: a 20-pixel title bar, a 1-pixel border and a 5-pixel handle.
const QMargins Openbox(1, 20, 1, 5);

class WindowPlacement : public ::testing::TestWithParam<SPlaceCase>
{
};

} // namespace

TEST_P(WindowPlacement, WholeWindowInsideTheAvailableArea)
{
    const SPlaceCase& c = GetParam();
    const windowfit::SPlacement placement = windowfit::place(c.available, c.frame, c.wanted, c.client);
    EXPECT_EQ(placement.minimum, c.minimum);
    EXPECT_EQ(placement.geometry, c.geometry);
    const QRect frame = placement.geometry.marginsAdded(c.frame);
    // An area no larger than the frame leaves no pixel for the client, so containment can't hold
    // there: the 1x10 screen is narrower than the two side borders, 1 + 1, and only its exact
    // results are checked.
    if (c.available.width() > c.frame.left() + c.frame.right() && c.available.height() > c.frame.top() + c.frame.bottom()) {
        EXPECT_TRUE(c.available.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                                 << frame.height();
    }
}

// The expected numbers follow from the area and the frame. On 1366x768 the height left is 768 - 20
// - 5 = 743, which cuts the wanted 768. Past the bottom right, x becomes 1920 - 4 - 1200 = 716 and
// y 1080 - 4 - 740 = 336. Under the panel, y is 28 + 20 = 48.
INSTANTIATE_TEST_SUITE_P(
    Screens, WindowPlacement,
    ::testing::Values(
        // The design filled the whole height, and the title bar pushed its bottom off the screen.
        SPlaceCase{"1366x768 window as tall as the screen", QRect(0, 0, 1366, 768), Openbox, QSize(1245, 768),
                   QRect(1, 20, 1245, 768), QSize(1245, 743), QRect(1, 20, 1245, 743)},
        SPlaceCase{"1024x600 window larger than the screen", QRect(0, 0, 1024, 600), Openbox, QSize(972, 600),
                   QRect(1, 20, 1000, 740), QSize(972, 575), QRect(1, 20, 1000, 575)},
        SPlaceCase{"a window that fits stays", QRect(0, 0, 1920, 1080), Openbox, QSize(1200, 740),
                   QRect(300, 200, 1200, 740), QSize(1200, 740), QRect(300, 200, 1200, 740)},
        SPlaceCase{"past the bottom right it moves back, no further", QRect(0, 0, 1920, 1080), QMargins(4, 30, 4, 4),
                   QSize(1200, 740), QRect(1500, 600, 1200, 740), QSize(1200, 740), QRect(716, 336, 1200, 740)},
        SPlaceCase{"above a panel's edge it moves down", QRect(0, 28, 1366, 740), Openbox, QSize(1200, 700),
                   QRect(10, 5, 1200, 700), QSize(1200, 700), QRect(10, 48, 1200, 700)},
        SPlaceCase{"a second screen on the right", QRect(1920, 0, 1024, 600), Openbox, QSize(900, 560),
                   QRect(1800, 20, 900, 560), QSize(900, 560), QRect(1921, 20, 900, 560)},
        SPlaceCase{"a small window grows to its minimum", QRect(0, 0, 1920, 1080), Openbox, QSize(1200, 740),
                   QRect(100, 100, 400, 300), QSize(1200, 740), QRect(100, 100, 1200, 740)},
        SPlaceCase{"a screen smaller than the frame", QRect(0, 0, 1, 10), Openbox, QSize(1200, 740),
                   QRect(0, 0, 400, 300), QSize(1, 1), QRect(1, 20, 1, 1)}));

// The margins scale from 96 dpi, so 192 doubles each. Zero and NaN give the 96 dpi frame; NaN
// needs its own check because every ordered comparison with it is false.
TEST(WindowFrame, TypicalFrameFollowsTheDpi)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(windowfit::typicalFrame(96), QMargins(4, 30, 4, 4));
    EXPECT_EQ(windowfit::typicalFrame(192), QMargins(8, 60, 8, 8));
    EXPECT_EQ(windowfit::typicalFrame(0), QMargins(4, 30, 4, 4));
    EXPECT_EQ(windowfit::typicalFrame(nan), QMargins(4, 30, 4, 4));
}

TEST(WindowFrame, RoomIsTheAvailableAreaLessTheFrame)
{
    EXPECT_EQ(windowfit::room(QSize(1366, 768), Openbox), QSize(1364, 743));
    EXPECT_EQ(windowfit::room(QSize(1024, 600), QMargins(4, 30, 4, 4)), QSize(1016, 566));
    // The subtraction would give -2 by -25 here; the result stays at least one pixel each way.
    EXPECT_EQ(windowfit::room(QSize(0, 0), Openbox), QSize(1, 1));
}
