// The progress, line input and folder dialogs as the program shows them, with the application
// style sheet at two scales: every text fits its place, nothing overlaps, the buttons stay inside
// the dialog and the folder tree shows the program's pictures. With TESSALOC_SHOTS_DIR set, each
// dialog is also saved there as a picture to look at.
#include "windowtestsupport.h"

#include <qcontrols/classicbutton.h>
#include <qcontrols/folderchoosewidget.h>
#include <qcontrols/iconfilesystemmodel.h>
#include <qcontrols/imageviewanimated.h>
#include <qcontrols/ipaddressinput.h>
#include <qcontrols/lineinputwidget.h>
#include <qcontrols/modaldialogtemplate.h>
#include <qcontrols/stylesheetmanager.h>
#include <qdialogs/progressdlg.h>
#include <qutils/task.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTreeView>

#include <atomic>

using qcontrols::CClassicButton;
using qcontrols::CFolderChooseWidget;
using qcontrols::CLineInputWidget;
using qcontrols::CModalDialogTemplate;
using qcontrols::EDialogButton;
using windowtests::areaIn;

namespace {

constexpr qint64 MiB = qint64(1) << 20;

// The room a line edit leaves for its text, after the sheet's padding and border (the option
// is made as the edit makes its own).
int textRoom(QLineEdit* edit)
{
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.rect = edit->contentsRect();
    option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    const QRect contents = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
    const QMargins margins = edit->textMargins();
    return contents.width() - margins.left() - margins.right() - 4; // the edit's own 2 px each side
}

// Checks a shown dialog the way a person looks at it.
void checkLook(QWidget* dialog, const QString& shotName)
{
    const QRect box = dialog->rect();
    QList<QPair<QString, QRect>> parts;
    auto add = [&](QWidget* widget) {
        const QRect area = areaIn(widget, dialog);
        EXPECT_TRUE(box.contains(area)) << widget->objectName().toStdString() << " leaves the dialog";
        parts << qMakePair(widget->objectName() + QLatin1Char(' ') + QLatin1String(widget->metaObject()->className()), area);
    };
    auto* frame = dialog->findChild<QWidget*>(QStringLiteral("mainWidgetFrame"));
    ASSERT_NE(frame, nullptr);
    const QRect frameArea = areaIn(frame, dialog);
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty() || qobject_cast<CClassicButton*>(label->parentWidget()))
            continue;
        SCOPED_TRACE(label->objectName().toStdString() + " " + label->text().toStdString());
        EXPECT_TRUE(frameArea.contains(areaIn(label, dialog)));
        if (label->wordWrap())
            EXPECT_LE(label->heightForWidth(label->width()), label->height()) << "text cut at the bottom";
        else
            EXPECT_LE(label->sizeHint().width(), label->width()) << "text cut at the side";
        add(label);
    }
    for (QLineEdit* edit : dialog->findChildren<QLineEdit*>()) {
        if (!edit->isVisible())
            continue;
        SCOPED_TRACE(edit->objectName().toStdString() + " " + edit->text().toStdString());
        const QString widest = qobject_cast<qcontrols::CIPAddressInputField*>(edit) ? QStringLiteral("888") : edit->text();
        EXPECT_LE(edit->fontMetrics().horizontalAdvance(widest), textRoom(edit)) << "text cut";
        add(edit);
    }
    for (QWidget* widget : dialog->findChildren<QWidget*>()) {
        if (!widget->isVisible())
            continue;
        if (qobject_cast<QCheckBox*>(widget) || qobject_cast<QProgressBar*>(widget) || qobject_cast<QTreeView*>(widget)
            || qobject_cast<qcontrols::CImageViewAnimated*>(widget)) {
            SCOPED_TRACE(widget->objectName().toStdString());
            EXPECT_TRUE(frameArea.contains(areaIn(widget, dialog)));
            if (auto* box = qobject_cast<QCheckBox*>(widget)) {
                EXPECT_LE(box->sizeHint().width(), box->width()) << "caption cut";
            }
            add(widget);
        }
    }
    for (CClassicButton* button : dialog->findChildren<CClassicButton*>()) {
        if (!button->isVisible())
            continue;
        SCOPED_TRACE(button->objectName().toStdString());
        EXPECT_GE(button->textLabel()->width(), button->textLabel()->sizeHint().width()) << "caption cut";
        add(button);
    }
    windowtests::expectApart(parts);
    windowtests::saveShot(dialog, shotName);
}

void press(QWidget* modal, const char* name)
{
    auto* button = modal->findChild<CClassicButton*>(QString::fromLatin1(name));
    ASSERT_NE(button, nullptr) << name;
    QTest::mouseClick(button, Qt::LeftButton);
}

// A task that reports its progress and then waits to be cancelled.
qutils::CTaskPtr waitingTask(qint64 max, qint64 pos)
{
    return qutils::makeFunctionTask([max, pos](qutils::CTask* task) {
        task->setProgressRange(0, max);
        task->setProgressPos(pos);
        for (int i = 0; i < 4000 && !task->isCancelled(); ++i)
            QThread::msleep(2);
    });
}

class DialogLook : public windowtests::StyledWindowTest
{
protected:
    // Runs the dialog; once it shows and `settle` ms have passed, checks and saves it, then
    // closes it with `close`.
    int runLooked(CModalDialogTemplate& dialog, const char* name, int settle, std::function<void(QWidget*)> close)
    {
        guitest::ModalAnswer answer([&](QWidget* modal) {
            QApplication::setActiveWindow(modal);
            QTest::qWait(settle);
            checkLook(modal, shot(name));
            close(modal);
        }, 8000);
        const int result = dialog.exec();
        EXPECT_TRUE(answer.acted());
        EXPECT_FALSE(answer.timedOut());
        return result;
    }
};

} // namespace

TEST_P(DialogLook, Progress)
{
    auto dialog = qdialogs::createProgressDialog(&m_window, QStringLiteral("Processing"),
                                                 QStringLiteral("Creating PDF report..."), waitingTask(100, 40));
    EXPECT_EQ(runLooked(*dialog, "progress", 150, [](QWidget* modal) { press(modal, "btnCancel"); }), 3);
}

TEST_P(DialogLook, Download)
{
    auto dialog = qdialogs::createDownloadProgressDialog(
        &m_window, QStringLiteral("Update in progress"),
        QStringLiteral("<br>Downloading the new installation...<br>%1/%2 MB"), waitingTask(10 * MiB, 7 * MiB / 2));
    auto* page = dialog->findChild<qdialogs::CProgressWidget*>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(runLooked(*dialog, "download", 150,
                        [&](QWidget* modal) {
                            EXPECT_TRUE(page->descriptionLabel()->text().contains(QLatin1String("3.5/10.0 MB")));
                            press(modal, "btnCancel");
                        }),
              3);
}

TEST_P(DialogLook, SimpleProgress)
{
    struct Case
    {
        int kind;
        const char* name;
    };
    for (const Case& c : {Case{qdialogs::CProgressWidgetSimple::BarWithText, "progress-simple-bar"},
                          Case{qdialogs::CProgressWidgetSimple::Animation, "progress-simple-animation"}}) {
        SCOPED_TRACE(c.name);
        auto* page = new qdialogs::CProgressWidgetSimple(QStringLiteral("Please wait"),
                                                         QStringLiteral("Preparing the photos..."), c.kind);
        page->onProgressRange(0, 200);
        page->onProgressPos(130);
        CModalDialogTemplate dialog(page, {EDialogButton::Cancel}, &m_window, Qt::FramelessWindowHint);
        EXPECT_EQ(runLooked(dialog, c.name, 250, [](QWidget* modal) { press(modal, "btnCancel"); }), 4);
    }
}

TEST_P(DialogLook, LineInput)
{
    struct Case
    {
        int mode;
        const char* name;
        QString title;
        QString description;
        QString text;
    };
    const Case cases[] = {
        {CLineInputWidget::Text, "line-input-text", QStringLiteral("Fingerprint description"),
         QStringLiteral("Please enter the fingerprint description:"), QStringLiteral("Camera A, reference set of case 2024-117")},
        {CLineInputWidget::Password, "line-input-password", QStringLiteral("Password"),
         QStringLiteral("Please enter the password of the proxy server:"), QStringLiteral("s3cret-passw0rd")},
        {CLineInputWidget::Address, "line-input-address", QStringLiteral("Proxy server"),
         QStringLiteral("Please enter the address of the proxy server:"), QStringLiteral("192.168.100.254")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* page = new CLineInputWidget(c.title, c.description, c.mode);
        page->setText(c.text);
        CModalDialogTemplate dialog(page, {EDialogButton::Ok, EDialogButton::Cancel}, &m_window, Qt::FramelessWindowHint);
        EXPECT_EQ(runLooked(dialog, c.name, 50, [](QWidget* modal) { press(modal, "btnOk"); }), 3);
        EXPECT_EQ(page->text(), c.text);
    }
}

TEST_P(DialogLook, FolderChooser)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    for (const char* folder : {"Cases/2024-117 Smith & Sons/Photos/Camera A", "Cases/2024-117 Smith & Sons/Photos/Camera B",
                               "Cases/2024-117 Smith & Sons/Reports", "Cases/2024-118/Photos", "Fingerprints"})
        ASSERT_TRUE(QDir(scratch.path()).mkpath(QString::fromLatin1(folder)));
    const QString start = scratch.path() + QStringLiteral("/Cases/2024-117 Smith & Sons/Photos");
    QString chosen;
    bool picturesShown = false;
    guitest::ModalAnswer answer([&](QWidget* modal) {
        QApplication::setActiveWindow(modal);
        // The tree opens the way to the start folder after half a second.
        QTest::qWait(1000);
        auto* page = modal->findChild<CFolderChooseWidget*>();
        ASSERT_NE(page, nullptr);
        page->treeView()->expand(page->treeView()->currentIndex());
        QTest::qWait(300);
        const QVariant picture = page->model()->index(start).data(Qt::DecorationRole);
        const QVariant drive = page->model()->index(QStringLiteral("/")).data(Qt::DecorationRole);
        picturesShown = !picture.value<QIcon>().isNull() && !drive.value<QIcon>().isNull();
        checkLook(modal, shot("folder-chooser"));
        // The top of the tree, with the drive.
        page->treeView()->scrollToTop();
        QTest::qWait(50);
        checkLook(modal, shot("folder-chooser-top"));
        press(modal, "btnOk");
    }, 8000);
    chosen = CFolderChooseWidget::chooseFolder(QStringLiteral("Choose the folder of photos"), start, &m_window);
    EXPECT_FALSE(answer.timedOut());
    EXPECT_TRUE(picturesShown);
    EXPECT_EQ(chosen, start);
}

INSTANTIATE_TEST_SUITE_P(Scales, DialogLook, ::testing::Values(1.0, 1.5),
                         [](const ::testing::TestParamInfo<double>& info) {
                             return info.param == 1.0 ? std::string("Scale100") : std::string("Scale150");
                         });
