#pragma once

#include "ui/dialogs.h"

#include <QStringList>
#include <deque>
#include <functional>

namespace testing {

// Answers the windows' dialogs from a script and records what was asked. An action queued with
// whileOpen() runs inside the next dialog, as events arriving while it is open would.
class ScriptedDialogs final : public bildreigen::Dialogs {
public:
    struct Call {
        QString kind; // "message", "confirm", "directory", "save", "application", "error"
        QString text;
    };

    std::deque<bool> confirmAnswers;                     // default: No
    std::deque<std::optional<QString>> directoryAnswers; // default: cancelled
    std::deque<ErrorAnswer> errorAnswers;                // default: Ignore
    std::deque<std::optional<QString>> saveAnswers;      // default: cancelled
    struct SaveRequest {
        QString title, filter, defaultSuffix, initialPath, startFolder;
    };
    std::vector<SaveRequest> saveRequests;
    std::deque<std::optional<QString>> applicationAnswers; // by desktop entry id; default: cancelled
    QList<bildreigen::openwith::Application> lastApplications;
    std::vector<Call> calls;

    void whileOpen(std::function<void()> action) { m_whileOpen.push_back(std::move(action)); }

    QStringList texts(const QString& kind) const;

    void showMessage(const QString& text) override;
    bool confirm(const QString& question) override;
    std::optional<QString> chooseDirectory(const QString& title) override;
    std::optional<QString> saveFileName(const QString& title, const QString& filter, const QString& defaultSuffix,
                                        const QString& initialPath, const QString& startFolder) override;
    std::optional<int> chooseApplication(const QString& fileName,
                                         const QList<bildreigen::openwith::Application>& applications) override;
    ErrorAnswer reportError(const QString& report) override;

private:
    void open(const QString& kind, const QString& text);
    std::deque<std::function<void()>> m_whileOpen;
};

} // namespace testing
