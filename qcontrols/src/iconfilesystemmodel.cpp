#include <qcontrols/iconfilesystemmodel.h>

#include <platform/drives.h>
#include <qutils/debuglog.h>

#include <QDirIterator>
#include <QFile>
#include <QPixmap>

#include <algorithm>

namespace qcontrols {

namespace {

bool isUnder(const QString& path, const QString& root)
{
    if (root == QLatin1String("/"))
        return path.startsWith(QLatin1Char('/'));
    return path == root || (path.startsWith(root) && path.at(root.size()) == QLatin1Char('/'));
}

} // namespace

CIconFileSystemModel::CIconFileSystemModel(QObject* parent)
    : CIconFileSystemModel(QStringLiteral("/proc/self/mounts"), parent)
{
}

CIconFileSystemModel::CIconFileSystemModel(const QString& mountTable, QObject* parent) : QFileSystemModel(parent)
{
    // The kernel's mount table is read from memory; no drive is touched.
    m_driveRoots.insert(QStringLiteral("/"));
    for (const platform::MountedDrive& drive : platform::mountedDrives(QFile::encodeName(mountTable).toStdString())) {
        const QString root = QFile::decodeName(QByteArray::fromStdString(drive.root));
        m_driveRoots.insert(root);
        m_mounts.append({root, platform::driveType(drive) == platform::DriveRemote});
    }
    std::stable_sort(m_mounts.begin(), m_mounts.end(),
                     [](const QPair<QString, bool>& a, const QPair<QString, bool>& b) { return a.first.size() > b.first.size(); });
    if (!connect(this, &QFileSystemModel::directoryLoaded, this, [this](const QString& path) { m_pendingListings.remove(path); }))
        QUTILS_EMPTY_LINE();
}

void CIconFileSystemModel::fetchMore(const QModelIndex& parent)
{
    // The base asks its gatherer only the first time; the gatherer reports every folder listing
    // when it has finished it. The drive list of the invisible root is no folder listing.
    if (parent.isValid() && canFetchMore(parent))
        m_pendingListings.insert(filePath(parent));
    QFileSystemModel::fetchMore(parent);
}

bool CIconFileSystemModel::isOnNetworkDrive(const QString& folder) const
{
    for (const QPair<QString, bool>& mount : m_mounts)
        if (isUnder(folder, mount.first))
            return mount.second;
    return false;
}

QString CIconFileSystemModel::iconPath(const QString& folder) const
{
    return QString::fromLatin1(isDrive(folder) ? DriveIcon : FolderIcon);
}

void CIconFileSystemModel::setIconExtent(int extent)
{
    if (extent <= 0 || extent == m_iconExtent)
        return;
    m_iconExtent = extent;
    m_icons.clear();
}

QIcon CIconFileSystemModel::icon(const QString& resourcePath) const
{
    auto cached = m_icons.constFind(resourcePath);
    if (cached != m_icons.constEnd())
        return cached.value();
    QIcon icon;
    const QPixmap picture(resourcePath);
    if (!picture.isNull()) {
        // The pictures are drawn larger than they are shown.
        const QPixmap shown = picture.scaled(m_iconExtent, m_iconExtent, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        icon.addPixmap(shown, QIcon::Normal);
        icon.addPixmap(shown, QIcon::Selected);
    }
    m_icons.insert(resourcePath, icon);
    return icon;
}

QVariant CIconFileSystemModel::data(const QModelIndex& index, int role) const
{
    if (role == Qt::DecorationRole && index.isValid() && index.column() == 0) {
        const QString path = filePath(index);
        if (isDrive(path) || isDir(index))
            return icon(iconPath(path));
    }
    return QFileSystemModel::data(index, role);
}

bool CIconFileSystemModel::hasChildren(const QModelIndex& parent) const
{
    // The invisible root holds "/", which must stay visible.
    if (!parent.isValid())
        return QFileSystemModel::hasChildren(parent);
    if (flags(parent) & Qt::ItemNeverHasChildren)
        return false;
    const QString path = filePath(parent);
    auto known = m_hasChildren.constFind(path);
    if (known != m_hasChildren.constEnd())
        return known.value();
    bool answer = true;
    if (!isOnNetworkDrive(path)) {
        // Reads entries only until the first one that the filter lets through.
        QDirIterator it(path, filter());
        answer = it.hasNext();
    }
    m_hasChildren.insert(path, answer);
    return answer;
}

} // namespace qcontrols
