#include "platform/allocator.h"
#include "ui/accessibility.h"
#include "ui/dialogs.h"
#include "ui/unit1.h"
#include "ui/unit2.h"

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
    TForm2 form2;
    TForm1 form1(dialogs, form2);
    dialogs.setParentWindow(&form1);
    form1.show();
    return QApplication::exec();
}
