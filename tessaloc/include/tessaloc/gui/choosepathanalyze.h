#pragma once
// The first page of an analysis: the folder of photos to test, and with Next the fingerprint
// file to test them against. Next stores the file as lastRecognizer, checks that it loads and
// that the folder holds photos, and moves on to the fingerprint info page. A fingerprint learned
// in this run is taken without asking while its file still loads.
#include <tessaloc/gui/chooseimagepathdlg.h>

class CChoosePathAnalyze : public CChooseImagePathDlg
{
    Q_OBJECT
public:
    explicit CChoosePathAnalyze(QWidget* parent = nullptr);
    ~CChoosePathAnalyze() override;

public slots:
    void onNext();

protected:
    void setLastPath(const QDir& folder) override;
    QDir lastPath() const override;
    QString titleText() const override;

private:
    // Stores the file as lastRecognizer and loads it; a file that does not load is told.
    bool takeFingerprint(const QString& path);
};
