// Arbitrary bytes as a decoder helper's answers, read by the viewer the way it reads a real
// helper's: the first three bytes choose the task (header, decode or rows, a first paint or not,
// its scale), what the helper does with the task's memfd (of which size it makes it, whether it
// keeps it mapped for writing) and whether its first answer comes with a descriptor; the rest is
// what the helper says. Either the task ends with a result that fits what was asked, or the
// helper is lost; nothing else: no crash, no descriptor left behind, no picture of another size.
#include "core/confineddecoder.h"
#include "core/decoderprotocol.h"

#include <QImage>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace bildreigen;

namespace {

class CountedRows final : public jpeg::RowSink {
public:
    bool begin(const jpeg::Header& header) override {
        m_width = header.stored.width();
        return true;
    }
    bool row(const QRgb* pixels) override {
        // Every pixel of the row is there to be read.
        volatile QRgb sum = 0;
        for (int x = 0; x < m_width; ++x)
            sum = sum + pixels[x];
        return true;
    }

private:
    int m_width = 0;
};

// A sealed memfd of `bytes` bytes, as a helper might attach to an answer.
int ownPixelFile(std::size_t bytes) {
    const int fd = ::memfd_create("fuzz-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0 || ::ftruncate(fd, off_t(bytes)) != 0)
        std::abort();
    if (::fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0)
        std::abort();
    return fd;
}

int openDescriptors() {
    int count = 0;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        while (::readdir(fds))
            ++count;
        ::closedir(fds);
    }
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3)
        return 0;
    const int descriptors = openDescriptors();
    const std::uint8_t choice = data[0], attach = data[1], scale = data[2];
    data += 3;
    size -= 3;

    decoding::Task task;
    task.id = 7;
    task.kind = choice % 3 == 0   ? decoding::TaskKind::Header
                : choice % 3 == 1 ? decoding::TaskKind::Decode
                                  : decoding::TaskKind::Rows;
    jpeg::Request request;
    CountedRows rows;
    request.denominator = 1 << (scale % 4);
    request.preview = choice & 0x10;
    request.coarserOverBudget = choice & 0x20;
    request.budget.output = 64 * 1024 * 1024; // a picture the fuzzer can afford
    if (choice & 0x40)
        request.averagedTo = QSize(1 + (scale >> 2) % 64, 1 + (scale >> 2) % 48);
    if (task.kind == decoding::TaskKind::Rows)
        request.rows = &rows;

    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        std::abort();
    // The task's memfd for the pixels, as the viewer sends with a decode.
    const int pixels =
        task.kind == decoding::TaskKind::Decode ? ::memfd_create("fuzz-task", MFD_CLOEXEC | MFD_ALLOW_SEALING) : -1;
    if (task.kind == decoding::TaskKind::Decode && pixels < 0)
        std::abort();
    void* kept = MAP_FAILED; // a writable mapping the helper keeps
    std::size_t keptBytes = 0;
    // The helper's side: the memfd made the size its first answer claims, or a little off it,
    // then that answer's bytes, with a descriptor attached where the input says so, then the
    // rest, then its end.
    std::thread helper([&] {
        const std::size_t first = std::min(size, sizeof(decoding::Answer));
        decoding::Answer claimed;
        std::memcpy(&claimed, data, first);
        const std::int64_t bytes =
            std::int64_t(std::clamp(claimed.width, 0, 4096)) * std::clamp(claimed.height, 0, 4096) * 4 +
            (attach >> 2) % 3 - 1;
        if (pixels >= 0 && (attach & 1) && bytes > 0 && ::ftruncate(pixels, off_t(bytes)) == 0 && (attach & 2)) {
            keptBytes = std::size_t(bytes);
            kept = ::mmap(nullptr, keptBytes, PROT_READ | PROT_WRITE, MAP_SHARED, pixels, 0);
        }
        const int own = (attach & 0x10) ? ownPixelFile(std::size_t(std::max<std::int64_t>(bytes, 1))) : -1;
        if (first > 0)
            decoding::sendWith(ends[1], data, first, own);
        if (own >= 0)
            ::close(own);
        for (std::size_t sent = first; sent < size;) {
            const ssize_t n = ::send(ends[1], data + sent, size - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += std::size_t(n);
        }
        ::shutdown(ends[1], SHUT_WR);
    });
    TaskOutcome outcome = readAnswers(ends[0], task, task.kind == decoding::TaskKind::Header ? nullptr : &request,
                                      pixels, std::chrono::steady_clock::now() + std::chrono::seconds(2));
    helper.join();
    ::close(ends[0]);
    ::close(ends[1]);
    if (kept != MAP_FAILED) {
        if (outcome.ending == TaskEnding::Answered && !outcome.result.image.isNull())
            std::abort(); // believed while the helper could still write into the picture
        ::munmap(kept, keptBytes);
    }
    if (pixels >= 0)
        ::close(pixels);

    if (outcome.ending == TaskEnding::Answered && outcome.result.status == jpeg::Status::Decoded &&
        task.kind == decoding::TaskKind::Decode) {
        const QImage& image = outcome.result.image;
        if (image.isNull() || image.format() != QImage::Format_RGB32)
            std::abort(); // a decode believed without its pixels
        volatile QRgb sum = 0;
        for (int y = 0; y < image.height(); ++y)
            sum = sum + reinterpret_cast<const QRgb*>(image.constScanLine(y))[image.width() - 1];
    }
    // The mapping of the pixels goes with the result: nothing the helper sent stays open.
    outcome.result = {};
    if (openDescriptors() != descriptors)
        std::abort();
    return 0;
}
