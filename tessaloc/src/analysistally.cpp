#include <tessaloc/analysistally.h>

#include <tessaloc/imagemodel.h>
#include <tessaloc/reportlayout.h>

#include <qutils/resultcodes.h>

#include <algorithm>

// A photo's report category is its gallery state.
static_assert(int(CReportLayout::VeryHigh) == CImageModel::VeryHigh && int(CReportLayout::High) == CImageModel::High &&
                  int(CReportLayout::Medium) == CImageModel::Medium && int(CReportLayout::Low) == CImageModel::Low &&
                  int(CReportLayout::NotFound) == CImageModel::NotFound &&
                  int(CReportLayout::Unanalysed) == CImageModel::Unanalysed &&
                  int(CReportLayout::Skipped) == CImageModel::Skipped,
              "report categories and gallery states differ");

// The report names its filter by these numbers.
static_assert(CAnalysisTally::NotFound == 5 && CAnalysisTally::Unanalysed == 6 && CAnalysisTally::Skipped == 7 &&
                  CAnalysisTally::NotProcessed == 8,
              "the report's filter texts follow the entries' order");

namespace {

// "1 photo ..." or "%1 photos ...": English has two forms, and no translation is loaded that
// would pick them by %n.
QString photosText(int count, const char* one, const char* many)
{
    return count == 1 ? CAnalysisTally::tr(one) : CAnalysisTally::tr(many).arg(count);
}

} // namespace

CAnalysisTally::SOutcome CAnalysisTally::record(const SAnalysisResult& result)
{
    // The report's categories, so that the page and the report sort a photo alike; their values
    // are the gallery's state bits.
    const CReportLayout::Category category = CReportLayout::category(result, m_skipOtherCameras);
    SOutcome outcome;
    outcome.state = category;
    const char* level = QT_TR_NOOP("low");
    Entry entry = Low;
    switch (category) {
    case CReportLayout::Skipped:
        ++m_counts[Skipped];
        outcome.text = tr("<b>Skipped: different camera</b>");
        return outcome;
    case CReportLayout::Unanalysed:
        // A photo that could not be analysed excludes no camera: it is no "No match".
        ++m_counts[Unanalysed];
        outcome.text = QStringLiteral("<b>%1</b>").arg(qutils::CErrorTable::instance()->text(result.code).toHtmlEscaped());
        return outcome;
    case CReportLayout::NotFound:
        ++m_counts[NotFound];
        outcome.text = tr("<b>No match</b>");
        return outcome;
    case CReportLayout::VeryHigh: level = QT_TR_NOOP("very high"); entry = VeryHigh; break;
    case CReportLayout::High: level = QT_TR_NOOP("high"); entry = High; break;
    case CReportLayout::Medium: level = QT_TR_NOOP("medium"); entry = Medium; break;
    case CReportLayout::Low: break;
    }
    ++m_counts[entry];
    outcome.text = tr("<b>Match: %1 probability</b>").arg(tr(level));
    return outcome;
}

int CAnalysisTally::count(int entry) const
{
    switch (entry) {
    case All: return m_photoCount;
    case NotProcessed: return m_photoCount - processed();
    default: return entry > All && entry < NotProcessed ? m_counts[entry] : 0;
    }
}

int CAnalysisTally::stateMask(int entry)
{
    switch (entry) {
    case All: return 0xFFFF;
    case VeryHigh: return CImageModel::VeryHigh;
    case High: return CImageModel::High;
    case Medium: return CImageModel::Medium;
    case Low: return CImageModel::Low;
    case NotFound: return CImageModel::NotFound;
    case Unanalysed: return CImageModel::Unanalysed;
    case Skipped: return CImageModel::Skipped;
    // Every state but the results': waiting, started, and none stored.
    case NotProcessed: return ~CImageModel::ResultStates;
    default: return 0;
    }
}

QString CAnalysisTally::filterText(int entry) const
{
    static const char* const texts[EntryCount] = {
        QT_TR_NOOP("All (%1)"),
        QT_TR_NOOP("Very high probability (%1)"),
        QT_TR_NOOP("High probability (%1)"),
        QT_TR_NOOP("Medium probability (%1)"),
        QT_TR_NOOP("Low probability (%1)"),
        QT_TR_NOOP("Fingerprint not found (%1)"),
        QT_TR_NOOP("Could not be analyzed (%1)"),
        QT_TR_NOOP("Skipped, different camera (%1)"),
        QT_TR_NOOP("Not processed (%1)"),
    };
    return entry >= All && entry < EntryCount ? tr(texts[entry]).arg(count(entry)) : QString();
}

QStringList CAnalysisTally::filterTexts() const
{
    QStringList texts;
    for (int entry = All; entry < EntryCount; ++entry)
        texts << filterText(entry);
    return texts;
}

int CAnalysisTally::processed() const
{
    return analysed() + m_counts[Unanalysed] + m_counts[Skipped];
}

int CAnalysisTally::analysed() const
{
    return found() + m_counts[NotFound];
}

int CAnalysisTally::found() const
{
    return m_counts[VeryHigh] + m_counts[High] + m_counts[Medium] + m_counts[Low];
}

QString CAnalysisTally::progressText(qint64 elapsedMs, qint64 elapsedAgainMs) const
{
    const int done = processed();
    // Before the first photo there is nothing to estimate from.
    const float estimate = float(elapsedMs) * (float(m_photoCount) / float(std::max(done, 1)));
    const qint64 remaining = done > 0 ? qint64(estimate - float(elapsedAgainMs)) : -1;
    const double percent = m_photoCount > 0 ? done * 100.0 / m_photoCount : 0.0;
    return tr("Processed %1 of %2 (%3 %) (remaining time: %4)")
        .arg(QString::number(done), QString::number(m_photoCount), QString::number(percent, 'f', 2), formatTime(remaining));
}

QString CAnalysisTally::summaryText(qint64 elapsedMs) const
{
    const double seconds = elapsedMs / 1000.0;
    const int done = processed();
    // Each line is filled on its own, so that a line left out leaves no placeholder unfilled.
    QStringList lines = {tr("Photos analyzed: %1/%2").arg(QString::number(analysed()), QString::number(m_photoCount)),
                         tr("Fingerprints found: %1").arg(QString::number(found())),
                         tr("Fingerprints not found: %1").arg(QString::number(m_counts[NotFound])),
                         tr("Photos that could not be analyzed: %1").arg(QString::number(m_counts[Unanalysed])),
                         tr("Photos skipped (different camera): %1").arg(QString::number(m_counts[Skipped]))};
    // A cancelled run accounts for the photos it did not reach.
    if (count(NotProcessed) > 0)
        lines << tr("Photos not processed: %1").arg(QString::number(count(NotProcessed)));
    lines << tr("Time elapsed: %1&nbsp;s").arg(QString::number(seconds, 'f', 2));
    // Nothing processed has no average: a dash, never a division by nothing.
    lines << (done > 0 ? tr("Average time per image: %1&nbsp;s").arg(QString::number(seconds / done, 'f', 2))
                       : tr("Average time per image: %1").arg(QStringLiteral("\u2013")));
    return lines.join(QStringLiteral("<br>"));
}

QString CAnalysisTally::reportSelectionText(int entry) const
{
    if (entry == All) {
        const int done = processed();
        if (done == 0)
            return tr("No processed photos selected for report");
        return photosText(done, QT_TR_NOOP("1 processed photo selected for report"),
                          QT_TR_NOOP("All %1 processed photos selected for report"));
    }
    if (entry > All && entry < NotProcessed)
        return photosText(count(entry), QT_TR_NOOP("1 photo selected for report"), QT_TR_NOOP("%1 photos selected for report"));
    if (entry == NotProcessed)
        return tr("No processed photos selected for report");
    return QString();
}

QString CAnalysisTally::allPhotosText(int photoCount)
{
    return photosText(photoCount, QT_TR_NOOP("1 photo selected"), QT_TR_NOOP("All %1 photos selected"));
}

bool CAnalysisTally::selectsNothing(int entry) const
{
    if (entry > All && entry < NotProcessed)
        return count(entry) == 0;
    if (entry == NotProcessed)
        return true;
    // A report of all photos holds the processed ones only.
    return processed() == 0;
}

QString CAnalysisTally::formatTime(qint64 ms)
{
    if (ms < 0)
        return tr("unknown");
    const qint64 seconds = ms / 1000 % 60;
    const qint64 minutes = ms / 60000 % 60;
    const qint64 hours = ms / 3600000 % 24;
    const qint64 days = ms / 86400000;
    const QString secondsText = QStringLiteral("%1").arg(seconds, 2, 10, QLatin1Char('0'));
    if (days == 0)
        return QStringLiteral("%1h %2m %3s").arg(QString::number(hours), QString::number(minutes), secondsText);
    return QStringLiteral("%1d %2h %3m %4s")
        .arg(QString::number(days), QString::number(hours), QString::number(minutes), secondsText);
}
