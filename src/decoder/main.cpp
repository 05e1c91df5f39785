// bildreigen-decoder: decodes pictures for the viewer in a process of its own, confined before it
// reads a byte of any picture. The viewer starts it with a Unix stream socket as descriptor 3
// and hands it tasks with open files attached (see core/decoderprotocol.h). A file that makes the
// decoder crash, overrun its limits or attempt anything but decoding ends this process and
// nothing else.
//
// bildreigen-decoder --address-space MIB: leaves MIB of address space for decoding (default 2 GiB).
// bildreigen-decoder --probe ATTEMPT: confines itself as for decoding and then attempts ATTEMPT
// (see probe() below); ends with status 0 when the attempt was refused, 1 when it went through,
// or by the filter's signal. For the tests.

// It is written without Qt, on the decoding core alone (core/jpegengine.h): a helper maps
// libjpeg, Little CMS and the C and C++ libraries, and no toolkit.

#include "core/decoderprotocol.h"
#include "core/jpegengine.h"
#include "core/jpegvariants.h"
#include "platform/confinement.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

using namespace bildreigen;
using namespace bildreigen::decoding;
namespace engine = bildreigen::jpeg::engine;

namespace {

constexpr int kSocket = 3;
// The task being served: every answer names it.
std::uint32_t g_task = 0;
// Address space beyond what the process takes when it confines itself: the decode budgets with
// room for the library's own buffers and the threads' arenas.
constexpr std::int64_t kAddressSpaceForDecoding = std::int64_t(2048) * 1024 * 1024;
// Processor time a helper has in all: it serves one file, a few tasks of it (the viewer gives each
// task 30 seconds); one that holds off the warning signal is killed at this limit.
constexpr int kProcessorSeconds = 120;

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

// Sends `answer` (never with a descriptor: see decoderprotocol.h).
bool send(Answer answer) {
    answer.task = g_task;
    const ssize_t n = decoding::sendWith(kSocket, &answer, sizeof answer);
    if (n <= 0)
        return false;
    return size_t(n) == sizeof answer ||
           writeAll(reinterpret_cast<const char*>(&answer) + n, sizeof answer - size_t(n));
}

// The screen's colour profile the last task came with (empty: sRGB).
std::string g_screenProfile;

// Receives the next task, its file, the memfd for its pixels (a decode's) and the screen's
// profile; false when the viewer has gone.
bool receive(Task* task, int* fd, int* pixels) {
    int fds[2] = {-1, -1};
    auto* to = reinterpret_cast<char*>(task);
    size_t got = 0;
    while (got < sizeof *task) {
        const ssize_t n = decoding::receiveWith(kSocket, to + got, sizeof *task - got, fds, 2, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            for (const int received : fds)
                if (received >= 0)
                    ::close(received);
            return false;
        }
        got += size_t(n);
    }
    *fd = fds[0];
    *pixels = fds[1];
    if (task->magic != kMagic || task->screenProfileBytes < 0 ||
        task->screenProfileBytes > decoding::kMaxScreenProfileBytes)
        return false;
    // The screen's profile follows the task.
    g_screenProfile.resize(size_t(task->screenProfileBytes));
    for (size_t read = 0; read < g_screenProfile.size();) {
        const ssize_t n =
            decoding::receiveWith(kSocket, g_screenProfile.data() + read, g_screenProfile.size() - read, nullptr);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        read += size_t(n);
    }
    return true;
}

Facts factsOf(const engine::Result& result) {
    Facts facts;
    facts.status = int(result.status);
    facts.storedWidth = result.header.stored.width;
    facts.storedHeight = result.header.stored.height;
    facts.orientation = result.header.orientation;
    facts.progressive = result.header.progressive;
    facts.preview = result.preview;
    facts.srgb = result.converted;
    return facts;
}

// A picture file the viewer opened and handed over: read from its start, never through a path.
class FileFromViewer final : public engine::Source {
public:
    FileFromViewer() = default;
    FileFromViewer(const FileFromViewer&) = delete;
    FileFromViewer& operator=(const FileFromViewer&) = delete;
    ~FileFromViewer() override {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // Takes over `fd`; false (and `fd` closed) when it is not a regular file. The fstat system
    // call itself: the C library's fstat() is fstatat() with an empty path, a call that resolves
    // paths and that the filter refuses.
    bool adopt(int fd) {
        struct stat info {};
        if (fd < 0 || ::syscall(SYS_fstat, fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            if (fd >= 0)
                ::close(fd);
            return false;
        }
        m_fd = fd;
        return true;
    }
    bool rewind() override { return ::lseek(m_fd, 0, SEEK_SET) == 0; }
    std::int64_t read(unsigned char* data, std::int64_t size) override {
        for (;;) {
            const ssize_t n = ::read(m_fd, data, size_t(size));
            if (n >= 0 || errno != EINTR)
                return n;
        }
    }

private:
    int m_fd = -1;
};

// A file made in memory (the warm-up's pictures).
class FileInMemory final : public engine::Source {
public:
    explicit FileInMemory(const std::string& bytes) : m_bytes(bytes) {}
    bool rewind() override {
        m_at = 0;
        return true;
    }
    std::int64_t read(unsigned char* data, std::int64_t size) override {
        const size_t n = std::min(size_t(size), m_bytes.size() - m_at);
        std::memcpy(data, m_bytes.data() + m_at, n);
        m_at += n;
        return std::int64_t(n);
    }

private:
    const std::string& m_bytes;
    size_t m_at = 0;
};

// The pixels of a decode, made in the viewer's memfd from the start: the decoder writes them
// there, and the viewer seals and maps them as they are, without a copy of the picture.
class SharedPixels {
public:
    // Takes over `fd` (none: -1, and nothing can be allocated).
    explicit SharedPixels(int fd) : m_fd(fd) {}
    SharedPixels(const SharedPixels&) = delete;
    SharedPixels& operator=(const SharedPixels&) = delete;
    ~SharedPixels() {
        unmap();
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // For engine::Request::allocate: the memfd takes the picture's size (within the file size
    // limit the viewer set for this task) and is mapped for writing.
    engine::Pixels allocate(engine::Size size) {
        if (m_fd < 0 || m_map)
            return {}; // one picture per decode
        m_bytes = size_t(size.width) * 4 * size_t(size.height);
        if (::ftruncate(m_fd, off_t(m_bytes)) != 0)
            return {};
        void* map = ::mmap(nullptr, m_bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, m_fd, 0);
        if (map == MAP_FAILED)
            return {};
        m_map = map;
        return {static_cast<std::uint32_t*>(map), size.width, size.height};
    }

    // Whether `pixels` are the ones allocate() gave; they are unmapped then (the viewer seals the
    // memfd against writing, which no writable mapping may be left for) and the memfd is let go.
    bool take(const engine::Pixels& pixels) {
        if (!m_map || pixels.bits != m_map)
            return false;
        unmap();
        ::close(std::exchange(m_fd, -1));
        return true;
    }

private:
    void unmap() {
        if (m_map)
            ::munmap(m_map, m_bytes);
        m_map = nullptr;
    }

    int m_fd = -1;
    void* m_map = nullptr;
    size_t m_bytes = 0;
};

// An empty memfd for pixels, as the viewer sends with a decode.
int newPixelFile() {
    return int(::syscall(SYS_memfd_create, "bildreigen-bild", MFD_CLOEXEC | MFD_ALLOW_SEALING));
}

// Rows go to the viewer as they are decoded.
class RowsToViewer final : public engine::RowSink {
public:
    bool begin(const engine::Header& header) override {
        m_bytes = std::int64_t(header.stored.width) * 4;
        Answer answer;
        answer.kind = AnswerKind::RowStart;
        engine::Result facts;
        facts.status = jpeg::Status::Decoded; // the header: rows follow
        facts.header = header;
        answer.facts = factsOf(facts);
        return send(answer);
    }
    bool row(const std::uint32_t* pixels) override {
        Answer answer;
        answer.kind = AnswerKind::Row;
        answer.rowBytes = m_bytes;
        return send(answer) && writeAll(pixels, size_t(m_bytes));
    }

private:
    std::int64_t m_bytes = 0;
};

bool serve(const Task& task, int fd, int pixelsFd) {
    FileFromViewer file;
    SharedPixels shared(task.kind == TaskKind::Decode ? pixelsFd : -1);
    if (task.kind != TaskKind::Decode && pixelsFd >= 0)
        ::close(pixelsFd);
    Answer answer;
    g_task = task.id;
    if (!file.adopt(fd)) {
        answer.facts.status = int(jpeg::Status::Unreadable);
        return send(answer);
    }
    if (task.kind == TaskKind::Header) {
        answer.facts = factsOf(engine::readHeader(file));
        return send(answer);
    }
    engine::Request request;
    request.denominator = task.denominator;
    request.averagedTo = engine::Size{task.averagedWidth, task.averagedHeight};
    request.budget = jpeg::Budget{task.working, task.output, task.scans};
    request.preview = task.preview != 0;
    request.coarserOverBudget = task.coarserOverBudget != 0;
    request.screenProfile = g_screenProfile;
    RowsToViewer rows;
    if (task.kind == TaskKind::Rows)
        request.rows = &rows;
    else
        request.allocate = [&shared](engine::Size size) { return shared.allocate(size); };
    const engine::Result result = engine::decode(file, request);
    answer.facts = factsOf(result);
    if (result.status != jpeg::Status::Decoded || result.pixels.isNull())
        return send(answer);
    if (!shared.take(result.pixels)) {
        answer.facts.status = int(jpeg::Status::OverBudget);
        return send(answer);
    }
    answer.width = result.pixels.width;
    answer.height = result.pixels.height;
    answer.bytesPerLine = std::int64_t(answer.width) * 4;
    return send(answer);
}

// Takes rows and keeps none.
class NoRows final : public engine::RowSink {
public:
    bool begin(const engine::Header&) override { return true; }
    bool row(const std::uint32_t*) override { return true; }
};

// Runs every kind of decode on every kind of JPEG before the filter is in place (see
// jpegvariants.h): whatever the libraries do on first use (libjpeg's tables, Little CMS's
// profiles and transforms, the allocator's arenas and the memfds for pixels) is done while it
// still may, and the first picture of the user's finds it ready.
void warmUp() {
    for (const jpeg::Variant& variant : jpeg::variants()) {
        FileInMemory file(variant.bytes);
        (void)engine::readHeader(file);
        for (const int denominator : {1, 2, 8}) {
            engine::Request request;
            request.denominator = denominator;
            request.preview = denominator > 1;
            SharedPixels shared(newPixelFile());
            request.allocate = [&shared](engine::Size size) { return shared.allocate(size); };
            const engine::Result result = engine::decode(file, request);
            (void)shared.take(result.pixels);
        }
        engine::Request settled;
        SharedPixels shared(newPixelFile());
        settled.averagedTo = engine::Size{5, 5};
        settled.allocate = [&shared](engine::Size size) { return shared.allocate(size); };
        (void)engine::decode(file, settled);
        NoRows rows;
        engine::Request streamed;
        streamed.rows = &rows;
        (void)engine::decode(file, streamed);
    }
}

// Something a decoder taken over by a hostile file might try. True when it went through.
// `parent`: the process that started the helper; `file`: a memfd made before the filter, as the
// viewer's memfd for a task's pixels is.
bool attempt(const char* what, pid_t parent, int file) {
    const auto is = [what](const char* name) { return std::strcmp(what, name) == 0; };
    if (is("openat"))
        return ::syscall(SYS_openat, AT_FDCWD, "/etc/passwd", O_RDONLY) >= 0;
    if (is("stat-path")) {
        struct stat info {};
        return ::syscall(SYS_newfstatat, AT_FDCWD, "/etc/passwd", &info, AT_EMPTY_PATH) == 0;
    }
    if (is("socket"))
        return ::syscall(SYS_socket, AF_INET, SOCK_STREAM, 0) >= 0;
    if (is("execve"))
        return ::syscall(SYS_execve, "/bin/true", nullptr, nullptr) == 0;
    if (is("kill"))
        return ::syscall(SYS_kill, parent, 0) == 0;
    if (is("ptrace"))
        return ::syscall(SYS_ptrace, PTRACE_ATTACH, parent, 0, 0) == 0;
    if (is("prlimit-parent")) {
        const rlimit none{0, 0};
        return ::syscall(SYS_prlimit64, parent, RLIMIT_NOFILE, &none, nullptr) == 0;
    }
    if (is("raise-cpu-limit")) {
        const rlimit endless{RLIM_INFINITY, RLIM_INFINITY};
        return ::syscall(SYS_prlimit64, 0, RLIMIT_CPU, &endless, nullptr) == 0;
    }
    if (is("fcntl-setown"))
        return ::syscall(SYS_fcntl, kSocket, F_SETOWN, parent) == 0;
    if (is("fcntl-async"))
        return ::syscall(SYS_fcntl, kSocket, F_SETFL, O_ASYNC) == 0;
    if (is("fcntl-setlease"))
        return ::syscall(SYS_fcntl, file, F_SETLEASE, F_RDLCK) == 0;
    if (is("memfd")) // memory outside the address space limit, kept for as long as it likes
        return ::syscall(SYS_memfd_create, "probe", 0) >= 0;
    if (is("thread") || is("namespace")) {
        // A thread (with a network namespace of its own, for "namespace"), as a thread bomb or a
        // way out would make it: started through the C library, on a stack of its own.
        static char stack[64 * 1024];
        const int flags = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD | CLONE_SYSVSEM |
                          (is("namespace") ? CLONE_NEWNET : 0);
        return ::clone([](void*) { return 0; }, stack + sizeof stack, flags, nullptr) > 0;
    }
    if (is("mmap-exec"))
        return ::mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) != MAP_FAILED;
    if (is("mprotect-exec")) {
        void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return page != MAP_FAILED && ::mprotect(page, 4096, PROT_READ | PROT_EXEC) == 0;
    }
    if (is("spin-past-cpu-limit")) { // holds off the warning signal and goes on
        sigset_t warning;
        sigemptyset(&warning);
        sigaddset(&warning, SIGXCPU);
        ::sigprocmask(SIG_BLOCK, &warning, nullptr);
        const std::time_t until = std::time(nullptr) + 10;
        while (std::time(nullptr) < until) {
        }
        return true;
    }
    if (is("memfd-over-budget"))
        return ::ftruncate(file, off_t(256) * 1024 * 1024) == 0;
    std::fprintf(stderr, "bildreigen-decoder: unknown attempt %s\n", what);
    return true;
}

int probe(const char* what) {
    std::string why;
    confinement::Limits limits;
    limits.fileSize = std::int64_t(128) * 1024 * 1024;
    limits.processorSeconds = 1;
    // Found out before the filter, which refuses asking for it.
    const pid_t parent = ::getppid();
    const int file = newPixelFile();
    if (!confinement::confine(limits, &why)) {
        std::fprintf(stderr, "bildreigen-decoder: %s\n", why.c_str());
        return 3;
    }
    return attempt(what, parent, file) ? 1 : 0;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc == 3 && std::strcmp(argv[1], "--probe") == 0)
        return probe(argv[2]);
    // Ends with the viewer, even where nothing else would end it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // --address-space MIB: another room for decoding than the default (for the tests).
    std::int64_t room = kAddressSpaceForDecoding;
    if (argc == 3 && std::strcmp(argv[1], "--address-space") == 0)
        room = std::int64_t(std::strtoll(argv[2], nullptr, 10)) * 1024 * 1024;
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
    std::string why;
    confinement::Limits limits;
    limits.addressSpace = confinement::addressSpaceInUse() + room;
    // The largest pixels a task may ask for; the viewer lowers the soft limit to each task's.
    limits.fileSize = jpeg::kSaveBudget.output + 65536;
    // A helper serves one file: a few tasks of it, each with its own soft limit set by the viewer.
    limits.processorSeconds = kProcessorSeconds;
    Answer hello;
    if (!confinement::confine(limits, &why)) {
        // Said to the viewer, which decodes in its own process then.
        const std::string text = why.substr(0, 200);
        hello.facts.status = -1;
        hello.rowBytes = std::int64_t(text.size());
        send(hello);
        writeAll(text.data(), text.size());
        return 3;
    }
    hello.facts.status = int(jpeg::Status::Decoded);
    if (!send(hello))
        return 0;
    Task task;
    int fd = -1, pixels = -1;
    while (receive(&task, &fd, &pixels)) {
        if (!serve(task, fd, pixels))
            break;
        malloc_trim(0); // idle between tasks: what the decode freed goes back
    }
    return 0;
}
