#pragma once

#include <QString>

// Texts the program shows in more than one place.
namespace bildreigen {

inline const QString kApplicationTitle = QStringLiteral("Bildreigen");
inline const QString kConfirmationCaption = QStringLiteral("Bestätigung");
// A request to the desktop that could not be started.
inline const QString kRequestFailed = QStringLiteral("Es ist ein Fehler aufgetreten");

} // namespace bildreigen
