#pragma once

#include <QApplication>
#include <QTimer>
#include <functional>

class QWidget;

namespace testing {

// Runs `action` on the next modal widget once it is open (as tst_qmessagebox does): for a test that
// drives a real dialog, `action` inspects it and answers it, for example with a key.
inline void whenModalOpens(std::function<void(QWidget*)> action, int attemptsLeft = 500) {
    QTimer::singleShot(10, [action = std::move(action), attemptsLeft]() mutable {
        if (QWidget* modal = QApplication::activeModalWidget())
            action(modal);
        else if (attemptsLeft > 0)
            whenModalOpens(std::move(action), attemptsLeft - 1);
    });
}

} // namespace testing
