#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

namespace bildreigen {

// A repeating timer with the slideshow's rules:
//  1. every tick runs the tick handler from the event loop (modal dialogs' loops included);
//  2. setting a property to the value it has does nothing;
//  3. it starts when enabled goes from false to true, or when the interval changes while enabled,
//     provided the interval is above 0 and a tick handler is set; each start begins a fresh period
//     and runs the start handler at once, before the assignment returns;
//  4. once the application is quitting, no tick is delivered.
class SlideshowTimer : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<void()>;

    explicit SlideshowTimer(QObject* parent = nullptr);
    ~SlideshowTimer() override;

    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    // Milliseconds between ticks.
    unsigned interval() const { return m_interval; }
    void setInterval(unsigned milliseconds);

    void setOnTimer(Handler handler);
    void setOnStartTimer(Handler handler);

    // Whether ticks are scheduled (enabled, interval above 0, a handler set, not quitting).
    bool isRunning() const { return m_timer.isActive(); }
    // Delivers one tick now, as the elapsed interval would; tests use it to stand in for time.
    void deliverTick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void restart();

    QTimer m_timer;
    bool m_enabled = false;
    unsigned m_interval = 1000;
    bool m_quitting = false;
    Handler m_onTimer;
    Handler m_onStartTimer;
};

} // namespace bildreigen
