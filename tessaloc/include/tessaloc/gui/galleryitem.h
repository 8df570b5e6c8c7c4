#pragma once
// The widget of one gallery cell: the thumbnail, and at its bottom a translucent panel with the
// file name and description in the colour of the photo's analysis state. On hover the panel
// grows over the whole cell and shows its buttons; while the photo is being analysed a loading
// animation turns in the middle. The gallery paints every cell from one hidden item and puts a
// live item over the cell under the mouse.
#include <QIcon>
#include <QLabel>
#include <QList>
#include <QModelIndex>
#include <QPersistentModelIndex>
#include <QRect>
#include <QString>

class QFontMetrics;
class QPushButton;
class QTimer;

namespace qcontrols {
class CImageView;
}

// A file name as a cell shows it: spaces at either end as open boxes, with places to break the
// line after separators (and anywhere in a run too long for a line), and, when it needs more
// than maxLines lines of that width, shortened in the middle with an ellipsis, keeping its
// extension.
QString cellFileName(const QString& name, const QFontMetrics& metrics, int width, int maxLines);

class CGalleryItem : public QLabel
{
    Q_OBJECT
public:
    // Milliseconds of the panel's hover animation.
    static constexpr int HoverAnimationMs = 150;
    static constexpr int FrameCount = 8;
    // Lines a file name takes at most in a cell.
    static constexpr int MaxNameLines = 3;

    explicit CGalleryItem(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    // Shown as plain text, wrapped where the name has separators (or anywhere in a long run) and
    // shortened in the middle where it needs more lines than the cell has; the tooltip holds it
    // whole.
    void setFileName(const QString& name);
    // Rich text made by the program (outside texts escaped by the caller); hidden while empty.
    void setDescription(const QString& description);
    // Both at once, the cell's way: the name is fitted to the description's lines only once.
    void setTexts(const QString& name, const QString& description);
    // The panel's colour, the loading animation and the detail button by CImageModel::State.
    void updateStateProperty(int state);
    // What became of the thumbnail (CImageModel::ThumbnailState): where none will come, the cell
    // says why instead of staying as empty as one still being read.
    void setThumbnailState(int state);

    void setIndex(const QModelIndex& index) { m_index = index; }
    QModelIndex index() const { return QModelIndex(m_index); }
    void setFilePath(const QString& path) { m_filePath = path; }
    QString filePath() const { return m_filePath; }

    // The fixed size the style sheet gives the item.
    QSize sizeHint() const override;

    QWidget* content() const { return m_content; }
    QLabel* nameLabel() const { return m_nameLabel; }
    QLabel* descriptionLabel() const { return m_descriptionLabel; }
    QWidget* buttonPanel() const { return m_buttonPanel; }
    QPushButton* openFolderButton() const { return m_btnOpenFolder; }
    QPushButton* externalViewerButton() const { return m_btnExternalViewer; }
    QPushButton* detailResultButton() const { return m_btnDetailResult; }
    qcontrols::CImageView* loadingIcon() const { return m_loadingIcon; }
    QLabel* thumbnailNote() const { return m_thumbnailNote; }
    int currentFrame() const { return m_frame; }
    // The "state" property of the panel: "normal", "success_very_high", ..., "fail", "unanalysed",
    // "skipped".
    QString stateName() const;
    // Whether the loading animation shows, by the state alone (the item itself may be hidden).
    bool isLoadingShown() const { return m_loadingShown; }
    bool isDetailButtonShown() const { return m_detailShown; }

signals:
    void openFolderClicked();
    void showExternalViewerClicked();
    void showDetailResultClicked();
    // On every tick of the animation timer.
    void repaintRequest();
    void doubleClicked(const QString& filePath);
    void mouseLeft(const QModelIndex& index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void nextFrame();

private:
    void centreLoadingIcon();
    void placeThumbnailNote();
    void fitLabels();
    void layOutNow();
    void animate(QObject* target, const QByteArray& property, const QVariant& from, const QVariant& to, int ms);

    QWidget* m_content;
    QLabel* m_nameLabel;
    QLabel* m_descriptionLabel;
    QWidget* m_buttonPanel;
    QPushButton* m_btnOpenFolder;
    QPushButton* m_btnExternalViewer;
    QPushButton* m_btnDetailResult;
    qcontrols::CImageView* m_loadingIcon;
    QLabel* m_thumbnailNote;
    QTimer* m_timer;
    QList<QIcon> m_frames;
    int m_frame = 0;
    QString m_fileName;
    int m_space = 0;
    QString m_filePath;
    QPersistentModelIndex m_index;
    bool m_loadingShown = false;
    bool m_detailShown = false;
};
