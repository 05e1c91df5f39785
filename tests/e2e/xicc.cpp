// xicc FILE: puts the ICC profile in FILE on the first screen's root window as _ICC_PROFILE, as a
// colour manager does for a calibrated screen; xicc - takes the property away again.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fputs("usage: xicc FILE | xicc -\n", stderr);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fputs("xicc: no X display\n", stderr);
        return 1;
    }
    const Window root = RootWindow(display, 0);
    const Atom property = XInternAtom(display, "_ICC_PROFILE", False);
    if (std::strcmp(argv[1], "-") == 0) {
        XDeleteProperty(display, root, property);
    } else {
        std::ifstream file(argv[1], std::ios::binary);
        const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        if (!file.is_open() || bytes.empty()) {
            std::fprintf(stderr, "xicc: cannot read %s\n", argv[1]);
            return 1;
        }
        XChangeProperty(display, root, property, XA_CARDINAL, 8, PropModeReplace, bytes.data(), int(bytes.size()));
    }
    XSync(display, False);
    XCloseDisplay(display);
    return 0;
}
