#pragma once
// What the analysis page shows of a running analysis, without the page: each finished photo's
// result text and state, the counters by result, the gallery filter's entries, the progress
// line, the summary and which photos a report would hold. The texts are the page's own (context
// "CAnalyzeDlg"). Every count the page, its filter and its report show comes from here, so that
// they agree.
#include <qutils/tessalocapi.h>

#include <QCoreApplication>
#include <QString>
#include <QStringList>

class CAnalysisTally
{
    Q_DECLARE_TR_FUNCTIONS(CAnalyzeDlg)
public:
    typedef qutils::CTessalocAPI::SAnalysisResult SAnalysisResult;

    // The gallery filter's entries, in the order the filter lists them; a report's kind too.
    enum Entry : int {
        All = 0,
        VeryHigh,
        High,
        Medium,
        Low,
        NotFound,    // analysed, no match
        Unanalysed,  // the analysis failed
        Skipped,     // from another camera by EXIF, left out as the user asked
        NotProcessed,
        EntryCount
    };

    struct SOutcome
    {
        QString text;   // rich text for the gallery cell
        int state = 0;  // CImageModel::State
    };

    // skipOtherCameras: the analysis leaves out photos whose EXIF camera is not the fingerprint's.
    explicit CAnalysisTally(int photoCount, bool skipOtherCameras = false)
        : m_photoCount(photoCount), m_skipOtherCameras(skipOtherCameras)
    {
    }

    // The text and state of a finished photo; the photo is counted under the entry of its state.
    SOutcome record(const SAnalysisResult& result);

    int photoCount() const { return m_photoCount; }
    // The photos under an entry of the filter: All counts every photo, NotProcessed those without
    // a result yet; 0 for an unknown entry.
    int count(int entry) const;
    // The image-model states an entry shows (its gallery filter mask); 0 for an unknown entry.
    static int stateMask(int entry);
    // "Very high probability (3)": the entry's text in the filter with its count.
    QString filterText(int entry) const;
    QStringList filterTexts() const;

    // Photos with a result, whatever it is.
    int processed() const;
    // Photos compared with the fingerprint: found or not.
    int analysed() const;
    int found() const;

    // "Processed 5 of 20 (25.00 %) (remaining time: 0h 0m 03s)". The remaining time is estimated
    // from the elapsed time read twice, before and after the estimate; "unknown" until a photo
    // is processed.
    QString progressText(qint64 elapsedMs, qint64 elapsedAgainMs) const;
    // The lines of the box shown when the run has ended, joined by "<br>"; they add up to the
    // photos of the run.
    QString summaryText(qint64 elapsedMs) const;
    // The report button's description for an entry; empty for an unknown one.
    QString reportSelectionText(int entry) const;
    // The report button's description before the run: every photo.
    static QString allPhotosText(int photoCount);
    // Whether a report of the entry's photos would hold none.
    bool selectsNothing(int entry) const;

    // "1d 1h 1m 01s", "0h 0m 59s"; "unknown" below 0.
    static QString formatTime(qint64 ms);

private:
    int m_photoCount;
    bool m_skipOtherCameras;
    int m_counts[EntryCount] = {};  // by entry; only the results' entries are kept here
};
