#pragma once
// A combo box that shows "caption + separator + current item", an optional item icon and an
// arrow, in a dark look, or a light one for items flagged as checked. The wheel never changes
// the selection: it scrolls the page behind.
#include <QComboBox>
#include <QIcon>
#include <QList>
#include <QStringList>

class QLabel;

namespace qcontrols {

class CImageView;

class CComboBox : public QComboBox
{
    Q_OBJECT
    Q_PROPERTY(bool checked MEMBER m_checked)
public:
    CComboBox(const QString& caption, const QString& separator, const QStringList& items, const QIcon& icon,
              QWidget* parent = nullptr);

    // Stores the flag and applies its look.
    void setChecked(bool checked);
    bool isChecked() const { return m_checked; }
    // One more per-item flag, for an item added later.
    void addItemCheckedFlag(bool checked);
    // Applies the look of the checked flag and shows the current item's text.
    void updateAppearance();

    QLabel* textLabel() const { return m_text; }
    CImageView* arrowView() const { return m_arrow; }
    CImageView* iconView() const { return m_iconView; }

public slots:
    void onSelectionChanged(int index);

    // At least as high as the current item's text.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void wheelEvent(QWheelEvent* event) override;

private:
    bool m_checked = false;
    QIcon m_icon;
    QIcon m_arrowIcon;
    QString m_caption;
    QString m_separator;
    QWidget* m_container;
    QLabel* m_text;
    CImageView* m_iconView = nullptr;
    CImageView* m_arrow;
    QList<bool> m_itemChecked;
};

} // namespace qcontrols
