#include "ui/unit2.h"

#include "ui_unit2.h"

#include "core/picture.h"
#include "core/pictureloader.h"
#include "core/sizecaption.h"
#include "ui/picturebox.h"

#include <QEvent>
#include <QScopedValueRollback>
#include <QShortcut>
#include <QTimer>
#include <utility>

namespace {
// The exit button keeps this distance from the right edge, however wide the window gets.
constexpr int kExitRightMargin = 28;
// Gap kept between the pixel-size caption and the file-size caption when the first grows long.
constexpr int kCaptionGap = 8;
} // namespace

TForm2::TForm2(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::TForm2>()) {
    ui->setupUi(this);
    move(142, 260); // Designer keeps only the size of a top-level window
    // Closing only hides the window; it never ends the program.
    setAttribute(Qt::WA_QuitOnClose, false);
    ui->Verlassen->setArt(QStringLiteral(":/art/verlassen.svg"));
    // The window's one control: it takes the keyboard's focus and shows it.
    ui->Verlassen->setFocusPolicy(Qt::StrongFocus);
    connect(ui->Verlassen, &bildreigen::ImageButton::clicked, this, &TForm2::VerlassenClick);
    connect(ui->BildZeigen, &bildreigen::PictureBox::loadFailed, this, &TForm2::pictureFailed);
    // Names come from outside: shown as they are, never as markup.
    for (QLabel* label : {ui->DateiName, ui->OriginalGroesse, ui->GroesseKB})
        label->setTextFormat(Qt::PlainText);
    // The picture box grows to nearly the screen's size; the exit button stays clickable on top.
    ui->Verlassen->raise();
    m_pixelSizeLeft = ui->OriginalGroesse->x();
    m_fileSizeLeft = ui->GroesseKB->x();
    for (QLabel* caption : {ui->DateiName, ui->OriginalGroesse, ui->GroesseKB})
        caption->installEventFilter(this);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &TForm2::VerlassenClick);
    FormCreate();
}

TForm2::~TForm2() = default;

void TForm2::FormCreate() {
    setWindowState(Qt::WindowMaximized);
}

void TForm2::setLoader(bildreigen::PictureLoader* loader) {
    if (m_loader)
        m_loader->disconnect(this);
    m_loader = loader;
    ui->BildZeigen->setLoader(loader);
    connect(loader, &bildreigen::PictureLoader::decoded, this, &TForm2::Decoded);
}

void TForm2::Open(const QString& name, const QString& path, QSize box, qreal pixelRatio,
                  const bildreigen::Picture* shown) {
    if (shown) {
        m_request.reset();
        Fill(*shown, name, path, box);
        return;
    }
    // A held picture too comes through the loader, once its file is seen unchanged.
    const QSize deviceBox = box * pixelRatio;
    m_request = Request{name, path, box, deviceBox};
    m_loader->request(path, deviceBox, bildreigen::PictureLoader::Priority::Current);
}

void TForm2::CancelRequest() {
    m_request.reset();
}

QString TForm2::RequestedFile() const {
    return m_request ? m_request->path : QString();
}

void TForm2::Decoded(const QString& path, QSize deviceBox) {
    if (!m_request || m_request->path != path || m_request->deviceBox != deviceBox)
        return;
    const Request request = *std::exchange(m_request, std::nullopt);
    std::optional<bildreigen::PictureLoader::Ready> ready;
    try {
        ready = m_loader->held(path, deviceBox);
    } catch (...) {
        close();
        emit requestFailed(std::current_exception());
        return;
    }
    if (ready)
        Fill(ready->picture, request.name, request.path, request.box);
}

void TForm2::Fill(const bildreigen::Picture& picture, const QString& name, const QString& path, QSize box) {
    const QSize measured = picture.size();
    const PictureFacts facts{name,
                             QStringLiteral("Originalgröße: %1 x %2").arg(measured.width()).arg(measured.height()),
                             QStringLiteral("Dateigröße: ") + bildreigen::kilobyteDigits(picture.sourceStamp().size) +
                                 QStringLiteral(" kb")};
    ShowPicture(path, facts, box, picture);
    show();
    raise();
    activateWindow();
}

void TForm2::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    CancelRequest(); // closed: nothing opens it again behind the user's back
}

void TForm2::ShowPicture(const QString& path, const PictureFacts& facts, QSize box,
                         const bildreigen::Picture& preview) {
    bildreigen::PictureBox* large = ui->BildZeigen;
    large->resize(box);
    large->setProportional(true);
    large->setStretch(true);
    if (!preview.isEmpty())
        large->setPicture(bildreigen::Picture(preview));
    large->showFile(path);
    m_fileName = facts.fileName;
    ui->OriginalGroesse->setText(facts.pixelSize);
    ui->GroesseKB->setText(facts.fileSize);
    placeCaptions();
}

bool TForm2::eventFilter(QObject* watched, QEvent* event) {
    // A caption that changed its size (another text, another font) moves the row again.
    if (event->type() == QEvent::Resize && !m_placingCaptions &&
        (watched == ui->DateiName || watched == ui->OriginalGroesse || watched == ui->GroesseKB))
        placeCaptions();
    return QWidget::eventFilter(watched, event);
}

void TForm2::placeCaptions() {
    const QScopedValueRollback placing(m_placingCaptions, true);
    QLabel* name = ui->DateiName;
    QLabel* pixels = ui->OriginalGroesse;
    QLabel* bytes = ui->GroesseKB;
    name->setText(m_fileName);
    name->setToolTip({});
    name->setAccessibleName({});
    for (QLabel* label : {name, pixels, bytes})
        label->adjustSize();
    // Each caption at its place, moved right just as far as the one before it needs.
    int pixelsLeft = qMax(m_pixelSizeLeft, name->geometry().right() + 1 + kCaptionGap);
    int bytesLeft = qMax(m_fileSizeLeft, pixelsLeft + pixels->width() + kCaptionGap);
    // In a narrow window (a laptop's screen at a large scale) the row moves back left, up to the
    // file name, so that it ends where the exit button does; a name too long for what is left is
    // shortened in the middle, whole in its tool tip and for screen readers.
    const int right = width() - kExitRightMargin;
    if (const int over = bytesLeft + bytes->width() - right; over > 0) {
        bytesLeft = qMax(bytesLeft - over, name->x() + pixels->width() + kCaptionGap);
        pixelsLeft = qMin(pixelsLeft, bytesLeft - kCaptionGap - pixels->width());
        const int room = pixelsLeft - kCaptionGap - name->x();
        if (name->width() > room) {
            name->setText(name->fontMetrics().elidedText(m_fileName, Qt::ElideMiddle, qMax(room, 0)));
            name->setToolTip(m_fileName);
            name->setAccessibleName(m_fileName);
            name->adjustSize();
        }
    }
    pixels->move(pixelsLeft, pixels->y());
    bytes->move(bytesLeft, bytes->y());
}

void TForm2::ShowAgain() {
    if (isVisible())
        ui->BildZeigen->showAgain();
}

const bildreigen::PictureBox* TForm2::BildZeigen() const {
    return ui->BildZeigen;
}
const QLabel* TForm2::DateiName() const {
    return ui->DateiName;
}
const QLabel* TForm2::OriginalGroesse() const {
    return ui->OriginalGroesse;
}
const QLabel* TForm2::GroesseKB() const {
    return ui->GroesseKB;
}

void TForm2::VerlassenClick() {
    close();
}

void TForm2::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Some window managers map a window before they read its maximized state; the first time it
    // is shown, the state it was created with is asked for once more, once it is on screen.
    if (!m_shownBefore && windowState().testFlag(Qt::WindowMaximized))
        QTimer::singleShot(0, this, [this] { setWindowState(windowState() | Qt::WindowMaximized); });
    m_shownBefore = true;
}

void TForm2::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    ui->Verlassen->move(width() - kExitRightMargin - ui->Verlassen->width(), ui->Verlassen->y());
    placeCaptions();
}
