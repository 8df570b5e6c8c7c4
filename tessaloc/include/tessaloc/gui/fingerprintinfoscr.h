#pragma once
// The second page of an analysis: the chosen fingerprint (lastRecognizer) in a fingerprint panel,
// a button to choose another file, and the analysis options. Next starts the analysis page with
// the photos; Back returns to a new choose-path page.
#include <QFileInfo>
#include <QList>
#include <QWidget>

class CFingerprintInfo;
class QCheckBox;

class CFingerprintInfoScr : public QWidget
{
    Q_OBJECT
public:
    explicit CFingerprintInfoScr(const QFileInfoList& photos, QWidget* parent = nullptr);
    ~CFingerprintInfoScr() override;

    CFingerprintInfo* info() const { return m_info; }
    QCheckBox* pdfReportBox() const { return m_pdfReportBox; }
    QCheckBox* skipOtherCameraBox() const { return m_skipOtherCameraBox; }

public slots:
    void onNext();

private:
    void goBack();
    void chooseFingerprint();

    QCheckBox* m_pdfReportBox = nullptr;
    QCheckBox* m_skipOtherCameraBox = nullptr;
    QFileInfoList m_photos;
    CFingerprintInfo* m_info = nullptr;
};
