#include "ui/unit2.h"

#include "ui_unit2.h"

#include "ui/picturebox.h"

#include <QEvent>
#include <QShortcut>
#include <QTimer>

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
    ui->DateiName->installEventFilter(this);
    ui->OriginalGroesse->installEventFilter(this);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &TForm2::VerlassenClick);
    FormCreate();
}

TForm2::~TForm2() = default;

void TForm2::FormCreate() {
    setWindowState(Qt::WindowMaximized);
}

void TForm2::setLoader(bildreigen::PictureLoader* loader) {
    ui->BildZeigen->setLoader(loader);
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
    for (auto [label, text] :
         {std::pair{ui->DateiName, facts.fileName}, std::pair{ui->OriginalGroesse, facts.pixelSize},
          std::pair{ui->GroesseKB, facts.fileSize}}) {
        label->setText(text);
        label->adjustSize();
    }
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

bool TForm2::eventFilter(QObject* watched, QEvent* event) {
    // A long name or wide fonts can make a caption run into the next one; each moves right just as
    // far as needed, and back to its place when there is room again.
    if ((watched == ui->DateiName || watched == ui->OriginalGroesse) && event->type() == QEvent::Resize) {
        ui->OriginalGroesse->move(qMax(m_pixelSizeLeft, ui->DateiName->geometry().right() + 1 + kCaptionGap),
                                  ui->OriginalGroesse->y());
        ui->GroesseKB->move(qMax(m_fileSizeLeft, ui->OriginalGroesse->geometry().right() + 1 + kCaptionGap),
                            ui->GroesseKB->y());
    }
    return QWidget::eventFilter(watched, event);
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
}
