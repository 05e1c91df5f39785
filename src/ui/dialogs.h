#pragma once

#include "desktop/openwith.h"

#include <QList>
#include <QString>
#include <optional>

class QWidget;

class QMessageBox;

namespace bildreigen {

// The modal dialogs the windows ask the user through. Tests put a scripted implementation here.
class Dialogs {
public:
    enum class ErrorAnswer { Ignore, Abort };

    virtual ~Dialogs() = default;

    // The plain message box: the text, one OK button, the application title as caption.
    virtual void showMessage(const QString& text) = 0;
    // The confirmation box: caption "Bestätigung", question icon, Yes and No with No as default.
    // True only for Yes.
    virtual bool confirm(const QString& question) = 0;
    // The folder chooser; nothing when the user cancels.
    virtual std::optional<QString> chooseDirectory(const QString& title) = 0;
    // The save dialog: `filter` lists "name|patterns" pairs separated by '|'; a name typed without
    // an extension gets `defaultSuffix`; an existing file may be chosen without a further question.
    // It offers `initialPath`, or opens in `startFolder` when there is none. The full path
    // accepted, or nothing when the user cancels.
    virtual std::optional<QString> saveFileName(const QString& title, const QString& filter,
                                                const QString& defaultSuffix, const QString& initialPath,
                                                const QString& startFolder) = 0;
    // The "open with" chooser: the programs that can open `fileName`, the default one first.
    // The position of the program chosen, or nothing when the user cancels.
    virtual std::optional<int> chooseApplication(const QString& fileName,
                                                 const QList<openwith::Application>& applications) = 0;
    // The default error report for an error that escaped an action (see errorReportText()).
    virtual ErrorAnswer reportError(const QString& report) = 0;
};

// Dialogs shown with Qt's message boxes and file dialog.
class QtDialogs final : public Dialogs {
public:
    // Dialogs are centred on `parent`, normally the main window.
    void setParentWindow(QWidget* parent) { m_parent = parent; }

    void showMessage(const QString& text) override;
    bool confirm(const QString& question) override;
    std::optional<QString> chooseDirectory(const QString& title) override;
    std::optional<QString> saveFileName(const QString& title, const QString& filter, const QString& defaultSuffix,
                                        const QString& initialPath, const QString& startFolder) override;
    std::optional<int> chooseApplication(const QString& fileName,
                                         const QList<openwith::Application>& applications) override;
    ErrorAnswer reportError(const QString& report) override;

private:
    QWidget* m_parent = nullptr;
};

// A filter written as "name|patterns|name|patterns" in the form Qt's file dialogs take:
// "name (patterns)" entries separated by ";;".
QString qtFileFilter(const QString& filter);

// Widens `box` so that the window manager never cuts its title: room for the title's text in a
// bold font and, beside it, for the title bar's icon and buttons (this many title-bar heights).
constexpr int kTitleBarRoom = 6;
void fitTitle(QMessageBox& box);

} // namespace bildreigen
