// Arbitrary bytes through the picture object, read as the first byte's choice of extension:
// either a picture comes back whose pixels fit the box it was decoded for, or the picture's
// error. Nothing else: no crash, no other exception.
#include "error.h"
#include "picture.h"

#include <QCoreApplication>
#include <QImageReader>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv); // the readers are plugins, found through the application
    QImageReader::setAllocationLimit(16);      // large enough for any seed, small enough to stay fast
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    // Names from a folder listing always end in ".jpg", so the JPEG reader gets most of the runs.
    // PNG stays out: Qt 6.4's PNG reader takes gigabytes on some gamma chunks before it gives up,
    // which no file the viewer lists can reach.
    static const char* const extensions[] = {"jpg", "jpg", "jpg", "jpeg", "gif", "bmp", "ppm", "tif"};
    const QString extension = QString::fromLatin1(extensions[data[0] % 8]);
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    try {
        const bildreigen::Picture picture = bildreigen::Picture::fromData(bytes, extension, QSize(800, 600));
        if (picture.isEmpty() || picture.width() <= 0 || picture.height() <= 0)
            std::abort();
        if (picture.image().width() > picture.width() || picture.image().height() > picture.height())
            if (picture.image().width() > picture.height() || picture.image().height() > picture.width())
                std::abort();
        (void)picture.rendering(QSize(400, 300));
    } catch (const bildreigen::Error&) {
    }
    return 0;
}
