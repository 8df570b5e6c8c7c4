#include <qcontrols/messageboxfactory.h>

#include <qcontrols/alertwidget.h>
#include <qcontrols/messagewidget.h>

#include <qutils/debuglog.h>
#include <qutils/task.h>

#include <QPointer>

namespace qcontrols {

namespace {

using Kinds = QList<EDialogButton>;

CModalDialogTemplate* makeAlert(QWidget* parent, const QString& text)
{
    auto* page = new CAlertWidget(false);
    page->setText(text);
    return new CModalDialogTemplate(page, parent, Qt::FramelessWindowHint);
}

} // namespace

CModalDialogTemplate* CMessageBoxFactory::makeMessageBox(QWidget* parent, const QString& title, const QString& text,
                                                         const QList<EDialogButton>& kinds, bool animated,
                                                         const QIcon& icon)
{
    auto* page = animated ? new CMessageWidget(true, !kinds.isEmpty()) : new CMessageWidget(icon, !kinds.isEmpty());
    page->setTitle(title);
    page->setDescription(text);
    return new CModalDialogTemplate(page, kinds, parent, Qt::FramelessWindowHint);
}

CMessageBoxFactory::SharedDialog CMessageBoxFactory::share(CModalDialogTemplate* dialog)
{
    return SharedDialog(dialog, qutils::CLaterDeleter<CModalDialogTemplate>());
}

EDialogButton CMessageBoxFactory::run(CModalDialogTemplate* dialog, const QString& objectName)
{
    dialog->setObjectName(objectName);
    QPointer<CModalDialogTemplate> guard(dialog);
    dialog->exec();
    if (!guard)
        return static_cast<EDialogButton>(0);
    const EDialogButton pressed = guard->pressedButton();
    guard->deleteLater();
    return pressed;
}

CMessageBoxFactory::SharedDialog CMessageBoxFactory::createMessageBox(QWidget* parent, const QString& title,
                                                                      const QString& text, const Kinds& kinds,
                                                                      bool animated)
{
    if (!parent)
        QUTILS_EMPTY_LINE();
    return share(makeMessageBox(parent, title, text, kinds, animated, QIcon()));
}

CMessageBoxFactory::SharedDialog CMessageBoxFactory::createIconMessageBox(QWidget* parent, const QString& title,
                                                                          const QString& text, const Kinds& kinds,
                                                                          const QIcon& icon)
{
    if (!parent)
        QUTILS_EMPTY_LINE();
    return share(makeMessageBox(parent, title, text, kinds, false, icon));
}

CMessageBoxFactory::SharedDialog CMessageBoxFactory::createDetailedMessageBox(QWidget* parent, const QString& title,
                                                                              const QString& text,
                                                                              const QString& copyText,
                                                                              const Kinds& kinds)
{
    if (!parent)
        QUTILS_EMPTY_LINE();
    auto* page = new CMessageWidget(QIcon(), true);
    page->setTitle(title);
    page->setDescription(text);
    page->setCopyText(copyText);
    return share(new CModalDialogTemplate(page, kinds, parent, Qt::FramelessWindowHint));
}

EDialogButton CMessageBoxFactory::showMessageBox(QWidget* parent, const QString& title, const QString& text,
                                                 const Kinds& kinds, const QString& objectName)
{
    if (!parent)
        QUTILS_EMPTY_LINE();
    return run(makeMessageBox(parent, title, text, kinds, false, QIcon()), objectName);
}

EDialogButton CMessageBoxFactory::question(QWidget* parent, const QString& title, const QString& text)
{
    return showMessageBox(parent, title, text, {EDialogButton::Yes, EDialogButton::No}, QString());
}

void CMessageBoxFactory::information(QWidget* parent, const QString& title, const QString& text,
                                     const QString& objectName)
{
    showMessageBox(parent, title, text, {EDialogButton::Ok}, objectName);
}

void CMessageBoxFactory::informationWithIcon(QWidget* parent, const QString& title, const QString& text,
                                             const QIcon& icon, const QString& objectName)
{
    if (!parent)
        QUTILS_EMPTY_LINE();
    run(makeMessageBox(parent, title, text, {EDialogButton::Ok}, false, icon), objectName);
}

void CMessageBoxFactory::alert(QWidget* parent, const QString& text, const QString& objectName)
{
    if (!parent)
        QUTILS_EMPTY_LINE();
    CModalDialogTemplate* dialog = makeAlert(parent, text);
    dialog->setButtons({EDialogButton::Ok});
    run(dialog, objectName);
}

void CMessageBoxFactory::showAlert(QWidget* parent, const QString& text, const QString& objectName)
{
    if (!parent)
        QUTILS_EMPTY_LINE();
    CModalDialogTemplate* dialog = makeAlert(parent, text);
    dialog->setObjectName(objectName);
    // Freed once closed, not kept until the parent goes.
    QObject::connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
    dialog->show();
}

} // namespace qcontrols
