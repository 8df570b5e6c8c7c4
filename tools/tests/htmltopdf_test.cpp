// The report converter on a document with a long table, as the report task runs it: laid out in
// parts it prints the same pages as in one layout, numbered over the whole file, with the
// table's header at the top of every page.
#include "toolrun.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

namespace {

#ifdef TOOL_HTMLTOPDF
const QString Converter = QStringLiteral(TOOL_HTMLTOPDF);
#else
const QString Converter;
#endif

// The report's own rules for the table: fixed columns, rows kept whole, a header group.
const char* const Style = "table { page-break-inside:auto; table-layout: fixed; border-collapse: collapse; width: 100%; }\n"
                          "tr { page-break-inside:avoid; page-break-after:auto }\n"
                          "thead { display: table-header-group; font: bold 14px sans-serif; color: white; }\n"
                          "table thead th { background-color:#000000; color:#FFFFFF; }\n"
                          "td { vertical-align:middle; word-wrap:break-word; }\n";

class HtmlToPdf : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (Converter.isEmpty())
            GTEST_SKIP() << "the converter was not built";
        if (!toolrun::haveProgram("pdftotext"))
            GTEST_SKIP() << "pdftotext (poppler-utils) is missing";
        ASSERT_TRUE(m_dir.isValid());
    }

    // A title, a summary table and a table of `rows` photos with a picture each, of two heights;
    // the rows in `tallRows` carry 70 lines of EXIF, more than a page holds.
    QString writeReport(int rows, const QList<int>& tallRows = {})
    {
        QImage wide(150, 100, QImage::Format_RGB32);
        wide.fill(Qt::darkGreen);
        QImage tall(100, 150, QImage::Format_RGB32);
        tall.fill(Qt::darkBlue);
        QByteArray html = "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
                          "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
                          "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><meta http-equiv=\"Content-Type\" "
                          "content=\"text/html; charset=utf-8\"/><style>";
        html += Style;
        html += "</style><title>Report</title></head><body><h1>Report</h1><table><tbody>";
        for (int i = 0; i < 8; ++i)
            html += "<tr><td>Summary line " + QByteArray::number(i) + "</td><td>value</td></tr>";
        html += "</tbody></table><br/><table width=\"100%\"><thead><tr><th width=\"200px\">Photo</th><th width=\"200px\">"
                "Result</th><th>EXIF</th></tr></thead><tbody>";
        for (int i = 0; i < rows; ++i) {
            const QString picture = m_dir.filePath(QStringLiteral("%1.jpg").arg(i));
            if (!(i % 3 ? wide : tall).save(picture, "JPEG"))
                return QString();
            html += "<tr><td align=\"center\"><img src=\"" + QUrl::fromLocalFile(picture).toEncoded(QUrl::FullyEncoded)
                    + "\" style=\"max-width: 200px; max-height: 200px;\" /></td><td><h3>photo_"
                    + QByteArray::number(i).rightJustified(4, '0') + ".JPG</h3><br/>No match</td><td><p>Model: NIKON D70<br/>"
                    + (i % 4 ? "" : "Lens: 18.0-70.0 mm f/3.5-4.5<br/>Exposure: 1/250 s<br/>") + tallLines(i, tallRows)
                    + "</p></td></tr>";
        }
        html += "</tbody></table><p>End of the report</p></body></html>";
        const QString path = m_dir.filePath(QStringLiteral("report.html"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(html) != html.size() || !file.flush())
            return QString();
        return path;
    }

    static QByteArray tallLines(int row, const QList<int>& tall)
    {
        QByteArray lines;
        if (tall.contains(row)) {
            for (int n = 0; n < 70; ++n)
                lines += "Line " + QByteArray::number(row) + "." + QByteArray::number(n) + "<br/>";
        }
        return lines;
    }

    // The words of every page of the PDF, or nothing when it could not be made.
    QStringList convert(const QString& html, const QString& name, const QStringList& extra)
    {
        const QString pdf = m_dir.filePath(name);
        const toolrun::SResult result = toolrun::run(
            Converter, extra + QStringList{QStringLiteral("--footer-text-left"), QStringLiteral("Report"),
                                           QStringLiteral("--footer-text-right"), QStringLiteral("Page [page] of [topage]"),
                                           QStringLiteral("-o"), QString::fromLatin1(QUrl::fromLocalFile(pdf).toEncoded()),
                                           QString::fromLatin1(QUrl::fromLocalFile(html).toEncoded())});
        EXPECT_EQ(result.exitCode, 0) << result.output.toStdString();
        if (result.exitCode != 0)
            return {};
        const toolrun::SResult text = toolrun::run(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
        QStringList pages = QString::fromUtf8(text.output).split(QLatin1Char('\f'));
        if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
            pages.removeLast();
        // How the words group into blocks varies with a pixel of position; the words do not.
        for (QString& page : pages)
            page = page.simplified();
        return pages;
    }

    QTemporaryDir m_dir;
};


TEST_F(HtmlToPdf, PartsPrintTheSamePagesAsOneLayout)
{
    const int rows = 150;
    const QString html = writeReport(rows);
    ASSERT_FALSE(html.isEmpty());
    const QStringList whole = convert(html, QStringLiteral("whole.pdf"), {});
    // Parts end in the middle of pages, so their last rows move on to the next part.
    const QStringList parts = convert(html, QStringLiteral("parts.pdf"), {QStringLiteral("--rows-per-part"), QStringLiteral("23")});
    ASSERT_GE(whole.size(), 10);
    EXPECT_EQ(parts, whole);

    const QRegularExpression photo(QStringLiteral("photo_(\\d{4})\\.JPG"));
    QList<int> seen;
    for (int page = 0; page < parts.size(); ++page) {
        const QString& text = parts.at(page);
        EXPECT_TRUE(text.contains(QStringLiteral("Page %1 of %2").arg(page + 1).arg(parts.size()))) << "page " << page + 1;
        QRegularExpressionMatchIterator it = photo.globalMatch(text);
        if (it.hasNext()) {
            EXPECT_TRUE(text.contains(QStringLiteral("Photo")) && text.contains(QStringLiteral("EXIF")))
                << "page " << page + 1 << " has rows under no header:\n" << text.toStdString();
        }
        while (it.hasNext())
            seen << it.next().captured(1).toInt();
    }
    QList<int> all;
    for (int i = 0; i < rows; ++i)
        all << i;
    EXPECT_EQ(seen, all) << "every row once, in order";
    EXPECT_TRUE(parts.last().contains(QStringLiteral("End of the report")));
    EXPECT_TRUE(parts.first().contains(QStringLiteral("Summary line 0")));
}

// A row taller than a page that runs on to a part's last page keeps its end: that page is not
// left to the next part. (Inside such a row a page may end a line sooner or later than in one
// layout, and a line cut by a page's end shows on both pages; no line is lost.)
TEST_F(HtmlToPdf, RowTallerThanAPageAtAPartsEndIsPrintedWhole)
{
    const QList<int> tall = {15, 17, 36};
    const QString html = writeReport(60, tall);
    ASSERT_FALSE(html.isEmpty());
    const QStringList parts = convert(html, QStringLiteral("parts.pdf"), {QStringLiteral("--rows-per-part"), QStringLiteral("20")});
    ASSERT_FALSE(parts.isEmpty());
    const QString text = parts.join(QLatin1Char(' ')) + QLatin1Char(' ');
    for (const int row : tall) {
        for (int n = 0; n < 70; ++n)
            EXPECT_GE(text.count(QStringLiteral("Line %1.%2 ").arg(row).arg(n)), 1) << "row " << row << ", line " << n;
    }
    for (int row = 0; row < 60; ++row)
        EXPECT_EQ(text.count(QStringLiteral("photo_%1.JPG").arg(row, 4, 10, QLatin1Char('0'))), 1) << "row " << row;
    for (int page = 0; page < parts.size(); ++page)
        EXPECT_TRUE(parts.at(page).contains(QStringLiteral("Page %1 of %2").arg(page + 1).arg(parts.size())));
}

// The conversion is for the program that started it: a program that ends at once (asked twice
// to end) leaves no conversion running on unseen. Its source here is a pipe nobody writes to,
// which holds the conversion until it is ended.
TEST(HtmlToPdfStarter, TheConversionEndsWithTheProgramThatStartedIt)
{
    if (Converter.isEmpty())
        GTEST_SKIP() << "the converter was not built";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString source = dir.filePath(QStringLiteral("source.html"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(source).constData(), 0600), 0);
    // The starter puts the converter in the background, says its process id and ends when told.
    QProcess starter;
    starter.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("\"$0\" -o \"$1\" \"$2\" & echo $!; read line"),
                                              Converter, dir.filePath(QStringLiteral("out.pdf")),
                                              QUrl::fromLocalFile(source).toString()});
    ASSERT_TRUE(starter.waitForStarted(30000));
    ASSERT_TRUE(starter.waitForReadyRead(30000));
    const pid_t converter = pid_t(starter.readLine().trimmed().toLongLong());
    ASSERT_GT(converter, 0);
    const auto running = [converter] {
        // A child of nobody is reaped by whoever adopted it; until then it reads as running.
        QFile status(QStringLiteral("/proc/%1/stat").arg(converter));
        if (!status.open(QIODevice::ReadOnly))
            return false;
        const QByteArray line = status.readAll();
        return !line.mid(line.lastIndexOf(')') + 2, 1).startsWith('Z');
    };
    QThread::msleep(1000);
    EXPECT_TRUE(running()) << "the conversion waits for its source";

    starter.write("end\n");
    starter.closeWriteChannel();
    ASSERT_TRUE(starter.waitForFinished(30000));
    QDeadlineTimer deadline(10000);
    while (running() && !deadline.hasExpired())
        QThread::msleep(50);
    const bool stillRunning = running();
    if (stillRunning)
        ::kill(converter, SIGKILL);
    EXPECT_FALSE(stillRunning) << "the conversion ran on after its starter had ended";
}

} // namespace
