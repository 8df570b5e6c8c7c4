#include <tessaloc/gui/galleryitem.h>

#include <tessaloc/gui/pagefunctions.h>
#include <tessaloc/imagemodel.h>

#include <qcontrols/imageview.h>

#include <qutils/debuglog.h>
#include <qutils/filenames.h>

#include <QBoxLayout>
#include <QEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

#include <algorithm>

namespace {

const QChar kBreak(0x200B); // zero-width space: a place where a line may break

bool breaksAfter(QChar c)
{
    return c == QLatin1Char('_') || c == QLatin1Char('-') || c == QLatin1Char(' ') || c == QLatin1Char(',') ||
           c == QLatin1Char(')') || c == QLatin1Char(']');
}

// The name with break opportunities: before a dot and after other separators, and anywhere in a
// part that would not fit the width on its own line.
QString breakableName(const QString& name, const QFontMetrics& metrics, int width)
{
    QStringList parts;
    QString part;
    for (int i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (c == QLatin1Char('.') && !part.isEmpty()) {
            parts << part;
            part.clear();
        }
        part += c;
        if (breaksAfter(c)) {
            parts << part;
            part.clear();
        }
    }
    if (!part.isEmpty())
        parts << part;
    QString result;
    for (const QString& piece : qAsConst(parts)) {
        if (!result.isEmpty())
            result += kBreak;
        if (width <= 0 || metrics.horizontalAdvance(piece) <= width) {
            result += piece;
            continue;
        }
        for (int i = 0; i < piece.size(); ++i) {
            // Never between the halves of a surrogate pair.
            if (i > 0 && !piece.at(i).isLowSurrogate())
                result += kBreak;
            result += piece.at(i);
        }
    }
    return result;
}

// The height that `lines` lines of text take at that width.
int heightOfLines(const QFontMetrics& metrics, int width, int lines)
{
    QString text = QStringLiteral("X");
    for (int line = 1; line < lines; ++line)
        text += QStringLiteral("\nX");
    return metrics.boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap | Qt::AlignHCenter, text).height();
}

bool fitsLines(const QString& text, const QFontMetrics& metrics, int width, int height)
{
    return metrics.boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap | Qt::AlignHCenter, text).height() <= height;
}

QString stateText(int state, bool* loading, bool* detail)
{
    *loading = false;
    *detail = true;
    switch (state) {
    case CImageModel::Started:
        *loading = true;
        *detail = false;
        return QStringLiteral("normal");
    case CImageModel::VeryHigh:
        return QStringLiteral("success_very_high");
    case CImageModel::High:
        return QStringLiteral("success_high");
    case CImageModel::Medium:
        return QStringLiteral("success_medium");
    case CImageModel::Low:
        return QStringLiteral("success_low");
    case CImageModel::NotFound:
        return QStringLiteral("fail");
    case CImageModel::Unanalysed:
        return QStringLiteral("unanalysed");
    case CImageModel::Skipped:
        return QStringLiteral("skipped");
    default:
        *detail = false;
        return QStringLiteral("normal");
    }
}

} // namespace

QString cellFileName(const QString& fileName, const QFontMetrics& metrics, int width, int maxLines)
{
    const QString name = qutils::visibleEdgeSpaces(fileName);
    const QString whole = breakableName(name, metrics, width);
    if (width <= 0 || maxLines <= 0)
        return whole;
    const int height = heightOfLines(metrics, width, maxLines);
    if (fitsLines(whole, metrics, width, height))
        return whole;
    // The extension says what the file is: it stays, and the middle of the rest goes.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const bool hasExtension = dot > 0 && name.size() - dot <= 10;
    const QString extension = hasExtension ? name.mid(dot) : QString();
    const QString stem = hasExtension ? name.left(dot) : name;
    auto shortened = [&stem, &extension, &metrics, width](int kept) {
        int head = (kept + 1) / 2;
        int tail = kept / 2;
        // Never between the halves of a surrogate pair.
        if (head > 0 && stem.at(head - 1).isHighSurrogate())
            --head;
        if (tail > 0 && stem.at(stem.size() - tail).isLowSurrogate())
            --tail;
        return breakableName(stem.left(head) + QChar(0x2026) + stem.right(tail) + extension, metrics, width);
    };
    int low = 0;
    int high = stem.size() - 1;
    if (!fitsLines(shortened(low), metrics, width, height))
        return breakableName(metrics.elidedText(name, Qt::ElideMiddle, width * maxLines), metrics, width);
    while (low < high) {
        const int middle = (low + high + 1) / 2;
        if (fitsLines(shortened(middle), metrics, width, height))
            low = middle;
        else
            high = middle - 1;
    }
    return shortened(low);
}

CGalleryItem::CGalleryItem(QWidget* parent, Qt::WindowFlags flags) : QLabel(parent, flags)
{
    setAlignment(Qt::AlignCenter);
    m_space = qRound(15 * uiScale());
    const int space = m_space;

    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("content"));
    m_content->setAttribute(Qt::WA_StyledBackground);
    m_nameLabel = new QLabel(m_content);
    m_nameLabel->setObjectName(QStringLiteral("nameLabel"));
    m_nameLabel->setTextFormat(Qt::PlainText);
    m_nameLabel->setWordWrap(true);
    m_descriptionLabel = new QLabel(m_content);
    m_descriptionLabel->setObjectName(QStringLiteral("descriptionLabel"));
    m_descriptionLabel->setTextFormat(Qt::RichText);
    m_descriptionLabel->setWordWrap(true);
    m_descriptionLabel->hide();

    m_buttonPanel = new QWidget(m_content);
    m_buttonPanel->setObjectName(QStringLiteral("buttonPanel"));
    m_btnOpenFolder = new QPushButton(tr("Open folder"), m_buttonPanel);
    m_btnOpenFolder->setObjectName(QStringLiteral("btnOpenFolder"));
    m_btnExternalViewer = new QPushButton(tr("Show in external viewer"), m_buttonPanel);
    m_btnExternalViewer->setObjectName(QStringLiteral("btnShowExternalViewer"));
    m_btnDetailResult = new QPushButton(tr("Show detail result"), m_buttonPanel);
    m_btnDetailResult->setObjectName(QStringLiteral("btnShowDetailResult"));
    auto* buttons = new QVBoxLayout(m_buttonPanel);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(qRound(4 * uiScale()));
    for (QPushButton* button : {m_btnOpenFolder, m_btnExternalViewer, m_btnDetailResult}) {
        button->setCursor(Qt::PointingHandCursor);
        buttons->addWidget(button);
    }
    m_buttonPanel->hide();
    m_buttonPanel->setMinimumHeight(0);
    m_buttonPanel->setMaximumHeight(0);

    auto* contentLayout = new QVBoxLayout(m_content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(0);
    contentLayout->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    contentLayout->addSpacing(space);
    contentLayout->addWidget(m_nameLabel, 0, Qt::AlignHCenter);
    contentLayout->addWidget(m_descriptionLabel, 0, Qt::AlignHCenter);
    contentLayout->addSpacing(space);
    contentLayout->addWidget(m_buttonPanel, 0, Qt::AlignHCenter);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setAlignment(Qt::AlignBottom);
    layout->addWidget(m_content);

    m_content->installEventFilter(this);
    m_nameLabel->installEventFilter(this);
    m_descriptionLabel->installEventFilter(this);
    bool connected = connect(m_btnOpenFolder, &QPushButton::clicked, this, &CGalleryItem::openFolderClicked);
    connected &= bool(connect(m_btnExternalViewer, &QPushButton::clicked, this, &CGalleryItem::showExternalViewerClicked));
    connected &= bool(connect(m_btnDetailResult, &QPushButton::clicked, this, &CGalleryItem::showDetailResultClicked));
    if (!connected)
        QUTILS_EMPTY_LINE();

    m_loadingIcon = new qcontrols::CImageView(this, Qt::AlignCenter);
    m_loadingIcon->setObjectName(QStringLiteral("loadingIcon"));
    // In the picture's place, above the panel.
    m_thumbnailNote = new QLabel(this);
    m_thumbnailNote->setObjectName(QStringLiteral("thumbnailNote"));
    m_thumbnailNote->setTextFormat(Qt::PlainText);
    m_thumbnailNote->setWordWrap(true);
    m_thumbnailNote->hide();

    m_timer = new QTimer(this);
    m_timer->setSingleShot(false);

    QList<QFileInfo> frames;
    for (int i = 0; i < FrameCount; ++i)
        frames << QFileInfo(QStringLiteral(":/qcontrols/loading%1.png").arg(i));
    m_frames = qcontrols::iconsFromFiles(frames);

    if (!connect(m_timer, &QTimer::timeout, this, &CGalleryItem::nextFrame) ||
        !connect(m_timer, &QTimer::timeout, this, &CGalleryItem::repaintRequest))
        QUTILS_EMPTY_LINE();
    nextFrame();

    ensurePolished();
    m_loadingIcon->ensurePolished();
    resize(sizeHint());
    centreLoadingIcon();
    m_loadingIcon->hide();

    m_timer->start(100);
    updateStateProperty(CImageModel::NoState);
}

void CGalleryItem::setFileName(const QString& name)
{
    setTexts(name, m_descriptionLabel->text());
}

void CGalleryItem::setTexts(const QString& name, const QString& description)
{
    m_fileName = name;
    // The whole name, where the cell shows it shortened; beside the cell, whose buttons the
    // pointer is on.
    setPlainToolTip(this, name, EToolTipPlace::BesideWidget);
    m_descriptionLabel->setText(description);
    // Once for both: the name's shortening depends on the description's lines.
    fitLabels();
    // While the panel is open the description stays hidden; leaving shows it again.
    if (!m_buttonPanel->isVisibleTo(this))
        m_descriptionLabel->setVisible(!description.isEmpty());
}

namespace {

int labelWidth(const QLabel* label)
{
    return label->maximumWidth() < QWIDGETSIZE_MAX ? label->maximumWidth() : label->width();
}

} // namespace

void CGalleryItem::fitLabels()
{
    // The name takes the lines that the description and the panel's spacing leave in the cell, a
    // few at most, so that the photo stays in view.
    const QFontMetrics metrics = m_nameLabel->fontMetrics();
    const int description = m_descriptionLabel->text().isEmpty()
        ? 0
        : m_descriptionLabel->heightForWidth(labelWidth(m_descriptionLabel));
    const int lines = qBound(1, (height() - 2 * m_space - description) / std::max(1, metrics.lineSpacing()), MaxNameLines);
    m_nameLabel->setText(cellFileName(m_fileName, metrics, labelWidth(m_nameLabel), lines));
    // The panel's height follows its labels' wrapped lines, which the layout alone does not ask.
    for (QLabel* label : {m_nameLabel, m_descriptionLabel}) {
        const int width = labelWidth(label);
        // A label's height for a width is never below its minimum: the last text's must go first.
        label->setMinimumHeight(0);
        label->setMinimumHeight(label->text().isEmpty() ? 0 : label->heightForWidth(width));
    }
    layOutNow();
}

void CGalleryItem::layOutNow()
{
    // Now, not at the next turn of the event loop: the gallery takes a picture of its hidden
    // template item right after giving it a cell's texts and state. The panel's layout first,
    // so that the item's layout sees the panel's new size.
    m_content->layout()->activate();
    layout()->activate();
    placeThumbnailNote();
}

void CGalleryItem::setDescription(const QString& description)
{
    setTexts(m_fileName, description);
}

void CGalleryItem::updateStateProperty(int state)
{
    m_loadingIcon->hide();
    const QString name = stateText(state, &m_loadingShown, &m_detailShown);
    const bool changed = m_content->property("state").toString() != name;
    m_content->setProperty("state", name);
    m_loadingIcon->setVisible(m_loadingShown);
    if (m_loadingShown)
        m_loadingIcon->raise();
    m_btnDetailResult->setVisible(m_detailShown);
    // Re-styling is the costly part of painting a cell from the template; the same state keeps
    // the same style.
    if (changed) {
        m_content->style()->unpolish(m_content);
        m_content->style()->polish(m_content);
        m_content->update();
    }
    layOutNow();
}

void CGalleryItem::setThumbnailState(int state)
{
    QString note;
    if (state == CImageModel::ThumbnailTooLarge)
        note = tr("Too large for a thumbnail");
    else if (state == CImageModel::ThumbnailUnreadable)
        note = tr("No thumbnail: the file cannot be read as a picture");
    m_thumbnailNote->setText(note);
    // While the panel is open over the cell the note stays hidden; leaving shows it again.
    m_thumbnailNote->setVisible(!note.isEmpty() && !m_buttonPanel->isVisibleTo(this));
    placeThumbnailNote();
}

void CGalleryItem::placeThumbnailNote()
{
    if (m_thumbnailNote->text().isEmpty())
        return;
    const int width = labelWidth(m_thumbnailNote);
    const int height = std::min(m_thumbnailNote->heightForWidth(width), std::max(0, m_content->y()));
    m_thumbnailNote->setGeometry((this->width() - width) / 2, std::max(0, (m_content->y() - height) / 2), width, height);
}

QString CGalleryItem::stateName() const
{
    return m_content->property("state").toString();
}

QSize CGalleryItem::sizeHint() const
{
    return QLabel::sizeHint().expandedTo(minimumSize()).boundedTo(maximumSize());
}

void CGalleryItem::nextFrame()
{
    m_frame = (m_frame + 1) % FrameCount;
    if (m_frame < m_frames.size())
        m_loadingIcon->setIcon(m_frames.at(m_frame), true);
}

void CGalleryItem::centreLoadingIcon()
{
    m_loadingIcon->move((width() - m_loadingIcon->width()) / 2, (height() - m_loadingIcon->height()) / 2);
}

void CGalleryItem::animate(QObject* target, const QByteArray& property, const QVariant& from, const QVariant& to, int ms)
{
    auto* animation = new QPropertyAnimation(target, property);
    animation->setDuration(ms);
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

bool CGalleryItem::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_content && event->type() == QEvent::Enter) {
        const QRect from = m_content->geometry();
        m_descriptionLabel->hide();
        m_thumbnailNote->hide();
        m_buttonPanel->show();
        animate(m_buttonPanel, "maximumHeight", m_buttonPanel->height(), m_buttonPanel->sizeHint().height(),
                HoverAnimationMs);
        animate(m_content, "geometry", from, QRect(0, 0, width(), height()), HoverAnimationMs + 50);
    } else if (watched == m_content && event->type() == QEvent::Leave) {
        m_descriptionLabel->setVisible(!m_descriptionLabel->text().isEmpty());
        m_thumbnailNote->setVisible(!m_thumbnailNote->text().isEmpty());
        m_buttonPanel->hide();
        const int h = m_content->sizeHint().height();
        animate(m_buttonPanel, "maximumHeight", m_buttonPanel->height(), 0, HoverAnimationMs);
        animate(m_content, "geometry", QRect(0, 0, width(), height()), QRect(0, height() - h, width(), h),
                HoverAnimationMs);
    } else if ((watched == m_nameLabel || watched == m_descriptionLabel) &&
               (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)) {
        // Break opportunities and heights depend on the font and width the style sheet gives.
        QMetaObject::invokeMethod(this, [this] { setFileName(m_fileName); }, Qt::QueuedConnection);
    }
    return QLabel::eventFilter(watched, event);
}

void CGalleryItem::mouseDoubleClickEvent(QMouseEvent* event)
{
    QLabel::mouseDoubleClickEvent(event);
    emit doubleClicked(m_filePath);
}

void CGalleryItem::leaveEvent(QEvent* event)
{
    QLabel::leaveEvent(event);
    emit mouseLeft(m_index);
}

void CGalleryItem::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    centreLoadingIcon();
    placeThumbnailNote();
}
