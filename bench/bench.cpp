// bildreigen_bench: the figures behind "instant". Each line is a median over several runs, next
// to a reference measured in the same run, with the target it is held to.
//
// Memory is measured in fresh child processes (this program started again with --child), so one
// case's allocations do not hide in another's peak.

#include "core/confineddecoder.h"
#include "core/jpegdecoder.h"
#include "core/jpegvariants.h"
#include "core/picture.h"
#include "core/pictureloader.h"
#include "core/session.h"
#include "photos/photo.h"
#include "platform/allocator.h"
#include "platform/regularfile.h"
#include "ui/dialogs.h"
#include "ui/filelist.h"
#include "ui/picturebox.h"
#include "ui/slideshowtimer.h"
#include "ui/unit1.h"
#include "ui/unit2.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QKeyEvent>
#include <QPainter>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#ifdef BILDREIGEN_BENCH_X11
#include "xserver.h"

#include <X11/keysym.h>
#endif

using namespace bildreigen;
using testing::cameraLikePhoto;
using testing::residentMiB;
using testing::saveJpeg;
using testing::zonePlate;

namespace {

constexpr int kRuns = 9;
constexpr int kEntries = 100000;
const QSize kPhoto(6000, 4000);
const QSize kBox(800, 600);
const QSize kLargeBox(1770, 930); // the large view on a 1920 x 1080 screen

// The windows' dialogs, answered at once: a message is written to standard error and counted
// (a message during a measured run is a fault the run must show, not a box that waits forever).
class ReportingDialogs final : public Dialogs {
public:
    void showMessage(const QString& text) override { note(text); }
    bool confirm(const QString& question) override {
        note(question);
        return false;
    }
    std::optional<QString> chooseDirectory(const QString&) override { return std::nullopt; }
    std::optional<QString> saveFileName(const QString&, const QString&, const QString&, const QString&,
                                        const QString&) override {
        return std::nullopt;
    }
    std::optional<int> chooseApplication(const QString&, const QList<openwith::Application>&) override {
        return std::nullopt;
    }
    ErrorAnswer reportError(const QString& report) override {
        note(report);
        return ErrorAnswer::Ignore;
    }

    int count() const { return m_count; }
    // Prints how many messages came, and the first, when any did.
    void printIfAny() const {
        if (m_count > 0)
            std::printf("|    FAULT: %d messages during the run, the first: %s\n", m_count, qPrintable(m_first));
    }

private:
    void note(const QString& text) {
        if (m_count++ == 0)
            m_first = text;
        std::fprintf(stderr, "message: %s\n", qPrintable(text));
    }
    int m_count = 0;
    QString m_first;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double timeMs(const std::function<void()>& work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

double medianMs(int runs, const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i)
        times.push_back(timeMs(work));
    return median(times);
}

void makeManyEntries(const QString& path) {
    QDir().mkpath(path);
    const QByteArray base = QFile::encodeName(path);
    for (int i = 0; i < kEntries; ++i) {
        // Nine pictures in ten; the rest are other files the mask must skip.
        const QByteArray name = base + (i % 10 == 9 ? QByteArray("/Notiz_%1.txt") : QByteArray("/IMG_%1.jpg"))
                                           .replace("%1", QByteArray::number(kEntries - i));
        const int fd = ::open(name.constData(), O_CREAT | O_WRONLY, 0644);
        if (fd >= 0)
            ::close(fd);
    }
}

// --- Child processes: one load and show each --------------------------------------------------

// Steps through the folder's pictures with the keys, as a user looks at them: Down to the last one,
// Up to the first, twice, each step waited for until its picture is settled.
void stepThrough(const QString& folder) {
    ReportingDialogs dialogs;
    Session session;
    TForm2 form2;
    TForm1 form(dialogs, form2, session);
    form.show();
    QDir::setCurrent(folder);
    form.ShowScanResult(form.ScanPictures(QStringLiteral("*.jpg")));
    auto* list = form.findChild<FileList*>(QStringLiteral("ListBoxDateien"));
    auto* box = form.findChild<PictureBox*>(QStringLiteral("AnzeigeBild"));
    list->setFocus();
    const auto settle = [&] {
        const QString shown = QDir(folder).filePath(list->entry(list->itemIndex()));
        while (box->picture().sourcePath() != shown || !box->isSettled() || form.pictureLoader().pending() > 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    };
    settle();
    for (int round = 0; round < 2; ++round) {
        for (const Qt::Key key : {Qt::Key_Down, Qt::Key_Up}) {
            for (int i = 1; i < list->count(); ++i) {
                QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
                QApplication::sendEvent(list, &press);
                settle();
            }
        }
    }
}

// The sum of `fields` of /proc/PID/smaps_rollup in MiB: "Pss:" for the proportional set size (its
// own pages and its share of those it shares), "Private_Clean:" and "Private_Dirty:" for the
// unique set size (the pages only it uses).
double rollupMiB(qint64 pid, std::initializer_list<const char*> fields) {
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!rollup.open(QIODevice::ReadOnly))
        return 0;
    double kib = 0;
    for (const QByteArray& line : rollup.readAll().split('\n'))
        for (const char* field : fields)
            if (line.startsWith(field))
                kib += line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').first().toDouble();
    return kib / 1024;
}

// This process and the helpers of `confined` (if any): proportional (shared pages counted once)
// or unique memory.
double withHelpers(const ConfinedDecoder* confined, std::initializer_list<const char*> fields) {
    double total = rollupMiB(QCoreApplication::applicationPid(), fields);
    if (confined)
        for (const pid_t pid : confined->processIds())
            total += rollupMiB(pid, fields);
    return total;
}
double pssWithHelpers(const ConfinedDecoder* confined) {
    return withHelpers(confined, {"Pss:"});
}
double ussWithHelpers(const ConfinedDecoder* confined) {
    return withHelpers(confined, {"Private_Clean:", "Private_Dirty:"});
}

int child(QString mode, const QString& file) {
    // "…-confined": decoded by helper processes, started ahead as the viewer does.
    std::unique_ptr<ConfinedDecoder> confined;
    if (mode.endsWith(QLatin1String("-confined"))) {
        mode.chop(9);
        confined = std::make_unique<ConfinedDecoder>(
            ConfinedDecoder::Options{ConfinedDecoder::helperBeside(QCoreApplication::applicationDirPath())});
        if (!confined->waitForHelpers())
            return 1;
        jpeg::installDecoder(confined.get());
    }
    if (mode == QLatin1String("stepping") || mode == QLatin1String("empty")) {
        QWidget empty; // a Qt Widgets window that shows nothing: the floor
        if (mode == QLatin1String("stepping"))
            stepThrough(file);
        else
            empty.show();
        QCoreApplication::processEvents();
        // First field: this process and its helpers, shared pages counted once; the last: their
        // unique memory.
        std::printf("%.3f %.3f %.3f %.3f\n", pssWithHelpers(confined.get()), residentMiB("VmHWM:"),
                    residentMiB("VmRSS:"), ussWithHelpers(confined.get()));
        jpeg::installDecoder(nullptr);
        return 0;
    }
    // "large-…": in the large view's box.
    const bool large = mode.startsWith(QLatin1String("large-"));
    if (large)
        mode.remove(0, 6);
    QWidget window;
    window.resize(large ? QSize(1920, 1080) : QSize(1200, 735));
    PictureBox box(&window);
    box.move(328, 32);
    box.resize(large ? kLargeBox : kBox);
    box.setProportional(true);
    box.setStretch(true);
    QImage target(window.size(), QImage::Format_ARGB32_Premultiplied);
    window.render(&target); // the window once drawn, with nothing shown: the baseline
    const double baseline = residentMiB("VmHWM:");
    double ms = 0;
    PictureLoader loader;
    box.setLoader(&loader);
    // The way the window shows a file: asked of the loader, drawn once its pixels arrive.
    const auto showAndWait = [&](bool settled) {
        box.showFile(file);
        while (box.picture().isEmpty() || (settled && !box.isSettled())) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            if (settled && box.picture().sourcePath() == file && loader.pending() == 0)
                loader.request(file, box.deviceBox(), PictureLoader::Priority::Settle, true);
        }
        window.render(&target);
    };
    if (mode == QLatin1String("memory")) {
        // The photo shown and settled; then this process and its helpers, pages shared counted once.
        ms = timeMs([&] { showAndWait(true); });
        loader.waitForIdle();
        std::printf("%.3f %.3f %.3f\n", ms, residentMiB("VmHWM:"), pssWithHelpers(confined.get()));
        jpeg::installDecoder(nullptr);
        return 0;
    } else if (mode == QLatin1String("scaled")) {
        ms = timeMs([&] { showAndWait(false); });
    } else if (mode == QLatin1String("settled")) {
        ms = timeMs([&] { showAndWait(true); });
    } else if (mode == QLatin1String("naive")) {
        ms = timeMs([&] {
            const QImage shown = QImage(file).scaled(kBox, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            QPainter painter(&target);
            painter.drawImage(328, 32, shown);
        });
    } else if (mode == QLatin1String("floor")) {
        // libjpeg-turbo's 1/8-scale decode and nothing else: no faster way to see the picture.
        ms = timeMs([&] {
            QImageReader reader(file);
            const QSize stored = reader.size();
            reader.setScaledSize(QSize(stored.width() / 8, stored.height() / 8));
            (void)reader.read();
        });
    }
    std::printf("%.3f %.3f %.3f\n", ms, residentMiB("VmHWM:"), baseline);
    jpeg::installDecoder(nullptr);
    return 0;
}

// Medians of what the children printed: the time, the peak over the child's own baseline, the peak
// itself, and the third figure as printed.
struct Sample {
    double ms = 0, growth = 0, peak = 0, third = 0, fourth = 0;
};

// Runs each (mode, file) case kRuns times in fresh processes, the cases taking turns so that a
// slow spell of the machine falls on all of them alike.
std::vector<Sample> runChildren(const std::vector<std::pair<QString, QString>>& cases) {
    std::vector<std::vector<double>> times(cases.size()), growth(cases.size()), peaks(cases.size()),
        thirds(cases.size()), fourths(cases.size());
    for (int run = 0; run < kRuns; ++run) {
        for (std::size_t c = 0; c < cases.size(); ++c) {
            QProcess process;
            QString mode = cases[c].first;
            if (const qsizetype at = mode.indexOf(QLatin1Char('@')); at > 0) { // "…@2": at that density
                QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
                env.insert(QStringLiteral("QT_SCALE_FACTOR"), mode.mid(at + 1));
                process.setProcessEnvironment(env);
                mode.truncate(at);
            }
            process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), mode, cases[c].second});
            process.waitForFinished(120000);
            const QList<QByteArray> fields = process.readAllStandardOutput().trimmed().split(' ');
            if (fields.size() != 3 && fields.size() != 4) {
                std::fprintf(stderr, "child %s failed\n", qPrintable(cases[c].first));
                continue;
            }
            times[c].push_back(fields[0].toDouble());
            peaks[c].push_back(fields[1].toDouble());
            growth[c].push_back(fields[1].toDouble() - fields[2].toDouble());
            thirds[c].push_back(fields[2].toDouble());
            if (fields.size() == 4)
                fourths[c].push_back(fields[3].toDouble());
        }
    }
    std::vector<Sample> samples;
    for (std::size_t c = 0; c < cases.size(); ++c)
        samples.push_back(times[c].empty() ? Sample{}
                                           : Sample{median(times[c]), median(growth[c]), median(peaks[c]),
                                                    median(thirds[c]), fourths[c].empty() ? 0 : median(fourths[c])});
    return samples;
}

// --- The measurements -------------------------------------------------------------------------

void row(const char* what, double value, const char* unit, const char* reference, double referenceValue,
         const char* target) {
    std::printf("| %-44s | %9.2f %-3s | %-34s | %9.2f | %-22s |\n", what, value, unit, reference, referenceValue,
                target);
}

void loadAndShow(const QString& photo, const QString& progressive) {
    const std::vector<Sample> samples = runChildren({{QStringLiteral("floor"), photo},
                                                     {QStringLiteral("scaled"), photo},
                                                     {QStringLiteral("naive"), photo},
                                                     {QStringLiteral("scaled"), progressive},
                                                     {QStringLiteral("naive"), progressive},
                                                     {QStringLiteral("settled"), photo},
                                                     {QStringLiteral("scaled@2"), photo},
                                                     {QStringLiteral("scaled@1.5"), photo},
                                                     {QStringLiteral("settled@1.5"), photo},
                                                     {QStringLiteral("large-scaled"), photo},
                                                     {QStringLiteral("large-settled"), photo},
                                                     {QStringLiteral("settled"), progressive},
                                                     {QStringLiteral("large-scaled"), progressive}});
    const Sample &floor = samples[0], &ours = samples[1], &naive = samples[2];
    const Sample &oursProgressive = samples[3], &naiveProgressive = samples[4], &settled = samples[5];
    const Sample& doubleDensity = samples[6];
    const Sample &oneAndAHalf = samples[7], &oneAndAHalfSettled = samples[8];
    const Sample &largeView = samples[9], &largeViewSettled = samples[10];
    const Sample &settledProgressive = samples[11], &largeViewProgressive = samples[12];
    row("1. load and show 24 MP baseline (ms)", ours.ms, "ms", "1/8-scale decode (floor)", floor.ms, "<= 1.3 x floor");
    std::printf("|    ratio to floor %.2f; naive full decode + scale %.1f ms is %.2f x slower (target >= 1.6)\n",
                ours.ms / floor.ms, naive.ms, naive.ms / ours.ms);
    row("   at twice the pixel density (ms)", doubleDensity.ms, "ms", "at scale 1 (ms)", ours.ms,
        "(1600 x 1067 pixels)");
    row("3. peak memory showing 24 MP over nothing", ours.growth, "MiB", "naive full decode + scale", naive.growth,
        "<= 15 MiB");
    row("7. settled 24 MP: shown to settled (ms)", settled.ms, "ms", "first paint (ms)", ours.ms,
        "(in the background)");
    row("   peak memory of the settled decode", settled.growth, "MiB", "naive full decode + scale", naive.growth,
        "<= 15 MiB");
    row("10. at 1.5 x density: first paint (ms)", oneAndAHalf.ms, "ms", "at scale 1 (ms)", ours.ms,
        "(1200 x 800 pixels)");
    row("    shown to settled at 1.5 x (ms)", oneAndAHalfSettled.ms, "ms", "at scale 1 (ms)", settled.ms,
        "(in the background)");
    row("    peak memory at 1.5 x", oneAndAHalfSettled.growth, "MiB", "at scale 1", settled.growth, "<= 15 MiB");
    row("11. large view 1770 x 930: first paint (ms)", largeView.ms, "ms", "main box (ms)", ours.ms,
        "(1395 x 930, 1/4 scale)");
    row("    shown to settled in the large view (ms)", largeViewSettled.ms, "ms", "main box (ms)", settled.ms,
        "(in the background)");
    row("    peak memory of the large view", largeViewSettled.growth, "MiB", "naive full decode + scale", naive.growth,
        "(its rendering: 6.3 MiB)");
    row("12. progressive twin: first paint (ms)", oursProgressive.ms, "ms", "baseline file (ms)", ours.ms,
        "<= 1.5 x baseline");
    std::printf("|    ratio to the baseline file %.2f; naive full decode + scale %.1f ms\n",
                oursProgressive.ms / ours.ms, naiveProgressive.ms);
    row("    progressive: shown to settled (ms)", settledProgressive.ms, "ms", "baseline file (ms)", settled.ms,
        "(in the background)");
    row("    progressive: peak memory (settled)", settledProgressive.growth, "MiB", "naive full decode + scale",
        naiveProgressive.growth, "below naive");
    row("    progressive in the large view (ms)", largeViewProgressive.ms, "ms", "baseline file (ms)", largeView.ms,
        "<= 1.5 x baseline");
}

// Decoding in confined helper processes against decoding in the process, in one run.
void confinedDecoding(const QString& photo) {
    const std::vector<Sample> samples = runChildren({{QStringLiteral("scaled"), photo},
                                                     {QStringLiteral("scaled-confined"), photo},
                                                     {QStringLiteral("settled"), photo},
                                                     {QStringLiteral("settled-confined"), photo},
                                                     {QStringLiteral("memory"), photo},
                                                     {QStringLiteral("memory-confined"), photo}});
    const Sample &here = samples[0], &confined = samples[1], &settledHere = samples[2];
    const Sample &settledConfined = samples[3], &memoryHere = samples[4], &memoryConfined = samples[5];
    row("14. confined helpers: first paint 24 MP (ms)", confined.ms, "ms", "decoded in the process (ms)", here.ms,
        "<= 1.1 x");
    std::printf("|    ratio %.2f\n", confined.ms / here.ms);
    row("    confined: shown to settled (ms)", settledConfined.ms, "ms", "decoded in the process (ms)", settledHere.ms,
        "(in the background)");
    row("    viewer + helpers, shown (PSS, MiB)", memoryConfined.third, "MiB", "decoded in the process (MiB)",
        memoryHere.third, "<= +10 MiB");
}

// The decoder helpers' warm-up set and photos with colour profiles, each decoded at full size in
// the process and in a confined helper: the time of the whole set, in the same run.
void corpusDecoding() {
    std::vector<QByteArray> corpus;
    for (const jpeg::Variant& variant : jpeg::variants())
        corpus.push_back(QByteArray::fromStdString(variant.bytes));
    for (const char* name : {"Kite/contents/images/1920x1080.jpg", "ColorfulCups/contents/images/2560x1600.jpg",
                             "OneStandsOut/contents/images/1920x1080.jpg", "Path/contents/images/1920x1080.jpg"}) {
        QFile file(QStringLiteral("/usr/share/wallpapers/") + QLatin1String(name));
        if (file.open(QIODevice::ReadOnly))
            corpus.push_back(file.readAll());
    }
    QTemporaryDir dir;
    QStringList files;
    for (std::size_t i = 0; i < corpus.size(); ++i) {
        files << dir.filePath(QStringLiteral("%1.jpg").arg(i));
        QFile out(files.last());
        if (!out.open(QIODevice::WriteOnly) || out.write(corpus[i]) != corpus[i].size())
            return;
    }
    const auto decodeAll = [&] {
        for (const QString& path : files) {
            files::ReadOnlyFile input;
            if (input.open(path))
                (void)jpeg::decode(input, jpeg::Request{});
        }
    };
    jpeg::Decoder* installed = jpeg::installedDecoder();
    jpeg::installDecoder(nullptr);
    const double here = medianMs(kRuns, decodeAll);
    jpeg::installDecoder(installed);
    const double confined = medianMs(kRuns, decodeAll);
    row("16. corpus: 10 kinds + 4 profiled photos (ms)", confined, "ms", "decoded in the process (ms)", here,
        "(full size, one by one)");
    std::printf("|    ratio %.2f (%d files)\n", confined / here, int(files.size()));
}

#ifdef BILDREIGEN_BENCH_X11
int channelDistance(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// Where a program shows its photo on the screen: the places a flat magenta picture of the photo's
// shape fills (`flatFrame`, a settled frame of it) and where the settled photo (`settledFrame`) is
// smooth, so its first paint, sharp or not, must show them too. One row of them: a strip of one
// pixel is read back in a fraction of a millisecond, so the reading neither lags behind the screen
// nor takes a core from the program.
struct PhotoPlaces {
    QImage settled;
    std::vector<QPoint> points; // on the screen
    QRect area;                 // the strip that holds them

    // Whether nine in ten of the places in `frame` (a grab of `area`) show the settled photo.
    bool shows(const QImage& frame) const {
        int close = 0;
        for (const QPoint& p : points)
            close += channelDistance(frame.pixel(p - area.topLeft()), settled.pixel(p)) <= 40;
        return !points.empty() && close * 10 >= int(points.size()) * 9;
    }
};

PhotoPlaces photoPlaces(const QImage& settledFrame, const QImage& flatFrame) {
    PhotoPlaces places{settledFrame, {}, {}};
    std::map<int, std::vector<QPoint>> perRow;
    for (int y = 4; y + 4 < settledFrame.height(); y += 16)
        for (int x = 4; x + 4 < settledFrame.width(); x += 16) {
            const QRgb p = settledFrame.pixel(x, y);
            const bool picture = channelDistance(flatFrame.pixel(x, y), qRgb(255, 0, 255)) < 24 &&
                                 channelDistance(p, qRgb(255, 0, 255)) > 60;
            const bool smooth = channelDistance(p, settledFrame.pixel(x + 3, y)) < 10 &&
                                channelDistance(p, settledFrame.pixel(x, y + 3)) < 10;
            if (picture && smooth)
                perRow[y].emplace_back(x, y);
        }
    const auto fullest = std::max_element(
        perRow.begin(), perRow.end(), [](const auto& a, const auto& b) { return a.second.size() < b.second.size(); });
    if (fullest == perRow.end())
        return places;
    places.points = fullest->second;
    for (const QPoint& p : places.points)
        places.area |= QRect(p, QSize(1, 1));
    return places;
}

// Launches of the real program (and of its twin that decodes in its own process) with a photo named
// on the command line, each timed from the start of the process to the first frame of the X server
// that shows the photo, and to the first that shows the window.
void launchOnX(const QString& photo, const QString& progressive) {
    XServer server;
    if (!server.start()) {
        std::puts("| 15. (no Xvfb: the real program's rows are left out)");
        return;
    }
    const QString folder = QCoreApplication::applicationDirPath();
    const QString real = folder + QStringLiteral("/bildreigen");
    const QString inProcess = folder + QStringLiteral("/bildreigen_inprocess");
    QTemporaryDir config;
    QProcessEnvironment env = server.environment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    const QRect screen(0, 0, 1920, 1080);
    using FrameTest = std::function<bool(const QImage&)>;
    // Polls frames of `area` until `done` says so of one (or 10 s): whether it did.
    const auto waitFor = [&](const FrameTest& done, QRect area, const QElapsedTimer& clock) {
        while (clock.elapsed() < 10000) {
            if (done(server.grab(area)))
                return true;
            QThread::usleep(500);
        }
        return false;
    };
    // Runs `program` on `file` (after the arguments `before`) until `done` says so of a frame (or
    // 10 s); the milliseconds. With `beforeKey`: once a frame passes it and the program has had
    // time to settle, the End key is pressed, and the time is from the key on.
    const auto launch = [&](const QString& program, const QString& file, const FrameTest& done, QRect area,
                            int settleMs, const FrameTest& beforeKey = {}, const QStringList& before = {}) {
        QProcess process;
        process.setProcessEnvironment(env);
        QElapsedTimer clock;
        clock.start();
        process.start(program, before + QStringList{file});
        double ms = -1;
        bool ready = true;
        if (beforeKey) {
            ready = waitFor(beforeKey, area, clock);
            QThread::msleep(1500); // the neighbour decoded ahead, the program idle
            clock.restart();
            server.pressKey(XK_End);
        }
        if (ready && waitFor(done, area, clock))
            ms = double(clock.nsecsElapsed()) / 1e6;
        QThread::msleep(settleMs);
        process.terminate();
        process.waitForFinished(5000);
        QThread::msleep(200);
        return ms;
    };
    // Each photo alone in a folder: the launch shows it first, not a neighbour.
    const auto alone = [&](const QString& file, const QString& folderName) {
        const QString to = QDir(config.path()).filePath(folderName);
        QDir().mkpath(to);
        QFile::copy(file, to + QStringLiteral("/foto.jpg"));
        return to + QStringLiteral("/foto.jpg");
    };
    const QString baseline = alone(photo, QStringLiteral("basis"));
    const QString twin = alone(progressive, QStringLiteral("progressiv"));
    // The settled frames of the photo and of a flat magenta picture of its shape: the places the
    // magenta fills are the picture's, and those where the photo is smooth there are what its
    // first paint must show.
    QImage flat(QSize(1500, 1000), QImage::Format_RGB32);
    flat.fill(QColor(255, 0, 255));
    QDir().mkpath(QDir(config.path()).filePath(QStringLiteral("anders")));
    const QString other = QDir(config.path()).filePath(QStringLiteral("anders/foto.jpg"));
    saveJpeg(flat, other, 95, false);
    QImage settled, otherFrame;
    const auto last = [](QImage* frame) {
        return [frame](const QImage& f) {
            *frame = f;
            return false; // 10 s of frames: the last one is settled
        };
    };
    launch(real, baseline, last(&settled), screen, 0);
    launch(real, other, last(&otherFrame), screen, 0);
    // Where the picture is on the screen: the plain Qt program draws its photo there.
    QRect pictureRect;
    for (int y = 0; y < otherFrame.height(); y += 2)
        for (int x = 0; x < otherFrame.width(); x += 2)
            if (channelDistance(otherFrame.pixel(x, y), qRgb(255, 0, 255)) < 24)
                pictureRect |= QRect(x, y, 2, 2);
    const PhotoPlaces places = photoPlaces(settled, otherFrame);
    const std::vector<QPoint>& points = places.points;
    const QRect area = places.area;
    if (points.size() < 8) {
        std::printf("| 15. (the photo could not be found on the screen: %d places)\n", int(points.size()));
        return;
    }
    const auto shows = [&](const QImage& frame) { return places.shows(frame); };
    const auto mapped = [&](const QImage& frame) {
        int lit = 0;
        for (const QPoint& p : points)
            lit += frame.pixel(p - area.topLeft()) != qRgb(0, 0, 0);
        return lit * 10 >= int(points.size()) * 9;
    };
    const QString naive = folder + QStringLiteral("/bildreigen_naive");
    const QStringList place{QString::number(pictureRect.x()), QString::number(pictureRect.y()),
                            QString::number(pictureRect.width()), QString::number(pictureRect.height())};
    // libjpeg-turbo's own command-line decoder at an eighth of the size, as a process of its own:
    // the decode a launch cannot go below (a baseline JPEG is entropy-decoded whole).
    const QString djpeg = QStandardPaths::findExecutable(QStringLiteral("djpeg"));
    const auto decodeAlone = [&](const QString& file) {
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer clock;
        clock.start();
        process.start(djpeg, {QStringLiteral("-scale"), QStringLiteral("1/8"), file});
        if (!process.waitForFinished(10000) || process.exitCode() != 0)
            return -1.0;
        return double(clock.nsecsElapsed()) / 1e6;
    };
    constexpr int kLaunches = 7;
    std::vector<double> confined, here, confinedProgressive, hereProgressive, window, plain, plainProgressive, empty,
        decodeOnly;
    for (int run = 0; run < kLaunches; ++run) {
        confined.push_back(launch(real, baseline, shows, area, 0));
        here.push_back(launch(inProcess, baseline, shows, area, 0));
        confinedProgressive.push_back(launch(real, twin, shows, area, 0));
        hereProgressive.push_back(launch(inProcess, twin, shows, area, 0));
        window.push_back(launch(real, baseline, mapped, area, 0));
        plain.push_back(launch(naive, baseline, shows, area, 0, {}, place));
        plainProgressive.push_back(launch(naive, twin, shows, area, 0, {}, place));
        empty.push_back(launch(naive, QStringLiteral("--empty"), mapped, area, 0, {}, place));
        if (!djpeg.isEmpty())
            decodeOnly.push_back(decodeAlone(baseline));
    }
    row("15. real program on X: launch to 24 MP (ms)", median(confined), "ms", "twin decoding in its process",
        median(here), "<= 1.1 x");
    std::printf("|    ratio %.2f; launch to the window on the screen %.1f ms (%d places of the photo read back)\n",
                median(confined) / median(here), median(window), int(points.size()));
    row("    launch to the progressive twin (ms)", median(confinedProgressive), "ms", "twin decoding in its process",
        median(hereProgressive), "(real program)");
    row("    launch to 24 MP (ms)", median(confined), "ms", "plain Qt program, 1/8 decode", median(plain), "below it");
    row("    launch to the progressive twin (ms)", median(confinedProgressive), "ms", "plain Qt program, 1/8 decode",
        median(plainProgressive), "below it");
    row("    launch to the photo (ms)", median(confined), "ms", "empty Qt window mapped (ms)", median(empty),
        "<= 1.5 x");
    std::printf("|    ratio %.2f (the plain program's window where the photo is: %d x %d at %d, %d)\n",
                median(confined) / median(empty), pictureRect.width(), pictureRect.height(), pictureRect.x(),
                pictureRect.y());
    if (!decodeOnly.empty()) {
        // Whichever takes longer alone, the window or the decode, is the floor of a launch.
        const double floor = std::max(median(empty), median(decodeOnly));
        row("    launch to the photo (ms)", median(confined), "ms", "djpeg -scale 1/8, a process (ms)",
            median(decodeOnly), "<= 1.5 x");
        std::printf("|    ratio %.2f to the larger of the empty window and that decode (%.1f ms)\n",
                    median(confined) / floor, floor);
    }

    // A key onto a photo nobody decoded ahead: the folder opens on a flat picture, its neighbour is
    // decoded ahead, and End jumps to the photo at the far end of the list.
    const auto keyFolder = [&](const QString& file, const QString& folderName) {
        const QString to = QDir(config.path()).filePath(folderName);
        QDir().mkpath(to);
        for (const QString& name : {QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.jpg")})
            QFile::copy(other, to + QLatin1Char('/') + name);
        QFile::copy(file, to + QStringLiteral("/z.jpg"));
        return to + QStringLiteral("/a.jpg");
    };
    const QString baselineKey = keyFolder(photo, QStringLiteral("taste-basis"));
    const QString twinKey = keyFolder(progressive, QStringLiteral("taste-progressiv"));
    const auto flatShown = [&](const QImage& frame) {
        int close = 0;
        for (const QPoint& p : points)
            close += channelDistance(frame.pixel(p - area.topLeft()), qRgb(255, 0, 255)) < 24;
        return close * 10 >= int(points.size()) * 9;
    };
    std::vector<double> keyConfined, keyHere, keyConfinedProgressive, keyHereProgressive;
    for (int run = 0; run < kLaunches; ++run) {
        keyConfined.push_back(launch(real, baselineKey, shows, area, 0, flatShown));
        keyHere.push_back(launch(inProcess, baselineKey, shows, area, 0, flatShown));
        keyConfinedProgressive.push_back(launch(real, twinKey, shows, area, 0, flatShown));
        keyHereProgressive.push_back(launch(inProcess, twinKey, shows, area, 0, flatShown));
    }
    if (std::count(keyConfined.begin(), keyConfined.end(), -1.0) > kLaunches / 2) {
        std::puts("|    (End did not bring the photo on the screen)");
        return;
    }
    row("    key End onto 24 MP (ms)", median(keyConfined), "ms", "twin decoding in its process", median(keyHere),
        "(real program)");
    row("    key End onto the progressive twin (ms)", median(keyConfinedProgressive), "ms", "baseline file (ms)",
        median(keyConfined), "<= 1.2 x");
    std::printf("|    ratio %.2f; in its process %.1f ms, ratio %.2f\n",
                median(keyConfinedProgressive) / median(keyConfined), median(keyHereProgressive),
                median(keyHereProgressive) / median(keyHere));
    row("    launch: progressive to baseline", median(confinedProgressive) / median(confined), "x",
        "twin decoding in its process", median(hereProgressive) / median(here), "<= 1.2 x");

    // Launch to the settled picture: the first frame that is the one the program settles on, with
    // the photo alone in its folder and among other pictures (whose neighbours are decoded ahead).
    const QImage settledArea = settled.copy(area);
    const auto sharp = [&](const QImage& frame) { return testing::psnr(frame, settledArea) >= 45.0; };
    const QString among = QFileInfo(baselineKey).path() + QStringLiteral("/z.jpg");
    std::vector<double> sharpAlone, sharpAmong, sharpHere;
    for (int run = 0; run < kLaunches; ++run) {
        sharpAlone.push_back(launch(real, baseline, sharp, area, 0));
        sharpAmong.push_back(launch(real, among, sharp, area, 0));
        sharpHere.push_back(launch(inProcess, baseline, sharp, area, 0));
    }
    row("    launch to the settled 24 MP (ms)", median(sharpAlone), "ms", "launch to its first paint (ms)",
        median(confined), "(real program)");
    row("    the same among other pictures (ms)", median(sharpAmong), "ms", "alone in its folder (ms)",
        median(sharpAlone), "(neighbours decoded ahead)");
    row("    launch to the settled 24 MP (ms)", median(sharpAlone), "ms", "twin decoding in its process",
        median(sharpHere), "(real program)");
}

// `pid` and every process below it.
std::vector<qint64> processTree(qint64 pid) {
    std::vector<qint64> tree{pid};
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold blanks, the parent follows its ')'.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> after = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (after.size() > 1 && after[1].toLongLong() == pid)
            for (const qint64 below : processTree(entry.toLongLong()))
                tree.push_back(below);
    }
    return tree;
}

// `pid` and every process below it (the viewer and its helpers): the sum of `fields` (see
// rollupMiB()).
double treeMiB(qint64 pid, std::initializer_list<const char*> fields) {
    double total = 0;
    for (const qint64 process : processTree(pid))
        total += rollupMiB(process, fields);
    return total;
}

// The physical frames of the pages `pid` has in memory (one entry a mapping of a page), from
// /proc/PID/pagemap; empty where the system does not say (frames are shown to administrators only).
std::vector<quint64> framesOf(qint64 pid) {
    std::vector<quint64> frames;
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    const int pagemap = ::open(QStringLiteral("/proc/%1/pagemap").arg(pid).toLatin1().constData(), O_RDONLY);
    if (!maps.open(QIODevice::ReadOnly) || pagemap < 0) {
        if (pagemap >= 0)
            ::close(pagemap);
        return frames;
    }
    constexpr quint64 kPage = 4096, kPresent = quint64(1) << 63, kFrame = (quint64(1) << 55) - 1;
    std::vector<quint64> entries(4096);
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const QList<QByteArray> range = line.left(line.indexOf(' ')).split('-');
        if (range.size() != 2)
            continue;
        const quint64 first = range[0].toULongLong(nullptr, 16) / kPage,
                      end = range[1].toULongLong(nullptr, 16) / kPage;
        for (quint64 page = first; page < end; page += entries.size()) {
            const quint64 count = std::min<quint64>(entries.size(), end - page);
            const ssize_t got = ::pread(pagemap, entries.data(), count * 8, off_t(page * 8));
            for (ssize_t i = 0; i < got / 8; ++i)
                if ((entries[size_t(i)] & kPresent) && (entries[size_t(i)] & kFrame))
                    frames.push_back(entries[size_t(i)] & kFrame);
            if (got <= 0)
                break;
        }
    }
    ::close(pagemap);
    return frames;
}

// The proportional and unique memory of `pid` and the processes below it in MiB, with the pages they
// share with the benchmark and its own decoding helpers counted as if those did not run: the
// benchmark is a Qt program too, and smaps would hand it a part of every Qt page the viewer uses.
// Pages shared with any other process (the X server's copy of the window, the C library) are
// shared as smaps shares them. Falls back to smaps (treeMiB()) where frames are not shown.
std::pair<double, double> treeMemoryAlone(qint64 pid) {
    const std::vector<qint64> tree = processTree(pid);
    std::map<quint64, int> benchMaps; // frame → how often the benchmark and its helpers map it
    for (const qint64 process : processTree(QCoreApplication::applicationPid())) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(process));
        const QByteArray name = comm.open(QIODevice::ReadOnly) ? comm.readAll().trimmed() : QByteArray();
        const bool benchmarks =
            process == QCoreApplication::applicationPid() || name.startsWith("bildreigen-dec") || name == "bwrap";
        if (benchmarks && std::find(tree.begin(), tree.end(), process) == tree.end())
            for (const quint64 frame : framesOf(process))
                ++benchMaps[frame];
    }
    const int kpagecount = ::open("/proc/kpagecount", O_RDONLY);
    double pss = 0, uss = 0;
    bool shown = kpagecount >= 0;
    for (const qint64 process : tree) {
        const std::vector<quint64> frames = framesOf(process);
        shown = shown && !frames.empty();
        for (const quint64 frame : frames) {
            quint64 mappings = 0;
            if (!shown || ::pread(kpagecount, &mappings, 8, off_t(frame * 8)) != 8) {
                shown = false;
                break;
            }
            const auto bench = benchMaps.find(frame);
            const quint64 others = bench == benchMaps.end() ? 0 : quint64(bench->second);
            const quint64 sharers = std::max<quint64>(1, mappings > others ? mappings - others : 1);
            pss += 4096.0 / double(sharers);
            uss += sharers == 1 ? 4096.0 : 0.0;
        }
    }
    if (kpagecount >= 0)
        ::close(kpagecount);
    if (!shown)
        return {treeMiB(pid, {"Pss:"}), treeMiB(pid, {"Private_Clean:", "Private_Dirty:"})};
    return {pss / (1024.0 * 1024.0), uss / (1024.0 * 1024.0)};
}

// bild-NNNNNN.jpg from number `from` on, `count` of them, in the folder `name` under `work`: hard
// links of two flat 400 x 300 pictures (made in `work`), red for an even number, blue for an odd one.
bool isRed(QRgb p) {
    return qRed(p) > 180 && qGreen(p) < 80 && qBlue(p) < 80;
}
bool isBlue(QRgb p) {
    return qRed(p) < 80 && qGreen(p) < 80 && qBlue(p) > 180;
}

// The red picture on the screen, once it covers at least `least` pixels each way, until `clock`
// has run 10 s: a strip of `strip` pixels across its middle, or nothing.
QRect redStrip(const XServer& server, const QElapsedTimer& clock, int least, int strip) {
    QRect found;
    while (clock.elapsed() < 10000 && (found.width() < least || found.height() < least)) {
        const QImage frame = server.grab(QRect(0, 0, 1920, 1080));
        found = QRect();
        for (int y = 0; y < frame.height(); y += 4)
            for (int x = 0; x < frame.width(); x += 4)
                if (isRed(frame.pixel(x, y)))
                    found |= QRect(x, y, 1, 1);
        QThread::msleep(20);
    }
    return found.width() >= least && found.height() >= least
               ? QRect(found.center() - QPoint(strip / 2, 0), QSize(strip, 1))
               : QRect();
}

// The milliseconds on `clock` when the screen's `strip` is all `colour`, -1 after 10 s.
double stripShows(const XServer& server, QRect strip, bool (*colour)(QRgb), const QElapsedTimer& clock) {
    while (clock.elapsed() < 10000) {
        const QImage frame = server.grab(strip);
        bool all = !frame.isNull();
        for (int x = 0; all && x < frame.width(); ++x)
            all = colour(frame.pixel(x, 0));
        if (all)
            return double(clock.nsecsElapsed()) / 1e6;
        QThread::usleep(500);
    }
    return -1.0;
}

QString flatPictureFolder(const QString& work, const QString& name, int from, int count) {
    const QString red = QDir(work).filePath(QStringLiteral("rot.jpg"));
    const QString blue = QDir(work).filePath(QStringLiteral("blau.jpg"));
    for (const auto& [file, colour] : {std::pair{red, QColor(230, 20, 20)}, std::pair{blue, QColor(20, 20, 230)}}) {
        if (QFile::exists(file))
            continue;
        QImage flat(QSize(400, 300), QImage::Format_RGB32);
        flat.fill(colour);
        saveJpeg(flat, file, 95, false);
    }
    const QString folder = QDir(work).filePath(name);
    QDir().mkpath(folder);
    for (int i = from; i < from + count; ++i) {
        const QString file = folder + QStringLiteral("/bild-%1.jpg").arg(i, 6, 10, QLatin1Char('0'));
        const QString& source = i % 2 == 0 ? red : blue;
        if (::link(QFile::encodeName(source).constData(), QFile::encodeName(file).constData()) != 0)
            QFile::copy(source, file);
    }
    return folder;
}

// The real program in a folder of 100,000 pictures (hard links of two flat ones, red and blue by
// turns), beside the same in a folder of three: launched on a picture in the middle, Down onto its
// neighbour, a search that lists 1 % of the names (its first find is red), each timed to the first
// X frame that shows it; then the memory of the viewer and its helpers.
void largeFolderOnX(const QString& work) {
    XServer server;
    if (!server.start()) {
        std::puts("| 17. (no Xvfb: the large folder's rows are left out)");
        return;
    }
    const QString real = QCoreApplication::applicationDirPath() + QStringLiteral("/bildreigen");
    QTemporaryDir config;
    QProcessEnvironment env = server.environment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    // "-001" is in 1,000 of the 100,000 names.
    const QString large =
        flatPictureFolder(work, QStringLiteral("hunderttausend"), 0, kEntries) + QStringLiteral("/bild-050000.jpg");
    const QString small =
        flatPictureFolder(work, QStringLiteral("drei"), 49999, 3) + QStringLiteral("/bild-050000.jpg");
    // Where the box is: the red of a first launch, found on the whole screen.
    QRect area;
    {
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(real, {small});
        QElapsedTimer clock;
        clock.start();
        area = redStrip(server, clock, 100, 32);
        process.terminate();
        process.waitForFinished(5000);
    }
    if (area.isEmpty()) {
        std::puts("| 17. (the picture could not be found on the screen)");
        return;
    }
    const auto shows = [&](bool (*colour)(QRgb), const QElapsedTimer& clock) {
        return stripShows(server, area, colour, clock);
    };
    struct Run {
        double launch = -1, step = -1, search = -1, pss = 0, uss = 0;
    };
    const auto run = [&](const QString& file, bool search) {
        Run r;
        QProcess process;
        process.setProcessEnvironment(env);
        QElapsedTimer clock;
        clock.start();
        process.start(real, {file});
        r.launch = shows(isRed, clock);
        QThread::msleep(1500); // the neighbours decoded ahead, the program idle
        clock.restart();
        server.pressKey(XK_Down);
        r.step = shows(isBlue, clock);
        if (search) {
            QThread::msleep(1000);
            server.pressKey(XK_f, XK_Control_L);
            for (const unsigned long key : {XK_minus, XK_0, XK_0, XK_1})
                server.pressKey(key);
            clock.restart();
            server.pressKey(XK_Return);
            r.search = shows(isRed, clock);
        }
        QThread::msleep(1000);
        r.pss = treeMiB(process.processId(), {"Pss:"});
        r.uss = treeMiB(process.processId(), {"Private_Clean:", "Private_Dirty:"});
        process.terminate();
        process.waitForFinished(5000);
        QThread::msleep(200);
        return r;
    };
    constexpr int kLaunches = 5;
    std::vector<double> launch, step, search, pss, uss, smallLaunch, smallStep, smallPss, smallUss;
    for (int i = 0; i < kLaunches; ++i) {
        const Run many = run(large, true);
        const Run few = run(small, false);
        launch.push_back(many.launch);
        step.push_back(many.step);
        search.push_back(many.search);
        pss.push_back(many.pss);
        uss.push_back(many.uss);
        smallLaunch.push_back(few.launch);
        smallStep.push_back(few.step);
        smallPss.push_back(few.pss);
        smallUss.push_back(few.uss);
    }
    row("17. 100,000 pictures: launch to the first (ms)", median(launch), "ms", "folder of 3 pictures (ms)",
        median(smallLaunch), "(real program)");
    row("    Down onto the next picture (ms)", median(step), "ms", "folder of 3 pictures (ms)", median(smallStep),
        "(real program)");
    row("    search listing 1 % of the names (ms)", median(search), "ms", "(Enter to its first picture)", 0,
        "(real program)");
    row("    viewer + helpers after it (PSS)", median(pss), "MiB", "folder of 3 pictures (PSS)", median(smallPss),
        "(shared pages once)");
    row("    viewer + helpers after it (USS)", median(uss), "MiB", "folder of 3 pictures (USS)", median(smallUss),
        "(pages of its own)");
}

// The real program stepping through 24 MP photos with the key held: from the first photo, 20
// presses of Down 33 ms apart (a keyboard's repeat), then the time from the last one to the first
// X frame that shows the photo it lands on; beside it one Down from rest. Each photo is a copy of
// its own (a camera's files, each decoded anew), red in its middle but the last, which is blue.
void heldKeyOnX(const QString& work) {
    XServer server;
    if (!server.start()) {
        std::puts("| 21. (no Xvfb: the held key's rows are left out)");
        return;
    }
    const QString real = QCoreApplication::applicationDirPath() + QStringLiteral("/bildreigen");
    QTemporaryDir config;
    QProcessEnvironment env = server.environment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    constexpr int kPresses = 20;
    const QString folder = QDir(work).filePath(QStringLiteral("gehalten"));
    QDir().mkpath(folder);
    const auto marked = [](QColor colour, quint32 seed) {
        QImage photo = cameraLikePhoto(kPhoto, seed);
        QPainter(&photo).fillRect(QRect(QPoint(0, 0), kPhoto / 2).translated(kPhoto.width() / 4, kPhoto.height() / 4),
                                  colour);
        return photo;
    };
    const QString red = folder + QStringLiteral("/bild-00.jpg");
    saveJpeg(marked(QColor(230, 20, 20), 7), red, 90, false);
    for (int i = 1; i < kPresses; ++i)
        QFile::copy(red, folder + QStringLiteral("/bild-%1.jpg").arg(i, 2, 10, QLatin1Char('0')));
    saveJpeg(marked(QColor(20, 20, 230), 8), folder + QStringLiteral("/bild-%1.jpg").arg(kPresses), 90, false);
    QFile::copy(red, folder + QStringLiteral("/bild-%1.jpg").arg(kPresses + 1)); // the last has a neighbour
    const auto run = [&](int from, int presses) {
        QProcess process;
        process.setProcessEnvironment(env);
        QElapsedTimer clock;
        clock.start();
        process.start(real, {folder + QStringLiteral("/bild-%1.jpg").arg(from, 2, 10, QLatin1Char('0'))});
        const QRect area = redStrip(server, clock, 50, 16);
        double last = -1;
        if (!area.isEmpty()) {
            QThread::msleep(1500); // the neighbours decoded ahead, the program idle
            for (int i = 0; i < presses; ++i) {
                if (i > 0)
                    QThread::msleep(33);
                server.pressKey(XK_Down);
            }
            clock.restart();
            last = stripShows(server, area, isBlue, clock);
        }
        process.terminate();
        process.waitForFinished(5000);
        QThread::msleep(200);
        return last;
    };
    constexpr int kHeldRuns = 5;
    std::vector<double> held, single;
    for (int i = 0; i < kHeldRuns; ++i) {
        held.push_back(run(0, kPresses));
        single.push_back(run(kPresses - 1, 1));
    }
    row("21. Down held over 24 MP photos: last to shown", median(held), "ms", "one Down from rest (ms)", median(single),
        "<= 350 ms");
}

// The real program's views on Xvfb, settled, against the exact area average of the photo at the
// size each draws in device pixels: the main box and the large view, at scales 1, 1.5 and 2, in
// several shapes. The part of a box on the screen is compared (a window larger than the screen
// scrolls), off the scroll bars.
void sharpnessOnX(const QString& work) {
    XServer server;
    if (!server.start()) {
        std::puts("| 19. (no Xvfb: the views' sharpness rows are left out)");
        return;
    }
    const QString real = QCoreApplication::applicationDirPath() + QStringLiteral("/bildreigen");
    QTemporaryDir config;
    const QRect screen(0, 0, 1920, 1080);
    struct Case {
        const char* what;
        bool large;
        double scale;
        QSize photo;
    };
    const Case cases[] = {{"19. main box, 16:9, scale 1 (dB)", false, 1.0, QSize(5640, 3172)},
                          {"    large view, 16:9, scale 1 (dB)", true, 1.0, QSize(5640, 3172)},
                          {"    main box, 3:2, scale 1.5 (dB)", false, 1.5, QSize(3000, 2000)},
                          {"    large view, portrait, scale 1.5 (dB)", true, 1.5, QSize(2000, 3000)},
                          {"    main box, 3000 x 2001, scale 2 (dB)", false, 2.0, QSize(3000, 2001)},
                          {"    large view, 3000 x 2001, scale 2 (dB)", true, 2.0, QSize(3000, 2001)}};
    // The photo as `title`'s box of `box` logical pixels at `corner` (in the window) shows it now.
    const auto measure = [&](const QImage& full, const QString& title, QPoint corner, QSize box, double scale,
                             double* compared) {
        const unsigned long window = server.windowNamed(title);
        const QRect place = window ? server.placeOf(window) : QRect();
        if (place.isEmpty())
            return -1.0;
        const QSize deviceBox(int(std::lround(box.width() * scale)), int(std::lround(box.height() * scale)));
        // Fitted as the program fits a picture: whole pixels, rounded down.
        QSize drawn(int(qint64(full.width()) * deviceBox.height() / full.height()), deviceBox.height());
        if (drawn.width() > deviceBox.width())
            drawn = QSize(deviceBox.width(), int(qint64(full.height()) * deviceBox.width() / full.width()));
        const QRect inWindow(QPoint(int(std::lround(corner.x() * scale)), int(std::lround(corner.y() * scale))), drawn);
        const QRect visible =
            inWindow & QRect(QPoint(0, 0), place.size()).adjusted(0, 0, -40, -40) & screen.translated(-place.topLeft());
        if (visible.width() < 100 || visible.height() < 100)
            return -1.0;
        const QImage reference = testing::areaAverage(full, drawn);
        *compared = double(visible.width()) * visible.height() / 1000.0;
        return testing::psnr(server.grab(visible.translated(place.topLeft())),
                             reference.copy(visible.translated(-inWindow.topLeft())));
    };
    for (const Case& c : cases) {
        const QString folder =
            QDir(work).filePath(QStringLiteral("schaerfe-%1x%2").arg(c.photo.width()).arg(c.photo.height()));
        QDir().mkpath(folder);
        const QString file = folder + QStringLiteral("/foto.jpg");
        if (!QFile::exists(file))
            saveJpeg(cameraLikePhoto(c.photo), file, 92, false);
        const QImage full = QImage(file).convertToFormat(QImage::Format_RGB32);
        QProcessEnvironment env = server.environment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(c.scale));
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(real, {file});
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 10000 && !server.windowNamed(QStringLiteral("Bildbetrachter")))
            QThread::msleep(20);
        QThread::msleep(4000); // shown and settled
        double compared = 0;
        double db = -1;
        if (!c.large) {
            db = measure(full, QStringLiteral("Bildbetrachter"), QPoint(328, 32), QSize(800, 600), c.scale, &compared);
        } else {
            server.pressKey(XK_F11);
            clock.restart();
            while (clock.elapsed() < 10000 && !server.windowNamed(QStringLiteral("Vollbildanzeige")))
                QThread::msleep(20);
            QThread::msleep(4000);
            const QSize box(int(1920 / c.scale) - 150, int(1080 / c.scale) - 150);
            db = measure(full, QStringLiteral("Vollbildanzeige"), QPoint(40, 32), box, c.scale, &compared);
        }
        row(c.what, db, "dB", "thousands of pixels compared", compared, ">= 42 dB");
        process.terminate();
        process.waitForFinished(5000);
        QThread::msleep(200);
    }
}

// The real program beside the other picture viewers installed here (Debian's feh, nsxiv, gpicview,
// qimgv, eog; those missing are left out), each on Xvfb as a user starts it: launched on a 24 MP
// photo alone in its folder, timed to the first frame that shows it (the places found as for row 15,
// from each program's own settled frames); then launched on the first of twenty 3000 x 2000 photos,
// stepped to the last and back twice with its own keys (400 ms a step), and the proportional and
// unique memory of its whole process tree taken once it is idle.
void peersOnX(const QString& photo, const QString& steps) {
    XServer server;
    if (!server.start()) {
        std::puts("| 20. (no Xvfb: the rows of other viewers are left out)");
        return;
    }
    struct Viewer {
        QString name, program;
        QStringList before; // arguments before the file
        bool everyFile;     // given every picture of the folder rather than one
        unsigned long next, previous;
    };
    const QString real = QCoreApplication::applicationDirPath() + QStringLiteral("/bildreigen");
    const std::vector<Viewer> viewers = {
        {QStringLiteral("Bildreigen"), real, {}, false, XK_Down, XK_Up},
        {QStringLiteral("feh"),
         QStringLiteral("feh"),
         {QStringLiteral("--scale-down"), QStringLiteral("--start-at")},
         false,
         XK_Right,
         XK_Left},
        {QStringLiteral("nsxiv"), QStringLiteral("nsxiv"), {}, true, XK_n, XK_p},
        {QStringLiteral("gpicview"), QStringLiteral("gpicview"), {}, false, XK_Right, XK_Left},
        {QStringLiteral("qimgv"), QStringLiteral("qimgv"), {}, false, XK_Right, XK_Left},
        {QStringLiteral("eog"), QStringLiteral("eog"), {}, false, XK_Right, XK_Left},
    };
    QTemporaryDir work;
    // The photo alone in a folder, and a flat magenta picture of its shape alone in another.
    const QString alone = work.filePath(QStringLiteral("foto/foto.jpg"));
    const QString flat = work.filePath(QStringLiteral("flach/flach.jpg"));
    QDir().mkpath(work.filePath(QStringLiteral("foto")));
    QDir().mkpath(work.filePath(QStringLiteral("flach")));
    QFile::copy(photo, alone);
    // Of the photo's size, so that every viewer lays it out as the photo.
    QImage magenta(QImageReader(photo).size(), QImage::Format_RGB32);
    magenta.fill(QColor(255, 0, 255));
    saveJpeg(magenta, flat, 95, false);
    QStringList stepFiles;
    for (const QString& name : QDir(steps).entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name))
        stepFiles << QDir(steps).filePath(name);

    struct Result {
        QString name;
        double launch = -1, pss = 0, uss = 0;
    };
    std::vector<Result> results;
    for (const Viewer& viewer : viewers) {
        const QString program =
            QFileInfo(viewer.program).isAbsolute() ? viewer.program : QStandardPaths::findExecutable(viewer.program);
        if (program.isEmpty()) {
            std::printf("|    %s: not installed, left out\n", qPrintable(viewer.name));
            continue;
        }
        // A fresh configuration for each program, as on a first start.
        QTemporaryDir config;
        QProcessEnvironment env = server.environment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        env.insert(QStringLiteral("XDG_CACHE_HOME"), config.filePath(QStringLiteral("cache")));
        const auto start = [&](QProcess& process, const QStringList& files) {
            process.setProcessEnvironment(env);
            process.start(program, viewer.before + files);
        };
        const auto end = [](QProcess& process) {
            process.terminate();
            if (!process.waitForFinished(3000)) {
                process.kill();
                process.waitForFinished(3000);
            }
            QThread::msleep(300);
        };
        const auto settledFrame = [&](const QString& file) {
            QProcess process;
            start(process, {file});
            QThread::msleep(4000);
            const QImage frame = server.grab(QRect(0, 0, 1920, 1080));
            end(process);
            return frame;
        };
        const QImage flatFrame = settledFrame(flat);
        const PhotoPlaces places = photoPlaces(settledFrame(alone), flatFrame);
        Result result{viewer.name};
        if (places.points.size() >= 8) {
            std::vector<double> launches;
            for (int run = 0; run < 5; ++run) {
                // The screen without the program must not pass for the photo: the last window gone.
                QElapsedTimer gone;
                gone.start();
                while (places.shows(server.grab(places.area)) && gone.elapsed() < 3000)
                    QThread::msleep(20);
                if (places.shows(server.grab(places.area)))
                    break;
                QProcess process;
                QElapsedTimer clock;
                clock.start();
                start(process, {alone});
                double ms = -1;
                while (clock.elapsed() < 10000 && ms < 0) {
                    if (places.shows(server.grab(places.area)))
                        ms = double(clock.nsecsElapsed()) / 1e6;
                    else
                        QThread::usleep(500);
                }
                // No program maps a window and draws a 24 MP photo in 20 ms: a frame that soon is
                // another process's window (one the program handed its file to), not counted.
                if (ms > 20)
                    launches.push_back(ms);
                end(process);
            }
            if (!launches.empty())
                result.launch = median(launches);
        }
        std::vector<double> pss, uss;
        for (int run = 0; run < 3; ++run) {
            QProcess process;
            start(process, viewer.everyFile ? stepFiles : QStringList{stepFiles.value(0)});
            QThread::msleep(2500);
            for (int round = 0; round < 2; ++round)
                for (const unsigned long key : {viewer.next, viewer.previous})
                    for (int i = 1; i < stepFiles.size(); ++i) {
                        server.pressKey(key);
                        QThread::msleep(400);
                    }
            QThread::msleep(1500);
            const auto [alonePss, aloneUss] = treeMemoryAlone(process.processId());
            pss.push_back(alonePss);
            uss.push_back(aloneUss);
            end(process);
        }
        result.pss = median(pss);
        result.uss = median(uss);
        results.push_back(result);
    }
    if (results.empty() || results.front().name != viewers.front().name)
        return;
    const Result& ours = results.front();
    // The best of the others in each measure (a launch that never showed the photo does not count).
    Result best{QStringLiteral("-"), 1e9, 1e9, 1e9};
    for (auto it = results.begin() + 1; it != results.end(); ++it) {
        if (it->launch > 0)
            best.launch = std::min(best.launch, it->launch);
        best.pss = std::min(best.pss, it->pss);
        best.uss = std::min(best.uss, it->uss);
    }
    if (results.size() == 1)
        best = Result{QStringLiteral("-"), 0, 0, 0};
    row("20. launch to 24 MP, real programs (ms)", ours.launch, "ms", "fastest other viewer (ms)", best.launch,
        "below it");
    row("    after 20 photos x2: viewer tree PSS", ours.pss, "MiB", "leanest other viewer (PSS)", best.pss, "lowest");
    row("    after 20 photos x2: viewer tree USS", ours.uss, "MiB", "leanest other viewer (USS)", best.uss, "lowest");
    for (const Result& result : results)
        std::printf("|    %-10s launch to 24 MP %7.1f ms; after 20 photos x2 PSS %6.2f MiB, USS %6.2f MiB\n",
                    qPrintable(result.name), result.launch, result.pss, result.uss);
}

// The real program against feh on the large photos a desktop installs (the wallpapers of more than
// 10 MP under /usr/share; none installed, the row is left out): each alone in its folder, launched
// and timed to the first frame that is the program's settled one (its last, 4 s on; at least 45 dB
// over the whole picture), a median of 3. feh draws a photo once: its
// first frame of it is its settled one.
void settledAgainstFeh() {
    const QString feh = QStandardPaths::findExecutable(QStringLiteral("feh"));
    QStringList photos;
    for (const QString& root : {QStringLiteral("/usr/share/wallpapers"), QStringLiteral("/usr/share/backgrounds"),
                                QStringLiteral("/usr/share/images/desktop-base")}) {
        QDirIterator it(root, {QStringLiteral("*.jpg"), QStringLiteral("*.jpeg")}, QDir::Files,
                        QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
        while (it.hasNext()) {
            const QString file = it.next();
            const QSize size = QImageReader(file).size();
            if (qint64(size.width()) * size.height() > 10'000'000)
                photos << QFileInfo(file).canonicalFilePath();
        }
    }
    photos.removeDuplicates();
    photos.sort();
    if (feh.isEmpty() || photos.isEmpty()) {
        std::puts("| 22. (feh or wallpapers over 10 MP not installed: left out)");
        return;
    }
    XServer server;
    if (!server.start()) {
        std::puts("| 22. (no Xvfb: left out)");
        return;
    }
    const QString real = QCoreApplication::applicationDirPath() + QStringLiteral("/bildreigen");
    QTemporaryDir work;
    QProcessEnvironment env = server.environment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), work.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), work.filePath(QStringLiteral("cache")));
    const auto run = [&](QProcess& process, const QString& program, const QString& file) {
        process.setProcessEnvironment(env);
        process.start(program, program == feh ? QStringList{QStringLiteral("--scale-down"), file} : QStringList{file});
    };
    const auto end = [](QProcess& process) {
        process.terminate();
        if (!process.waitForFinished(3000)) {
            process.kill();
            process.waitForFinished(3000);
        }
        QThread::msleep(300);
    };
    const auto settledFrame = [&](const QString& program, const QString& file) {
        QProcess process;
        run(process, program, file);
        QThread::msleep(4000);
        const QImage frame = server.grab(QRect(0, 0, 1920, 1080));
        end(process);
        return frame;
    };
    // Launch to the settled frame of `program` on `file` (a flat picture of its size beside it): the
    // whole picture compared, since a first paint differs from the settled one where there is detail.
    const auto settledMs = [&](const QString& program, const QString& file, const QString& flat) {
        const QImage settled = settledFrame(program, file);
        const QImage flatFrame = settledFrame(program, flat);
        QRect area;
        for (int y = 0; y < flatFrame.height(); y += 2)
            for (int x = 0; x < flatFrame.width(); x += 2)
                if (channelDistance(flatFrame.pixel(x, y), qRgb(255, 0, 255)) < 24)
                    area |= QRect(x, y, 2, 2);
        area = area.adjusted(4, 4, -4, -4); // off the picture's edges
        if (area.width() < 64 || area.height() < 64)
            return -1.0;
        const QImage settledArea = settled.copy(area);
        std::vector<double> launches;
        for (int launch = 0; launch < 3; ++launch) {
            QProcess process;
            QElapsedTimer clock;
            clock.start();
            run(process, program, file);
            double ms = -1;
            while (clock.elapsed() < 10000 && ms < 0) {
                if (testing::psnr(server.grab(area), settledArea) >= 45.0)
                    ms = double(clock.nsecsElapsed()) / 1e6;
                else
                    QThread::usleep(500);
            }
            end(process);
            if (ms > 0)
                launches.push_back(ms);
        }
        return launches.empty() ? -1.0 : median(launches);
    };
    bool first = true;
    int behind = 0, unmeasured = 0;
    for (const QString& photo : photos) {
        const QString folder = work.filePath(QStringLiteral("foto"));
        const QString flatFolder = work.filePath(QStringLiteral("flach"));
        QDir(folder).removeRecursively();
        QDir(flatFolder).removeRecursively();
        QDir().mkpath(folder);
        QDir().mkpath(flatFolder);
        const QString file = folder + QStringLiteral("/foto.jpg");
        const QString flat = flatFolder + QStringLiteral("/flach.jpg");
        QFile::copy(photo, file);
        QImage magenta(QImageReader(photo).size(), QImage::Format_RGB32);
        magenta.fill(QColor(255, 0, 255));
        saveJpeg(magenta, flat, 95, false);
        const double ours = settledMs(real, file, flat);
        const double theirs = settledMs(feh, file, flat);
        behind += ours < 0 || (theirs >= 0 && ours > theirs);
        unmeasured += theirs < 0;
        QString name = photo;
        name.remove(QStringLiteral("/usr/share/")).remove(QStringLiteral("contents/"));
        name = name.right(29);
        row(first ? "22. launch to settled, > 10 MP (ms)" : "", ours, "ms", qPrintable(QStringLiteral("feh: ") + name),
            theirs, "<= feh");
        first = false;
    }
    std::printf("|    %d of %d photos settled later than feh showed them (feh's not found in 10 s: %d)\n", behind,
                int(photos.size()), unmeasured);
}

// The real program on a share that takes 20 ms for every look-up, listing and open (a FUSE file
// system over a folder of 2,000 pictures): launched on a picture, then stepped, searched, the large
// view opened and closed, while the window is pinged as a window manager does; the longest wait
// for an answer, beside the same steps on the folder itself.
void slowShareOnX(const QString& work) {
    const QString stallfs = QStringLiteral(BILDREIGEN_STALLFS);
    if (!QFile::exists(QStringLiteral("/dev/fuse")) || QStandardPaths::findExecutable("fusermount3").isEmpty()) {
        std::puts("| 18. (no FUSE here: the slow share's row is left out)");
        return;
    }
    XServer server;
    if (!server.start()) {
        std::puts("| 18. (no Xvfb: the slow share's row is left out)");
        return;
    }
    const QString source = flatPictureFolder(work, QStringLiteral("fern-quelle"), 0, 2000);
    const QString mount = QDir(work).filePath(QStringLiteral("fern"));
    QDir().mkpath(mount);
    QProcess share;
    share.start(QStringLiteral("/usr/bin/python3"),
                {stallfs, QStringLiteral("--slow"), QStringLiteral("20"), source, mount});
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000 && !QFile::exists(mount + QStringLiteral("/bild-000000.jpg")))
        QThread::msleep(50);
    const auto unmount = qScopeGuard([&] {
        QProcess::execute(QStringLiteral("fusermount3"), {QStringLiteral("-u"), QStringLiteral("-z"), mount});
        share.terminate();
        share.waitForFinished(5000);
    });
    if (!QFile::exists(mount + QStringLiteral("/bild-000000.jpg"))) {
        std::puts("| 18. (the FUSE share did not come up: its row is left out)");
        return;
    }
    const QString real = QCoreApplication::applicationDirPath() + QStringLiteral("/bildreigen");
    QTemporaryDir config;
    QProcessEnvironment env = server.environment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    struct Run {
        double longest = -1;
        int answered = 0;
    };
    const auto run = [&](const QString& folder) {
        Run r;
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(real, {folder + QStringLiteral("/bild-000100.jpg")});
        unsigned long window = 0;
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 10000 && !(window = server.windowNamed(QStringLiteral("Bildbetrachter"))))
            QThread::msleep(10);
        if (!window) {
            process.kill();
            process.waitForFinished(5000);
            return r;
        }
        {
            PingProbe probe(server, window);
            QThread::msleep(1500); // the listing and the first pictures
            for (int i = 0; i < 5; ++i) {
                server.pressKey(XK_Down);
                QThread::msleep(300);
            }
            server.pressKey(XK_f, XK_Control_L);
            for (const unsigned long key : {XK_minus, XK_0, XK_1})
                server.pressKey(key);
            server.pressKey(XK_Return);
            QThread::msleep(1500);
            server.pressKey(XK_F11);
            QThread::msleep(1000);
            server.pressKey(XK_Escape);
            server.pressKey(XK_End);
            QThread::msleep(1000);
            r.longest = probe.stop(&r.answered);
        }
        process.terminate();
        process.waitForFinished(5000);
        QThread::msleep(200);
        return r;
    };
    constexpr int kShareRuns = 3;
    std::vector<double> slow, local;
    int answered = 0;
    for (int i = 0; i < kShareRuns; ++i) {
        const Run far = run(mount);
        const Run near = run(source);
        slow.push_back(far.longest);
        local.push_back(near.longest);
        answered += far.answered;
    }
    row("18. share 20 ms a call: longest ping (ms)", *std::max_element(slow.begin(), slow.end()), "ms",
        "same steps on the local disk (ms)", *std::max_element(local.begin(), local.end()), "<= 50 ms");
    std::printf("|    (%d runs each of launch, 5 x Down, search, large view, End; %d pings answered on the share)\n",
                kShareRuns, answered);
}
#endif

// Memory of the whole viewer after a user has looked through a folder, next to the floor.
void memoryAfterStepping(const QString& folder) {
    // Decoded by confined helpers, as the program does.
    const std::vector<Sample> samples =
        runChildren({{QStringLiteral("empty"), folder}, {QStringLiteral("stepping-confined"), folder}});
    const Sample &floor = samples[0], &stepping = samples[1];
    // These children report their peak and, in the third field, their resident size at the end.
    row("13. resident after 20 photos, back+forth x2", stepping.third, "MiB", "empty Qt Widgets window (MiB)",
        floor.third, "<= 36 MiB");
    row("    peak memory during the run", stepping.peak, "MiB", "empty Qt Widgets window (MiB)", floor.peak,
        "(3000 x 2000 photos)");
    row("    viewer + its 2 helpers (PSS)", stepping.ms, "MiB", "empty Qt Widgets window (PSS)", floor.ms,
        "(shared pages once)");
    row("    viewer + its 2 helpers (USS)", stepping.fourth, "MiB", "empty Qt Widgets window (USS)", floor.fourth,
        "(pages of its own)");
}

// Sharpness of what the box shows against the exact area average of every pixel of the file.
void quality(const QString& photo, const QString& plate) {
    struct Case {
        const char* what;
        QString file;
        QSize box;
    };
    for (const Case& c : {Case{"8. settled photo against area average", photo, kBox},
                          Case{"8. settled zone plate against area average", plate, kBox},
                          Case{"8. settled photo in the large view", photo, kLargeBox}}) {
        const QImage full = QImage(c.file).convertToFormat(QImage::Format_RGB32);
        const QSize fitted = full.size().scaled(c.box, Qt::KeepAspectRatio);
        const QImage reference = testing::areaAverage(full, fitted);
        const Picture fast = Picture::fromFile(c.file, c.box);
        const Picture settled = Picture::fromFile(c.file, Picture::Decode{c.box, true, nullptr});
        const double fastDb = testing::psnr(fast.rendering(fitted), reference);
        const double settledDb = testing::psnr(settled.rendering(fitted), reference);
        row(c.what, settledDb, "dB", "first paint (dB)", fastDb, ">= 42 dB");
    }
}

// Holding Down over a folder of 24 MP photos: the key repeats 30 times a second.
void keyRepeat(const QString& folder, int presses, bool print) {
    ReportingDialogs dialogs;
    Session session;
    TForm2 form2;
    TForm1 form(dialogs, form2, session);
    form.show();
    const QString saved = QDir::currentPath();
    QDir::setCurrent(folder);
    form.ShowScanResult(form.ScanPictures(QStringLiteral("*.jpg")));
    auto* list = form.findChild<FileList*>(QStringLiteral("ListBoxDateien"));
    auto* box = form.findChild<PictureBox*>(QStringLiteral("AnzeigeBild"));
    list->setFocus();
    form.pictureLoader().waitForIdle();
    form.pictureLoader().resetMostPending();
    const double before = residentMiB("VmRSS:");
    const auto spin = [](int ms) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    };
    for (int i = 0; i < presses; ++i) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(list, &press);
        spin(33);
    }
    QElapsedTimer clock;
    clock.start();
    const QString last = QDir(folder).filePath(list->entry(list->itemIndex()));
    while (box->picture().sourcePath() != last)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    const double lastToShown = double(clock.nsecsElapsed()) / 1e6;
    form.pictureLoader().waitForIdle();
    const double after = residentMiB("VmRSS:");
    QDir::setCurrent(saved);
    if (!print)
        return;
    const QString what = QStringLiteral("9. %1 x Down: last key to its picture").arg(presses);
    row(qPrintable(what), lastToShown, "ms", "decodes queued or running, most", form.pictureLoader().mostPending(),
        "<= 500 ms; <= 2");
    row("   resident memory after the run", after - before, "MiB", "resident before (MiB)", before, "flat");
    dialogs.printIfAny();
}

void slideshow(const QString& folder) {
    ReportingDialogs dialogs;
    Session session;
    TForm2 form2;
    TForm1 form(dialogs, form2, session);
    form.show();
    const QString saved = QDir::currentPath();
    QDir::setCurrent(folder);
    form.ShowScanResult(form.ScanPictures(QStringLiteral("*.jpg")));
    auto* list = form.findChild<FileList*>(QStringLiteral("ListBoxDateien"));
    auto* box = form.findChild<PictureBox*>(QStringLiteral("AnzeigeBild"));
    form.slideshowTimer().setInterval(3600 * 1000); // ticks come from here, not from the clock
    form.slideshowTimer().setEnabled(true);

    std::vector<double> steps;
    double after20 = 0;
    for (int step = 1; step <= 1000; ++step) {
        if (list->itemIndex() == list->count() - 1)
            list->setItemIndex(-1); // round again from the first picture
        form.pictureLoader().waitForIdle();
        const double ms = timeMs([&] {
            form.slideshowTimer().deliverTick();
            box->repaint();
        });
        if (step <= 100)
            steps.push_back(ms);
        QCoreApplication::processEvents();
        if (step == 20)
            after20 = residentMiB("VmRSS:");
    }
    const double after1000 = residentMiB("VmRSS:");
    QDir::setCurrent(saved);
    row("2. slideshow step onto a prefetched picture", median(steps), "ms", "(tick to painted)", 0, "<= 16 ms");
    row("6. memory after 1,000 steps over 20 photos", after1000 - after20, "MiB", "resident after 20 steps (MiB)",
        after20, "<= +5 MiB");
    dialogs.printIfAny();
}

void sizeRead(const QString& photo) {
    const double header = medianMs(kRuns, [&] {
        files::ReadOnlyFile file;
        if (file.open(photo))
            (void)jpeg::readHeader(file);
    });
    const double full = medianMs(3, [&] { (void)QImage(photo); });
    row("4. header read: the pixel size (ms)", header, "ms", "full decode (ms)", full, "<= 1/1000 of it");
    std::printf("|    ratio %.5f\n", header / full);
}

// The plain way to list a folder: readdir, fnmatch without case, sort by the upper-cased name.
std::vector<std::string> rawListing() {
    std::vector<std::pair<std::string, std::string>> found;
    DIR* dir = opendir(".");
    while (const dirent* entry = readdir(dir)) {
        if (fnmatch("*.jpg", entry->d_name, FNM_CASEFOLD) != 0)
            continue;
        std::string upper = entry->d_name;
        for (char& c : upper)
            c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        found.emplace_back(std::move(upper), entry->d_name);
    }
    closedir(dir);
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    names.reserve(found.size());
    for (auto& item : found)
        names.push_back(std::move(item.second));
    return names;
}

void scanAndList(const QString& folder) {
    ReportingDialogs dialogs;
    Session session;
    TForm2 form2;
    TForm1 form(dialogs, form2, session);
    auto* list = form.findChild<FileList*>(QStringLiteral("ListBoxDateien"));
    const QString saved = QDir::currentPath();
    QDir::setCurrent(folder);
    int found = 0;
    const double ours = medianMs(kRuns, [&] {
        found = form.ScanPictures(QStringLiteral("*.jpg"));
        (void)list->grab(); // lay out and paint the visible rows
    });
    std::size_t rawFound = 0;
    const double raw = medianMs(kRuns, [&] { rawFound = rawListing().size(); });
    QDir::setCurrent(saved);
    row("5. scan + list 100,000 entries (ms)", ours, "ms", "readdir + fnmatch + sort (ms)", raw, "<= 1.5 x");
    std::printf("|    ratio %.2f (%d and %zu pictures found)\n", ours / raw, found, rawFound);
}

} // namespace

int main(int argc, char* argv[]) {
    bildreigen::memory::tuneForPictures(); // as the viewer does
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() == 4 && args[1] == QLatin1String("--child"))
        return child(args[2], args[3]);

    // The steps and the slideshow decode as the viewer does: in confined helpers (kept to the end,
    // as in the viewer: decoding threads may outlast the windows).
    auto* confined = new ConfinedDecoder({ConfinedDecoder::helperBeside(QCoreApplication::applicationDirPath())});
    if (confined->waitForHelpers())
        jpeg::installDecoder(confined);
    // Arguments name the measures to run (1 to 22); none runs all.
    const auto wanted = [&](int measure) { return args.size() == 1 || args.contains(QString::number(measure)); };
    QTemporaryDir work;
    if (!work.isValid())
        return 1;
    std::puts("Preparing fixtures (photos, a folder of 100,000 entries) ...");
    const QString photo = work.filePath(QStringLiteral("foto.jpg"));
    const QString progressive = work.filePath(QStringLiteral("foto-progressiv.jpg"));
    saveJpeg(cameraLikePhoto(kPhoto, 1), photo, 90, false);
    saveJpeg(cameraLikePhoto(kPhoto, 1), progressive, 90, true);
    const QString shows = work.filePath(QStringLiteral("reigen"));
    QDir().mkpath(shows);
    for (int i = 0; i < 20; ++i)
        saveJpeg(cameraLikePhoto(QSize(3000, 2000), quint32(100 + i)),
                 shows + QStringLiteral("/bild-%1.jpg").arg(i, 2, 10, QLatin1Char('0')));
    if (wanted(5))
        makeManyEntries(work.filePath(QStringLiteral("viele")));

    std::printf("\n| %-44s | %13s | %-34s | %9s | %-22s |\n", "measure", "value", "reference", "ref.", "target");
    std::printf("|%s|%s|%s|%s|%s|\n", std::string(46, '-').c_str(), std::string(15, '-').c_str(),
                std::string(36, '-').c_str(), std::string(11, '-').c_str(), std::string(24, '-').c_str());
    if (wanted(1) || wanted(3) || wanted(12))
        loadAndShow(photo, progressive);
    if (wanted(2) || wanted(6))
        slideshow(shows);
    if (wanted(13))
        memoryAfterStepping(shows);
    if (wanted(14))
        confinedDecoding(photo);
#ifdef BILDREIGEN_BENCH_X11
    if (wanted(15))
        launchOnX(photo, progressive);
    if (wanted(17))
        largeFolderOnX(work.path());
    if (wanted(18))
        slowShareOnX(work.path());
    if (wanted(19))
        sharpnessOnX(work.path());
    if (wanted(20))
        peersOnX(photo, shows);
    if (wanted(21))
        heldKeyOnX(work.path());
    if (wanted(22))
        settledAgainstFeh();
#endif
    if (wanted(16))
        corpusDecoding();
    if (wanted(4))
        sizeRead(photo);
    if (wanted(5))
        scanAndList(work.filePath(QStringLiteral("viele")));
    if (wanted(8)) {
        const QString plate = work.filePath(QStringLiteral("zonenplatte.jpg"));
        saveJpeg(zonePlate(QSize(3000, 2000)), plate, 95);
        quality(photo, plate);
    }
    if (wanted(9)) {
        // A thousand names for the one photo: each is a file of its own to the viewer.
        const QString many = work.filePath(QStringLiteral("taste"));
        QDir().mkpath(many);
        for (int i = 0; i < 1000; ++i) {
            const QString name = many + QStringLiteral("/bild-%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
            if (::link(QFile::encodeName(photo).constData(), QFile::encodeName(name).constData()) != 0)
                QFile::copy(photo, name); // a file system without hard links: a copy does too
        }
        keyRepeat(many, 15, true);
        keyRepeat(many, 999, true);
    }
    confined->shutDown();
    return 0;
}
