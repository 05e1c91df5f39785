/*
 * Runs a private X server with a window manager, drives it as a client over one Xlib connection,
 * and times a window's replies to pings from a separate thread. start() has to succeed before the
 * calls that read the screen, send keys or look up windows, since these use the connection it
 * opens. A window id found by title can then be passed on, to learn its place or to ping it. The
 * probe takes only the server's name and opens a second connection, so its thread and the caller
 * never share a Display.
 */
#include "xserver.h"

#include "support/netwmping.h"

#include <QFile>
#include <QThread>
#include <atomic>
#include <chrono>
#include <poll.h>
#include <thread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace {
Display* display(void* d) {
    return static_cast<Display*>(d);
}
} // namespace

bool XServer::start() {
    // A number is taken if either its socket or its lock file exists. With :90 in use and :91
    // free, m_name becomes ":91" and the loop ends.
    for (int n = 90; n < 120 && m_name.isEmpty(); ++n)
        if (!QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) &&
            !QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
            m_name = QStringLiteral(":%1").arg(n);
    m_xvfb.start(QStringLiteral("Xvfb"),
                 {m_name, QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1920x1080x24"),
                  QStringLiteral("-br"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!m_xvfb.waitForStarted(5000))
        return false;
    // A started process may not accept connections yet, so this retries for about 5 seconds (100
    // tries, 50 ms apart).
    for (int i = 0; i < 100 && !m_display; ++i) {
        QThread::msleep(50);
        m_display = XOpenDisplay(m_name.toLatin1().constData());
    }
    if (!m_display)
        return false;
    // Needs m_name, which environment() puts into DISPLAY.
    m_wm.setProcessEnvironment(environment());
    m_wm.start(QStringLiteral("openbox"), {});
    QThread::msleep(500);
    return true;
}

XServer::~XServer() {
    // The connection closes while the server still runs, because Xlib ends the whole process when
    // it finds its server gone.
    if (m_display)
        XCloseDisplay(display(m_display));
    for (QProcess* process : {&m_wm, &m_xvfb}) {
        process->terminate();
        process->waitForFinished(3000);
    }
}

QProcessEnvironment XServer::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_name);
    // Either inherited variable could send a Qt program to another platform than this X display.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return env;
}

QImage XServer::grab(QRect area) const {
    Display* d = display(m_display);
    XImage* image = XGetImage(d, DefaultRootWindow(d), area.x(), area.y(), unsigned(area.width()),
                              unsigned(area.height()), AllPlanes, ZPixmap);
    if (!image)
        return {};
    QImage out(area.size(), QImage::Format_RGB32);
    // The server's 24-bit pixels carry no alpha, while Format_RGB32 expects 0xff there: 0x00102030
    // is stored as 0xff102030.
    for (int y = 0; y < area.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < area.width(); ++x)
            line[x] = QRgb(XGetPixel(image, x, y)) | 0xff000000u;
    }
    XDestroyImage(image);
    return out;
}

void XServer::pressKey(unsigned long keysym, unsigned long modifier) const {
    Display* d = display(m_display);
    const KeyCode code = XKeysymToKeycode(d, keysym);
    const KeyCode held = modifier != 0 ? XKeysymToKeycode(d, modifier) : 0;
    if (held != 0)
        XTestFakeKeyEvent(d, held, True, CurrentTime);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    if (held != 0)
        XTestFakeKeyEvent(d, held, False, CurrentTime);
    // Xlib buffers requests; this sends them and waits until the server has processed them.
    XSync(d, False);
}

namespace {
// The window below `parent` (itself included) titled `title`.
Window findNamed(Display* d, Window parent, const QByteArray& title) {
    char* name = nullptr;
    if (XFetchName(d, parent, &name) && name) {
        const bool match = title == name;
        XFree(name);
        if (match)
            return parent;
    }
    Window root = 0, up = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, parent, &root, &up, &children, &count))
        return 0;
    // Depth first, stopping at the first match; a window's own title is tested before its
    // children's.
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i)
        found = findNamed(d, children[i], title);
    if (children)
        XFree(children);
    return found;
}
} // namespace

unsigned long XServer::windowNamed(const QString& title) const {
    Display* d = display(m_display);
    return findNamed(d, DefaultRootWindow(d), title.toUtf8());
}

QRect XServer::placeOf(unsigned long window) const {
    Display* d = display(m_display);
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(d, window, &attributes))
        return {};
    // The attributes' own x and y are relative to the parent, which may be the window manager's
    // frame, so the window's origin is translated to root coordinates instead.
    int x = 0, y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child))
        return {};
    return {x, y, attributes.width, attributes.height};
}

// Shared by the probe's owner, who sets `stop`, and its thread, which writes the two results.
struct PingProbe::State {
    std::atomic<bool> stop = false;
    std::atomic<int> answered = 0;
    std::atomic<double> longest = 0;
    std::thread thread;
};

PingProbe::PingProbe(const XServer& server, unsigned long window) : m_state(new State) {
    const QByteArray name = server.name().toLatin1();
    m_state->thread = std::thread([state = m_state, name, window] {
        Display* d = XOpenDisplay(name.constData());
        if (!d)
            return;
        const testing::NetWmPing ping(d);
        for (long stamp = 1; !state->stop; ++stamp) {
            const auto start = std::chrono::steady_clock::now();
            ping.send(window, stamp);
            bool answer = false;
            double waited = 0;
            while (!answer && !state->stop) {
                // Empties Xlib's queue before polling, as events already read from the socket
                // would not wake poll(). XPending also flushes the ping just sent.
                while (!answer && XPending(d) > 0) {
                    XEvent got;
                    XNextEvent(d, &got);
                    answer = ping.answers(got, stamp);
                }
                waited = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                // Updated during the wait, so a ping that is never answered still counts.
                if (waited > state->longest)
                    state->longest = waited;
                if (!answer) {
                    // Sleeps at most 1 ms, so that `stop` is noticed even if nothing arrives.
                    pollfd wait{ConnectionNumber(d), POLLIN, 0};
                    poll(&wait, 1, 1);
                }
            }
            if (answer)
                ++state->answered;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        XCloseDisplay(d);
    });
}

double PingProbe::stop(int* answered) {
    // Joining first makes the results final; a second call, such as the destructor's, skips this
    // and returns the same values.
    if (m_state->thread.joinable()) {
        m_state->stop = true;
        m_state->thread.join();
    }
    if (answered)
        *answered = m_state->answered;
    return m_state->longest;
}

PingProbe::~PingProbe() {
    // The thread uses m_state until joined, so this must precede the delete.
    stop();
    delete m_state;
}
