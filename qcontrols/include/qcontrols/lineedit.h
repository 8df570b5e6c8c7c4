#pragma once
// A line edit that calls up the on-screen keyboard when it gets the focus or a left click
// (inert unless the keyboard is configured).
#include <QLineEdit>

namespace qcontrols {

class CLineEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit CLineEdit(QWidget* parent = nullptr);
    CLineEdit(const QString& text, QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};

} // namespace qcontrols
