// HtmlToPdf: renders a local HTML file into a PDF file for the analysis report.
//
//   HtmlToPdf [--header-text-left|-center|-right TEXT] [--header-text-html URL]
//             [--footer-text-left|-center|-right TEXT] [--footer-text-html URL]
//             [--cover-url URL] [--toc-xsl PATH] [--javascript-delay MS] -o TARGET SOURCE
//
// TARGET and SOURCE are percent-encoded file:// URLs (plain local paths are accepted too). In
// header and footer texts, "[page]" and "[topage]" stand for the page number and page count.
// Progress goes to standard output as lines "%N", never falling, ending at 500 (600 with a
// cover page). Exit codes: 0 when a non-empty PDF was written, 2 when the target cannot be
// written, 1 for any other failure.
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

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitCannotStore = 2;
constexpr int kLoadTimeoutMs = 120000;
constexpr int kCssPageWidth = 760; // layout width of the page body in CSS pixels

struct Options
{
    QString headerLeft, headerCenter, headerRight, headerHtml;
    QString footerLeft, footerCenter, footerRight, footerHtml;
    QString cover;
    QString target;
    QString source;
};

void say(const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stdout);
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
    const QUrl url = QUrl::fromEncoded(argument.toUtf8(), QUrl::TolerantMode);
    if (!url.isValid() || !url.isLocalFile())
        return QString();
    if (!url.host().isEmpty() && url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
        return QString();
    return url.toLocalFile();
}

// Serves only local content; everything else gets an error reply without touching the network.
class LocalOnlyAccess : public QNetworkAccessManager
{
public:
    using QNetworkAccessManager::QNetworkAccessManager;

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* data) override
    {
        const QUrl url = request.url();
        const QString scheme = url.scheme().toLower();
        const bool readOnly = op == GetOperation || op == HeadOperation;
        const bool localHost = url.host().isEmpty() || url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0;
        if (readOnly && ((scheme == QLatin1String("file") && localHost) || scheme == QLatin1String("qrc")
                         || scheme == QLatin1String("data")))
            return QNetworkAccessManager::createRequest(op, request, data);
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

// Loads a local file; progress from `from` to `to`.
bool loadPage(QWebPage& page, const QString& path, Progress& progress, int from, int to)
{
    if (!QFileInfo(path).isFile()) {
        say(QStringLiteral("Cannot open: ") + path);
        return false;
    }
    QEventLoop loop;
    bool ok = false;
    QObject::connect(&page, &QWebPage::loadProgress, &loop,
                     [&](int percent) { progress.report(from + (to - from) * std::clamp(percent, 0, 100) / 100); });
    QObject::connect(&page, &QWebPage::loadFinished, &loop, [&](bool success) {
        ok = success;
        loop.quit();
    });
    QTimer::singleShot(kLoadTimeoutMs, &loop, [&] {
        say(QStringLiteral("Loading timed out: ") + path);
        loop.quit();
    });
    page.setViewportSize(QSize(kCssPageWidth, 1000));
    page.mainFrame()->load(QUrl::fromLocalFile(path));
    loop.exec();
    if (!ok) {
        page.triggerAction(QWebPage::Stop);
        say(QStringLiteral("Cannot load: ") + path);
        return false;
    }
    progress.report(to);
    return true;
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

// Vertical extents, in layout pixels, of what a page break should not cut: pictures, table
// rows, headings, list items, paragraphs and every element without element children (so text
// lines in them). Boxes taller than a page cannot be kept whole and are left out.
std::vector<std::pair<int, int>> keepTogether(QWebFrame* frame, int pageHeight)
{
    std::vector<std::pair<int, int>> boxes;
    const QWebElementCollection all = frame->findAllElements(QStringLiteral("*"));
    for (const QWebElement& e : all) {
        const QString tag = e.tagName().toLower();
        static const QStringList kBlocks{QStringLiteral("img"), QStringLiteral("tr"), QStringLiteral("h1"), QStringLiteral("h2"),
                                         QStringLiteral("h3"), QStringLiteral("h4"), QStringLiteral("h5"), QStringLiteral("h6"),
                                         QStringLiteral("li"), QStringLiteral("p"), QStringLiteral("pre"), QStringLiteral("caption"),
                                         QStringLiteral("figure"), QStringLiteral("dt"), QStringLiteral("dd")};
        if (!kBlocks.contains(tag) && !e.firstChild().isNull())
            continue;
        const QRect r = e.geometry();
        if (r.height() > 0 && r.height() <= pageHeight)
            boxes.emplace_back(r.top(), r.bottom() + 1);
    }
    return boxes;
}

// Where the page starting at `top` ends: at most one page further, moved up to the top of any
// box it would cut that starts below `top`.
int pageEnd(int top, int pageHeight, int contentsHeight, const std::vector<std::pair<int, int>>& boxes)
{
    int end = top + pageHeight;
    if (end >= contentsHeight)
        return contentsHeight;
    for (bool moved = true; moved;) {
        moved = false;
        for (const auto& box : boxes) {
            if (box.first > top && box.first < end && box.second > end) {
                end = box.first;
                moved = true;
            }
        }
    }
    return end;
}

// How a loaded page is cut into PDF pages: its layout width, the scale onto the paper, the
// strips' heights and the vertical slices of the layout, one per page.
struct Pagination
{
    int cssWidth = kCssPageWidth;
    qreal scale = 1;
    int top = 0;
    int bottom = 0;
    std::vector<std::pair<int, int>> slices;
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
    page.setViewportSize(QSize(result.cssWidth, std::max(cssPageHeight, contents.height())));
    contents = frame->contentsSize();
    const int height = std::max(1, contents.height());
    const std::vector<std::pair<int, int>> boxes = keepTogether(frame, cssPageHeight);
    for (int y = 0; y < height;) {
        const int end = pageEnd(y, cssPageHeight, height, boxes);
        result.slices.emplace_back(y, end);
        y = end;
    }
    return result;
}

// Paints the paginated page into the writer; pageNumber counts the pages of the whole PDF.
void renderPages(QWebPage& page, const Pagination& pagination, QPdfWriter& writer, QPainter& painter,
                 bool& firstPage, int& pageNumber, int pages, const Strip& header, const Strip& footer,
                 Progress& progress, int from, int to)
{
    QWebFrame* frame = page.mainFrame();
    const QRect paper(0, 0, writer.width(), writer.height());
    const int height = pagination.slices.empty() ? 1 : std::max(1, pagination.slices.back().second);
    for (const auto& slice : pagination.slices) {
        const int y = slice.first;
        const int end = slice.second;
        if (!firstPage)
            writer.newPage();
        firstPage = false;
        ++pageNumber;
        painter.save();
        painter.translate(0, pagination.top);
        painter.scale(pagination.scale, pagination.scale);
        painter.setClipRect(QRect(0, 0, pagination.cssWidth, end - y));
        painter.translate(0, -y);
        frame->render(&painter, QWebFrame::ContentsLayer, QRegion(0, y, pagination.cssWidth, end - y));
        painter.restore();
        header.draw(painter, QRect(0, 0, paper.width(), pagination.top), pageNumber, pages);
        footer.draw(painter, QRect(0, paper.height() - pagination.bottom, paper.width(), pagination.bottom),
                    pageNumber, pages);
        progress.report(from + int(qint64(to - from) * end / height));
    }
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

    QWebPage cover;
    QWebPage body;
    lockDown(cover, &access);
    lockDown(body, &access);

    const int bodyStart = o.cover.isEmpty() ? 0 : 100;
    if (!o.cover.isEmpty() && !loadPage(cover, o.cover, progress, 0, 40))
        return kExitFailed;
    const int loadEnd = bodyStart + (maximum - 1 - bodyStart) * 2 / 5;
    if (!loadPage(body, o.source, progress, bodyStart, loadEnd))
        return kExitFailed;

    QPainter painter;
    if (!painter.begin(&writer)) {
        say(QStringLiteral("Cannot write: ") + target);
        return kExitCannotStore;
    }
    // Both documents are cut into pages first, so every footer can tell the number of pages.
    const Strip none({}, {}, {}, {});
    Pagination coverPages;
    if (!o.cover.isEmpty())
        coverPages = paginate(cover, writer, none, none);
    const Pagination bodyPages = paginate(body, writer, header, footer);
    const int pages = int(coverPages.slices.size() + bodyPages.slices.size());
    bool firstPage = true;
    int pageNumber = 0;
    if (!o.cover.isEmpty())
        renderPages(cover, coverPages, writer, painter, firstPage, pageNumber, pages, none, none, progress, 40, 100);
    renderPages(body, bodyPages, writer, painter, firstPage, pageNumber, pages, header, footer, progress, loadEnd,
                maximum - 1);
    if (!painter.end()) {
        say(QStringLiteral("Cannot write: ") + target);
        return kExitCannotStore;
    }
    if (out.size() <= 0) {
        say(QStringLiteral("Nothing was rendered"));
        return kExitFailed;
    }
    if (!out.commit()) {
        say(QStringLiteral("Cannot write: ") + target + QStringLiteral(" (") + out.errorString() + QLatin1Char(')'));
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
    // Rendering needs no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QWebSettings::globalSettings()->setAttribute(QWebSettings::JavascriptEnabled, false);
    QWebSettings::globalSettings()->setAttribute(QWebSettings::PluginsEnabled, false);

    Options options;
    if (!parseArguments(QCoreApplication::arguments(), options))
        return kExitFailed;
    return convert(options);
}
