#include <qcontrols/qcontrols.h>

#include <qcontrols/folderchoosewidget.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QWindow>
#include <QtGlobal>

#include <xcb/xcb.h>

#include <memory>

// Q_INIT_RESOURCE declares the registration function in the current namespace, so it is called
// from the global one. Called explicitly because a static library's registration object is not
// linked in unless something refers to it.
static void registerQcontrolsPictures()
{
    Q_INIT_RESOURCE(qcontrols);
}

namespace qcontrols {

namespace {

// How long the end of the program waits for a folder listing that has not come back.
constexpr int ReleaseTreesAtExitMs = 1000;

// A box that is closed before the X server has told the program it is on screen (answered at
// once, or ended by its work as soon as it showed) gets its map notice after it has gone again.
// The X platform plugin then still gives the input focus it kept back for it to the window, which
// is no longer viewable: the server refuses that with an error the plugin writes to the log. A
// map notice of a window that is no longer shown is dropped here, before the plugin sees it.
class CStaleMapFilter : public QAbstractNativeEventFilter
{
public:
    bool nativeEventFilter(const QByteArray& eventType, void* message, long*) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7F) != XCB_MAP_NOTIFY)
            return false;
        const auto* map = static_cast<const xcb_map_notify_event_t*>(message);
        for (QWindow* window : QGuiApplication::allWindows()) {
            // handle() first: winId() would make a native window for one that has none.
            if (window->handle() && window->winId() == WId(map->window))
                return !window->isVisible();
        }
        return false;
    }
};

std::unique_ptr<CStaleMapFilter>& staleMapFilter()
{
    static std::unique_ptr<CStaleMapFilter> filter;
    return filter;
}

} // namespace

int init()
{
    registerQcontrolsPictures();
    if (QCoreApplication* application = QCoreApplication::instance(); application && !staleMapFilter()) {
        staleMapFilter() = std::make_unique<CStaleMapFilter>();
        application->installNativeEventFilter(staleMapFilter().get());
    }
    QFont::insertSubstitution(QStringLiteral("Segoe UI"), QStringLiteral("DejaVu Sans"));
    QFont::insertSubstitution(QStringLiteral("Segoe UI Light"), QStringLiteral("DejaVu Sans"));
    return 1;
}

void deinit()
{
    if (QCoreApplication* application = QCoreApplication::instance(); application && staleMapFilter())
        application->removeNativeEventFilter(staleMapFilter().get());
    staleMapFilter().reset();
    CFolderChooseWidget::releaseLeftBehindTrees(ReleaseTreesAtExitMs);
}

} // namespace qcontrols
