#include <qcontrols/folderchoosewidget.h>

#include <qcontrols/iconfilesystemmodel.h>
#include <qcontrols/modaldialogtemplate.h>

#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

namespace qcontrols {

CFolderChooseWidget::CFolderChooseWidget(const QString& title, const QString& startFolder, QWidget* parent,
                                         Qt::WindowFlags flags)
    : CMainModalDialogWidget(parent, flags)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* titleLabel = new QLabel(title, this);
    titleLabel->setObjectName(QStringLiteral("labelTitle"));
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setWordWrap(true);
    layout->addWidget(titleLabel);

    m_tree = new QTreeView(this);
    m_tree->setObjectName(QStringLiteral("folderTree"));
    m_tree->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    m_model = new CIconFileSystemModel(this);
    // The top level lists the drives: on this system the one root, "/".
    m_model->setRootPath(QString());
    m_model->setFilter(QDir::AllDirs | QDir::NoDot | QDir::NoDotDot);
    m_tree->setModel(m_model);

    for (int column = 1; column <= 3; ++column)
        m_tree->hideColumn(column);
    m_tree->header()->setStretchLastSection(false);
    m_tree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_tree->header()->hide();

    // An invalid index (a start folder that does not exist, or a file) also counts as set, so
    // the tree does not make its first row current when it gets the focus. A file would be
    // shown despite the filter.
    const bool isFolder = !startFolder.isEmpty() && QFileInfo(startFolder).isDir();
    m_tree->setCurrentIndex(isFolder ? m_model->index(startFolder, 0) : QModelIndex());
    layout->addWidget(m_tree);

    // Later, so that the folders on the way to the start folder have been listed.
    QTimer::singleShot(500, this, [this] {
        if (m_tree->currentIndex().isValid())
            m_tree->scrollTo(m_tree->currentIndex(), QAbstractItemView::PositionAtCenter);
    });
}

void CFolderChooseWidget::showEvent(QShowEvent* event)
{
    CMainModalDialogWidget::showEvent(event);
    const int extent = m_tree->fontMetrics().height() + 4;
    m_tree->setIconSize(QSize(extent, extent));
    m_model->setIconExtent(extent);
}

QString CFolderChooseWidget::selectedFolder() const
{
    return m_tree->currentIndex().data(QFileSystemModel::FilePathRole).toString();
}

QString CFolderChooseWidget::chooseFolder(const QString& title, const QString& startFolder, QWidget* parent)
{
    auto* page = new CFolderChooseWidget(title, startFolder, parent);
    CModalDialogTemplate dialog(page, {EDialogButton::Ok, EDialogButton::Cancel}, parent, Qt::FramelessWindowHint);
    dialog.setObjectName(QStringLiteral("chooseFolderDlg"));
    dialog.exec();
    return dialog.pressedButton() == EDialogButton::Ok ? page->selectedFolder() : QString();
}

} // namespace qcontrols
