/*
 * Asks the user through modal Qt dialogs, each built on the stack, run with exec() and read before
 * it goes out of scope. The message boxes show their text as plain text and are widened by
 * fitTitle before they open. The choosers return an empty optional when the dialog is not accepted
 * or yields no choice. The dialogs share m_parent as their parent, which is null until
 * setParentWindow is called.
 */
#include "ui/dialogs.h"

#include "platform/regularfile.h"
#include "ui/apptexts.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QStyle>
#include <QVBoxLayout>
#include <climits>

namespace bildreigen {

// Measures the title in bold and adds six title-bar heights: a 200 pixel title and a 24 pixel bar
// need 200 + 6 * 24 = 344 pixels.
void fitTitle(QMessageBox& box) {
    QFont bold = box.font();
    bold.setBold(true);
    const int titleBar = box.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &box);
    const int needed = QFontMetrics(bold).horizontalAdvance(box.windowTitle()) + kTitleBarRoom * titleBar;
    // The spacer goes into a new row below the last and spans every column, so it sets a minimum
    // width for the whole box; it has no height, and the layout owns it. Without a grid layout the
    // box stays as it is.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(needed, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                      grid->columnCount());
}

void QtDialogs::showMessage(const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, kApplicationTitle, text, QMessageBox::Ok, m_parent);
    box.setTextFormat(Qt::PlainText);
    fitTitle(box);
    box.exec();
}

bool QtDialogs::confirm(const QString& question) {
    QMessageBox box(QMessageBox::Question, kConfirmationCaption, question, QMessageBox::Yes | QMessageBox::No,
                    m_parent);
    box.setTextFormat(Qt::PlainText); // the question names a file: never markup
    fitTitle(box);
    // Enter and Esc both answer No, so a stray key press confirms nothing.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

namespace {

// Qt's own folder dialog looks at a typed path in one piece and calls a folder whose path is
// longer than the system takes in one piece missing. Such a path is taken when the file system
// layer (which walks long paths folder by folder) finds a folder there.
class FolderDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;
    // Empty unless accept() took an overlong path itself; chooseDirectory() prefers it to
    // selectedFiles().
    QString longPath;

protected:
    void accept() override {
        const QStringList chosen = selectedFiles();
        // PATH_MAX counts bytes including the terminating null, so the encoded name is measured,
        // not the characters, and a length equal to PATH_MAX is already too long.
        if (chosen.size() == 1 && files::encodeName(chosen.first()).size() >= PATH_MAX &&
            files::kindOf(chosen.first()) == files::Kind::Folder) {
            longPath = chosen.first();
            // Closes the dialog past QFileDialog::accept(), whose own check would refuse this
            // folder.
            QDialog::accept();
            return;
        }
        QFileDialog::accept();
    }
};

} // namespace

std::optional<QString> QtDialogs::chooseDirectory(const QString& title) {
    FolderDialog dialog(m_parent, title);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QString chosen = dialog.longPath.isEmpty() ? dialog.selectedFiles().value(0) : dialog.longPath;
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen;
}

// Splits at '|' and takes the parts in pairs: "Bilder|*.jpg;*.png" becomes "Bilder (*.jpg *.png)".
// A last name without patterns is dropped, so an empty filter gives an empty string.
QString qtFileFilter(const QString& filter) {
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList entries;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        entries.append(parts[i] + QStringLiteral(" (") + patterns + QLatin1Char(')'));
    }
    return entries.join(QStringLiteral(";;"));
}

std::optional<QString> QtDialogs::saveFileName(const QString& title, const QString& filter,
                                               const QString& defaultSuffix, const QString& initialPath,
                                               const QString& startFolder) {
    QFileDialog dialog(m_parent, title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(qtFileFilter(filter));
    dialog.setDefaultSuffix(defaultSuffix);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    // selectFile() with a full path also moves the dialog to that file's folder, so `startFolder`
    // is needed only without one.
    if (!initialPath.isEmpty())
        dialog.selectFile(initialPath);
    else if (!startFolder.isEmpty())
        dialog.setDirectory(startFolder);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

namespace {
// An absolute path is loaded as a file; anything else is looked up as a theme name, with the
// generic program icon as fallback.
QIcon applicationIcon(const QString& icon) {
    if (icon.startsWith(QLatin1Char('/')))
        return QIcon(icon);
    return QIcon::fromTheme(icon, QIcon::fromTheme(QStringLiteral("application-x-executable")));
}
} // namespace

std::optional<int> QtDialogs::chooseApplication(const QString& fileName,
                                                const QList<openwith::Application>& applications) {
    QDialog dialog(m_parent);
    dialog.setWindowTitle(QStringLiteral("Öffnen mit"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* question = new QLabel(QStringLiteral("Mit welchem Programm soll „%1“ geöffnet werden?").arg(fileName));
    question->setTextFormat(Qt::PlainText);
    layout->addWidget(question);
    auto* list = new QListWidget;
    list->setObjectName(QStringLiteral("Programme"));
    list->setAccessibleName(QStringLiteral("Programme"));
    list->setIconSize(QSize(32, 32));
    for (const openwith::Application& application : applications) {
        const QString text =
            application.isDefault ? application.name + QStringLiteral(" (Standard)") : application.name;
        list->addItem(new QListWidgetItem(applicationIcon(application.icon), text));
    }
    // The first program is preselected. With no programs the current row stays -1, and the test
    // after exec() returns nothing.
    list->setCurrentRow(0);
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Open | QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QObject::connect(list, &QListWidget::itemActivated, &dialog, &QDialog::accept);
    dialog.resize(420, 360);
    if (dialog.exec() != QDialog::Accepted || list->currentRow() < 0)
        return std::nullopt;
    // Rows were added in the order of `applications` and are not sorted, so the row is the
    // position there.
    return list->currentRow();
}

Dialogs::ErrorAnswer QtDialogs::reportError(const QString& report) {
    QMessageBox box(QMessageBox::Critical, kApplicationTitle, report, QMessageBox::Ok | QMessageBox::Abort, m_parent);
    box.setTextFormat(Qt::PlainText);
    fitTitle(box);
    // The text names the buttons in English; they say the same words whatever translation is loaded.
    box.button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
    box.button(QMessageBox::Abort)->setText(QStringLiteral("Abort"));
    // Enter and Esc both mean ignore; only the Abort button yields ErrorAnswer::Abort.
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    return box.exec() == QMessageBox::Abort ? ErrorAnswer::Abort : ErrorAnswer::Ignore;
}

} // namespace bildreigen
