/*
 * Finds the qtbase catalogue for a language, such as qtbase_de, and installs it application-wide.
 */
#include "ui/translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace bildreigen {

bool loadToolkitTranslation(const QString& language) {
    // installTranslator() takes no ownership; as the application's child, the translator lives as
    // long as it is needed.
    auto* translator = new QTranslator(QCoreApplication::instance());
    const QString catalogue = QStringLiteral("qtbase_") + language;
    const bool found = translator->load(catalogue, QCoreApplication::applicationDirPath()) ||
                       translator->load(catalogue, QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    if (!found || !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    return true;
}

} // namespace bildreigen
