/*
 * Covers a combo box with a row of its own widgets: an optional icon, a text of caption, separator
 * and current item, and an arrow. Each item has a checked flag at the same index; selecting an
 * item copies its flag to the box, and updateAppearance then redraws the row in the dark or the
 * light look. The popup and the selection itself stay with QComboBox.
 */
#include <qcontrols/combobox.h>

#include <qcontrols/imageview.h>

#include <qutils/debuglog.h>

#include <QBoxLayout>
#include <QLabel>
#include <QStyledItemDelegate>

namespace qcontrols {

namespace {

// White arrow for the dark look, grey for the light one.
QIcon arrowIcon()
{
    // One icon carries both looks: the file as it is for Normal, the recoloured copy for Selected.
    // updateAppearance picks between them by mode.
    const QString path = QStringLiteral(":/qcontrols/down-white.png");
    QIcon icon;
    icon.addFile(path, QSize(), QIcon::Normal);
    QImage grey(path);
    replaceColor(grey, 0xFFFFFFFF, 0xFF777777);
    icon.addPixmap(QPixmap::fromImage(grey), QIcon::Selected);
    return icon;
}

} // namespace

CComboBox::CComboBox(const QString& caption, const QString& separator, const QStringList& items, const QIcon& icon,
                     QWidget* parent)
    : QComboBox(parent), m_icon(icon), m_caption(caption), m_separator(separator)
{
    // Lets the style sheet style the popup's items.
    setItemDelegate(new QStyledItemDelegate(this));
    setEditable(false);
    addItems(items);
    for (int i = 0; i < items.size(); ++i)
        m_itemChecked.append(false);
    m_arrowIcon = arrowIcon();

    // Connected only after addItems, which selects the first item of an empty box: the handler
    // would otherwise run before the label and the container exist.
    if (!connect(this, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &CComboBox::onSelectionChanged))
        QUTILS_EMPTY_LINE();

    if (!m_icon.isNull()) {
        m_iconView = new CImageView(nullptr, Qt::AlignHCenter | Qt::AlignVCenter);
        m_iconView->setObjectName(QStringLiteral("icon"));
    }
    m_text = new QLabel;
    m_text->setObjectName(QStringLiteral("text"));
    m_text->setTextFormat(Qt::PlainText);
    m_arrow = new CImageView(nullptr, Qt::AlignHCenter | Qt::AlignVCenter);
    m_arrow->setObjectName(QStringLiteral("arrow"));

    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    row->setContentsMargins(0, 0, 0, 0);
    if (m_iconView) {
        row->addSpacing(10);
        row->addWidget(m_iconView);
        row->addSpacing(10);
    }
    row->addWidget(m_text);
    row->addStretch();
    row->addSpacing(10);
    row->addWidget(m_arrow);
    row->addSpacing(10);
    m_container = new QWidget(this);
    // The row's widgets were made without a parent; this hands them to the container, which
    // deletes them with itself.
    m_container->setLayout(row);

    auto* column = new QVBoxLayout(this);
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_container);

    updateAppearance();
}

QSize CComboBox::sizeHint() const
{
    // As high as the item's text; the sheet's minimum height is the bar's own. A small scale's
    // whole-pixel font can need a pixel more than the sheet gives.
    return QSize(QComboBox::sizeHint().width(), m_text->sizeHint().height());
}

QSize CComboBox::minimumSizeHint() const
{
    // Same height as in sizeHint, so a tight layout is not told that it may cut the text.
    return QSize(QComboBox::minimumSizeHint().width(), m_text->sizeHint().height());
}

// Lasts until the selection changes, when the flag of the new item replaces it; the item's own
// flag is not touched.
void CComboBox::setChecked(bool checked)
{
    m_checked = checked;
    updateAppearance();
}

// The flag belongs to the next index without one: after construction with two items, the first
// call sets the flag of index 2.
void CComboBox::addItemCheckedFlag(bool checked)
{
    m_itemChecked.append(checked);
}

void CComboBox::updateAppearance()
{
    const QIcon::Mode mode = m_checked ? QIcon::Selected : QIcon::Normal;
    m_container->setStyleSheet(m_checked ? QStringLiteral("background-color: white;")
                                         : QStringLiteral("background-color: #3a3a3a;"));
    m_text->setStyleSheet(m_checked ? QStringLiteral("color: black;") : QStringLiteral("color: white;"));
    // The view paints an icon as Normal or Disabled and would not pick Selected itself, so the
    // pixmap of the wanted mode is taken out and wrapped in a new icon.
    m_arrow->setIcon(QIcon(m_arrowIcon.pixmap(QSize(25, 25), mode, QIcon::Off)), true);
    if (m_iconView)
        m_iconView->setIcon(QIcon(m_icon.pixmap(QSize(40, 40), mode, QIcon::Off)), true);
    // With caption "Mode", separator ": " and item "Fast" the label reads "Mode: Fast"; with
    // nothing selected it ends after the separator.
    m_text->setText(m_caption + m_separator + currentText());
}

void CComboBox::onSelectionChanged(int index)
{
    // Index -1 means that nothing is selected. Then, and for an item that has no flag yet, text
    // and look stay as they were.
    if (index < 0 || index >= m_itemChecked.size())
        return;
    m_checked = m_itemChecked.at(index);
    updateAppearance();
}

// Passing over QComboBox keeps a turn of the wheel from changing the selection.
void CComboBox::wheelEvent(QWheelEvent* event)
{
    // QWidget's handler ignores the event, so it goes on to the parent.
    QWidget::wheelEvent(event);
}

} // namespace qcontrols
