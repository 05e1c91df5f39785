#pragma once

#include <QString>
#include <stdexcept>

namespace bildreigen {

// An error that travels up to whoever reports it to the user; carries its text as the user reads it.
class Error : public std::runtime_error {
public:
    explicit Error(const QString& message);

    QString message() const { return m_message; }

private:
    QString m_message;
};

} // namespace bildreigen
