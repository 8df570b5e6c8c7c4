#pragma once
// The page of alerts: one line of text, centred.
#include <qcontrols/mainmodaldialogwidget.h>

class QLabel;

namespace qcontrols {

class CImageViewAnimated;

class CAlertWidget : public CMainModalDialogWidget
{
    Q_OBJECT
public:
    explicit CAlertWidget(bool animated = false, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    // Shown as plain text.
    void setText(const QString& text);
    QString text() const;
    QLabel* label() const { return m_message; }

    void onAttached() override;

private:
    QLabel* m_message = nullptr;
    CImageViewAnimated* m_loadingIcon = nullptr;
};

} // namespace qcontrols
