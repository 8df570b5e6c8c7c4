#pragma once
// The dialog page that asks for one line: a title, a description and a plain line edit, a
// password edit with a "Show characters" check box, or an IPv4 address. Return in the input
// confirms the dialog with Ok.
#include <qcontrols/mainmodaldialogwidget.h>

class QCheckBox;
class QHBoxLayout;
class QLabel;

namespace qcontrols {

class CIPAddressInput;
class CLineEdit;

class CLineInputWidget : public CMainModalDialogWidget
{
    Q_OBJECT
public:
    enum Mode : int {
        Text = 0,
        Password = 1,
        Address = 2
    };
    // The title and description are shown as they are. Any mode but Password and Address asks
    // for plain text.
    CLineInputWidget(const QString& title, const QString& description, int mode);

    void setText(const QString& text);
    QString text() const;
    void setDescription(const QString& description);
    QString description() const;
    // Both ignored in address mode.
    void setInputMask(const QString& mask);
    void selectAll();

    int mode() const { return m_mode; }
    // Null in address mode.
    CLineEdit* lineEdit() const { return m_lineEdit; }
    // Null unless in address mode.
    CIPAddressInput* addressInput() const { return m_addressInput; }
    // Both null unless in password mode; a null one is noted in the log.
    QCheckBox* checkBox() const;
    QHBoxLayout* checkBoxLayout() const;

public slots:
    // Closes the dialog with Ok without asking handleOk.
    virtual void onConfirmed();
    // Checked shows the characters, anything else hides them.
    void onCheckStateChanged(int state);

private:
    CLineEdit* m_lineEdit = nullptr;
    CIPAddressInput* m_addressInput = nullptr;
    QLabel* m_description = nullptr;
    QCheckBox* m_checkBox = nullptr;
    QHBoxLayout* m_checkBoxLayout = nullptr;
    int m_mode = Text;
};

} // namespace qcontrols
