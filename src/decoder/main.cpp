// bildreigen-decoder: decodes pictures for the viewer in a process of its own, confined before it
// reads a byte of any picture. The viewer starts it with a Unix stream socket as descriptor 3
// and hands it tasks with open files attached (see core/decoderprotocol.h). A file that makes the
// decoder crash, overrun its limits or attempt anything but decoding ends this process and
// nothing else.
//
// bildreigen-decoder --address-space MIB: leaves MIB of address space for decoding (default 2 GiB).
// bildreigen-decoder --probe CALL: confines itself and then attempts CALL (openat, socket or
// execve), which the confinement must end with SIGSYS; for the tests.

#include "core/decoderprotocol.h"
#include "core/jpegdecoder.h"
#include "platform/confinement.h"
#include "platform/regularfile.h"

#include <QByteArray>
#include <QColorSpace>
#include <QImage>
#include <QString>
#include <QTransform>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace bildreigen;
using namespace bildreigen::decoding;

namespace {

constexpr int kSocket = 3;
// Processor time one task may take (a 120-megapixel progressive photo needs about two seconds).
constexpr int kTaskSeconds = 30;
// Address space beyond what the process takes when it confines itself: the decode budgets with
// room for the library's own buffers and the threads' arenas.
constexpr qint64 kAddressSpaceForDecoding = qint64(2048) * 1024 * 1024;

bool writeAll(const void* data, size_t size) {
    const auto* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(kSocket, at, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
        size -= size_t(n);
    }
    return true;
}

// Sends `answer`, with `fd` attached when it is not -1.
bool send(const Answer& answer, int fd = -1) {
    const ssize_t n = decoding::sendWith(kSocket, &answer, sizeof answer, fd);
    if (n <= 0)
        return false;
    return size_t(n) == sizeof answer ||
           writeAll(reinterpret_cast<const char*>(&answer) + n, sizeof answer - size_t(n));
}

// Receives the next task and its file; false when the viewer has gone.
bool receive(Task* task, int* fd) {
    *fd = -1;
    auto* to = reinterpret_cast<char*>(task);
    size_t got = 0;
    while (got < sizeof *task) {
        const ssize_t n = decoding::receiveWith(kSocket, to + got, sizeof *task - got, fd);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += size_t(n);
    }
    return task->magic == kMagic;
}

Facts factsOf(const jpeg::Result& result) {
    Facts facts;
    facts.status = int(result.status);
    facts.storedWidth = result.header.stored.width();
    facts.storedHeight = result.header.stored.height();
    facts.orientation = result.header.orientation;
    facts.progressive = result.header.progressive;
    facts.preview = result.preview;
    facts.srgb = result.image.colorSpace().isValid();
    return facts;
}

// The pixels of `image` in a sealed memfd: the viewer maps them, and nobody can change them.
int sealedCopy(const QImage& image) {
    const qint64 bytes = image.sizeInBytes();
    const int fd = int(::syscall(SYS_memfd_create, "bildreigen-bild", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (fd < 0)
        return -1;
    void* map = MAP_FAILED;
    if (::ftruncate(fd, off_t(bytes)) == 0)
        map = ::mmap(nullptr, size_t(bytes), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        ::close(fd);
        return -1;
    }
    std::memcpy(map, image.constBits(), size_t(bytes));
    ::munmap(map, size_t(bytes));
    if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Rows go to the viewer as they are decoded.
class RowsToViewer final : public jpeg::RowSink {
public:
    bool begin(const jpeg::Header& header) override {
        m_bytes = qint64(header.stored.width()) * 4;
        Answer answer;
        answer.kind = AnswerKind::RowStart;
        jpeg::Result facts;
        facts.status = jpeg::Status::Decoded; // the header: rows follow
        facts.header = header;
        answer.facts = factsOf(facts);
        return send(answer);
    }
    bool row(const QRgb* pixels) override {
        Answer answer;
        answer.kind = AnswerKind::Row;
        answer.rowBytes = m_bytes;
        return send(answer) && writeAll(pixels, size_t(m_bytes));
    }

private:
    qint64 m_bytes = 0;
};

bool serve(const Task& task, int fd) {
    files::ReadOnlyFile file;
    Answer answer;
    if (!file.adopt(fd))
        return send(answer); // status Unreadable
    confinement::allowProcessorTime(kTaskSeconds);
    // Anything the viewer sends while a task runs is a Cancel: looked for between the file's chunks.
    const auto cancelWaiting = [] {
        char byte = 0;
        return decoding::receiveWith(kSocket, &byte, 1, nullptr, MSG_PEEK | MSG_DONTWAIT) > 0;
    };
    if (task.kind == TaskKind::Header) {
        answer.facts = factsOf(jpeg::readHeaderHere(file));
        return send(answer);
    }
    jpeg::Request request;
    request.denominator = task.denominator;
    request.averagedTo = QSize(task.averagedWidth, task.averagedHeight);
    request.budget = jpeg::Budget{task.working, task.output, task.scans};
    request.preview = task.preview != 0;
    request.coarserOverBudget = task.coarserOverBudget != 0;
    request.stopAsked = cancelWaiting;
    RowsToViewer rows;
    if (task.kind == TaskKind::Rows)
        request.rows = &rows;
    const jpeg::Result result = jpeg::decodeHere(file, request);
    answer.facts = factsOf(result);
    if (result.status != jpeg::Status::Decoded || result.image.isNull())
        return send(answer);
    const QImage image = result.image.format() == QImage::Format_RGB32
                             ? result.image
                             : result.image.convertToFormat(QImage::Format_RGB32);
    const int pixels = sealedCopy(image);
    if (pixels < 0) {
        answer.facts.status = int(jpeg::Status::OverBudget);
        return send(answer);
    }
    answer.width = image.width();
    answer.height = image.height();
    answer.bytesPerLine = image.bytesPerLine();
    const bool sent = send(answer, pixels);
    ::close(pixels);
    return sent;
}

// A 16 x 16 grey JPEG with a white diagonal, made by Qt's writer.
constexpr unsigned char kWarmUpPicture[] = {
    0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01, 0x01, 0x00, 0x64, 0x00, 0x64, 0x00,
    0x00, 0xff, 0xdb, 0x00, 0x43, 0x00, 0x10, 0x0b, 0x0c, 0x0e, 0x0c, 0x0a, 0x10, 0x0e, 0x0d, 0x0e, 0x12, 0x11, 0x10,
    0x13, 0x18, 0x28, 0x1a, 0x18, 0x16, 0x16, 0x18, 0x31, 0x23, 0x25, 0x1d, 0x28, 0x3a, 0x33, 0x3d, 0x3c, 0x39, 0x33,
    0x38, 0x37, 0x40, 0x48, 0x5c, 0x4e, 0x40, 0x44, 0x57, 0x45, 0x37, 0x38, 0x50, 0x6d, 0x51, 0x57, 0x5f, 0x62, 0x67,
    0x68, 0x67, 0x3e, 0x4d, 0x71, 0x79, 0x70, 0x64, 0x78, 0x5c, 0x65, 0x67, 0x63, 0xff, 0xc0, 0x00, 0x0b, 0x08, 0x00,
    0x10, 0x00, 0x10, 0x01, 0x01, 0x11, 0x00, 0xff, 0xc4, 0x00, 0x1f, 0x00, 0x00, 0x01, 0x05, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09,
    0x0a, 0x0b, 0xff, 0xc4, 0x00, 0xb5, 0x10, 0x00, 0x02, 0x01, 0x03, 0x03, 0x02, 0x04, 0x03, 0x05, 0x05, 0x04, 0x04,
    0x00, 0x00, 0x01, 0x7d, 0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
    0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33,
    0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84,
    0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5,
    0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6,
    0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6,
    0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa, 0xff, 0xda, 0x00, 0x08, 0x01,
    0x01, 0x00, 0x00, 0x3f, 0x00, 0xb1, 0xff, 0x00, 0x1f, 0x7f, 0xf5, 0xf1, 0xff, 0x00, 0xa3, 0x3f, 0xfb, 0x2f, 0xe7,
    0xf5, 0xeb, 0x5e, 0x8a, 0xb1, 0xff, 0x00, 0x1f, 0x7f, 0xf5, 0xf1, 0xff, 0x00, 0xa3, 0x3f, 0xfb, 0x2f, 0xe7, 0xf5,
    0xeb, 0xff, 0xd9,
};

// Runs the decoder once before the filter is in place, on a picture of our own: its code, tables
// and first allocations are in place when the first picture of the user's arrives.
void warmUp() {
    const int fd = int(::syscall(SYS_memfd_create, "bildreigen-probe", MFD_CLOEXEC));
    if (fd < 0)
        return;
    files::ReadOnlyFile file;
    if (::write(fd, kWarmUpPicture, sizeof kWarmUpPicture) != ssize_t(sizeof kWarmUpPicture) || !file.adopt(fd))
        return;
    for (const int denominator : {1, 2}) {
        jpeg::Request request;
        request.denominator = denominator;
        (void)jpeg::readHeaderHere(file);
        (void)jpeg::decodeHere(file, request);
    }
    jpeg::Request settled;
    settled.averagedTo = QSize(5, 5);
    (void)jpeg::decodeHere(file, settled);
    QImage image(64, 32, QImage::Format_RGB32);
    image.fill(Qt::gray);
    (void)image.transformed(QTransform().rotate(90));
    (void)image.mirrored(true, false);
}

int probe(const char* call) {
    QString why;
    if (!confinement::confine(confinement::Limits{}, &why)) {
        std::fprintf(stderr, "bildreigen-decoder: %s\n", qPrintable(why));
        return 3;
    }
    if (std::strcmp(call, "openat") == 0)
        ::syscall(SYS_openat, AT_FDCWD, "/etc/passwd", O_RDONLY);
    else if (std::strcmp(call, "socket") == 0)
        ::syscall(SYS_socket, AF_INET, SOCK_STREAM, 0);
    else if (std::strcmp(call, "execve") == 0)
        ::syscall(SYS_execve, "/bin/true", nullptr, nullptr);
    return 0; // not reached while the filter holds
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc == 3 && std::strcmp(argv[1], "--probe") == 0)
        return probe(argv[2]);
    // --address-space MIB: another room for decoding than the default (for the tests).
    qint64 room = kAddressSpaceForDecoding;
    if (argc == 3 && std::strcmp(argv[1], "--address-space") == 0)
        room = QByteArray(argv[2]).toLongLong() * 1024 * 1024;
    // Keeps no descriptor but the socket; when the viewer ends, the socket closes and so do we.
    if (::fcntl(kSocket, F_GETFD) < 0)
        return 2;
    ::close_range(kSocket + 1, ~0U, 0);
    // Background work, as the viewer's decoding threads: drawing the window goes first.
    errno = 0;
    if (::nice(10) == -1 && errno != 0)
        std::perror("bildreigen-decoder: nice");
    // Picture-sized blocks straight from and back to the system, as in the viewer.
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    warmUp();
    QString why;
    confinement::Limits limits;
    limits.addressSpace = confinement::addressSpaceInUse() + room;
    Answer hello;
    if (!confinement::confine(limits, &why)) {
        // Said to the viewer, which decodes in its own process then.
        const QByteArray text = why.toUtf8().left(200);
        hello.facts.status = -1;
        hello.rowBytes = text.size();
        send(hello);
        writeAll(text.constData(), size_t(text.size()));
        return 3;
    }
    hello.facts.status = int(jpeg::Status::Decoded);
    if (!send(hello))
        return 0;
    Task task;
    int fd = -1;
    while (receive(&task, &fd)) {
        if (task.kind == TaskKind::Cancel) { // for a task already answered
            if (fd >= 0)
                ::close(fd);
            continue;
        }
        if (!serve(task, fd))
            break;
        malloc_trim(0); // idle between tasks: what the decode freed goes back
    }
    return 0;
}
