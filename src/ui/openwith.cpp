#include "ui/openwith.h"

#include "desktop/openwith.h"
#include "ui/apptexts.h"
#include "ui/awaitstorage.h"
#include "ui/dialogs.h"
#include "ui/errorreport.h"

#include <QFileInfo>
#include <QWidget>
#include <QWindow>

namespace bildreigen {

DesktopOpenWith::DesktopOpenWith(Dialogs& dialogs, QWidget* window, std::unique_ptr<openwith::Service> service)
    : m_dialogs(dialogs), m_window(window), m_service(std::move(service)) {
}

DesktopOpenWith::~DesktopOpenWith() = default;

void DesktopOpenWith::offerUnopened(const QString& path, bool regular) {
    // The desktop's chooser takes a descriptor, which there is none of.
    answered(regular ? openwith::Service::Outcome::NeedsOwnChooser : openwith::Service::Outcome::Failed, path);
}

void DesktopOpenWith::offer(const files::ReadOnlyFile& file, const QString& path) {
    QWindow* window = m_window ? m_window->window()->windowHandle() : nullptr;
    m_service->offerOpen(file, path, window,
                         [this, path](openwith::Service::Outcome outcome) { answered(outcome, path); });
}

void DesktopOpenWith::answered(openwith::Service::Outcome outcome, const QString& path) {
    // Runs from the event loop as often as not: errors go to the report like any handler's.
    runGuarded(m_dialogs, [&] {
        if (outcome == openwith::Service::Outcome::NeedsOwnChooser)
            chooseAndLaunch(path);
        else if (outcome == openwith::Service::Outcome::Failed)
            m_dialogs.showMessage(kRequestFailed);
    });
}

void DesktopOpenWith::chooseAndLaunch(const QString& path) {
    // Which programs take the file depends on its content, which is read: off the UI thread.
    const std::optional<QList<openwith::Application>> found =
        awaitStorage([service = m_service, path] { return service->applicationsFor(path); });
    if (!found)
        return; // the program ends
    const QList<openwith::Application>& applications = *found;
    if (applications.isEmpty()) {
        m_dialogs.showMessage(kRequestFailed);
        return;
    }
    const std::optional<int> chosen = m_dialogs.chooseApplication(QFileInfo(path).fileName(), applications);
    if (!chosen || *chosen < 0 || *chosen >= applications.size())
        return; // cancelled: nothing to do
    // Starting it reads the file's type and may write the desktop's list of programs per type:
    // off the UI thread too.
    const std::optional<bool> launched =
        awaitStorage([service = m_service, id = applications[*chosen].id, path] { return service->launch(id, path); });
    if (launched && !*launched)
        m_dialogs.showMessage(kRequestFailed);
}

} // namespace bildreigen
