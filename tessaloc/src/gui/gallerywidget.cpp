#include <tessaloc/gui/gallerywidget.h>

#include <tessaloc/gui/galleryitem.h>
#include <tessaloc/gui/mainwindow.h>
#include <tessaloc/gui/pagefunctions.h>
#include <tessaloc/reportlayout.h>

#include <qcontrols/combobox.h>
#include <qcontrols/imageview.h>
#include <qcontrols/messageboxfactory.h>
#include <qcontrols/messagewidget.h>
#include <qcontrols/modaldialogtemplate.h>

#include <qutils/debuglog.h>
#include <qutils/filenames.h>
#include <qutils/resultcodes.h>

#include <QApplication>
#include <QBoxLayout>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {

// Pictures of painted cells kept for repainting: about 450 cells of 175 x 195 pixels.
constexpr int kCellCacheBytes = 64 * 1024 * 1024;
// Pixels the view moves per wheel step, whatever the step's size.
constexpr int kWheelStep = 30;

QString trGallery(const char* text)
{
    return QCoreApplication::translate("CGalleryWidget", text);
}

bool openOrTell(const QString& path, const char* failure, QWidget* parent)
{
    if (QDesktopServices::openUrl(qutils::fileUrl(path)))
        return true;
    const QString shown = QDir::toNativeSeparators(qutils::readableFileName(path));
    QUTILS_LOG(qutils::LevelWarning) << "the desktop could not open " << shown;
    qcontrols::CMessageBoxFactory::information(boxParent(parent), trGallery("Error"),
                                               trGallery(failure).arg(shown.toHtmlEscaped()));
    return false;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Delegate

CGalleryDelegate::CGalleryDelegate(CGalleryWidget* view, QObject* parent)
    : QStyledItemDelegate(parent), m_view(view), m_cells(kCellCacheBytes)
{
    m_finishBare = new QTimer(this);
    m_finishBare->setSingleShot(true);
    m_finishBare->setInterval(0);
    bool connected = connect(m_finishBare, &QTimer::timeout, this, [this] {
        if (m_view)
            m_view->viewport()->update();
    });
    if (!connected)
        QUTILS_EMPTY_LINE();
    // Each paint of the view starts a new budget.
    if (view) {
        m_viewport = view->viewport();
        view->viewport()->installEventFilter(this);
    }
    m_template = new CGalleryItem(qobject_cast<QWidget*>(parent));
    // A window of its own, never shown: a picture taken inside a paint of a page that is dimmed
    // for a box would otherwise lose the item's panel. It keeps its parent's style sheet.
    m_template->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    m_template->hide();
    m_template->installEventFilter(this);
    if (!m_template->parent())
        connect(this, &QObject::destroyed, m_template, &QObject::deleteLater);
}

void CGalleryDelegate::fill(CGalleryItem* item, const QModelIndex& index) const
{
    item->setTexts(index.data(CImageModel::FileNameRole).toString(), index.data(CImageModel::DescriptionRole).toString());
    item->setPixmap(index.data(CImageModel::ImageRole).value<QPixmap>());
    item->updateStateProperty(index.data(CImageModel::ItemStateRole).toInt());
    item->setThumbnailState(index.data(CImageModel::ThumbnailStateRole).toInt());
}

void CGalleryDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int state = index.data(CImageModel::ItemStateRole).toInt();
    const QPixmap thumbnail = index.data(CImageModel::ImageRole).value<QPixmap>();
    const int thumbnailState = index.data(CImageModel::ThumbnailStateRole).toInt();
    // Everything the picture shows; the turning animation only while the photo is being analysed.
    const QString key = QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
                            .arg(index.data(CImageModel::PathRole).toString(), QString::number(state),
                                 QString::number(thumbnail.cacheKey()), QString::number(thumbnailState),
                                 QString::number(state == CImageModel::Started ? m_template->currentFrame() : -1),
                                 QString::number(m_template->width()), index.data(CImageModel::DescriptionRole).toString());
    QPixmap cell;
    // A picture taken of the view (a grab, or the page under its dimming effect) is not painted
    // again: it is made whole.
    const bool onScreen = painter->device()->devType() != QInternal::Pixmap;
    if (const QPixmap* kept = m_cells.object(key)) {
        cell = *kept;
    } else if (onScreen && m_madeInPass && m_pass.isValid() && m_pass.elapsed() >= m_paintBudgetMs) {
        cell = barePanel(state);
        ++m_bareCells;
        m_finishBare->start();
    } else {
        fill(m_template, index);
        cell = takePicture(key);
        m_madeInPass = true;
    }
    painter->drawPixmap(option.rect.topLeft(), cell);
    if (state == CImageModel::Started && !m_animated.contains(index))
        m_animated.append(index);
}

QPixmap CGalleryDelegate::takePicture(const QString& key) const
{
    const QPixmap cell = m_template->grab(QRect(QPoint(0, 0), m_template->size()));
    const qint64 bytes = qint64(cell.width()) * cell.height() * qMax(cell.depth(), 8) / 8;
    m_cells.insert(key, new QPixmap(cell), int(qMin<qint64>(bytes, kCellCacheBytes)));
    return cell;
}

QPixmap CGalleryDelegate::barePanel(int state) const
{
    const QString key = QStringLiteral("bare|%1|%2").arg(QString::number(state), QString::number(m_template->width()));
    if (const QPixmap* kept = m_cells.object(key))
        return *kept;
    m_template->setTexts(QString(), QString());
    m_template->setPixmap(QPixmap());
    m_template->updateStateProperty(state);
    m_template->setThumbnailState(CImageModel::ThumbnailLoading);
    return takePicture(key);
}

void CGalleryDelegate::repaintAnimatedCells()
{
    if (!m_view)
        return;
    const QRect area = m_view->viewport()->rect();
    for (auto it = m_animated.begin(); it != m_animated.end();) {
        const QModelIndex index = *it;
        const QRect cell = index.isValid() ? m_view->visualRect(index) : QRect();
        if (!index.isValid() || index.data(CImageModel::ItemStateRole).toInt() != CImageModel::Started ||
            !cell.intersects(area)) {
            it = m_animated.erase(it);
            continue;
        }
        m_view->viewport()->update(cell);
        ++it;
    }
}

QSize CGalleryDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    return m_template->sizeHint();
}

QWidget* CGalleryDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const
{
    auto* item = new CGalleryItem(parent);
    fill(item, index);
    const QString path = index.data(CImageModel::PathRole).toString();
    item->setIndex(index);
    item->setFilePath(path);
    const auto result = index.data(CImageModel::ResultRole).value<qutils::CTessalocAPI::SAnalysisResult>();
    const int state = index.data(CImageModel::ItemStateRole).toInt();

    // The actions run once the click is over, so that a box's event loop never runs inside the
    // handler of a button whose item may be closed meanwhile.
    CGalleryWidget* view = m_view.data();
    bool connected = connect(item, &CGalleryItem::openFolderClicked, item, [view, path] {
        QTimer::singleShot(0, view, [view, path] { openFileFolder(path, view); });
    });
    connected &= bool(connect(item, &CGalleryItem::showExternalViewerClicked, item, [view, path] {
        QTimer::singleShot(0, view, [view, path] { openFileInExternalViewer(path, view); });
    }));
    connected &= bool(connect(item, &CGalleryItem::showDetailResultClicked, item, [view, path, result, state] {
        QTimer::singleShot(0, view, [path, result, state] { showAnalysisDetail(path, result, state); });
    }));
    if (view) {
        connected &= bool(connect(item, &CGalleryItem::doubleClicked, view, &CGalleryWidget::onPreviewShow));
        connected &= bool(connect(item, &CGalleryItem::mouseLeft, view, &CGalleryWidget::onItemLeft));
    }
    if (!connected)
        QUTILS_EMPTY_LINE();
    return item;
}

void CGalleryDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                            const QModelIndex&) const
{
    editor->setGeometry(option.rect);
}

bool CGalleryDelegate::eventFilter(QObject* watched, QEvent* event)
{
    // Compared, not followed: the viewport's last events come while the view is torn down.
    if (watched == m_viewport) {
        if (event->type() == QEvent::Paint && m_view) {
            m_pass.start();
            m_madeInPass = false;
            // Bare cells are made by a paint of the whole view; a paint of a few cells leaves
            // the others as they are.
            if (static_cast<QPaintEvent*>(event)->rect().contains(m_view->viewport()->rect()))
                m_bareCells = 0;
        }
        return false;
    }
    if (watched == m_template) {
        switch (event->type()) {
        case QEvent::StyleChange:
        case QEvent::FontChange:
        case QEvent::PaletteChange:
            m_cells.clear();
            if (event->type() == QEvent::StyleChange)
                emit sizeHintChanged(QModelIndex());
            break;
        case QEvent::Resize:
            // A hidden widget gets its pending resize at every grab; only a new size counts.
            if (m_template->size() != m_cellSize) {
                m_cellSize = m_template->size();
                m_cells.clear();
            }
            break;
        default:
            break;
        }
        return false;
    }
    return QStyledItemDelegate::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------
// View

CGalleryWidget::CGalleryWidget(QWidget* parent, bool hoverEditors) : QListView(parent), m_hoverEditors(hoverEditors)
{
    m_delegate = new CGalleryDelegate(this, this);
    setItemDelegate(m_delegate);
    takeCellSize();

    bool connected = connect(m_delegate->templateItem(), &CGalleryItem::repaintRequest, m_delegate,
                             &CGalleryDelegate::repaintAnimatedCells);
    // The style sheet reaching the cells later (a page added to the window) resizes them.
    connected &= bool(connect(m_delegate, &QAbstractItemDelegate::sizeHintChanged, this, &CGalleryWidget::takeCellSize));

    m_filterModel.setSourceModel(&m_imageModel);
    setModel(&m_filterModel);

    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setUniformItemSizes(true);
    setResizeMode(QListView::Adjust);
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSpacing(3);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Cells open their live item on hover only; a double click shows the preview, not an editor.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The grid fills its own background (the style sheet's colour), so a scroll or a repainted
    // cell does not repaint the page and window behind it.
    viewport()->setAutoFillBackground(true);

    connected &= bool(connect(&m_filterModel, &QAbstractItemModel::dataChanged, this, &CGalleryWidget::onDataChanged));
    connected &= bool(connect(&m_previewReader, &QFutureWatcher<SPreviewRead>::finished, this, &CGalleryWidget::onPreviewRead));
    if (!connected)
        QUTILS_EMPTY_LINE();
    buildPreview();
}

CGalleryWidget::~CGalleryWidget()
{
    if (m_previewAbort)
        m_previewAbort->store(true);
    // Editors and the view's bookkeeping go before the models they point into.
    setModel(nullptr);
}

void CGalleryWidget::buildPreview()
{
    m_preview = new QWidget(this);
    m_preview->setObjectName(QStringLiteral("previewWidget"));
    m_preview->setAttribute(Qt::WA_StyledBackground);

    m_previewClose = new QPushButton(m_preview);
    m_previewClose->setObjectName(QStringLiteral("btnClosePreview"));
    m_previewClose->setIcon(QIcon(QStringLiteral(":/Tessaloc/close-icon.png")));
    m_previewClose->setIconSize(QSize(16, 16) * uiScale());
    m_previewClose->setCursor(Qt::PointingHandCursor);
    m_previewImage = new qcontrols::CImageView(m_preview, Qt::AlignCenter);
    m_previewImage->setObjectName(QStringLiteral("previewImage"));
    m_previewPath = new QLabel(m_preview);
    m_previewSize = new QLabel(m_preview);
    m_previewDate = new QLabel(m_preview);
    for (QLabel* label : {m_previewPath, m_previewSize, m_previewDate}) {
        label->setTextFormat(Qt::PlainText);
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    // Over the picture's frame, where the picture would be.
    m_previewMessage = new QLabel(m_previewImage);
    m_previewMessage->setObjectName(QStringLiteral("previewMessage"));
    m_previewMessage->setTextFormat(Qt::PlainText);
    m_previewMessage->setAlignment(Qt::AlignCenter);
    m_previewMessage->setWordWrap(true);
    auto* messageLayout = new QVBoxLayout(m_previewImage);
    messageLayout->addWidget(m_previewMessage);
    m_previewMessage->hide();
    m_previewPath->setObjectName(QStringLiteral("previewPath"));
    m_previewSize->setObjectName(QStringLiteral("previewSize"));
    m_previewDate->setObjectName(QStringLiteral("previewDate"));

    auto* layout = new QVBoxLayout(m_preview);
    layout->setSpacing(0);
    layout->addWidget(m_previewClose, 0, Qt::AlignRight);
    layout->addWidget(m_previewImage, 0, Qt::AlignHCenter);
    layout->addSpacing(10);
    layout->addWidget(m_previewPath, 0, Qt::AlignLeft);
    layout->addWidget(m_previewSize, 0, Qt::AlignLeft);
    layout->addWidget(m_previewDate, 0, Qt::AlignLeft);

    bool connected = connect(m_previewClose, &QPushButton::clicked, m_preview, &QWidget::hide);
    connected &= bool(connect(verticalScrollBar(), &QScrollBar::sliderMoved, m_preview, &QWidget::hide));
    if (!connected)
        QUTILS_EMPTY_LINE();
    m_preview->installEventFilter(this);
    m_previewImage->installEventFilter(this);
    m_preview->hide();
}

void CGalleryWidget::takeCellSize()
{
    m_imageModel.setThumbnailSize(m_delegate->sizeHint(QStyleOptionViewItem(), QModelIndex()));
}

CGalleryItem* CGalleryWidget::liveItem(const QModelIndex& index) const
{
    return qobject_cast<CGalleryItem*>(indexWidget(index));
}

void CGalleryWidget::setFiles(QFileInfoList files)
{
    m_hovered = QPersistentModelIndex();
    m_imageModel.setFiles(std::move(files));
}

void CGalleryWidget::onDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QVector<int>& roles)
{
    QList<QModelIndex> open;
    if (isPersistentEditorOpen(topLeft))
        open << topLeft;
    if (m_hovered.isValid() && m_hovered != topLeft && m_hovered.row() >= topLeft.row() &&
        m_hovered.row() <= bottomRight.row() && isPersistentEditorOpen(m_hovered))
        open << m_hovered;
    for (const QModelIndex& index : qAsConst(open)) {
        // A thumbnail arriving under the mouse goes into the open item, whose panel may be open.
        if (roles == CImageModel::ThumbnailRoles) {
            if (CGalleryItem* item = liveItem(index)) {
                item->setPixmap(index.data(CImageModel::ImageRole).value<QPixmap>());
                item->setThumbnailState(index.data(CImageModel::ThumbnailStateRole).toInt());
            }
            continue;
        }
        // The cell is painted from the new data; the next mouse move over it opens a fresh item.
        closePersistentEditor(index);
    }
}

void CGalleryWidget::onItemLeft(const QModelIndex& index)
{
    if (index.isValid() && isPersistentEditorOpen(index))
        closePersistentEditor(index);
}

void CGalleryWidget::mouseMoveEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->pos());
    if (index.isValid() && m_hoverEditors) {
        // A live item whose leave went unseen (the view scrolled under a still mouse) goes now.
        if (m_hovered.isValid() && m_hovered != index && isPersistentEditorOpen(m_hovered))
            closePersistentEditor(m_hovered);
        m_hovered = index;
        openPersistentEditor(index);
    }
    QListView::mouseMoveEvent(event);
}

void CGalleryWidget::wheelEvent(QWheelEvent* event)
{
    const int delta = event->angleDelta().y();
    QScrollBar* bar = verticalScrollBar();
    if (delta > 0)
        bar->setSliderPosition(bar->sliderPosition() - kWheelStep);
    else if (delta < 0)
        bar->setSliderPosition(bar->sliderPosition() + kWheelStep);
    event->accept();
}

QSize CGalleryWidget::sizeHint() const
{
    // A list view asks for 192 pixels whatever the scale; on a short page that would take room
    // from the texts and buttons beside it.
    const QSize cell = m_delegate->sizeHint(QStyleOptionViewItem(), QModelIndex());
    return QSize(QListView::sizeHint().width(), cell.height() + 2 * (spacing() + frameWidth()));
}

void CGalleryWidget::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    fitPreview();
}

void CGalleryWidget::fitPreview()
{
    m_preview->ensurePolished();
    m_previewImage->ensurePolished();
    if (!m_previewStyled.isValid()) {
        m_previewStyled = m_preview->minimumSize();
        m_previewImageStyled = m_previewImage->minimumSize();
    }
    if (!m_previewStyled.isEmpty()) {
        const double factor = std::min({1.0, double(width()) / m_previewStyled.width(),
                                        double(height()) / m_previewStyled.height()});
        m_preview->setFixedSize(m_previewStyled * factor);
        if (!m_previewImageStyled.isEmpty())
            m_previewImage->setFixedSize(m_previewImageStyled * factor);
    }
    m_preview->move((width() - m_preview->width()) / 2, (height() - m_preview->height()) / 2);
}

bool CGalleryWidget::eventFilter(QObject* watched, QEvent* event)
{
    // A new style sheet gives the preview its sizes anew.
    if ((watched == m_preview || watched == m_previewImage) && event->type() == QEvent::StyleChange) {
        m_previewStyled = QSize();
        m_previewImageStyled = QSize();
    }
    return QListView::eventFilter(watched, event);
}

QModelIndex CGalleryWidget::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    if (action != MovePageDown && action != MovePageUp)
        return QListView::moveCursor(action, modifiers);
    const int count = model()->rowCount();
    if (count == 0)
        return QModelIndex();
    // The list view pages along the flow, which here is a row of the grid.
    const int top = visualRect(model()->index(0, 0)).top();
    int columns = 1;
    while (columns < count && visualRect(model()->index(columns, 0)).top() == top)
        ++columns;
    const int pitch = columns < count ? visualRect(model()->index(columns, 0)).top() - top : 0;
    const int rowsPerPage = pitch > 0 ? std::max(1, viewport()->height() / pitch) : 1;
    const int current = currentIndex().isValid() ? currentIndex().row() : 0;
    const int step = columns * rowsPerPage;
    const int target = action == MovePageDown ? std::min(count - 1, current + step) : std::max(0, current - step);
    return model()->index(target, 0);
}

void CGalleryWidget::onPreviewShow(const QString& filePath)
{
    const QFileInfo info(filePath);
    m_preview->ensurePolished();
    m_previewPath->ensurePolished();
    const QString native = QDir::toNativeSeparators(qutils::readableFileName(filePath));
    const QString pathText = trGallery("Path: %1");
    const QFontMetrics metrics = m_previewPath->fontMetrics();
    const QMargins margins = m_preview->layout()->contentsMargins();
    const int room = m_preview->width() - margins.left() - margins.right() -
                     metrics.horizontalAdvance(QString(pathText).replace(QStringLiteral("%1"), QString()));
    m_previewPath->setText(pathText.arg(metrics.elidedText(native, Qt::ElideMiddle, room)));
    setPlainToolTip(m_previewPath, native);
    m_previewSize->setText(trGallery("Size: %1 MB").arg(QString::number(info.size() * 0.000001, 'f', 2)));
    m_previewDate->setText(trGallery("Date: %1").arg(QLocale::system().toString(photoDate(info), QLocale::ShortFormat)));

    // Read off the GUI thread: a large picture without reduced decoding takes a while.
    m_previewImage->clear();
    m_previewMessage->hide();
    fitPreview();
    const QSize box = m_previewImage->size() * m_previewImage->devicePixelRatioF();
    // The previous preview's read is given up: only the newest is shown.
    if (m_previewAbort)
        m_previewAbort->store(true);
    auto abort = std::make_shared<std::atomic<bool>>(false);
    m_previewAbort = abort;
    m_previewReader.setFuture(QtConcurrent::run([filePath, box, abort] {
        SPreviewRead read;
        read.image = CImageModel::readPicture(filePath, box, *abort, &read.tooLarge);
        return read;
    }));

    m_preview->show();
    m_preview->raise();
}

void CGalleryWidget::onPreviewRead()
{
    const SPreviewRead read = m_previewReader.result();
    QImage image = read.image;
    if (image.isNull()) {
        m_previewImage->clear();
        m_previewMessage->setText(read.tooLarge ? trGallery("The picture is too large to preview.")
                                                : trGallery("The picture cannot be read."));
        m_previewMessage->show();
        return;
    }
    image.setDevicePixelRatio(m_previewImage->devicePixelRatioF());
    m_previewImage->setIcon(QIcon(QPixmap::fromImage(image)), true);
}

// ---------------------------------------------------------------------------------------------
// Functions

QDateTime photoDate(const QFileInfo& file)
{
    const QDateTime birth = file.birthTime();
    return birth.isValid() ? birth : file.lastModified();
}

QString analysisDetailText(const QString& elidedPath, const qutils::CTessalocAPI::SAnalysisResult& result, int state)
{
    QString resultText;
    QString extra;
    if (state == CImageModel::Skipped) {
        resultText = trGallery("skipped, different camera");
    } else if (result.code != Error::Success) {
        // A photo the engine could not read has no match to speak of: its failure is the result.
        resultText = qutils::CErrorTable::instance()->text(result.code).toHtmlEscaped();
    } else if (result.matched) {
        QString word;
        switch (CReportLayout::category(result, false)) {
        case CReportLayout::VeryHigh: word = trGallery("very high"); break;
        case CReportLayout::High: word = trGallery("high"); break;
        case CReportLayout::Medium: word = trGallery("medium"); break;
        default: word = trGallery("low"); break;
        }
        resultText = trGallery("match with %1 probability").arg(word);
        extra = trGallery("<br/>Probability: %1%<br/>Correlation: %2")
                    .arg(QString::number(result.probability * 100, 'g', -1), QString::number(result.correlation, 'g', -1));
    } else {
        resultText = trGallery("no match");
    }
    // A line separator in the path ends its line.
    const QString shownPath =
        CReportLayout::nonCollapsingSpaces(elidedPath).toHtmlEscaped().replace(QChar(QChar::LineSeparator), QStringLiteral("<br/>"));
    return trGallery("Path: %1<br/><br/>Result: %2%3").arg(shownPath, resultText, extra);
}

QString detailPath(const QString& path, const QFontMetrics& metrics, int width, int indent, int maxNameLines)
{
    const QString native = QDir::toNativeSeparators(qutils::readableFileName(path));
    const int cut = native.lastIndexOf(QDir::separator()) + 1;
    const QString folder = native.left(cut);
    const QString name = native.mid(cut);
    const QString ellipsis(QChar(0x2026));
    const int shortest = metrics.horizontalAdvance(ellipsis + QDir::separator());
    const int firstLine = std::max(width - indent, shortest);
    const QString shownName = cellFileName(name, metrics, width, maxNameLines);
    if (metrics.horizontalAdvance(native) <= firstLine)
        return folder + shownName;
    // The folder on the first line, whole when it fits there, and the name on the lines below.
    const QString shownFolder =
        metrics.horizontalAdvance(folder) <= firstLine ? folder : metrics.elidedText(folder, Qt::ElideMiddle, firstLine);
    return shownFolder + QChar(QChar::LineSeparator) + shownName;
}

void showAnalysisDetail(const QString& path, const qutils::CTessalocAPI::SAnalysisResult& result, int state)
{
    CMainWindow* window = CMainWindow::instance();
    const qcontrols::CMessageBoxFactory::SharedDialog box = qcontrols::CMessageBoxFactory::createMessageBox(
        window ? window : QApplication::activeWindow(), trGallery("Analysis results"), QString(),
        {qcontrols::EDialogButton::Ok}, false);
    auto* page = qobject_cast<qcontrols::CMessageWidget*>(box->page());
    if (!page) {
        QUTILS_EMPTY_LINE();
        return;
    }
    // The path is measured in the box's own font at the box's width; where a name is shortened,
    // the tooltip holds it whole.
    QLabel* label = page->descriptionLabel();
    box->layOutNow();
    const QFontMetrics metrics = label->fontMetrics();
    const QString before = analysisDetailText(QString(), result, state).section(QStringLiteral("<br/>"), 0, 0);
    // A space more: the text's own trailing space may not survive as plain text.
    const int indent = metrics.horizontalAdvance(QTextDocumentFragment::fromHtml(before).toPlainText() + QLatin1Char(' '));
    const int width = label->contentsRect().width() - 2 * label->margin();
    // The name whole, wrapped: two names may differ anywhere, also in the middle a shortened name
    // leaves out. Only where the window is too short for it, as many of its lines as the box can
    // show beside the result's.
    for (int lines = 0; lines <= DetailNameLines; ++lines) {
        const int maxLines = lines == 0 ? 0 : DetailNameLines + 1 - lines;
        page->setDescription(analysisDetailText(detailPath(path, metrics, width, indent, maxLines), result, state));
        if (box->heightForPage() <= box->tallestHeight())
            break;
    }
    setPlainToolTip(label, QDir::toNativeSeparators(qutils::readableFileName(path)));
    box->exec();
}

bool openFileFolder(const QString& path, QWidget* parent)
{
    return openOrTell(QFileInfo(path).absolutePath(), QT_TRANSLATE_NOOP("CGalleryWidget", "The folder %1 could not be opened."),
                      parent);
}

bool openFileInExternalViewer(const QString& path, QWidget* parent)
{
    return openOrTell(path, QT_TRANSLATE_NOOP("CGalleryWidget", "The photo %1 could not be opened."), parent);
}

CGalleryWidget* addGalleryRow(QWidget* page, QBoxLayout* column, int gap)
{
    auto* row = new QHBoxLayout;
    row->addSpacing(gap);
    auto* gallery = new CGalleryWidget(page, true);
    gallery->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    row->addWidget(gallery);
    row->addSpacing(gap);
    column->addLayout(row);
    return gallery;
}

// ---------------------------------------------------------------------------------------------
// Filter combo box

qcontrols::CComboBox* createGalleryFilterComboBox(const CAnalysisTally& tally, QWidget* parent)
{
    auto* combo = new qcontrols::CComboBox(CAnalysisTally::tr("Showing"), QStringLiteral(": "), tally.filterTexts(), QIcon(),
                                           parent);
    combo->setObjectName(QStringLiteral("galleryFilter"));
    for (int entry = 0; entry < combo->count(); ++entry)
        combo->setItemData(entry, CAnalysisTally::stateMask(entry), Qt::UserRole);
    return combo;
}

void setGalleryFilterCounts(qcontrols::CComboBox* combo, const CAnalysisTally& tally)
{
    const QStringList texts = tally.filterTexts();
    if (!combo || combo->count() != texts.size()) {
        QUTILS_EMPTY_LINE();
        return;
    }
    for (int i = 0; i < texts.size(); ++i)
        combo->setItemText(i, texts.at(i));
    combo->updateAppearance();
}

int galleryFilterMask(const qcontrols::CComboBox* combo)
{
    const QVariant mask = combo ? combo->currentData(Qt::UserRole) : QVariant();
    return mask.isValid() ? mask.toInt() : CGalleryFilterModel::ShowAll;
}
