#pragma once

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>

class QWidget;

namespace testing {

// Runs `action` on the next modal widget once it is open (as tst_qmessagebox does): for a test that
// drives a real dialog, `action` inspects it and answers it, for example with a key. A modal still
// open ten seconds later is closed, whatever kind it is, so a test can never hang on a dialog. The flag returned
// turns true once the action ran: a test checks it, so a dialog that never came fails the test.
inline std::shared_ptr<bool> whenModalOpens(std::function<void(QWidget*)> action, int attemptsLeft = 500,
                                            std::shared_ptr<bool> fired = std::make_shared<bool>(false)) {
    QTimer::singleShot(10, [action = std::move(action), attemptsLeft, fired]() mutable {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) {
            if (attemptsLeft > 0)
                whenModalOpens(std::move(action), attemptsLeft - 1, fired);
            return;
        }
        *fired = true;
        const QPointer<QWidget> guard(modal);
        action(modal);
        QTimer::singleShot(10000, [guard] {
            if (!guard || !guard->isVisible())
                return;
            if (auto* dialog = qobject_cast<QDialog*>(guard.data()))
                dialog->reject();
            else
                guard->close();
        });
    });
    return fired;
}

} // namespace testing
