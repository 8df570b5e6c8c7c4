/*
 * Free functions the pages share: they dim the current page around a message box, build captions,
 * buttons, layouts and icons, and show plain text as tooltips. The main window is looked up afresh
 * at each use; without one the scale is 1.0 and dimming does nothing. For tooltips,
 * setPlainToolTip keeps the raw text in a widget property and installs one event filter. At each
 * tooltip event the filter reads that text, toolTipLines breaks it for the screen, plainToolTip
 * escapes it, and toolTipPositionBeside may place the result.
 */
#include <tessaloc/gui/pagefunctions.h>

#include <tessaloc/gui/mainwindow.h>

#include <qcontrols/imageview.h>
#include <qcontrols/messageboxfactory.h>
#include <qcontrols/richtextbutton.h>

#include <qutils/debuglog.h>

#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTextBoundaryFinder>
#include <QToolTip>
#include <QVector>

namespace {

QWidget* currentPage()
{
    CMainWindow* window = CMainWindow::instance();
    QWidget* page = window ? window->currentScreen() : nullptr;
    if (!page)
        QUTILS_EMPTY_LINE();
    return page;
}

QString oneLineStyle(double scale)
{
    return QStringLiteral("font-size: %1px; font-family: 'Segoe UI Light'; padding: 0; margin: 0;")
        .arg(int(29 * scale));
}

QString titleStyle(double scale)
{
    return QStringLiteral("font-size: %1px; color: white; font-family: 'Segoe UI Light';").arg(int(33 * scale));
}

QString descriptionStyle(double scale)
{
    // Both sizes go in as strings, as the arg overload that fills several places at once requires.
    // int() cuts the fraction: at scale 1.5 the font gets 25px, not 25.5.
    return QStringLiteral("font-size: %1px; color: #6f6f6f; font-family: 'Segoe UI'; line-height: %2px;")
        .arg(QString::number(int(17 * scale)), QString::number(int(20 * scale)));
}

const char* const PlainToolTipProperty = "plainToolTipText";
const char* const FittedToolTipName = "fittedToolTip";
// Qt's tooltip window, while it is shown.
const char* const QtToolTipName = "qtooltip_label";

bool isToolTipSeparator(QChar c)
{
    return c.isSpace() || c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char('_') || c == QLatin1Char('-')
        || c == QLatin1Char('.');
}

// Shows its widget's plain tooltip in lines that fit the screen under the pointer, at the pointer
// or beside the widget.
class CFittedToolTip : public QObject
{
public:
    // The widget is the QObject parent, so the filter is deleted with it.
    CFittedToolTip(QWidget* widget, EToolTipPlace place) : QObject(widget), m_place(place)
    {
        setObjectName(QLatin1String(FittedToolTipName));
    }
    void setPlace(EToolTipPlace place) { m_place = place; }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::ToolTip)
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        const QString text = widget ? widget->property(PlainToolTipProperty).toString() : QString();
        if (text.isEmpty())
            return false;
        const QPoint where = static_cast<QHelpEvent*>(event)->globalPos();
        const QScreen* screen = QGuiApplication::screenAt(where);
        if (!screen)
            screen = widget->screen();
        if (!screen)
            return false;
        // A tenth of the screen is left for the tip's frame and margins.
        const QRect room = screen->availableGeometry();
        const int width = room.width() * 9 / 10;
        QToolTip::showText(where, plainToolTip(toolTipLines(text, QFontMetrics(QToolTip::font()), width)), widget);
        // Qt puts it under the pointer, which may be on what the tip would then hide. Moved once
        // shown: only then is its size known. Qt places it again only for another text or widget.
        if (m_place == EToolTipPlace::BesideWidget) {
            if (QLabel* tip = shownToolTip())
                tip->move(toolTipPositionBeside(QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()),
                                                tip->frameGeometry().size(), room));
        }
        // Returning true keeps the event from the widget, whose own handling would show the
        // tooltip on one unbroken line.
        event->accept();
        return true;
    }

private:
    EToolTipPlace m_place;
};

} // namespace

QLabel* shownToolTip()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QLatin1String(QtToolTipName) && widget->isVisible())
            return qobject_cast<QLabel*>(widget);
    return nullptr;
}

double uiScale()
{
    const CMainWindow* window = CMainWindow::instance();
    return window ? window->scale() : 1.0;
}

QWidget* boxParent(QWidget* fallback)
{
    if (CMainWindow* window = CMainWindow::instance())
        return window;
    return fallback ? fallback->window() : nullptr;
}

// The page takes ownership of the effect and deletes the one it had, so a second call does not dim
// further, and a single undimMainWindow ends both.
void dimMainWindow()
{
    QWidget* page = currentPage();
    if (!page)
        return;
    auto* effect = new QGraphicsOpacityEffect;
    effect->setOpacity(0.6);
    page->setGraphicsEffect(effect);
}

// Works on the page that is current now, so it has to run before another page is shown.
void undimMainWindow()
{
    if (QWidget* page = currentPage())
        page->setGraphicsEffect(nullptr);
}

void informOverDimmedPage(QWidget* parent, const QString& title, const QString& text)
{
    dimMainWindow();
    qcontrols::CMessageBoxFactory::information(parent, title, text);
    undimMainWindow();
}

QString plainToolTip(const QString& text)
{
    return plainToolTip(QStringList(text));
}

// Each line is escaped before the join, so the breaks stay tags while a "<" in the text shows as
// typed. The pre style keeps Qt from wrapping lines that toolTipLines has measured.
QString plainToolTip(const QStringList& lines)
{
    QStringList escaped;
    escaped.reserve(lines.size());
    for (const QString& line : lines)
        escaped << line.toHtmlEscaped();
    return QStringLiteral("<p style=\"white-space: pre\">%1</p>").arg(escaped.join(QStringLiteral("<br/>")));
}

// Fills lines greedily and cuts after the last separator that fits, or inside a word when there is
// none. No character is dropped, so the lines joined give the text again, and an empty text gives
// an empty list. With room for 7 equally wide characters, "abc/defghij" reaches "abc/def", goes
// back to "abc/", and leaves "defghij" for the second line.
QStringList toolTipLines(const QString& text, const QFontMetrics& metrics, int width)
{
    // Lines end only between whole characters: a surrogate pair or an accent is never split.
    QVector<int> ends;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // The finder returns -1 past the end. The last entry is therefore text.size(), which keeps
    // ends.at(next) valid as long as start is before the end.
    for (int end = finder.toNextBoundary(); end > 0; end = finder.toNextBoundary())
        ends << end;
    QStringList lines;
    int start = 0;
    int next = 0; // the first end after start
    while (start < text.size()) {
        int fits = ends.at(next); // one character at least, however wide
        int afterSeparator = -1;
        for (int i = next; i < ends.size(); ++i) {
            const int end = ends.at(i);
            // The first character is taken unmeasured, so start moves on in each pass and the loop
            // ends even for a width of 0.
            if (i > next && metrics.horizontalAdvance(text.mid(start, end - start)) > width)
                break;
            fits = end;
            if (isToolTipSeparator(text.at(end - 1)))
                afterSeparator = end;
        }
        const int cut = fits < text.size() && afterSeparator > 0 ? afterSeparator : fits;
        lines << text.mid(start, cut - start);
        start = cut;
        while (next < ends.size() && ends.at(next) <= start)
            ++next;
    }
    return lines;
}

// Can be called repeatedly: later calls replace the text and the place but reuse the filter. An
// empty text clears the tooltip and leaves the filter installed, where it does nothing.
void setPlainToolTip(QWidget* widget, const QString& text, EToolTipPlace place)
{
    if (!widget) {
        QUTILS_EMPTY_LINE();
        return;
    }
    // The property keeps the one line; the filter shows the lines that fit the screen of the moment.
    widget->setToolTip(text.isEmpty() ? QString() : plainToolTip(text));
    widget->setProperty(PlainToolTipProperty, text);
    // The name is this filter's alone.
    if (QObject* fitted = widget->findChild<QObject*>(QLatin1String(FittedToolTipName), Qt::FindDirectChildrenOnly))
        static_cast<CFittedToolTip*>(fitted)->setPlace(place);
    else
        widget->installEventFilter(new CFittedToolTip(widget, place));
}

// Tries above, below, right and left in that order. On a 1920x1080 screen at 0,0, with keepClear
// at 1800,500 sized 100x30 and a tip of 300x40, the space above serves: x is pulled back from 1800
// to 1620 and y is 460.
QPoint toolTipPositionBeside(const QRect& keepClear, const QSize& tip, const QRect& screen)
{
    // Lined up with keepClear along the side it is put on, and kept on the screen along that side.
    const auto alongX = [&](int x) { return qMax(screen.left(), qMin(x, screen.right() + 1 - tip.width())); };
    const auto alongY = [&](int y) { return qMax(screen.top(), qMin(y, screen.bottom() + 1 - tip.height())); };
    // QRect's right() and bottom() are the last pixels inside, hence the + 1, which puts the tip
    // right next to keepClear without overlap.
    const QPoint candidates[] = {
        {alongX(keepClear.left()), keepClear.top() - tip.height()},
        {alongX(keepClear.left()), keepClear.bottom() + 1},
        {keepClear.right() + 1, alongY(keepClear.top())},
        {keepClear.left() - tip.width(), alongY(keepClear.top())},
    };
    for (const QPoint& candidate : candidates)
        if (screen.contains(QRect(candidate, tip)))
            return candidate;
    // None fits whole: each pushed onto the screen, the one that hides least of keepClear.
    QPoint best;
    qint64 bestCovered = -1;
    for (const QPoint& candidate : candidates) {
        const QPoint onScreen(alongX(candidate.x()), alongY(candidate.y()));
        const QRect covered = QRect(onScreen, tip) & keepClear;
        const qint64 area = covered.isEmpty() ? 0 : qint64(covered.width()) * covered.height();
        if (bestCovered < 0 || area < bestCovered) {
            best = onScreen;
            bestCovered = area;
        }
    }
    return best;
}

// The page must have no layout yet, as Qt does not replace one. The page owns the row and the row
// owns the returned column, so the caller only adds to it.
QVBoxLayout* createPageLayout(QWidget* page, int spacing, int margin)
{
    auto* row = new QHBoxLayout(page);
    row->setObjectName(QStringLiteral("horizontalLayout"));
    row->setSpacing(spacing);
    row->setContentsMargins(margin, margin, margin, margin);
    auto* column = new QVBoxLayout;
    column->setObjectName(QStringLiteral("mainLayout"));
    column->setSpacing(spacing);
    row->addLayout(column);
    return column;
}

QString richTextCaption(const QString& caption, double scale)
{
    return QStringLiteral("<html><head/><body><div align=\"right\" style=\"%2\">%1</div></body></html>")
        .arg(caption, oneLineStyle(scale));
}

QString richTextCaptionWithDescription(const QString& title, const QString& description, double scale)
{
    // One arg call, so a "%2" inside the title is not filled again.
    return QStringLiteral("<html><head/><body><div align=\"right\" style=\"%3\">%1</div>"
                          "<div align=\"right\" style=\"%4\">%2</div></body></html>")
        .arg(title, description, titleStyle(scale), descriptionStyle(scale));
}

// The scale is written into the HTML here, so a later change of it reaches the button only when
// its text is set again. No parent is passed: the caller has to give the button an owner.
qcontrols::CRichTextButton* createRichTextButton(const QString& caption, const QIcon& icon, const QString& objectName)
{
    auto* button = new qcontrols::CRichTextButton(richTextCaption(caption, uiScale()), icon, QSize(0, 0));
    button->setObjectName(objectName);
    return button;
}

qcontrols::CRichTextButton* createRichTextButtonWithDescription(const QString& title, const QString& description,
                                                                const QIcon& icon, const QString& objectName)
{
    auto* button = new qcontrols::CRichTextButton(richTextCaptionWithDescription(title, description, uiScale()), icon,
                                                  QSize(0, 0));
    button->setObjectName(objectName);
    return button;
}

qcontrols::CRichTextButton* createHomeButton(const QString& caption, const QString& objectName)
{
    qcontrols::CRichTextButton* button =
        createRichTextButton(caption, QIcon(QStringLiteral(":/Tessaloc/home.png")), objectName);
    QUTILS_CHECK(QObject::connect(button, &QAbstractButton::clicked, button, [] {
        if (CMainWindow* window = CMainWindow::instance())
            window->showIntroPage();
        else
            QUTILS_EMPTY_LINE();
    }));
    return button;
}

// Replaces the whole caption at the current scale. updateGeometry tells the layout that the size
// the button wants may have changed.
void setRichTextButtonText(QAbstractButton* button, const QString& title, const QString& description)
{
    if (!button) {
        QUTILS_EMPTY_LINE();
        return;
    }
    button->setText(richTextCaptionWithDescription(title, description, uiScale()));
    button->updateGeometry();
}

QIcon createTwoStateIcon(const QImage& image, const QColor& colour)
{
    QIcon icon;
    QImage disabled = image;
    qcontrols::replaceColor(disabled, qRgb(255, 255, 255), qRgb(130, 130, 130));
    icon.addPixmap(QPixmap::fromImage(disabled), QIcon::Disabled, QIcon::Off);
    // Starts from image again, since the white in disabled is already replaced. QImage copies
    // share pixels until one is changed, so image keeps its own.
    QImage normal = image;
    qcontrols::replaceColor(normal, qRgb(255, 255, 255), colour.rgb());
    icon.addPixmap(QPixmap::fromImage(normal), QIcon::Normal, QIcon::Off);
    return icon;
}
