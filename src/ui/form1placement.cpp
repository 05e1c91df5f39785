// Where the main window stands on the screen, how its scrolling layout keeps the focus in view, and
// the screen's colours.

#include "ui/form1parts.h"

#include "ui_unit1.h"

#include "core/pictureloader.h"
#include "ui/filelist.h"
#include "ui/picturebox.h"
#include "ui/unit2.h"

#include <QGuiApplication>
#include <QMargins>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

using namespace bildreigen;
using namespace form1;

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

void TForm1::ScreenColoursChanged() {
    m_session.loader().forgetHeld();
    ui->AnzeigeBild->showAgain();
    Form2.ShowAgain();
    PrefetchAround();
}
