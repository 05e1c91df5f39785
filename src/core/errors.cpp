/*
 * Stores the text twice: as UTF-8 for what(), unchanged for message().
 */
#include "core/errors.h"

namespace bildreigen {

Error::Error(const QString& message) : std::runtime_error(message.toStdString()), m_message(message) {
}

} // namespace bildreigen
