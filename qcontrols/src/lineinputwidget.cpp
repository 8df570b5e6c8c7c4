/*
 * Builds a dialog page with a title, a description and one input: an address row in Address mode,
 * otherwise a line edit, with a check box for showing the characters in Password mode. Exactly one
 * of the two input pointers is set, and the methods test it to find where to go. Enter in the
 * input closes the dialog that holds the page.
 */
#include <qcontrols/lineinputwidget.h>

#include <qcontrols/ipaddressinput.h>
#include <qcontrols/lineedit.h>
#include <qcontrols/modaldialogtemplate.h>

#include <qutils/debuglog.h>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace qcontrols {

CLineInputWidget::CLineInputWidget(const QString& title, const QString& description, int mode) : m_mode(mode)
{
    auto* titleLabel = new QLabel(title, this);
    titleLabel->setObjectName(QStringLiteral("labelTitle"));
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setWordWrap(true);

    m_description = new QLabel(description, this);
    m_description->setTextFormat(Qt::PlainText);
    m_description->setWordWrap(true);
    // The separate name lets a style sheet treat the password page differently.
    m_description->setObjectName(mode == Password ? QStringLiteral("labelDescriptionPassword")
                                                  : QStringLiteral("labelDescription"));

    QWidget* input = nullptr;
    if (mode == Address) {
        m_addressInput = new CIPAddressInput(CIPAddressInput::IPv4, QStringLiteral("."), this);
        input = m_addressInput;
    } else {
        m_lineEdit = new CLineEdit(this);
        input = m_lineEdit;
    }

    auto* layout = new QVBoxLayout;
    layout->addSpacing(20);
    layout->addWidget(titleLabel);
    layout->addSpacing(25);
    layout->addWidget(m_description);
    layout->addSpacing(15);
    // The address fields have a fixed width and are kept together in the middle; a line edit takes
    // the full width.
    if (mode == Address)
        layout->addWidget(input, 0, Qt::AlignHCenter);
    else
        layout->addWidget(input);

    if (mode == Password) {
        m_checkBoxLayout = new QHBoxLayout;
        m_checkBox = new QCheckBox(tr("Show characters"), this);
        m_checkBox->setObjectName(QStringLiteral("checkBox"));
        m_checkBox->setChecked(false);
        m_checkBoxLayout->addWidget(m_checkBox);
        layout->addLayout(m_checkBoxLayout);
        if (!connect(m_checkBox, &QCheckBox::stateChanged, this, &CLineInputWidget::onCheckStateChanged))
            QUTILS_EMPTY_LINE();
        // Called once by hand, as no state change is signalled for a box that starts unchecked.
        // Without it the password would be readable until the box was first toggled.
        onCheckStateChanged(m_checkBox->checkState());
    }
    // The rows keep their places at the top; the room left goes below them.
    layout->addStretch(1);
    setLayout(layout);

    // Both inputs have their own signal for Enter, and both lead to onConfirmed.
    if (m_addressInput) {
        if (!connect(m_addressInput, &CIPAddressInput::returnPressed, this, &CLineInputWidget::onConfirmed))
            QUTILS_EMPTY_LINE();
    } else if (!connect(m_lineEdit, &QLineEdit::returnPressed, this, &CLineInputWidget::onConfirmed)) {
        QUTILS_EMPTY_LINE();
    }

    // Once the dialog shows.
    QTimer::singleShot(0, input, [input] { input->setFocus(Qt::OtherFocusReason); });
}

void CLineInputWidget::setText(const QString& text)
{
    if (m_addressInput)
        m_addressInput->setText(text);
    else
        m_lineEdit->setText(text);
}

QString CLineInputWidget::text() const
{
    // An address comes back as its joined fields, so an untouched one is "..." and a test for an
    // empty text does not catch it.
    return m_addressInput ? m_addressInput->text() : m_lineEdit->text();
}

void CLineInputWidget::setDescription(const QString& description)
{
    m_description->setText(description);
}

QString CLineInputWidget::description() const
{
    return m_description->text();
}

// Has no effect in Address mode, where the fields check their own digits; the same holds for
// selectAll.
void CLineInputWidget::setInputMask(const QString& mask)
{
    if (m_lineEdit)
        m_lineEdit->setInputMask(mask);
}

void CLineInputWidget::selectAll()
{
    if (m_lineEdit)
        m_lineEdit->selectAll();
}

// Null outside Password mode, so callers must know the mode or test the result.
QCheckBox* CLineInputWidget::checkBox() const
{
    if (!m_checkBox)
        QUTILS_EMPTY_LINE();
    return m_checkBox;
}

// Lets a caller put more widgets beside the check box. The page's layout owns the row, and it is
// null outside Password mode.
QHBoxLayout* CLineInputWidget::checkBoxLayout() const
{
    if (!m_checkBoxLayout)
        QUTILS_EMPTY_LINE();
    return m_checkBoxLayout;
}

void CLineInputWidget::onConfirmed()
{
    // Ends the dialog with the code of the Ok button, which is what Enter stands for. A page that
    // is in no dialog does nothing.
    if (m_dialog)
        m_dialog->closeWithResult(static_cast<int>(EDialogButton::Ok));
}

void CLineInputWidget::onCheckStateChanged(int state)
{
    // Checked shows the characters; unchecked hides them but leaves the text itself unchanged.
    if (m_lineEdit)
        m_lineEdit->setEchoMode(state == Qt::Checked ? QLineEdit::Normal : QLineEdit::Password);
}

} // namespace qcontrols
