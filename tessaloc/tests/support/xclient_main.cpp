// What the tests of the real program under a virtual display need of the display, without a
// window manager or desktop tools:
//   tessaloc_xclient wait <title> <timeout ms>   waits until a shown window has that title
//   tessaloc_xclient count <title>               prints how many shown windows have that title
//   tessaloc_xclient close <title>               asks every such window to close, as a window
//                                                manager's close button would
//   tessaloc_xclient frame <title>               prints the window's client area and the frame
//                                                its window manager put around it, in screen
//                                                coordinates, and the screen's size:
//                                                "x y width height left right top bottom
//                                                screenWidth screenHeight"
//   tessaloc_xclient grab <file.png> [title [width]]
//                                                saves the whole screen, or the window with
//                                                that title; with a width, scaled down to it
//                                                without transparency (pictures for documents)
// Exit code 0 on success, 1 when the window did not show or the screen could not be saved.
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* reply
        = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return value;
}

std::string textProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
{
    xcb_get_property_reply_t* reply
        = xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 1024), nullptr);
    std::string text;
    if (reply && xcb_get_property_value_length(reply) > 0)
        text.assign(static_cast<const char*>(xcb_get_property_value(reply)), size_t(xcb_get_property_value_length(reply)));
    std::free(reply);
    return text;
}

// Shown windows with the title below `parent`. Without a window manager Qt's top-level windows
// are children of the root; a window manager puts each into a frame window of its own.
void findTitled(xcb_connection_t* c, xcb_window_t parent, const std::string& title, int depth,
                std::vector<xcb_window_t>& found)
{
    const xcb_atom_t netName = atom(c, "_NET_WM_NAME");
    const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr);
    if (!tree)
        return;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        xcb_get_window_attributes_reply_t* attributes
            = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
        const bool shown = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        if (!shown)
            continue;
        std::string name = textProperty(c, children[i], netName, utf8);
        if (name.empty())
            name = textProperty(c, children[i], XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
        if (name == title)
            found.push_back(children[i]);
        else if (depth > 0)
            findTitled(c, children[i], title, depth - 1, found);
    }
    std::free(tree);
}

std::vector<xcb_window_t> windowsTitled(xcb_connection_t* c, const std::string& title)
{
    std::vector<xcb_window_t> found;
    findTitled(c, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root, title, 2, found);
    return found;
}

// "x y width height left right top bottom screenWidth screenHeight" of the window.
bool printFrame(xcb_connection_t* c, xcb_window_t window)
{
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    xcb_translate_coordinates_reply_t* origin
        = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, screen->root, 0, 0), nullptr);
    uint32_t extents[4] = {0, 0, 0, 0};
    xcb_get_property_reply_t* property = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, atom(c, "_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, 0, 4), nullptr);
    if (property && xcb_get_property_value_length(property) == int(sizeof extents))
        std::memcpy(extents, xcb_get_property_value(property), sizeof extents);
    const bool known = geometry && origin;
    if (known) {
        std::printf("%d %d %d %d %u %u %u %u %d %d\n", origin->dst_x, origin->dst_y, geometry->width, geometry->height,
                    extents[0], extents[1], extents[2], extents[3], screen->width_in_pixels, screen->height_in_pixels);
    }
    std::free(property);
    std::free(origin);
    std::free(geometry);
    return known;
}

void askToClose(xcb_connection_t* c, xcb_window_t window)
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom(c, "WM_PROTOCOLS");
    event.data.data32[0] = atom(c, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(c);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: tessaloc_xclient wait|count|close|frame <title> [timeout ms] | grab <file.png>\n");
        return 2;
    }
    const std::string command = argv[1];
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "tessaloc_xclient: no display\n");
        return 1;
    }
    if (command == "grab") {
        WId window = 0;
        if (argc > 3) {
            const std::vector<xcb_window_t> windows = windowsTitled(c, argv[3]);
            if (windows.empty())
                return 1;
            window = windows.front();
        }
        xcb_disconnect(c);
        QGuiApplication app(argc, argv);
        QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen)
            return 1;
        QImage image = screen->grabWindow(window).toImage();
        if (argc > 4) {
            image = image.scaledToWidth(std::atoi(argv[4]), Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB888);
        }
        return !image.isNull() && image.save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
    }
    int result = 1;
    const std::string title = argv[2];
    if (command == "wait") {
        QDeadlineTimer deadline(argc > 3 ? std::atoi(argv[3]) : 10000);
        while (result != 0) {
            if (!windowsTitled(c, title).empty())
                result = 0;
            else if (deadline.hasExpired())
                break;
            else
                QThread::msleep(50);
        }
    } else if (command == "count") {
        std::printf("%zu\n", windowsTitled(c, title).size());
        result = 0;
    } else if (command == "frame") {
        const std::vector<xcb_window_t> windows = windowsTitled(c, title);
        result = !windows.empty() && printFrame(c, windows.front()) ? 0 : 1;
    } else if (command == "close") {
        const std::vector<xcb_window_t> windows = windowsTitled(c, title);
        for (xcb_window_t window : windows)
            askToClose(c, window);
        result = windows.empty() ? 1 : 0;
    }
    xcb_disconnect(c);
    return result;
}
