#include "ui/awaitstorage.h"

#include <QApplication>
#include <QEventLoop>
#include <QSet>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace bildreigen::detail {

namespace {

// A job on a thread of its own, and its end.
struct Pending {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    std::exception_ptr failure;
};

std::shared_ptr<Pending> start(std::function<void()> job) {
    auto pending = std::make_shared<Pending>();
    std::thread([pending, job = std::move(job)] {
        std::exception_ptr failure;
        try {
            job();
        } catch (...) {
            failure = std::current_exception();
        }
        const std::lock_guard lock(pending->lock);
        pending->finished = true;
        pending->failure = failure;
        pending->done.notify_all();
    }).detach();
    return pending;
}

// Whether the job has finished within `wait`; its error is raised here.
bool finishedWithin(Pending& pending, std::chrono::milliseconds wait) {
    std::unique_lock lock(pending.lock);
    if (!pending.done.wait_for(lock, wait, [&] { return pending.finished; }))
        return false;
    if (pending.failure)
        std::rethrow_exception(pending.failure);
    return true;
}

} // namespace

bool jobWithin(std::chrono::milliseconds patience, std::function<void()> job) {
    return finishedWithin(*start(std::move(job)), patience);
}

void jobSoonOrLater(QObject* context, std::chrono::milliseconds patience, std::function<void()> job,
                    std::function<void()> then) {
    const std::shared_ptr<Pending> pending = start(std::move(job));
    // Whether the job has ended, and how: true once it is over (`then` has run if it worked).
    const auto over = [pending, then](std::chrono::milliseconds wait) {
        try {
            if (!finishedWithin(*pending, wait))
                return false;
        } catch (...) {
            return true; // a failure: there is nothing to hand on
        }
        try {
            then();
        } catch (...) {
            // What it hands on to is its caller's: an error there has nowhere else to go.
        }
        return true;
    };
    if (over(patience))
        return;
    // Looked at again and again, less often the longer the answer takes.
    auto* look = new QTimer(context);
    look->setInterval(20);
    QObject::connect(look, &QTimer::timeout, context, [look, over] {
        if (over(std::chrono::milliseconds(0)))
            look->deleteLater();
        else
            look->setInterval(qMin(look->interval() * 2, 1000));
    });
    look->start();
}

namespace {

// Keeps the user's input (keys, shortcuts, the mouse) from the windows open when it was made, while
// it is installed; the window manager's requests (to close, its pings) and paints go on, and a
// window opened meanwhile (a message) takes input as usual.
class InputHold : public QObject {
public:
    InputHold() {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            m_widgets.insert(window);
            if (QWindow* handle = window->windowHandle())
                m_windows.insert(handle);
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!isUserInput(event->type()) || !held(watched))
            return QObject::eventFilter(watched, event);
        if (event->type() == QEvent::ShortcutOverride)
            event->accept(); // taken as the focus widget's own key: no shortcut fires
        return true;
    }

private:
    static bool isUserInput(QEvent::Type type) {
        switch (type) {
        case QEvent::ShortcutOverride:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
            return true;
        default:
            return false;
        }
    }
    bool held(QObject* watched) const {
        if (auto* widget = qobject_cast<QWidget*>(watched))
            return m_widgets.contains(widget->window());
        if (auto* window = qobject_cast<QWindow*>(watched))
            return m_windows.contains(window);
        return false;
    }

    QSet<const QWidget*> m_widgets;
    QSet<const QWindow*> m_windows;
};

} // namespace

bool awaitJob(std::function<void()> job) {
    const std::shared_ptr<Pending> pending = start(std::move(job));
    const auto finished = [&pending](std::chrono::milliseconds wait) { return finishedWithin(*pending, wait); };
    constexpr std::chrono::milliseconds kMoment(20);
    if (finished(kMoment))
        return true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Input is held back by a filter rather than with the loop's ExcludeUserInputEvents, which
    // holds back the window manager's request to close as well; and the windows are not disabled,
    // which would grey them out and lose the keyboard focus.
    InputHold hold;
    qApp->installEventFilter(&hold);
    bool done = false;
    std::exception_ptr failure;
    QEventLoop loop;
    QTimer look;
    look.setInterval(5);
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        try {
            done = finished(std::chrono::milliseconds(0));
        } catch (...) {
            done = true;
            failure = std::current_exception();
        }
        if (done) {
            qApp->removeEventFilter(&hold); // a message opened meanwhile may still be waiting
            loop.quit();
        }
    });
    look.start();
    loop.exec(); // ending the program ends this loop too
    qApp->removeEventFilter(&hold);
    QApplication::restoreOverrideCursor();
    if (failure)
        std::rethrow_exception(failure);
    return done;
}

} // namespace bildreigen::detail
