#include <tessaloc/galleryfiltermodel.h>

#include <tessaloc/imagemodel.h>

CGalleryFilterModel::CGalleryFilterModel(QObject* parent) : QSortFilterProxyModel(parent)
{
    // The role that decides; a proxy may leave a row unfiltered when a change names other roles.
    setFilterRole(CImageModel::ItemStateRole);
}

void CGalleryFilterModel::setStateFilter(int mask)
{
    if (mask == m_mask)
        return;
    m_mask = mask;
    invalidateFilter();
}

bool CGalleryFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    const QAbstractItemModel* source = sourceModel();
    if (!source)
        return false;
    const int state = source->index(sourceRow, 0, sourceParent).data(CImageModel::ItemStateRole).toInt();
    return (state & m_mask) > 0;
}
