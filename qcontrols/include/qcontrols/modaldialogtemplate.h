#pragma once
// The frame of every modal dialog: a page on top, a dividing line and a row of standard buttons.
// Every dialog holds one button of every kind; the kinds a caller names are the ones shown,
// always in table order. Pressing a button asks the page whether the dialog may close; if it
// agrees, the dialog closes with the button's result, which pressedButton() gives after exec().
#include <QDialog>
#include <QList>
#include <QMap>
#include <QVector>

class QFrame;
class QHBoxLayout;
class QVBoxLayout;

namespace qcontrols {

class CClassicButton;
class CMainModalDialogWidget;

// The button kinds; the same numbers are the dialog's results. 0: no button closed the dialog.
enum class EDialogButton : int {
    Yes = 1,
    No = 2,
    Ok = 3,
    Cancel = 4,
    Close = 5,
    All = 6,
    Start = 7,
    Next = 8,
    Back = 9,
    Finish = 10,
    Help = 13,
    View = 15,
    CopyText = 16
};

class CModalDialogTemplate : public QDialog
{
    Q_OBJECT
public:
    struct SButtonInfo
    {
        QString objectName;
        EDialogButton kind;
        const char* caption; // untranslated
        void (CModalDialogTemplate::*slot)();
    };
    // The table every dialog builds its buttons from, made by the first dialog of the process:
    // the captions carry their "&" mnemonics unless Options/DisableShortcuts was set then.
    static const QVector<SButtonInfo>& buttonTable();
    static QVector<SButtonInfo> makeButtonTable(bool withShortcuts);

    // Callers pass Qt::FramelessWindowHint: the look is the style sheet's.
    CModalDialogTemplate(CMainModalDialogWidget* page, const QList<EDialogButton>& kinds, QWidget* parent = nullptr,
                         Qt::WindowFlags flags = Qt::WindowFlags());
    CModalDialogTemplate(CMainModalDialogWidget* page, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~CModalDialogTemplate() override;

    // The kind that closed the dialog, or 0.
    EDialogButton pressedButton() const { return static_cast<EDialogButton>(result()); }

    // Sets the result and closes the dialog, which ends exec() with that result; any value is
    // taken, kind or not. Callable from any thread: off the dialog's thread the whole call is
    // queued to it. A call made before the dialog shows closes it as soon as it shows.
    void closeWithResult(int kind);

    // Shows exactly these kinds (in table order, whatever the order of the list).
    void setButtons(const QList<EDialogButton>& kinds);
    void setButtonEnabled(EDialogButton kind, bool enabled);
    void setButtonVisible(EDialogButton kind, bool visible);
    CClassicButton* button(EDialogButton kind) const { return m_buttons.value(static_cast<int>(kind)); }
    int buttonCount() const { return m_buttons.size(); }

    // Puts the page above the buttons; a page installed before is released.
    void setPage(CMainModalDialogWidget* page);
    CMainModalDialogWidget* page() const { return m_page; }

    // Names the frame "mainWidgetFrameLarge" (true) or "mainWidgetFrame" (false) for the sheet.
    void setLargeFrame(bool large);
    // Centres the dialog on the upper half of its parent's window instead of the whole window.
    void setUpperHalfPlacement(bool upperHalf) { m_upperHalfPlacement = upperHalf; }
    // Lays the box and all its parts out now, shown or not, so that a caller can measure a part
    // at the size it will be shown with (before the box shows, only the outer layout would run).
    void layOutNow();
    // The height that shows the page whole at the box's width; -1 when its height does not
    // follow its width.
    int heightForPage();
    // The tallest the box grows to show its page: the height of the window it stands over, or
    // of the screen when it has no parent.
    int tallestHeight() const;
    bool upperHalfPlacement() const { return m_upperHalfPlacement; }

public slots:
    void accept() override;
    void reject() override;

    void onOk();
    void onFinish();
    void onHelp();
    void onCancel();
    void onYes();
    void onNo();
    void onAll();
    void onClose();
    void onBack();
    void onNext();
    void onStart();
    void onCopyText();
    void onView();

signals:
    // After every close event.
    void closing();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildForm();
    void createButtons();
    // Asks the page (a dialog without a page answers as the base page does) and closes with the
    // result when it agrees.
    void answer(bool (CMainModalDialogWidget::*question)(), EDialogButton result);
    // Hides the dialog, which ends exec(), and reports the result.
    void finish();
    // Gives the box the height its page needs, within the window it stands over.
    void fitToPage();
    // The box's width, no wider than its frame.
    int fittedWidth() const;

    QVBoxLayout* m_layout = nullptr;
    QFrame* m_frame = nullptr;
    QVBoxLayout* m_mainLayout = nullptr;
    QFrame* m_dividingLine = nullptr;
    QHBoxLayout* m_buttonsLayout = nullptr;
    QHBoxLayout* m_leftButtons = nullptr;
    QHBoxLayout* m_rightButtons = nullptr;
    QMap<int, CClassicButton*> m_buttons;
    CMainModalDialogWidget* m_page = nullptr;
    bool m_upperHalfPlacement = false;
    bool m_inCloseEvent = false;
    bool m_closePending = false;
    int m_pendingResult = 0;
};

} // namespace qcontrols
