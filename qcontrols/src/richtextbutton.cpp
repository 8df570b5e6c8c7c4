#include <qcontrols/richtextbutton.h>

#include <QPainter>
#include <QtMath>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTouchEvent>

namespace qcontrols {

CRichTextLabel::CRichTextLabel(QWidget* parent, Qt::WindowFlags flags) : QLabel(parent, flags)
{
}

void CRichTextLabel::resizeEvent(QResizeEvent* event)
{
    adjustSize();
    if (event)
        QWidget::resizeEvent(event);
}

namespace {

// The caption's size in the widget's own pixels. A grab is made in device pixels: at a scale
// factor of 1.5 its pixmap is half as large again as the label it shows.
QSize logicalSize(const QPixmap& caption)
{
    if (caption.isNull())
        return QSize(0, 0);
    const qreal ratio = caption.devicePixelRatioF() > 0 ? caption.devicePixelRatioF() : 1.0;
    // A grab rounds the label's size times the ratio; the small allowance undoes only that rounding.
    return QSize(qCeil(caption.width() / ratio - 0.01), qCeil(caption.height() / ratio - 0.01));
}

} // namespace

CRichTextButton::CRichTextButton(const QString& text, const QIcon& icon, const QSize& iconSize, QWidget* parent)
    : QAbstractButton(parent), m_label(new CRichTextLabel(this, Qt::Window))
{
    m_label->hide();
    setAttribute(Qt::WA_AcceptTouchEvents);
    setText(text);
    setIcon(icon);
    setIconSize(iconSize);
}

CRichTextButton::~CRichTextButton() = default;

void CRichTextButton::setTextIconPosition(ETextIconPosition position)
{
    m_textIconPosition = position;
    update();
}

void CRichTextButton::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

QPixmap CRichTextButton::renderCaption() const
{
    if (text().isEmpty())
        return QPixmap();
    m_label->setObjectName(objectName() + QStringLiteral("_RichTextLabel"));
    m_label->setProperty("Hovered", m_hovered && isEnabled());
    m_label->style()->unpolish(m_label);
    m_label->style()->polish(m_label);
    m_label->setText(text());
    m_label->adjustSize();
    return m_label->grab(QRect(QPoint(0, 0), QSize(-1, -1)));
}

QSize CRichTextButton::minimumSizeHint() const
{
    const QSize caption = logicalSize(renderCaption());
    const int w = caption.width();
    const int h = caption.height();
    const int margin = w > 0 ? m_textMargin : 0;
    const int height = qMax(minimumHeight(), h + 2 * margin);
    int width = 2 * margin + w;
    if (!icon().isNull())
        width += height;
    return QSize(width, height);
}

bool CRichTextButton::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchCancel:
        event->accept();
        return true;
    case QEvent::TouchEnd: {
        // An accepted touch is not turned into mouse events, so the tap itself is the click.
        event->accept();
        const auto* touch = static_cast<QTouchEvent*>(event);
        const QList<QTouchEvent::TouchPoint> points = touch->touchPoints();
        if (isEnabled() && !points.isEmpty() && rect().contains(points.first().pos().toPoint()))
            click();
        return true;
    }
    default:
        return QAbstractButton::event(event);
    }
}

void CRichTextButton::enterEvent(QEvent* event)
{
    QWidget::enterEvent(event);
    m_hovered = true;
    setCursor(Qt::PointingHandCursor);
    update();
}

void CRichTextButton::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    m_hovered = false;
    setCursor(QCursor());
    update();
}

void CRichTextButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The style sheet's frame and background only: no bevel text or icon.
    QStyleOptionButton option;
    option.initFrom(this);
    option.features = QStyleOptionButton::None;
    option.rect = rect();
    style()->drawControl(QStyle::CE_PushButton, &option, &painter, this);

    const QPixmap caption = renderCaption();
    const QSize captionSize = logicalSize(caption);
    const qreal ratio = caption.isNull() ? 1.0 : caption.devicePixelRatioF();
    const QSize hint = minimumSizeHint();
    int x = m_leftPadding;
    if (m_alignment == Qt::AlignHCenter)
        x = width() / 2 - hint.width() / 2;
    else if (m_alignment == Qt::AlignRight)
        x = width() - hint.width();

    QRect iconSquare = icon().isNull() ? QRect() : QRect(0, 0, hint.height(), hint.height());
    QRect textRect(0, 0, hint.width(), hint.height());
    if (!text().isEmpty()) {
        textRect.setLeft(textRect.left() + iconSquare.width());
        if (m_textIconPosition == TextLeftToIcon) {
            iconSquare.moveLeft(hint.width() - iconSquare.width());
            textRect.moveLeft(0);
        }
        iconSquare.translate(x, 0);
        textRect.translate(x, 0);
        const int captionWidth = textRect.width() - 2 * m_textMargin;
        // The source is in the pixmap's device pixels, the target in the widget's: one to one.
        if (!caption.isNull() && captionWidth > 0) {
            const qreal sourceWidth = qMin<qreal>(captionWidth * ratio, caption.width());
            painter.drawPixmap(QRectF(textRect.left() + m_textMargin, hint.height() / 2 - captionSize.height() / 2,
                                      sourceWidth / ratio, caption.height() / ratio),
                               caption, QRectF(0, 0, sourceWidth, caption.height()));
        }
    }
    if (!icon().isNull()) {
        const QRect target(iconSquare.left() + m_iconMargin, m_iconMargin, iconSquare.width() - 2 * m_iconMargin,
                           iconSquare.height() - 2 * m_iconMargin);
        icon().paint(&painter, target, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled, QIcon::Off);
    }
}

} // namespace qcontrols
