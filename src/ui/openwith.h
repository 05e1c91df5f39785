#pragma once

#include <QString>

class QWidget;

namespace bildreigen {

class Dialogs;

// Hands a file to the desktop's "open with" chooser: the desktop portal's own chooser where the
// session has one, otherwise our chooser over the desktop's application database. The program
// starts the chooser and does not wait for what the user picks there.
class DesktopOpenWith {
public:
    // `window` is the window the chooser belongs to.
    DesktopOpenWith(Dialogs& dialogs, QWidget* window);

    // False when the request could not be started.
    bool offer(const QString& path);

private:
    bool chooseAndLaunch(const QString& path);
    QString portalWindowHandle() const;

    Dialogs& m_dialogs;
    QWidget* m_window;
};

} // namespace bildreigen
