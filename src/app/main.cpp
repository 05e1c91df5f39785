#include "core/navigator.h"
#include "platform/allocator.h"
#include "ui/accessibility.h"
#include "ui/dialogs.h"
#include "ui/errorreport.h"
#include "ui/imagebutton.h"
#include "ui/unit1.h"
#include "ui/unit2.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>

int main(int argc, char* argv[]) {
    bildreigen::memory::tuneForPictures();
    // The application's name, not its display name: Qt would append a display name to every
    // window title, and the titles must read as they are.
    QApplication::setApplicationName(QStringLiteral("Bildreigen"));
    QApplication::setDesktopFileName(QStringLiteral("bildreigen"));
    QApplication app(argc, argv);
    QApplication::setWindowIcon(bildreigen::applicationIcon());
    bildreigen::installAccessibility();

    bildreigen::QtDialogs dialogs;
    // The picture cache both windows draw from outlives them.
    bildreigen::Navigator navigator;
    TForm2 form2;
    TForm1 form1(dialogs, form2, navigator);
    dialogs.setParentWindow(&form1);
    form1.show();
    // The one argument is a file or folder to open ("bildreigen PATH", what the desktop runs);
    // a leading "--" lets a name that starts with a dash through. Qt has taken its own options.
    QStringList arguments = QApplication::arguments().mid(1);
    if (!arguments.isEmpty() && arguments.constFirst() == QLatin1String("--"))
        arguments.removeFirst();
    if (!arguments.isEmpty())
        QTimer::singleShot(0, &form1, [&form1, &dialogs, path = arguments.constFirst()] {
            bildreigen::runGuarded(dialogs, [&] { form1.OpenPath(path); });
        });
    return QApplication::exec();
}
