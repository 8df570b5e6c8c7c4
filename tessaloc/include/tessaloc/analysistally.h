#pragma once
// What the analysis page shows of a running analysis, without the page: each finished photo's
// result text and state, the counters by result, the progress line, the summary and which
// photos a report would hold. The texts are the page's own (context "CAnalyzeDlg").
#include <qutils/tessalocapi.h>

#include <QCoreApplication>
#include <QString>

class CAnalysisTally
{
    Q_DECLARE_TR_FUNCTIONS(CAnalyzeDlg)
public:
    typedef qutils::CTessalocAPI::SAnalysisResult SAnalysisResult;

    // The gallery filter's entries: 0 all photos, 1 to 5 the results from very high to not
    // found, 6 the photos not processed.
    enum Entry : int { All = 0, VeryHigh = 1, High = 2, Medium = 3, Low = 4, NotFound = 5, NotProcessed = 6 };

    struct SOutcome
    {
        QString text;   // rich text for the gallery cell
        int state = 0;  // CImageModel::State
    };

    explicit CAnalysisTally(int photoCount) : m_photoCount(photoCount) {}

    // The text and state of a finished photo; the photo is counted. A photo whose analysis failed
    // (any result code but success) could not be analysed, whether or not it was matched; one
    // analysed without a match is not matched. Both have the state of entry 5.
    SOutcome record(const SAnalysisResult& result);

    int photoCount() const { return m_photoCount; }
    // The photos under entries 1 to 5 of the filter (entry 5 holds both the photos not matched
    // and those that could not be analysed); 0 for any other entry.
    int count(int entry) const;
    // Photos analysed that did not match.
    int notMatched() const;
    // Photos that could not be analysed.
    int unanalysed() const { return m_unanalysed; }
    int processed() const;
    int found() const;

    // "Processed 5 of 20 (25.00 %) (remaining time: 0h 0m 03s)". The remaining time is estimated
    // from the elapsed time read twice, before and after the estimate; "unknown" until a photo
    // is processed.
    QString progressText(qint64 elapsedMs, qint64 elapsedAgainMs) const;
    // The lines of the box shown when the run has ended, joined by "<br>".
    QString summaryText(int resultCount, qint64 elapsedMs) const;
    // The report button's description for an entry; empty for an unknown one.
    QString reportSelectionText(int entry) const;
    // Whether a report of the entry's photos would hold none.
    bool selectsNothing(int entry) const;

    // "1d 1h 1m 01s", "0h 0m 59s"; "unknown" below 0.
    static QString formatTime(qint64 ms);

private:
    int m_photoCount;
    int m_counts[5] = {0, 0, 0, 0, 0};  // by entry; the fifth counts the photos not matched only
    int m_unanalysed = 0;
};
