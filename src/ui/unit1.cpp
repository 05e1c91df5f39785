#include "ui/unit1.h"

#include "ui_unit1.h"

#include "core/errors.h"
#include "core/filemask.h"
#include "core/folderlisting.h"
#include "core/jpegdecoder.h"
#include "core/picture.h"
#include "core/pictureloader.h"
#include "core/session.h"
#include "desktop/openwith.h"
#include "platform/regularfile.h"
#include "ui/blockedclose.h"
#include "ui/dialogs.h"
#include "ui/form1parts.h"
#include "ui/imagebutton.h"
#include "ui/openwith.h"
#include "ui/picturebox.h"
#include "ui/slideshowtimer.h"
#include "ui/translation.h"
#include "ui/unit2.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>
#include <optional>

using namespace bildreigen;
using namespace form1;

void setCaption(QLabel* label, const QString& text) {
    label->setTextFormat(Qt::PlainText); // names and paths come from outside: never markup
    label->setText(text);
    label->adjustSize();
}

TForm1::TForm1(Dialogs& dialogs, TForm2& form2, Session& session, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TForm1>()), m_dialogs(dialogs), Timer1(new SlideshowTimer(this)),
      m_openWith(std::make_unique<DesktopOpenWith>(dialogs, this, openwith::createSystemService())), m_session(session),
      Form2(form2) {
    // The fixed layout sits in a scroll area: on a screen too small for it, the window fits the
    // screen and the layout scrolls inside it.
    auto* content = new QWidget;
    ui->setupUi(content);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setFocusPolicy(Qt::NoFocus); // no stop of its own for the Tab key
    m_scroll->setWidget(content);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scroll);
    setWindowTitle(content->windowTitle());
    ui->AnzeigeBild->setLoader(&m_session.loader());
    Form2.setLoader(&m_session.loader());
    // The list shows the session's names; its selection follows the session's current entry.
    ui->ListBoxDateien->showNames(m_session.nameModel());
    Timer1->setInterval(kFirstInterval);
    SavePictureDialog1.Title = QStringLiteral("Datei speichern als ...");
    placeOnScreen();
    // Where the layout's fonts are missing (Linux has no Arial), Liberation Sans stands in: it
    // has Arial's metrics, so the texts take the room they were laid out for.
    ui->SuchFeld->setFont([f = ui->SuchFeld->font()]() mutable {
        f.setFamilies({QStringLiteral("Arial Nova Light"), QStringLiteral("Liberation Sans")});
        f.setPixelSize(18);
        f.setWeight(QFont::Light);
        return f;
    }());
    ui->KeineBilder->setFont([f = ui->KeineBilder->font()]() mutable {
        f.setFamilies({QStringLiteral("Arial Rounded MT Bold"), QStringLiteral("Liberation Sans")});
        f.setPixelSize(27);
        return f;
    }());
    // The seconds stand right of their caption.
    ui->ZeitSekunden->resize(ui->ZeitSekunden->sizeHint().width(), ui->ZeitSekunden->height());
    FormCreate();
    connectHandlers();
    // Closed through the window manager while a dialog is open, the window closes as it always
    // does: the program ends, and the dialogs' loops with it.
    m_blockedClose = std::make_unique<BlockedClose>(this, [this] { close(); });
}

TForm1::~TForm1() {
    // A save told to stop ends within its next step; on storage that does not answer, the program
    // ends without it after a moment.
    m_session.stopSave(std::chrono::seconds(2));
}

void TForm1::FormCreate() {
    loadToolkitTranslation(QStringLiteral("de"));
    // The folder the program was started in, held open and looked up on a thread. Where the file
    // system does not answer at once, the window is built without it, and it is taken when it
    // comes, unless a listing took one first; its caption shows it unless a chosen folder's did.
    setCaption(ui->SuchFeldOrdner, kSearchPrefix);
    storageSoonOrLater(
        this, kStartPatience, [] { return files::Folder::current(); },
        [this](std::shared_ptr<const files::Folder> start) {
            if (!start)
                return;
            if (ui->SuchFeldOrdner->text() == kSearchPrefix)
                setCaption(ui->SuchFeldOrdner, kSearchPrefix + start->path());
            if (!m_session.folder())
                m_session.setFolder(std::move(start));
        });

    // Two lines joined by CR LF; Qt draws them the same as with a bare line feed.
    ui->AnzeigeBild->setToolTip(QStringLiteral("Mausrad → Größe ändern\r\nRechte Maustaste: Öffnen mit ..."));
    ui->VerzeichnisOeffnen->setHint(QStringLiteral("Verzeichnis öffnen"));
    ui->StartBildreigen->setHint(QStringLiteral("Bildreigen starten"));
    ui->StopBildreigen->setHint(QStringLiteral("Bildreigen stoppen"));
    ui->ProgrammEnde->setHint(QStringLiteral("Programm beenden"));
    ui->Suchen->setHint(QStringLiteral("Suchen"));
    ui->Loeschen->setHint(QStringLiteral("Datei löschen"));
    ui->Zufall->setHint(QStringLiteral("Zufälliges Bild"));
    ui->Speichern->setHint(QStringLiteral("Datei speichern unter"));
    ui->Vollbild->setHint(QStringLiteral("Bild im neuen Fenster"));
    // Drawn from their SVG sources, sharp at every pixel density.
    for (auto [button, art] : {std::pair{ui->VerzeichnisOeffnen, "verzeichnis"},
                               {ui->StartBildreigen, "start"},
                               {ui->StopBildreigen, "stop"},
                               {ui->ProgrammEnde, "ende"},
                               {ui->Suchen, "suchen"},
                               {ui->Loeschen, "loeschen"},
                               {ui->Zufall, "zufall"},
                               {ui->Speichern, "speichern"},
                               {ui->Vollbild, "vollbild"}})
        button->setArt(QStringLiteral(":/art/%1.svg").arg(QLatin1String(art)));

    DisplayWidth = kScanBoxWidth;
}

void TForm1::seedRandomGenerator(std::uint32_t seed) {
    m_session.seedRandom(seed);
}

void TForm1::connectHandlers() {
    connect(ui->ProgrammEnde, &ImageButton::clicked, this, guarded(&TForm1::ProgrammEndeClick));
    connect(ui->VerzeichnisOeffnen, &ImageButton::clicked, this, guarded(&TForm1::VerzeichnisOeffnenClick));
    connect(ui->ListBoxDateien, &FileList::userSelectionChanged, this, guarded(&TForm1::ListBoxDateienClick));
    connect(&m_session, &Session::currentChanged, ui->ListBoxDateien, &FileList::setItemIndex);
    // A large view on its way belongs to the folder, listing and entries it was asked from.
    for (const auto change : {&Session::folderChanged, &Session::listed})
        connect(&m_session, change, &Form2, &TForm2::CancelRequest);
    connect(&m_session, &Session::entryRemoved, &Form2, &TForm2::CancelRequest);
    connect(ui->AnzeigeBild, &PictureBox::wheelDown, this, guarded(&TForm1::AnzeigeBildMouseWheelDown));
    connect(ui->AnzeigeBild, &PictureBox::wheelUp, this, guarded(&TForm1::AnzeigeBildMouseWheelUp));
    connect(ui->StartBildreigen, &ImageButton::clicked, this, guarded(&TForm1::StartBildreigenClick));
    connect(ui->StopBildreigen, &ImageButton::clicked, this, guarded(&TForm1::StopBildreigenClick));
    connect(ui->SchieberSekunden, &TrackBar::mouseReleased, this,
            [handler = guarded(&TForm1::SchieberSekundenMouseUp)](Qt::MouseButton) { handler(); });
    connect(ui->Zufall, &ImageButton::clicked, this, guarded(&TForm1::ZufallClick));
    connect(ui->ListBoxDateien, &FileList::listDoubleClicked, this, guarded(&TForm1::ListBoxDateienDblClick));
    connect(ui->Vollbild, &ImageButton::clicked, this, guarded(&TForm1::VollbildClick));
    connect(ui->AnzeigeBild, &PictureBox::doubleClicked, this, guarded(&TForm1::AnzeigeBildDblClick));
    connect(ui->Suchen, &ImageButton::clicked, this, guarded(&TForm1::SuchenClick));
    connect(ui->Loeschen, &ImageButton::clicked, this, guarded(&TForm1::LoeschenClick));
    connect(ui->Speichern, &ImageButton::clicked, this, guarded(&TForm1::SpeichernClick));
    connect(ui->ListBoxDateien, &FileList::mousePressed, this, guarded(&TForm1::ListBoxDateienMouseDown));
    connect(ui->AnzeigeBild, &PictureBox::mousePressed, this, guarded(&TForm1::AnzeigeBildMouseDown));
    ui->SuchFeld->installEventFilter(this);       // key presses reach SuchFeldKeyPress first
    ui->ListBoxDateien->installEventFilter(this); // Return on the list opens the large view
    connectShortcuts();
    // Where the layout scrolls, the control that gets the focus scrolls into view.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && m_scroll->widget()->isAncestorOf(now))
            m_scroll->ensureWidgetVisible(now, 0, 0);
    });
    // And the entry the keyboard selects in the list stays in view, once the list has scrolled it
    // into its own view.
    connect(ui->ListBoxDateien, &FileList::selectionMoved, this, [this](int i) {
        if (i >= 0 && ui->ListBoxDateien->hasFocus())
            QTimer::singleShot(0, this, [this] { showSelectedRow(); });
    });
    // A picture whose header read but whose pixels did not decode says so once they fail.
    connect(ui->AnzeigeBild, &PictureBox::loadFailed, this, [this] { m_dialogs.showMessage(kWrongFormat); });
    // A large view whose file cannot be shown closes: it never stays behind with another picture.
    connect(&Form2, &TForm2::pictureFailed, this, [this](const QString& message) {
        Form2.close();
        runGuarded(m_dialogs, [&message] { throw Error(message); });
    });
    connect(&Form2, &TForm2::requestFailed, this, [this](const std::exception_ptr& failure) {
        runGuarded(m_dialogs, [&] { std::rethrow_exception(failure); });
    });
    connect(&m_session.loader(), &PictureLoader::idle, this,
            [this] { m_session.loaderIdle(ui->AnzeigeBild->deviceBox(), views(), Form2.RequestedFile()); });
    Timer1->setOnTimer(guarded(&TForm1::Bildreigen));
    Timer1->setOnStartTimer(guarded(&TForm1::Bildreigen));
}

// --- Shared operations ---------------------------------------------------------------------------

int TForm1::ScanPictures(const QString& mask, const QString& alsoListed) {
    const std::uint64_t number = m_session.beginListing();
    struct Listing {
        std::shared_ptr<const files::Folder> folder;
        QStringList names;
    };
    // Listed off the UI thread: a share whose listing hangs never stops the window. The folder
    // chosen; before any is (the start folder not looked up yet), the current directory.
    const std::optional<Listing> listing =
        awaitStorage([folder = m_session.folder(), filter = FileMask(mask), alsoListed] {
            Listing found{folder ? folder : files::Folder::current(), {}};
            if (found.folder)
                found.names = listPictures(*found.folder, filter, alsoListed);
            return found;
        });
    // Nothing to show when the program ends first, or a later listing took over meanwhile.
    if (!listing || !m_session.takeListing(number, listing->folder, listing->names))
        return -1;
    return m_session.count();
}

// The notice's font is loaded only when it is first shown: a session whose folders all hold
// pictures never needs that font face in memory.
void TForm1::showNoPictures() {
    // A text still wider than its label widens the label.
    ui->KeineBilder->resize(ui->KeineBilder->size().expandedTo(ui->KeineBilder->sizeHint()));
    ui->KeineBilder->setVisible(true);
}

void TForm1::ShowScanResult(int n, const std::function<void()>& labelsForFirstPicture, int first) {
    if (n < 0)
        return; // a listing that was given up
    if (n == 0) {
        showNoPictures();
        for (QWidget* w : {static_cast<QWidget*>(ui->StartBildreigen), static_cast<QWidget*>(ui->StopBildreigen),
                           static_cast<QWidget*>(ui->AnzeigeSekunden), static_cast<QWidget*>(ui->ZeitSekunden),
                           static_cast<QWidget*>(ui->AnzeigeOrdner), static_cast<QWidget*>(ui->SchieberSekunden)})
            w->setVisible(false);
        ui->AnzeigeBild->clearPicture();
        return;
    }
    ui->KeineBilder->setVisible(false);
    if (labelsForFirstPicture)
        labelsForFirstPicture();
    m_session.setCurrent(first > 0 && first < n ? first : 0);
    ResetDisplayBox(kScanBoxWidth);
    LoadPicture([this] { return SelectedEntry(); });
    ui->StartBildreigen->setVisible(true);
    ui->StopBildreigen->setVisible(true);
    ui->AnzeigeSekunden->setVisible(true);
}

void TForm1::ResetDisplayBox(int width) {
    ui->AnzeigeBild->resize(width, kBoxHeight);
    ui->AnzeigeBild->setProportional(true);
    ui->AnzeigeBild->setStretch(true);
}

// Shows the file at once when its pixels are ready, else as soon as they are decoded; the box
// keeps the picture it had until then. Nothing is read here: a file that is no picture is reported
// when its decode says so, before any other picture is shown for this step.
void TForm1::LoadPicture(const NameSource& source) {
    try {
        const QString name = source();
        ui->AnzeigeBild->showFile(m_session.pathOf(name));
    } catch (...) {
        m_dialogs.showMessage(kWrongFormat);
    }
    PrefetchAround();
}

// Decodes the neighbours of the entry shown in the background (see Session::prefetch), for the
// main box's size as it is now.
void TForm1::PrefetchAround() {
    m_session.prefetch(ui->AnzeigeBild->deviceBox(), views(), Form2.RequestedFile());
}

QList<Session::View> TForm1::views() const {
    QList<Session::View> views;
    for (const PictureBox* box : {static_cast<const PictureBox*>(ui->AnzeigeBild), Form2.BildZeigen()})
        views.append({box->picture().sourcePath(), box->awaitedFile()});
    return views;
}

QString TForm1::PicturePath(int i) const {
    return m_session.path(i);
}

QStringList TForm1::picturePaths() const {
    return m_session.paths();
}

QString TForm1::SelectedEntry() const {
    return m_session.name(m_session.current());
}

// --- Handlers ------------------------------------------------------------------------------------

void TForm1::ProgrammEndeClick() {
    if (m_dialogs.confirm(QStringLiteral("Programm beenden?")))
        QCoreApplication::quit();
}

void TForm1::VerzeichnisOeffnenClick() {
    const std::optional<QString> folder = m_dialogs.chooseDirectory(QStringLiteral("Wähle ein Verzeichnis"));
    if (folder)
        OpenFolder(*folder);
}

bool TForm1::OpenFolder(const QString& folder, const QString& shownFirst) {
    // Held open under the path it was chosen by: its files are read through it from now on,
    // wherever it goes. It is the process's current directory too (what another program started
    // from here inherits).
    const std::optional<std::shared_ptr<const files::Folder>> opened =
        awaitStorage([folder]() -> std::shared_ptr<const files::Folder> {
            std::shared_ptr<const files::Folder> held = files::Folder::open(folder);
            return held && held->makeCurrent() ? held : nullptr;
        });
    if (!opened)
        return false; // the program ends
    if (!*opened) {
        m_dialogs.showMessage(QStringLiteral("Das Verzeichnis kann nicht geöffnet werden!"));
        return false;
    }
    m_session.setFolder(*opened);
    // The decoder helpers that read the last folder's files read none of this one's. Started from
    // this thread: a helper ends with the thread that started it.
    jpeg::newFolder((*opened)->key());
    // The picture asked for is shown while its folder is listed: a folder of many thousand names
    // never holds it back. The listing's selection shows it again (and tells of a failure).
    if (!shownFirst.isEmpty() && namesAJpeg(shownFirst)) {
        ResetDisplayBox(kScanBoxWidth);
        ui->AnzeigeBild->previewFile((*opened)->pathOf(shownFirst));
    }
    // A JPEG handed over under another extension (".jpeg", a camera's ".mpo") is listed with the
    // folder's pictures, so that the list's selection and the picture shown stay one.
    const bool another = !shownFirst.isEmpty() && namesAJpeg(shownFirst) && !FileMask(kPictureMask).matches(shownFirst);
    const int n = ScanPictures(kPictureMask, another ? shownFirst : QString());
    // The picture asked for is the first one decoded: no other is read before it.
    const int first = n > 0 && !shownFirst.isEmpty() ? static_cast<int>(m_session.names().indexOf(shownFirst)) : 0;
    ShowScanResult(
        n,
        [this, &folder] {
            setCaption(ui->AnzeigeOrdner, folder);
            setCaption(ui->SuchFeldOrdner, kSearchPrefix + folder);
        },
        first);
    return true;
}

// The user moved the list's selection: the session's entry moves with it.
void TForm1::ListBoxDateienClick() {
    m_session.setCurrent(ui->ListBoxDateien->itemIndex());
    if (m_session.current() < 0)
        return;
    LoadPicture([this] { return SelectedEntry(); });
}

void TForm1::AnzeigeBildMouseWheelDown() {
    if (ui->AnzeigeBild->width() > kZoomMinWidth)
        ui->AnzeigeBild->resize(ui->AnzeigeBild->width() - kZoomStep, ui->AnzeigeBild->height());
    DisplayWidth = ui->AnzeigeBild->width();
}

void TForm1::AnzeigeBildMouseWheelUp() {
    if (ui->AnzeigeBild->width() < kZoomMaxWidth)
        ui->AnzeigeBild->resize(ui->AnzeigeBild->width() + kZoomStep, ui->AnzeigeBild->height());
    DisplayWidth = ui->AnzeigeBild->width();
}

// The search: the current folder's pictures whose names hold the search text before ".jpg".
int TForm1::SearchPictures() {
    const int n = ScanPictures(QStringLiteral("*") + ui->SuchFeld->text() + kPictureMask);
    ShowScanResult(n);
    return n;
}

void TForm1::SuchFeldKeyPress(char16_t key) {
    if (key != kEnter)
        return;
    if (SearchPictures() >= 1)
        setCaption(ui->AnzeigeOrdner, m_session.folderPath());
}

void TForm1::SuchenClick() {
    SearchPictures();
}

void TForm1::closeEvent(QCloseEvent* event) {
    // Closing the main window ends the program at once, whatever other window is open, and stops
    // a save under way (it writes nothing).
    m_session.stopSave();
    event->accept();
    QCoreApplication::quit();
}

QStringList TForm1::pictureNames() const {
    return m_session.names();
}

PictureLoader& TForm1::pictureLoader() const {
    return m_session.loader();
}
