#pragma once

#include <QString>
#include <functional>

// The freedesktop desktop portal's "open with" chooser, over the session bus.
namespace bildreigen::portal {

enum class Result {
    Asked,      // the portal took the request and shows its chooser
    Unavailable // no session bus, or no portal on it
};

// Asks the portal to let the user choose a program for `path` (OpenURI.OpenFile with ask = true).
// `parentWindow` is the portal's window handle ("x11:<hex id>") or empty. When the portal answers
// later that it could not show a chooser, `onFailure` runs from the event loop.
Result openWith(const QString& path, const QString& parentWindow, std::function<void()> onFailure);

} // namespace bildreigen::portal
