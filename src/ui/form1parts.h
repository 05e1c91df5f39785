#pragma once

// What the main window's source files share: its layout's figures and texts, and the templates
// its handlers run through. For the files that make up TForm1 only.

#include "ui/awaitstorage.h"
#include "ui/errorreport.h"
#include "ui/unit1.h"

#include <QPoint>
#include <QScopeGuard>
#include <QString>
#include <chrono>
#include <utility>

namespace form1 {

inline constexpr QPoint kPlace(191, 288); // where the window is laid out on the screen
inline constexpr int kScanBoxWidth = 800;
inline constexpr int kBoxHeight = 600;
inline constexpr int kZoomStep = 10;
inline constexpr int kZoomMinWidth = 200;
inline constexpr int kZoomMaxWidth = 800;

// The large view's box is the whole screen less this much in each direction.
inline constexpr int kLargeViewMargin = 150;
inline constexpr unsigned kFirstInterval = 2000; // milliseconds; agrees with the slider's first position

inline constexpr char16_t kEnter = 13;
inline constexpr int kSecondsLeft = 128; // where the seconds stand when their caption leaves room

inline const QString kPictureMask = QStringLiteral("*.jpg");
inline const QString kSearchPrefix = QStringLiteral("Suchen in: ");
// How long the window being built (not on the screen yet) waits for the folder the program was
// started in before it goes on without it; the system answers from memory within a moment.
inline constexpr std::chrono::milliseconds kStartPatience(20);
inline const QString kWrongFormat = QStringLiteral("Falsches Bildformat!");

} // namespace form1

// `work` (a call on storage) run while the window stays responsive (see bildreigen::awaitStorage);
// nothing when the program ends first. Slideshow steps that fall into the wait are skipped.
template <typename Work> auto TForm1::awaitStorage(Work work) {
    ++m_awaitingStorage;
    const auto done = qScopeGuard([this] { --m_awaitingStorage; });
    return bildreigen::awaitStorage(std::move(work));
}

// Wraps a handler so that an error escaping it reaches the default error report instead of the
// event loop.
template <typename... Args> auto TForm1::guarded(void (TForm1::*handler)(Args...)) {
    return [this, handler](Args... args) { bildreigen::runGuarded(m_dialogs, [&] { (this->*handler)(args...); }); };
}
