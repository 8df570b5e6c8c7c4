#pragma once
// The page on which an analysis runs: the photos in the gallery with their results as they come
// in, a filter by result, the progress line, and the report. It loads the fingerprint named by
// lastRecognizer and starts the analyzer half a second after it is made:
//
//     window->setScreen(new CAnalyzeDlg(photos, reportPath, skipOtherCameras, this));
//
// With a report path the report of all processed photos is written there when the run ends;
// without one a summary is shown.
#include <tessaloc/analysistally.h>
#include <tessaloc/fingerprint.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QWidget>

#include <atomic>
#include <memory>

class CGalleryWidget;
class CMultipleThreadAnalyzer;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace qcontrols {
class CComboBox;
class CRichTextButton;
}

class CAnalyzeDlg : public QWidget
{
    Q_OBJECT
public:
    CAnalyzeDlg(const QFileInfoList& photos, const QString& reportDestination, bool skipOtherCameras,
                QWidget* parent = nullptr);
    ~CAnalyzeDlg() override;

    // Asks the analyzer to stop after the photos in hand; the page then finishes as usual.
    void cancelAnalysis();
    // True until the run has ended (or, when the fingerprint could not be loaded, never). Any
    // thread.
    bool isRunning() const { return !m_finished.load(); }

    // Asks where a report goes, starting in the folder of the last report; the choice becomes
    // the last report. Empty when the user cancelled.
    static QString chooseReportDestination();
    static QString formatTime(qint64 ms) { return CAnalysisTally::formatTime(ms); }

    CGalleryWidget* gallery() const { return m_gallery; }
    // Null when the fingerprint could not be loaded.
    CMultipleThreadAnalyzer* analyzer() const { return m_analyzer; }
    qcontrols::CComboBox* filterComboBox() const { return m_filter; }
    const CAnalysisTally& tally() const { return m_tally; }
    QString reportDestination() const { return m_reportDestination; }

signals:
    // The run has ended; sent before the page tells its outcome, so that a question about the
    // running analysis can go first.
    void workEnded();

public slots:
    // Writes a report of the photos the filter shows (filter true, asking where) or of all
    // processed photos to the report destination (filter false).
    void onSaveReport(bool filter);
    void onSaveReport();
    void onSingleAnalyzeStarted(int index);
    void onSingleAnalyzeFinished(int index);
    void finish();
    void updateFilter(int index);

protected:
    // Elides the folder in the path label to its width.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The summary or the automatic report, once the run has ended.
    void showOutcome();
    void updateStatistics();
    // Asks whether to stop the run; the question goes unanswered when the run ends first.
    void askCancel();
    void showReportCreated(const QString& folder);

    QVBoxLayout* m_mainLayout = nullptr;
    QHBoxLayout* m_navigationLayout = nullptr;
    QList<QFileInfo> m_photos;
    CGalleryWidget* m_gallery = nullptr;
    QLabel* m_progressLabel = nullptr;
    QLabel* m_titleLabel = nullptr;
    QLabel* m_pathLabel = nullptr;
    QString m_fullPath;
    qcontrols::CComboBox* m_filter = nullptr;
    CAnalysisTally m_tally;
    CMultipleThreadAnalyzer* m_analyzer = nullptr;
    std::shared_ptr<CFingerprint> m_fingerprint;
    qcontrols::CRichTextButton* m_saveReportButton = nullptr;
    qcontrols::CRichTextButton* m_cancelButton = nullptr;
    qcontrols::CRichTextButton* m_homeButton = nullptr;
    QElapsedTimer m_elapsed;
    QString m_reportDestination;
    bool m_skipOtherCameras;
    std::atomic<bool> m_finished{false};
};
