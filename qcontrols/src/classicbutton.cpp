/*
 * Makes a push button out of child widgets, a picture view and a label, arranged by the kind
 * given. The constructor gives the text to the label alone, so the base class has none: the
 * shortcut is read from the ampersand here, and size hints and painting bypass QPushButton in
 * favour of the layout and the children.
 */
#include <qcontrols/classicbutton.h>

#include <qcontrols/imageview.h>

#include <qutils/debuglog.h>

#include <QBoxLayout>
#include <QLabel>

namespace qcontrols {

CClassicButton::CClassicButton(const QString& text, const QIcon& icon, int kind, QWidget* parent)
    : QPushButton(parent)
{
    if (kind != TextOnly) {
        m_icon = new CImageView(this, Qt::AlignHCenter | Qt::AlignVCenter);
        m_icon->setObjectName(QStringLiteral("classicButtonIcon"));
        m_icon->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        if (!icon.isNull())
            m_icon->setIcon(icon);
    }
    m_text = new QLabel(this);
    // With a buddy the label takes an ampersand in plain text as a mnemonic mark and does not show
    // it.
    m_text->setBuddy(this);
    m_text->setObjectName(QStringLiteral("classicButtonText"));
    m_text->setTextFormat(Qt::AutoText);
    m_text->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    m_text->setText(text);

    const QKeySequence mnemonic = mnemonicOf(text);
    if (!mnemonic.isEmpty())
        setShortcut(mnemonic);

    QBoxLayout* layout = nullptr;
    switch (kind) {
    case IconLeftOfText:
    case TextLeftOfIcon:
    case TextOnly:
        layout = new QHBoxLayout;
        break;
    case TextAboveIcon:
    case IconAboveText:
        layout = new QVBoxLayout;
        break;
    default:
        QUTILS_EMPTY_LINE();
        return;
    }
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const bool iconFirst = kind == IconLeftOfText || kind == IconAboveText;
    if (iconFirst)
        layout->addWidget(m_icon);
    layout->addWidget(m_text);
    if (m_icon && !iconFirst)
        layout->addWidget(m_icon);
    setLayout(layout);
}

CClassicButton::CClassicButton(QWidget* parent) : CClassicButton(QString(), QIcon(), IconLeftOfText, parent)
{
}

// Looks only at what follows the first ampersand. "&Save" gives S; "A && B" has nothing between
// its two ampersands and gives no shortcut, and neither does an ampersand before a digit or a
// space.
QKeySequence CClassicButton::mnemonicOf(const QString& text)
{
    const int amp = text.indexOf(QLatin1Char('&'));
    if (amp < 0)
        return QKeySequence();
    const int next = text.indexOf(QLatin1Char('&'), amp + 1);
    const QString part = text.mid(amp + 1, next < 0 ? -1 : next - amp - 1);
    if (part.isEmpty() || !part.at(0).isLetter())
        return QKeySequence();
    return QKeySequence(QString(part.at(0)));
}

QSize CClassicButton::sizeHint() const
{
    // QWidget asks the layout; QPushButton would measure its own text, which the constructor
    // leaves empty.
    return QWidget::sizeHint();
}

QSize CClassicButton::minimumSizeHint() const
{
    return QWidget::minimumSizeHint();
}

void CClassicButton::enterEvent(QEvent* event)
{
    setCursor(Qt::PointingHandCursor);
    QWidget::enterEvent(event);
}

void CClassicButton::leaveEvent(QEvent* event)
{
    setCursor(QCursor());
    QWidget::leaveEvent(event);
}

void CClassicButton::paintEvent(QPaintEvent* event)
{
    // Skips QPushButton's drawing of frame and label, which would lie beneath the children.
    QWidget::paintEvent(event);
}

} // namespace qcontrols
