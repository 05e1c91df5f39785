// A decoder helper that speaks the protocol but lies: started as "lie-MODE", it answers every
// task but headers in the way MODE names (see the table in tst_confined); it leaves a mark beside
// its name when it starts, and every helper started after that is the real one (unless started as
// "lie-always-MODE"). Headers it tells as they are. For the
// tests of what the viewer believes.

#include "core/decoderprotocol.h"
#include "core/jpegengine.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace bildreigen::decoding;

namespace {

constexpr int kSocket = 3;
// The file the tests hand over: 64 x 48 pixels.
constexpr int kWidth = 64, kHeight = 48;

std::uint32_t g_task = 0;

bool send(Answer answer, int fd = -1, std::uint32_t task = g_task) {
    answer.task = task;
    return sendWith(kSocket, &answer, sizeof answer, fd) == ssize_t(sizeof answer);
}

bool sendRow(std::int64_t bytes) {
    Answer row;
    row.kind = AnswerKind::Row;
    row.rowBytes = bytes;
    std::vector<char> pixels(size_t(bytes), '\x7f');
    return send(row) && ::write(kSocket, pixels.data(), pixels.size()) == ssize_t(pixels.size());
}

// An answer that carries every one of `fds`, in one control message.
bool sendAll(Answer answer, const std::vector<int>& fds) {
    answer.task = g_task;
    iovec part{&answer, sizeof answer};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    std::vector<char> control(CMSG_SPACE(sizeof(int) * fds.size()));
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(header), fds.data(), sizeof(int) * fds.size());
    return ::sendmsg(kSocket, &message, MSG_NOSIGNAL) == ssize_t(sizeof answer);
}

Facts header() {
    Facts facts;
    facts.storedWidth = kWidth;
    facts.storedHeight = kHeight;
    facts.orientation = 1;
    return facts;
}

// A memfd of `bytes` grey bytes with `seals`.
int pixels(std::int64_t bytes, int seals) {
    const int fd = ::memfd_create("lie", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (::ftruncate(fd, bytes) != 0)
        return -1;
    std::vector<char> grey(size_t(bytes), '\x40');
    if (::pwrite(fd, grey.data(), grey.size(), 0) != ssize_t(grey.size()))
        return -1;
    if (seals)
        ::fcntl(fd, F_ADD_SEALS, seals);
    return fd;
}

// The viewer's memfd for the pixels, made `bytes` long and grey.
void fill(int memfd, std::int64_t bytes) {
    if (memfd < 0 || ::ftruncate(memfd, bytes) != 0)
        return;
    std::vector<char> grey(size_t(bytes), '\x40');
    (void)!::pwrite(memfd, grey.data(), grey.size(), 0);
}

constexpr int kAllSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;

void lie(const std::string& mode, const Task& task, int file, int memfd) {
    Answer done;
    done.facts = header();
    done.width = kWidth;
    done.height = kHeight;
    done.bytesPerLine = kWidth * 4;
    const std::int64_t size = std::int64_t(kWidth) * kHeight * 4;
    const bool rows = task.kind == TaskKind::Rows;
    if (mode == "extra-descriptors") { // right pixels, and more descriptors on every answer
        const std::vector<int> extra = {::dup(kSocket), ::dup(kSocket), ::dup(kSocket)};
        if (rows) {
            Answer start;
            start.kind = AnswerKind::RowStart;
            start.facts = header();
            sendAll(start, extra);
            return;
        }
        fill(memfd, size);
        sendAll(done, extra);
        return;
    }
    if (mode == "slow-large") { // a file of more than 20 KB takes it 1.9 s, whatever the viewer says meanwhile
        struct stat info {};
        if (::fstat(file, &info) == 0 && info.st_size > 20000) {
            ::usleep(1900 * 1000);
            done.facts.status = int(bildreigen::jpeg::Status::Unreadable);
            send(done);
            return;
        }
        fill(memfd, size);
        send(done);
        return;
    }
    if (mode == "cancelled") { // "cancelled", although nobody asked it to stop
        done.facts.status = int(bildreigen::jpeg::Status::Cancelled);
        send(done);
        return;
    }
    if (mode == "cancelled-with-pixels") { // the same, with pixels of its own attached
        done.facts.status = int(bildreigen::jpeg::Status::Cancelled);
        sendAll(done, {pixels(size, kAllSeals)});
        return;
    }
    if (rows && mode == "other-size-rows") { // the rows of a picture of another size than its header's
        Answer start;
        start.kind = AnswerKind::RowStart;
        start.facts = header();
        start.facts.storedWidth = 100;
        start.facts.storedHeight = 50;
        send(start);
        for (int y = 0; y < 50; ++y)
            if (!sendRow(100 * 4))
                return;
        done.facts = start.facts;
        send(done);
        return;
    }
    if (rows && mode.find("rows") != std::string::npos) {
        Answer start;
        start.kind = AnswerKind::RowStart;
        start.facts = header();
        send(start);
        const int count = mode == "short-rows" ? 10 : mode == "long-rows" ? kHeight + 5 : INT_MAX;
        for (int y = 0; y < count; ++y) {
            if (mode == "dripping-rows")
                ::usleep(300 * 1000);
            if (!sendRow(kWidth * 4))
                return;
        }
        send(done);
        return;
    }
    if (mode == "still-mapped") { // the pixels written through a mapping it keeps writable
        if (memfd >= 0 && ::ftruncate(memfd, size) == 0) {
            void* map = ::mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE, MAP_SHARED, memfd, 0);
            if (map != MAP_FAILED)
                std::memset(map, 0x40, size_t(size)); // and never unmapped
        }
        send(done);
    } else if (mode == "sealed-against-seals") { // pixels the viewer cannot seal
        fill(memfd, size);
        ::fcntl(memfd, F_ADD_SEALS, F_SEAL_SEAL);
        send(done);
    } else if (mode == "not-memfd") { // the picture file attached as the pixels
        fill(memfd, size);
        send(done, file);
    } else if (mode == "own-memfd") { // pixels in a sealed memfd of its own, attached
        send(done, pixels(size, kAllSeals));
    } else if (mode == "wrong-size") {
        done.width = kWidth * 2;
        done.bytesPerLine = kWidth * 8;
        fill(memfd, size * 2);
        send(done);
    } else if (mode == "short-memfd") { // the size asked for, in a memfd too short for it
        fill(memfd, size - 4096);
        send(done);
    } else if (mode == "overflow-stride") {
        done.bytesPerLine = INT64_MAX / 2;
        fill(memfd, size);
        send(done);
    } else if (mode == "other-task") {
        fill(memfd, size);
        send(done, -1, task.id + 1);
    } else if (mode == "silence") {
        ::pause();
    } else if (mode == "garbage") {
        const char noise[] = "\x13\x37 this is no answer at all \xff\xfe";
        for (int i = 0; i < 100; ++i)
            (void)!::write(kSocket, noise, sizeof noise);
    } else if (mode == "descriptor-flood") {
        Answer start;
        start.kind = AnswerKind::RowStart;
        start.facts = header();
        for (int i = 0; i < 200; ++i)
            send(start, pixels(16, kAllSeals));
        fill(memfd, size);
        send(done);
    } else if (mode == "grey") { // pixels as asked for, but not the file's: drawn grey, whatever it holds
        fill(memfd, size);
        send(done);
    } else if (mode == "hoard") { // right pixels, but their memfd kept open after the answer
        fill(memfd, size);
        send(done);
        (void)!::dup(memfd);
    } else if (mode == "turned") { // pixels for orientation 6, where the header said 1
        done.facts.orientation = 6;
        done.width = kHeight;
        done.height = kWidth;
        done.bytesPerLine = kHeight * 4;
        fill(memfd, size);
        send(done);
    } else if (mode == "always-a-first-paint") { // every decode marked as a first paint
        done.facts.preview = 1;
        fill(memfd, size);
        send(done);
    } else if (mode == "facts-only") { // a decode "done" without pixels
        send(done);
    } else { // a task the mode tells no lie for: said to be unreadable
        done.facts.status = int(bildreigen::jpeg::Status::Unreadable);
        send(done);
    }
}

} // namespace

int main(int, char* argv[]) {
    const std::string self = argv[0];
    const std::string mark = self + ".lied";
    struct stat info {};
    if (::stat(mark.c_str(), &info) == 0) {
        char* const real[] = {const_cast<char*>(BILDREIGEN_TEST_DECODER), nullptr};
        ::execv(real[0], real);
        return 127;
    }
    ::close_range(kSocket + 1, ~0U, 0); // as the real helper: nothing of the viewer's but the socket
    std::string mode = self.substr(self.rfind("lie-") + 4);
    // Helpers started from now on are real ones (spares are started while this one works), unless
    // every one is to lie ("lie-always-MODE").
    if (mode.rfind("always-", 0) == 0)
        mode = mode.substr(7);
    else
        ::close(::open(mark.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    Answer hello;
    send(hello, -1, 0);
    for (;;) {
        Task task;
        int fds[2] = {-1, -1}; // the file, and for a decode the memfd for its pixels
        if (receiveWith(kSocket, &task, sizeof task, fds, 2, 0) != ssize_t(sizeof task))
            return 0;
        const int fd = fds[0], memfd = fds[1];
        // The screen's profile that follows the task is read and passed over.
        for (std::int32_t left = task.screenProfileBytes; left > 0;) {
            char chunk[4096];
            const ssize_t n = receiveWith(kSocket, chunk, size_t(std::min<std::int32_t>(left, sizeof chunk)), nullptr);
            if (n <= 0)
                return 0;
            left -= std::int32_t(n);
        }
        g_task = task.id;
        if (task.kind == TaskKind::Header) { // headers are told as they are: the lie is in the pixels
            Answer done;
            done.facts = header();
            send(done);
        } else {
            lie(mode, task, fd, memfd);
        }
        for (const int received : fds)
            if (received >= 0)
                ::close(received);
    }
}
