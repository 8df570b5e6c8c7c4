#pragma once
// The folder chooser: a modal dialog with a tree of the drives and their folders (no files,
// nothing hidden), which returns the chosen folder.
#include <qcontrols/mainmodaldialogwidget.h>

#include <QString>

class QTreeView;

namespace qcontrols {

class CIconFileSystemModel;

class CFolderChooseWidget : public CMainModalDialogWidget
{
public:
    // Runs the dialog; the chosen folder with "/" separators, or an empty string when the user
    // cancels or no folder is current (a start folder that does not exist leaves none).
    static QString chooseFolder(const QString& title, const QString& startFolder, QWidget* parent);

    // The tree opens at the start folder, which becomes the current item when it exists.
    CFolderChooseWidget(const QString& title, const QString& startFolder, QWidget* parent = nullptr,
                        Qt::WindowFlags flags = Qt::WindowFlags());
    // A model whose gatherer thread has not come back from a listing is left behind, not
    // released: releasing it would wait for a server that may never answer.
    ~CFolderChooseWidget() override;

    // The current item's path, or an empty string.
    QString selectedFolder() const;
    QTreeView* treeView() const { return m_tree; }
    CIconFileSystemModel* model() const { return m_model; }

    // How long the start folder may take to answer whether it is a folder before the tree opens
    // without it.
    static constexpr int StartFolderTimeoutMs = 2000;
    // Whether the path is a folder, asked on a thread of its own: false when it does not answer
    // within the time. That thread stays in the file system until the path answers.
    static bool isFolderWithin(const QString& path, int timeoutMs);
    // Waits up to timeoutMs, running the event loop, for trees left behind to finish their
    // listings, and releases those that did; those still waiting stay, with a log line.
    static void releaseLeftBehindTrees(int timeoutMs);

protected:
    // Sizes the pictures and the indentation to the tree's font once the style sheet has set it.
    void showEvent(QShowEvent* event) override;

private:
    QTreeView* m_tree = nullptr;
    CIconFileSystemModel* m_model = nullptr;
};

} // namespace qcontrols
