#include "accessibility.h"
#include "dialogs.h"
#include "memory.h"
#include "unit1.h"
#include "unit2.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[]) {
    bildreigen::memory::tuneForPictures();
    // The application's name, not its display name: Qt would append a display name to every
    // window title, and the titles must read as they are.
    QApplication::setApplicationName(QStringLiteral("Bildreigen"));
    QApplication::setDesktopFileName(QStringLiteral("bildreigen"));
    QApplication app(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/bildreigen.png")));
    bildreigen::installAccessibility();

    bildreigen::QtDialogs dialogs;
    TForm1 form1(dialogs);
    TForm2 form2;
    form1.setForm2(&form2);
    dialogs.setParentWindow(&form1);
    form1.show();
    return QApplication::exec();
}
