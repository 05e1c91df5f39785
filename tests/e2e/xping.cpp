// xping WINDOW-ID [LIMIT-MS]: sends the window the _NET_WM_PING a window manager sends to learn
// whether a program still answers, and prints how many milliseconds its answer took. Exits 1 when
// no answer comes within the limit (1000 ms unless given).
#include <X11/Xlib.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <poll.h>

int main(int argc, char* argv[]) {
    if (argc != 2 && argc != 3) {
        std::fputs("usage: xping WINDOW-ID [LIMIT-MS]\n", stderr);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fputs("xping: no X display\n", stderr);
        return 1;
    }
    const Window window = std::strtoul(argv[1], nullptr, 0);
    const long limit = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 1000;
    const Window root = DefaultRootWindow(display);
    // The answer goes to the root window, to whoever listens there for its children's changes.
    XSelectInput(display, root, StructureNotifyMask | SubstructureNotifyMask);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
    const long stamp = 0x5a5a; // told apart from other pings by this time stamp
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(ping);
    event.xclient.data.l[1] = stamp;
    event.xclient.data.l[2] = static_cast<long>(window);
    const auto start = std::chrono::steady_clock::now();
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    const auto elapsed = [&start] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    };
    while (elapsed() < limit) {
        while (XPending(display) > 0) {
            XEvent answer;
            XNextEvent(display, &answer);
            if (answer.type == ClientMessage && answer.xclient.message_type == protocols &&
                static_cast<Atom>(answer.xclient.data.l[0]) == ping && answer.xclient.data.l[1] == stamp) {
                std::printf("%lld\n", static_cast<long long>(elapsed()));
                XCloseDisplay(display);
                return 0;
            }
        }
        pollfd wait{ConnectionNumber(display), POLLIN, 0};
        poll(&wait, 1, 5);
    }
    std::printf("no answer within %ld ms\n", limit);
    XCloseDisplay(display);
    return 1;
}
