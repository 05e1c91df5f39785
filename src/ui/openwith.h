#pragma once

#include <QString>
#include <memory>

class QWidget;

namespace bildreigen {

class Dialogs;
namespace openwith {
class Service;
}

// Offers a file to "open with": the desktop's chooser through the open-with service, or, where the
// desktop has none, our own chooser over the programs the service lists. The program starts the
// chooser and does not wait for what the user picks there.
class DesktopOpenWith {
public:
    // `window` is the window the chooser belongs to.
    DesktopOpenWith(Dialogs& dialogs, QWidget* window, std::unique_ptr<openwith::Service> service);
    ~DesktopOpenWith();

    void offer(const QString& path);

private:
    void chooseAndLaunch(const QString& path);

    Dialogs& m_dialogs;
    QWidget* m_window;
    std::unique_ptr<openwith::Service> m_service;
};

} // namespace bildreigen
