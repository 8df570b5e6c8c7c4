#pragma once
// The start page: the intro picture with the program's version laid into its bottom right
// corner, and the buttons Learn, Analyze, Help and Update at the right. Update is enabled only
// while the update engine knows of a newer version.
#include <QPoint>
#include <QSize>
#include <QWidget>

class QAbstractButton;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace qcontrols {
class CImageView;
class CRichTextButton;
}

class CIntroPageDlg : public QWidget
{
    Q_OBJECT
public:
    explicit CIntroPageDlg(QWidget* parent = nullptr);
    ~CIntroPageDlg() override;

    qcontrols::CImageView* introImage() const { return m_introImage; }
    QLabel* versionLabel() const { return m_versionLabel; }
    qcontrols::CRichTextButton* updateButton() const { return m_btnUpdate; }

public slots:
    // Runs the update wizard over the dimmed page.
    void onUpdate();
    // Enables Update exactly when the engine knows of a newer version; reads the engine anew.
    void onUpdatesAvailabilityChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void placeVersionLabel();

    QVBoxLayout* m_mainLayout = nullptr;
    QHBoxLayout* m_mainHLayout = nullptr;
    QVBoxLayout* m_buttonsLayout = nullptr;
    qcontrols::CRichTextButton* m_btnUpdate = nullptr;
    qcontrols::CImageView* m_introImage = nullptr;
    QLabel* m_versionLabel = nullptr;
};

// Where the version label goes inside the picture's view: its right edge at 92.0078 % of the
// picture's drawn width and its top at 95.6923 % of its drawn height, wherever the centred
// picture lands in the view.
QPoint versionLabelPosition(const QSize& drawnPicture, const QSize& view, int labelWidth);
