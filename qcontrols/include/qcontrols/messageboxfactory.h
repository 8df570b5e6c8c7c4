#pragma once
// Message boxes, questions, wait boxes and alerts in one call: modal, frameless dialogs with a
// message or alert page. Texts are the page's: the title and an alert's text are plain, the
// description is rich text (see CMessageWidget::setDescription). GUI thread only. A null parent
// is logged and the box is placed by the window system.
#include <qcontrols/modaldialogtemplate.h>

#include <QIcon>
#include <QList>
#include <QString>

#include <memory>

namespace qcontrols {

class CMessageBoxFactory
{
public:
    // Released through deleteLater when the last owner lets go.
    using SharedDialog = std::shared_ptr<CModalDialogTemplate>;

    // Made, not run. Without kinds the page has no buttons and refuses Escape: with animated set,
    // a wait box that its caller closes.
    static SharedDialog createMessageBox(QWidget* parent, const QString& title, const QString& text,
                                         const QList<EDialogButton>& kinds, bool animated);
    static SharedDialog createIconMessageBox(QWidget* parent, const QString& title, const QString& text,
                                             const QList<EDialogButton>& kinds, const QIcon& icon);
    // Copy text puts copyText on the clipboard.
    static SharedDialog createDetailedMessageBox(QWidget* parent, const QString& title, const QString& text,
                                                 const QString& copyText, const QList<EDialogButton>& kinds);

    // Run with exec(); the pressed kind (Escape gives Cancel, even with only Yes and No).
    static EDialogButton showMessageBox(QWidget* parent, const QString& title, const QString& text,
                                        const QList<EDialogButton>& kinds, const QString& objectName);
    static EDialogButton question(QWidget* parent, const QString& title, const QString& text);
    static void information(QWidget* parent, const QString& title, const QString& text,
                            const QString& objectName = QString());
    static void informationWithIcon(QWidget* parent, const QString& title, const QString& text, const QIcon& icon,
                                    const QString& objectName = QString());
    // An alert with OK, run with exec().
    static void alert(QWidget* parent, const QString& text, const QString& objectName = QString());
    // An alert without buttons, shown and left open; Escape closes it. Freed once it closes.
    static void showAlert(QWidget* parent, const QString& text, const QString& objectName = QString());

private:
    static CModalDialogTemplate* makeMessageBox(QWidget* parent, const QString& title, const QString& text,
                                                const QList<EDialogButton>& kinds, bool animated, const QIcon& icon);
    static SharedDialog share(CModalDialogTemplate* dialog);
    // exec() under the name; the dialog is released afterwards, unless its parent took it along
    // while it ran.
    static EDialogButton run(CModalDialogTemplate* dialog, const QString& objectName);
};

} // namespace qcontrols
