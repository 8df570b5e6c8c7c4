// Message boxes as the program shows them, with the application style sheet at two scales:
// every text fits its label, nothing overlaps, and the buttons stay inside the box. With
// TESSALOC_SHOTS_DIR set, each box is also saved there as a picture to look at.
#include "windowtestsupport.h"

#include <qcontrols/classicbutton.h>
#include <qcontrols/imageviewanimated.h>
#include <qcontrols/messageboxfactory.h>
#include <qcontrols/messagewidget.h>
#include <qcontrols/stylesheetmanager.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTest>

using qcontrols::CClassicButton;
using qcontrols::CMessageBoxFactory;
using qcontrols::CMessageWidget;
using qcontrols::EDialogButton;
using windowtests::areaIn;

namespace {

// Checks a shown box the way a person looks at it.
void checkLook(QWidget* dialog, const QString& shotName)
{
    const QRect box = dialog->rect();
    auto* page = dialog->findChild<CMessageWidget*>();
    // A failed ASSERT leaves this function alone, so the calling lambda goes on to close the box
    // and the test does not hang in it.
    ASSERT_NE(page, nullptr);
    QList<QPair<QString, QRect>> parts;
    for (QLabel* label : {page->titleLabel(), page->descriptionLabel()}) {
        SCOPED_TRACE(label->objectName().toStdString());
        ASSERT_TRUE(label->isVisible());
        // All areas are turned into dialog coordinates, since widgets with different parents could
        // not be compared otherwise.
        const QRect area = areaIn(label, dialog);
        EXPECT_TRUE(box.contains(area));
        const QRect text = label->contentsRect();
        // heightForWidth gives the height the wrapped text needs at the label's actual width; if
        // that exceeds the label's height, the last line is cut.
        EXPECT_LE(label->heightForWidth(label->width()), label->height()) << "text cut at the bottom";
        EXPECT_GT(text.width(), 0);
        parts << qMakePair(label->objectName(), area);
    }
    // A box without a spinner has no such icon, and the check is then skipped.
    if (page->loadingIcon()) {
        const QRect area = areaIn(page->loadingIcon(), dialog);
        EXPECT_TRUE(box.contains(area));
        parts << qMakePair(page->loadingIcon()->objectName(), area);
    }
    for (CClassicButton* button : dialog->findChildren<CClassicButton*>()) {
        // Hidden buttons take no part in the look, and their geometry may never have been laid
        // out.
        if (!button->isVisible())
            continue;
        SCOPED_TRACE(button->objectName().toStdString());
        const QRect area = areaIn(button, dialog);
        EXPECT_TRUE(box.contains(area));
        EXPECT_GE(button->textLabel()->width(), button->textLabel()->sizeHint().width()) << "caption cut";
        parts << qMakePair(button->objectName(), area);
    }
    // The names travel with the rectangles so that an overlap can be reported by the parts
    // involved.
    windowtests::expectApart(parts);
    windowtests::saveShot(dialog, shotName);
}

class MessageBoxLook : public windowtests::StyledWindowTest
{
};

} // namespace

TEST_P(MessageBoxLook, Message)
{
    // A long path with an ampersand and angle brackets, escaped below because the description is
    // read as markup; unescaped, the bracketed part could be taken for a tag.
    const QString path = QStringLiteral("/home/examiner/Cases/2024-117 Smith & Sons/report <final>.pdf");
    // Set up before the call below, which does not return until the box is closed.
    guitest::ModalAnswer answer([&](QWidget* modal) {
        checkLook(modal, shot("message"));
        QTest::keyClick(modal, Qt::Key_Return);
    });
    CMessageBoxFactory::information(&m_window, QStringLiteral("Report saved"),
                                    QStringLiteral("The report was saved as %1.").arg(path.toHtmlEscaped()));
    EXPECT_TRUE(answer.acted());
    EXPECT_FALSE(answer.timedOut());
}

TEST_P(MessageBoxLook, Question)
{
    // Starts as Ok, so the No expected at the end must come from the box and not from the initial
    // value.
    EDialogButton pressed = EDialogButton::Ok;
    guitest::ModalAnswer answer([&](QWidget* modal) {
        checkLook(modal, shot("question"));
        QTest::mouseClick(modal->findChild<CClassicButton*>(QStringLiteral("btnNo")), Qt::LeftButton);
    });
    pressed = CMessageBoxFactory::question(&m_window, QStringLiteral("Cancel"),
                                           QStringLiteral("Do you really want to cancel the current analyze?"));
    EXPECT_FALSE(answer.timedOut());
    EXPECT_EQ(pressed, EDialogButton::No);
}

TEST_P(MessageBoxLook, WaitBox)
{
    // Created before the answer, because the lambda closes this very box through its pointer.
    auto box = CMessageBoxFactory::createMessageBox(&m_window, QStringLiteral("Please wait"),
                                                    QStringLiteral("Searching for photos in the chosen folder..."), {}, true);
    guitest::ModalAnswer answer([&](QWidget* modal) {
        // A few frames on, so the picture shows the spinner turned.
        QTest::qWait(250);
        checkLook(modal, shot("wait"));
        // The box is ended from code here, the way finished work would end it, and not by a key or
        // a click.
        box->closeWithResult(static_cast<int>(EDialogButton::Ok));
    });
    // exec() hands back the number passed to closeWithResult, here 3 for Ok.
    EXPECT_EQ(box->exec(), 3);
    EXPECT_FALSE(answer.timedOut());
}

// Each of the three tests runs once per scale, which makes six runs. GoogleTest does not allow a
// dot in a test name, so 1.5 appears as Scale150.
INSTANTIATE_TEST_SUITE_P(Scales, MessageBoxLook, ::testing::Values(1.0, 1.5),
                         [](const ::testing::TestParamInfo<double>& info) {
                             return info.param == 1.0 ? std::string("Scale100") : std::string("Scale150");
                         });
