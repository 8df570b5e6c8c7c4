// The modal dialog frame and its page protocol, driven while exec() runs: real buttons and keys
// pressed from a timer, every run guarded by a time-out.
#include "guitest.h"

#include <qcontrols/classicbutton.h>
#include <qcontrols/mainmodaldialogwidget.h>
#include <qcontrols/modaldialogtemplate.h>
#include <qcontrols/stylesheetmanager.h>

#include <qutils/appsettings.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeySequence>
#include <QLabel>
#include <QMap>
#include <QSignalSpy>
#include <QTest>

#include <thread>

using qcontrols::CClassicButton;
using qcontrols::CMainModalDialogWidget;
using qcontrols::CModalDialogTemplate;
using qcontrols::EDialogButton;
using Kinds = QList<EDialogButton>;
using guitest::ExecRun;
using guitest::execAnswered;
using guitest::press;

namespace {

// A page whose answers a test sets.
class Page : public CMainModalDialogWidget
{
public:
    // Both answers agree by default, so a test changes just the one it is about. The dialog asks
    // when a button is pressed or a close is requested, so they may be set after the page is
    // handed over.
    bool allowOk = true;
    bool allowCancel = true;
    // Counts the calls, so that a page attached twice would show as 2.
    int attached = 0;
    int cancelAsked = 0;

    bool handleOk() override { return allowOk; }
    bool handleCancel() override
    {
        // Counted before answering, so refused requests are included.
        ++cancelAsked;
        return allowCancel;
    }
    void onAttached() override { ++attached; }
};

// Names of the visible buttons from left to right.
QStringList visibleButtons(QWidget* dialog)
{
    // The object tree does not promise screen order, so the visible buttons are sorted by where
    // they lie. Their x is mapped into the dialog first, because pos() is relative to the direct
    // parent and could not be compared between parents.
    QList<CClassicButton*> buttons;
    for (CClassicButton* b : dialog->findChildren<CClassicButton*>())
        if (b->isVisible())
            buttons << b;
    std::sort(buttons.begin(), buttons.end(), [dialog](QWidget* a, QWidget* b) {
        return a->mapTo(dialog, QPoint()).x() < b->mapTo(dialog, QPoint()).x();
    });
    QStringList names;
    for (CClassicButton* b : buttons)
        names << b->objectName();
    return names;
}

} // namespace

// The caller's list says which buttons appear, not where: {No, Yes} and {Yes, No} both show Yes to
// the left of No.
TEST(ModalDialog, ShowsTheRequestedKindsInTableOrder)
{
    struct Case
    {
        Kinds kinds;
        QStringList shown;
    };
    const Case cases[] = {
        {{EDialogButton::No, EDialogButton::Yes}, {"btnYes", "btnNo"}},
        {{EDialogButton::Yes, EDialogButton::No}, {"btnYes", "btnNo"}},
        {{EDialogButton::Cancel, EDialogButton::Ok}, {"btnOk", "btnCancel"}},
        {{EDialogButton::Close, EDialogButton::CopyText}, {"btnCopyText", "btnClose"}},
        {{EDialogButton::Finish, EDialogButton::Back, EDialogButton::Next}, {"btnBack", "btnNext", "btnFinish"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown.join(QLatin1Char(' ')).toStdString());
        CModalDialogTemplate dialog(new Page, c.kinds, nullptr, Qt::FramelessWindowHint);
        QStringList shown;
        const ExecRun run = execAnswered(dialog, [&](QWidget* modal) {
            shown = visibleButtons(modal);
            // The last button in each case is one that closes the dialog (No, Cancel, Close or
            // Finish), so one step ends every run. The Latin-1 copy lives until press() has
            // returned, which keeps the pointer valid.
            press(modal, c.shown.last().toLatin1().constData());
        });
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(shown, c.shown);
        // Every dialog builds all 13 buttons and shows those requested. Code that searches its
        // children therefore has to check visibility as well.
        EXPECT_EQ(dialog.buttonCount(), 13);
        EXPECT_EQ(dialog.findChildren<CClassicButton*>().size(), 13);
    }
}

// Several kinds can share one result: Start and Finish close with 3, just as OK does. A caller
// cannot tell them apart by the result.
TEST(ModalDialog, EachButtonClosesWithItsResultWhenThePageAgrees)
{
    struct Case
    {
        const char* button;
        EDialogButton kind;
        int result; // 0: stays open
    };
    const Case cases[] = {
        {"btnOk", EDialogButton::Ok, 3},        {"btnYes", EDialogButton::Yes, 1},
        {"btnNo", EDialogButton::No, 2},        {"btnAll", EDialogButton::All, 6},
        {"btnCancel", EDialogButton::Cancel, 4}, {"btnClose", EDialogButton::Close, 5},
        {"btnBack", EDialogButton::Back, 9},    {"btnNext", EDialogButton::Next, 8},
        {"btnStart", EDialogButton::Start, 3},  {"btnFinish", EDialogButton::Finish, 3},
        {"btnView", EDialogButton::View, 15},   {"btnHelp", EDialogButton::Help, 0},
        {"btnCopyText", EDialogButton::CopyText, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        CModalDialogTemplate dialog(new Page, {c.kind}, nullptr, Qt::FramelessWindowHint);
        bool openAfterPress = false;
        const ExecRun run = execAnswered(dialog, [&](QWidget* modal) {
            press(modal, c.button);
            // Lets a queued close take effect before visibility is read; otherwise a dialog about
            // to close could be taken for one that stays open.
            QCoreApplication::processEvents();
            openAfterPress = modal->isVisible();
            // Help and CopyText leave the dialog open, so the run needs another way to end. 99
            // belongs to no button in the table above, which shows that exec() returns the given
            // number unchanged.
            if (openAfterPress)
                dialog.closeWithResult(99); // any value, kind or not
        });
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(openAfterPress, c.result == 0);
        EXPECT_EQ(run.result, c.result ? c.result : 99);
        // pressedButton() follows the result and not the button clicked: after btnStart it holds
        // 3, the value of OK.
        EXPECT_EQ(static_cast<int>(dialog.pressedButton()), run.result);
    }
}

// Escape gives 4 in all three layouts, even where no Cancel button is shown, because it asks to
// cancel instead of pressing a button. The letters work without Alt.
TEST(ModalDialog, KeysPressTheDefaultButtonAskCancelAndPressMnemonics)
{
    struct Case
    {
        const char* name;
        Kinds kinds;
        int key;
        int result;
    };
    const Case cases[] = {
        {"Return presses OK", {EDialogButton::Ok, EDialogButton::Cancel}, Qt::Key_Return, 3},
        {"Escape with OK and Cancel", {EDialogButton::Ok, EDialogButton::Cancel}, Qt::Key_Escape, 4},
        {"Escape with OK alone", {EDialogButton::Ok}, Qt::Key_Escape, 4},
        {"Escape with Yes and No", {EDialogButton::Yes, EDialogButton::No}, Qt::Key_Escape, 4},
        {"N presses No", {EDialogButton::Yes, EDialogButton::No}, Qt::Key_N, 2},
        {"Y presses Yes", {EDialogButton::Yes, EDialogButton::No}, Qt::Key_Y, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CModalDialogTemplate dialog(new Page, c.kinds, nullptr, Qt::FramelessWindowHint);
        const ExecRun run = execAnswered(dialog, [&](QWidget* modal) {
            // Qt matches shortcuts against the active window, so the letter keys would press
            // nothing in an inactive dialog.
            QApplication::setActiveWindow(modal);
            QTest::keyClick(modal, static_cast<Qt::Key>(c.key));
        });
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.result, c.result);
    }
}

TEST(ModalDialog, NoTwoButtonsShareAMnemonic)
{
    // Any dialog may show any of the kinds together, so every caption's key is its own.
    QMap<QKeySequence, QString> taken;
    // Goes through the table with mnemonics on and keeps each key with the caption that took it,
    // so a clash is reported with both captions.
    for (const CModalDialogTemplate::SButtonInfo& info : CModalDialogTemplate::makeButtonTable(true)) {
        const QString caption = QString::fromLatin1(info.caption);
        const QKeySequence key = CClassicButton::mnemonicOf(caption);
        // A caption without an ampersand has an empty key. Two of those would look like a clash,
        // although neither reacts to a letter.
        if (key.isEmpty())
            continue;
        EXPECT_FALSE(taken.contains(key)) << caption.toStdString() << " and " << taken.value(key).toStdString();
        taken.insert(key, caption);
    }
    // Guards the loop above: if mnemonicOf() returned empty keys throughout, there would be no
    // clash to find and the test would pass without having checked anything.
    EXPECT_GE(taken.size(), 10);
    for (const CModalDialogTemplate::SButtonInfo& info : CModalDialogTemplate::makeButtonTable(false))
        EXPECT_FALSE(QString::fromLatin1(info.caption).contains(QLatin1Char('&'))) << info.caption;
}

// The page refuses OK, which is then tried by mouse and by Return. Neither may close the dialog or
// leave a result behind, so pressedButton() still reads 0. Cancel is a separate question, which
// the page grants, and so the run ends with 4.
TEST(ModalDialog, PageThatRefusesKeepsTheDialogOpen)
{
    auto* page = new Page;
    page->allowOk = false;
    CModalDialogTemplate dialog(page, {EDialogButton::Ok, EDialogButton::Cancel}, nullptr, Qt::FramelessWindowHint);
    bool openAfterOk = false;
    // Starts apart from the expected 0, so an answer that never ran would fail the check.
    int resultAfterOk = -1;
    const ExecRun run = execAnswered(dialog, [&](QWidget* modal) {
        press(modal, "btnOk");
        QTest::keyClick(modal, Qt::Key_Return);
        QCoreApplication::processEvents();
        openAfterOk = modal->isVisible();
        resultAfterOk = static_cast<int>(dialog.pressedButton());
        press(modal, "btnCancel");
    });
    EXPECT_FALSE(run.timedOut);
    EXPECT_TRUE(openAfterOk);
    EXPECT_EQ(resultAfterOk, 0);
    EXPECT_EQ(run.result, 4);
}

// Closing the window counts as a request to cancel. If the page agrees, exec() ends with 4; if it
// refuses, the dialog stays open and the OK button then ends the run with 3.
TEST(ModalDialog, OneCloseRequestEndsExecWithCancelWhenThePageAgrees)
{
    struct Case
    {
        bool allowCancel;
        bool openAfterClose;
        int result;
    };
    for (const Case& c : {Case{true, false, 4}, Case{false, true, 3}}) {
        SCOPED_TRACE(c.allowCancel);
        auto* page = new Page;
        page->allowCancel = c.allowCancel;
        CModalDialogTemplate dialog(page, {EDialogButton::Ok}, nullptr, Qt::FramelessWindowHint);
        // Both spies are attached before exec(), since the signals they count are emitted while it
        // runs.
        QSignalSpy closing(&dialog, &CModalDialogTemplate::closing);
        QSignalSpy finished(&dialog, &QDialog::finished);
        bool openAfterClose = false;
        const ExecRun run = execAnswered(dialog, [&](QWidget* modal) {
            modal->close();
            QCoreApplication::processEvents();
            openAfterClose = modal->isVisible();
            if (openAfterClose)
                press(modal, "btnOk");
        });
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(openAfterClose, c.openAfterClose);
        EXPECT_EQ(run.result, c.result);
        // One close request must put one question to the page, as it may ask the user something
        // each time. In the refusing case the later OK adds nothing, because it goes through
        // handleOk().
        EXPECT_EQ(page->cancelAsked, 1);
        EXPECT_GE(closing.count(), 1);
        // A dialog that finished twice would make connected code run twice. The signal must also
        // carry the same number that exec() returned.
        ASSERT_EQ(finished.count(), 1);
        EXPECT_EQ(finished.at(0).at(0).toInt(), c.result);
    }
}

// Widgets may be touched only from the GUI thread, so a call from a worker has to be passed on as
// a whole: neither the result nor the visibility may change before the GUI thread gets to it.
TEST(ModalDialog, CloseWithResultFromAnotherThreadIsQueuedWhole)
{
    CModalDialogTemplate dialog(new Page, {EDialogButton::Cancel}, nullptr, Qt::FramelessWindowHint);
    int resultRightAfterCall = -1;
    const ExecRun run = execAnswered(dialog, [&](QWidget*) {
        std::thread worker([&] { dialog.closeWithResult(static_cast<int>(EDialogButton::Next)); });
        // The GUI thread waits here and handles no events meanwhile. This works only if
        // closeWithResult() returns without waiting for the GUI thread; if it did wait, the two
        // would block each other.
        worker.join();
        // Nothing of the dialog changed on the worker.
        resultRightAfterCall = dialog.result();
    });
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(resultRightAfterCall, 0);
    EXPECT_EQ(run.result, 8);
}

// Work may end before its dialog has started to run. A close that comes too early must be
// remembered, or exec() would wait for an end that has already been announced.
TEST(ModalDialog, CloseRequestedBeforeExecIsNotLost)
{
    struct Case
    {
        const char* name;
        bool fromWorker;
        bool eventsBeforeExec;
    };
    // The cases differ in when the request reaches the dialog: at once, after exec() has started
    // its loop, or from the queue while exec() has not yet been called.
    const Case cases[] = {
        {"same thread", false, false},
        {"worker, delivered in exec", true, false},
        {"worker, delivered before exec", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CModalDialogTemplate dialog(new Page, {EDialogButton::Cancel}, nullptr, Qt::FramelessWindowHint);
        if (c.fromWorker) {
            std::thread worker([&] { dialog.closeWithResult(static_cast<int>(EDialogButton::Ok)); });
            // Joined before going on, so the request is certain to have been made before exec()
            // starts.
            worker.join();
        } else {
            dialog.closeWithResult(static_cast<int>(EDialogButton::Ok));
        }
        if (c.eventsBeforeExec)
            QCoreApplication::processEvents();
        // No action is given, so nothing presses a button. Only the early request can end this run
        // without a time-out.
        const ExecRun run = execAnswered(dialog, nullptr);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.result, 3);
    }
}

TEST(ModalDialog, BigButtonsSettingGivesScaledCaptions)
{
    const QString sheet = guitest::writeTempFile(QStringLiteral("dialog.qss"), "QWidget {}");
    qutils::CAppSettings::setInt(QStringLiteral("Options/BigButtons"), 1);
    struct Case
    {
        double scale;
        int pixels;
    };
    // The caption size is 32 pixels times the scale, rounded to a whole number: 32 * 1.3 = 41.6
    // gives 42, and 32 * 1.5 gives 48.
    for (const Case& c : {Case{1.0, 32}, Case{1.3, 42}, Case{1.5, 48}}) {
        SCOPED_TRACE(c.scale);
        // Setting and scale are both in place before the dialog is built, and the buttons are
        // checked right after construction without showing it.
        qcontrols::CStyleSheetManager::instance()->setStyleSheets({}, sheet, c.scale);
        CModalDialogTemplate dialog(new Page, {EDialogButton::Ok}, nullptr, Qt::FramelessWindowHint);
        for (CClassicButton* button : dialog.findChildren<CClassicButton*>()) {
            EXPECT_TRUE(button->styleSheet().contains(QStringLiteral("font-size: %1px").arg(c.pixels)));
            // Qt applies a style sheet's font when a widget is polished, which normally happens on
            // first show. This dialog is never shown, so the label is polished by hand before its
            // font is read.
            button->textLabel()->ensurePolished();
            EXPECT_EQ(button->textLabel()->font().pixelSize(), c.pixels);
        }
    }
    // The setting and the style sheet manager outlast this test, so both are put back for the
    // tests that follow. In between, a dialog built without the setting shows that its button gets
    // no style sheet of its own.
    qutils::CAppSettings::remove(QStringLiteral("Options/BigButtons"));
    CModalDialogTemplate plain(new Page, {EDialogButton::Ok}, nullptr, Qt::FramelessWindowHint);
    EXPECT_TRUE(plain.button(EDialogButton::Ok)->styleSheet().isEmpty());
    qcontrols::CStyleSheetManager::release();
}

TEST(ModalDialog, FrameTitlePageAndCaptions)
{
    auto* first = new Page;
    CModalDialogTemplate dialog(first, {EDialogButton::Ok}, nullptr, Qt::FramelessWindowHint);
    EXPECT_EQ(dialog.objectName(), QStringLiteral("ModalDialogTemplate"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Tessaloc"));
    EXPECT_TRUE(dialog.isModal());
    // The constructor already ties page and dialog together and calls onAttached() once, so a page
    // can rely on dialog() before exec() is called.
    EXPECT_EQ(first->dialog(), &dialog);
    EXPECT_EQ(first->attached, 1);
    EXPECT_NE(dialog.findChild<QFrame*>(QStringLiteral("mainWidgetFrame")), nullptr);
    EXPECT_EQ(dialog.button(EDialogButton::Yes)->textLabel()->text(), QStringLiteral("&Yes"));
    EXPECT_EQ(dialog.button(EDialogButton::Cancel)->textLabel()->text(), QStringLiteral("Cancel"));
    EXPECT_TRUE(dialog.button(EDialogButton::Ok)->isDefault());

    // Watches the first page without keeping it alive, and turns null once the page is deleted.
    QPointer<Page> old(first);
    auto* second = new Page;
    dialog.setPage(second);
    EXPECT_EQ(dialog.page(), second);
    EXPECT_EQ(second->dialog(), &dialog);
    // Replacing a page gives it up for deletion, which is carried out by the deferred deletions
    // sent here. A caller must not go on using the old page after setPage().
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.isNull());

    dialog.setLargeFrame(true);
    // The large frame is recognised by its object name, so code that looks the frame up by name
    // has to know both names.
    EXPECT_NE(dialog.findChild<QFrame*>(QStringLiteral("mainWidgetFrameLarge")), nullptr);
}

// This page lives on the stack and belongs to no dialog, a state that pages have to bear before
// they are attached. Page does not override handleCopyText(), so the false comes from the base
// class.
TEST(ModalDialog, DetachedPageClosesNothing)
{
    Page page;
    EXPECT_EQ(page.dialog(), nullptr);
    page.closeDialog(3); // no crash, nothing to close
    EXPECT_FALSE(page.handleCopyText());
}

TEST(ModalDialog, FailuresAreLoggedAndChangeNothing)
{
    guitest::LogCapture log;
    CModalDialogTemplate pageless(nullptr, {EDialogButton::Ok, static_cast<EDialogButton>(11)}, nullptr,
                                  Qt::FramelessWindowHint);
    pageless.setButtonEnabled(static_cast<EDialogButton>(12), false);
    pageless.setButtonVisible(static_cast<EDialogButton>(14), true);
    // Four calls for attention, four lines: the null page, and the kinds 11, 12 and 14, which are
    // passed as plain numbers. The count is taken before exec(), so lines logged during the run do
    // not matter.
    EXPECT_EQ(log.debugLinesFrom(QStringLiteral("modaldialogtemplate.cpp")), 4);
    // Without a page the dialog answers as the base page does.
    const ExecRun run = execAnswered(pageless, [](QWidget* modal) { press(modal, "btnOk"); });
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.result, 3);
}

// The dialog is centred on the parent window, either on its whole height or, with upper-half
// placement, on the upper half.
TEST(ModalDialog, CentredOnTheParentsWindow)
{
    struct Case
    {
        bool upperHalf;
    };
    for (const Case& c : {Case{false}, Case{true}}) {
        SCOPED_TRACE(c.upperHalf);
        QWidget window;
        window.setGeometry(100, 80, 1000, 700);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        CModalDialogTemplate dialog(new Page, {EDialogButton::Ok}, &window, Qt::FramelessWindowHint);
        dialog.setUpperHalfPlacement(c.upperHalf);
        QRect placed;
        const ExecRun run = execAnswered(dialog, [&](QWidget* modal) {
            // Read while the dialog is up, because its place is worked out for showing it and the
            // dialog is hidden again when exec() returns.
            placed = modal->geometry();
            press(modal, "btnOk");
        });
        EXPECT_FALSE(run.timedOut);
        const QRect frame = window.frameGeometry();
        EXPECT_NEAR(placed.center().x(), frame.left() + window.rect().center().x(), 1);
        // For the 700 pixel high window the bottom row is 699, so the middle of the upper half is
        // 699 / 2 / 2 = 174 in whole numbers, against 349 for the full height.
        const int centreY = c.upperHalf ? window.rect().bottom() / 2 / 2 : window.rect().center().y();
        // The top has a lower limit: 36 pixels below the frame's top for the upper half, otherwise
        // 4 on the screen. With the frame's top at 80, a dialog 200 high goes to 80 + 174 - 100 =
        // 154, but one 300 high would go to 104 and is held at 116.
        const int expectedTop = qMax(frame.top() + centreY - placed.height() / 2, c.upperHalf ? frame.top() + 36 : 4);
        EXPECT_NEAR(placed.top(), expectedTop, 1);
    }
}
