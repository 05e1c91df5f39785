#pragma once

#include <QList>
#include <QString>

// The desktop's application database: which installed programs can open a file, and starting one.
namespace bildreigen::desktop {

struct Application {
    QString id;   // desktop entry id, e.g. "org.gnome.eog.desktop"
    QString name; // name in the user's language
    QString icon; // icon theme name or icon file path; may be empty
    bool isDefault = false;
};

// Programs that can open `path`, by its content type: the default first, then the recommended
// ones, then the others that declare the type; programs hidden from menus are left out.
QList<Application> applicationsFor(const QString& path);

// Starts the program `id` with `path` as its file, without waiting for it. False when it cannot
// be started.
bool launch(const QString& id, const QString& path);

} // namespace bildreigen::desktop
