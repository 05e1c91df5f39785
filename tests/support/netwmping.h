#pragma once

#include <X11/Xlib.h>

namespace testing {

// The _NET_WM_PING a window manager sends to learn whether a program still answers: the program
// sends it back to the root window, where whoever listens for the root's children's changes
// (StructureNotifyMask | SubstructureNotifyMask) gets it. Pings are told apart by their stamp.
class NetWmPing {
public:
    explicit NetWmPing(Display* display)
        : m_display(display), m_protocols(XInternAtom(display, "WM_PROTOCOLS", False)),
          m_ping(XInternAtom(display, "_NET_WM_PING", False)) {
        XSelectInput(display, DefaultRootWindow(display), StructureNotifyMask | SubstructureNotifyMask);
    }

    void send(Window window, long stamp) const {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = m_protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(m_ping);
        event.xclient.data.l[1] = stamp;
        event.xclient.data.l[2] = static_cast<long>(window);
        XSendEvent(m_display, window, False, NoEventMask, &event);
        XFlush(m_display);
    }
    // Whether `event` is the answer to the ping sent with `stamp`.
    bool answers(const XEvent& event, long stamp) const {
        return event.type == ClientMessage && event.xclient.message_type == m_protocols &&
               static_cast<Atom>(event.xclient.data.l[0]) == m_ping && event.xclient.data.l[1] == stamp;
    }

private:
    Display* m_display;
    Atom m_protocols;
    Atom m_ping;
};

} // namespace testing
