#include <tessaloc/reportlayout.h>

#include <qutils/debuglog.h>
#include <qutils/filenames.h>
#include <qutils/resultcodes.h>

#include <QLocale>
#include <QUrl>

namespace {

const char* const StyleSheet[] = {
    "img { border:none }",
    "table { page-break-inside:auto; table-layout: fixed; }",
    "tr { page-break-inside:avoid; page-break-after:auto }",
    "td { vertical-align:middle; word-wrap:break-word; }",
    "h1 { font: normal 27px 'Segoe UI Light', Arial, Helvetica, sans-serif; margin:0px 0px 0px 10px }",
    "h2 { font: bold 14px 'Segoe UI', Arial, Helvetica, sans-serif; margin:0px; font-weight:bold; color:Black; }",
    "h3 { font: normal 12px 'Segoe UI', Arial, Helvetica, sans-serif; margin:0px; color:Black; }",
    // A header group: printed again at the top of every page the photo table runs on.
    "thead { font: bold 14px 'Segoe UI', Arial, Helvetica, sans-serif; margin:0px; font-weight:bold; color:white; "
    "display: table-header-group; }",
    ".h2 { font: normal 12px 'Segoe UI', Arial, Helvetica, sans-serif; margin:0px; color:Black; }",
    "body, p, td { font: normal 12px 'Segoe UI', Arial, Helvetica, sans-serif; color: #7D7D7D; margin:0px 0px 0px 10px }",
    "table { border-collapse: collapse; text-align: left; width: 100%; }",
    "{ font: normal 12px/150% 'Segoe UI', Arial, Helvetica, sans-serif; background: #fff; overflow: hidden; }",
    "table td, table th { padding: 3px 10px; }",
    "table thead th { background:-webkit-gradient( linear, left top, left bottom, color-stop(0.05, #000000), "
    "color-stop(1, #000000) ); background:-moz-linear-gradient( center top, #000000 5%, #000000 100% ); "
    "filter:progid : DXImageTransform.Microsoft.gradient(startColorstr = '#000000', endColorstr = '#000000'); "
    "background-color:#000000; color:#FFFFFF; font-size: 14px; font-weight: bold; border-left: 2px solid #FFFFFF; }",
    "table thead th : first-child { border: none; }",
    "table tbody td { color: #7D7D7D; font-size: 12px; border-bottom: 1px solid #999999; font-weight: normal; }",
    "table tbody td : first-child { border-left: none; }",
    "table tbody tr : last-child td { border-bottom: none; }",
    "table tfoot td div { border-top: 1px solid #8C8C8C; background: #EBEBEB; }",
    "table tfoot td { padding: 0; font-size: 10px }",
    "table tfoot td div { padding: 5px; }",
};

// Text from outside the program (paths, EXIF, user texts) may hold characters that XML does not
// allow (controls, lone surrogates, U+FFFE/U+FFFF): they would make the document ill-formed. They
// show as U+FFFD, so the reader sees that something was there. In a path every control does,
// since a tab or line end would pass for a blank; elsewhere those three stay white space.
QString xmlSafe(const QString& text, bool path)
{
    constexpr QChar Replacement(0xFFFD);
    QString safe;
    safe.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const ushort u = c.unicode();
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            safe += c;
            safe += text.at(++i);
        } else if (c.isSurrogate() || u == 0xFFFE || u == 0xFFFF) {
            safe += Replacement;
        } else if (u == '\t' || u == '\n' || u == '\r') {
            safe += path ? Replacement : QChar(QLatin1Char(' '));
        } else if (u < 0x20 || (u >= 0x7F && u <= 0x9F)) {
            safe += Replacement;
        } else {
            safe += c;
        }
    }
    return safe;
}

QString esc(const QString& text)
{
    return xmlSafe(text, false).toHtmlEscaped();
}

// A path for a narrow column, as a person reads it (bytes that are not UTF-8 as \xHH): it may
// break after a folder separator, "_", "-" or an inner ".", and before the extension, never
// inside a part of the name (which break-word would do anywhere, even inside the extension) or
// an escaped byte.
QString breakablePath(const QString& path)
{
    const QString safe = CReportLayout::nonCollapsingSpaces(xmlSafe(qutils::readableFileName(path), true));
    const int nameStart = safe.lastIndexOf(QLatin1Char('/')) + 1;
    // The extension's dot, unless the name starts with it.
    const int dot = safe.lastIndexOf(QLatin1Char('.'));
    const int extension = dot > nameStart ? dot : -1;
    const QString breakHere = QStringLiteral("<wbr/>");
    QString html;
    int from = 0;
    auto take = [&](int end) {
        html += safe.mid(from, end - from).toHtmlEscaped();
        from = end;
    };
    auto separator = [](QChar c) { return c == QLatin1Char('/') || c == QLatin1Char('\\'); };
    for (int i = 0; i < safe.size(); ++i) {
        const QChar c = safe.at(i);
        const bool innerDot = c == QLatin1Char('.') && i > 0 && !separator(safe.at(i - 1));
        const bool escape = c == QLatin1Char('\\') && i + 1 < safe.size() && safe.at(i + 1) == QLatin1Char('x');
        if (i == extension) {
            take(i);
            html += breakHere;
        } else if (((separator(c) && !escape) || c == QLatin1Char('_') || c == QLatin1Char('-') || innerDot)
                   && i + 1 < safe.size() && i + 1 != extension) {
            take(i + 1);
            html += breakHere;
        }
    }
    take(safe.size());
    return html;
}

// The photo's name with the spaces at its ends shown as the window's gallery and detail box show
// them: a leading or trailing space would otherwise read like none at all.
QString withVisibleNameEnds(const QString& path)
{
    const int nameStart = path.lastIndexOf(QLatin1Char('/')) + 1;
    return path.left(nameStart) + qutils::visibleEdgeSpaces(path.mid(nameStart));
}

QString number(double value)
{
    return QString::number(value, 'g', 6);
}

QString localDateTime(const QDateTime& dateTime)
{
    return QLocale::system().toString(dateTime, QLocale::ShortFormat);
}

// The path as the user knows it below the photos folder; only a leading folder is removed.
QString shownPath(const QString& path, const QString& folder)
{
    if (folder.isEmpty())
        return path;
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return path.startsWith(prefix) ? path.mid(prefix.size()) : path;
}

QString propertyText(InfoType type, const QVariant& value)
{
    if (type == InfoType::CreationDate && value.isValid()) {
        const QDateTime dateTime = value.toDateTime();
        return dateTime.isValid() ? localDateTime(dateTime) : QString();
    }
    return value.toString();
}

// Wide enough for the longest label on one line, so a label never splits around its value.
const QString LabelWidth = QStringLiteral("320px");

// "<h3>label</h3>" rows of the two upper tables; the value is HTML.
QString labelRowHtml(const QString& label, const QString& valueHtml)
{
    return QStringLiteral("<tr><td width = \"%1\"><h3>%2</h3></td><td>%3</td></tr>").arg(LabelWidth, esc(label), valueHtml);
}

QString labelRow(const QString& label, const QString& value)
{
    return labelRowHtml(label, esc(value));
}

QString headingRow(const QString& heading)
{
    return QStringLiteral("<tr><td width = \"%1\"><h2>%2</h2></td><td> </td></tr>").arg(LabelWidth, esc(heading));
}

} // namespace

CReportLayout::Category CReportLayout::category(const SAnalysisResult& result, bool skipOtherCameras)
{
    if (result.code == Error::InconsistentMetadata && skipOtherCameras)
        return Skipped;
    if (result.code != Error::Success)
        return Unanalysed;
    if (!result.matched)
        return NotFound;
    if (result.probability >= 0.999)
        return VeryHigh;
    if (result.probability >= 0.995)
        return High;
    if (result.probability >= 0.99)
        return Medium;
    return Low;
}

CReportLayout::SCounts CReportLayout::countResults(const QMap<QString, SAnalysisResult>& results, bool skipOtherCameras)
{
    SCounts counts;
    for (const SAnalysisResult& result : results) {
        switch (category(result, skipOtherCameras)) {
        case VeryHigh: ++counts.veryHigh; break;
        case High: ++counts.high; break;
        case Medium: ++counts.medium; break;
        case Low: ++counts.low; break;
        case NotFound: ++counts.notFound; break;
        case Unanalysed: ++counts.unanalysed; break;
        case Skipped: ++counts.skipped; break;
        }
    }
    return counts;
}

QString CReportLayout::nonCollapsingSpaces(const QString& text)
{
    constexpr QChar NoBreakSpace(0x00A0);
    QString kept = text;
    for (int i = 0; i < kept.size(); ++i) {
        if (kept.at(i) != QLatin1Char(' '))
            continue;
        // A part of a path starts after a separator, where a line may break as well.
        const bool collapses = i == 0 || i == kept.size() - 1 || kept.at(i - 1) == QLatin1Char(' ') ||
                               kept.at(i - 1) == NoBreakSpace || kept.at(i - 1) == QLatin1Char('/') ||
                               kept.at(i - 1) == QLatin1Char('\\') ||
                               kept.at(i - 1) == QChar(QChar::LineSeparator);
        if (collapses)
            kept[i] = NoBreakSpace;
    }
    return kept;
}

QString CReportLayout::title()
{
    return tr("Tessaloc Report");
}

QString CReportLayout::filterText(int filter)
{
    switch (filter) {
    case 0: return tr("All photos");
    case 1: return tr("Fingerprint found with very high probability");
    case 2: return tr("Fingerprint found with high probability");
    case 3: return tr("Fingerprint found with medium probability");
    case 4: return tr("Fingerprint found with low probability");
    case 5: return tr("Fingerprint not found");
    case 6: return tr("Photos that could not be analyzed");
    case 7: return tr("Photos skipped (different camera)");
    case 8: return tr("Non-processed photos");
    default: QUTILS_EMPTY_LINE(); return QString();
    }
}

const QList<EXIFMetadataProperty>& CReportLayout::exifProperties()
{
    static const QList<EXIFMetadataProperty> properties{
        EXIFMetadataProperty::Resolution,        EXIFMetadataProperty::CameraManufacturer,
        EXIFMetadataProperty::CameraModel,       EXIFMetadataProperty::DateTimeDigitized,
        EXIFMetadataProperty::DateTimeOriginal,  EXIFMetadataProperty::GPSLatitude,
        EXIFMetadataProperty::GPSLongitude,      EXIFMetadataProperty::GPSAltitude,
        EXIFMetadataProperty::LensInfo,          EXIFMetadataProperty::ExposureTime,
        EXIFMetadataProperty::FocalLength,       EXIFMetadataProperty::FNumber,
    };
    return properties;
}

QString CReportLayout::html(const SInput& input)
{
    QString html;
    html.reserve(4096 + input.photos.size() * 1024);

    html += QStringLiteral("\n\t<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
                           "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">"
                           "\n\t\t<html xmlns = \"http://www.w3.org/1999/xhtml\">"
                           "\n\t\t<head>"
                           "\n\t\t<meta http-equiv = \"Content-Type\" content = \"text/html; charset=utf-8\"/>"
                           "\n\t\t<style>"
                           "\n\t\t@charset \"utf-8\";\n\n");
    for (const char* rule : StyleSheet)
        html += QLatin1Char('\t') + QLatin1String(rule) + QLatin1Char('\n');
    html += QStringLiteral("\t</style>\n\t\t<title>");

    const QString heading = esc(title());
    html += heading + QStringLiteral("</title></head><body><h1>") + heading + QStringLiteral("</h1><p>");
    html += esc(tr("Generated by version %1 on %2").arg(input.versionText, localDateTime(input.generated)));

    // The fingerprint.
    html += QStringLiteral("</p><br/><div class = \"datagrid\"><table><tbody>");
    html += headingRow(tr("Fingerprint properties"));
    html += labelRowHtml(tr("Fingerprint path"), breakablePath(input.fingerprintFile));
    for (const qutils::SEnumTextRow& row : qutils::CInfoTypeTable::instance()->rows()) {
        const InfoType type(row.value);
        if (type == InfoType::Invalid)
            continue;
        html += labelRow(row.text, propertyText(type, input.properties.value(type)));
    }
    html += QStringLiteral("</tbody></table>");

    // The summary, over every processed photo, whatever the filter shows. Its lines add up: the
    // photos analysed are those found and not found; the others are counted apart.
    const SCounts counts = countResults(input.results, input.skipOtherCameras);
    html += QStringLiteral("<br /><table><tbody>");
    html += headingRow(tr("Analysis results"));
    html += labelRowHtml(tr("Photos path"), breakablePath(input.photosFolder));
    html += labelRow(tr("Photos analyzed"), QString::number(counts.analysed()));
    html += labelRow(tr("Fingerprints found with very high probability"), QString::number(counts.veryHigh));
    html += labelRow(tr("Fingerprints found with high probability"), QString::number(counts.high));
    html += labelRow(tr("Fingerprints found with medium probability"), QString::number(counts.medium));
    html += labelRow(tr("Fingerprints found with low probability"), QString::number(counts.low));
    html += labelRow(tr("Fingerprints not found"), QString::number(counts.notFound));
    html += labelRow(tr("Photos that could not be analyzed"), QString::number(counts.unanalysed));
    html += labelRow(tr("Photos skipped (different camera)"), QString::number(counts.skipped));
    html += labelRow(tr("Report filter"), filterText(input.filter));

    // The photos.
    html += QStringLiteral("</tbody></table><br/><table width=\"100%\"><thead><tr><th width = \"200px\">");
    // The result column leaves the EXIF texts room for a date and time on one line.
    html += esc(tr("Photo")) + QStringLiteral("</th><th width = \"200px\">") + esc(tr("Result")) + QStringLiteral("</th><th>")
          + esc(tr("EXIF")) + QStringLiteral("</th></tr></thead><tbody>");

    const qutils::CEnumTextTable<EXIFMetadataProperty>* exifLabels = qutils::CEnumTextTable<EXIFMetadataProperty>::instance();
    for (const SPhoto& photo : input.photos) {
        const SAnalysisResult result = input.results.value(photo.path);

        html += QStringLiteral("<tr><td align = \"center\">");
        if (!photo.picture.isEmpty()) {
            const QString url = QString::fromLatin1(qutils::fileUrl(photo.picture).toEncoded(QUrl::FullyEncoded));
            html += QStringLiteral("<img src = \"%1\" style=\"max-width: 200px; max-height: 200px;\" />").arg(esc(url));
        }
        html += QStringLiteral("</td><td><h3>%1</h3><br/>").arg(breakablePath(withVisibleNameEnds(shownPath(photo.path, input.photosFolder))));

        const Category shown = category(result, input.skipOtherCameras);
        if (shown == Skipped) {
            html += tr("<h3>Skipped: different camera</h3>");
        } else if (result.code == Error::Success && result.matched) {
            QString word;
            switch (shown) {
            case VeryHigh: word = tr("very high"); break;
            case High: word = tr("high"); break;
            case Medium: word = tr("medium"); break;
            default: word = tr("low"); break;
            }
            html += tr("<h3><b>Match: %1 probability</b></h3><br/>Probability: %2 <br/>Correlation: %3")
                        .arg(esc(word), number(result.probability), number(result.correlation));
        } else if (result.code == Error::Success) {
            html += tr("<h3>No match</h3>");
        } else {
            html += tr("<h3>%1</h3>").arg(esc(qutils::CErrorTable::instance()->text(result.code)));
        }

        html += QStringLiteral("</td><td><p>");
        QString exif;
        if (photo.exifRead) {
            for (const EXIFMetadataProperty property : exifProperties()) {
                const QString text = photo.exif.value(property);
                if (text.isEmpty())
                    continue;
                exif += QStringLiteral("%1: <span class = \"h2\">%2</span><br/>").arg(esc(exifLabels->text(property)), esc(text));
            }
        }
        html += exif.isEmpty() ? tr("<h3>No EXIF data in file</h3>") : exif;
        html += QStringLiteral("</p></td></tr>");
    }
    html += QStringLiteral("</tbody></table></div></body></html>");
    return html;
}
