#pragma once
// A button whose caption is rich text, next to an icon square, and the label that renders its
// caption. The style sheet addresses the caption as "<button name>_RichTextLabel", with the
// dynamic property "Hovered" while the pointer is over an enabled button.
#include <QAbstractButton>
#include <QLabel>
#include <QPixmap>

namespace qcontrols {

// A label that always takes the size of its content.
class CRichTextLabel : public QLabel
{
    Q_OBJECT
public:
    explicit CRichTextLabel(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

protected:
    void resizeEvent(QResizeEvent* event) override;
};

class CRichTextButton : public QAbstractButton
{
    Q_OBJECT
public:
    enum ETextIconPosition { TextRightToIcon = 0, TextLeftToIcon = 1 };
    Q_ENUM(ETextIconPosition)

private:
    Q_PROPERTY(ETextIconPosition textIconPosition READ textIconPosition WRITE setTextIconPosition)
    Q_PROPERTY(Qt::Alignment alignment READ alignment WRITE setAlignment)
    Q_PROPERTY(int textMargin MEMBER m_textMargin)
    Q_PROPERTY(int iconMargin MEMBER m_iconMargin)
    Q_PROPERTY(int leftPadding MEMBER m_leftPadding)

public:
    // The text is rich text: outside texts in it are escaped by the caller.
    CRichTextButton(const QString& text, const QIcon& icon, const QSize& iconSize, QWidget* parent = nullptr);
    ~CRichTextButton() override;

    ETextIconPosition textIconPosition() const { return m_textIconPosition; }
    void setTextIconPosition(ETextIconPosition position);
    Qt::Alignment alignment() const { return m_alignment; }
    void setAlignment(Qt::Alignment alignment);
    int textMargin() const { return m_textMargin; }
    int iconMargin() const { return m_iconMargin; }
    int leftPadding() const { return m_leftPadding; }
    bool isHovered() const { return m_hovered; }

    // The caption as the style sheet renders it now; a null pixmap for an empty text.
    QPixmap renderCaption() const;
    CRichTextLabel* captionLabel() const { return m_label; }

    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    ETextIconPosition m_textIconPosition = TextRightToIcon;
    Qt::Alignment m_alignment = Qt::AlignHCenter;
    CRichTextLabel* m_label;
    int m_textMargin = 4;
    int m_iconMargin = 5;
    int m_leftPadding = 0;
    bool m_hovered = false;
};

} // namespace qcontrols
