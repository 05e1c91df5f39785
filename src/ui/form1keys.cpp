// The main window's keys: one table for the shortcuts, what screen readers say of the buttons and
// the overview shown with F1; Enter in the list and in the search field.

#include "ui/form1parts.h"

#include "ui_unit1.h"

#include "ui/dialogs.h"
#include "ui/filelist.h"
#include "ui/imagebutton.h"
#include "ui/slideshowtimer.h"
#include "ui/unit2.h"

#include <QHash>
#include <QKeyEvent>
#include <QShortcut>

using namespace bildreigen;
using namespace form1;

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
             Form2.CancelRequest(); // one on its way never opens after this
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
