/*
 * Shows an icon fitted into the widget's area and placed by the alignment, over whatever
 * background the style sheet gives. The setters only store the icon and may ask for a repaint;
 * placedPixmap does the fitting for both paintEvent and drawnSize, so the size reported is the
 * size drawn. Two free functions serve other code: one makes icons from a list of files, the other
 * recolours an image in place.
 */
#include <qcontrols/imageview.h>

#include <qutils/debuglog.h>

#include <QImageReader>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace qcontrols {

CImageView::CImageView(QWidget* parent, Qt::Alignment alignment) : QWidget(parent), m_alignment(alignment)
{
}

void CImageView::setIcon(const QIcon& icon, bool repaint)
{
    // A null icon is refused and the old one stays; clear is the way to remove it.
    if (icon.isNull()) {
        QUTILS_EMPTY_LINE();
        return;
    }
    m_icon = icon;
    if (repaint)
        update();
}

void CImageView::clear(bool repaint)
{
    m_icon = QIcon();
    if (repaint)
        update();
}

void CImageView::setIconPath(const QString& path)
{
    // QIcon takes any file name as an icon and fails only when painting, so the file is probed.
    m_icon = !path.isEmpty() && QImageReader(path).canRead() ? QIcon(path) : QIcon();
    if (!path.isEmpty() && m_icon.isNull())
        QUTILS_EMPTY_LINE();
    // Kept even when the file could not be read and the icon is empty.
    m_iconPath = path;
    updateGeometry();
    update();
}

// QIcon does not enlarge, so a pixmap smaller than the area in both directions is scaled up until
// one side fits. In an area of 100 x 60, a 40 x 40 pixmap becomes 60 x 60 and is centred at left
// 50 - 30 = 20, top 0; with AlignRight, left is 100 - 60 = 40.
QPixmap CImageView::placedPixmap(QPoint* topLeft) const
{
    const QSize area = size();
    QPixmap pixmap = m_icon.pixmap(area, isEnabled() ? QIcon::Normal : QIcon::Disabled, QIcon::Off);
    if (pixmap.width() < area.width() && pixmap.height() < area.height())
        pixmap = pixmap.scaled(area, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    int left = area.width() / 2 - pixmap.width() / 2;
    int top = area.height() / 2 - pixmap.height() / 2;
    if (m_alignment & Qt::AlignLeft)
        left = 0;
    if (m_alignment & Qt::AlignRight)
        left = area.width() - pixmap.width();
    if (m_alignment & Qt::AlignTop)
        top = 0;
    if (m_alignment & Qt::AlignBottom)
        top = area.height() - pixmap.height();
    *topLeft = QPoint(left, top);
    return pixmap;
}

QSize CImageView::drawnSize() const
{
    if (m_icon.isNull())
        return QSize();
    QPoint topLeft;
    return placedPixmap(&topLeft).size();
}

void CImageView::mouseReleaseEvent(QMouseEvent* event)
{
    emit clicked();
    // The base ignores the event, so the release also goes on to the parent.
    QWidget::mouseReleaseEvent(event);
}

void CImageView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Style-sheet backgrounds and borders of the view.
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    if (m_icon.isNull())
        return;
    QPoint topLeft;
    const QPixmap pixmap = placedPixmap(&topLeft);
    painter.drawPixmap(topLeft, pixmap);
}

void CImageView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_icon.isNull())
        return;
    emit resized();
}

QList<QIcon> iconsFromFiles(const QList<QFileInfo>& files)
{
    QList<QIcon> icons;
    icons.reserve(files.size());
    // Absolute paths, because an icon may read its file only when it is first painted.
    for (const QFileInfo& file : files)
        icons.append(QIcon(file.absoluteFilePath()));
    return icons;
}

void replaceColor(QImage& image, QRgb from, QRgb to)
{
    if (image.isNull())
        return;
    // Straight ARGB: palette images have no pixels of their own to change, and premultiplied
    // ones would hide a half-transparent white from the comparison.
    if (image.format() != QImage::Format_ARGB32)
        image = image.convertToFormat(QImage::Format_ARGB32);
    // Alpha takes no part in the comparison and is kept: with white to 0x777777, the pixel
    // 0x80FFFFFF becomes 0x80777777. The match is exact, so 0xFFFEFEFE stays.
    const QRgb colour = from & 0xFFFFFF;
    const QRgb replacement = to & 0xFFFFFF;
    for (int y = 0; y < image.height(); ++y) {
        // scanLine detaches first, so other copies sharing the pixels keep their colours.
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if ((line[x] & 0xFFFFFF) == colour)
                line[x] = (line[x] & 0xFF000000) | replacement;
        }
    }
}

} // namespace qcontrols
