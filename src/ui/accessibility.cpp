/*
 * Answers Qt's requests for accessible interfaces by matching the class name against this
 * program's own widgets, so that a screen reader is told a fitting role.
 */
#include "ui/accessibility.h"

#include "ui/imagebutton.h"
#include "ui/picturebox.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace bildreigen {

namespace {

class AccessibleImageButton : public QAccessibleWidget {
public:
    explicit AccessibleImageButton(ImageButton* button) : QAccessibleWidget(button, QAccessible::Button) {}

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override {
        // The press emits the signal directly, so no mouse or key event passes through the button.
        if (action == pressAction())
            emit static_cast<ImageButton*>(widget())->clicked();
    }
};

QAccessibleInterface* factory(const QString& className, QObject* object) {
    if (className == QLatin1String("bildreigen::ImageButton"))
        return new AccessibleImageButton(static_cast<ImageButton*>(object));
    // The two windows are plain widgets; a screen reader should meet them as windows.
    if (className == QLatin1String("TForm1") || className == QLatin1String("TForm2"))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    if (className == QLatin1String("bildreigen::PictureBox"))
        return new QAccessibleWidget(static_cast<PictureBox*>(object), QAccessible::Graphic);
    // Null leaves the object to Qt, which tries its other factories and then the base class's
    // name.
    return nullptr;
}

} // namespace

void installAccessibility() {
    QAccessible::installFactory(factory);
}

} // namespace bildreigen
