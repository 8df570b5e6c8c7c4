#pragma once
// A picture widget: paints an icon fitted into its rectangle with a chosen alignment and reports
// clicks and resizes. Also the two picture helpers of the library.
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QString>
#include <QWidget>

namespace qcontrols {

class CImageView : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString icon READ iconPath WRITE setIconPath)
    Q_PROPERTY(Qt::Alignment alignment READ alignment WRITE setAlignment)
public:
    explicit CImageView(QWidget* parent = nullptr, Qt::Alignment alignment = Qt::AlignCenter);

    // A null icon is refused with a debug line and changes nothing.
    void setIcon(const QIcon& icon, bool repaint = true);
    QIcon icon() const { return m_icon; }
    // Removes the picture.
    void clear(bool repaint = true);

    // The icon loaded from the path; an empty path clears the picture, a path that does not load
    // clears it with a debug line. The path is kept in both cases.
    void setIconPath(const QString& path);
    QString iconPath() const { return m_iconPath; }

    Qt::Alignment alignment() const { return m_alignment; }
    // Takes effect at the next repaint.
    void setAlignment(Qt::Alignment alignment) { m_alignment = alignment; }

    // The size at which the picture is drawn at the view's current size; empty without one.
    QSize drawnSize() const;

signals:
    void clicked();
    void resized();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The icon's pixmap for the view's size and state, and where it goes.
    QPixmap placedPixmap(QPoint* topLeft) const;

    QIcon m_icon;
    QString m_iconPath;
    Qt::Alignment m_alignment;
};

// One icon per file, from its absolute path, in list order.
QList<QIcon> iconsFromFiles(const QList<QFileInfo>& files);

// Replaces every pixel whose colour (alpha aside) is `from` by the colour of `to`, keeping the
// pixel's own alpha. Images of any format, palette and premultiplied ones included, end as
// ARGB32.
void replaceColor(QImage& image, QRgb from, QRgb to);

} // namespace qcontrols
