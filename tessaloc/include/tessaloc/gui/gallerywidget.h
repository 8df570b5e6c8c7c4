#pragma once
// The gallery: a folder's photos as a wrapping grid of cells with thumbnail, name, description
// and the colour of their analysis state. The view owns the photo model and the state filter;
// pages feed it through them:
//
//     auto* gallery = new CGalleryWidget(page, true);          // hover buttons on
//     layout->addWidget(gallery);
//     gallery->setFiles(photos);
//     gallery->imageModel()->setState(row, CImageModel::High);   // rows are photo list order
//     gallery->imageModel()->setText(row, tr("<b>Match: high probability</b>"));
//     gallery->imageModel()->setResult(row, result);
//     gallery->filterModel()->setStateFilter(mask);              // shown rows: filterModel()
#include <tessaloc/analysistally.h>
#include <tessaloc/galleryfiltermodel.h>
#include <tessaloc/imagemodel.h>

#include <QCache>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QImage>
#include <QListView>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTimer>

#include <atomic>
#include <memory>

class CGalleryItem;
class CGalleryWidget;
class QBoxLayout;
class QLabel;
class QPushButton;

namespace qcontrols {
class CComboBox;
class CImageView;
}

// Paints every cell as a picture of one hidden gallery item, and opens a live item over a hovered
// cell. Pictures of cells are kept, so the view's repaint ten times a second costs little.
// Making a picture costs about a millisecond: a paint of the view makes new ones for a bounded
// time only (a filter switched on a large analysis shows a screenful of new cells at once), draws
// the cells beyond it as their bare panel, and has them made in the paints that follow.
class CGalleryDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    // Milliseconds a paint of the view spends making new cell pictures.
    static constexpr int DefaultPaintBudgetMs = 30;

    CGalleryDelegate(CGalleryWidget* view, QObject* parent);

    void setPaintBudget(int ms) { m_paintBudgetMs = ms; }
    // Cells drawn bare since the last paint of the whole view, to be made in the next one.
    int bareCells() const { return m_bareCells; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The item's fixed size, whatever the index.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

    CGalleryItem* templateItem() const { return m_template; }
    // Repaints the cells in view whose loading animation turns; the template item's timer calls
    // it ten times a second, so cells that do not move are not painted again.
    void repaintAnimatedCells();

protected:
    // Style changes of the template item change the cells' size and look.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fill(CGalleryItem* item, const QModelIndex& index) const;
    // The picture of the template item as it shows now, kept under `key`.
    QPixmap takePicture(const QString& key) const;
    // The cell's panel in its state, without name, text or thumbnail.
    QPixmap barePanel(int state) const;

    CGalleryItem* m_template;
    QPointer<CGalleryWidget> m_view;
    const QObject* m_viewport = nullptr;
    // Cell pictures by their content; bounded by bytes.
    mutable QCache<QString, QPixmap> m_cells;
    QSize m_cellSize;
    // Cells painted with the loading animation (a few: those in view).
    mutable QList<QPersistentModelIndex> m_animated;
    int m_paintBudgetMs = DefaultPaintBudgetMs;
    // The paint of the view in progress: since when, and whether it made a picture yet.
    QElapsedTimer m_pass;
    mutable bool m_madeInPass = false;
    mutable int m_bareCells = 0;
    // Asks for the paint that makes the cells drawn bare.
    QTimer* m_finishBare;
};

class CGalleryWidget : public QListView
{
    Q_OBJECT
public:
    // With hoverEditors a cell under the mouse gets a live item with its buttons.
    explicit CGalleryWidget(QWidget* parent = nullptr, bool hoverEditors = true);
    ~CGalleryWidget() override;

    CImageModel* imageModel() { return &m_imageModel; }
    CGalleryFilterModel* filterModel() { return &m_filterModel; }
    CGalleryDelegate* galleryDelegate() const { return m_delegate; }
    QWidget* previewWidget() const { return m_preview; }
    qcontrols::CImageView* previewImage() const { return m_previewImage; }
    QLabel* previewPathLabel() const { return m_previewPath; }
    QLabel* previewSizeLabel() const { return m_previewSize; }
    QLabel* previewDateLabel() const { return m_previewDate; }
    // Says why the preview shows no picture; hidden while there is one or it is being read.
    QLabel* previewMessageLabel() const { return m_previewMessage; }
    QPushButton* previewCloseButton() const { return m_previewClose; }
    // The live item over a cell, or null.
    CGalleryItem* liveItem(const QModelIndex& index) const;
    // A row of cells: the gallery takes what the page's other parts leave.
    QSize sizeHint() const override;

public slots:
    void setFiles(QFileInfoList files);
    // A change of a cell with a live item closes the item, so that the cell shows the new data;
    // a new thumbnail only goes into the item.
    void onDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QVector<int>& roles);
    // Fills the preview with the photo's path, size and date and shows it; the picture follows
    // once it is read, off the GUI thread.
    void onPreviewShow(const QString& filePath);
    void onItemLeft(const QModelIndex& index);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Page Down and Page Up move by the rows that fill the view, not along a row.
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildPreview();
    // Shrinks the preview, keeping its proportions, where the view is smaller than the size the
    // style sheet gives it, and centres it.
    void fitPreview();
    void takeCellSize();
    void onPreviewRead();

    CImageModel m_imageModel;
    CGalleryFilterModel m_filterModel;
    bool m_hoverEditors;
    CGalleryDelegate* m_delegate = nullptr;
    QPersistentModelIndex m_hovered;
    QWidget* m_preview = nullptr;
    QPushButton* m_previewClose = nullptr;
    qcontrols::CImageView* m_previewImage = nullptr;
    QLabel* m_previewPath = nullptr;
    QLabel* m_previewSize = nullptr;
    QLabel* m_previewDate = nullptr;
    QLabel* m_previewMessage = nullptr;
    struct SPreviewRead
    {
        QImage image;
        bool tooLarge = false;
    };
    QFutureWatcher<SPreviewRead> m_previewReader;
    // The preview's and its picture's sizes by the style sheet; taken again after a style change.
    QSize m_previewStyled;
    QSize m_previewImageStyled;
    std::shared_ptr<std::atomic<bool>> m_previewAbort;   // set to give up the running read
};

// A new gallery of a page that chooses or analyses photos, with hover editors, in a row of its own
// at the end of `column`, `gap` pixels in from either side; it takes the room the page has.
CGalleryWidget* addGalleryRow(QWidget* page, QBoxLayout* column, int gap);

// The date a photo's preview shows: its birth time where the file system records one, else the
// time it was last modified.
QDateTime photoDate(const QFileInfo& file);

// The detail box's text for a photo: the elided path (escaped here; a line separator in it ends
// a line) and the result. A photo skipped for its camera says so, a result whose code is not
// success shows that code's text.
QString analysisDetailText(const QString& elidedPath, const qutils::CTessalocAPI::SAnalysisResult& result, int state);
// The lines of a file name that the detail box shows where the window is too short for the whole
// name; a longer name is then shortened in the middle.
constexpr int DetailNameLines = 6;
// The photo's path as the detail box shows it in lines of `width` pixels, the first of which
// begins `indent` pixels in: on that line when it fits there; else the folder on that line
// (shortened in the middle when it is longer), a line separator, and the file name, with places
// to break its lines, shortened in the middle when it takes more than `maxNameLines` lines (0:
// never).
QString detailPath(const QString& path, const QFontMetrics& metrics, int width, int indent, int maxNameLines);
// The "Analysis results" box over the main window.
void showAnalysisDetail(const QString& path, const qutils::CTessalocAPI::SAnalysisResult& result, int state);

// Open the photo's folder, or the photo, with the desktop's programs; a failure is told to the
// user in a box over `parent`. True when the desktop took the request.
bool openFileFolder(const QString& path, QWidget* parent);
bool openFileInExternalViewer(const QString& path, QWidget* parent);

// The state filter of a page that analyses: "Showing: All (n)", then an entry per kind of result
// and "Not processed", with the tally's counts; each entry's mask under Qt::UserRole.
qcontrols::CComboBox* createGalleryFilterComboBox(const CAnalysisTally& tally, QWidget* parent = nullptr);
void setGalleryFilterCounts(qcontrols::CComboBox* combo, const CAnalysisTally& tally);
// The mask of the combo box's current entry; ShowAll when it has none.
int galleryFilterMask(const qcontrols::CComboBox* combo);
