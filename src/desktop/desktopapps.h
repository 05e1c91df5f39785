#pragma once

#include "desktop/openwith.h"

#include <QList>
#include <QString>

// The freedesktop application database (through GIO): which installed programs can open a file,
// and starting one. Part of the Linux open-with service.
namespace bildreigen::desktop {

using Application = openwith::Application;

// Programs that can open `path`, by its content type: the default first, then the recommended
// ones, then the others that declare the type; programs hidden from menus are left out.
QList<Application> applicationsFor(const QString& path);

// Starts the program `id` with `path` as its file, without waiting for it. False when it cannot
// be started.
bool launch(const QString& id, const QString& path);

} // namespace bildreigen::desktop
