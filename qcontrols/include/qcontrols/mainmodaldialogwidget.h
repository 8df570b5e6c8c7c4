#pragma once
// The base of every page that a modal dialog shows: one question per button kind (may the dialog
// close now that this button was pressed?), a hook for when the page is put into its dialog, and
// the dialog itself, through which the page can close it with a result of its own.
#include <QFrame>

namespace qcontrols {

class CModalDialogTemplate;

class CMainModalDialogWidget : public QFrame
{
    Q_OBJECT
public:
    explicit CMainModalDialogWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~CMainModalDialogWidget() override;

    // Null until a dialog installs the page.
    CModalDialogTemplate* dialog() const { return m_dialog; }
    // Closes the dialog with the result; nothing without a dialog.
    void closeDialog(int kind);

    // True lets the dialog close. Cancel is also asked by Escape and by closing the window, Ok
    // by accept() while no button has closed the dialog.
    virtual bool handleOk();
    virtual bool handleCancel();
    virtual bool handleClose();
    virtual bool handleYes();
    virtual bool handleNo();
    virtual bool handleAll();
    virtual bool handleBack();
    virtual bool handleNext();
    virtual bool handleStart();
    virtual bool handleFinish();
    // False: Copy text leaves the dialog open.
    virtual bool handleCopyText();
    virtual bool handleView();
    // Runs each time a dialog has installed the page, after it stored itself in the page.
    virtual void onAttached();

protected:
    CModalDialogTemplate* m_dialog = nullptr;

private:
    friend class CModalDialogTemplate;
};

} // namespace qcontrols
