// bildreigen_bench: measures listing a folder of 100,000 entries and showing a 24-megapixel JPEG in
// the 800 x 600 display box, each against the naive way of doing the same, in one run.
//
// Memory is measured in a fresh child process per case (this program started again with
// --child), so one case's allocations do not hide in another's peak.

#include "filelist.h"
#include "filemask.h"
#include "filesystem.h"
#include "picturebox.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QListWidget>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <unistd.h>
#include <vector>

using namespace bildreigen;

namespace {

constexpr int kEntries = 100000;
constexpr int kRuns = 5;
const QSize kPhoto(6000, 4000);
const QSize kBox(800, 600);

double medianMs(int runs, const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Peak resident memory of this process in MiB.
double peakMiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

void makeFolder(const QString& path) {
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

void benchListing(const QString& folder) {
    const QString saved = QDir::currentPath();
    QDir::setCurrent(folder);
    const FileMask mask(QStringLiteral("*.jpg"));
    int found = 0;
    const double listMs = medianMs(kRuns, [&] { found = int(fs::listCurrentDirectory(mask).size()); });
    const QStringList names = fs::listCurrentDirectory(mask);
    // Filling includes laying out and painting the visible rows, which views otherwise defer.
    FileList list;
    list.resize(288, 448);
    const double fillMs = medianMs(kRuns, [&] {
        list.clear();
        list.setEntries(names);
        list.setItemIndex(0);
        (void)list.grab();
    });

    const double naiveListMs = medianMs(kRuns, [&] {
        QDir dir(QStringLiteral("."));
        dir.setNameFilters({QStringLiteral("*.jpg")});
        dir.setFilter(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        dir.setSorting(QDir::Name | QDir::IgnoreCase);
        (void)dir.entryList();
    });
    QListWidget naive;
    naive.resize(288, 448);
    const double naiveFillMs = medianMs(kRuns, [&] {
        naive.clear();
        naive.addItems(names);
        naive.setCurrentRow(0);
        (void)naive.grab();
    });
    QDir::setCurrent(saved);

    std::printf("listing %d entries (%d pictures)\n", kEntries, found);
    std::printf("  enumerate + match + sort      %8.1f ms   (QDir::entryList sorted: %8.1f ms, ratio %.2f)\n", listMs,
                naiveListMs, listMs / naiveListMs);
    std::printf("  fill and paint the list       %8.1f ms   (QListWidget::addItems:  %8.1f ms, ratio %.2f)\n", fillMs,
                naiveFillMs, fillMs / naiveFillMs);
    std::printf("  total                         %8.1f ms   (naive:                  %8.1f ms)\n", listMs + fillMs,
                naiveListMs + naiveFillMs);
}

// One load-and-show of `file` in a fresh process: prints "<ms> <peak MiB>".
int child(const QString& mode, const QString& file) {
    QWidget window;
    window.resize(1200, 735);
    QImage target(window.size(), QImage::Format_ARGB32_Premultiplied);
    double ms = 0;
    if (mode == QLatin1String("scaled")) {
        PictureBox box(&window);
        box.resize(kBox);
        box.setProportional(true);
        box.setStretch(true);
        QElapsedTimer timer;
        timer.start();
        box.loadPicture(file, kBox);
        window.render(&target);
        ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    } else if (mode == QLatin1String("naive")) {
        // Decode every pixel, then scale the whole picture down for the box.
        QElapsedTimer timer;
        timer.start();
        const QImage full(file);
        const QImage shown = full.scaled(kBox, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QPainter painter(&target);
        painter.drawImage(0, 0, shown);
        ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    }
    std::printf("%.2f %.2f\n", ms, peakMiB());
    return 0;
}

struct Sample {
    double ms = 0, peak = 0;
};

Sample runChild(const QString& mode, const QString& file) {
    std::vector<double> times, peaks;
    for (int i = 0; i < kRuns; ++i) {
        QProcess process;
        process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), mode, file});
        process.waitForFinished(120000);
        const QList<QByteArray> fields = process.readAllStandardOutput().trimmed().split(' ');
        if (fields.size() != 2) {
            std::fprintf(stderr, "child %s failed\n", qPrintable(mode));
            return {};
        }
        times.push_back(fields[0].toDouble());
        peaks.push_back(fields[1].toDouble());
    }
    std::sort(times.begin(), times.end());
    std::sort(peaks.begin(), peaks.end());
    return {times[times.size() / 2], peaks[peaks.size() / 2]};
}

void benchPhoto(const QString& folder) {
    const QString file = folder + QStringLiteral("/foto.jpg");
    {
        QImage photo(kPhoto, QImage::Format_RGB32);
        QPainter painter(&photo);
        QLinearGradient gradient(0, 0, kPhoto.width(), kPhoto.height());
        gradient.setColorAt(0, QColor(250, 220, 40));
        gradient.setColorAt(1, QColor(20, 40, 160));
        painter.fillRect(photo.rect(), gradient);
        painter.setPen(QPen(Qt::white, 6));
        for (int x = 0; x < kPhoto.width(); x += 97)
            painter.drawLine(x, 0, x + 1500, kPhoto.height());
        painter.end();
        photo.save(file, "jpeg", 90);
    }
    const Sample empty = runChild(QStringLiteral("none"), file);
    const Sample scaled = runChild(QStringLiteral("scaled"), file);
    const Sample naive = runChild(QStringLiteral("naive"), file);
    std::printf("load and show a %d x %d JPEG (quality 90) in the %d x %d box, median of %d fresh processes\n",
                kPhoto.width(), kPhoto.height(), kBox.width(), kBox.height(), kRuns);
    std::printf("  time                          %8.1f ms   (full decode + scale: %8.1f ms, ratio %.2f)\n", scaled.ms,
                naive.ms, scaled.ms / naive.ms);
    std::printf("  peak memory                   %8.1f MiB  (full decode + scale: %8.1f MiB; empty process %.1f MiB)\n",
                scaled.peak, naive.peak, empty.peak);
    std::printf("  memory above the empty process %7.1f MiB  (naive: %.1f MiB, ratio %.2f)\n", scaled.peak - empty.peak,
                naive.peak - empty.peak, (scaled.peak - empty.peak) / (naive.peak - empty.peak));
}

} // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() == 4 && args[1] == QLatin1String("--child"))
        return child(args[2], args[3]);

    QTemporaryDir work;
    if (!work.isValid())
        return 1;
    makeFolder(work.filePath(QStringLiteral("viele")));
    benchListing(work.filePath(QStringLiteral("viele")));
    benchPhoto(work.path());
    return 0;
}
