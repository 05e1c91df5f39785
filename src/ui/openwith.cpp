#include "ui/openwith.h"

#include "platform/desktopapps.h"
#include "platform/portal.h"
#include "ui/apptexts.h"
#include "ui/dialogs.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QWidget>

namespace bildreigen {

DesktopOpenWith::DesktopOpenWith(Dialogs& dialogs, QWidget* window) : m_dialogs(dialogs), m_window(window) {
}

bool DesktopOpenWith::offer(const QString& path) {
    const auto failedLater = [this, path] {
        // The portal could not show its chooser after all: offer ours.
        if (!chooseAndLaunch(path))
            m_dialogs.showMessage(kRequestFailed);
    };
    if (portal::openWith(path, portalWindowHandle(), failedLater) == portal::Result::Asked)
        return true;
    return chooseAndLaunch(path);
}

bool DesktopOpenWith::chooseAndLaunch(const QString& path) {
    const QList<desktop::Application> applications = desktop::applicationsFor(path);
    if (applications.isEmpty())
        return false;
    const std::optional<int> chosen = m_dialogs.chooseApplication(QFileInfo(path).fileName(), applications);
    if (!chosen || *chosen < 0 || *chosen >= applications.size())
        return true; // cancelled: nothing to do
    return desktop::launch(applications[*chosen].id, path);
}

QString DesktopOpenWith::portalWindowHandle() const {
    if (m_window && QGuiApplication::platformName() == QLatin1String("xcb"))
        return QStringLiteral("x11:") + QString::number(m_window->window()->winId(), 16);
    return {};
}

} // namespace bildreigen
