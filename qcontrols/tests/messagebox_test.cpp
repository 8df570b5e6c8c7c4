// Message boxes, questions, wait boxes and alerts as callers run them, answered from a timer
// while they run, every run guarded by a time-out.
#include "guitest.h"

#include <qcontrols/alertwidget.h>
#include <qcontrols/classicbutton.h>
#include <qcontrols/imageview.h>
#include <qcontrols/imageviewanimated.h>
#include <qcontrols/messageboxfactory.h>
#include <qcontrols/messagewidget.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>

using qcontrols::CAlertWidget;
using qcontrols::CClassicButton;
using qcontrols::CMessageBoxFactory;
using qcontrols::CMessageWidget;
using qcontrols::CModalDialogTemplate;
using qcontrols::EDialogButton;
using guitest::press;

namespace {

// isVisible() is false for a button whose window is hidden, so this gives a useful count only
// while the dialog is on screen. The bool adds 0 or 1.
int visibleButtons(QWidget* modal)
{
    int count = 0;
    for (CClassicButton* button : modal->findChildren<CClassicButton*>())
        count += button->isVisible();
    return count;
}

// What a person reads in a rich-text label.
QString readText(const QLabel* label)
{
    // A label's text() returns the markup it was given. Passing it through a document drops the
    // tags, decodes the entities and turns a break into a line feed: "Tom &amp; Jerry.jpg<br/>Try
    // again" reads as "Tom & Jerry.jpg", a line feed, then "Try again".
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
}

// deleteLater() waits for an event loop to deliver its event, and a plain processEvents() call
// from a test body does not deliver it. Sending the pending deletions by hand lets a test see at
// once whether the dialogs are gone; the null receiver means all objects.
void flushDeletions()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

// The question shows two buttons, Yes and No, yet Escape returns Cancel. A caller therefore has to
// treat the answer as one of three and not take "not No" for Yes.
TEST(MessageBox, QuestionReturnsThePressedKind)
{
    struct Case
    {
        const char* name;
        std::function<void(QWidget*)> act;
        EDialogButton expected;
    };
    const Case cases[] = {
        {"Yes", [](QWidget* m) { press(m, "btnYes"); }, EDialogButton::Yes},
        {"No", [](QWidget* m) { press(m, "btnNo"); }, EDialogButton::No},
        {"Escape", [](QWidget* m) { QTest::keyClick(m, Qt::Key_Escape); }, EDialogButton::Cancel},
    };
    QWidget parent;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString title;
        QString text;
        // The texts are copied out while the box is up, because question() returns the pressed
        // kind alone and its dialog is not meant to be reached afterwards.
        guitest::ModalAnswer answer([&](QWidget* modal) {
            auto* page = modal->findChild<CMessageWidget*>();
            title = page->title();
            text = page->description();
            EXPECT_EQ(visibleButtons(modal), 2);
            c.act(modal);
        });
        const EDialogButton pressed = CMessageBoxFactory::question(&parent, QStringLiteral("Cancel"),
                                                                   QStringLiteral("Stop the analysis?"));
        EXPECT_FALSE(answer.timedOut());
        EXPECT_EQ(pressed, c.expected);
        EXPECT_EQ(title, QStringLiteral("Cancel"));
        EXPECT_EQ(text, QStringLiteral("Stop the analysis?"));
    }
    // All three questions shared this parent. Had a box stayed behind as its child, boxes would
    // pile up for as long as the parent window lives.
    flushDeletions();
    EXPECT_TRUE(parent.findChildren<CModalDialogTemplate*>().isEmpty());
}

// A box with no buttons and the animation on is a wait box: the user cannot dismiss it, by Escape
// or by closing the window, and it ends when the code that opened it calls closeWithResult().
TEST(MessageBox, WaitBoxTurnsItsAnimationAndSurvivesEscapeAndClose)
{
    QWidget parent;
    CMessageBoxFactory::SharedDialog box = CMessageBoxFactory::createMessageBox(
        &parent, QStringLiteral("Please wait"), QStringLiteral("Searching for photos"), {}, true);
    bool openAfterEscape = false;
    bool running = false;
    int buttons = -1;
    guitest::ModalAnswer answer([&](QWidget* modal) {
        auto* page = modal->findChild<CMessageWidget*>();
        running = page->loadingIcon() && page->loadingIcon()->isRunning();
        buttons = visibleButtons(modal);
        // Both ways out are tried, then pending events are processed so that a close that was
        // merely queued would have taken effect before visibility is read.
        QTest::keyClick(modal, Qt::Key_Escape);
        modal->close();
        QCoreApplication::processEvents();
        openAfterEscape = modal->isVisible();
        box->closeWithResult(static_cast<int>(EDialogButton::Ok)); // the awaited work ended
    });
    const int result = box->exec();
    EXPECT_FALSE(answer.timedOut());
    EXPECT_TRUE(running);
    EXPECT_EQ(buttons, 0);
    EXPECT_TRUE(openAfterEscape);
    // The value handed to closeWithResult(), that of Ok, comes back from exec() although the box
    // shows no such button.
    EXPECT_EQ(result, 3);
}

// The counterpart of the wait box: the animation is on here too, but with a Cancel button in the
// list Escape works and gives 4.
TEST(MessageBox, AnimatedBoxWithCancelClosesOnEscape)
{
    QWidget parent;
    auto box = CMessageBoxFactory::createMessageBox(&parent, QStringLiteral("Please wait"), QStringLiteral("Loading"),
                                                    {EDialogButton::Cancel}, true);
    guitest::ModalAnswer answer([](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Escape); });
    EXPECT_EQ(box->exec(), 4);
    EXPECT_FALSE(answer.timedOut());
}

// A missing parent is noted in the log with one line but must not swallow the message, as the user
// would then never learn of the error.
TEST(MessageBox, InformationWithoutParentStillShowsAndLogsOnce)
{
    guitest::LogCapture log;
    QString shownTitle;
    guitest::ModalAnswer answer([&](QWidget* modal) {
        shownTitle = modal->findChild<CMessageWidget*>()->title();
        EXPECT_EQ(modal->parentWidget(), nullptr);
        press(modal, "btnOk");
    });
    CMessageBoxFactory::information(nullptr, QStringLiteral("Error"), QStringLiteral("Unable to open fingerprint"));
    EXPECT_FALSE(answer.timedOut());
    // Not timing out is not enough here: a call that returned without showing a box would not time
    // out either. This shows that the answer really ran on a box.
    EXPECT_TRUE(answer.acted());
    EXPECT_EQ(shownTitle, QStringLiteral("Error"));
    EXPECT_EQ(log.debugLinesFrom(QStringLiteral("messageboxfactory.cpp")), 1);
}

TEST(MessageBox, OutsideTextsShowAsTheyAreNamed)
{
    // Each name would change if treated as something other than text: as tags, as a bare
    // ampersand, as a placeholder or as entities. The third relies on arg() filling both places in
    // one pass; with two chained calls, the %1 inside the name would be replaced by "Try again".
    const QString names[] = {
        QStringLiteral("<b>x</b>.JPG"),
        QStringLiteral("Tom & Jerry.jpg"),
        QStringLiteral("x%1.JPG"),
        QStringLiteral("a &lt;b&gt; c.jpg"),
    };
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        CMessageWidget page(false, QIcon());
        page.setTitle(name);
        // Callers escape outside text that goes into the rich-text description.
        page.setDescription(QStringLiteral("Cannot open %1<br/>%2").arg(name.toHtmlEscaped(), QStringLiteral("Try again")));
        EXPECT_EQ(page.titleLabel()->textFormat(), Qt::PlainText);
        EXPECT_EQ(page.titleLabel()->text(), name);
        EXPECT_EQ(page.descriptionLabel()->textFormat(), Qt::RichText);
        // The last name shows why the escaping matters: "a &lt;b&gt; c.jpg" goes in as "a
        // &amp;lt;b&amp;gt; c.jpg" and reads as the name itself, whereas unescaped it would read
        // as "a <b> c.jpg".
        EXPECT_EQ(readText(page.descriptionLabel()), QStringLiteral("Cannot open ") + name + QStringLiteral("\nTry again"));

        CAlertWidget alert;
        alert.setText(name);
        EXPECT_EQ(alert.label()->textFormat(), Qt::PlainText);
        EXPECT_EQ(alert.label()->text(), name);
    }
    // A line feed in the description is a line break.
    CMessageWidget page(false, QIcon());
    // In HTML a line feed counts as a space, so the page has to turn it into a break for the two
    // sentences to stay on separate lines.
    page.setDescription(QStringLiteral("There are too many items.\nOnly the first 200 are used."));
    EXPECT_EQ(readText(page.descriptionLabel()),
              QStringLiteral("There are too many items.\nOnly the first 200 are used."));
}

// Covers both kinds of alert: alert() returns after it has been closed, whereas showAlert()
// returns with the alert still open. Neither may leave a dialog behind under the parent.
TEST(MessageBox, AlertsAreFreedOnceClosed)
{
    QWidget parent;
    QString alertText;
    guitest::ModalAnswer answer([&](QWidget* modal) {
        alertText = modal->findChild<CAlertWidget*>()->text();
        EXPECT_EQ(modal->objectName(), QStringLiteral("alertDlg"));
        press(modal, "btnOk");
    });
    CMessageBoxFactory::alert(&parent, QStringLiteral("Fingerprint saved"), QStringLiteral("alertDlg"));
    EXPECT_FALSE(answer.timedOut());
    EXPECT_EQ(alertText, QStringLiteral("Fingerprint saved"));
    flushDeletions();
    EXPECT_TRUE(parent.findChildren<CModalDialogTemplate*>().isEmpty());

    CMessageBoxFactory::showAlert(&parent, QStringLiteral("Saved"), QStringLiteral("shownAlert"));
    // showAlert() is used here without a return value, so the alert is found through the object
    // name passed to it.
    auto* shown = parent.findChild<CModalDialogTemplate*>(QStringLiteral("shownAlert"));
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(visibleButtons(shown), 0);
    QTest::keyClick(shown, Qt::Key_Escape);
    // Closing hides the alert at once but frees it later, through the deferred deletion sent next.
    // The pointer must not be used after that.
    EXPECT_FALSE(shown->isVisible());
    flushDeletions();
    EXPECT_TRUE(parent.findChildren<CModalDialogTemplate*>().isEmpty());
}

// Pressing the copy button leaves the box open, so the 5 from exec() has to come from the Close
// button pressed afterwards.
TEST(MessageBox, CopyTextCopiesAndKeepsTheBoxOpen)
{
    struct Case
    {
        const char* name;
        bool detailed;
        QString expected;
    };
    // With a copy text of its own the box copies that; without one it copies the description
    // exactly as given, tags included, not as it reads on screen.
    const Case cases[] = {
        {"copy text given", true, QStringLiteral("error 0x00000005 at step 3")},
        {"description with its tags", false, QStringLiteral("Cannot <b>save</b> the report")},
    };
    QWidget parent;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Ensures that a text already on the clipboard cannot pass for one copied by this box.
        QApplication::clipboard()->clear();
        const QString description = QStringLiteral("Cannot <b>save</b> the report");
        auto box = c.detailed ? CMessageBoxFactory::createDetailedMessageBox(&parent, QStringLiteral("Error"), description,
                                                                             c.expected, {EDialogButton::CopyText, EDialogButton::Close})
                              : CMessageBoxFactory::createMessageBox(&parent, QStringLiteral("Error"), description,
                                                                     {EDialogButton::CopyText, EDialogButton::Close}, false);
        bool openAfterCopy = false;
        guitest::ModalAnswer answer([&](QWidget* modal) {
            press(modal, "btnCopyText");
            QCoreApplication::processEvents();
            openAfterCopy = modal->isVisible();
            press(modal, "btnClose");
        });
        EXPECT_EQ(box->exec(), 5);
        EXPECT_FALSE(answer.timedOut());
        EXPECT_TRUE(openAfterCopy);
        EXPECT_EQ(QApplication::clipboard()->text(QClipboard::Clipboard), c.expected);
    }
}

TEST(MessageBox, LinkInTheDescriptionIsReportedNotOpened)
{
    CMessageWidget page(false, QIcon());
    page.setDescription(QStringLiteral("<a href=\"https://tessaloc.example/news\">latest news</a>"));
    page.resize(400, 300);
    page.show();
    // The click below is aimed at the middle of the label, so the page needs its size and must be
    // on screen before the label's rectangle can be relied on.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    QSignalSpy links(&page, &CMessageWidget::linkActivated);
    QLabel* label = page.descriptionLabel();
    QTest::mouseClick(label, Qt::LeftButton, {}, label->rect().center());
    // Ends the test if nothing was reported, since the next line reads the first entry.
    ASSERT_EQ(links.count(), 1);
    EXPECT_EQ(links.at(0).at(0).toString(), QStringLiteral("https://tessaloc.example/news"));
    // With this off, QLabel emits the link instead of opening it, which leaves the decision to
    // whoever is connected to the signal.
    EXPECT_FALSE(label->openExternalLinks());
}

TEST(MessageBox, IconBoxShowsItsPicture)
{
    QPixmap picture(48, 48);
    picture.fill(Qt::green);
    QWidget parent;
    auto box = CMessageBoxFactory::createIconMessageBox(&parent, QStringLiteral("Done"), QStringLiteral("Saved"),
                                                        {EDialogButton::Ok}, QIcon(picture));
    // The picture is looked up before exec(), so the page must be complete as soon as the factory
    // returns the box.
    auto* image = box->findChild<qcontrols::CImageView*>(QStringLiteral("messageImage"));
    ASSERT_NE(image, nullptr);
    EXPECT_FALSE(image->icon().isNull());
    // The view takes the size of the 48 by 48 pixmap.
    EXPECT_EQ(image->size(), QSize(48, 48));
    EXPECT_EQ(box->findChild<qcontrols::CImageViewAnimated*>(), nullptr);
    guitest::ModalAnswer answer([](QWidget* modal) { press(modal, "btnOk"); });
    EXPECT_EQ(box->exec(), 3);
    EXPECT_FALSE(answer.timedOut());
}
