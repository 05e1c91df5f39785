/*
 * Runs an action and turns an exception that escapes it into a report the user answers with ignore
 * or abort.
 */
#include "ui/errorreport.h"

#include "core/errors.h"
#include "ui/dialogs.h"

#include <cstdlib>
#include <exception>
#include <new>

namespace bildreigen {

// "Kein Platz" becomes "Kein Platz."; a text already ending in a full stop gets no second one.
QString errorReportText(const QString& message) {
    QString text = message;
    if (!text.endsWith(QLatin1Char('.')))
        text += QLatin1Char('.');
    return text + QStringLiteral("\n\nPress OK to ignore and risk data corruption.\nPress Abort to kill the program.");
}

void runGuarded(Dialogs& dialogs, const std::function<void()>& action) {
    QString message;
    try {
        action();
        return;
    } catch (const Error& error) {
        message = error.message();
    } catch (const std::bad_alloc&) {
        // std::bad_alloc derives from std::exception, so its handler must come first.
        message = QStringLiteral("Für diese Aktion ist nicht genug Arbeitsspeicher frei");
    } catch (const std::exception& error) {
        message = QString::fromLocal8Bit(error.what());
    } catch (...) {
        message = QStringLiteral("Ein unerwarteter Fehler ist aufgetreten");
    }
    // _Exit runs no destructors and no atexit handlers.
    if (dialogs.reportError(errorReportText(message)) == Dialogs::ErrorAnswer::Abort)
        std::_Exit(EXIT_FAILURE);
}

} // namespace bildreigen
