#include "desktop/openwith.h"

#include "desktop/shellopenwith_windows.h"

namespace bildreigen::openwith {

namespace {

// The shell's own "Open with" dialog does all: listing the programs and starting the one chosen.
class WindowsService final : public Service {
public:
    void offer(const QString& path, QWindow*, Done done) override {
        done(shellOpenWith(path.toStdWString()) ? Outcome::Asked : Outcome::Failed);
    }
    QList<Application> applicationsFor(const QString&) override { return {}; }
    bool launch(const QString&, const QString&) override { return false; }
};

} // namespace

std::unique_ptr<Service> createSystemService() {
    return std::make_unique<WindowsService>();
}

} // namespace bildreigen::openwith
