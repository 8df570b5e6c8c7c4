#include <tessaloc/gui/filedialogs.h>

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>

namespace {

QString runDialog(QFileDialog& dialog)
{
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? QString() : QFileInfo(files.first()).absoluteFilePath();
}

} // namespace

QString fingerprintFileFilter()
{
    return QCoreApplication::translate("CChooseImagePathDlg", "Fingerprint Files") + QStringLiteral(" (*.fnp)");
}

QString askOpenFileName(QWidget* parent, const QString& caption, const QString& start, const QString& filter)
{
    QFileDialog dialog(parent, caption, start, filter);
    dialog.setObjectName(QStringLiteral("openFileDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    return runDialog(dialog);
}

QString askSaveFileName(QWidget* parent, const QString& caption, const QString& start, const QString& filter,
                        const QString& defaultSuffix)
{
    QFileDialog dialog(parent, caption, start, filter);
    dialog.setObjectName(QStringLiteral("saveFileDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(defaultSuffix);
    return runDialog(dialog);
}
