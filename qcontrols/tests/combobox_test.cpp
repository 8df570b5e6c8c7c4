// The combo box: caption and current item, the dark and light looks, and the wheel.
#include "guitest.h"

#include <qcontrols/combobox.h>
#include <qcontrols/imageview.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QWheelEvent>

using qcontrols::CComboBox;

namespace {

// The colour at the middle of the arrow's stroke as the arrow view shows it.
QRgb arrowColour(const CComboBox& box)
{
    const QImage arrow = box.arrowView()->icon().pixmap(25, 25).toImage();
    // The stroke's edges are partly transparent, so the most opaque pixel stands for its true
    // colour. Among equals the first one stays. Alpha is dropped at the end so that callers can
    // compare with plain values such as 0x777777; a fully transparent picture gives 0.
    QRgb best = 0;
    for (int y = 0; y < arrow.height(); ++y)
        for (int x = 0; x < arrow.width(); ++x)
            if (qAlpha(arrow.pixel(x, y)) > qAlpha(best))
                best = arrow.pixel(x, y);
    return best & 0xFFFFFF;
}

} // namespace

TEST(ComboBox, ShowsCaptionSeparatorAndTheCurrentItem)
{
    CComboBox box(QStringLiteral("Showing"), QStringLiteral(": "), {QStringLiteral("All"), QStringLiteral("<b>Matches</b>")}, QIcon());
    EXPECT_EQ(box.textLabel()->text(), QStringLiteral("Showing: All"));
    EXPECT_EQ(box.iconView(), nullptr);
    EXPECT_EQ(box.arrowView()->objectName(), QStringLiteral("arrow"));
    box.setCurrentIndex(1);
    EXPECT_EQ(box.textLabel()->text(), QStringLiteral("Showing: <b>Matches</b>"));
    // Plain text format makes the label show the tags of "<b>Matches</b>" as typed instead of
    // turning the word bold.
    EXPECT_EQ(box.textLabel()->textFormat(), Qt::PlainText);
}

TEST(ComboBox, ItemFlaggedCheckedGivesTheLightLookWithAGreyArrow)
{
    QPixmap iconPicture(40, 40);
    iconPicture.fill(Qt::white);
    CComboBox box(QStringLiteral("Showing"), QStringLiteral(": "), {QStringLiteral("All"), QStringLiteral("Matches")},
                  QIcon(iconPicture));
    ASSERT_NE(box.iconView(), nullptr);
    box.addItem(QStringLiteral("Checked"));
    // The flag belongs to the item just added, index 2. The two items given to the constructor
    // count as unchecked, as the steps below show.
    box.addItemCheckedFlag(true);

    struct Step
    {
        int index;
        bool checked;
        QRgb arrow;
    };
    // Index 2 is visited twice, so the look has to change in both directions and not only on the
    // first switch. Arrow, text colour and checked state are compared together because they must
    // change as one.
    const Step steps[] = {{2, true, 0x777777}, {1, false, 0xFFFFFF}, {2, true, 0x777777}, {0, false, 0xFFFFFF}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.index);
        box.setCurrentIndex(s.index);
        EXPECT_EQ(box.isChecked(), s.checked);
        EXPECT_EQ(arrowColour(box), s.arrow);
        EXPECT_EQ(box.textLabel()->styleSheet(), s.checked ? QStringLiteral("color: black;") : QStringLiteral("color: white;"));
    }
}

TEST(ComboBox, IndexOutsideTheFlagsChangesNothing)
{
    CComboBox box(QStringLiteral("Showing"), QStringLiteral(": "), {QStringLiteral("All")}, QIcon());
    // Checked is set by hand, away from the flag of the only item, so that a reset to the
    // unchecked look would be noticed.
    box.setChecked(true);
    // Index -1 has neither a flag nor a text, so the last caption and the look stay.
    box.clear(); // index -1
    EXPECT_TRUE(box.isChecked());
    EXPECT_EQ(box.textLabel()->text(), QStringLiteral("Showing: All"));
    EXPECT_EQ(arrowColour(box), 0x777777u);
}

TEST(ComboBox, WheelKeepsTheSelectionAndLeavesTheEventToThePageBehind)
{
    CComboBox box(QStringLiteral("Showing"), QStringLiteral(": "),
                  {QStringLiteral("All"), QStringLiteral("Matches"), QStringLiteral("Others")}, QIcon());
    // The middle one of three items is current, so a wheel step in either direction would have
    // somewhere to go if the box reacted.
    box.setCurrentIndex(1);
    for (int delta : {-120, 120}) {
        SCOPED_TRACE(delta);
        QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        // The event is sent straight to the box and not through the window system, so its accepted
        // state can be read right after the call.
        QApplication::sendEvent(&box, &wheel);
        EXPECT_EQ(box.currentIndex(), 1);
        // Ignored: the application passes a real wheel event on to the parent, which scrolls.
        EXPECT_FALSE(wheel.isAccepted());
    }
}
