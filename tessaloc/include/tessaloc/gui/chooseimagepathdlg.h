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
// Its Next handler reads m_photos, the photos of the last listing, in the order found.
#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QWidget>

class CGalleryWidget;
class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QVBoxLayout;

class CChooseImagePathDlg : public QWidget
{
    Q_OBJECT
public:
    explicit CChooseImagePathDlg(QWidget* parent = nullptr);
    ~CChooseImagePathDlg() override;

    // Lists the folder's photos (and its subfolders' when the box is checked) into the photo
    // list, the count and the gallery, and remembers the folder through setLastPath. With
    // showPath the folder is shown in the path field. A folder that does not exist lists nothing
    // and leaves the page without photos. Returns once the listing has ended or was cancelled.
    void scanFolder(const QDir& folder, bool showPath);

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
};
