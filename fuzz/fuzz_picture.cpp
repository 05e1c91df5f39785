// Arbitrary bytes through the picture object, written to a file named with the first byte's
// choice of extension and read back the way the viewer reads it (for JPEG: with the decoder's own
// budget of memory and scans), fast and settled: either a picture comes back whose pixels fit the
// box it was decoded for, or the picture's error. Nothing else: no crash, no other exception.
#include "core/errors.h"
#include "core/picture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv); // the readers are plugins, found through the application
    QImageReader::setAllocationLimit(16);      // large enough for any seed, small enough to stay fast
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    // Names from a folder listing always end in ".jpg", so the JPEG decoder gets most of the runs.
    // PNG stays out: Qt 6.4's PNG reader takes gigabytes on some gamma chunks before it gives up,
    // which no file the viewer lists can reach.
    static const char* const extensions[] = {"jpg", "jpg", "jpg", "jpeg", "gif", "bmp", "ppm", "tif"};
    const QString file = QDir::temp().filePath(QStringLiteral("fuzz-picture-%1.").arg(::getpid()) +
                                               QString::fromLatin1(extensions[data[0] % 8]));
    {
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        out.write(reinterpret_cast<const char*>(data + 1), qint64(size - 1));
    }
    for (const bool settled : {false, true}) {
        try {
            const QSize box(800, 600);
            const bildreigen::Picture picture = bildreigen::Picture::fromFile(file, {box, settled, nullptr});
            if (picture.isEmpty() || picture.width() <= 0 || picture.height() <= 0)
                std::abort();
            if (picture.image().width() > picture.width() || picture.image().height() > picture.height())
                std::abort();
            (void)picture.rendering(QSize(400, 300));
        } catch (const bildreigen::Error&) {
        }
    }
    QFile::remove(file);
    return 0;
}
