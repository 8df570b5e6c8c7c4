// The line input page and the address input, typed into while exec() runs; every run is guarded
// by a time-out.
#include "guitest.h"

#include <qcontrols/classicbutton.h>
#include <qcontrols/ipaddressinput.h>
#include <qcontrols/lineedit.h>
#include <qcontrols/lineinputwidget.h>
#include <qcontrols/modaldialogtemplate.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QTest>

using qcontrols::CClassicButton;
using qcontrols::CIPAddressInput;
using qcontrols::CLineInputWidget;
using qcontrols::CModalDialogTemplate;
using qcontrols::EDialogButton;

namespace {

// Starts at -1, a value apart from the results 3 and 4 that the tests below expect, so a run that
// never filled it cannot pass for a real close.
struct ExecRun
{
    int result = -1;
    bool timedOut = false;
    QString text; // read after exec, as callers do
};

// Runs a line input dialog the way its callers do, with `act` run once it shows and has given
// the input the focus.
ExecRun runInput(CLineInputWidget* page, std::function<void(QWidget* modal)> act)
{
    // The tests make the page with new and do not delete it, leaving it to the dialog. The dialog
    // therefore has to stay in scope until the page's text has been read.
    CModalDialogTemplate dialog(page, {EDialogButton::Ok, EDialogButton::Cancel}, nullptr, Qt::FramelessWindowHint);
    // Set up before exec(), which blocks until the dialog closes, so nothing written after it
    // could drive the input. The lambda holds act by reference, which is valid because it runs
    // inside this function.
    guitest::ModalAnswer answer([&](QWidget* modal) {
        // Qt gives the keyboard focus to widgets of the active window, so without this hasFocus()
        // and focusWidget() would have nothing to report.
        QApplication::setActiveWindow(modal);
        QTest::qWait(20); // the page passes the focus to its input from the event loop
        act(modal);
    });
    ExecRun run;
    run.result = dialog.exec();
    run.timedOut = answer.timedOut();
    // Read whatever the result was: a cancelled run still hands back what was typed, and it is the
    // result that tells the caller whether to use it.
    run.text = page->text();
    return run;
}

// One entry per field in index order, with an empty string for an empty field. Comparing the whole
// list therefore checks the number of fields as well as their contents.
QStringList fieldTexts(const CIPAddressInput& input)
{
    QStringList texts;
    for (int i = 0; i < input.fieldCount(); ++i)
        texts << input.field(i)->text();
    return texts;
}

// Returns the index of the field with the focus, or -1 when the focus is in none of them.
int focusedField(const CIPAddressInput* input)
{
    for (int i = 0; i < input->fieldCount(); ++i)
        if (input->field(i)->hasFocus())
            return i;
    return -1;
}

} // namespace

// Parts are read as numbers, so 001 becomes 1. A part that is empty, not a number or outside 0 to
// 255 becomes 0, and a fifth part is dropped. Text read back keeps its separators even with empty
// fields, so "1.2" comes back as "1.2..".
TEST(AddressInput, SetTextFillsEveryFieldWithinItsRange)
{
    struct Case
    {
        QString text;
        QStringList fields;
        QString read;
        // Counted from before the input is built, so it covers the constructor and the first
        // setText() too; for the case with 0, both of those must be silent as well. "x.-1.256.255"
        // has three parts turned into 0 but expects 2 lines, so this is not simply the number of
        // replaced parts.
        int logLines;
    };
    const Case cases[] = {
        {"192.168.001.010", {"192", "168", "1", "10"}, "192.168.1.10", 0},
        {"300.1.2.3", {"0", "1", "2", "3"}, "0.1.2.3", 1},
        {"1..2.3", {"1", "0", "2", "3"}, "1.0.2.3", 1},
        {"x.-1.256.255", {"0", "0", "0", "255"}, "0.0.0.255", 2},
        // Fewer parts than fields: the fields without a part are left empty.
        {"1.2", {"1", "2", "", ""}, "1.2..", 1},
        {"", {"", "", "", ""}, "...", 1},
        {"1.2.3.4.5", {"1", "2", "3", "4"}, "1.2.3.4", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        guitest::LogCapture log;
        CIPAddressInput input(CIPAddressInput::IPv4, QStringLiteral("."));
        // Fills the fields first so that a leftover would show. For "1.2" the last two fields must
        // be emptied; if setText() merely skipped them, the list would read 1, 2, 9, 9.
        input.setText(QStringLiteral("9.9.9.9"));
        input.setText(c.text);
        EXPECT_EQ(fieldTexts(input), c.fields);
        EXPECT_EQ(input.text(), c.read);
        EXPECT_EQ(log.debugLinesFrom(QStringLiteral("ipaddressinput.cpp")), c.logLines);
    }
}

// With 6 as its kind the input is built without fields, and setting a text, reading it and
// focusing it must all cope with that.
TEST(AddressInput, OtherKindsHaveNoFields)
{
    guitest::LogCapture log;
    CIPAddressInput input(6, QStringLiteral(":"));
    EXPECT_EQ(input.fieldCount(), 0);
    input.setText(QStringLiteral("fe80::1"));
    // QString compares a null string equal to an empty one, so either passes here.
    EXPECT_EQ(input.text(), QString());
    EXPECT_GE(log.debugLinesFrom(QStringLiteral("ipaddressinput.cpp")), 1);
    input.setFocus(); // passes the focus nowhere, and does not crash
}

// The whole walk happens in a single run, and the focus is noted after each step and compared once
// exec() has returned. Left and Right wrap round at the ends: Left in field 0 goes to field 3, and
// Right in field 3 goes to field 0.
TEST(AddressInput, TypingAndArrowsMoveBetweenFieldsAndReturnConfirms)
{
    auto* page = new CLineInputWidget(QStringLiteral("Server"), QStringLiteral("Address of the server:"),
                                      CLineInputWidget::Address);
    CIPAddressInput* input = page->addressInput();
    // Stops the test here, because the pointer is used straight away below.
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(page->lineEdit(), nullptr);
    // Empties the fields, then fills the second one alone. That leaves field 0 as the first empty
    // one, which should get the focus, and gives field 1 a text that can be seen selected on
    // arrival.
    input->setText(QString());
    input->field(1)->setText(QStringLiteral("168"));
    struct Seen
    {
        int start = -1, after192 = -1, after4th = -1, afterLeft = -1, afterRight = -1;
        QString selectedInSecond;
    } seen;
    const ExecRun run = runInput(page, [&](QWidget*) {
        seen.start = focusedField(input);
        // QTest sends the keys to the widget it is given without moving the focus there. Any
        // change seen afterwards comes from the input itself, here because the third digit fills
        // the field.
        QTest::keyClicks(input->field(0), QStringLiteral("192"));
        seen.after192 = focusedField(input);
        seen.selectedInSecond = input->field(1)->selectedText();
        // The focus is still in field 1 when these keys go to field 3, so finding it in field 0
        // afterwards shows a real jump from the last field to the first.
        QTest::keyClicks(input->field(3), QStringLiteral("254"));
        seen.after4th = focusedField(input);
        QTest::keyClick(input->field(0), Qt::Key_Left);
        seen.afterLeft = focusedField(input);
        QTest::keyClick(input->field(3), Qt::Key_Right);
        seen.afterRight = focusedField(input);
        QTest::keyClick(input->field(2), Qt::Key_Return);
    });
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.result, 3);
    EXPECT_EQ(seen.start, 0) << "the first empty field gets the focus";
    EXPECT_EQ(seen.after192, 1);
    EXPECT_EQ(seen.selectedInSecond, QStringLiteral("168"));
    EXPECT_EQ(seen.after4th, 0) << "from the last field on to the first";
    EXPECT_EQ(seen.afterLeft, 3);
    EXPECT_EQ(seen.afterRight, 0);
    // The third field was left empty, hence two separators in a row.
    EXPECT_EQ(run.text, QStringLiteral("192.168..254"));
}

// A full field passes the focus on when typing fills it. Being full must not be enough by itself:
// a key that leaves the text as it was must not push the focus into field 1.
TEST(AddressInput, KeysThatLeaveAFullFieldUnchangedStayInIt)
{
    struct Case
    {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    const Case cases[] = {
        {"Shift", Qt::Key_Shift, Qt::ShiftModifier},
        {"Home", Qt::Key_Home, Qt::NoModifier},
        {"End", Qt::Key_End, Qt::NoModifier},
        {"Ctrl+C", Qt::Key_C, Qt::ControlModifier},
        {"Shift+Tab", Qt::Key_Backtab, Qt::ShiftModifier},
        {"a letter", Qt::Key_A, Qt::NoModifier},
        {"a fourth digit at the end", Qt::Key_7, Qt::NoModifier},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        auto* input = new CIPAddressInput(CIPAddressInput::IPv4, QStringLiteral("."), &window);
        input->setText(QStringLiteral("192.168.1.10"));
        window.show();
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        input->field(0)->setFocus();
        // With a selection, the digit 7 would replace the text instead of being a refused fourth
        // digit.
        input->field(0)->end(false); // nothing selected: the field stays full
        QTest::keyClick(input->field(0), c.key, c.modifiers);
        // Checks for "not the next field" rather than "still field 0", because Shift+Tab may
        // rightly take the focus out of field 0 in the other direction.
        EXPECT_NE(focusedField(input), 1);
        EXPECT_EQ(input->field(0)->text(), QStringLiteral("192"));
    }
}

// Runs the three modes through Return, and the text mode through OK, Cancel and Escape as well.
// Confirming gives 3 and both ways of cancelling give 4, while the page keeps the typed text in
// either case.
TEST(LineInput, ReturnConfirmsAndButtonsClose)
{
    struct Case
    {
        const char* name;
        int mode;
        QString typed;
        std::function<void(QWidget* modal, CLineInputWidget* page)> finish;
        int result;
        QString text;
    };
    // An address page has no line edit and returns null for it, so the key goes to its first field
    // instead.
    auto returnKey = [](QWidget*, CLineInputWidget* page) {
        QWidget* target = page->lineEdit() ? static_cast<QWidget*>(page->lineEdit())
                                           : page->addressInput()->field(0);
        QTest::keyClick(target, Qt::Key_Return);
    };
    // Builds the closing step for a button found by its object name. The name is captured as a
    // pointer, which stays valid because the callers pass string literals.
    auto button = [](const char* name) {
        return [name](QWidget* modal, CLineInputWidget*) {
            QTest::mouseClick(modal->findChild<CClassicButton*>(QString::fromLatin1(name)), Qt::LeftButton);
        };
    };
    // Sent to the dialog itself and not to the input, so this covers the dialog's own handling of
    // Escape.
    auto escape = [](QWidget* modal, CLineInputWidget*) { QTest::keyClick(modal, Qt::Key_Escape); };
    const Case cases[] = {
        {"text, Return", CLineInputWidget::Text, "Camera A, case 117", returnKey, 3, "Camera A, case 117"},
        {"password, Return", CLineInputWidget::Password, "s3cret", returnKey, 3, "s3cret"},
        {"address, Return", CLineInputWidget::Address, "10.0.0.7", returnKey, 3, "10.0.0.7"},
        {"text, OK", CLineInputWidget::Text, "kept", button("btnOk"), 3, "kept"},
        {"text, Cancel", CLineInputWidget::Text, "dropped", button("btnCancel"), 4, "dropped"},
        {"text, Escape", CLineInputWidget::Text, "dropped", escape, 4, "dropped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* page = new CLineInputWidget(QStringLiteral("Fingerprint description"),
                                          QStringLiteral("Please enter the fingerprint description:"), c.mode);
        QString typedInto;
        // Notes the class of the focused widget before typing. Nothing was clicked up to then, so
        // the class compared at the end shows that the page gave the focus to the right input by
        // itself.
        const ExecRun run = runInput(page, [&](QWidget* modal) {
            if (QWidget* focus = QApplication::focusWidget())
                typedInto = focus->metaObject()->className();
            if (c.mode == CLineInputWidget::Address)
                page->setText(c.typed);
            else
                QTest::keyClicks(QApplication::focusWidget(), c.typed);
            c.finish(modal, page);
        });
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.result, c.result);
        EXPECT_EQ(run.text, c.text);
        EXPECT_EQ(typedInto, c.mode == CLineInputWidget::Address ? QStringLiteral("qcontrols::CIPAddressInputField")
                                                                  : QStringLiteral("qcontrols::CLineEdit"));
    }
}

// The echo mode is sampled three times within the run: as opened, after checking the box and after
// unchecking it. The last sample shows that the characters are hidden again, not just revealed.
TEST(LineInput, PasswordIsHiddenUntilShowCharactersIsChecked)
{
    auto* page = new CLineInputWidget(QStringLiteral("Password"), QStringLiteral("Enter the password:"),
                                      CLineInputWidget::Password);
    // The box is used on the next line and clicked during the run, so a missing one ends the test
    // here.
    ASSERT_NE(page->checkBox(), nullptr);
    EXPECT_EQ(page->checkBox()->text(), QStringLiteral("Show characters"));
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("labelDescriptionPassword"))->text(),
              QStringLiteral("Enter the password:"));
    QList<QLineEdit::EchoMode> modes;
    const ExecRun run = runInput(page, [&](QWidget* modal) {
        modes << page->lineEdit()->echoMode();
        QTest::mouseClick(page->checkBox(), Qt::LeftButton);
        modes << page->lineEdit()->echoMode();
        QTest::mouseClick(page->checkBox(), Qt::LeftButton);
        modes << page->lineEdit()->echoMode();
        QTest::mouseClick(modal->findChild<CClassicButton*>(QStringLiteral("btnCancel")), Qt::LeftButton);
    });
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.result, 4);
    EXPECT_EQ(modes, (QList<QLineEdit::EchoMode>{QLineEdit::Password, QLineEdit::Normal, QLineEdit::Password}));
}

TEST(LineInput, PartsOfOtherModesAreAbsentAndNoted)
{
    guitest::LogCapture log;
    CLineInputWidget page(QStringLiteral("Title <b>"), QStringLiteral("Text & more"), CLineInputWidget::Text);
    EXPECT_EQ(page.checkBox(), nullptr);
    EXPECT_EQ(page.checkBoxLayout(), nullptr);
    // One line for each of the two getters just called for parts this mode lacks. The count is
    // taken before addressInput() is called, so it says nothing about whether that getter logs.
    EXPECT_EQ(log.debugLinesFrom(QStringLiteral("lineinputwidget.cpp")), 2);
    EXPECT_EQ(page.addressInput(), nullptr);
    EXPECT_EQ(page.lineEdit()->echoMode(), QLineEdit::Normal);
    auto* title = page.findChild<QLabel*>(QStringLiteral("labelTitle"));
    ASSERT_NE(title, nullptr);
    // Plain text makes the label show "<b>" as typed characters and not as a tag.
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    EXPECT_EQ(page.description(), QStringLiteral("Text & more"));
    page.setText(QStringLiteral("old"));
    EXPECT_EQ(page.text(), QStringLiteral("old"));
    // Confirming a page that is in no dialog closes nothing.
    page.onConfirmed();
}
