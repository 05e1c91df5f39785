#include "desktop/openwith.h"

#include "desktop/desktopapps.h"
#include "desktop/portal.h"
#include "platform/regularfile.h"

#include <QGuiApplication>
#include <QObject>
#include <QWindow>

namespace bildreigen::openwith {

namespace {

// The desktop portal's chooser first; the application database for a chooser of our own.
class LinuxService final : public QObject, public Service {
public:
    void offer(const QString& path, QWindow* window, Done done) override {
        // Only a regular file goes out: a pipe would make any program (and the type sniffing of
        // the application database) wait for a writer.
        qint64 size = 0, modified = 0;
        if (!files::statRegular(path, &size, &modified)) {
            done(Outcome::Failed);
            return;
        }
        portal::openWith(path, windowHandle(window), this, [done = std::move(done)](portal::Answer answer) {
            done(answer == portal::Answer::Asked ? Outcome::Asked : Outcome::NeedsOwnChooser);
        });
    }
    void offerOpen(const files::ReadOnlyFile& file, const QString& path, QWindow* window, Done done) override {
        (void)path;
        portal::openWith(file, windowHandle(window), this, [done = std::move(done)](portal::Answer answer) {
            done(answer == portal::Answer::Asked ? Outcome::Asked : Outcome::NeedsOwnChooser);
        });
    }
    QList<Application> applicationsFor(const QString& path) override { return desktop::applicationsFor(path); }
    bool launch(const QString& id, const QString& path) override { return desktop::launch(id, path); }

private:
    // The portal places its chooser over the window named so; Wayland needs an exported handle,
    // which is not asked for: the chooser then stands on its own.
    static QString windowHandle(QWindow* window) {
        if (window && QGuiApplication::platformName() == QLatin1String("xcb"))
            return QStringLiteral("x11:") + QString::number(window->winId(), 16);
        return {};
    }
};

} // namespace

std::unique_ptr<Service> createSystemService() {
    return std::make_unique<LinuxService>();
}

} // namespace bildreigen::openwith
