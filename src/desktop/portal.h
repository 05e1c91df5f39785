#pragma once

#include <QString>
#include <functional>

class QObject;

namespace bildreigen::files {
class ReadOnlyFile;
}

// The freedesktop desktop portal's "open with" chooser, over the session bus. Part of the Linux
// open-with service.
namespace bildreigen::portal {

enum class Answer {
    Asked,       // the portal took the request and shows its chooser
    Unavailable, // no session bus or no portal, the call failed, or no answer within the timeout
    Failed,      // the portal answered later that it could not show a chooser
};

// Asks the portal to let the user choose a program for `path` (OpenURI.OpenFile with ask = true),
// without blocking: `answer` runs from the event loop with Asked or Unavailable, and after Asked
// possibly once more with Failed. Without a session bus it runs with Unavailable before this
// returns. `parentWindow` is the portal's window handle ("x11:<hex id>") or empty. The request
// belongs to `owner` and ends with it; the call waits for the portal at most `timeoutMs`.
void openWith(const QString& path, const QString& parentWindow, QObject* owner, std::function<void(Answer)> answer,
              int timeoutMs = 3000);
// The same for a file already open (opened where waiting for storage does no harm): the portal
// receives it as it is, and this opens nothing.
void openWith(const files::ReadOnlyFile& file, const QString& parentWindow, QObject* owner,
              std::function<void(Answer)> answer, int timeoutMs = 3000);

} // namespace bildreigen::portal
