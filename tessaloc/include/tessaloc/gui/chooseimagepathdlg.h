#pragma once
// The base of the pages on which the user picks a folder of photos: the folder shown, a button
// that opens the folder chooser, "Include subfolders", the number of photos found and a gallery
// of them. Folders are listed off the GUI thread behind a wait box whose Cancel ends the listing.
//
// A subclass says where its folder is remembered and what the page is called, adds its Next
// button to navigationLayout(), and ends its constructor with
//
//     scanFolder(lastPath(), true);
//
// Its Next handler reads m_photos, the photos of the last listing, in the order found, and does
// nothing while isListing().
#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QWidget>

#include <memory>

class CGalleryWidget;
class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace qutils {
class CTask;
}

class CChooseImagePathDlg : public QWidget
{
    Q_OBJECT
public:
    explicit CChooseImagePathDlg(QWidget* parent = nullptr);
    ~CChooseImagePathDlg() override;

    // Lists the folder's photos (and its subfolders' when the box is checked) into the photo
    // list, the count and the gallery, and remembers the folder through setLastPath. With
    // showPath the folder is shown in the path field. A folder that does not exist lists nothing
    // and leaves the page without photos. Returns once the listing's thread has ended, also after
    // a Cancel: until then the wait box stays, saying that it cancels. A call made while a
    // listing runs does nothing.
    void scanFolder(const QDir& folder, bool showPath);
    // Whether a listing runs; the page then neither lists again nor moves on.
    bool isListing() const { return m_listing; }

    QFileInfoList photos() const { return m_photos; }
    // The absolute path of the folder listed last; empty before the first listing of an
    // existing folder.
    QString listedFolder() const { return m_listedFolder; }
    CGalleryWidget* gallery() const { return m_gallery; }
    QHBoxLayout* navigationLayout() const { return m_navigationLayout; }

protected:
    // Remembers the folder as the one last used on this page. Called on the listing's thread.
    virtual void setLastPath(const QDir& folder) = 0;
    // The folder the page starts in.
    virtual QDir lastPath() const = 0;
    // The page's title, also the folder chooser's.
    virtual QString titleText() const = 0;
    // The search a listing runs on its thread. It writes only into *found; the three objects
    // belong to the listing, not to the page, and live until the search has ended.
    virtual std::shared_ptr<qutils::CTask> createSearchTask(const QDir* folder, QFileInfoList* found,
                                                            const bool* includeSubfolders) const;

    // A deletion asked for while a listing runs waits for its end.
    bool event(QEvent* event) override;

protected slots:
    void onChooseDir();
    // Lists the listed folder again, without touching the path field.
    void onEditPathChanged();
    void onIncludeSubdirsChanged();
    void onUpdateLabel(int pos);

protected:
    QVBoxLayout* m_mainLayout = nullptr;
    QHBoxLayout* m_navigationLayout = nullptr;
    QLineEdit* m_pathEdit = nullptr;
    QCheckBox* m_includeSubdirsBox = nullptr;
    QLabel* m_titleLabel = nullptr;
    QLabel* m_countLabel = nullptr;
    QFileInfoList m_photos;
    CGalleryWidget* m_gallery = nullptr;

private:
    void showCount(int count);

    QString m_listedFolder;
    bool m_listing = false;
    bool m_deleteAfterListing = false;
};
