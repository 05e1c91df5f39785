// The large view: opened on the current entry, at once or when its own decode arrives.

#include "ui/form1parts.h"

#include "ui_unit1.h"

#include "core/picture.h"
#include "ui/picturebox.h"
#include "ui/unit2.h"

#include <QGuiApplication>
#include <QScreen>

using namespace bildreigen;
using namespace form1;

// Opens the large view on the current entry and brings it to the front. The facts it shows come
// with the picture's decode, never from reading the file here: from the display box when it shows
// this file, else once the loader has decoded it for the large view. A file that cannot be read
// reaches the error report, and nothing of the large view changes.
void TForm1::ShowFullScreen() {
    if (m_session.count() == 0)
        return;
    const QString name = SelectedEntry();
    const QString path = m_session.path(m_session.current());
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize box = screen->geometry().size() - QSize(kLargeViewMargin, kLargeViewMargin);
    const Picture& shown = ui->AnzeigeBild->picture();
    const bool ready = shown.sourcePath() == path && ui->AnzeigeBild->awaitedFile().isEmpty();
    Form2.Open(name, path, box, screen->devicePixelRatio(), ready ? &shown : nullptr);
}

void TForm1::ListBoxDateienDblClick() {
    ShowFullScreen();
}

void TForm1::VollbildClick() {
    ShowFullScreen();
}

void TForm1::AnzeigeBildDblClick() {
    ShowFullScreen();
}
