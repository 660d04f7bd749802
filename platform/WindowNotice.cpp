/*
 * Sends one X11 client message over a connection opened for this call alone. postWindowNotice
 * looks up the atoms, reads the client list from the root window, asks for the titles one after
 * another through title() and stops at the first match. A step that fails before the send ends the
 * call with NoDisplay or NoWindow, and the connection and the replies held in Reply are released
 * on return.
 */
#include "platform/WindowNotice.h"

#include "platform/Log.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace platform {

namespace {

// xcb allocates its replies with malloc, so they need free rather than delete.
struct Free {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, Free>;

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    // The 0 asks the server to create an atom that does not exist yet; a failed request gives
    // XCB_ATOM_NONE.
    const Reply<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr));
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

QString title(xcb_connection_t* c, xcb_window_t w, xcb_atom_t netName, xcb_atom_t utf8)
{
    for (const auto& [property, type] :
         {std::pair{netName, utf8}, std::pair{xcb_atom_t(XCB_ATOM_WM_NAME), xcb_atom_t(XCB_ATOM_STRING)}}) {
        // The length counts 4-byte units, so at most 4096 bytes of a title are read. A property of
        // another type comes back without a value, and the next name is tried.
        const Reply<xcb_get_property_reply_t> r(
            xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, type, 0, 1024), nullptr));
        if (!r || r->format != 8)
            continue;
        const int n = xcb_get_property_value_length(r.get());
        if (n <= 0)
            continue;
        const char* v = static_cast<const char*>(xcb_get_property_value(r.get()));
        return property == netName ? QString::fromUtf8(v, n) : QString::fromLatin1(v, n);
    }
    return {};
}

}  // namespace

NoticeResult postWindowNotice(const QString& titlePrefix, uint32_t message, uint32_t wParam, uint32_t lParam)
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        logLine("notice", QStringLiteral("no X11 display: the notice to \"%1\" is skipped").arg(titlePrefix));
        return NoticeResult::NoDisplay;
    }
    int screenIndex = 0;
    // xcb_connect returns an object even when it fails, and that one too must be disconnected.
    std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> conn(xcb_connect(nullptr, &screenIndex),
                                                                        xcb_disconnect);
    xcb_connection_t* c = conn.get();
    if (xcb_connection_has_error(c)) {
        logLine("notice", QStringLiteral("X11 display %1 not reached: the notice to \"%2\" is skipped")
                              .arg(QString::fromLocal8Bit(display), titlePrefix));
        return NoticeResult::NoDisplay;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // DISPLAY may name a screen: ":0.1" gives index 1, one step along the list.
    for (int i = 0; i < screenIndex && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem)
        return NoticeResult::NoDisplay;
    const xcb_window_t root = it.data->root;
    const xcb_atom_t clientList = atom(c, "_NET_CLIENT_LIST"), netName = atom(c, "_NET_WM_NAME"),
                     utf8 = atom(c, "UTF8_STRING"), type = atom(c, kWindowMessageAtom);
    const Reply<xcb_get_property_reply_t> list(
        xcb_get_property_reply(c, xcb_get_property(c, 0, root, clientList, XCB_ATOM_WINDOW, 0, 4096), nullptr));
    if (!list || list->format != 32) {
        logLine("notice", QStringLiteral("the window manager keeps no client list: the notice to \"%1\" is skipped")
                              .arg(titlePrefix));
        return NoticeResult::NoWindow;
    }
    const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(list.get()));
    // The value length is in bytes and a window id takes 4: 12 bytes are 3 windows.
    const int count = xcb_get_property_value_length(list.get()) / 4;
    for (int i = 0; i < count; ++i) {
        if (!title(c, windows[i], netName, utf8).startsWith(titlePrefix))
            continue;
        // Zeroed first, so the two data words left unset go out as 0.
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = windows[i];
        ev.type = type;
        ev.data.data32[0] = message;
        ev.data.data32[1] = wParam;
        ev.data.data32[2] = lParam;
        // No event mask: the event goes to the program that made the window.
        xcb_send_event(c, 0, windows[i], XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
        // A round trip before the connection closes: a server that sees the close first may
        // drop requests it has not processed yet, and the notice would be lost.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        // The first match alone gets the notice; Sent does not tell whether the program handled
        // it.
        return NoticeResult::Sent;
    }
    return NoticeResult::NoWindow;
}

}  // namespace platform
