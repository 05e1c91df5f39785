// The slideshow's controls and steps, and the random picture.

#include "ui/form1parts.h"

#include "ui_unit1.h"

#include "ui/filelist.h"
#include "ui/slideshowtimer.h"
#include "ui/trackbar.h"

#include <QLabel>

using namespace bildreigen;
using namespace form1;

namespace {
// The seconds shown keep clear of their caption, however wide its font makes it.
void placeSeconds(QLabel* caption, QLabel* seconds, int left) {
    const int textRight = caption->x() + caption->fontMetrics().horizontalAdvance(caption->text());
    seconds->move(qMax(left, textRight + 6), seconds->y());
}
} // namespace

// One slideshow step: the entry after the current selection, shown in a box of the zoomed width.
void TForm1::Bildreigen() {
    if (m_awaitingStorage > 0)
        return; // the window waits for a folder or file: the selection stays as it is meanwhile
    const int next = m_session.slideshowStep();
    if (next < 0)
        return;
    m_session.setCurrent(next);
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
    const int r = m_session.randomEntry();
    if (r < 0)
        return;
    // By position: two names that differ only in case are two different files here.
    const QString name = m_session.name(r);
    m_session.setCurrent(r);
    LoadPicture([&name] { return name; });
}
