#pragma once

#include "desktop/openwith.h"
#include "platform/regularfile.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <functional>

namespace testing {

// An open-with service that answers as the test says: the outcome comes from the event loop, as a
// desktop's answer does; the programs it lists and the launches it is asked for are the test's.
class FakeOpenWith final : public bildreigen::openwith::Service {
public:
    Outcome outcome = Outcome::NeedsOwnChooser;
    QList<bildreigen::openwith::Application> applications;
    std::function<void()> whileListing; // runs inside applicationsFor(), for faults
    QStringList offered, launched;
    // The files handed on already open (by their identity), and whether the programs for a file were
    // looked up on the UI thread (where reading the file could stop the window).
    QList<bildreigen::files::Identity> handed;
    std::atomic<bool> listedOnUiThread = false;
    std::atomic<bool> launchedOnUiThread = false; // likewise for starting the program

    void offer(const QString& path, QWindow*, Done done) override {
        offered.append(path);
        QTimer::singleShot(0, &m_requests, [done = std::move(done), outcome = outcome] { done(outcome); });
    }
    void offerOpen(const bildreigen::files::ReadOnlyFile& file, const QString& path, QWindow* window,
                   Done done) override {
        handed.append(file.identity());
        offer(path, window, std::move(done));
    }
    QList<bildreigen::openwith::Application> applicationsFor(const QString&) override {
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            listedOnUiThread = true;
        if (whileListing)
            whileListing();
        return applications;
    }
    bool launch(const QString& id, const QString& path) override {
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            launchedOnUiThread = true;
        launched.append(id + QLatin1Char(' ') + path);
        return true;
    }

private:
    QObject m_requests; // answers not yet given end with the service, as a real one's do
};

} // namespace testing
