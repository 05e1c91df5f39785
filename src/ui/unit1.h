#pragma once

#include "core/session.h"

#include <QKeySequence>
#include <QList>
#include <QSize>
#include <QStringList>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QScrollArea;
class TForm2;

namespace Ui {
class TForm1;
}

namespace bildreigen {
class BlockedClose;
class Dialogs;
class DesktopOpenWith;
class Picture;
class PictureLoader;
namespace openwith {
class Service;
}
class SlideshowTimer;
} // namespace bildreigen

// A function's keys: the shortcuts, how the overview and screen readers name them, the buttons
// they stand for (a key acts only while the first is visible) and what they do.
struct KeyBinding {
    QString function;
    QList<QKeySequence> keys;
    QString spoken;
    QList<QWidget*> buttons;
    std::function<void()> action;
};

// The main window: the file list, the display box and the buttons. Each handler reads its widgets
// and calls one of the shared operations below.
class TForm1 : public QWidget {
    Q_OBJECT

public:
    // The window asks the user through `dialogs`, fills the large view `form2` and shows what
    // `session` holds; all three must outlive it.
    TForm1(bildreigen::Dialogs& dialogs, TForm2& form2, bildreigen::Session& session, QWidget* parent = nullptr);
    ~TForm1() override;

    // Where LoadPicture() takes the file name from; runs inside LoadPicture's guard.
    using NameSource = std::function<QString()>;

    // Shared operations.
    // Lists the pictures of the session's folder whose names match `mask`, and the file
    // `alsoListed`, when given and there, in its sorted place; how many, or -1 when the listing was
    // given up (the program ends, or a later listing took over).
    int ScanPictures(const QString& mask, const QString& alsoListed = {});
    // Shows entry `first` of a scan that found `n` pictures (the first one unless said otherwise).
    void ShowScanResult(int n, const std::function<void()>& labelsForFirstPicture = {}, int first = 0);
    void ResetDisplayBox(int width);
    void LoadPicture(const NameSource& source);
    QString SelectedEntry() const;
    // Full path of entry `i` of the last listing.
    QString PicturePath(int i) const;
    void ShowFullScreen();
    // Opens what the program was started with: a folder as if chosen in the folder dialog, a
    // picture's folder with that picture selected and shown. A path that does not exist is said so.
    void OpenPath(const QString& path);
    // Makes `folder` current and lists its pictures, as choosing it in the folder dialog does, and
    // shows the entry named `shownFirst` where the listing holds it, else the first entry. False
    // (and the message said) when it cannot be made current.
    bool OpenFolder(const QString& folder, const QString& shownFirst = {});
    // Starts decoding the picture the program was started with (see OpenPath()) for the box it is
    // first shown in, while the window is still being built; OpenPath() then finds it on its way.
    // Nothing happens for a path that names no picture. Needs the application, not the window.
    // `patience`: how long the folder's look-up is waited for before the window is built without
    // the head start (a share that does not answer).
    static void DecodeAhead(bildreigen::Session& session, const QString& path,
                            std::chrono::milliseconds patience = std::chrono::milliseconds(20));
    // The screen's colour profile changed: both views draw their pictures anew from decodes in the
    // new colours, and the neighbours are decoded again.
    void ScreenColoursChanged();
    // A right-button press offers the selected file to the desktop's "open with" chooser.
    void OpenWithDialog(Qt::MouseButton button);

    // Shared state, read by tests and by the operations.
    QStringList pictureNames() const;
    QStringList picturePaths() const;
    int displayWidth() const { return DisplayWidth; }
    bildreigen::SlideshowTimer& slideshowTimer() const { return *Timer1; }
    bildreigen::PictureLoader& pictureLoader() const;
    // The keys of every function, as the window binds them.
    const QList<KeyBinding>& keys() const { return m_keys; }
    // Where "open with" goes; the system's service unless a test puts another here.
    void setOpenWithService(std::unique_ptr<bildreigen::openwith::Service> service);
    // Restarts the random generator from `seed`, for runs that must repeat.
    void seedRandomGenerator(std::uint32_t seed);

    // Event handlers.
    void ProgrammEndeClick();
    void VerzeichnisOeffnenClick();
    void ListBoxDateienClick();
    void AnzeigeBildMouseWheelDown();
    void AnzeigeBildMouseWheelUp();
    void Bildreigen();
    void StartBildreigenClick();
    void StopBildreigenClick();
    void SchieberSekundenMouseUp();
    void ZufallClick();
    void ListBoxDateienDblClick();
    void VollbildClick();
    void AnzeigeBildDblClick();
    // `key` is the typed character; only Enter (13) searches, and the field still gets the key.
    void SuchFeldKeyPress(char16_t key);
    void SuchenClick();
    void LoeschenClick();
    void SpeichernClick();
    void ListBoxDateienMouseDown(Qt::MouseButton button);
    void AnzeigeBildMouseDown(Qt::MouseButton button);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // How many calls on storage the window is waiting for (see awaitStorage()).
    int m_awaitingStorage = 0;
    void FormCreate();
    void connectHandlers();
    void placeOnScreen();
    void showSelectedRow();
    void showNoPictures();
    void connectShortcuts();
    QList<KeyBinding> keyBindings();
    int SearchPictures();
    void PrefetchAround();
    // What the main box and the large view show and wait for.
    QList<bildreigen::Session::View> views() const;
    template <typename... Args> auto guarded(void (TForm1::*handler)(Args...));
    template <typename Work> auto awaitStorage(Work work);

    std::unique_ptr<Ui::TForm1> ui;
    QScrollArea* m_scroll = nullptr;
    bool m_placed = false;
    bildreigen::Dialogs& m_dialogs;
    bildreigen::SlideshowTimer* Timer1;
    std::unique_ptr<bildreigen::DesktopOpenWith> m_openWith;
    // The window manager's close button works while a dialog is open too.
    std::unique_ptr<bildreigen::BlockedClose> m_blockedClose;
    // The folder, the names the list shows, the entry shown, what is decoded ahead.
    bildreigen::Session& m_session;
    QList<KeyBinding> m_keys;
    int DisplayWidth = 0;
    TForm2& Form2;
    // The save dialog's settings; FileName keeps the path accepted last and is offered again.
    struct SavePictureDialog {
        QString Title;
        QString Filter;
        QString DefaultExt;
        QString FileName;
    } SavePictureDialog1;
};

// The German overview of the keys, shown with F1.
QString keyboardOverview(const QList<KeyBinding>& bindings);

// Sets a label's text and fits the label to it.
void setCaption(QLabel* label, const QString& text);
