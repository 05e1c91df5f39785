#include "core/errors.h"
#include "core/pictureloader.h"
#include "photos/photo.h"
#include "support/fixtures.h"
#include "support/picturebox.h"
#include "ui/awaitstorage.h"
#include "ui/filelist.h"
#include "ui/imagebutton.h"
#include "ui/picturebox.h"

#include <QLineEdit>
#include <QPainter>
#include <QSignalSpy>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>
#include <atomic>
#include <cmath>
#include <memory>

using namespace bildreigen;

class TestWidgets : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    static void sendWheel(QWidget* widget, int delta) {
        const QPointF at(10, 10);
        QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(widget, &event);
    }

    static QPoint rowCentre(FileList& list, int row) { return list.visualRect(list.model()->index(row, 0)).center(); }

    // Names kept by the list itself, as their owner (the session) keeps them in the program.
    static QStringListModel* namesOf(FileList& list, const QStringList& names) {
        auto* model = new QStringListModel(names, &list);
        list.showNames(model);
        return model;
    }

    // Shows `list` with three entries, the first selected.
    static void showThreeEntries(FileList& list) {
        list.resize(288, 448);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        namesOf(list, {"a.jpg", "b.jpg", "c.jpg"});
        list.setItemIndex(0);
    }

private slots:
    // The list and a button that takes the focus show where the keyboard is: the focused widget
    // looks different from the unfocused one, the list's edge in the highlight colour.
    void focusIsVisible() {
        QWidget window;
        window.resize(400, 300);
        auto* list = new FileList(&window);
        list->setGeometry(10, 10, 200, 200);
        namesOf(*list, {QStringLiteral("a.jpg"), QStringLiteral("b.jpg")});
        list->setItemIndex(0);
        auto* button = new ImageButton(&window);
        button->setArt(QStringLiteral(":/art/verlassen.svg"));
        button->setGeometry(250, 10, 50, 50);
        button->setFocusPolicy(Qt::StrongFocus);
        auto* other = new QWidget(&window);
        other->setFocusPolicy(Qt::StrongFocus);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        other->setFocus();
        QTRY_VERIFY(other->hasFocus());
        const QImage listBefore = list->grab().toImage(), buttonBefore = button->grab().toImage();

        list->setFocus();
        QTRY_VERIFY(list->hasFocus());
        const QImage listFocused = list->grab().toImage();
        const QColor highlight = list->palette().color(QPalette::Active, QPalette::Highlight);
        for (const QPoint at : {QPoint(1, 100), QPoint(100, 1), QPoint(198, 100), QPoint(100, 198)})
            QCOMPARE(listFocused.pixelColor(at).rgb(), highlight.rgb());
        QVERIFY(listBefore.pixelColor(QPoint(1, 100)).rgb() != highlight.rgb());

        // As in Qt's own buttons, the focus frame shows once the keyboard moved the focus.
        QTest::keyClick(list, Qt::Key_Tab);
        QTRY_VERIFY(button->hasFocus());
        QVERIFY(button->grab().toImage() != buttonBefore);
        QCOMPARE(list->grab().toImage(), listBefore);
        QSignalSpy clicked(button, &ImageButton::clicked);
        QTest::keyClick(button, Qt::Key_Space);
        QCOMPARE(clicked.count(), 1);
    }

    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // --- File list -------------------------------------------------------------------------------

    // Selecting from code, and the names' owner removing or replacing them (the selected one too),
    // is never the user's choice; where the selection stands is told every time.
    void listSelectsSilentlyFromCode() {
        FileList list;
        QSignalSpy user(&list, &FileList::userSelectionChanged);
        QSignalSpy moved(&list, &FileList::selectionMoved);
        QStringListModel* names = namesOf(list, {"a.jpg", "b.jpg", "c.jpg", "d.jpg"});
        list.setItemIndex(2);
        QCOMPARE(list.itemIndex(), 2);
        list.setItemIndex(-1);
        QCOMPARE(list.itemIndex(), -1);
        list.setItemIndex(2);
        names->removeRows(0, 1); // above the selection: it moves up with its entry
        QCOMPARE(list.itemIndex(), 1);
        QCOMPARE(list.entry(1), QStringLiteral("c.jpg"));
        QCOMPARE(moved.last().first().toInt(), 1);
        names->removeRows(1, 1); // the selected one
        QCOMPARE(moved.last().first().toInt(), list.itemIndex());
        QCOMPARE(list.entries(), (QStringList{"b.jpg", "d.jpg"}));
        list.setItemIndex(1);
        names->setStringList({"x.jpg"});
        QCOMPARE(list.itemIndex(), -1);
        QCOMPARE(moved.last().first().toInt(), -1);
        QCOMPARE(list.entries(), QStringList{"x.jpg"});
        QCOMPARE(user.count(), 0);
    }

    void listReportsTheUsersChoice() {
        FileList list;
        showThreeEntries(list);
        QSignalSpy user(&list, &FileList::userSelectionChanged);

        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, rowCentre(list, 2));
        QCOMPARE(list.itemIndex(), 2);
        QCOMPARE(user.count(), 1);

        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, rowCentre(list, 2)); // no change, no report
        QCOMPARE(user.count(), 1);

        list.setFocus();
        QTest::keyClick(list.viewport(), Qt::Key_Up);
        QCOMPARE(list.itemIndex(), 1);
        QCOMPARE(user.count(), 2);
    }

    void onlyTheLeftButtonSelects_data() {
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::newRow("right") << Qt::RightButton;
        QTest::newRow("middle") << Qt::MiddleButton;
    }
    void onlyTheLeftButtonSelects() {
        QFETCH(Qt::MouseButton, button);
        FileList list;
        showThreeEntries(list);
        QSignalSpy pressed(&list, &FileList::mousePressed);
        QSignalSpy user(&list, &FileList::userSelectionChanged);
        QTest::mouseClick(list.viewport(), button, Qt::ShiftModifier, rowCentre(list, 2));
        QTest::mouseDClick(list.viewport(), button, {}, rowCentre(list, 2));
        QCOMPARE(list.itemIndex(), 0);
        QCOMPARE(user.count(), 0);
        QVERIFY(pressed.count() >= 1);
        QCOMPARE(pressed.first().first().value<Qt::MouseButton>(), button);
    }

    void entryOutsideTheListIsAnError() {
        FileList list;
        namesOf(list, {"a.jpg"});
        QCOMPARE(list.entry(0), QStringLiteral("a.jpg"));
        for (int index : {-1, 1}) {
            try {
                list.entry(index);
                QFAIL("no error");
            } catch (const Error& error) {
                QCOMPARE(error.message(),
                         QStringLiteral("Listenindex (%1) außerhalb des gültigen Bereichs").arg(index));
            }
        }
    }

    // --- Picture box -----------------------------------------------------------------------------

    // A solid picture covers exactly the rectangle the rule gives, from the top-left corner.
    void drawsByTheRule_data() {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QSize>("box");
        QTest::addColumn<QSize>("drawn");
        QTest::newRow("3000 x 2000") << QSize(3000, 2000) << QSize(800, 600) << QSize(800, 533);
        QTest::newRow("portrait") << QSize(1000, 2000) << QSize(800, 600) << QSize(300, 600);
        QTest::newRow("small grows") << QSize(40, 30) << QSize(800, 600) << QSize(800, 600);
        QTest::newRow("zoomed") << QSize(1600, 1200) << QSize(500, 600) << QSize(500, 375);
    }
    void drawsByTheRule() {
        QFETCH(QSize, picture);
        QFETCH(QSize, box);
        QFETCH(QSize, drawn);
        const QString file = m_dir.filePath(QStringLiteral("solid.jpg"));
        testing::writeJpeg(file, picture, QColor(200, 30, 30));

        QWidget window;
        window.setAutoFillBackground(true);
        window.setPalette(QPalette(QColor(0, 255, 0)));
        window.resize(900, 700);
        PictureBox pictureBox(&window);
        pictureBox.resize(box);
        pictureBox.setProportional(true);
        pictureBox.setStretch(true);
        pictureBox.setPicture(Picture::fromFile(file, QSize(800, 600)));
        QCOMPARE(pictureBox.drawnRect(), QRect(QPoint(0, 0), drawn));

        const QImage shot = window.grab().toImage();
        const auto isPicture = [&](int x, int y) {
            return qRed(shot.pixel(x, y)) > 150 && qGreen(shot.pixel(x, y)) < 100;
        };
        const auto isBackground = [&](int x, int y) { return shot.pixel(x, y) == qRgb(0, 255, 0); };
        QVERIFY(isPicture(0, 0));
        QVERIFY(isPicture(drawn.width() - 1, drawn.height() - 1));
        if (drawn.width() < box.width())
            QVERIFY(isBackground(drawn.width(), 0));
        if (drawn.height() < box.height())
            QVERIFY(isBackground(0, drawn.height()));
        QVERIFY(isBackground(box.width(), box.height()));
    }

    // A box widened past the pixels decoded for it asks the loader for sharper ones and draws the
    // ones it holds until they arrive; painting never decodes.
    void widerBoxGetsSharperPixelsFromTheLoader() {
        const QString file = m_dir.filePath(QStringLiteral("weit.jpg"));
        testing::writeJpeg(file, QSize(3200, 2400), QColor(200, 30, 30));
        testing::FittedBox fitted(QSize(200, 600));
        PictureBox& pictureBox = fitted.box;
        std::atomic<bool> decodedOnUiThread{false};
        fitted.loader.setDecodeFunction([&](const QString& path, const Picture::Decode& decode) {
            if (QThread::currentThread() == QCoreApplication::instance()->thread())
                decodedOnUiThread = true;
            return Picture::fromFile(path, decode);
        });
        pictureBox.showFile(file);
        QCOMPARE(pictureBox.picture().isEmpty(), true); // nothing decoded here and now
        QTRY_COMPARE(pictureBox.picture().image().size(), QSize(400, 300));
        fitted.loader.waitForIdle();

        pictureBox.resize(800, 600);
        const QImage meanwhile = pictureBox.grab().toImage();
        QCOMPARE(pictureBox.picture().image().size(), QSize(400, 300));
        QCOMPARE(meanwhile.pixelColor(790, 590).red() > 150, true); // the held pixels, drawn scaled
        QTRY_COMPARE(pictureBox.picture().image().size(), QSize(800, 600));
        QCOMPARE(pictureBox.rendering().size(), QSize(800, 600));
        QCOMPARE(pictureBox.picture().size(), QSize(3200, 2400));
        QVERIFY(!decodedOnUiThread);
    }

    // A box widened while its picture is still being decoded gets pixels for its new size.
    void boxWidenedWhileDecodingGetsItsPixels() {
        const QString file = m_dir.filePath(QStringLiteral("unterwegs.jpg"));
        testing::writeJpeg(file, QSize(3200, 2400), QColor(30, 200, 30));
        testing::FittedBox fitted(QSize(200, 600));
        PictureBox& pictureBox = fitted.box;
        pictureBox.showFile(file);
        pictureBox.resize(800, 600); // before the decode for 200 x 600 has arrived
        QTRY_COMPARE(pictureBox.picture().image().size(), QSize(800, 600));
        QCOMPARE(pictureBox.awaitedFile(), QString());
    }

    // Every button picture stands out from a light and from a dark window: along its outline there
    // is a colour with a contrast of at least 3:1 against the window, at every pixel density.
    void buttonArtContrast_data() {
        QTest::addColumn<QString>("art");
        QTest::addColumn<QColor>("window");
        QTest::addColumn<qreal>("ratio");
        for (const char* art : {"verzeichnis", "start", "stop", "ende", "loeschen", "speichern", "zufall", "vollbild",
                                "suchen", "verlassen"})
            for (const auto& [name, window] : {std::pair{"light", QColor(239, 239, 239)}, {"dark", QColor(42, 42, 46)}})
                for (qreal ratio : {1.0, 1.5, 2.0})
                    QTest::addRow("%s on %s at %.1f", art, name, ratio) << QString::fromLatin1(art) << window << ratio;
    }
    void buttonArtContrast() {
        QFETCH(QString, art);
        QFETCH(QColor, window);
        QFETCH(qreal, ratio);
        const Art drawing(QStringLiteral(":/art/%1.svg").arg(art));
        QVERIFY(drawing.isValid());
        const QImage drawn = renderArt(drawing, QSize(40, 40), ratio);
        QCOMPARE(drawn.size(), QSize(qRound(40 * ratio), qRound(40 * ratio)));
        QImage onWindow(drawn.size(), QImage::Format_RGB32);
        onWindow.fill(window);
        QPainter(&onWindow).drawImage(QPoint(0, 0), [&] {
            QImage plain = drawn;
            plain.setDevicePixelRatio(1);
            return plain;
        }());
        const auto luminance = [](QColor c) {
            const auto channel = [](double v) {
                v /= 255.0;
                return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
            };
            return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
        };
        const double background = luminance(window);
        const auto contrast = [&](QRgb pixel) {
            const double l = luminance(QColor(pixel));
            return (qMax(l, background) + 0.05) / (qMin(l, background) + 0.05);
        };
        // The outline: drawn pixels next to the window. Each must have a pixel of 3:1 near it.
        int outline = 0, visible = 0;
        const int reach = qMax(2, qRound(2 * ratio));
        for (int y = 1; y + 1 < drawn.height(); ++y)
            for (int x = 1; x + 1 < drawn.width(); ++x) {
                if (qAlpha(drawn.pixel(x, y)) < 128)
                    continue;
                const bool edge = qAlpha(drawn.pixel(x - 1, y)) < 128 || qAlpha(drawn.pixel(x + 1, y)) < 128 ||
                                  qAlpha(drawn.pixel(x, y - 1)) < 128 || qAlpha(drawn.pixel(x, y + 1)) < 128;
                if (!edge)
                    continue;
                ++outline;
                bool found = false;
                for (int dy = -reach; dy <= reach && !found; ++dy)
                    for (int dx = -reach; dx <= reach && !found; ++dx) {
                        const QPoint at(x + dx, y + dy);
                        found = onWindow.rect().contains(at) && contrast(onWindow.pixel(at)) >= 3.0;
                    }
                visible += found ? 1 : 0;
            }
        QVERIFY(outline > 0);
        QVERIFY2(visible >= outline * 95 / 100, qPrintable(QStringLiteral("%1 of %2").arg(visible).arg(outline)));
    }

    void emptyBoxDrawsNothing() {
        PictureBox pictureBox;
        pictureBox.resize(100, 100);
        QCOMPARE(pictureBox.drawnRect(), QRect());
        QVERIFY(!pictureBox.stretch());
        QVERIFY(!pictureBox.proportional());
    }

    // One step per whole notch; fractions from smooth-scrolling devices add up.
    void wheelNotches_data() {
        QTest::addColumn<QList<int>>("deltas");
        QTest::addColumn<int>("ups");
        QTest::addColumn<int>("downs");
        QTest::newRow("one notch up") << QList<int>{120} << 1 << 0;
        QTest::newRow("one notch down") << QList<int>{-120} << 0 << 1;
        QTest::newRow("two notches at once") << QList<int>{240} << 2 << 0;
        QTest::newRow("fractions add up") << QList<int>{40, 40, 40, 40} << 1 << 0;
        QTest::newRow("fractions cancel") << QList<int>{60, -60, 60} << 0 << 0;
    }
    void wheelNotches() {
        QFETCH(QList<int>, deltas);
        QFETCH(int, ups);
        QFETCH(int, downs);
        PictureBox pictureBox;
        QSignalSpy up(&pictureBox, &PictureBox::wheelUp);
        QSignalSpy down(&pictureBox, &PictureBox::wheelDown);
        for (int delta : deltas)
            sendWheel(&pictureBox, delta);
        QCOMPARE(up.count(), ups);
        QCOMPARE(down.count(), downs);
    }

    // --- Image button ----------------------------------------------------------------------------

    // A call on storage that takes longer than a moment: the window that opens meanwhile (the
    // program's first listing) gets its keyboard focus as usual, the keys typed during the wait are
    // held back, and the result comes back. A window disabled for the wait would lose its focus. A
    // window that opens during the wait (a message about something else) takes its keys.
    void slowStorageKeepsTheFocusAndHoldsInput() {
        QWidget window;
        auto* field = new QLineEdit(&window);
        std::unique_ptr<QLineEdit> message;
        QTimer::singleShot(200, &window, [&] {
            message = std::make_unique<QLineEdit>();
            message->show();
            QTest::keyClicks(message.get(), QStringLiteral("ok"));
        });
        QTimer::singleShot(10, &window, [&] {
            window.show();
            window.activateWindow();
        });
        bool typedDuringWait = false;
        QTimer::singleShot(150, &window, [&] {
            typedDuringWait = window.isActiveWindow();
            QTest::keyClicks(field, QStringLiteral("abc"));
        });
        const std::optional<int> answer = awaitStorage([] {
            QThread::msleep(400);
            return 42;
        });
        QCOMPARE(answer, std::optional<int>(42));
        QVERIFY(typedDuringWait);
        QCOMPARE(field->text(), QString());
        QVERIFY(message);
        QCOMPARE(message->text(), QStringLiteral("ok"));
        QVERIFY(window.isEnabled());
        QCOMPARE(window.focusWidget(), static_cast<QWidget*>(field));
        message.reset();
        window.activateWindow();
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(field));
        QTest::keyClicks(field, QStringLiteral("xy"));
        QCOMPARE(field->text(), QStringLiteral("xy"));
    }

    // A call that answers within its patience is handed on at once; one that does not holds
    // nothing: it is handed on from the event loop when it comes, and never once its window is
    // gone.
    void storageSoonOrLater_data() {
        QTest::addColumn<QString>("how");
        for (const char* how : {"at once", "late", "window gone first"})
            QTest::newRow(how) << QString::fromLatin1(how);
    }
    void storageSoonOrLater() {
        QFETCH(QString, how);
        const auto answer = std::make_shared<std::atomic<bool>>(how == QLatin1String("at once"));
        auto context = std::make_unique<QObject>();
        std::optional<int> got;
        bildreigen::storageSoonOrLater(
            context.get(), std::chrono::milliseconds(how == QLatin1String("at once") ? 5000 : 20),
            [answer] {
                for (int i = 0; i < 500 && !answer->load(); ++i)
                    QThread::msleep(10);
                return 42;
            },
            [&got](int value) { got = value; });
        if (how == QLatin1String("at once")) {
            QCOMPARE(got, std::optional<int>(42));
            return;
        }
        QVERIFY(!got); // returned while the call still waits
        if (how == QLatin1String("window gone first"))
            context.reset();
        answer->store(true);
        if (how == QLatin1String("late")) {
            QTRY_COMPARE(got, std::optional<int>(42));
        } else {
            QTest::qWait(200);
            QVERIFY(!got);
        }
    }

    // An error in the call reaches the caller, also after a wait.
    void storageErrorReachesTheCaller_data() {
        QTest::addColumn<int>("ms");
        QTest::newRow("at once") << 0;
        QTest::newRow("after a wait") << 100;
    }
    void storageErrorReachesTheCaller() {
        QFETCH(int, ms);
        QVERIFY_THROWS_EXCEPTION(Error, awaitStorage([ms]() -> int {
                                     QThread::msleep(static_cast<unsigned long>(ms));
                                     throw Error(QStringLiteral("kaputt"));
                                 }));
    }

    void imageButton() {
        ImageButton button;
        QPixmap pixmap(30, 30);
        pixmap.fill(Qt::blue);
        button.setPixmap(pixmap);
        button.setHint(QStringLiteral("Suchen"));
        QCOMPARE(button.size(), QSize(30, 30));
        QCOMPARE(button.toolTip(), QStringLiteral("Suchen"));
        QCOMPARE(button.accessibleName(), QStringLiteral("Suchen"));
        QCOMPARE(button.focusPolicy(), Qt::NoFocus);
        QCOMPARE(button.cursor().shape(), Qt::PointingHandCursor);

        QSignalSpy clicked(&button, &ImageButton::clicked);
        QTest::mouseClick(&button, Qt::RightButton);
        QTest::mouseClick(&button, Qt::MiddleButton);
        QCOMPARE(clicked.count(), 0);
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(clicked.count(), 1);
        // Released outside: no click.
        QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(5, 5));
        QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(50, 50));
        QCOMPARE(clicked.count(), 1);
    }
};

QTEST_MAIN(TestWidgets)
#include "tst_widgets.moc"
