#pragma once
// The page of message boxes, questions and wait boxes: a title, a description, and below them
// an optional picture or loading animation.
#include <qcontrols/mainmodaldialogwidget.h>

#include <QIcon>

class QLabel;
class QVBoxLayout;

namespace qcontrols {

class CImageView;
class CImageViewAnimated;

class CMessageWidget : public CMainModalDialogWidget
{
    Q_OBJECT
public:
    // With animated set the loading animation shows below the texts, else the icon when it is
    // not null. The page has buttons.
    CMessageWidget(bool animated, const QIcon& icon, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    CMessageWidget(const QIcon& icon, bool hasButtons);
    CMessageWidget(bool animated, bool hasButtons);

    // Shown as plain text.
    void setTitle(const QString& title);
    // Rich text (HTML), so that it may hold links; a line feed is a line break. Texts from
    // outside (paths, file names, error texts) are escaped by the caller (toHtmlEscaped).
    void setDescription(const QString& description);
    // What Copy text puts on the clipboard; the description when empty.
    void setCopyText(const QString& text) { m_copyText = text; }

    QString title() const;
    QString description() const { return m_description; }
    QLabel* titleLabel() const { return m_titleLabel; }
    QLabel* descriptionLabel() const { return m_descriptionLabel; }
    CImageViewAnimated* loadingIcon() const { return m_loadingIcon; }
    CImageView* image() const { return m_image; }

    // A page without buttons refuses Cancel, so Escape leaves a wait box open.
    bool handleCancel() override;
    // Copies the text to the clipboard; the dialog stays open.
    bool handleCopyText() override;
    void onAttached() override;

signals:
    // A link of the description was clicked; the page opens nothing itself.
    void linkActivated(const QString& link);

private:
    QVBoxLayout* m_verticalLayout = nullptr;
    QVBoxLayout* m_verticalLayout2 = nullptr;
    QLabel* m_titleLabel = nullptr;
    QLabel* m_descriptionLabel = nullptr;
    CImageViewAnimated* m_loadingIcon = nullptr;
    CImageView* m_image = nullptr;
    QString m_description;
    QString m_copyText;
    bool m_hasButtons = true;
};

} // namespace qcontrols
