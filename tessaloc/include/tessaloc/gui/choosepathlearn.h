#pragma once
// The first page of learning a fingerprint: the folder of reference photos, and Next, which
// checks their number, asks where the fingerprint file goes and starts the learn page.
#include <tessaloc/gui/chooseimagepathdlg.h>

namespace qcontrols {
class CRichTextButton;
}

class CChoosePathLearn : public CChooseImagePathDlg
{
    Q_OBJECT
public:
    explicit CChoosePathLearn(QWidget* parent = nullptr);

    int minimumPhotos() const { return m_minimumPhotos; }
    int maximumPhotos() const { return m_maximumPhotos; }
    qcontrols::CRichTextButton* nextButton() const { return m_next; }

    // The title and hint above the folder, at a scale.
    static QString titleHtml(double scale, int minimumPhotos);

public slots:
    void onNext();

protected:
    void setLastPath(const QDir& folder) override;
    QDir lastPath() const override;
    QString titleText() const override;

private:
    const int m_minimumPhotos = 3;
    const int m_maximumPhotos = 200;
    qcontrols::CRichTextButton* m_next = nullptr;
};
