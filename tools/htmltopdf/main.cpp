// HtmlToPdf: renders a local HTML file into a PDF file for the analysis report.
//
//   HtmlToPdf [--header-text-left|-center|-right TEXT] [--header-text-html URL]
//             [--footer-text-left|-center|-right TEXT] [--footer-text-html URL]
//             [--cover-url URL] [--toc-xsl PATH] [--javascript-delay MS] [--rows-per-part N]
//             -o TARGET SOURCE
//
// TARGET and SOURCE are percent-encoded file:// URLs (plain local paths are accepted too), whose
// escapes name a file's bytes whether or not they are UTF-8. In
// header and footer texts, "[page]" and "[topage]" stand for the page number and page count.
// Progress goes to standard output as lines "%N", never falling, ending at 500 (600 with a
// cover page). Exit codes: 0 when a non-empty PDF was written, 2 when the target cannot be
// written, 1 for any other failure.
//
// A document with a long table (the report's photo rows) is laid out and printed some rows at a
// time (--rows-per-part N, default 500, at least 20), so the memory it takes does not grow with
// the number of rows; its pages, their numbering and the table's header repeated at the top of
// every page come out as from one layout.
//
// The report carries text taken from photos and from users, so the page is rendered with
// scripts and plugins off and every request that is not local (file:, qrc:, data:) refused.
#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>
#include <QWebElement>
#include <QWebFrame>
#include <QWebPage>
#include <QWebSettings>

#include "documentparts.h"

#include <qutils/filenames.h>
#include <qutils/localfileaccess.h>
#include <qutils/savefile.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <sys/prctl.h>
#include <unistd.h>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitCannotStore = 2;
constexpr int kLoadTimeoutMs = 120000;
constexpr int kCssPageWidth = 760; // layout width of the page body in CSS pixels
// A long table is laid out this many rows at a time: a report then takes about 350 MB at most,
// whatever its number of photos.
constexpr int kDefaultRowsPerPart = 500;
constexpr int kFewestRowsPerPart = 20;

struct Options
{
    QString headerLeft, headerCenter, headerRight, headerHtml;
    QString footerLeft, footerCenter, footerRight, footerHtml;
    QString cover;
    QString target;
    QString source;
    int rowsPerPart = kDefaultRowsPerPart;
};

// A file name's bytes that are not UTF-8 are written as \xHH, so the line is always UTF-8.
void say(const QString& text)
{
    std::fputs(qutils::readableFileName(text).toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Prints progress, never lower than what was printed before.
class Progress
{
public:
    void report(int value)
    {
        if (value <= m_last)
            return;
        m_last = value;
        std::printf("%%%d\n", value);
        std::fflush(stdout);
    }

private:
    int m_last = -1;
};

// A local path from a file URL (percent-encoded or readable) or a plain path; empty for a URL
// of another scheme or one naming a remote host.
QString localPath(const QString& argument)
{
    if (!argument.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
        return argument.isEmpty() ? argument : QFileInfo(argument).absoluteFilePath();
    return qutils::localFileOf(QUrl::fromEncoded(argument.toUtf8(), QUrl::TolerantMode));
}

// Serves only local content; everything else gets an error reply without touching the network.
class LocalOnlyAccess : public qutils::CLocalFileAccess
{
public:
    using qutils::CLocalFileAccess::CLocalFileAccess;

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* data) override
    {
        const QUrl url = request.url();
        const QString scheme = url.scheme().toLower();
        const bool readOnly = op == GetOperation || op == HeadOperation;
        const bool localHost = url.host().isEmpty() || url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0;
        if (readOnly && ((scheme == QLatin1String("file") && localHost) || scheme == QLatin1String("qrc")
                         || scheme == QLatin1String("data")))
            return qutils::CLocalFileAccess::createRequest(op, request, data);
        say(QStringLiteral("Refused: ") + url.toDisplayString());
        // An empty URL has no protocol: Qt answers it with an error reply at once.
        return QNetworkAccessManager::createRequest(GetOperation, QNetworkRequest(QUrl()), nullptr);
    }
};

void lockDown(QWebPage& page, QNetworkAccessManager* access)
{
    page.setNetworkAccessManager(access);
    QWebSettings* s = page.settings();
    s->setAttribute(QWebSettings::JavascriptEnabled, false);
    s->setAttribute(QWebSettings::PluginsEnabled, false);
    s->setAttribute(QWebSettings::JavaEnabled, false);
    s->setAttribute(QWebSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebSettings::DnsPrefetchEnabled, false);
    s->setAttribute(QWebSettings::AutoLoadImages, true);
    s->setAttribute(QWebSettings::PrintElementBackgrounds, true);
    page.mainFrame()->setScrollBarPolicy(Qt::Vertical, Qt::ScrollBarAlwaysOff);
    page.mainFrame()->setScrollBarPolicy(Qt::Horizontal, Qt::ScrollBarAlwaysOff);
}

// Loads a document into the page; `start` begins the load. Progress from `from` to `to` when
// given. False, with a message, when it cannot be loaded.
bool loadPage(QWebPage& page, const std::function<void(QWebFrame*)>& start, const QString& what,
              Progress* progress = nullptr, int from = 0, int to = 0)
{
    QEventLoop loop;
    bool finished = false;
    bool ok = false;
    if (progress) {
        QObject::connect(&page, &QWebPage::loadProgress, &loop,
                         [&](int percent) { progress->report(from + (to - from) * std::clamp(percent, 0, 100) / 100); });
    }
    QObject::connect(&page, &QWebPage::loadFinished, &loop, [&](bool success) {
        finished = true;
        ok = success;
        loop.quit();
    });
    QTimer::singleShot(kLoadTimeoutMs, &loop, [&] {
        say(QStringLiteral("Loading timed out: ") + what);
        loop.quit();
    });
    page.setViewportSize(QSize(kCssPageWidth, 1000));
    start(page.mainFrame());
    if (!finished)
        loop.exec();
    if (!ok) {
        page.triggerAction(QWebPage::Stop);
        say(QStringLiteral("Cannot load: ") + what);
        return false;
    }
    if (progress)
        progress->report(to);
    return true;
}

// Loads a local file.
bool loadFile(QWebPage& page, const QString& path, Progress* progress = nullptr, int from = 0, int to = 0)
{
    if (!QFileInfo(path).isFile()) {
        say(QStringLiteral("Cannot open: ") + path);
        return false;
    }
    return loadPage(page, [&](QWebFrame* frame) { frame->load(qutils::fileUrl(path)); }, path, progress, from, to);
}

// The header or footer strip: an HTML document or up to three texts.
class Strip
{
public:
    Strip(const QString& left, const QString& center, const QString& right, const QString& htmlFile)
        : m_left(left), m_center(center), m_right(right)
    {
        if (!htmlFile.isEmpty()) {
            QFile f(htmlFile);
            if (f.open(QIODevice::ReadOnly)) {
                m_document.reset(new QTextDocument);
                m_document->setHtml(QString::fromUtf8(f.readAll()));
            } else {
                say(QStringLiteral("Cannot open: ") + htmlFile);
            }
        }
    }

    bool isEmpty() const { return !m_document && m_left.isEmpty() && m_center.isEmpty() && m_right.isEmpty(); }

    // "[page]" and "[topage]" in the texts become the page's number and the number of pages.
    void draw(QPainter& p, const QRect& area, int page, int pages) const
    {
        if (isEmpty())
            return;
        auto numbered = [&](QString text) {
            return text.replace(QLatin1String("[page]"), QString::number(page))
                .replace(QLatin1String("[topage]"), QString::number(pages));
        };
        p.save();
        if (m_document) {
            // Laid out at screen size and scaled into the strip.
            const qreal scale = area.width() / qreal(kCssPageWidth);
            p.translate(area.topLeft());
            p.scale(scale, scale);
            m_document->setTextWidth(kCssPageWidth);
            m_document->drawContents(&p, QRectF(0, 0, kCssPageWidth, area.height() / scale));
        } else {
            QFont font = p.font();
            font.setPointSizeF(8.5);
            p.setFont(font);
            p.setPen(Qt::black);
            const int flags = Qt::AlignVCenter | Qt::TextSingleLine;
            p.drawText(area, flags | Qt::AlignLeft, numbered(m_left));
            p.drawText(area, flags | Qt::AlignHCenter, numbered(m_center));
            p.drawText(area, flags | Qt::AlignRight, numbered(m_right));
        }
        p.restore();
    }

private:
    QString m_left, m_center, m_right;
    std::unique_ptr<QTextDocument> m_document;
};

// A table header printed again at the top of every page the table's rows go on to: a thead
// shown as a table-header-group, as print layout does.
struct HeaderGroup
{
    int top = 0;
    int bottom = 0;
    int rowsBottom = 0;   // where the table's last row ends
};

// The table's first row, or a null element.
QWebElement firstRow(const QWebElement& table)
{
    for (QWebElement child = table.firstChild(); !child.isNull(); child = child.nextSibling())
        if (child.tagName().compare(QLatin1String("tbody"), Qt::CaseInsensitive) == 0 && !child.firstChild().isNull())
            return child.firstChild();
    return QWebElement();
}

std::vector<HeaderGroup> headerGroups(QWebFrame* frame, int pageHeight)
{
    std::vector<HeaderGroup> groups;
    const QWebElementCollection heads = frame->findAllElements(QStringLiteral("thead"));
    for (const QWebElement& head : heads) {
        if (head.styleProperty(QStringLiteral("display"), QWebElement::ComputedStyle) != QLatin1String("table-header-group"))
            continue;
        const QWebElement table = head.parent();
        const QRect box = head.geometry();
        // A head that would fill half a page is not worth repeating.
        if (box.height() <= 0 || box.height() > pageHeight / 2)
            continue;
        HeaderGroup group{box.top(), box.bottom() + 1, box.bottom() + 1};
        for (QWebElement child = table.firstChild(); !child.isNull(); child = child.nextSibling())
            if (child.tagName().compare(QLatin1String("tbody"), Qt::CaseInsensitive) == 0)
                group.rowsBottom = std::max(group.rowsBottom, child.geometry().bottom() + 1);
        groups.push_back(group);
    }
    return groups;
}

// The header to repeat on a page that starts at `top`: the innermost one whose rows go on past it.
const HeaderGroup* headerAt(const std::vector<HeaderGroup>& groups, int top)
{
    const HeaderGroup* found = nullptr;
    for (const HeaderGroup& group : groups)
        if (group.bottom <= top && group.rowsBottom > top && (!found || group.top > found->top))
            found = &group;
    return found;
}

using Box = std::pair<int, int>;

// Vertical extents, in layout pixels, of what a page break should not cut, sorted by their top:
// pictures, table rows, headings, list items, paragraphs and every element without element
// children (so text lines in them), and a repeated table header with the row below it. Boxes
// taller than a page cannot be kept whole and are left out.
std::vector<Box> keepTogether(QWebFrame* frame, int pageHeight)
{
    std::vector<Box> boxes;
    const QWebElementCollection all = frame->findAllElements(QStringLiteral("*"));
    static const QStringList kBlocks{QStringLiteral("img"), QStringLiteral("tr"), QStringLiteral("h1"), QStringLiteral("h2"),
                                     QStringLiteral("h3"), QStringLiteral("h4"), QStringLiteral("h5"), QStringLiteral("h6"),
                                     QStringLiteral("li"), QStringLiteral("p"), QStringLiteral("pre"), QStringLiteral("caption"),
                                     QStringLiteral("figure"), QStringLiteral("dt"), QStringLiteral("dd")};
    for (const QWebElement& e : all) {
        if (!kBlocks.contains(e.tagName().toLower()) && !e.firstChild().isNull())
            continue;
        const QRect r = e.geometry();
        if (r.height() > 0 && r.height() <= pageHeight)
            boxes.emplace_back(r.top(), r.bottom() + 1);
    }
    for (const QWebElement& head : frame->findAllElements(QStringLiteral("thead"))) {
        const QWebElement row = firstRow(head.parent());
        const QRect r = head.geometry();
        if (!row.isNull() && row.geometry().bottom() + 1 - r.top() <= pageHeight)
            boxes.emplace_back(r.top(), row.geometry().bottom() + 1);
    }
    std::sort(boxes.begin(), boxes.end());
    return boxes;
}

// Boxes laid out at fractions of a pixel overlap the next one by a pixel once rounded (rows of
// a table do): a break at the top of a box may cut that much off the box above it, else every
// row would push the break up past the row above it.
constexpr int kRoundingOverlap = 1;

// Where the page starting at `top` ends: at most `height` further, moved up to the top of any
// box it would cut that starts below `top`.
int pageEnd(int top, int height, int contentsHeight, const std::vector<Box>& boxes)
{
    int end = top + height;
    if (end >= contentsHeight)
        return contentsHeight;
    const auto first = std::upper_bound(boxes.begin(), boxes.end(), Box(top, INT_MAX));
    for (bool moved = true; moved;) {
        moved = false;
        const auto atEnd = std::lower_bound(first, boxes.end(), Box(end, INT_MIN));
        const int overlap = atEnd != boxes.end() && atEnd->first == end ? kRoundingOverlap : 0;
        for (auto box = first; box != boxes.end() && box->first < end; ++box) {
            if (box->second > end + overlap) {
                end = box->first;
                moved = true;
                break;
            }
        }
    }
    return end;
}

// One PDF page: a vertical slice of the layout, under a repeated table header when it has one.
struct Slice
{
    int top = 0;
    int end = 0;
    int headerTop = 0;
    int headerBottom = 0;   // equal to headerTop: no header
};

// How a loaded page is cut into PDF pages: its layout width, the scale onto the paper, the
// strips' heights and the slices of the layout, one per page.
struct Pagination
{
    QSize viewport;     // the whole layout
    int cssWidth = kCssPageWidth;
    qreal scale = 1;
    int top = 0;
    int bottom = 0;
    std::vector<Slice> slices;
};

Pagination paginate(QWebPage& page, const QPdfWriter& writer, const Strip& header, const Strip& footer)
{
    QWebFrame* frame = page.mainFrame();
    page.setViewportSize(QSize(kCssPageWidth, 1000));
    QSize contents = frame->contentsSize();
    Pagination result;
    result.cssWidth = std::max(kCssPageWidth, contents.width());

    const int paperHeight = writer.height();
    const int stripHeight = writer.resolution() * 10 / 25; // 10 mm
    result.top = header.isEmpty() ? 0 : stripHeight;
    result.bottom = footer.isEmpty() ? 0 : stripHeight;
    const int bodyHeight = std::max(1, paperHeight - result.top - result.bottom);
    result.scale = writer.width() / qreal(result.cssWidth);
    const int cssPageHeight = std::max(1, int(bodyHeight / result.scale));

    // The whole document laid out at once, so every slice renders from the same layout.
    result.viewport = QSize(result.cssWidth, std::max(cssPageHeight, contents.height()));
    page.setViewportSize(result.viewport);
    contents = frame->contentsSize();
    const int height = std::max(1, contents.height());
    const std::vector<Box> boxes = keepTogether(frame, cssPageHeight);
    const std::vector<HeaderGroup> groups = headerGroups(frame, cssPageHeight);
    for (int y = 0; y < height;) {
        Slice slice;
        slice.top = y;
        int room = cssPageHeight;
        if (const HeaderGroup* group = headerAt(groups, y)) {
            slice.headerTop = group->top;
            slice.headerBottom = group->bottom;
            room -= group->bottom - group->top;
        }
        slice.end = pageEnd(y, room, height, boxes);
        result.slices.push_back(slice);
        y = slice.end;
    }
    return result;
}

// The PDF being written, its pages numbered over the whole file.
struct Output
{
    QPdfWriter& writer;
    QPainter& painter;
    Progress& progress;
    int pages = 0;          // in the whole file
    int written = 0;
    int from = 0;           // progress while pages are written
    int to = 0;
};

// Paints the slices of a loaded page, each on a page of its own with the strips. Between pages
// the web engine gets to run its timers, which release the decoded pictures of pages done.
void renderPages(QWebPage& page, const Pagination& pagination, const Strip& header, const Strip& footer, Output& out)
{
    QWebFrame* frame = page.mainFrame();
    // Only what lies in the viewport is painted.
    page.setViewportSize(pagination.viewport);
    const QRect paper(0, 0, out.writer.width(), out.writer.height());
    const int width = pagination.cssWidth;
    for (const Slice& slice : pagination.slices) {
        if (out.written > 0)
            out.writer.newPage();
        ++out.written;
        out.painter.save();
        out.painter.translate(0, pagination.top);
        out.painter.scale(pagination.scale, pagination.scale);
        const int headerHeight = slice.headerBottom - slice.headerTop;
        if (headerHeight > 0) {
            out.painter.save();
            out.painter.setClipRect(QRect(0, 0, width, headerHeight));
            out.painter.translate(0, -slice.headerTop);
            frame->render(&out.painter, QWebFrame::ContentsLayer, QRegion(0, slice.headerTop, width, headerHeight));
            out.painter.restore();
            out.painter.translate(0, headerHeight);
        }
        out.painter.setClipRect(QRect(0, 0, width, slice.end - slice.top));
        out.painter.translate(0, -slice.top);
        frame->render(&out.painter, QWebFrame::ContentsLayer, QRegion(0, slice.top, width, slice.end - slice.top));
        out.painter.restore();
        header.draw(out.painter, QRect(0, 0, paper.width(), pagination.top), out.written, out.pages);
        footer.draw(out.painter, QRect(0, paper.height() - pagination.bottom, paper.width(), pagination.bottom),
                        out.written, out.pages);
        out.progress.report(out.from + int(qint64(out.to - out.from) * out.written / std::max(1, out.pages)));
        QCoreApplication::processEvents();
    }
}

// A run of the body's rows laid out on its own: the pages it fills, and the page while it is kept.
struct Part
{
    int first = 0;
    int end = 0;
    Pagination pagination;
    std::unique_ptr<QWebPage> page;
};

// A page of its own for each document laid out; deleting it releases its layout and pictures.
// (Clearing the engine's memory caches as well would take longer than the whole layout.)
std::unique_ptr<QWebPage> newPage(QNetworkAccessManager* access)
{
    auto page = std::make_unique<QWebPage>();
    lockDown(*page, access);
    return page;
}

// Lays the body out in parts of about `rowsPerPart` rows of its long table. A part leaves the
// rows of its last pages to the next part, from a page that begins with a row on, so the pages
// run on as they would in one layout; only the pages before them are kept.
// The page of rows [first, end) of the body, loaded; null, with the reason said, when it cannot be.
std::unique_ptr<QWebPage> loadPart(const CDocumentParts& parts, QFile& source, int first, int end,
                                   QNetworkAccessManager* access)
{
    const QByteArray document = parts.part(source, first, end);
    if (document.isEmpty()) {
        say(QStringLiteral("Cannot read: ") + source.fileName());
        return nullptr;
    }
    std::unique_ptr<QWebPage> page = newPage(access);
    const QUrl base = qutils::fileUrl(source.fileName());
    if (!loadPage(*page, [&](QWebFrame* frame) { frame->setContent(document, QStringLiteral("text/html"), base); },
                  source.fileName()))
        return nullptr;
    return page;
}

bool layOutParts(const CDocumentParts& parts, QFile& source, int rowsPerPart, QNetworkAccessManager* access,
                 const QPdfWriter& writer, const Strip& header, const Strip& footer, Progress& progress, int from, int to,
                 std::vector<Part>& laidOut)
{
    const int count = parts.rowCount();
    const QString rowsSelector = QStringLiteral("tbody[%1] > tr").arg(QLatin1String(CDocumentParts::RowsAttribute));
    for (int first = 0; first < count;) {
        Part part;
        part.first = first;
        part.end = std::min(count, first + rowsPerPart);
        const std::unique_ptr<QWebPage> page = loadPart(parts, source, part.first, part.end, access);
        if (!page)
            return false;
        part.pagination = paginate(*page, writer, header, footer);
        int next = part.end;
        std::vector<Slice>& slices = part.pagination.slices;
        const QWebElementCollection rows = page->mainFrame()->findAllElements(rowsSelector);
        if (part.end < count && rows.count() == part.end - part.first) {
            // The last page that begins with a row (not the first row: each part prints some)
            // and the pages after it are left to the next part, which begins with that row, so
            // the pages run on as in one layout. A page that begins inside a row taller than a
            // page is no place to cut: that row would lose its end.
            for (size_t page = slices.size() - 1; page >= 1 && next == part.end; --page) {
                const int top = slices[page].top;
                for (int row = 1; row < rows.count(); ++row) {
                    const int rowTop = rows.at(row).geometry().top();
                    if (rowTop > top + kRoundingOverlap)
                        break;
                    if (rowTop >= top - kRoundingOverlap) {
                        slices.resize(page);
                        next = part.first + row;
                        break;
                    }
                }
            }
        }
        // The page is let go: each part is laid out again, in turn, when it is printed.
        laidOut.push_back(std::move(part));
        progress.report(from + int(qint64(to - from) * next / count));
        first = next;
    }
    return true;
}

bool parseArguments(const QStringList& args, Options& o)
{
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args.at(i);
        auto value = [&](QString& out) {
            if (i + 1 >= args.size())
                return false;
            out = args.at(++i);
            return true;
        };
        QString ignored;
        bool ok = true;
        if (a == QLatin1String("--header-text-left")) ok = value(o.headerLeft);
        else if (a == QLatin1String("--header-text-center")) ok = value(o.headerCenter);
        else if (a == QLatin1String("--header-text-right")) ok = value(o.headerRight);
        else if (a == QLatin1String("--header-text-html")) ok = value(o.headerHtml);
        else if (a == QLatin1String("--footer-text-left")) ok = value(o.footerLeft);
        else if (a == QLatin1String("--footer-text-center")) ok = value(o.footerCenter);
        else if (a == QLatin1String("--footer-text-right")) ok = value(o.footerRight);
        else if (a == QLatin1String("--footer-text-html")) ok = value(o.footerHtml);
        else if (a == QLatin1String("--cover-url")) ok = value(o.cover);
        else if (a == QLatin1String("--toc-xsl") || a == QLatin1String("--javascript-delay")) ok = value(ignored); // no scripts, no contents table
        else if (a == QLatin1String("-o")) ok = value(o.target);
        else if (a == QLatin1String("--rows-per-part")) {
            QString rows;
            ok = value(rows);
            o.rowsPerPart = std::max(kFewestRowsPerPart, rows.toInt());
        }
        else if (a.startsWith(QLatin1Char('-')) && a.size() > 1) {
            say(QStringLiteral("Unknown option: ") + a);
            return false;
        } else if (o.source.isEmpty()) o.source = a;
        else {
            say(QStringLiteral("Unexpected argument: ") + a);
            return false;
        }
        if (!ok) {
            say(QStringLiteral("Missing value of ") + a);
            return false;
        }
    }
    if (o.source.isEmpty() || o.target.isEmpty()) {
        say(QStringLiteral("Usage: HtmlToPdf [options] -o <target.pdf> <source.html>"));
        return false;
    }
    return true;
}

int convert(const Options& raw)
{
    Options o = raw;
    for (QString* url : {&o.headerHtml, &o.footerHtml, &o.cover, &o.source}) {
        if (url->isEmpty())
            continue;
        const QString path = localPath(*url);
        if (path.isEmpty()) {
            say(QStringLiteral("Not a local file: ") + *url);
            return kExitFailed;
        }
        *url = path;
    }
    const QString target = localPath(o.target);
    if (target.isEmpty()) {
        say(QStringLiteral("Not a local file: ") + o.target);
        return kExitCannotStore;
    }

    // Opened before the work, so a target that cannot be written is known at once; it is
    // replaced only when the whole document was written.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)) {
        say(QStringLiteral("Cannot write: ") + target + QStringLiteral(" (") + out.errorString() + QLatin1Char(')'));
        return kExitCannotStore;
    }

    const int maximum = o.cover.isEmpty() ? 500 : 600;
    Progress progress;
    progress.report(0);

    LocalOnlyAccess access;
    const Strip header(o.headerLeft, o.headerCenter, o.headerRight, o.headerHtml);
    const Strip footer(o.footerLeft, o.footerCenter, o.footerRight, o.footerHtml);

    QPdfWriter writer(&out);
    writer.setResolution(300);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(15, 12, 15, 12),
                                     QPageLayout::Millimeter));
    writer.setCreator(QStringLiteral("HtmlToPdf"));

    // Every page is laid out before the first is printed, so that every footer can tell the number
    // of pages. A body with a long table is laid out in parts, one at a time; any other is laid
    // out whole and printed from that layout.
    const Strip none({}, {}, {}, {});
    std::unique_ptr<QWebPage> cover;
    Pagination coverPages;
    const int bodyStart = o.cover.isEmpty() ? 0 : 100;
    if (!o.cover.isEmpty()) {
        cover = newPage(&access);
        if (!loadFile(*cover, o.cover, &progress, 0, bodyStart))
            return kExitFailed;
        coverPages = paginate(*cover, writer, none, none);
    }
    const int layoutEnd = bodyStart + (maximum - 1 - bodyStart) * 2 / 5;
    QFile source(o.source);
    if (!source.open(QIODevice::ReadOnly)) {
        say(QStringLiteral("Cannot open: ") + o.source);
        return kExitFailed;
    }
    const CDocumentParts parts = CDocumentParts::scan(source, o.rowsPerPart);
    std::vector<Part> body;
    if (parts.splittable()) {
        if (!layOutParts(parts, source, o.rowsPerPart, &access, writer, header, footer, progress, bodyStart, layoutEnd, body))
            return kExitFailed;
    } else {
        Part whole;
        whole.page = newPage(&access);
        if (!loadFile(*whole.page, o.source, &progress, bodyStart, layoutEnd))
            return kExitFailed;
        whole.pagination = paginate(*whole.page, writer, header, footer);
        body.push_back(std::move(whole));
    }

    QPainter painter;
    if (!painter.begin(&writer)) {
        say(QStringLiteral("Cannot write: ") + target);
        return kExitCannotStore;
    }
    Output output{writer, painter, progress};
    output.pages = int(coverPages.slices.size());
    for (const Part& part : body)
        output.pages += int(part.pagination.slices.size());
    output.from = layoutEnd;
    output.to = maximum - 1;
    if (cover) {
        renderPages(*cover, coverPages, none, none, output);
        cover.reset();
    }
    for (Part& part : body) {
        if (!part.page && !(part.page = loadPart(parts, source, part.first, part.end, &access)))
            return kExitFailed;
        renderPages(*part.page, part.pagination, header, footer, output);
        part.page.reset();
    }
    if (!painter.end()) {
        say(QStringLiteral("Cannot write: ") + target + QStringLiteral(" (") + out.errorString() + QLatin1Char(')'));
        return kExitCannotStore;
    }
    // The position counts the bytes still buffered too.
    if (out.pos() <= 0) {
        say(QStringLiteral("Nothing was rendered"));
        return kExitFailed;
    }
    QString why;
    if (!qutils::commitWhole(out, &why)) {
        say(QStringLiteral("Cannot write: ") + target + QStringLiteral(" (") + why + QLatin1Char(')'));
        return kExitCannotStore;
    }
    progress.report(maximum);
    return kExitOk;
}

} // namespace

// The web engine keeps caches alive until the process ends; under the address sanitizer that
// would read as leaks of this program.
extern "C" const char* __asan_default_options()
{
    return "detect_leaks=0";
}

int main(int argc, char** argv)
{
    // The conversion is for the program that started it: when that program ends, even at once,
    // the conversion ends too instead of running on unseen.
    const pid_t starter = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != starter)
        return kExitFailed;
    // Rendering needs no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Before any name is read, the arguments' among them.
    qutils::installFileNameCodec();
    QApplication app(argc, argv);
    QWebSettings::globalSettings()->setAttribute(QWebSettings::JavascriptEnabled, false);
    QWebSettings::globalSettings()->setAttribute(QWebSettings::PluginsEnabled, false);

    Options options;
    if (!parseArguments(QCoreApplication::arguments(), options))
        return kExitFailed;
    return convert(options);
}
