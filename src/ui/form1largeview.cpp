// The large view: filled from the current entry, at once or when its own decode arrives.

#include "ui/form1parts.h"

#include "ui_unit1.h"

#include "core/picture.h"
#include "core/pictureloader.h"
#include "core/sizecaption.h"
#include "ui/picturebox.h"
#include "ui/unit2.h"

#include <QGuiApplication>
#include <QScreen>

using namespace bildreigen;
using namespace form1;

// Fills the large view from the selected entry and brings it to the front. The facts it shows come
// with the picture's decode, never from reading the file here: from the display box when it shows
// this file, else once the loader has decoded it for the large view. A file that cannot be read
// reaches the error report, and nothing of the large view changes.
void TForm1::ShowFullScreen() {
    if (m_navigator.count() == 0)
        return;
    const QString name = SelectedEntry();
    const QString path = m_navigator.path(m_navigator.current());
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize box = screen->geometry().size() - QSize(kLargeViewMargin, kLargeViewMargin);
    const Picture& shown = ui->AnzeigeBild->picture();
    if (shown.sourcePath() == path && ui->AnzeigeBild->awaitedFile().isEmpty()) {
        m_navigator.dropLargeView();
        FillLargeView(shown, name, path, box);
        return;
    }
    // A held picture too comes through the loader, once its file is seen unchanged.
    const QSize deviceBox = box * screen->devicePixelRatio();
    m_navigator.awaitLargeView({name, path, box, deviceBox});
    m_navigator.loader().request(path, deviceBox, PictureLoader::Priority::Current);
}

// The large view's picture has arrived (or failed) for the request ShowFullScreen made.
void TForm1::LargeViewDecoded(const QString& path, QSize deviceBox) {
    const std::optional<Navigator::LargeViewRequest> request = m_navigator.takeLargeView(path, deviceBox);
    if (!request)
        return;
    std::optional<PictureLoader::Ready> ready;
    try {
        ready = m_navigator.loader().held(path, deviceBox);
    } catch (...) {
        Form2.close();
        throw;
    }
    if (ready)
        FillLargeView(ready->picture, request->name, request->path, request->box);
}

void TForm1::FillLargeView(const Picture& picture, const QString& name, const QString& path, QSize box) {
    const QSize measured = picture.size();
    const PictureFacts facts{
        name, QStringLiteral("Originalgröße: %1 x %2").arg(measured.width()).arg(measured.height()),
        QStringLiteral("Dateigröße: ") + kilobyteDigits(picture.sourceStamp().size) + QStringLiteral(" kb")};
    Form2.ShowPicture(path, facts, box, picture);
    Form2.show();
    Form2.raise();
    Form2.activateWindow();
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
