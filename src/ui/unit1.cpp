#include "ui/unit1.h"

#include "ui_unit1.h"

#include "core/errors.h"
#include "core/filemask.h"
#include "core/folderlisting.h"
#include "core/jpegdecoder.h"
#include "core/navigator.h"
#include "core/picture.h"
#include "core/pictureloader.h"
#include "core/sizecaption.h"
#include "desktop/openwith.h"
#include "platform/filesystem.h"
#include "platform/regularfile.h"
#include "ui/apptexts.h"
#include "ui/awaitstorage.h"
#include "ui/dialogs.h"
#include "ui/errorreport.h"
#include "ui/imagebutton.h"
#include "ui/openwith.h"
#include "ui/picturebox.h"
#include "ui/slideshowtimer.h"
#include "ui/translation.h"
#include "ui/unit2.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMargins>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

using namespace bildreigen;

namespace {

constexpr QPoint kPlace(191, 288); // where the window is laid out on the screen
constexpr int kScanBoxWidth = 800;
constexpr int kBoxHeight = 600;
constexpr int kZoomStep = 10;
constexpr int kZoomMinWidth = 200;
constexpr int kZoomMaxWidth = 800;

// The large view's box is the whole screen less this much in each direction.
constexpr int kLargeViewMargin = 150;
constexpr unsigned kFirstInterval = 2000; // milliseconds; agrees with the slider's first position

constexpr char16_t kEnter = 13;
constexpr int kSecondsLeft = 128; // where the seconds stand when their caption leaves room

const QString kPictureMask = QStringLiteral("*.jpg");
const QString kSearchPrefix = QStringLiteral("Suchen in: ");
// How long the window being built (not on the screen yet) waits for the folder the program was
// started in; the system answers from memory within a moment.
constexpr std::chrono::milliseconds kStartPatience(1000);
const QString kWrongFormat = QStringLiteral("Falsches Bildformat!");

} // namespace

void setCaption(QLabel* label, const QString& text) {
    label->setTextFormat(Qt::PlainText); // names and paths come from outside: never markup
    label->setText(text);
    label->adjustSize();
}

namespace {
// The seconds shown keep clear of their caption, however wide its font makes it.
void placeSeconds(QLabel* caption, QLabel* seconds, int left) {
    const int textRight = caption->x() + caption->fontMetrics().horizontalAdvance(caption->text());
    seconds->move(qMax(left, textRight + 6), seconds->y());
}
} // namespace

TForm1::TForm1(Dialogs& dialogs, TForm2& form2, Navigator& navigator, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TForm1>()), m_dialogs(dialogs), Timer1(new SlideshowTimer(this)),
      m_openWith(std::make_unique<DesktopOpenWith>(dialogs, this, openwith::createSystemService())),
      m_navigator(navigator), Form2(form2) {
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
    ui->AnzeigeBild->setLoader(&m_navigator.loader());
    Form2.setLoader(&m_navigator.loader());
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
}

TForm1::~TForm1() {
    // A save told to stop ends within its next step; on storage that does not answer, the program
    // ends without it after a moment.
    m_navigator.stopSave(std::chrono::seconds(2));
}

// The window's place and size as laid out, wherever they fit the screen's free area; otherwise it
// moves just as far as it must, and where even that is not enough it gets the free area's size.
void TForm1::placeOnScreen() {
    const QRect frame = frameGeometry();
    const QRect inner = geometry();
    QMargins margins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                     frame.bottom() - inner.bottom());
    if (margins.isNull())
        margins = QMargins(2, 30, 2, 2); // not framed yet: room for a common title bar and border
    const QSize laidOut = m_scroll->widget()->size();
    const QRect free = screen()->availableGeometry();
    const QSize extra(margins.left() + margins.right(), margins.top() + margins.bottom());
    const QSize room = free.size() - extra;
    // Where the layout scrolls one way, its scroll bar takes room the other way: the window grows
    // by it where the screen has room, so that it scrolls only one way (one pixel more, for a
    // scale that rounds the window's size down).
    QSize size = laidOut;
    if (size.height() > room.height())
        size.rwidth() += m_scroll->verticalScrollBar()->sizeHint().width() + 1;
    if (size.width() > room.width())
        size.rheight() += m_scroll->horizontalScrollBar()->sizeHint().height() + 1;
    size = size.boundedTo(room);
    resize(size);
    // The position is the frame's: it stays where it was laid out, or keeps the frame on screen.
    move(qMax(free.left(), qMin(kPlace.x(), free.right() + 1 - size.width() - extra.width())),
         qMax(free.top(), qMin(kPlace.y(), free.bottom() + 1 - size.height() - extra.height())));
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Once the window manager has framed the window, its real frame decides: a frame larger than
    // the one assumed may need the window moved (or made smaller) once more.
    if (!m_placed) {
        m_placed = true;
        QTimer::singleShot(200, this, [this] {
            if (!screen()->availableGeometry().contains(frameGeometry()))
                placeOnScreen();
        });
    }
}

void TForm1::FormCreate() {
    loadToolkitTranslation(QStringLiteral("de"));
    // The folder the program was started in, held open and looked up on a thread. Where the file
    // system does not answer at once, the caption waits for the first listing.
    const std::optional<std::shared_ptr<const files::Folder>> start =
        storageWithin(kStartPatience, [] { return files::Folder::current(); });
    if (start && *start)
        m_navigator.setFolder(*start);
    setCaption(ui->SuchFeldOrdner, kSearchPrefix + m_navigator.folderPath());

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
    m_navigator.seedRandom(seed);
}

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
    return [this, handler](Args... args) { runGuarded(m_dialogs, [&] { (this->*handler)(args...); }); };
}

void TForm1::connectHandlers() {
    connect(ui->ProgrammEnde, &ImageButton::clicked, this, guarded(&TForm1::ProgrammEndeClick));
    connect(ui->VerzeichnisOeffnen, &ImageButton::clicked, this, guarded(&TForm1::VerzeichnisOeffnenClick));
    connect(ui->ListBoxDateien, &FileList::userSelectionChanged, this, guarded(&TForm1::ListBoxDateienClick));
    // The list's selection is the navigator's current entry, whoever moves it.
    connect(ui->ListBoxDateien, &FileList::selectionMoved, this, [this](int i) { m_navigator.setCurrent(i); });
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
    connect(&m_navigator.loader(), &PictureLoader::idle, this,
            [this] { m_navigator.loaderIdle(ui->AnzeigeBild->deviceBox(), views()); });
    connect(&m_navigator.loader(), &PictureLoader::decoded, this, guarded(&TForm1::LargeViewDecoded));
    Timer1->setOnTimer(guarded(&TForm1::Bildreigen));
    Timer1->setOnStartTimer(guarded(&TForm1::Bildreigen));
}

// Where the layout scrolls inside the window, it scrolls so far that the list's selected row is in
// view.
void TForm1::showSelectedRow() {
    FileList* list = ui->ListBoxDateien;
    const int i = list->itemIndex();
    if (i < 0)
        return;
    const QRect row = list->visualRect(list->model()->index(i, 0));
    if (!list->viewport()->rect().intersects(row))
        return;
    const QPoint centre = list->viewport()->mapTo(m_scroll->widget(), row.center());
    m_scroll->ensureVisible(centre.x(), centre.y(), 0, row.height());
}

// Every function has a key, active wherever the focus is in this window. A key does what a click
// on its button does, through the same handler, and only while that button can be clicked. Keys
// that edit text (Delete, Backspace, Ctrl+A, Ctrl+Z, ...) stay with the search field while it has
// the focus: the field claims them before any shortcut sees them. One table makes the shortcuts,
// the buttons' accessible descriptions and the overview shown with F1.
QList<KeyBinding> TForm1::keyBindings() {
    const auto key = [](auto... sequence) { return QKeySequence(sequence...); };
    return {
        {QStringLiteral("Verzeichnis öffnen"),
         {key(Qt::CTRL | Qt::Key_O)},
         QStringLiteral("Strg+O"),
         {ui->VerzeichnisOeffnen},
         guarded(&TForm1::VerzeichnisOeffnenClick)},
        {QStringLiteral("Bildreigen starten / stoppen"),
         {key(Qt::Key_F5)},
         QStringLiteral("F5"),
         {ui->StartBildreigen, ui->StopBildreigen},
         [this] {
             if (Timer1->enabled())
                 guarded (&TForm1::StopBildreigenClick)();
             else
                 guarded (&TForm1::StartBildreigenClick)();
         }},
        {QStringLiteral("Bildreigen stoppen, großes Bild schließen"),
         {key(Qt::Key_Escape)},
         QStringLiteral("Esc"),
         {ui->StopBildreigen},
         [this] {
             Form2.close();
             if (Timer1->enabled())
                 guarded (&TForm1::StopBildreigenClick)();
         }},
        {QStringLiteral("Zufälliges Bild"),
         {key(Qt::CTRL | Qt::Key_R)},
         QStringLiteral("Strg+R"),
         {ui->Zufall},
         guarded(&TForm1::ZufallClick)},
        {QStringLiteral("Datei löschen"),
         {key(Qt::Key_Delete)},
         QStringLiteral("Entf"),
         {ui->Loeschen},
         guarded(&TForm1::LoeschenClick)},
        {QStringLiteral("Datei speichern unter"),
         {key(Qt::CTRL | Qt::Key_S), key(Qt::CTRL | Qt::SHIFT | Qt::Key_S)},
         QStringLiteral("Strg+S"),
         {ui->Speichern},
         guarded(&TForm1::SpeichernClick)},
        {QStringLiteral("Öffnen mit ..."),
         {key(Qt::Key_Menu), key(Qt::SHIFT | Qt::Key_F10)},
         QStringLiteral("Menütaste, Umschalt+F10"),
         {},
         [handler = guarded(&TForm1::ListBoxDateienMouseDown)] { handler(Qt::RightButton); }},
        // Return on the list is taken by the list's own key filter (see eventFilter).
        {QStringLiteral("Bild im neuen Fenster"),
         {key(Qt::Key_F11), key(Qt::CTRL | Qt::Key_Return), key(Qt::CTRL | Qt::Key_Enter)},
         QStringLiteral("Eingabe in der Liste, F11, Strg+Eingabe"),
         {ui->Vollbild},
         guarded(&TForm1::VollbildClick)},
        // Enter in the field searches through the field's own key handler.
        {QStringLiteral("Suchen"),
         {key(Qt::CTRL | Qt::Key_F)},
         QStringLiteral("Strg+F, Eingabe im Suchfeld"),
         {ui->Suchen},
         [this] {
             ui->SuchFeld->setFocus(Qt::ShortcutFocusReason);
             ui->SuchFeld->selectAll();
         }},
        {QStringLiteral("Bild größer"),
         {key(Qt::CTRL | Qt::Key_Plus), key(Qt::CTRL | Qt::Key_Equal)},
         QStringLiteral("Strg+Plus"),
         {},
         guarded(&TForm1::AnzeigeBildMouseWheelUp)},
        {QStringLiteral("Bild kleiner"),
         {key(Qt::CTRL | Qt::Key_Minus)},
         QStringLiteral("Strg+Minus"),
         {},
         guarded(&TForm1::AnzeigeBildMouseWheelDown)},
        {QStringLiteral("Programm beenden"),
         {key(Qt::CTRL | Qt::Key_Q)},
         QStringLiteral("Strg+Q"),
         {ui->ProgrammEnde},
         guarded(&TForm1::ProgrammEndeClick)},
        {QStringLiteral("Diese Übersicht"),
         {key(Qt::Key_F1)},
         QStringLiteral("F1"),
         {},
         [this] { m_dialogs.showMessage(keyboardOverview(m_keys)); }},
    };
}

void TForm1::connectShortcuts() {
    m_keys = keyBindings();
    QHash<QWidget*, QStringList> described;
    for (const KeyBinding& binding : std::as_const(m_keys)) {
        QWidget* button = binding.buttons.value(0);
        for (const QKeySequence& sequence : binding.keys) {
            auto* shortcut = new QShortcut(sequence, this);
            connect(shortcut, &QShortcut::activated, this, [button, action = binding.action] {
                if (!button || button->isVisible())
                    action();
            });
        }
        for (QWidget* described_button : binding.buttons)
            described[described_button].append(binding.spoken);
    }
    // A screen reader tells each button's keys with its name.
    for (auto it = described.cbegin(); it != described.cend(); ++it)
        it.key()->setAccessibleDescription(it.value().join(QStringLiteral(", ")));
}

QString keyboardOverview(const QList<KeyBinding>& bindings) {
    QString text = QStringLiteral("Tastenkürzel\n");
    for (const KeyBinding& binding : bindings)
        text += QStringLiteral("\n%1: %2").arg(binding.function, binding.spoken);
    return text;
}

// --- Shared operations ---------------------------------------------------------------------------

int TForm1::ScanPictures(const QString& mask) {
    ui->ListBoxDateien->clear();
    // Listed off the UI thread: a share whose listing hangs never stops the window.
    struct Listing {
        std::shared_ptr<const files::Folder> folder;
        QStringList names;
    };
    // The current directory is the folder listed: it is taken, held open, with its path as it is now.
    const Listing listing = awaitStorage([filter = FileMask(mask)] {
                                Listing found{files::Folder::current(), {}};
                                if (found.folder)
                                    found.names = matchingNames(fs::listFolder(*found.folder), filter);
                                return found;
                            }).value_or(Listing{});
    if (listing.folder)
        m_navigator.setFolder(listing.folder);
    const QStringList& names = listing.names;
    if (names.isEmpty()) {
        m_navigator.setNothingListed(); // the companion lists keep the last scan that found something
        return 0;
    }
    m_navigator.setListing(names);
    ui->ListBoxDateien->setEntries(names);
    return static_cast<int>(names.size());
}

// The notice's font is loaded only when it is first shown: a session whose folders all hold
// pictures never needs that font face in memory.
void TForm1::showNoPictures() {
    // A text still wider than its label widens the label.
    ui->KeineBilder->resize(ui->KeineBilder->size().expandedTo(ui->KeineBilder->sizeHint()));
    ui->KeineBilder->setVisible(true);
}

void TForm1::ShowScanResult(int n, const std::function<void()>& labelsForFirstPicture, int first) {
    if (n <= 0) {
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
    ui->ListBoxDateien->setItemIndex(first > 0 && first < n ? first : 0);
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
        ui->AnzeigeBild->showFile(m_navigator.pathOf(name));
    } catch (...) {
        m_dialogs.showMessage(kWrongFormat);
    }
    PrefetchAround();
}

// Decodes the neighbours of the entry shown in the background (see Navigator::prefetch), for the
// main box's size as it is now.
void TForm1::PrefetchAround() {
    m_navigator.prefetch(ui->AnzeigeBild->deviceBox(), views());
}

QList<Navigator::View> TForm1::views() const {
    QList<Navigator::View> views;
    for (const PictureBox* box : {static_cast<const PictureBox*>(ui->AnzeigeBild), Form2.BildZeigen()})
        views.append({box->picture().sourcePath(), box->awaitedFile()});
    return views;
}

QString TForm1::PicturePath(int i) const {
    return m_navigator.path(i);
}

QStringList TForm1::picturePaths() const {
    return m_navigator.paths();
}

QString TForm1::SelectedEntry() const {
    return m_navigator.name(m_navigator.current());
}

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
    MeasuredPicture = picture.size();
    const PictureFacts facts{
        name, QStringLiteral("Originalgröße: %1 x %2").arg(MeasuredPicture->width()).arg(MeasuredPicture->height()),
        QStringLiteral("Dateigröße: ") + kilobyteDigits(picture.sourceStamp().size) + QStringLiteral(" kb")};
    Form2.ShowPicture(path, facts, box, picture);
    Form2.show();
    Form2.raise();
    Form2.activateWindow();
}

namespace {
// A file to hand to another program: the path that names it now, empty when none does, and the
// file itself, open when it is a regular file.
struct FileToHand {
    QString path;
    files::ReadOnlyFile file;
};
// `name` in `folder` (listed as `path`): the path through where the folder is now, and the file
// opened through the folder.
FileToHand fileToHand(const files::Folder* folder, const QString& path, const QString& name) {
    FileToHand found;
    files::Identity held, named;
    if (found.file.open(path, folder))
        held = found.file.identity();
    else if (!files::lookUp(path, &held, folder))
        return {};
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
    const int i = m_navigator.current();
    if (i < 0 || i >= m_navigator.count())
        return;
    // The application is handed a path; it must name the very file the program shows and deletes
    // through its folder held open: where that folder is now (renamed meanwhile, say), and never a
    // file of another folder made under its old path.
    const QString path = PicturePath(i);
    const QString name = m_navigator.names().at(i);
    std::optional<FileToHand> found = awaitStorage(
        [folder = m_navigator.listedFolder(), path, name] { return fileToHand(folder.get(), path, name); });
    if (!found)
        return; // the program ends
    if (found->path.isEmpty()) {
        m_dialogs.showMessage(QStringLiteral("Die Datei „%1“ ist unter ihrem Pfad nicht mehr zu finden.").arg(name));
        return;
    }
    // Opened there already; what is no regular file (a pipe) is refused by the service itself.
    if (found->file.isOpen())
        m_openWith->offer(found->file, found->path);
    else
        m_openWith->offer(found->path);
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
    // Made current and held open: its files are read through it from now on, wherever it goes.
    const std::optional<std::shared_ptr<const files::Folder>> opened =
        awaitStorage([folder]() -> std::shared_ptr<const files::Folder> {
            return fs::setCurrentDirectory(folder) ? files::Folder::current() : nullptr;
        });
    if (!opened)
        return false; // the program ends
    if (!*opened) {
        m_dialogs.showMessage(QStringLiteral("Das Verzeichnis kann nicht geöffnet werden!"));
        return false;
    }
    m_navigator.setFolder(*opened);
    // The decoder helpers that read the last folder's files read none of this one's. Started from
    // this thread: a helper ends with the thread that started it.
    jpeg::newFolder((*opened)->key());
    // The picture asked for is shown while its folder is listed: a folder of many thousand names
    // never holds it back. The listing's selection shows it again (and tells of a failure).
    if (!shownFirst.isEmpty() && FileMask(kPictureMask).matches(shownFirst)) {
        ResetDisplayBox(kScanBoxWidth);
        ui->AnzeigeBild->previewFile((*opened)->pathOf(shownFirst));
    }
    const int n = ScanPictures(kPictureMask);
    // The picture asked for is the first one decoded: no other is read before it.
    const int first = n > 0 && !shownFirst.isEmpty() ? static_cast<int>(m_navigator.names().indexOf(shownFirst)) : 0;
    ShowScanResult(
        n,
        [this, &folder] {
            setCaption(ui->AnzeigeOrdner, folder);
            setCaption(ui->SuchFeldOrdner, kSearchPrefix + folder);
        },
        first);
    return true;
}

void TForm1::DecodeAhead(Navigator& navigator, const QString& path, std::chrono::milliseconds patience) {
    if (path.isEmpty() || !QGuiApplication::primaryScreen())
        return;
    const QString name = QDir::cleanPath(path).section(QLatin1Char('/'), -1);
    if (!FileMask(kPictureMask).matches(name))
        return;
    // The folder as OpenFolder() makes it current: the path the listing's entry will have. Looked
    // up on a thread of its own and waited for a moment only: where the share does not answer, the
    // window is built without this head start.
    const std::optional<std::shared_ptr<const files::Folder>> folder =
        storageWithin(patience, [path]() -> std::shared_ptr<const files::Folder> {
            const QString given = QDir::cleanPath(files::absolutePath(path));
            const qsizetype slash = given.lastIndexOf(QLatin1Char('/'));
            if (files::kindOf(given) != files::Kind::Other)
                return nullptr;
            return files::Folder::open(
                QFileInfo(slash == 0 ? QStringLiteral("/") : given.left(slash)).canonicalFilePath());
        });
    if (!folder || !*folder)
        return;
    jpeg::newFolder((*folder)->key()); // on this thread: a helper ends with the thread that started it
    // The box the scan shows its picture in, on the screen the window opens on; read through the
    // folder held open.
    const QSize box =
        PictureBox::deviceSize(QSize(kScanBoxWidth, kBoxHeight), QGuiApplication::primaryScreen()->devicePixelRatio());
    navigator.loader().holdFolder(*folder);
    navigator.loader().request((*folder)->pathOf(name), box, PictureLoader::Priority::Current);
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
    // The file itself is shown first, when the listing holds it (by its exact name). One the
    // listing leaves out (a ".jpeg" the desktop handed over) is not shown, and the window says
    // why: another picture is never shown in its place without a word.
    if (!OpenFolder(slash == 0 ? QStringLiteral("/") : given.left(slash), name))
        return;
    if (!m_navigator.names().contains(name)) {
        m_dialogs.showMessage(
            QStringLiteral("„%1“ wird nicht gezeigt: Es werden nur Bilder mit der Endung „.jpg“ aufgelistet.")
                .arg(name));
    }
}

void TForm1::ListBoxDateienClick() {
    if (ui->ListBoxDateien->count() == 0)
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

// One slideshow step: the entry after the current selection, shown in a box of the zoomed width.
void TForm1::Bildreigen() {
    if (m_awaitingStorage > 0)
        return; // the window waits for a folder or file: the selection stays as it is meanwhile
    const int next = m_navigator.slideshowStep();
    if (next < 0)
        return;
    ui->ListBoxDateien->setItemIndex(next);
    ResetDisplayBox(DisplayWidth);
    LoadPicture([this] { return SelectedEntry(); });
}

void TForm1::StartBildreigenClick() {
    Timer1->setEnabled(true);
    ui->SchieberSekunden->setVisible(true);
    ui->ZeitSekunden->setVisible(true);
    ui->AnzeigeSekunden->setVisible(true);
    setCaption(ui->AnzeigeSekunden, QString::number(ui->SchieberSekunden->value()));
    placeSeconds(ui->ZeitSekunden, ui->AnzeigeSekunden, kSecondsLeft);
}

void TForm1::StopBildreigenClick() {
    Timer1->setEnabled(false);
    ui->AnzeigeSekunden->setVisible(false);
    ui->ZeitSekunden->setVisible(false);
    ui->SchieberSekunden->setVisible(false);
}

void TForm1::SchieberSekundenMouseUp() {
    Timer1->setEnabled(false);
    Timer1->setInterval(static_cast<unsigned>(ui->SchieberSekunden->value()) * 1000U);
    Timer1->setEnabled(true);
    setCaption(ui->AnzeigeSekunden, QString::number(ui->SchieberSekunden->value()));
}

// Every entry can be drawn, each with the same chance.
void TForm1::ZufallClick() {
    const int r = m_navigator.randomEntry();
    if (r < 0)
        return;
    // By position: two names that differ only in case are two different files here.
    const QString name = m_navigator.name(r);
    ui->ListBoxDateien->setItemIndex(r);
    LoadPicture([&name] { return name; });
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
        setCaption(ui->AnzeigeOrdner, m_navigator.folderPath());
}

void TForm1::SuchenClick() {
    SearchPictures();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->ListBoxDateien && event->type() == QEvent::KeyPress) {
        const auto* press = static_cast<QKeyEvent*>(event);
        if ((press->key() == Qt::Key_Return || press->key() == Qt::Key_Enter) && press->modifiers() == Qt::NoModifier) {
            runGuarded(m_dialogs, [this] { ListBoxDateienDblClick(); });
            return true;
        }
    }
    if (watched == ui->SuchFeld && event->type() == QEvent::KeyPress) {
        const auto* press = static_cast<QKeyEvent*>(event);
        const bool enter = press->key() == Qt::Key_Return || press->key() == Qt::Key_Enter;
        const QString text = press->text();
        const char16_t key = enter ? kEnter : (text.isEmpty() ? char16_t(0) : text.front().unicode());
        if (key != 0)
            runGuarded(m_dialogs, [this, key] { SuchFeldKeyPress(key); });
    }
    return QWidget::eventFilter(watched, event); // the field handles every key as usual
}

// Deletes the selected file after the user agrees. The position is read once, before the question:
// the slideshow may move the selection meanwhile, and the file named is the one deleted.
void TForm1::LoeschenClick() {
    FileList* list = ui->ListBoxDateien;
    if (m_navigator.count() == 0)
        return;
    const int p = m_navigator.current();
    const QString name = m_navigator.name(p);
    if (!m_dialogs.confirm(QStringLiteral("Datei ") + name + QStringLiteral(" löschen?")))
        return;
    const std::optional<fs::DeleteResult> deleted = awaitStorage([folder = m_navigator.listedFolder(), name] {
        return folder ? fs::deleteFile(*folder, name) : fs::DeleteResult::Failed;
    });
    if (!deleted)
        return; // the program ends
    if (*deleted == fs::DeleteResult::Failed) {
        m_dialogs.showMessage(QStringLiteral("Die Datei konnte nicht gelöscht werden!"));
        return;
    }
    list->removeEntry(p);
    const int t = m_navigator.removeEntry(p);
    if (t < 0) {
        showNoPictures();
        ui->AnzeigeBild->clearPicture();
        return;
    }
    // Selected first, so that what is decoded ahead centres on the entry shown now.
    list->setItemIndex(t);
    LoadPicture([list, t] { return list->entry(t); });
}

// Writes the shown picture under a name the user picks, then lists the folder afresh. A failed
// write is not caught: it reaches the error report, and the list stays as it was.
void TForm1::SpeichernClick() {
    if (m_navigator.count() == 0)
        return;
    SavePictureDialog1.Filter = QStringLiteral("Bilder|*.jpg");
    SavePictureDialog1.DefaultExt = QStringLiteral("jpg");
    const std::shared_ptr<const files::Folder> folder = m_navigator.folder();
    const std::optional<QString> target = m_dialogs.saveFileName(
        SavePictureDialog1.Title, SavePictureDialog1.Filter, SavePictureDialog1.DefaultExt, SavePictureDialog1.FileName,
        m_navigator.folderPath()); // until a first save: the listed folder
    // Wherever the user browsed, the current folder stays.
    if (!awaitStorage([folder] { return folder && folder->makeCurrent(); }).has_value())
        return; // the program ends
    // The job owns its picture and its state: a save the program ends before is told to stop,
    // and never reaches back into the window.
    const std::optional<std::function<void()>> save =
        target ? m_navigator.saveCurrent(ui->AnzeigeBild->picture(), *target) : std::nullopt;
    if (target && !save) {
        m_dialogs.showMessage(
            QStringLiteral("„%1“ ist nicht geladen, darum wird nichts gespeichert.").arg(SelectedEntry()));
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
        setCaption(ui->AnzeigeOrdner, m_navigator.folderPath());
}

void TForm1::ListBoxDateienMouseDown(Qt::MouseButton button) {
    OpenWithDialog(button);
}
void TForm1::AnzeigeBildMouseDown(Qt::MouseButton button) {
    OpenWithDialog(button);
}

void TForm1::closeEvent(QCloseEvent* event) {
    // Closing the main window ends the program at once, whatever other window is open, and stops
    // a save under way (it writes nothing).
    m_navigator.stopSave();
    event->accept();
    QCoreApplication::quit();
}

const QStringList& TForm1::pictureNames() const {
    return m_navigator.names();
}

PictureLoader& TForm1::pictureLoader() const {
    return m_navigator.loader();
}
