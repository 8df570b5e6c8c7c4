#pragma once
// Sits between the image model and the gallery view and hides the photos whose analysis state is
// not in a bit mask.
#include <QSortFilterProxyModel>

class CGalleryFilterModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    // Every state shows, including the state of a photo that has none stored.
    static constexpr int ShowAll = 0xFFFF;

    explicit CGalleryFilterModel(QObject* parent = nullptr);

    int stateFilter() const { return m_mask; }
    // Filters again only when the mask changes.
    void setStateFilter(int mask);

protected:
    // A row shows when its state (CImageModel::ItemStateRole) AND the mask is above 0.
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    int m_mask = ShowAll;
};
