#include "mainwnd/window_activation.h"

#include <xcb/xcb.h>

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace murmova {
namespace {

// The X server time of the user action that started the launch: a startup id ends with
// "_TIME" and that time. 0 when the id carries none.
uint32_t StartupTime(const QByteArray& startupId) {
    constexpr QByteArrayView kTimeMark("_TIME");
    const qsizetype at = startupId.lastIndexOf(kTimeMark);
    bool valid = false;
    const uint32_t time = at < 0 ? 0 : startupId.sliced(at + kTimeMark.size()).toUInt(&valid);
    return valid ? time : 0;
}

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

xcb_client_message_event_t ClientMessage(xcb_window_t window, xcb_atom_t type, uint8_t format) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = format;
    message.window = window;
    message.type = type;
    return message;
}

// _NET_ACTIVE_WINDOW from an application, with the time of the user action behind it.
void RequestActivation(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window,
                       uint32_t time) {
    xcb_client_message_event_t message =
        ClientMessage(window, Atom(connection, "_NET_ACTIVE_WINDOW"), 32);
    message.data.data32[0] = 1;  // the request comes from an application
    message.data.data32[1] = time;
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
}

// The startup-notification "remove" message: the launcher stops showing that the start is
// under way. It goes in pieces of 20 bytes, the first of its own type, the text ending in NUL.
// The id holds no space, quote or backslash (the single-instance request allows none), so it
// needs no quoting.
void SendStartupComplete(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window,
                         const QByteArray& startupId) {
    const QByteArray text = "remove: ID=" + startupId + '\0';
    const xcb_atom_t begin = Atom(connection, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = Atom(connection, "_NET_STARTUP_INFO");
    constexpr qsizetype kPiece = 20;
    for (qsizetype at = 0; at < text.size(); at += kPiece) {
        xcb_client_message_event_t message = ClientMessage(window, at == 0 ? begin : more, 8);
        const QByteArray piece = text.mid(at, kPiece);
        std::memcpy(message.data.data8, piece.constData(), static_cast<size_t>(piece.size()));
        xcb_send_event(connection, 0, root, XCB_EVENT_MASK_PROPERTY_CHANGE,
                       reinterpret_cast<const char*>(&message));
    }
}

// Whether the window was activated here: only with an X11 connection and a startup id that
// carries its time. The launcher hears that the start is complete whenever there is an id.
bool ActivateOnX11(QWidget& window, const QByteArray& startupId) {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || startupId.isEmpty()) {
        return false;
    }
    xcb_connection_t* connection = x11->connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const auto id = static_cast<xcb_window_t>(window.winId());
    const uint32_t time = StartupTime(startupId);
    if (time != 0) {
        RequestActivation(connection, root, id, time);
    }
    SendStartupComplete(connection, root, id, startupId);
    xcb_flush(connection);
    return time != 0;
}

}  // namespace

void BringToFront(QWidget& window, const QByteArray& launchToken) {
    if (QGuiApplication::platformName() == QLatin1String("wayland")) {
        // Qt's Wayland shell activates with $XDG_ACTIVATION_TOKEN at the next request and
        // clears it; without one it asks the compositor for a token of its own, which is
        // granted only to the focused client. Cleared here too, so that the token this
        // process was started with is never used twice.
        if (launchToken.isEmpty()) {
            qunsetenv("XDG_ACTIVATION_TOKEN");
        } else {
            qputenv("XDG_ACTIVATION_TOKEN", launchToken);
        }
        window.activateWindow();
    } else if (!ActivateOnX11(window, launchToken)) {
        window.activateWindow();
    }
    if (launchToken.isEmpty()) {
        QApplication::alert(&window);
    }
}

}  // namespace murmova
