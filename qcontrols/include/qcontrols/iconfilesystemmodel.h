#pragma once
// The folder tree's model: the file-system model with the program's drive and folder pictures,
// and expand arrows only on folders that hold a visible subfolder. Drives are "/" and the
// machine's mount points.
#include <QFileSystemModel>
#include <QIcon>
#include <QMap>
#include <QSet>
#include <QPair>
#include <QVector>

namespace qcontrols {

class CIconFileSystemModel : public QFileSystemModel
{
    Q_OBJECT
public:
    static constexpr const char* DriveIcon = ":/Tessaloc/drive.png";
    static constexpr const char* FolderIcon = ":/Tessaloc/folder.png";

    explicit CIconFileSystemModel(QObject* parent = nullptr);
    // With the drives of another mount table (in the format of /proc/self/mounts).
    CIconFileSystemModel(const QString& mountTable, QObject* parent);

    // The folder pictures, the same when selected (a selected picture is otherwise tinted with
    // the selection colour); every other request goes to the base. A picture that cannot be
    // loaded gives a null icon.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // Whether a folder has a subfolder that the filter shows, found by reading the folder only
    // up to its first one, and asked once per folder. Folders on network drives are not read
    // here (an unreachable server would hold the window): they get an arrow.
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;

    // The picture of a folder: DriveIcon for "/" and mount points, FolderIcon for the others.
    QString iconPath(const QString& folder) const;
    bool isDrive(const QString& folder) const { return m_driveRoots.contains(folder); }
    // Whether the folder lies on a network drive.
    bool isOnNetworkDrive(const QString& folder) const;
    // Listings asked of the model's gatherer thread that have not come back yet. One that never
    // does (a server that does not answer) holds the gatherer, and releasing the model would
    // wait for it.
    void fetchMore(const QModelIndex& parent) override;
    bool hasPendingListings() const { return !m_pendingListings.isEmpty(); }
    QStringList pendingListings() const { return m_pendingListings.values(); }

    // The side of the square the pictures are shown in, in device-independent pixels.
    void setIconExtent(int extent);
    int iconExtent() const { return m_iconExtent; }

private:
    QIcon icon(const QString& resourcePath) const;

    mutable QMap<QString, QIcon> m_icons;
    mutable QMap<QString, bool> m_hasChildren;
    QSet<QString> m_pendingListings;
    QSet<QString> m_driveRoots;
    // Every mount root with whether it is a network drive, longest first: a path lies on the
    // first whose root is a leading part of it.
    QVector<QPair<QString, bool>> m_mounts;
    int m_iconExtent = 20;
};

} // namespace qcontrols
