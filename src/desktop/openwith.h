#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <memory>

class QWindow;

namespace bildreigen::files {
class ReadOnlyFile;
}

// Opening a file with a program the user picks: the desktop's own chooser where there is one, and
// what a chooser of the program's own needs (the programs for a file, starting one).
namespace bildreigen::openwith {

struct Application {
    QString id;   // the desktop's id for it, e.g. "org.gnome.eog.desktop"
    QString name; // name in the user's language
    QString icon; // icon theme name or icon file path; may be empty
    bool isDefault = false;
};

class Service {
public:
    enum class Outcome {
        Asked,           // the desktop shows its chooser; nothing more to do
        NeedsOwnChooser, // the desktop has none, refused, failed, or did not answer in time
        Failed,          // the request could not be made at all
    };
    using Done = std::function<void(Outcome)>;

    virtual ~Service() = default;

    // Hands `path` to the desktop's chooser, over `window`. `done` runs with the outcome, from
    // the event loop or before offer() returns; Asked may later be followed by NeedsOwnChooser
    // when the desktop's chooser fails after all. The file is opened without ever blocking.
    virtual void offer(const QString& path, QWindow* window, Done done) = 0;
    // The same for `path` already open as `file` (a regular file, opened off the UI thread): a
    // desktop whose chooser takes an open file is handed this one, and nothing is opened or looked
    // at here. By default, offer(path).
    virtual void offerOpen(const files::ReadOnlyFile& file, const QString& path, QWindow* window, Done done) {
        (void)file;
        offer(path, window, std::move(done));
    }
    // Programs that can open `path`, the default first; programs hidden from menus are left out.
    virtual QList<Application> applicationsFor(const QString& path) = 0;
    // Starts the program `id` with `path`, without waiting for it; false when it cannot be started.
    virtual bool launch(const QString& id, const QString& path) = 0;
};

// The service of the operating system the program is built for.
std::unique_ptr<Service> createSystemService();

} // namespace bildreigen::openwith
