#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

namespace bildreigen {

// Keeps the screen's colour profile that decodes for showing turn pictures into (see
// core/screencolours.h) in step with the display. On X11 that is the profile a colour manager puts
// on the root window of the first screen (the property _ICC_PROFILE, as the freedesktop "ICC
// Profiles in X" convention has it); it is read when the watch is made and again whenever the
// property changes. Elsewhere (Wayland, until the compositor offers a profile) pictures stay in
// sRGB. The profile's bytes are handed on as they are: only the confined decoders read them.
class ScreenProfileWatch final : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    explicit ScreenProfileWatch(QObject* parent = nullptr);
    ~ScreenProfileWatch() override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    // The largest profile taken; a larger one counts as none (sRGB).
    static constexpr int kMaxBytes = 4 * 1024 * 1024;

signals:
    // Another profile is in force: renderings made from now on use it.
    void changed();

private:
    // Reads the property; true when the profile in force changed.
    bool read();

    void* m_connection = nullptr; // xcb_connection_t, where on X11
    unsigned m_root = 0;
    unsigned m_atom = 0;
};

} // namespace bildreigen
