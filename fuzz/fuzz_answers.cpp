// Arbitrary bytes as a decoder helper's answers, read by the viewer the way it reads a real
// helper's: the first three bytes choose the task (header, decode or rows, a first paint or not,
// its scale) and whether the first answer comes with a memfd (of which size, sealed how); the rest
// is what the helper says. Either the task ends with a result that fits what was asked, or the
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

// A memfd of `bytes` bytes, sealed against writing, growing and shrinking where `sealed`.
int pixelFile(std::size_t bytes, bool sealed) {
    const int fd = ::memfd_create("fuzz-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0 || ::ftruncate(fd, off_t(bytes)) != 0)
        std::abort();
    if (sealed && ::fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0)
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
    // The helper's side: the first answer's bytes, with a memfd attached where the input says so,
    // then the rest, then its end.
    std::thread helper([&] {
        const std::size_t first = std::min(size, sizeof(decoding::Answer));
        int pixels = -1;
        if (attach & 1) {
            // The size its own first answer claims, or a little off it.
            decoding::Answer claimed;
            std::memcpy(&claimed, data, first);
            const std::int64_t bytes =
                std::int64_t(std::clamp(claimed.width, 0, 4096)) * std::clamp(claimed.height, 0, 4096) * 4 +
                (attach >> 2) % 3 - 1;
            pixels = pixelFile(std::size_t(std::max<std::int64_t>(bytes, 0)), attach & 2);
        }
        if (first > 0)
            decoding::sendWith(ends[1], data, first, pixels);
        if (pixels >= 0)
            ::close(pixels);
        for (std::size_t sent = first; sent < size;) {
            const ssize_t n = ::send(ends[1], data + sent, size - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += std::size_t(n);
        }
        ::shutdown(ends[1], SHUT_WR);
    });
    TaskOutcome outcome = readAnswers(ends[0], task, task.kind == decoding::TaskKind::Header ? nullptr : &request,
                                      std::chrono::steady_clock::now() + std::chrono::seconds(2));
    helper.join();
    ::close(ends[0]);
    ::close(ends[1]);

    if (outcome.ending == TaskEnding::Answered && outcome.result.status == jpeg::Status::Decoded &&
        task.kind == decoding::TaskKind::Decode) {
        const QImage& image = outcome.result.image;
        if (image.isNull() || image.format() != QImage::Format_RGB32)
            std::abort(); // a decode believed without its pixels
        volatile QRgb sum = 0;
        for (int y = 0; y < image.height(); ++y)
            sum = sum + reinterpret_cast<const QRgb*>(image.constScanLine(y))[image.width() - 1];
    }
    // The pixels' memfd is closed with the result: nothing the helper sent stays open.
    outcome.result = {};
    if (openDescriptors() != descriptors)
        std::abort();
    return 0;
}
