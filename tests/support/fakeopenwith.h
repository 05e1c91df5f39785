#pragma once

#include "desktop/openwith.h"

#include <QObject>
#include <QTimer>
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

    void offer(const QString& path, QWindow*, Done done) override {
        offered.append(path);
        QTimer::singleShot(0, &m_requests, [done = std::move(done), outcome = outcome] { done(outcome); });
    }
    QList<bildreigen::openwith::Application> applicationsFor(const QString&) override {
        if (whileListing)
            whileListing();
        return applications;
    }
    bool launch(const QString& id, const QString& path) override {
        launched.append(id + QLatin1Char(' ') + path);
        return true;
    }

private:
    QObject m_requests; // answers not yet given end with the service, as a real one's do
};

} // namespace testing
