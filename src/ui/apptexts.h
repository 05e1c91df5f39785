#pragma once

#include <QString>

// Texts the program shows in more than one place.
namespace bildreigen {

inline const QString kApplicationTitle = QStringLiteral("Bildreigen");
inline const QString kConfirmationCaption = QStringLiteral("Bestätigung");

} // namespace bildreigen
