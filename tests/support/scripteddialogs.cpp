/*
 * Plays the user in tests, without any window. Each dialog call is recorded, then runs at most one
 * queued action, and only then takes its answer from the front of its queue. An action can
 * therefore still queue the answer for the dialog it runs in. With no answer queued, the call
 * falls back to a default.
 */
#include "support/scripteddialogs.h"

namespace testing {

namespace {
template <typename T> T take(std::deque<T>& queue, T fallback) {
    if (queue.empty())
        return fallback;
    T value = std::move(queue.front());
    queue.pop_front();
    return value;
}
} // namespace

QStringList ScriptedDialogs::texts(const QString& kind) const {
    QStringList out;
    for (const Call& call : calls)
        if (call.kind == kind)
            out.append(call.text);
    return out;
}

void ScriptedDialogs::open(const QString& kind, const QString& text) {
    calls.push_back({kind, text});
    if (!m_whileOpen.empty()) {
        auto action = std::move(m_whileOpen.front());
        // Removed before it runs, so that a dialog opened by the action takes the next action and
        // not this one again.
        m_whileOpen.pop_front();
        action();
    }
}

void ScriptedDialogs::showMessage(const QString& text) {
    open(QStringLiteral("message"), text);
}

bool ScriptedDialogs::confirm(const QString& question) {
    open(QStringLiteral("confirm"), question);
    return take(confirmAnswers, false);
}

namespace {
// A queued nullopt is a scripted cancel and uses up its place; an empty queue cancels as well.
std::optional<QString> takeAnswer(std::deque<std::optional<QString>>& answers) {
    if (answers.empty())
        return std::nullopt;
    const QString answer = answers.front().value_or(QString());
    const bool accepted = answers.front().has_value();
    answers.pop_front();
    return accepted ? std::optional<QString>(answer) : std::nullopt;
}
} // namespace

std::optional<QString> ScriptedDialogs::chooseDirectory(const QString& title) {
    open(QStringLiteral("directory"), title);
    return takeAnswer(directoryAnswers);
}

std::optional<QString> ScriptedDialogs::saveFileName(const QString& title, const QString& filter,
                                                     const QString& defaultSuffix, const QString& initialPath,
                                                     const QString& startFolder) {
    saveRequests.push_back({title, filter, defaultSuffix, initialPath, startFolder});
    open(QStringLiteral("save"), title);
    return takeAnswer(saveAnswers);
}

std::optional<int> ScriptedDialogs::chooseApplication(const QString& fileName,
                                                      const QList<bildreigen::openwith::Application>& applications) {
    lastApplications = applications;
    open(QStringLiteral("application"), fileName);
    const std::optional<QString> id = takeAnswer(applicationAnswers);
    if (!id)
        return std::nullopt;
    // The script names a program by id, while the caller expects its index: "b.desktop" as the
    // second entry gives 1. An id that is not in the list counts as cancelled.
    for (int i = 0; i < applications.size(); ++i)
        if (applications[i].id == *id)
            return i;
    return std::nullopt;
}

bildreigen::Dialogs::ErrorAnswer ScriptedDialogs::reportError(const QString& report) {
    open(QStringLiteral("error"), report);
    return take(errorAnswers, ErrorAnswer::Ignore);
}

} // namespace testing
