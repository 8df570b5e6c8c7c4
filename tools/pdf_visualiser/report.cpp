/*
 * Turns the result JSON into the bytes of a PDF, wholly in memory. renderReport parses the text,
 * sectionsOf flattens it into Section and Row values that hold only strings ready for display, and
 * Painter draws those from top to bottom. Painter keeps one cursor, y_, which moves down past what
 * has been drawn and returns to the top on a new page. Heights are measured before drawing, since
 * the page break has to be decided first. JSON of the wrong shape is refused before the output is
 * touched.
 */
#include "report.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetricsF>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QVector>

#include <algorithm>

namespace {

// One table line. An empty folder or note takes no height when the row is drawn.
struct Row {
    QString name;   // the photo's file name
    QString folder; // the rest of its path
    QString matched;
    QString probability;
    QString correlation;
    QString note; // why a photo has no result, or a remark on it
};

struct Section {
    QString heading;
    QStringList details;
    QVector<Row> rows;
};

// Every value of the engine's documents is a string; an empty array is written as "".
QJsonArray arrayOf(const QJsonValue& value)
{
    return value.isArray() ? value.toArray() : QJsonArray();
}

// A code without a text here still reaches the reader as its number: "812" gives "remark 812",
// which rowOf shows as "Note: remark 812".
QString remarkText(const QString& remark)
{
    if (remark == QLatin1String("705"))
        return QStringLiteral("camera make or model differs from the fingerprint's");
    if (remark == QLatin1String("740"))
        return QStringLiteral("too many flat areas");
    return QStringLiteral("remark ") + remark;
}

// Works on missing parts too: an absent object or key reads as an empty one, so the row is still
// made, with dashes or blanks in it.
Row rowOf(const QJsonObject& image)
{
    Row row;
    const QJsonObject result = image.value(QStringLiteral("result")).toObject();
    const QString path = result.value(QStringLiteral("path")).toString();
    // Either separator may occur, so the later of the two counts. For "/photos/a.jpg" cut is 7,
    // the name "a.jpg" and the folder "/photos/". Without a separator cut is -1, and mid(0) takes
    // the whole path as the name.
    const int cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    row.name = path.mid(cut + 1);
    row.folder = cut >= 0 ? path.left(cut + 1) : QString();

    const QString matched = result.value(QStringLiteral("sensor_matched")).toString();
    row.matched = matched == QLatin1String("1") ? QStringLiteral("yes")
        : matched == QLatin1String("0")         ? QStringLiteral("no")
                                                : QStringLiteral("-");
    // The dash replaces a value that is missing or not a string; an empty string stays empty.
    row.probability = result.value(QStringLiteral("probability")).toString(QStringLiteral("-"));
    row.correlation = result.value(QStringLiteral("corr")).toString(QStringLiteral("-"));

    const QString code = image.value(QStringLiteral("code")).toString();
    const QString remark = result.value(QStringLiteral("remark")).toString();
    // A failed status wins over a remark, so a row carries one note at most. An absent code counts
    // as no failure.
    if (!code.isEmpty() && code != QLatin1String("200")) {
        row.note = QStringLiteral("Status ") + code;
        const QString message = image.value(QStringLiteral("message")).toString();
        if (!message.isEmpty())
            row.note += QStringLiteral(": ") + message;
    } else if (!remark.isEmpty() && remark != QLatin1String("200")) {
        row.note = QStringLiteral("Note: ") + remarkText(remark);
    }
    return row;
}

// Returns false only if both keys are absent. "sensors" is looked at first, and "images" at the
// top level is then ignored. A key that holds "" instead of an array is still a result: it gives
// no sections, or one without rows.
bool sectionsOf(const QJsonObject& root, QVector<Section>& sections)
{
    const QJsonValue sensors = root.value(QStringLiteral("sensors"));
    if (!sensors.isUndefined()) {
        for (const QJsonValue& entry : arrayOf(sensors)) {
            const QJsonObject object = entry.toObject();
            const QJsonObject sensor = object.value(QStringLiteral("sensor")).toObject();
            Section section;
            // Both values go into one arg() call, so a "%2" inside the make is not taken for a
            // placeholder. With both empty, trimming leaves "Fingerprint:".
            section.heading = QStringLiteral("Fingerprint: %1 %2")
                                  .arg(sensor.value(QStringLiteral("make")).toString(),
                                      sensor.value(QStringLiteral("model")).toString())
                                  .trimmed();
            section.details << QStringLiteral("Photo size: %1 x %2")
                                   .arg(sensor.value(QStringLiteral("width")).toString(),
                                       sensor.value(QStringLiteral("height")).toString());
            const QString file = sensor.value(QStringLiteral("path")).toString();
            if (!file.isEmpty())
                section.details << QStringLiteral("Fingerprint file: ") + file;
            section.details << QStringLiteral("Reference photos: %1")
                                   .arg(arrayOf(sensor.value(QStringLiteral("reference_images"))).size());
            for (const QJsonValue& image : arrayOf(object.value(QStringLiteral("images"))))
                section.rows.push_back(rowOf(image.toObject()));
            sections.push_back(section);
        }
        return true;
    }
    const QJsonValue images = root.value(QStringLiteral("images"));
    if (!images.isUndefined()) {
        Section section;
        section.heading = QStringLiteral("Photos");
        for (const QJsonValue& image : arrayOf(images))
            section.rows.push_back(rowOf(image.toObject()));
        sections.push_back(section);
        return true;
    }
    return false;
}

// Lays the sections out on A4 pages, starting a page whenever the next block does not fit.
class Painter {
public:
    // Takes its measures once, from the writer's present layout, so resolution, page size and
    // margins must be set before this runs. Both references must outlive the object.
    Painter(QPdfWriter& writer, QPainter& painter) : writer_(writer), p_(painter)
    {
        // Only the size is taken from the paint rectangle: the painter's origin already lies at
        // the inner corner of the margins. With 15 mm margins on A4 at 300 dpi the width is about
        // 2126 pixels.
        area_ = QRectF(QPointF(0, 0), QSizeF(writer.pageLayout().paintRectPixels(writer.resolution()).size()));
        body_ = QFont(QStringLiteral("DejaVu Sans"));
        body_.setPointSizeF(9);
        // No ligatures: "fi" in a file name must stay two letters for anyone searching the text.
        body_.setStyleStrategy(QFont::PreferNoShaping);
        bold_ = body_;
        bold_.setBold(true);
        small_ = body_;
        small_.setPointSizeF(7.5);
        title_ = body_;
        title_.setPointSizeF(15);
        title_.setBold(true);
        heading_ = body_;
        heading_.setPointSizeF(11);
        heading_.setBold(true);
        // Measured against the writer, so the gap is in its pixels and not in those of a screen.
        gap_ = QFontMetricsF(body_, &writer).height() * 0.5;
    }

    bool draw(const QVector<Section>& sections)
    {
        drawBlock(title_, QStringLiteral("Camera sensor matching report"), Qt::TextWordWrap);
        y_ += gap_;
        for (const Section& section : sections) {
            y_ += gap_;
            // Asks for four times the heading's height, so that a heading is not left alone at the
            // foot of a page: one 50 high needs 200 free.
            if (!fits(height(heading_, section.heading, area_.width(), Qt::TextWordWrap) * 4) && !newPage())
                return false;
            drawBlock(heading_, section.heading, Qt::TextWordWrap);
            // Paths may have no spaces to break at, so these lines may break inside a word.
            for (const QString& line : section.details)
                drawBlock(body_, line, Qt::TextWrapAnywhere);
            y_ += gap_;
            if (!drawColumnHeads())
                return false;
            for (const Row& row : section.rows) {
                if (!drawRow(row))
                    return false;
            }
        }
        // drawBlock returns nothing, so a page that failed there is reported through ok_.
        return ok_;
    }

private:
    // Column edges as fractions of the page width; column i runs from entry i to entry i + 1. On a
    // width of 2000, column 1 spans 1100 to 1320 before padding.
    static constexpr double kColumns[] = {0.0, 0.55, 0.66, 0.82, 1.0};

    // i must be 0 to 3, because the next edge is read as well.
    QRectF column(int i, double top, double h) const
    {
        const double pad = gap_ * 0.4;
        const double left = area_.left() + area_.width() * kColumns[i];
        const double right = area_.left() + area_.width() * kColumns[i + 1];
        return QRectF(left + pad, top, right - left - 2 * pad, h);
    }

    // Leaves the painter set to the measured font, so callers set theirs again before drawing. The
    // width and flags must be those of the later drawText, or the lines break differently and the
    // height is wrong.
    double height(const QFont& font, const QString& text, double width, int flags)
    {
        if (text.isEmpty())
            return 0;
        p_.setFont(font);
        return p_.boundingRect(QRectF(0, 0, width, 1e6), flags, text).height();
    }

    bool fits(double h) const { return y_ + h <= area_.bottom(); }

    // ok_ never returns to true, so after one failure later calls report false too.
    bool newPage()
    {
        if (!writer_.newPage())
            ok_ = false;
        y_ = area_.top();
        return ok_;
    }

    void drawBlock(const QFont& font, const QString& text, int flags)
    {
        const double h = height(font, text, area_.width(), flags);
        if (!fits(h))
            newPage();
        p_.setFont(font);
        p_.drawText(QRectF(area_.left(), y_, area_.width(), h), flags, text);
        y_ += h;
    }

    // Draws the heads only where about twice their own height remains below them for a first row.
    bool drawColumnHeads()
    {
        static const char* const heads[] = {"Photo", "Matched", "Probability", "Correlation"};
        const double h = height(bold_, QStringLiteral("Photo"), area_.width(), 0) + gap_;
        if (!fits(h * 3) && !newPage())
            return false;
        p_.setFont(bold_);
        for (int i = 0; i < 4; ++i)
            p_.drawText(column(i, y_, h), Qt::AlignLeft | Qt::AlignVCenter, QString::fromLatin1(heads[i]));
        y_ += h;
        p_.drawLine(QPointF(area_.left(), y_), QPointF(area_.right(), y_));
        return true;
    }

    // Measures the whole row first, so that it moves to the next page in one piece, under repeated
    // column heads.
    bool drawRow(const Row& row)
    {
        const int wrap = Qt::TextWrapAnywhere;
        const double w = column(0, 0, 0).width();
        const double nameH = height(bold_, row.name.isEmpty() ? QStringLiteral("-") : row.name, w, wrap);
        const double folderH = height(small_, row.folder, w, wrap);
        const double noteH = height(small_, row.note, w, Qt::TextWordWrap | Qt::TextWrapAnywhere);
        const double h = nameH + folderH + noteH + gap_;
        if (!fits(h)) {
            if (!newPage() || !drawColumnHeads())
                return false;
        }
        // Half the gap goes above the text and half stays below. With name 40, folder 30, no note
        // and gap 20, h is 90: the name starts at 10, the folder at 50 and ends at 80, and the
        // line is at 90.
        double top = y_ + gap_ * 0.5;
        p_.setFont(bold_);
        p_.drawText(column(0, top, nameH), wrap, row.name.isEmpty() ? QStringLiteral("-") : row.name);
        p_.setFont(body_);
        p_.drawText(column(1, top, nameH), Qt::AlignLeft, row.matched);
        p_.drawText(column(2, top, nameH), Qt::AlignLeft, row.probability);
        p_.drawText(column(3, top, nameH), Qt::AlignLeft, row.correlation);
        top += nameH;
        p_.setFont(small_);
        if (folderH > 0) {
            p_.drawText(column(0, top, folderH), wrap, row.folder);
            top += folderH;
        }
        if (noteH > 0)
            p_.drawText(column(0, top, noteH), Qt::TextWordWrap | Qt::TextWrapAnywhere, row.note);
        y_ += h;
        p_.setPen(QColor(200, 200, 200));
        p_.drawLine(QPointF(area_.left(), y_), QPointF(area_.right(), y_));
        // Text is drawn with the pen too, so without this the next row would come out grey.
        p_.setPen(Qt::black);
        return true;
    }

    QPdfWriter& writer_;
    QPainter& p_;
    QRectF area_;
    QFont body_, bold_, small_, title_, heading_;
    double gap_ = 0;
    // Top of the free space on the current page, in the writer's pixels.
    double y_ = 0;
    bool ok_ = true;
};

} // namespace

// On success pdf holds the complete document. If the JSON is refused pdf keeps its old content,
// but after a failed rendering it may hold a partial one, so use it only when true is returned.
bool renderReport(const QByteArray& json, QByteArray& pdf, QString& error, ReportExit& code)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (document.isNull() || !document.isObject()) {
        error = QStringLiteral("not a JSON object: ") + parseError.errorString();
        code = ReportNotAResult;
        return false;
    }
    QVector<Section> sections;
    if (!sectionsOf(document.object(), sections)) {
        error = QStringLiteral("neither \"sensors\" nor \"images\" in the result");
        code = ReportNotAResult;
        return false;
    }

    pdf.clear();
    // The buffer writes straight into pdf, so the writer must be finished before pdf is examined;
    // the inner block sees to that.
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    bool drawn = false;
    {
        QPdfWriter writer(&buffer);
        writer.setResolution(300);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
        writer.setTitle(QStringLiteral("Camera sensor matching report"));
        writer.setCreator(QStringLiteral("pdf_visualiser"));
        QPainter painter;
        if (painter.begin(&writer)) {
            Painter layout(writer, painter);
            drawn = layout.draw(sections);
            // end() stands first so that it runs even when drawing failed; its own failure also
            // counts.
            drawn = painter.end() && drawn;
        }
    }
    if (!drawn || pdf.isEmpty()) {
        error = QStringLiteral("the report could not be rendered");
        code = ReportWriteFailed;
        return false;
    }
    code = ReportOk;
    return true;
}
