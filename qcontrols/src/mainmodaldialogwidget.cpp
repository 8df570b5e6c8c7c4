#include <qcontrols/mainmodaldialogwidget.h>

#include <qcontrols/modaldialogtemplate.h>

namespace qcontrols {

CMainModalDialogWidget::CMainModalDialogWidget(QWidget* parent, Qt::WindowFlags flags) : QFrame(parent, flags)
{
}

CMainModalDialogWidget::~CMainModalDialogWidget() = default;

void CMainModalDialogWidget::closeDialog(int kind)
{
    if (m_dialog)
        m_dialog->closeWithResult(kind);
}

bool CMainModalDialogWidget::handleOk() { return true; }
bool CMainModalDialogWidget::handleCancel() { return true; }
bool CMainModalDialogWidget::handleClose() { return true; }
bool CMainModalDialogWidget::handleYes() { return true; }
bool CMainModalDialogWidget::handleNo() { return true; }
bool CMainModalDialogWidget::handleAll() { return true; }
bool CMainModalDialogWidget::handleBack() { return true; }
bool CMainModalDialogWidget::handleNext() { return true; }
bool CMainModalDialogWidget::handleStart() { return true; }
bool CMainModalDialogWidget::handleFinish() { return true; }
bool CMainModalDialogWidget::handleCopyText() { return false; }
bool CMainModalDialogWidget::handleView() { return true; }
void CMainModalDialogWidget::onAttached() {}

} // namespace qcontrols
