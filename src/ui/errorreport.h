#pragma once

#include <QString>
#include <functional>

namespace bildreigen {

class Dialogs;

// The report for an error that escaped an action: its text with a full stop, a blank line, and
// what the two buttons do.
QString errorReportText(const QString& message);

// Runs `action`; an error escaping it is shown as the default error report. "OK" returns with
// everything as the action left it, "Abort" ends the process at once.
void runGuarded(Dialogs& dialogs, const std::function<void()>& action);

} // namespace bildreigen
