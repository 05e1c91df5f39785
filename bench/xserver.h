#pragma once

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>

// An X server of the benchmark's own (Xvfb, black root) with a window manager, and frames read back
// from it: the rows of the real program measure what a user would see.
class XServer {
public:
    XServer() = default;
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // Starts Xvfb on a free display (1920 x 1080) and openbox on it; false when Xvfb cannot run.
    bool start();
    // The benchmark's environment, for programs on this server.
    QProcessEnvironment environment() const;
    // The screen's pixels in `area`.
    QImage grab(QRect area) const;
    // Presses and releases the key `keysym` names (as the keyboard would, to the focused window),
    // with the key `modifier` names held down unless it is 0, and returns once the server has it.
    void pressKey(unsigned long keysym, unsigned long modifier = 0) const;
    // The first window titled exactly `title` (a program's own window, not its frame); 0 for none.
    unsigned long windowNamed(const QString& title) const;
    // Where `window` is on the screen (its inside, without the frame); empty when it is gone.
    QRect placeOf(unsigned long window) const;

    const QString& name() const { return m_name; }

private:
    QString m_name;
    QProcess m_xvfb, m_wm;
    void* m_display = nullptr; // Display*
};

// Pings a window over and over on a connection of its own, as a window manager does to learn
// whether a program still answers (_NET_WM_PING), and keeps the longest wait for an answer.
class PingProbe {
public:
    PingProbe(const XServer& server, unsigned long window);
    ~PingProbe();
    PingProbe(const PingProbe&) = delete;
    PingProbe& operator=(const PingProbe&) = delete;
    // Stops pinging; the longest wait for an answer in milliseconds (an answer still missing
    // counts as long as it has been waited for), and how many pings were answered.
    double stop(int* answered = nullptr);

private:
    struct State;
    State* m_state;
};
