/*
 * Line edit that reports to the on-screen keyboard when it gains or loses the focus and when it is
 * clicked, before the normal handling.
 */
#include <qcontrols/lineedit.h>

#include <qutils/onscreenkeyboard.h>

#include <QMouseEvent>

namespace qcontrols {

CLineEdit::CLineEdit(QWidget* parent) : QLineEdit(parent) {}

CLineEdit::CLineEdit(const QString& text, QWidget* parent) : QLineEdit(text, parent) {}

void CLineEdit::mousePressEvent(QMouseEvent* event)
{
    // A click in a field that already has the focus brings no focus event, so it is reported here.
    if (event->button() == Qt::LeftButton)
        qutils::COnScreenKeyboard::instance()->onFocusIn();
    QLineEdit::mousePressEvent(event);
}

void CLineEdit::focusInEvent(QFocusEvent* event)
{
    qutils::COnScreenKeyboard::instance()->onFocusIn();
    QLineEdit::focusInEvent(event);
}

void CLineEdit::focusOutEvent(QFocusEvent* event)
{
    qutils::COnScreenKeyboard::instance()->onFocusOut();
    QLineEdit::focusOutEvent(event);
}

} // namespace qcontrols
