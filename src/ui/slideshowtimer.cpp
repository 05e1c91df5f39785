#include "ui/slideshowtimer.h"

#include <QCoreApplication>
#include <QEvent>
#include <limits>

namespace bildreigen {

SlideshowTimer::SlideshowTimer(QObject* parent) : QObject(parent) {
    m_timer.setTimerType(Qt::PreciseTimer);
    // The tick runs after the timer's own handler has returned: a timer does not fire again while
    // its handler runs, so a tick that opens a message box would otherwise stop the ones behind it.
    connect(&m_timer, &QTimer::timeout, this, &SlideshowTimer::deliverTick, Qt::QueuedConnection);
    // The quit request arrives as an event to the application object; from then on nothing ticks,
    // not even from events still queued behind it.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->installEventFilter(this);
        connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            m_quitting = true;
            m_timer.stop();
        });
    }
}

SlideshowTimer::~SlideshowTimer() {
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

void SlideshowTimer::setEnabled(bool enabled) {
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    restart();
}

void SlideshowTimer::setInterval(unsigned milliseconds) {
    if (milliseconds == m_interval)
        return;
    m_interval = milliseconds;
    restart();
}

void SlideshowTimer::setOnTimer(Handler handler) {
    m_onTimer = std::move(handler);
    restart();
}

void SlideshowTimer::setOnStartTimer(Handler handler) {
    m_onStartTimer = std::move(handler);
}

void SlideshowTimer::restart() {
    m_timer.stop();
    if (!m_enabled || m_interval == 0 || !m_onTimer || m_quitting)
        return;
    constexpr unsigned kLongest = std::numeric_limits<int>::max();
    m_timer.start(static_cast<int>(m_interval < kLongest ? m_interval : kLongest));
    if (m_onStartTimer)
        m_onStartTimer();
}

void SlideshowTimer::deliverTick() {
    if (!m_enabled || m_quitting || !m_onTimer)
        return;
    m_onTimer();
}

bool SlideshowTimer::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) {
        m_quitting = true;
        m_timer.stop();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace bildreigen
