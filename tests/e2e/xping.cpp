// xping WINDOW-ID [LIMIT-MS]: sends the window the _NET_WM_PING a window manager sends to learn
// whether a program still answers, and prints how many milliseconds its answer took. Exits 1 when
// no answer comes within the limit (1000 ms unless given).
#include "support/netwmping.h"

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
    const testing::NetWmPing ping(display);
    const long stamp = 0x5a5a; // told apart from other pings by this time stamp
    const auto start = std::chrono::steady_clock::now();
    ping.send(window, stamp);
    const auto elapsed = [&start] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    };
    while (elapsed() < limit) {
        while (XPending(display) > 0) {
            XEvent answer;
            XNextEvent(display, &answer);
            if (ping.answers(answer, stamp)) {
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
