#pragma once

#include "core/pictureloader.h"
#include "core/session.h"
#include "support/scripteddialogs.h"
#include "ui/filelist.h"
#include "ui/picturebox.h"
#include "ui/slideshowtimer.h"
#include "ui/unit1.h"
#include "ui/unit2.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QWheelEvent>

namespace testing {

// The main window with handles on its controls, asking the user through `Dialogs`.
template <typename Dialogs> struct BasicWindow {
    Dialogs dialogs;
    bildreigen::Session session;
    TForm2 form2;
    TForm1 form{dialogs, form2, session};

    template <typename T = QWidget> T* control(const char* name) const {
        T* widget = form.findChild<T*>(QString::fromLatin1(name));
        if (!widget)
            qFatal("no control %s", name);
        return widget;
    }
    bildreigen::FileList* list() const { return control<bildreigen::FileList>("ListBoxDateien"); }
    // The display box, once the decodes asked for have arrived.
    bildreigen::PictureBox* box() const {
        settle();
        return control<bildreigen::PictureBox>("AnzeigeBild");
    }
    bildreigen::SlideshowTimer& timer() const { return form.slideshowTimer(); }
    QString caption(const char* label) const { return control<QLabel>(label)->text(); }
    bool visible(const char* name) const { return !control(name)->isHidden(); }
    // Waits until every decode asked for has arrived and is on screen.
    void settle() const { form.pictureLoader().waitForIdle(); }
    // The file shown, as its size in pixels (the fixtures give each picture its own size), once
    // the decodes asked for have arrived.
    QSize shown() const { return box()->picture().size(); }

    // Actions as a user takes them: each waits until the pictures it asked for are on screen.
    void click(const char* button) const {
        QTest::mouseClick(control(button), Qt::LeftButton);
        settle();
    }
    void chooseFolder(const std::optional<QString>& folder) {
        dialogs.directoryAnswers.push_back(folder);
        click("VerzeichnisOeffnen");
    }
    void wheel(int notches) const {
        const QPointF at(5, 5);
        for (int i = 0; i < qAbs(notches); ++i) {
            QWheelEvent event(at, at, QPoint(), QPoint(0, notches > 0 ? 120 : -120), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(control<bildreigen::PictureBox>("AnzeigeBild"), &event);
        }
    }
    void clickEntry(int row) const {
        bildreigen::FileList* l = list();
        QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, l->visualRect(l->model()->index(row, 0)).center());
        settle();
    }
};

using Window = BasicWindow<ScriptedDialogs>;

} // namespace testing
