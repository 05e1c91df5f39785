#include "platform/storagecalls.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace bildreigen::storage {

namespace {

// What the program and its call process say to each other. A call goes over the one channel as a
// single message, with the caller's reply socket and the folder it names attached; the answer comes
// back on that reply socket, with the descriptor an open made attached. Only the caller's thread
// waits for it, so a call the share never answers holds nothing but that thread.
enum class Op : std::uint32_t { Open = 1, Stat = 2, Unlink = 3, Entries = 4 };

struct Call {
    Op op = Op::Open;
    std::int32_t flags = 0;
    std::uint32_t nameBytes = 0; // the name follows, without its terminating zero
    std::uint32_t size = 0;      // the most bytes of entries wanted
    std::int32_t hasFolder = 0;  // a folder descriptor is attached after the reply socket
};

struct Answer {
    std::int64_t result = -1;
    std::int32_t error = 0;
    std::uint32_t bytes = 0; // the struct stat or the entries that follow
};

constexpr std::size_t kMaxName = 4096;
constexpr std::size_t kMaxEntryBytes = 64 * 1024;
// Calls under way in the call process at once; a call beyond them waits for one to end. Each call
// under way holds a thread of the program too, so this is a bound for a runaway only: calls that a
// share holds for ever take a worker each, and the rest must still find one (the program's
// decoding threads, the storage threads of every click on a file whose look-up hangs).
constexpr int kMaxWorkers = 1024;

std::atomic<int> g_channel{-1};
pid_t g_viewer = 0;

// The socket this thread's answers come back on: one end kept, the other sent with each call.
struct ReplySocket {
    int mine = -1, theirs = -1;
    ReplySocket() {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) == 0) {
            mine = ends[0];
            theirs = ends[1];
        }
    }
    ~ReplySocket() {
        for (const int fd : {mine, theirs})
            if (fd >= 0)
                ::close(fd);
    }
    ReplySocket(const ReplySocket&) = delete;
    ReplySocket& operator=(const ReplySocket&) = delete;
};

// Sends `bytes` (two parts) with up to two descriptors attached.
ssize_t sendParts(int socket, const void* head, std::size_t headBytes, const void* tail, std::size_t tailBytes,
                  const int* fds, int count) {
    iovec parts[2] = {{const_cast<void*>(head), headBytes}, {const_cast<void*>(tail), tailBytes}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = tailBytes ? 2 : 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 2)] = {};
    if (count > 0) {
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(sizeof(int) * std::size_t(count));
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int) * std::size_t(count));
        std::memcpy(CMSG_DATA(header), fds, sizeof(int) * std::size_t(count));
    }
    ssize_t n;
    do
        n = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n;
}

// Receives one message into two parts; the descriptors that came with it go to `fds` (the rest
// of `fds` is -1). Its length, or -1.
ssize_t receiveParts(int socket, void* head, std::size_t headBytes, void* tail, std::size_t tailBytes, int* fds,
                     int room) {
    for (int i = 0; i < room; ++i)
        fds[i] = -1;
    iovec parts[2] = {{head, headBytes}, {tail, tailBytes}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = tailBytes ? 2 : 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n;
    do
        n = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return n;
    int taken = 0;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
            continue;
        const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
            if (taken < room)
                fds[taken++] = fd;
            else
                ::close(fd);
        }
    }
    return n;
}

// --- The call process ----------------------------------------------------------------------------

struct Job {
    Call call;
    std::string name;
    int reply = -1;
    int folder = -1;
};

void run(const Job& job) {
    Answer answer;
    const int dir = job.folder >= 0 ? job.folder : AT_FDCWD;
    struct stat info {};
    std::string entries;
    int opened = -1;
    switch (job.call.op) {
    case Op::Open:
        opened = ::openat(dir, job.name.c_str(), job.call.flags | O_CLOEXEC);
        answer.result = opened >= 0 ? 0 : -1;
        break;
    case Op::Stat:
        answer.result = ::fstatat(dir, job.name.c_str(), &info, job.call.flags);
        if (answer.result == 0)
            answer.bytes = sizeof info;
        break;
    case Op::Unlink:
        answer.result = ::unlinkat(dir, job.name.c_str(), job.call.flags);
        break;
    case Op::Entries:
        entries.resize(std::min<std::size_t>(job.call.size, kMaxEntryBytes));
        answer.result = ::syscall(SYS_getdents64, dir, entries.data(), entries.size());
        if (answer.result > 0)
            answer.bytes = std::uint32_t(answer.result);
        break;
    }
    answer.error = answer.result < 0 ? errno : 0;
    const void* data = job.call.op == Op::Stat ? static_cast<const void*>(&info) : entries.data();
    sendParts(job.reply, &answer, sizeof answer, data, answer.bytes, &opened, opened >= 0 ? 1 : 0);
    for (const int fd : {opened, job.reply, job.folder})
        if (fd >= 0)
            ::close(fd);
}

[[noreturn]] void serve(int channel) {
    // Ends with the program; a call the share holds keeps only this process, until it answers.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != g_viewer)
        ::_exit(0);
    ::prctl(PR_SET_NAME, "bildreigen-io");
    std::signal(SIGPIPE, SIG_IGN);
    std::mutex lock;
    std::condition_variable ready;
    std::deque<Job> jobs;
    int idle = 0, workers = 0;
    const auto startWorker = [&] {
        std::thread([&] {
            std::unique_lock waiting(lock);
            for (;;) {
                ++idle;
                ready.wait(waiting, [&] { return !jobs.empty(); });
                --idle;
                const Job next = std::move(jobs.front());
                jobs.pop_front();
                waiting.unlock();
                run(next);
                waiting.lock();
            }
        }).detach();
    };
    for (;;) {
        Job job;
        char name[kMaxName];
        int fds[2];
        const ssize_t n = receiveParts(channel, &job.call, sizeof job.call, name, sizeof name, fds, 2);
        if (n <= 0) // the program has ended
            ::_exit(0);
        job.reply = fds[0];
        job.folder = job.call.hasFolder ? fds[1] : -1;
        if (!job.call.hasFolder && fds[1] >= 0)
            ::close(fds[1]);
        if (std::size_t(n) < sizeof job.call || job.call.nameBytes != std::size_t(n) - sizeof job.call ||
            job.reply < 0 || (job.call.hasFolder && job.folder < 0)) {
            for (const int fd : fds)
                if (fd >= 0)
                    ::close(fd);
            continue;
        }
        job.name.assign(name, job.call.nameBytes);
        const std::lock_guard guard(lock);
        jobs.push_back(std::move(job));
        ready.notify_one();
        // Every call waiting gets a worker of its own: one counted idle may be about to take a
        // call queued before this one, and a worker whose call hangs never comes back.
        if (jobs.size() > std::size_t(idle) && workers < kMaxWorkers) {
            ++workers;
            try {
                startWorker();
            } catch (const std::system_error&) {
                --workers; // the system is short of threads: the call waits for a worker to be free
            }
        }
    }
}

// --- The program's side ----------------------------------------------------------------------------

// Makes the call in the call process. False when there is none (or it has gone before the call
// reached it): the caller makes the call itself.
bool remote(Op op, int dir, const char* name, int flags, std::size_t size, Answer* answer, void* data,
            std::size_t dataBytes, int* opened) {
    const int channel = g_channel.load(std::memory_order_acquire);
    if (channel < 0)
        return false;
    std::string path = name ? name : "";
    // A name relative to the current folder: the program's own, wherever it is now.
    if (dir == AT_FDCWD && !path.empty() && path[0] != '/')
        path = "/proc/" + std::to_string(g_viewer) + "/cwd/" + path;
    if (path.size() >= kMaxName)
        return false;
    thread_local ReplySocket reply;
    if (reply.mine < 0)
        return false;
    Call call;
    call.op = op;
    call.flags = flags;
    call.nameBytes = std::uint32_t(path.size());
    call.size = std::uint32_t(size);
    call.hasFolder = dir >= 0;
    const int fds[2] = {reply.theirs, dir};
    if (sendParts(channel, &call, sizeof call, path.data(), path.size(), fds, dir >= 0 ? 2 : 1) < 0) {
        if (errno == EPIPE || errno == ECONNREFUSED || errno == ECONNRESET)
            return false;
        answer->result = -1;
        answer->error = errno;
        return true;
    }
    int fd = -1;
    const ssize_t n = receiveParts(reply.mine, answer, sizeof *answer, data, dataBytes, &fd, 1);
    if (n < ssize_t(sizeof *answer) || std::size_t(n) - sizeof *answer != answer->bytes) {
        if (fd >= 0)
            ::close(fd);
        answer->result = -1;
        answer->error = EIO; // the call process went away during the call
        return true;
    }
    if (opened)
        *opened = fd;
    else if (fd >= 0)
        ::close(fd);
    return true;
}

} // namespace

void startCallProcess() {
    if (g_channel.load() >= 0)
        return;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return;
    g_viewer = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return;
    }
    if (child == 0) {
        ::close(ends[0]);
        serve(ends[1]);
    }
    ::close(ends[1]);
    g_channel.store(ends[0], std::memory_order_release);
}

bool callProcessRunning() {
    return g_channel.load() >= 0;
}

int openAt(int dir, const char* name, int flags) {
    Answer answer;
    int fd = -1;
    if (!remote(Op::Open, dir, name, flags, 0, &answer, nullptr, 0, &fd))
        return ::openat(dir, name, flags);
    if (answer.result != 0 || fd < 0) {
        errno = answer.result != 0 ? answer.error : EIO;
        return -1;
    }
    return fd;
}

int statAt(int dir, const char* name, struct stat* info, int flags) {
    Answer answer;
    if (!remote(Op::Stat, dir, name, flags, 0, &answer, info, sizeof *info, nullptr))
        return ::fstatat(dir, name, info, flags);
    if (answer.result != 0 || answer.bytes != sizeof *info) {
        errno = answer.result != 0 ? answer.error : EIO;
        return -1;
    }
    return 0;
}

int unlinkAt(int dir, const char* name, int flags) {
    Answer answer;
    if (!remote(Op::Unlink, dir, name, flags, 0, &answer, nullptr, 0, nullptr))
        return ::unlinkat(dir, name, flags);
    if (answer.result == 0)
        return 0;
    errno = answer.error;
    return -1;
}

ssize_t readEntries(int fd, void* buffer, size_t size) {
    Answer answer;
    size = std::min(size, kMaxEntryBytes);
    if (!remote(Op::Entries, fd, "", 0, size, &answer, buffer, size, nullptr))
        return ::syscall(SYS_getdents64, fd, buffer, size);
    if (answer.result >= 0)
        return ssize_t(answer.result);
    errno = answer.error;
    return -1;
}

} // namespace bildreigen::storage
