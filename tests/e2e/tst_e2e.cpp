// The real program on a real X server with a window manager, driven with real input (xdotool) and
// checked from outside: window titles, files on disk, and screenshots of its windows.

#include "photos/photo.h"

#include <QColorSpace>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <cmath>
#include <functional>
#include <sys/stat.h>

namespace {

const QColor kRed(255, 0, 0), kGreen(0, 160, 0), kBlue(0, 0, 255), kYellow(230, 200, 0);
const QPoint kBox(328, 32);     // the display box's top-left corner in the main window
const QPoint kLargeBox(40, 32); // the large view's box in its window
const QString kPlasma = QStringLiteral("/usr/share/wallpapers/");

bool near(QColor a, QColor b) {
    return qAbs(a.red() - b.red()) < 40 && qAbs(a.green() - b.green()) < 40 && qAbs(a.blue() - b.blue()) < 40;
}

bool waitFor(const std::function<bool()>& condition, int seconds = 20) {
    for (int i = 0; i < seconds * 10; ++i) {
        if (condition())
            return true;
        QThread::msleep(100);
    }
    return condition();
}

} // namespace

class TestEndToEnd : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    QProcessEnvironment m_env;
    QProcess m_xvfb, m_wm, m_app;
    QString m_pictures; // a-rot.jpg 3000 x 2000, b-gruen.jpg, c-blau.jpg
    QString m_shots;    // where screenshots for the README go, when asked for

    QString tool(const QString& program, const QStringList& args) {
        QProcess process;
        process.setProcessEnvironment(m_env);
        process.start(program, args);
        process.waitForFinished(20000);
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }
    QString windowId(const QString& title) {
        return tool(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                QStringLiteral("--name"), QLatin1Char('^') + title + QLatin1Char('$')})
            .section(QLatin1Char('\n'), 0, 0);
    }
    bool hasWindow(const QString& title) { return !windowId(title).isEmpty(); }
    // How many visible windows carry `title` (message boxes carry the program's).
    int windowCount(const QString& title) {
        const QString ids =
            tool(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                             QStringLiteral("--name"), QLatin1Char('^') + title + QLatin1Char('$')});
        return ids.isEmpty() ? 0 : int(ids.count(QLatin1Char('\n'))) + 1;
    }
    QImage shot(const QString& title) {
        // Without a window to name, import would wait for a click on one.
        const QString id = windowId(title);
        if (id.isEmpty())
            return {};
        QProcess import;
        import.setProcessEnvironment(m_env);
        import.start(QStringLiteral("import"), {QStringLiteral("-window"), id, QStringLiteral("png:-")});
        import.waitForFinished(20000);
        return QImage::fromData(import.readAllStandardOutput(), "png").convertToFormat(QImage::Format_RGB32);
    }
    void click(const QString& title, QPoint at, int button = 1) {
        tool(QStringLiteral("xdotool"),
             {QStringLiteral("mousemove"), QStringLiteral("--window"), windowId(title), QString::number(at.x()),
              QString::number(at.y()), QStringLiteral("click"), QString::number(button)});
    }
    void keys(const QStringList& names) { tool(QStringLiteral("xdotool"), QStringList{QStringLiteral("key")} + names); }
    // Gives the window the keyboard focus, as a click on its title would.
    void activate(const QString& title) {
        tool(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), windowId(title)});
    }
    void type(const QString& text) {
        tool(QStringLiteral("xdotool"),
             {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), text});
    }

    QColor colourAt(const QString& title, QPoint at) {
        const QImage image = shot(title);
        return image.rect().contains(at) ? QColor(image.pixel(at)) : QColor();
    }

    // The size of the block of `colour` that starts at `corner`: how far it reaches right and down.
    static QSize blockAt(const QImage& image, QPoint corner, QColor colour) {
        int w = 0, h = 0;
        while (corner.x() + w < image.width() && near(QColor(image.pixel(corner.x() + w, corner.y() + 2)), colour))
            ++w;
        while (corner.y() + h < image.height() && near(QColor(image.pixel(corner.x() + 2, corner.y() + h)), colour))
            ++h;
        return {w, h};
    }

    void startViewer(const QString& folder, const QStringList& arguments = {}) {
        m_app.setProcessEnvironment(m_env);
        m_app.setProcessChannelMode(QProcess::ForwardedChannels); // its warnings and sanitizer reports
        m_app.setWorkingDirectory(folder);
        m_app.start(qEnvironmentVariable("BILDREIGEN_BINARY"), arguments);
        QVERIFY(m_app.waitForStarted());
        QVERIFY2(waitFor([&] { return hasWindow(QStringLiteral("Bildbetrachter")); }), "no main window");
    }

    // Closes the main window as its close button does; true when the program has ended within
    // `milliseconds` of it.
    bool closedWithin(int milliseconds) {
        const QString id = windowId(QStringLiteral("Bildbetrachter"));
        QElapsedTimer clock;
        clock.start();
        tool(qEnvironmentVariable("BILDREIGEN_XCLOSE"), {id});
        const bool ended = m_app.waitForFinished(10000);
        qInfo("ended %lld ms after the close request", clock.elapsed());
        return ended && clock.elapsed() < milliseconds;
    }

    bool showsColour(const QString& title, QPoint at, QColor colour, int seconds = 20) {
        return waitFor([&] { return near(colourAt(title, at), colour); }, seconds);
    }

    // Chooses `folder` in the real folder dialog, typing its path and pressing Enter.
    void chooseFolder(const QString& folder) {
        click(QStringLiteral("Bildbetrachter"), QPoint(44, 508));
        QVERIFY2(waitFor([&] { return hasWindow(QStringLiteral("Wähle ein Verzeichnis")); }), "no folder dialog");
        QThread::msleep(300);
        type(folder);
        keys({QStringLiteral("Return")});
        QVERIFY2(waitFor([&] { return !hasWindow(QStringLiteral("Wähle ein Verzeichnis")); }), "dialog stays");
    }

    void saveShot(const QString& title, const QString& name) {
        if (!m_shots.isEmpty())
            shot(title).save(m_shots + QLatin1Char('/') + name);
    }

private slots:
    void initTestCase() {
        QVERIFY(m_root.isValid());
        QVERIFY(!qEnvironmentVariableIsEmpty("BILDREIGEN_BINARY"));
        m_shots = qEnvironmentVariable("BILDREIGEN_SCREENSHOTS");

        // A private X server and a window manager on it.
        m_xvfb.start(QStringLiteral("Xvfb"),
                     {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                      QStringLiteral("1920x1080x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                      QStringLiteral("-noreset")}); // no reset, which turns clients away, when one leaves
        QVERIFY(m_xvfb.waitForReadyRead(20000));
        const QString display = QLatin1Char(':') + QString::fromLatin1(m_xvfb.readAllStandardOutput().trimmed());
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("DISPLAY"), display);
        m_env.insert(QStringLiteral("HOME"), m_root.path());
        m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_root.path());
        m_env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        m_env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
        m_wm.setProcessEnvironment(m_env);
        m_wm.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        QVERIFY(m_wm.waitForStarted());
        QVERIFY(waitFor([&] {
            return !tool(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                        .contains(QStringLiteral("not found"));
        }));
    }

    void init() {
        // Fresh pictures for every case: solid colours, so the drawn area can be measured.
        m_pictures = m_root.filePath(QStringLiteral("Bilder %1").arg(QTest::currentTestFunction()));
        QDir(m_pictures).removeRecursively();
        QDir().mkpath(m_pictures);
        const auto write = [&](const char* name, QSize size, QColor colour) {
            QImage image(size, QImage::Format_RGB32);
            image.fill(colour);
            QVERIFY(image.save(m_pictures + QLatin1Char('/') + QLatin1String(name), "jpeg", 95));
        };
        write("a-rot.jpg", QSize(3000, 2000), kRed);
        write("b-gruen.jpg", QSize(1000, 2000), kGreen);
        write("c-blau.jpg", QSize(1600, 1200), kBlue);
    }

    void cleanup() {
        if (m_app.state() != QProcess::NotRunning) {
            m_app.kill();
            m_app.waitForFinished();
        }
    }

    void cleanupTestCase() {
        m_wm.kill();
        m_wm.waitForFinished();
        m_xvfb.kill();
        m_xvfb.waitForFinished();
    }

    // Folder through the real dialog; the first picture is drawn 800 x 533 from the box's corner.
    void folderChoiceShowsTheFirstPicture() {
        startViewer(m_root.path());
        chooseFolder(m_pictures);
        QImage image;
        QVERIFY2(waitFor([&] {
                     image = shot(QStringLiteral("Bildbetrachter"));
                     return blockAt(image, kBox, kRed) == QSize(800, 533);
                 }),
                 qPrintable(QStringLiteral("red block %1 x %2")
                                .arg(blockAt(image, kBox, kRed).width())
                                .arg(blockAt(image, kBox, kRed).height())));
        QVERIFY(!near(QColor(image.pixel(kBox.x() - 2, kBox.y() + 10)), kRed));
        QVERIFY(!near(QColor(image.pixel(kBox.x() + 10, kBox.y() - 2)), kRed));
    }

    // A click on the list below its last name changes nothing: no message, the picture stays.
    void clickBesideTheNames() {
        startViewer(m_root.path());
        chooseFolder(m_pictures);
        QVERIFY(waitFor([&] { return near(colourAt(QStringLiteral("Bildbetrachter"), kBox + QPoint(5, 5)), kRed); }));
        click(QStringLiteral("Bildbetrachter"), QPoint(150, 400));
        QThread::msleep(1000);
        QCOMPARE(windowCount(QStringLiteral("Bildbetrachter")), 1);
        QVERIFY(near(colourAt(QStringLiteral("Bildbetrachter"), kBox + QPoint(5, 5)), kRed));
        // The first entry is still selected: Down goes on to the second (green).
        keys({QStringLiteral("Down")});
        QVERIFY(waitFor([&] { return near(colourAt(QStringLiteral("Bildbetrachter"), kBox + QPoint(5, 5)), kGreen); }));
        QCOMPARE(windowCount(QStringLiteral("Bildbetrachter")), 1);
    }

    // Three notches toward the user narrow the box to 770: the picture follows the rule.
    void wheelZoom() {
        startViewer(m_root.path());
        chooseFolder(m_pictures);
        QVERIFY(waitFor([&] { return near(colourAt(QStringLiteral("Bildbetrachter"), kBox + QPoint(5, 5)), kRed); }));
        for (int i = 0; i < 3; ++i)
            click(QStringLiteral("Bildbetrachter"), kBox + QPoint(200, 200), 5);
        QVERIFY(
            waitFor([&] { return blockAt(shot(QStringLiteral("Bildbetrachter")), kBox, kRed) == QSize(770, 513); }));
    }

    // Typing into the search field and Enter narrows the list: the blue picture shows.
    void searchByEnter() {
        startViewer(m_root.path());
        chooseFolder(m_pictures);
        QVERIFY(waitFor([&] { return near(colourAt(QStringLiteral("Bildbetrachter"), kBox + QPoint(5, 5)), kRed); }));
        click(QStringLiteral("Bildbetrachter"), QPoint(80, 705));
        QThread::msleep(300);
        type(QStringLiteral("BLAU"));
        QThread::msleep(200);
        keys({QStringLiteral("Return")});
        QVERIFY(waitFor([&] { return near(colourAt(QStringLiteral("Bildbetrachter"), kBox + QPoint(5, 5)), kBlue); }));
        QCOMPARE(blockAt(shot(QStringLiteral("Bildbetrachter")), kBox, kBlue), QSize(800, 600));
    }

    // Start steps at once, then once per two seconds, and stops at the last picture.
    void slideshowSteps() {
        startViewer(m_root.path());
        chooseFolder(m_pictures);
        QVERIFY(waitFor([&] { return near(colourAt(QStringLiteral("Bildbetrachter"), kBox + QPoint(5, 5)), kRed); }));
        click(QStringLiteral("Bildbetrachter"), QPoint(132, 508));
        QVERIFY(
            waitFor([&] { return near(colourAt(QStringLiteral("Bildbetrachter"), kBox + QPoint(5, 5)), kGreen); }, 2));
        QCOMPARE(blockAt(shot(QStringLiteral("Bildbetrachter")), kBox, kGreen), QSize(300, 600));
        QVERIFY(
            waitFor([&] { return near(colourAt(QStringLiteral("Bildbetrachter"), kBox + QPoint(5, 5)), kBlue); }, 5));
        QThread::msleep(2500);
        QVERIFY(near(colourAt(QStringLiteral("Bildbetrachter"), kBox + QPoint(5, 5)), kBlue));
    }

    // The large view: its own maximized window, the picture fitted into the screen less 150.
    void fullScreenWindow() {
        startViewer(m_root.path());
        chooseFolder(m_pictures);
        QVERIFY(waitFor([&] { return near(colourAt(QStringLiteral("Bildbetrachter"), kBox + QPoint(5, 5)), kRed); }));
        click(QStringLiteral("Bildbetrachter"), QPoint(292, 564));
        QVERIFY2(waitFor([&] { return hasWindow(QStringLiteral("Vollbildanzeige")); }), "no large view");
        QSize block;
        const bool drawn = waitFor([&] {
            block = blockAt(shot(QStringLiteral("Vollbildanzeige")), kLargeBox, kRed);
            return block == QSize(1395, 930);
        });
        QVERIFY2(drawn,
                 qPrintable(QStringLiteral("red block %1 x %2 in a window of %3")
                                .arg(block.width())
                                .arg(block.height())
                                .arg(tool(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"),
                                                                      windowId(QStringLiteral("Vollbildanzeige"))})
                                         .simplified())));
        QVERIFY(hasWindow(QStringLiteral("Bildbetrachter")));
    }

    // Where `title`'s window is on the screen, in its own pixels: the part a screenshot of it shows.
    QRect onScreen(const QString& title) {
        const QString geometry =
            tool(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), windowId(title)}).simplified();
        const QRegularExpressionMatch at =
            QRegularExpression(QStringLiteral("Position: (-?\\d+),(-?\\d+)")).match(geometry);
        const QRegularExpressionMatch size =
            QRegularExpression(QStringLiteral("Geometry: (\\d+)x(\\d+)")).match(geometry);
        if (!at.hasMatch() || !size.hasMatch())
            return {};
        const QPoint corner(at.captured(1).toInt(), at.captured(2).toInt());
        const QRect window(QPoint(0, 0), QSize(size.captured(1).toInt(), size.captured(2).toInt()));
        return window & QRect(-corner, QSize(1920, 1080));
    }

    // Each view, once settled, shows the exact area average of the photo's pixels at the size it
    // draws in device pixels, one to one: the main box and the large view, at every scale, in
    // every shape. Real photographs with fine detail (Debian's wallpapers, progressive ones too): on
    // a smooth made-up picture every scaler looks alike; on these, one that is not the area average
    // is far from it. A photo cut to a shape (`photo` valid) is saved again as a JPEG of that size.
    void settledViewsAreTheAreaAverage_data() {
        QTest::addColumn<QString>("view");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QSize>("photo");
        const QString mate = QStringLiteral("/usr/share/backgrounds/mate/abstract/");
        QTest::newRow("main box, 16:9 progressive")
            << "main" << 1.0 << kPlasma + "Flow/contents/images/5120x2880.jpg" << QSize();
        QTest::newRow("large view, 16:9 progressive")
            << "large" << 1.0 << kPlasma + "Volna/contents/images/5120x2880.jpg" << QSize();
        QTest::newRow("large view, 5640 x 3172 progressive")
            << "large" << 1.0 << mate + "Elephants_5640x3172.jpg" << QSize();
        QTest::newRow("main box, 1.5, 3:2")
            << "main" << 1.5 << kPlasma + "Shell/contents/images/5120x2880.jpg" << QSize(3000, 2000);
        QTest::newRow("large view, 1.5, portrait")
            << "large" << 1.5 << kPlasma + "SafeLanding/contents/images/1622x2880.jpg" << QSize();
        QTest::newRow("main box, 2, 3000 x 2001")
            << "main" << 2.0 << kPlasma + "Honeywave/contents/images/5120x2880.jpg" << QSize(3000, 2001);
        QTest::newRow("large view, 2, 3000 x 2001")
            << "large" << 2.0 << kPlasma + "Flow/contents/images/5120x2880.jpg" << QSize(3000, 2001);
    }
    void settledViewsAreTheAreaAverage() {
        QFETCH(QString, view);
        QFETCH(double, scale);
        QFETCH(QString, source);
        QFETCH(QSize, photo);
        if (!QFile::exists(source))
            QSKIP("the wallpapers of plasma-workspace-wallpapers and mate-backgrounds are not installed");
        const QString file = m_pictures + QStringLiteral("/foto.jpg");
        QDir(m_pictures).removeRecursively();
        QDir().mkpath(m_pictures);
        if (photo.isValid())
            QVERIFY(testing::saveJpeg(QImage(source).copy(QRect(QPoint(0, 0), photo)), file, 92));
        else
            QVERIFY(QFile::copy(source, file));
        const QImage full = QImage(file).convertToFormat(QImage::Format_RGB32);
        QVERIFY(!full.colorSpace().isValid() || full.colorSpace() == QColorSpace(QColorSpace::SRgb));
        photo = full.size();

        const QProcessEnvironment plain = m_env;
        m_env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(scale));
        startViewer(m_root.path(), {file});
        m_env = plain;
        // Whether the picture in `title`'s box of `box` logical pixels at `corner` settles.
        const auto settles = [&](const QString& title, QPoint corner, QSize box) {
            const QSize deviceBox(int(std::lround(box.width() * scale)), int(std::lround(box.height() * scale)));
            // Fitted as the program fits a picture: whole pixels, rounded down.
            QSize drawn(int(qint64(photo.width()) * deviceBox.height() / photo.height()), deviceBox.height());
            if (drawn.width() > deviceBox.width())
                drawn = QSize(deviceBox.width(), int(qint64(photo.height()) * deviceBox.width() / photo.width()));
            const QImage reference = testing::areaAverage(full, drawn);
            const QRect place(QPoint(int(std::lround(corner.x() * scale)), int(std::lround(corner.y() * scale))),
                              drawn);
            double db = 0;
            const bool sharp = waitFor([&] {
                // Off the scroll bars a window larger than the screen gets.
                const QRect visible = place & onScreen(title).adjusted(0, 0, -40, -40);
                const QImage screen = shot(title);
                if (visible.width() < 100 || visible.height() < 100 || !screen.rect().contains(visible))
                    return false;
                db = testing::psnr(screen.copy(visible), reference.copy(visible.translated(-place.topLeft())));
                // The exact area average up to rounding; Qt's smooth scaling is about 51 dB from it
                // on these photos.
                return db >= 60.0;
            });
            if (!sharp)
                qWarning("%s: %.1f dB against the area average at %d x %d", qPrintable(title), db, drawn.width(),
                         drawn.height());
            return sharp;
        };
        QVERIFY(settles(QStringLiteral("Bildbetrachter"), kBox, QSize(800, 600)));
        if (view == QLatin1String("large")) {
            activate(QStringLiteral("Bildbetrachter"));
            keys({QStringLiteral("F11")});
            QVERIFY2(waitFor([&] { return hasWindow(QStringLiteral("Vollbildanzeige")); }), "no large view");
            const QSize box(int(1920 / scale) - 150, int(1080 / scale) - 150);
            QVERIFY(settles(QStringLiteral("Vollbildanzeige"), kLargeBox, box));
        }
    }

    // On a screen with a colour profile (the _ICC_PROFILE a colour manager puts on the root
    // window), the box shows the photo converted into that profile; taken away or put back while
    // the program runs, the picture is drawn anew in sRGB or in the profile.
    void screensColourProfile() {
        const QString photo = kPlasma + QStringLiteral("Kite/contents/images/1280x800.jpg"); // with a profile
        const QString a98 = QStringLiteral("/usr/share/color/icc/ghostscript/a98.icc");
        if (!QFile::exists(photo) || !QFile::exists(a98))
            QSKIP("the wallpapers of plasma-workspace-wallpapers or Ghostscript's profiles are not installed");
        QFile icc(a98);
        QVERIFY(icc.open(QIODevice::ReadOnly));
        const QColorSpace adobe = QColorSpace::fromIccProfile(icc.readAll());
        QVERIFY(adobe.isValid());
        const QString file = m_pictures + QStringLiteral("/drachen.jpg");
        QDir(m_pictures).removeRecursively();
        QDir().mkpath(m_pictures);
        QVERIFY(QFile::copy(photo, file));
        const QImage full = QImage(file).convertToFormat(QImage::Format_RGB32);
        QVERIFY(full.colorSpace().isValid());
        const QImage inAdobe = testing::areaAverage(full.convertedToColorSpace(adobe), QSize(800, 500));
        const QImage inSrgb = testing::areaAverage(full.convertedToColorSpace(QColorSpace::SRgb), QSize(800, 500));
        QVERIFY(testing::psnr(inAdobe, inSrgb) < 30); // the profile matters on this photo

        const auto setProfile = [&](const QString& what) {
            QProcess xicc;
            xicc.setProcessEnvironment(m_env);
            xicc.start(qEnvironmentVariable("BILDREIGEN_XICC"), {what});
            QVERIFY(xicc.waitForFinished(10000) && xicc.exitCode() == 0);
        };
        // Whether the box shows `expected` (800 x 500 at the box's corner).
        const auto shows = [&](const QImage& expected, const char* what) {
            double db = 0;
            const bool shown = waitFor([&] {
                const QImage screen = shot(QStringLiteral("Bildbetrachter"));
                const QRect place(kBox, expected.size());
                if (!screen.rect().contains(place))
                    return false;
                db = testing::psnr(screen.copy(place), expected);
                return db >= 40.0;
            });
            if (!shown)
                qWarning("%s: %.1f dB", what, db);
            return shown;
        };
        setProfile(a98);
        const auto plain = qScopeGuard([&] { setProfile(QStringLiteral("-")); });
        startViewer(m_root.path(), {file});
        QVERIFY(shows(inAdobe, "Adobe RGB screen at launch"));
        setProfile(QStringLiteral("-"));
        QVERIFY(shows(inSrgb, "profile taken away"));
        setProfile(a98);
        QVERIFY(shows(inAdobe, "profile put back"));
    }

    // The file named on the command line (what the desktop hands over) is the one shown, in any
    // case of its extension and under each of JPEG's extensions; one that names no JPEG is not
    // silently replaced by another.
    void fileHandedOver_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("shown"); // else a message says why not
        QTest::newRow(".JPG") << "d-gelb.JPG" << true;
        QTest::newRow(".jpeg") << "d-gelb.jpeg" << true;
        QTest::newRow(".jpe") << "d-gelb.jpe" << true;
        QTest::newRow(".mpo") << "d-gelb.mpo" << true;
        QTest::newRow(".png") << "d-gelb.png" << false;
    }
    void fileHandedOver() {
        QFETCH(QString, name);
        QFETCH(bool, shown);
        QImage image(QSize(900, 600), QImage::Format_RGB32);
        image.fill(kYellow);
        QVERIFY(image.save(m_pictures + QLatin1Char('/') + name, name.endsWith(QLatin1String(".png")) ? "png" : "jpeg",
                           95));
        startViewer(m_root.path(), {m_pictures + QLatin1Char('/') + name});
        if (shown) {
            QVERIFY(showsColour(QStringLiteral("Bildbetrachter"), kBox + QPoint(5, 5), kYellow));
            QCOMPARE(windowCount(QStringLiteral("Bildreigen")), 0);
        } else {
            QVERIFY2(waitFor([&] { return windowCount(QStringLiteral("Bildreigen")) == 1; }), "no word on it");
        }
    }

    // Closing the main window through the window manager ends the program while a message is open
    // too (Qt hands a window blocked by a modal dialog no close event of its own).
    void closesWhileAMessageIsOpen() {
        const QString broken = m_pictures + QStringLiteral("/d-kaputt.jpg");
        QFile file(broken);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("Das ist kein Bild.") > 0);
        file.close();
        startViewer(m_root.path(), {broken});
        QVERIFY2(waitFor([&] { return windowCount(QStringLiteral("Bildreigen")) == 1; }), "no message");
        QVERIFY(closedWithin(1000));
    }

    // After a failed large view (its file deleted from outside), the large view is gone with the
    // error report: never left behind with the old picture; Esc in the main window closes it too.
    void largeViewClosesAfterAnError() {
        startViewer(m_root.path());
        chooseFolder(m_pictures);
        QVERIFY(showsColour(QStringLiteral("Bildbetrachter"), kBox + QPoint(5, 5), kRed));
        activate(QStringLiteral("Bildbetrachter"));
        keys({QStringLiteral("F11")});
        QVERIFY2(waitFor([&] { return hasWindow(QStringLiteral("Vollbildanzeige")); }), "no large view");
        activate(QStringLiteral("Bildbetrachter"));
        keys({QStringLiteral("Escape")});
        QVERIFY2(waitFor([&] { return !hasWindow(QStringLiteral("Vollbildanzeige")); }), "Esc left the large view");
        keys({QStringLiteral("Down")});
        QVERIFY(showsColour(QStringLiteral("Bildbetrachter"), kBox + QPoint(5, 5), kGreen));
        QVERIFY(QFile::remove(m_pictures + QStringLiteral("/b-gruen.jpg")));
        activate(QStringLiteral("Bildbetrachter"));
        keys({QStringLiteral("F11")});
        QVERIFY2(waitFor([&] { return windowCount(QStringLiteral("Bildreigen")) == 1; }), "no error report");
        QVERIFY(!hasWindow(QStringLiteral("Vollbildanzeige")));
        keys({QStringLiteral("Return")});
        QVERIFY(waitFor([&] { return windowCount(QStringLiteral("Bildreigen")) == 0; }));
        QThread::msleep(500);
        QVERIFY(!hasWindow(QStringLiteral("Vollbildanzeige")));
    }

    // The start script passes its arguments on: "run.sh DIR" opens DIR (the script run from a copy
    // whose set-up and build steps find everything done).
    void runScriptOpensItsArgument() {
        const QString tree = m_root.filePath(QStringLiteral("projekt"));
        QDir(tree).removeRecursively();
        QVERIFY(QDir().mkpath(tree + QStringLiteral("/scripts")) &&
                QDir().mkpath(tree + QStringLiteral("/build-run")) && QDir().mkpath(tree + QStringLiteral("/bin")));
        QVERIFY(QFile::copy(QStringLiteral(BILDREIGEN_SOURCE_DIR "/scripts/run.sh"),
                            tree + QStringLiteral("/scripts/run.sh")));
        const auto stub = [](const QString& path) {
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.write("#!/bin/sh\nexit 0\n") > 0 &&
                   file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
        };
        QVERIFY(stub(tree + QStringLiteral("/scripts/setup.sh")) && stub(tree + QStringLiteral("/bin/cmake")));
        QVERIFY(QFile::link(qEnvironmentVariable("BILDREIGEN_BINARY"), tree + QStringLiteral("/build-run/bildreigen")));
        QProcessEnvironment env = m_env;
        env.insert(QStringLiteral("PATH"), tree + QStringLiteral("/bin:") + env.value(QStringLiteral("PATH")));
        m_app.setProcessEnvironment(env);
        m_app.setProcessChannelMode(QProcess::ForwardedChannels);
        m_app.setWorkingDirectory(m_root.path());
        m_app.start(QStringLiteral("bash"), {tree + QStringLiteral("/scripts/run.sh"), m_pictures});
        QVERIFY(m_app.waitForStarted());
        QVERIFY2(waitFor([&] { return hasWindow(QStringLiteral("Bildbetrachter")); }), "no main window");
        QVERIFY(showsColour(QStringLiteral("Bildbetrachter"), kBox + QPoint(5, 5), kRed));
    }

    // Delete asks; "j" answers Ja: the file is gone and the next picture shows.
    void deleteWithJa() {
        startViewer(m_root.path());
        chooseFolder(m_pictures);
        QVERIFY(waitFor([&] { return near(colourAt(QStringLiteral("Bildbetrachter"), kBox + QPoint(5, 5)), kRed); }));
        click(QStringLiteral("Bildbetrachter"), QPoint(44, 564));
        QVERIFY2(waitFor([&] { return hasWindow(QStringLiteral("Bestätigung")); }), "no question");
        QThread::msleep(300);
        keys({QStringLiteral("j")});
        QVERIFY(waitFor([&] { return !QFile::exists(m_pictures + QStringLiteral("/a-rot.jpg")); }));
        QVERIFY(waitFor([&] { return near(colourAt(QStringLiteral("Bildbetrachter"), kBox + QPoint(5, 5)), kGreen); }));
        QVERIFY(QFile::exists(m_pictures + QStringLiteral("/b-gruen.jpg")));
    }

    // Screenshots of both windows for the README, with real photographs: the wallpapers of the
    // Debian package plasma-workspace-wallpapers (LGPL 3, their authors are named in its
    // metadata.json files), in a folder with a readable name.
    void screenshotsForTheReadme() {
        const QString folder = m_root.filePath(QStringLiteral("Herbst am Wasser"));
        QDir().mkpath(folder);
        const struct {
            const char* wallpaper;
            const char* name;
        } photos[] = {{"BytheWater", "Am Wasser.jpg"},
                      {"Autumn", "Herbst.jpg"},
                      {"FallenLeaf", "Fallendes Blatt.jpg"},
                      {"Path", "Pfad.jpg"},
                      {"ColorfulCups", "Bunte Tassen.jpg"}};
        for (const auto& photo : photos) {
            const QString source = QStringLiteral("/usr/share/wallpapers/%1/contents/images/2560x1600.jpg")
                                       .arg(QLatin1String(photo.wallpaper));
            if (!QFile::copy(source, folder + QLatin1Char('/') + QString::fromUtf8(photo.name)))
                QSKIP("the wallpapers of plasma-workspace-wallpapers are not installed");
        }
        startViewer(m_root.path(), {folder});
        const QColor background = colourAt(QStringLiteral("Bildbetrachter"), QPoint(5, 700));
        QVERIFY(waitFor(
            [&] { return !near(colourAt(QStringLiteral("Bildbetrachter"), kBox + QPoint(400, 200)), background); }));
        QThread::msleep(1000); // the settled pixels
        saveShot(QStringLiteral("Bildbetrachter"), QStringLiteral("hauptfenster.png"));
        activate(QStringLiteral("Bildbetrachter"));
        keys({QStringLiteral("F11")});
        QVERIFY(waitFor([&] { return hasWindow(QStringLiteral("Vollbildanzeige")); }));
        QThread::msleep(1500);
        saveShot(QStringLiteral("Vollbildanzeige"), QStringLiteral("vollbild.png"));
    }

    // The exit question: Enter means No; "j" ends the program with status 0.
    void exitQuestion() {
        startViewer(m_root.path());
        click(QStringLiteral("Bildbetrachter"), QPoint(292, 508));
        QVERIFY2(waitFor([&] { return hasWindow(QStringLiteral("Bestätigung")); }), "no question");
        QThread::msleep(300);
        keys({QStringLiteral("Return")});
        QVERIFY(waitFor([&] { return !hasWindow(QStringLiteral("Bestätigung")); }));
        QVERIFY(!m_app.waitForFinished(500));
        click(QStringLiteral("Bildbetrachter"), QPoint(292, 508));
        QVERIFY(waitFor([&] { return hasWindow(QStringLiteral("Bestätigung")); }));
        QThread::msleep(300);
        keys({QStringLiteral("j")});
        QVERIFY(m_app.waitForFinished(10000));
        QCOMPARE(m_app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_app.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_e2e.moc"
