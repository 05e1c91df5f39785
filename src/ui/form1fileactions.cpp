// What the main window does to files: delete, save as, and hand one to another program. Each takes
// the entry that is current when the user acts, before any dialog opens.

#include "ui/form1parts.h"

#include "ui_unit1.h"

#include "core/folderlisting.h"
#include "core/picture.h"
#include "desktop/openwith.h"
#include "platform/filesystem.h"
#include "platform/regularfile.h"
#include "ui/dialogs.h"
#include "ui/filelist.h"
#include "ui/openwith.h"
#include "ui/picturebox.h"

using namespace bildreigen;
using namespace form1;

namespace {
// A file to hand to another program: the path that names it now, empty when none does, and the
// file itself, open when it is a regular file.
struct FileToHand {
    QString path;
    files::ReadOnlyFile file;
    bool regular = false;
};
// `name` in `folder` (listed as `path`): the path through where the folder is now, and the file
// opened through the folder.
FileToHand fileToHand(const files::Folder* folder, const QString& path, const QString& name) {
    FileToHand found;
    files::Identity held, named;
    if (found.file.open(path, folder))
        held = found.file.identity();
    else if (!files::lookUp(path, &held, folder, &found.regular))
        return {};
    found.regular = found.regular || found.file.isOpen();
    const QString where = folder ? folder->pathNow() : QString();
    const QString now = where.isEmpty() ? path : fs::joinPath(where, name);
    if (!files::lookUp(now, &named) || named.inode != held.inode || named.device != held.device)
        return {};
    found.path = now;
    return found;
}
} // namespace

void TForm1::setOpenWithService(std::unique_ptr<openwith::Service> service) {
    m_openWith = std::make_unique<DesktopOpenWith>(m_dialogs, this, std::move(service));
}

void TForm1::OpenWithDialog(Qt::MouseButton button) {
    if (button != Qt::RightButton)
        return;
    const int i = m_session.current();
    if (i < 0 || i >= m_session.count())
        return;
    // The application is handed a path; it must name the very file the program shows and deletes
    // through its folder held open: where that folder is now (renamed meanwhile, say), and never a
    // file of another folder made under its old path.
    const QString path = PicturePath(i);
    const QString name = m_session.name(i);
    std::optional<FileToHand> found =
        awaitStorage([folder = m_session.listedFolder(), path, name] { return fileToHand(folder.get(), path, name); });
    if (!found)
        return; // the program ends
    if (found->path.isEmpty()) {
        m_dialogs.showMessage(QStringLiteral("Die Datei „%1“ ist unter ihrem Pfad nicht mehr zu finden.").arg(name));
        return;
    }
    // Opened there already, or looked at there when it could not be opened.
    if (found->file.isOpen())
        m_openWith->offer(found->file, found->path);
    else
        m_openWith->offerUnopened(found->path, found->regular);
}

// Deletes the selected file after the user agrees. The position is read once, before the question:
// the slideshow may move the selection meanwhile, and the file named is the one deleted.
void TForm1::LoeschenClick() {
    if (m_session.count() == 0)
        return;
    const int p = m_session.current();
    const QString name = m_session.name(p);
    if (!m_dialogs.confirm(QStringLiteral("Datei ") + name + QStringLiteral(" löschen?")))
        return;
    const std::optional<fs::DeleteResult> deleted = awaitStorage([folder = m_session.listedFolder(), name] {
        return folder ? fs::deleteFile(*folder, name) : fs::DeleteResult::Failed;
    });
    if (!deleted)
        return; // the program ends
    if (*deleted == fs::DeleteResult::Failed) {
        m_dialogs.showMessage(QStringLiteral("Die Datei konnte nicht gelöscht werden!"));
        return;
    }
    // The entry before it is current now, so that what is decoded ahead centres on it.
    const int t = m_session.removeEntry(p);
    if (t < 0) {
        showNoPictures();
        ui->AnzeigeBild->clearPicture();
        return;
    }
    LoadPicture([this] { return SelectedEntry(); });
}

// Writes the shown picture under a name the user picks, then lists the folder afresh. A failed
// write is not caught: it reaches the error report, and the list stays as it was.
void TForm1::SpeichernClick() {
    if (m_session.count() == 0)
        return;
    // The entry and its picture as they are when the user asks: the slideshow, decodes and late
    // answers go on while the dialog is open.
    const QString entry = SelectedEntry();
    const QString entryPath = m_session.path(m_session.current());
    const Picture shown = ui->AnzeigeBild->picture();
    SavePictureDialog1.Filter = QStringLiteral("Bilder|*.jpg");
    SavePictureDialog1.DefaultExt = QStringLiteral("jpg");
    const std::shared_ptr<const files::Folder> folder = m_session.folder();
    const std::optional<QString> target = m_dialogs.saveFileName(
        SavePictureDialog1.Title, SavePictureDialog1.Filter, SavePictureDialog1.DefaultExt, SavePictureDialog1.FileName,
        m_session.folderPath()); // until a first save: the listed folder
    // Wherever the user browsed, the current folder stays.
    if (!awaitStorage([folder] { return folder && folder->makeCurrent(); }).has_value())
        return; // the program ends
    // The job owns its picture and its state: a save the program ends before is told to stop,
    // and never reaches back into the window.
    const std::optional<std::function<void()>> save =
        target ? m_session.saveEntry(entryPath, shown, *target) : std::nullopt;
    if (target && !save) {
        m_dialogs.showMessage(QStringLiteral("„%1“ ist nicht geladen, darum wird nichts gespeichert.").arg(entry));
    } else if (target) {
        SavePictureDialog1.FileName = *target;
        if (!awaitStorage([work = *save] {
                 work();
                 return true;
             }).has_value())
            return; // the program ends
    }
    const int n = ScanPictures(kPictureMask);
    ShowScanResult(n);
    if (n >= 1)
        setCaption(ui->AnzeigeOrdner, m_session.folderPath());
}

void TForm1::ListBoxDateienMouseDown(Qt::MouseButton button) {
    OpenWithDialog(button);
}

void TForm1::AnzeigeBildMouseDown(Qt::MouseButton button) {
    OpenWithDialog(button);
}
