// What the program was started with: the picture decoded while the window is built, then the
// folder or picture opened.

#include "ui/form1parts.h"

#include "ui_unit1.h"

#include "core/filemask.h"
#include "core/jpegdecoder.h"
#include "core/pictureloader.h"
#include "platform/filesystem.h"
#include "platform/regularfile.h"
#include "ui/dialogs.h"
#include "ui/picturebox.h"

#include <QDir>
#include <QGuiApplication>
#include <QScreen>

using namespace bildreigen;
using namespace form1;

void TForm1::DecodeAhead(Session& session, const QString& path, std::chrono::milliseconds patience) {
    if (path.isEmpty() || !QGuiApplication::primaryScreen())
        return;
    const QString name = QDir::cleanPath(path).section(QLatin1Char('/'), -1);
    if (!namesAJpeg(name))
        return;
    // The folder as OpenPath() opens it, under the same path: the path the listing's entry will have. Looked
    // up on a thread of its own and waited for a moment only: where the share does not answer, the
    // window is built without this head start.
    const std::optional<std::shared_ptr<const files::Folder>> folder =
        storageWithin(patience, [path]() -> std::shared_ptr<const files::Folder> {
            const QString given = QDir::cleanPath(files::absolutePath(path));
            const qsizetype slash = given.lastIndexOf(QLatin1Char('/'));
            if (files::kindOf(given) != files::Kind::Other)
                return nullptr;
            return files::Folder::open(slash == 0 ? QStringLiteral("/") : given.left(slash));
        });
    if (!folder || !*folder)
        return;
    jpeg::newFolder((*folder)->key()); // on this thread: a helper ends with the thread that started it
    // The box the scan shows its picture in, on the screen the window opens on; read through the
    // folder held open.
    const QSize box =
        PictureBox::deviceSize(QSize(kScanBoxWidth, kBoxHeight), QGuiApplication::primaryScreen()->devicePixelRatio());
    session.loader().holdFolder(*folder);
    // Kept while the window is built: the loader may go idle before the folder is listed.
    session.keepAhead((*folder)->pathOf(name));
    session.loader().request((*folder)->pathOf(name), box, PictureLoader::Priority::Current);
}

void TForm1::OpenPath(const QString& path) {
    if (path.isEmpty())
        return;
    // Paths of any length: looked at through the file system layer, split as text.
    const std::optional<std::pair<QString, files::Kind>> looked = awaitStorage([path] {
        const QString given = QDir::cleanPath(files::absolutePath(path));
        return std::make_pair(given, files::kindOf(given));
    });
    if (!looked)
        return; // the program ends
    const auto& [given, kind] = *looked;
    if (kind == files::Kind::Missing) {
        m_dialogs.showMessage(QStringLiteral("„%1“ gibt es nicht.").arg(path));
        return;
    }
    if (kind == files::Kind::Folder) {
        OpenFolder(given);
        return;
    }
    const qsizetype slash = given.lastIndexOf(QLatin1Char('/'));
    const QString name = given.mid(slash + 1);
    // The file itself is shown first, selected in the listing (a JPEG under another extension is
    // listed for it). One that names no JPEG (a ".png") is not shown, and the window says why:
    // another picture is never shown in its place without a word.
    if (!OpenFolder(slash == 0 ? QStringLiteral("/") : given.left(slash), name))
        return;
    if (!m_session.names().contains(name)) {
        m_dialogs.showMessage(
            QStringLiteral(
                "„%1“ wird nicht gezeigt: Es werden nur JPEG-Bilder gezeigt (.jpg, .jpeg, .jpe, .jfif, .mpo).")
                .arg(name));
    }
}
