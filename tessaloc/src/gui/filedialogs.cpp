#include <tessaloc/gui/filedialogs.h>

#include <tessaloc/windowfit.h>

#include <qutils/filenames.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLocale>
#include <QScreen>
#include <QScrollBar>
#include <QTreeView>

#include <algorithm>
#include <numeric>

namespace {

// Widths of the detail view's columns (name, size, type, date modified) that show their texts
// whole in the view's font: a long name, a large size, a long type and a date with time.
QList<int> columnWidths(const QTreeView* view)
{
    const QFontMetrics metrics = view->fontMetrics();
    const QHeaderView* header = view->header();
    const int padding = 2 * metrics.averageCharWidth();
    // As the file system model writes it.
    const QString date = QLocale::system().toString(QDateTime(QDate(2000, 12, 28), QTime(23, 59, 59)), QLocale::ShortFormat);
    const QString samples[] = {QString(28, QLatin1Char('n')), QStringLiteral("1023.99 MiB"),
                               QStringLiteral("Fingerprint file"), date};
    QList<int> widths;
    for (int column = 0; column < 4; ++column) {
        // The caption with room for the sort arrow.
        const QString caption = header->model() ? header->model()->headerData(column, Qt::Horizontal).toString() : QString();
        const int captionWidth = header->fontMetrics().horizontalAdvance(caption) + padding + header->fontMetrics().height();
        widths << std::max(captionWidth, metrics.horizontalAdvance(samples[column]) + padding);
    }
    return widths;
}

// Qt's dialog starts small, its columns cut short: it is made wide enough for all of them and
// about half the screen high, never larger than the screen.
void sizeDialog(QFileDialog& dialog)
{
    dialog.ensurePolished();
    auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!view)
        return;
    view->ensurePolished();
    QList<int> widths = columnWidths(view);
    const int listFrame = view->frameWidth() * 2 + view->verticalScrollBar()->sizeHint().width();
    int listWidth = listFrame;
    for (int width : widths)
        listWidth += width;
    const QWidget* sidebar = dialog.findChild<QWidget*>(QStringLiteral("sidebar"));
    const int sidebarWidth = sidebar ? sidebar->sizeHint().width() : 0;
    const int around = sidebarWidth + 6 * dialog.fontMetrics().averageCharWidth();
    const QSize hint = dialog.sizeHint();
    QSize size(std::max(hint.width(), listWidth + around), std::max(hint.height(), 28 * view->fontMetrics().height()));
    const QScreen* screen = dialog.screen();
    if (screen)
        size = size.boundedTo(windowfit::room(screen->availableGeometry().size(),
                                              windowfit::typicalFrame(screen->logicalDotsPerInch())));
    widths = fittedColumnWidths(widths, size.width() - around - listFrame);
    QHeaderView* header = view->header();
    for (int column = 0; column < widths.size(); ++column)
        header->resizeSection(column, widths.at(column));
    // The name takes what the other columns leave, so that the date stays in view.
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    dialog.resize(size);
}

QString runDialog(QFileDialog& dialog)
{
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    sizeDialog(dialog);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    const QStringList files = dialog.selectedFiles();
    // As the dialog found the file: cleaned as text, "link/../x" would name another one.
    return files.isEmpty() ? QString() : qutils::absolutePathAsWritten(files.first());
}

} // namespace

QList<int> fittedColumnWidths(QList<int> widths, int room)
{
    const int total = std::accumulate(widths.cbegin(), widths.cend(), 0);
    if (widths.isEmpty() || total <= room)
        return widths;
    room = std::max(room, 0);
    const int others = total - widths.at(0);
    widths[0] = std::min(widths.at(0), room / 4);
    const int left = room - widths.at(0);
    for (int column = 1; column < widths.size(); ++column)
        widths[column] = others > 0 ? int(qint64(widths.at(column)) * left / others) : 0;
    return widths;
}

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
