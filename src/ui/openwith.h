#pragma once

#include "desktop/openwith.h"

#include <QString>
#include <memory>

class QWidget;

namespace bildreigen {

class Dialogs;
namespace openwith {
class Service;
}
namespace files {
class ReadOnlyFile;
}

// Offers a file to "open with": the desktop's chooser through the open-with service, or, where the
// desktop has none, our own chooser over the programs the service lists. The program starts the
// chooser and does not wait for what the user picks there.
class DesktopOpenWith {
public:
    // `window` is the window the chooser belongs to.
    DesktopOpenWith(Dialogs& dialogs, QWidget* window, std::unique_ptr<openwith::Service> service);
    ~DesktopOpenWith();

    // `path` already open as `file` (see openwith::Service::offerOpen).
    void offer(const files::ReadOnlyFile& file, const QString& path);
    // `path`, which could not be opened, looked at already: a regular file (one this program may
    // not read) goes to our own chooser, anything else (a pipe) is refused. The path is not looked
    // at again here: the UI thread never waits for storage.
    void offerUnopened(const QString& path, bool regular);

private:
    void chooseAndLaunch(const QString& path);
    void answered(openwith::Service::Outcome outcome, const QString& path);

    Dialogs& m_dialogs;
    QWidget* m_window;
    // Shared with a look-up still on its way when the window goes (see chooseAndLaunch()).
    std::shared_ptr<openwith::Service> m_service;
};

} // namespace bildreigen
