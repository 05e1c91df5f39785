#include "dialogs.h"

#include "apptexts.h"

#include <QFileDialog>
#include <QMessageBox>

namespace bildreigen {

void QtDialogs::showMessage(const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, kApplicationTitle, text, QMessageBox::Ok, m_parent);
    box.exec();
}

bool QtDialogs::confirm(const QString& question) {
    QMessageBox box(QMessageBox::Question, kConfirmationCaption, question, QMessageBox::Yes | QMessageBox::No,
                    m_parent);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

std::optional<QString> QtDialogs::chooseDirectory(const QString& title) {
    const QString chosen = QFileDialog::getExistingDirectory(m_parent, title, QString(), QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen;
}

Dialogs::ErrorAnswer QtDialogs::reportError(const QString& report) {
    QMessageBox box(QMessageBox::Critical, kApplicationTitle, report, QMessageBox::Ok | QMessageBox::Abort, m_parent);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    return box.exec() == QMessageBox::Abort ? ErrorAnswer::Abort : ErrorAnswer::Ignore;
}

} // namespace bildreigen
