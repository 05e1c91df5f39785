#pragma once

#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace bildreigen {

namespace detail {
// Runs `job` on a thread of its own and returns once it has finished, raising an error that left
// it. Most storage answers within a moment, and nothing more happens; otherwise this thread goes
// on answering the window system (paints, the window manager's pings, a request to close) under a
// busy cursor while the user's input is held back. False when the program ends first: the job is
// then left to finish, or to end with the process.
bool awaitJob(std::function<void()> job);
// Runs `job` on a thread of its own and waits for it at most `patience`, without answering the
// window system meanwhile; false when it has not finished by then (it is left to finish, or to end
// with the process).
bool jobWithin(std::chrono::milliseconds patience, std::function<void()> job);
// Runs `job` on a thread of its own and waits for it at most `patience`; then `then` runs, at once
// when the job has finished by then, else from `context`'s event loop once it has (never when
// `context` is gone first, nor when the job failed).
void jobSoonOrLater(QObject* context, std::chrono::milliseconds patience, std::function<void()> job,
                    std::function<void()> then);
} // namespace detail

// `work` (a call that touches storage: a folder, a file's status, a deletion) run off the UI
// thread while the windows stay responsive (see detail::awaitJob), and its result; nothing when the
// program ends before the answer comes. `work` must own everything it uses: an abandoned call
// outlives the caller.
template <typename Work> auto awaitStorage(Work work) -> std::optional<std::invoke_result_t<Work&>> {
    using Result = std::invoke_result_t<Work&>;
    auto result = std::make_shared<std::optional<Result>>();
    if (!detail::awaitJob([result, work = std::move(work)]() mutable { result->emplace(work()); }))
        return std::nullopt;
    return std::move(*result);
}

// `work`'s result when it comes within `patience`, else nothing; for the moments before the window
// is there, where a head start may be given up but nothing may wait.
template <typename Work>
auto storageWithin(std::chrono::milliseconds patience, Work work) -> std::optional<std::invoke_result_t<Work&>> {
    using Result = std::invoke_result_t<Work&>;
    auto result = std::make_shared<std::optional<Result>>();
    if (!detail::jobWithin(patience, [result, work = std::move(work)]() mutable { result->emplace(work()); }))
        return std::nullopt;
    return std::move(*result);
}

// `work` run off the UI thread, and `done` given its result: right here when it comes within
// `patience` (the system answers from memory within a moment), else from `context`'s event loop
// once it comes, so that nothing waits for storage that does not answer. `done` never runs once
// `context` is gone, nor when `work` failed.
template <typename Work, typename Done>
void storageSoonOrLater(QObject* context, std::chrono::milliseconds patience, Work work, Done done) {
    using Result = std::invoke_result_t<Work&>;
    auto result = std::make_shared<std::optional<Result>>();
    detail::jobSoonOrLater(
        context, patience, [result, work = std::move(work)]() mutable { result->emplace(work()); },
        [result, done = std::move(done)]() mutable { done(std::move(**result)); });
}

} // namespace bildreigen
