#pragma once

#include <QString>

namespace bildreigen {

// Installs Qt's own translation for `language` (its stock texts such as "Yes" and "No"), taken from
// beside the program or else from Qt's translations folder. Without a catalogue the English texts
// stay. Returns whether a catalogue was installed.
bool loadToolkitTranslation(const QString& language);

} // namespace bildreigen
