#include <tessaloc/analysistally.h>

#include <tessaloc/reportlayout.h>

#include <qutils/resultcodes.h>

#include <algorithm>

CAnalysisTally::SOutcome CAnalysisTally::record(const SAnalysisResult& result)
{
    SOutcome outcome;
    outcome.text = tr("<b>No match</b>");
    outcome.state = CReportLayout::NotFound;
    // A photo that could not be analysed excludes no camera: counted apart from the non-matches,
    // though the filter shows it among them.
    if (result.code != Error::Success) {
        ++m_unanalysed;
        outcome.text = QStringLiteral("<b>%1</b>").arg(qutils::CErrorTable::instance()->text(result.code).toHtmlEscaped());
        return outcome;
    }
    if (!result.matched) {
        ++m_counts[NotFound - 1];
        return outcome;
    }
    // The report's categories, so that the page and the report sort a photo alike; their values
    // are the gallery's state bits.
    const CReportLayout::Category category = CReportLayout::category(result);
    const char* level = QT_TR_NOOP("low");
    Entry entry = Low;
    switch (category) {
    case CReportLayout::VeryHigh: level = QT_TR_NOOP("very high"); entry = VeryHigh; break;
    case CReportLayout::High: level = QT_TR_NOOP("high"); entry = High; break;
    case CReportLayout::Medium: level = QT_TR_NOOP("medium"); entry = Medium; break;
    default: break;
    }
    outcome.state = category;
    ++m_counts[entry - 1];
    outcome.text = tr("<b>Match: %1 probability</b>").arg(tr(level));
    return outcome;
}

int CAnalysisTally::count(int entry) const
{
    if (entry == NotFound)
        return m_counts[NotFound - 1] + m_unanalysed;
    return entry >= VeryHigh && entry < NotFound ? m_counts[entry - 1] : 0;
}

int CAnalysisTally::notMatched() const
{
    return m_counts[NotFound - 1];
}

int CAnalysisTally::processed() const
{
    return found() + count(NotFound);
}

int CAnalysisTally::found() const
{
    return m_counts[0] + m_counts[1] + m_counts[2] + m_counts[3];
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

QString CAnalysisTally::summaryText(int resultCount, qint64 elapsedMs) const
{
    const double seconds = elapsedMs / 1000.0;
    const int done = processed();
    // Nothing processed has no average: a dash, never a division by nothing.
    const QString averageLine = done > 0 ? tr("Average time per image: %7&nbsp;s") : tr("Average time per image: %7");
    const QString average = done > 0 ? QString::number(seconds / done, 'f', 2) : QStringLiteral("\u2013");
    const QStringList lines = {tr("Photos analyzed: %1/%2"), tr("Fingerprints found: %3"), tr("Fingerprints not found: %4"),
                               tr("Photos that could not be analyzed: %5"), tr("Time elapsed: %6&nbsp;s"), averageLine};
    return lines.join(QStringLiteral("<br>"))
        .arg(QString::number(resultCount), QString::number(m_photoCount), QString::number(found()),
             QString::number(notMatched()), QString::number(m_unanalysed), QString::number(seconds, 'f', 2), average);
}

QString CAnalysisTally::reportSelectionText(int entry) const
{
    if (entry == All)
        return tr("All %1 processed photos selected for report").arg(processed());
    if (entry >= VeryHigh && entry <= NotFound)
        return tr("%1 photos selected for report").arg(count(entry));
    if (entry == NotProcessed)
        return tr("No processed photos selected for report");
    return QString();
}

bool CAnalysisTally::selectsNothing(int entry) const
{
    if (entry >= VeryHigh && entry <= NotFound)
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
