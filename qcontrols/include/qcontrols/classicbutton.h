#pragma once
// A push button made of an icon view and a text label in one of five arrangements; it draws
// nothing itself, so the look is the style sheet's on "classicButtonIcon" and
// "classicButtonText". An "&" in the text marks the letter that presses the button.
#include <QIcon>
#include <QPushButton>

class QLabel;

namespace qcontrols {

class CImageView;

class CClassicButton : public QPushButton
{
    Q_OBJECT
public:
    enum ELayoutKind {
        IconLeftOfText = 1,
        TextLeftOfIcon = 2,
        TextAboveIcon = 3,
        IconAboveText = 4,
        TextOnly = 5
    };

    // Any other kind leaves the button without a layout, after a debug line.
    CClassicButton(const QString& text, const QIcon& icon, int kind, QWidget* parent = nullptr);
    explicit CClassicButton(QWidget* parent = nullptr);

    QLabel* textLabel() const { return m_text; }
    // Null for TextOnly.
    CImageView* iconView() const { return m_icon; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The key that a text's mnemonic gives: the letter after the first "&", when it is one.
    static QKeySequence mnemonicOf(const QString& text);

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_text = nullptr;
    CImageView* m_icon = nullptr;
};

} // namespace qcontrols
